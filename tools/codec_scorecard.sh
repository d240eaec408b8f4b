#!/bin/bash
# Today's codecs, ours against ffmpeg's -c copy: each file is converted by
# both into the other container, and both outputs are judged by the same
# checks. One line per file, then the totals. Not part of CI: it needs a
# Release build and takes a few minutes.
#
#   VEVIREVI_CLI=build/cli/vevirevi-cli tools/codec_scorecard.sh
#   SCORECARD_FILES=REGEX   only the files whose names match
#   SCORECARD_KEEP=DIR      keep sources and outputs in DIR
#
# Checks: 1 exit status 0 and an output; 2 ffprobe silent; 3 ffmpeg decodes
# without a warning beyond those it gives for any file of the kind; 4 the
# decoded pictures are the source's; 5 video packets are the source's where
# the framing is kept (H.264 and HEVC are reframed: 5 is 4 for them); 6 key
# flags; 7 decoded sound (a movie read without its edit list: an AVI cannot
# say that the encoder's delay is skipped); 8 duration within a frame;
# 9 mediainfo names the right codecs; 10 gst-discoverer finds the streams
# with no plug-in missing; 11 GStreamer decodes every picture.
root=$(cd "$(dirname "$0")/.." && pwd)
: "${VEVIREVI_CLI:=$root/build/cli/vevirevi-cli}"
[ -x "$VEVIREVI_CLI" ] || { echo "no $VEVIREVI_CLI: build the Release tree first" >&2; exit 1; }
VEVIREVI_CLI=$(realpath "$VEVIREVI_CLI")
export VEVIREVI_CLI
. "$root/tests/readers/lib/common.sh"
command -v mencoder >/dev/null || { echo "missing mencoder" >&2; exit 1; }
if [ -n "${SCORECARD_KEEP:-}" ]; then
  mkdir -p "$SCORECARD_KEEP"
  trap - EXIT
  WORK=$(realpath "$SCORECARD_KEEP")
fi

# Lines ffmpeg prints when decoding any file of the kind, its own copies
# too, so they say nothing about the conversion. AAC and MP3 decoders guess
# the layout of mono sound in an AVI file (its header has no channel mask).
BENIGN_WARNINGS=(
  'Guessed Channel Layout'
)

read_opts() {
  case $1 in *.mov | *.mp4) echo -ignore_editlist 1 ;; esac
}

# MD5 of each decoded picture, in the order shown, without times.
decoded_frames() {
  # shellcheck disable=SC2046
  ffmpeg -nostdin -v error $(read_opts "$1") -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null |
    grep -v '^#' | awk -F', *' '{print $6}'
}

# Video packets that hold data: size and MD5 (ffmpeg passes over an AVI
# file's empty chunks but lists a movie's empty samples).
data_packets() { video_packets "$1" 2>/dev/null | awk '$1 > 0 {print $1, $2}'; }
# Key flags of the packets that hold data, from ffprobe alone: ffmpeg's
# framemd5 and ffprobe list an AVI file's empty chunks differently.
key_flags() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 "$1" 2>/dev/null |
    awk -F, '$1 > 0 {printf "%s", substr($2, 1, 1)}'
}

sound_md5() {
  # shellcheck disable=SC2046
  ffmpeg -nostdin -v error $(read_opts "$1") -i "$1" -map 0:a:0 -f s32le - 2>/dev/null | md5sum | cut -d' ' -f1
}

frame_time() {
  ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$1" |
    awk -F/ '{ if ($1 > 0 && $2 > 0) print $2 / $1; else print 1 / 15 }'
}

EMPTY_MD5=$(echo -n | md5sum | cut -d' ' -f1)

# judge_output SRC REF OUT VIDEO-FORMAT AUDIO-FORMAT REFRAMED: the numbers of
# the checks OUT fails, on one line. REF is what the source decodes to (a
# twin when readers cannot name the source's codec).
judge_output() {
  local src=$1 ref=$2 out=$3 vformat=$4 aformat=$5 reframed=$6 failed=() a b line
  if [ ! -s "$out" ]; then echo "1 2 3 4 5 6 7 8 9 10 11"; return; fi
  [ -z "$(ffprobe -v error "$out" 2>&1)" ] || failed+=(2)
  line=$(ffmpeg -nostdin -v warning -i "$out" -map 0 -f null - 2>&1 | grep -vF "${BENIGN_WARNINGS[@]/#/-e}")
  [ -z "$line" ] || failed+=(3)
  a=$(decoded_frames "$ref")
  b=$(decoded_frames "$out")
  local pictures=ok
  [ -n "$a" ] && [ "$a" = "$b" ] || pictures=bad
  [ $pictures = ok ] || failed+=(4)
  if [ "$reframed" = yes ]; then
    [ $pictures = ok ] || failed+=(5)
  else
    a=$(data_packets "$ref")
    [ -n "$a" ] && [ "$a" = "$(data_packets "$out")" ] || failed+=(5)
  fi
  a=$(key_flags "$ref")
  [ -n "$a" ] && [ "$a" = "$(key_flags "$out")" ] || failed+=(6)
  if [ "$(stream_count "$src" a)" -gt 0 ]; then
    a=$(sound_md5 "$src")
    [ "$a" != "$EMPTY_MD5" ] && [ "$a" = "$(sound_md5 "$out")" ] || failed+=(7)
  fi
  awk -v a="$(duration_of "$src")" -v b="$(duration_of "$out" 2>/dev/null)" -v t="$(frame_time "$ref")" \
    'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a > 0 && b > 0 && d <= t + 1e-6) }' || failed+=(8)
  a=$(mediainfo --Inform='Video;%Format%' "$out")
  b=$(mediainfo --Inform='Audio;%Format%' "$out")
  [[ "$a" =~ ^($vformat)$ ]] && { [ "$aformat" = - ] && [ -z "$b" ] || [[ "$b" =~ ^($aformat)$ ]]; } || failed+=(9)
  local info
  info=$(timeout 120 gst-discoverer-1.0 -t 60 "$out" 2>&1)
  if grep -q 'An error was encountered' <<<"$info" ||
      grep -q '(gstreamer|.*|decoder-' <<<"$info" ||
      [ "$(grep -cE '^ +video #[0-9]+:' <<<"$info")" != "$(stream_count "$ref" v)" ] ||
      [ "$(grep -cE '^ +audio #[0-9]+:' <<<"$info")" != "$(stream_count "$ref" a)" ]; then
    failed+=(10)
  fi
  local pipeline=(filesrc "location=$out" '!' decodebin name=d
    d. '!' videoconvert '!' videoscale '!' "$GST_PICTURE" '!' queue '!' filesink "location=$WORK/gst-v.raw")
  [ "$(stream_count "$ref" a)" -gt 0 ] && pipeline+=(d. '!' queue '!' audioconvert '!' fakesink)
  rm -f "$WORK/gst-v.raw"
  if ! line=$(timeout 120 gst-launch-1.0 -q "${pipeline[@]}" 2>&1) || grep -q ERROR <<<"$line" ||
      [ ! -e "$WORK/gst-v.raw" ] ||
      [ $(($(stat -c %s "$WORK/gst-v.raw") / (16 * 16 * 4))) != "$(decoded_frames "$ref" | grep -c .)" ]; then
    failed+=(11)
  fi
  echo "${failed[*]}"
}

# Sources: 2 seconds of the test picture and a 440 Hz tone.
clip() {
  local out=$1 size=$2 rate=$3
  shift 3
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=15:duration=2" \
    -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=2" "$@" -y "$out"
}

X264=(-c:v libx264 -pix_fmt yuv420p -threads 1)
X265=(-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:pools=1:frame-threads=1)
AV=(-map 0:v -map 1:a)
DV_PAL=(-vf scale=720:576,fps=25 -c:v dvvideo -pix_fmt yuv420p)
DV_NTSC=(-vf scale=720:480,fps=30000/1001 -c:v dvvideo -pix_fmt yuv411p)

# build_source NAME: the source WORK/NAME.*, and REF when it needs a twin.
build_source() {
  local w=$WORK
  case $1 in
    mov-h264-aac-phone) clip "$w/$1.mov" 320x240 44100 "${AV[@]}" "${X264[@]}" -profile:v high -bf 3 -c:a aac ;;
    mp4-h264-aac-phone) clip "$w/$1.mp4" 320x240 44100 "${AV[@]}" "${X264[@]}" -profile:v high -bf 3 -c:a aac ;;
    mp4-hevc-aac) clip "$w/$1.mp4" 320x240 44100 "${AV[@]}" "${X265[@]}" -tag:v hvc1 -c:a aac ;;
    mov-h264-pcm) clip "$w/$1.mov" 160x120 22050 "${AV[@]}" "${X264[@]}" -c:a pcm_s16le ;;
    avi-avc1-from-mp4)
      clip "$w/$1-src.mp4" 160x120 44100 "${AV[@]}" "${X264[@]}" -profile:v main -bf 2 -c:a aac &&
        ffmpeg -nostdin -v error -i "$w/$1-src.mp4" -map 0 -c copy -y "$w/$1.avi" ;;
    avi-h264-bf-mp3) clip "$w/$1.avi" 160x120 22050 "${AV[@]}" "${X264[@]}" -bf 3 -c:a libmp3lame ;;
    avi-xvid-mp3) clip "$w/$1.avi" 320x240 44100 "${AV[@]}" -c:v mpeg4 -vtag XVID -bf 2 -c:a libmp3lame ;;
    avi-mpeg4-ac3) clip "$w/$1.avi" 320x240 48000 "${AV[@]}" -c:v mpeg4 -vtag XVID -c:a ac3 ;;
    avi-dv-pal-pcm) clip "$w/$1.avi" 160x120 48000 "${AV[@]}" "${DV_PAL[@]}" -c:a pcm_s16le ;;
    mov-dv-ntsc) clip "$w/$1.mov" 160x120 48000 "${AV[@]}" "${DV_NTSC[@]}" -c:a pcm_s16le ;;
    avi-mjpeg-alaw) clip "$w/$1.avi" 160x120 8000 "${AV[@]}" -c:v mjpeg -c:a pcm_alaw ;;
    mov-mjpeg-mulaw) clip "$w/$1.mov" 160x120 8000 "${AV[@]}" -c:v mjpeg -c:a pcm_mulaw ;;
    avi-mencoder-libx)
      # MEncoder names libx265's output 'libx': judged by a twin named HEVC.
      clip "$w/$1-raw.avi" 160x120 22050 "${AV[@]}" -c:v mjpeg -c:a pcm_s16le &&
        mencoder -really-quiet "$w/$1-raw.avi" -ovc lavc -lavcopts vcodec=libx265:threads=1:o=x265-params=pools=1 \
          -oac pcm -o "$w/$1.avi" >"$w/mencoder.log" 2>&1 &&
        perl -0777 -pe 's/(strh.{4}vids)libx/${1}HEVC/s; s/(strf.{20})libx/${1}HEVC/s' "$w/$1.avi" >"$w/$1-ref.avi" ;;
    avi-hevc-untagged)
      # ffmpeg writes HEVC into an AVI file with no name (and then reads it
      # as uncompressed itself): judged by a twin named HEVC.
      clip "$w/$1.avi" 160x120 22050 "${AV[@]}" "${X265[@]}" -c:a pcm_s16le &&
        perl -0777 -pe 's/(strh.{4}vids)\0\0\0\0/${1}HEVC/s; s/(strf.{20})\0\0\0\0/${1}HEVC/s' "$w/$1.avi" >"$w/$1-ref.avi" ;;
    mov-hevc-aac) clip "$w/$1.mov" 160x120 44100 "${AV[@]}" "${X265[@]}" -tag:v hvc1 -c:a aac ;;
    mp4-mpeg4-aac) clip "$w/$1.mp4" 160x120 44100 "${AV[@]}" -c:v mpeg4 -c:a aac ;;
  esac
}

# NAME  VIDEO-FORMAT AUDIO-FORMAT (regexes of the names mediainfo gives;
# it calls an AVI file's H265 "H.265")  REFRAMED
FILES=(
  "mov-h264-aac-phone AVC AAC yes"
  "mp4-h264-aac-phone AVC AAC yes"
  "mp4-hevc-aac HEVC|H.265 AAC yes"
  "mov-h264-pcm AVC PCM yes"
  "avi-avc1-from-mp4 AVC AAC yes"
  "avi-h264-bf-mp3 AVC MPEG.Audio yes"
  "avi-xvid-mp3 MPEG-4.Visual MPEG.Audio no"
  "avi-mpeg4-ac3 MPEG-4.Visual AC-3 no"
  "avi-dv-pal-pcm DV PCM no"
  "mov-dv-ntsc DV PCM no"
  "avi-mjpeg-alaw JPEG ADPCM|A-law|PCM no"
  "mov-mjpeg-mulaw JPEG ADPCM|U-law|PCM no"
  "avi-mencoder-libx HEVC|H.265 PCM yes"
  "avi-hevc-untagged HEVC|H.265 PCM yes"
  "mov-hevc-aac HEVC|H.265 AAC yes"
  "mp4-mpeg4-aac MPEG-4.Visual AAC no"
)

total_ours=0 total_ffmpeg=0 passed_ours=0 passed_ffmpeg=0
printf '%-20s %-10s %-10s %s\n' FILE ours ffmpeg 'failed checks (ours | ffmpeg)'
for entry in "${FILES[@]}"; do
  read -r name vformat aformat reframed <<<"$entry"
  [ -n "${SCORECARD_FILES:-}" ] && ! [[ $name =~ $SCORECARD_FILES ]] && continue
  if ! build_source "$name" >"$WORK/make.log" 2>&1; then
    printf '%-20s source not made: %s\n' "$name" "$(head -c 200 "$WORK/make.log" | tr '\n' ' ')"
    continue
  fi
  src=$(ls "$WORK/$name".avi "$WORK/$name".mov "$WORK/$name".mp4 2>/dev/null | head -1)
  ref=$src
  [ -e "$WORK/$name-ref.avi" ] && ref=$WORK/$name-ref.avi
  case $src in *.avi) ext=mov ;; *) ext=avi ;; esac
  ours=$WORK/$name-ours.$ext theirs=$WORK/$name-ffmpeg.$ext
  rm -f "$ours" "$theirs"
  "$VEVIREVI_CLI" convert --overwrite "$src" "$ours" >"$WORK/$name-ours.log" 2>&1 || rm -f "$ours"
  ffmpeg -nostdin -v error -i "$src" -c copy -y "$theirs" >"$WORK/$name-ffmpeg.log" 2>&1 || rm -f "$theirs"
  f_ours=$(judge_output "$src" "$ref" "$ours" "$vformat" "$aformat" "$reframed")
  f_ffmpeg=$(judge_output "$src" "$ref" "$theirs" "$vformat" "$aformat" "$reframed")
  checks=10
  [ "$(stream_count "$src" a)" -gt 0 ] && checks=11
  n_ours=$((checks - $(wc -w <<<"$f_ours")))
  n_ffmpeg=$((checks - $(wc -w <<<"$f_ffmpeg")))
  total_ours=$((total_ours + checks)) total_ffmpeg=$((total_ffmpeg + checks))
  passed_ours=$((passed_ours + n_ours)) passed_ffmpeg=$((passed_ffmpeg + n_ffmpeg))
  printf '%-20s %-10s %-10s [%s | %s]\n' "$name" "$n_ours/$checks" "$n_ffmpeg/$checks" "$f_ours" "$f_ffmpeg"
done
printf '%-20s %-10s %-10s\n' TOTAL "$passed_ours/$total_ours" "$passed_ffmpeg/$total_ffmpeg"
