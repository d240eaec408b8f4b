# H.264 and HEVC from AVI files into movies: start codes become 4-byte
# lengths under an 'avc1' or 'hvc1' description with the avcC or hvcC built
# from the stream's parameter sets, AVI files that hold 'avc1' frames keep
# theirs, and B-frames are shown in the stream's order from the first frame.
# Each movie is judged by ffprobe, ffmpeg, mediainfo and GStreamer against
# the source: every decoded frame, the key frames, the length.
#
# VEVIREVI_AVC_FFMPEG=1 judges ffmpeg's -c copy into .mov on the same
# sources by the same checks instead (for comparison; not run by ctest).
. "$(dirname "$0")/lib/common.sh"

# MD5s of the decoded frames, in the order shown, without their times.
decoded_frames() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 - | grep -v '^#' |
    awk -F', *' '{print $6}'
}

# Key flags of the frames that hold data (empty chunks, which ffmpeg's AVI
# writer adds to keep time, stay empty samples; ffprobe passes over them in
# an AVI file).
key_flags() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 "$1" |
    awk -F, '$1 > 0 { printf "%s", substr($2, 1, 1) }'
}

# The first frame shown starts the movie.
first_shown_at() {
  ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -read_intervals '%+#1' \
    -of default=nw=1:nk=1 "$1" | head -1
}

# avc_judge SRC DST TAG RECORD: DST shows every frame of SRC as SRC's
# decoder shows it, with SRC's key frames and length, under TAG with RECORD.
avc_judge() {
  local src=$1 dst=$2 tag=$3 record=$4 a b
  [ "$(movie_top_atoms "$dst")" = "mdat moov" ] || [ -n "${VEVIREVI_AVC_FFMPEG:-}" ] ||
    fail "top-level atoms: $(movie_top_atoms "$dst")"
  mediainfo_reads "$dst" '^(MPEG-4|QuickTime)\|'
  probe_clean "$dst"
  decodes_clean "$dst"
  expect_video_tag "$dst" "$tag"
  grep -qaF "$record" "$dst" || fail "no $record in $(basename "$dst")"
  a=$(decoded_frames "$src")
  b=$(decoded_frames "$dst")
  [ -n "$a" ] || { fail "no frames decoded from $(basename "$src")"; return; }
  [ "$a" = "$b" ] || fail "decoded frames differ ($(grep -c . <<<"$a") vs $(grep -c . <<<"$b")): $(diff <(echo "$a") <(echo "$b") | head -4 | tr '\n' ' ')"
  [ "$(key_flags "$src")" = "$(key_flags "$dst")" ] || fail "key frames differ: $(key_flags "$src") vs $(key_flags "$dst")"
  awk -v t="$(first_shown_at "$dst")" 'BEGIN { exit !(t + 0 == 0) }' || fail "the first frame is shown at $(first_shown_at "$dst") s"
  same_duration "$src" "$dst"
  [ "$(stream_count "$src" a)" -gt 0 ] && same_audio "$src" "$dst" "in $(basename "$dst")"
  info=$(mediainfo --Inform='Video;%Format%' "$dst")
  case $tag in
    avc1) [ "$info" = AVC ] || fail "mediainfo names the video $info" ;;
    hvc1) [ "$info" = HEVC ] || fail "mediainfo names the video $info" ;;
  esac
  gst_judge "$dst" "$src"
}

convert_h26x() {
  if [ -n "${VEVIREVI_AVC_FFMPEG:-}" ]; then
    ffmpeg -nostdin -v error -i "$1" -map 0 -c copy -y "$2" || fail "ffmpeg -c copy failed"
  else
    convert "$1" "$2"
  fi
}

# case_h26x NAME TAG RECORD FFMPEG-ARGS...: the source made from the test
# picture (and the tone where the arguments map it) by ffmpeg.
case_h26x() {
  local name=$1 tag=$2 record=$3 src=$WORK/$1.avi dst=$WORK/$1.mov
  shift 3
  make_source "$src" -pix_fmt yuv420p "$@" || return
  convert_h26x "$src" "$dst" || return
  avc_judge "$src" "$dst" "$tag" "$record"
  golden_line mov "$dst"
}

# case_from_mp4 NAME TAG RECORD BSF FFMPEG-ARGS...: an MP4 made first, its
# video copied into an AVI file as ffmpeg does (BSF: a bitstream filter, or -).
case_from_mp4() {
  local name=$1 tag=$2 record=$3 bsf=$4 mp4=$WORK/$1.mp4 src=$WORK/$1.avi dst=$WORK/$1.mov
  shift 4
  make_source "$mp4" -pix_fmt yuv420p "$@" || return
  local filter=()
  [ "$bsf" = - ] || filter=(-bsf:v "$bsf")
  ffmpeg -nostdin -v error -i "$mp4" -map 0:v -c copy "${filter[@]}" -y "$src" || { fail "ffmpeg could not copy into AVI"; return; }
  convert_h26x "$src" "$dst" || return
  avc_judge "$src" "$dst" "$tag" "$record"
  golden_line mov "$dst"
}

# One thread pool and frame thread: x265's output, and so the golden lines,
# must not depend on the cores or the load.
X265_PARAMS=log-level=none:pools=1:frame-threads=1
X265=(-c:v libx265 -x265-params "$X265_PARAMS" -tag:v HEVC)
run_case h264-baseline-pcm case_h26x base-pcm avc1 avcC -map 0 -map 1 -c:v libx264 -profile:v baseline -c:a pcm_s16le
run_case h264-main-bframes case_h26x main-bf avc1 avcC -map 0 -c:v libx264 -profile:v main -bf 2
run_case h264-high-bframes-pcm case_h26x high-bf avc1 avcC -map 0 -map 1 -c:v libx264 -profile:v high -bf 3 -c:a pcm_s16le
run_case hevc-bframes case_h26x hevc hvc1 hvcC -map 0 "${X265[@]}"
run_case avc1-from-mp4 case_from_mp4 avc1 avc1 avcC - -map 0 -c:v libx264 -profile:v main -bf 2
run_case h264-annexb-from-mp4 case_from_mp4 annexb avc1 avcC h264_mp4toannexb -map 0 -c:v libx264 -profile:v high -bf 2
run_case hev1-from-mp4 case_from_mp4 hev1 hvc1 hvcC - -map 0 -c:v libx265 -x265-params "$X265_PARAMS"

# A stream whose parameter sets are missing is refused before anything is
# written: here the first frame's SPS and PPS become units of another type.
refuse_without_parameter_sets() {
  local src=$WORK/nosets.avi dst=$WORK/nosets.mov
  make_source "$src" -map 0 -pix_fmt yuv420p -c:v libx264 -profile:v main || return
  perl -0777 -pi -e 's/\x00\x00\x01\x67/\x00\x00\x01\x6e/; s/\x00\x00\x01\x68/\x00\x00\x01\x6e/' "$src"
  refuse "$src" "$dst" "H.264 video without its parameter sets (SPS and PPS) cannot be stored in a movie"
  [ ! -e "$dst" ] || fail "a movie was written"
}
[ -n "${VEVIREVI_AVC_FFMPEG:-}" ] || run_case h264-without-parameter-sets refuse_without_parameter_sets

if [ -n "${VEVIREVI_AVC_FFMPEG:-}" ]; then finish; else finish_golden "$(dirname "$0")/golden/avc_a2m.txt"; fi
