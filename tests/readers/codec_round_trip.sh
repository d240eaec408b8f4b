# Today's codecs there and back: AVI -> movie -> AVI and movie -> AVI ->
# movie. Every step must keep the source's pictures as ffmpeg decodes them,
# its key frames, its sound packets and the sound they decode to. Frames the
# two formats frame alike (MJPEG) keep their packets byte for byte; H.264
# and HEVC are reframed, so their packets must come back as they were when
# the reframed file is converted once more. Movies are read without their
# edit lists: an AVI file cannot say that the encoder's delay is skipped,
# so every sound packet is copied and judged as it is stored.
. "$(dirname "$0")/lib/common.sh"
command -v mencoder >/dev/null || { echo "missing mencoder (./test.sh installs it)" >&2; exit 1; }

# Reading options for FILE: movies without their edit lists.
read_opts() {
  case $1 in *.mov | *.mp4) echo -ignore_editlist 1 ;; esac
}

# make_clip OUT FFMPEG-ARGS...: a second of the test picture (input 0) and
# the tone (input 1), encoded as the arguments say, in one thread as
# make_source does.
make_clip() {
  local out=$1
  shift
  if ! ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=1 \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "$@" -threads 1 -y "$out"; then
    fail "ffmpeg could not make $(basename "$out")"
    return 1
  fi
}

# MD5 of each decoded picture, in the order shown, without times.
decoded_frames() {
  # shellcheck disable=SC2046
  ffmpeg -nostdin -v error $(read_opts "$1") -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 - |
    grep -v '^#' | awk -F', *' '{print $6}'
}

# The video packets that hold data, with their key flags (ffmpeg passes
# over an AVI file's empty chunks and lists a movie's empty samples).
data_packets() {
  video_packets "$1" | awk '$1 > 0'
}

# Per sound packet: size and MD5, as stored; A-law and mu-law, which
# movies store a byte a sample, as one MD5 of all their bytes; other PCM,
# whose byte order the formats choose, only by the sound it decodes to.
sound_packets() {
  local codec
  codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1")
  # shellcheck disable=SC2046
  case $codec in
    pcm_alaw | pcm_mulaw)
      ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -c copy -f "${codec#pcm_}" - | md5sum | cut -d' ' -f1 ;;
    pcm_*) echo PCM ;;
    *)
      ffmpeg -nostdin -v error $(read_opts "$1") -i "$1" -map 0:a:0 -c copy -f framemd5 - | grep -v '^#' |
        awk -F', *' '{print $5, $6}' ;;
  esac
}

sound_md5() {
  # shellcheck disable=SC2046
  ffmpeg -nostdin -v error $(read_opts "$1") -i "$1" -map 0:a:0 -f s32le - | md5sum | cut -d' ' -f1
}

# The video stream's length in seconds (an AVI file's sound length is the
# count its writer put in the header).
video_length() {
  ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 "$1"
}

# GStreamer's reading of FILE: the number of pictures it decodes and the
# MD5 of the sound, or "error".
gst_reading() {
  local out frames
  rm -f "$WORK/gst-v.raw" "$WORK/gst-a.raw"
  local pipeline=(filesrc "location=$1" '!' decodebin name=d
    d. '!' videoconvert '!' videoscale '!' "$GST_PICTURE" '!' queue '!' filesink "location=$WORK/gst-v.raw")
  [ "$(stream_count "$1" a)" -gt 0 ] &&
    pipeline+=(d. '!' audioconvert dithering=none '!' audio/x-raw,format=S32LE '!' queue '!' filesink "location=$WORK/gst-a.raw")
  if ! out=$(timeout 120 gst-launch-1.0 -q "${pipeline[@]}" 2>&1) || grep -q ERROR <<<"$out"; then
    echo error
    return
  fi
  frames=$(($(stat -c %s "$WORK/gst-v.raw") / (16 * 16 * 4)))
  if [ -e "$WORK/gst-a.raw" ]; then echo "$frames $(md5sum <"$WORK/gst-a.raw" | cut -d' ' -f1)"; else echo "$frames"; fi
}

# same LABEL A B FUNCTION: FUNCTION gives the same lines for A and B.
same() {
  local label=$1 a b
  a=$("$4" "$2")
  b=$("$4" "$3")
  [ -n "$a" ] || { fail "no $label in $(basename "$2")"; return; }
  [ "$a" = "$b" ] ||
    fail "$label differ, $(basename "$2") vs $(basename "$3"): $(diff <(echo "$a") <(echo "$b") | head -4 | tr '\n' ' ')"
}

# keeps SRC DST: DST reads cleanly and shows and sounds as SRC does, in
# ffmpeg; GStreamer decodes it.
keeps() {
  local src=$1 dst=$2
  probe_clean "$dst"
  decodes_clean "$dst"
  same pictures "$src" "$dst" decoded_frames
  same "key flags" "$src" "$dst" data_packets_keys
  awk -v a="$(video_length "$src")" -v b="$(video_length "$dst")" \
    'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a > 0 && d <= 0.0667 + 1e-6) }' ||
    fail "video lengths differ: $(video_length "$src") s vs $(video_length "$dst") s"
  if [ "$(stream_count "$src" a)" -gt 0 ]; then
    same "sound packets" "$src" "$dst" sound_packets
    same "decoded sound" "$src" "$dst" sound_md5
  fi
}

data_packets_keys() { data_packets "$1" | cut -d' ' -f3 | tr -d '\n'; }

# The warnings of the last conversion, as one golden line.
golden_warnings() {
  GOLDEN_LINES+=("$CASE_NAME warnings: $(sed -n 's/^warning: //p' "$WORK/convert.log" | paste -sd '|')")
}

# there_and_back SRC FRAMING [REFERENCE]: SRC into the other format and
# back, judged against REFERENCE (SRC when none: a file ffmpeg cannot read
# as it is has a readable twin). FRAMING "kept": packets byte for byte at
# each step; "reframed": the file made from SRC comes back packet for packet
# from the file made from it.
there_and_back() {
  local src=$1 framing=$2 ref=${3:-$1} base=${1%.*} other back again avi
  case $src in
    *.avi) other=$base.mov back=$base-back.avi again=$base-again.mov avi=$src ;;
    *) other=$base.avi back=$base-back.mov again=$base-again.avi avi=$other ;;
  esac
  convert "$src" "$other" --warnings || return
  golden_warnings
  keeps "$ref" "$other"
  convert "$other" "$back" || return
  keeps "$ref" "$back"
  if [ "$framing" = kept ]; then
    same "video packets" "$ref" "$other" data_packets
    same "video packets" "$ref" "$back" data_packets
  else
    convert "$back" "$again" || return
    same "video packets" "$other" "$again" data_packets
  fi
  # GStreamer: every picture, and the sound as it decodes the AVI file's
  # packets (the movie it came from may skip the encoder's delay).
  local want got file
  want="$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$ref")"
  [ "$(stream_count "$src" a)" -gt 0 ] && want="$want $(gst_reading "$avi" | cut -d' ' -f2)"
  for file in "$other" "$back"; do
    got=$(gst_reading "$file")
    [ "$got" = "$want" ] || fail "GStreamer reads $(basename "$file") as '$got', wanted '$want'"
  done
  golden_line "${other##*.}" "$other"
  golden_line "${back##*.}" "$back"
}

# from_ffmpeg NAME EXT FRAMING FFMPEG-ARGS...
from_ffmpeg() {
  local name=$1 ext=$2 framing=$3
  shift 3
  make_clip "$WORK/$name.$ext" "$@" || return
  there_and_back "$WORK/$name.$ext" "$framing"
}

# mjpeg NAME EXT FFMPEG-ARGS...: MJPEG goes under each format's own name,
# 'MJPG' in AVI files and 'jpeg' in movies, which mediainfo names JPEG.
mjpeg() {
  local name=$1 ext=$2 file tag
  from_ffmpeg "$@" || return
  for file in "$WORK/$name".{avi,mov} "$WORK/$name-back.$ext"; do
    [ "${file##*.}" = avi ] && tag=MJPG || tag=jpeg
    expect_video_tag "$file" "$tag"
    [ "$(mediainfo --Inform='Video;%Format%' "$file")" = JPEG ] ||
      fail "mediainfo names $(basename "$file")'s video $(mediainfo --Inform='Video;%Format%' "$file")"
  done
}

# untagged NAME FFMPEG-ARGS...: an HEVC AVI file made with -tag:v HEVC, then
# a copy with fccHandler and biCompression 0, as ffmpeg writes HEVC when
# not told a name (and then reads it as uncompressed video itself).
untagged() {
  local name=$1 ref=$WORK/$1-tagged.avi src=$WORK/$1.avi
  shift
  make_clip "$ref" "$@" -tag:v HEVC || return
  cp "$ref" "$src"
  perl -0777 -pi -e 's/(strh.{4}vids)HEVC/$1\0\0\0\0/s; s/(strf.{20})HEVC/$1\0\0\0\0/s' "$src"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$src")" = rawvideo ] ||
    { fail "the untagged copy still names its codec"; return; }
  there_and_back "$src" reframed "$ref"
}

# from_mencoder NAME MENCODER-ARGS...: MEncoder's H.264 with B-frames
# begins with empty chunks, one per frame of delay. Its libx265 output is
# named 'libx', which no reader knows: it is judged by a twin named HEVC.
from_mencoder() {
  local name=$1 raw=$WORK/$1-raw.avi src=$WORK/$1.avi ref=$WORK/$1.avi
  shift
  make_clip "$raw" -map 0:v -c:v mjpeg || return
  if ! mencoder -really-quiet "$raw" "$@" -o "$src" >"$WORK/mencoder.log" 2>&1 || [ ! -s "$src" ]; then
    fail "mencoder $* failed: $(head -c 300 "$WORK/mencoder.log")"
    return
  fi
  if [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of csv=p=0 "$src")" = libx ]; then
    ref=$WORK/$name-named.avi
    perl -0777 -pe 's/(strh.{4}vids)libx/${1}HEVC/s; s/(strf.{20})libx/${1}HEVC/s' "$src" >"$ref"
  fi
  there_and_back "$src" reframed "$ref"
}

# One thread each: the encoders' output, and so the golden lines, must not
# depend on the machine's cores.
X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p -g 10 -bf 2)
X265=(-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=10:pools=1:frame-threads=1)
AV=(-map 0:v -map 1:a)
# DV takes a television picture at its own rate.
DV=(-vf scale=720:576,fps=25 -c:v dvvideo -pix_fmt yuv420p)
DV_NTSC=(-vf scale=720:480,fps=30000/1001 -c:v dvvideo -pix_fmt yuv411p)
# Frames 5 and 6 dropped: ffmpeg's AVI writer keeps their time with empty chunks.
GAP=(-vf "select='not(between(n\,4\,5))'" -fps_mode passthrough)

run_case avi-h264-mp3 from_ffmpeg avi-h264-mp3 avi reframed "${AV[@]}" "${X264[@]}" -c:a libmp3lame
run_case avi-h264-aac from_ffmpeg avi-h264-aac avi reframed "${AV[@]}" "${X264[@]}" -c:a aac
run_case avi-h264-ac3 from_ffmpeg avi-h264-ac3 avi reframed "${AV[@]}" "${X264[@]}" -c:a ac3
run_case avi-h264-dropped from_ffmpeg avi-h264-dropped avi reframed -map 0:v "${X264[@]}" "${GAP[@]}"
run_case avi-hevc-untagged untagged avi-hevc-untagged "${AV[@]}" "${X265[@]}" -c:a pcm_s16le
run_case avi-mjpeg-alaw mjpeg avi-mjpeg-alaw avi kept "${AV[@]}" -c:v mjpeg -c:a pcm_alaw
run_case avi-mjpeg-mulaw-dropped mjpeg avi-mjpeg-mulaw-dropped avi kept "${AV[@]}" -c:v mjpeg "${GAP[@]}" -c:a pcm_mulaw
run_case avi-mencoder-h264 from_mencoder avi-mencoder-h264 -ovc x264 -x264encopts bframes=2:threads=1
# MEncoder names libx265's output 'libx', a name no reader knows.
run_case avi-mencoder-hevc from_mencoder avi-mencoder-hevc -ovc lavc -lavcopts vcodec=libx265:threads=1:o=x265-params=pools=1
run_case avi-mpeg4-mp3 from_ffmpeg avi-mpeg4-mp3 avi kept "${AV[@]}" -c:v mpeg4 -tag:v XVID -c:a libmp3lame
run_case avi-dv-pal from_ffmpeg avi-dv-pal avi kept "${AV[@]}" "${DV[@]}" -c:a pcm_s16le -ar 48000
run_case mov-h264-aac from_ffmpeg mov-h264-aac mov reframed "${AV[@]}" "${X264[@]}" -c:a aac
run_case mov-h264-mp3 from_ffmpeg mov-h264-mp3 mov reframed "${AV[@]}" "${X264[@]}" -c:a libmp3lame
run_case mov-h264-ac3 from_ffmpeg mov-h264-ac3 mov reframed "${AV[@]}" "${X264[@]}" -c:a ac3
run_case mov-hevc-aac from_ffmpeg mov-hevc-aac mov reframed "${AV[@]}" "${X265[@]}" -tag:v hvc1 -c:a aac
run_case mov-dv-ntsc from_ffmpeg mov-dv-ntsc mov kept "${AV[@]}" "${DV_NTSC[@]}" -c:a pcm_s16le -ar 48000
run_case mov-mjpeg-mulaw mjpeg mov-mjpeg-mulaw mov kept "${AV[@]}" -c:v mjpeg -c:a pcm_mulaw
run_case mp4-h264-aac from_ffmpeg mp4-h264-aac mp4 reframed "${AV[@]}" "${X264[@]}" -c:a aac
# ffmpeg keeps the MP4 file's headers in the esds only: the AVI file holds
# them behind its bitmap header, and the movie made from it gets them back.
run_case mp4-mpeg4-aac from_ffmpeg mp4-mpeg4-aac mp4 kept "${AV[@]}" -c:v mpeg4 -c:a aac
finish_golden "$(dirname "$0")/golden/codec_round_trip.txt"
