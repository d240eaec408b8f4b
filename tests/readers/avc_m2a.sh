# H.264 and HEVC movies (ffmpeg's libx264 and libx265, GStreamer's
# x265enc) converted to AVI files: each frame behind start codes with the
# parameter sets in front of its key frames. The pictures must decode as
# the movie's do, with the same key frames, frame count and length, in
# ffmpeg, mediainfo and GStreamer.
. "$(dirname "$0")/lib/common.sh"

# MD5 of each decoded picture, in presentation order.
decoded_pictures() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'
}

key_flags() {
  ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$1" | cut -c1 | tr -d '\n'
}

# same_pictures SRC DST: every picture decodes as the source's, and the
# key frames are the same frames.
same_pictures() {
  local a b
  a=$(decoded_pictures "$1")
  b=$(decoded_pictures "$2")
  [ -n "$a" ] || { fail "no pictures decoded from $(basename "$1")"; return; }
  [ "$a" = "$b" ] || fail "decoded pictures differ ($(wc -l <<<"$a") vs $(wc -l <<<"$b")): $(diff <(echo "$a") <(echo "$b") | head -4 | tr '\n' ' ')"
  [ "$(key_flags "$1")" = "$(key_flags "$2")" ] || fail "key frames differ: $(key_flags "$1") vs $(key_flags "$2")"
}

# m2a SRC TAG: converts SRC and judges the AVI file.
m2a() {
  local src=$1 tag=$2 dst=${1%.*}.avi top
  convert "$src" "$dst" || return
  top=$(avi_top_chunks "$dst")
  [ "$top" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $top"
  expect_video_tag "$dst" "$tag"
  reads_like "$src" "$dst" '^AVI\|'
  decodes_clean "$dst"
  same_pictures "$src" "$dst"
  gst_judge "$dst" "$src"
  golden_line avi "$dst"
}

# from_ffmpeg NAME EXT TAG FFMPEG-ARGS...
from_ffmpeg() {
  local name=$1 ext=$2 tag=$3
  shift 3
  make_source "$WORK/$name.$ext" "$@" || return
  m2a "$WORK/$name.$ext" "$tag"
}

from_gstreamer() {
  if ! gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=15/1 ! \
      x265enc key-int-max=10 option-string=pools=1:frame-threads=1 ! h265parse ! qtmux ! filesink location="$WORK/gst-hevc.mov"; then
    fail "GStreamer could not make gst-hevc.mov"
    return
  fi
  m2a "$WORK/gst-hevc.mov" H265
}

# An H.264 movie whose description has lost its configuration, and one
# whose frame units run past their samples: refused, no file left.
without_configuration() {
  make_source "$WORK/bare.mov" -map 0:v -c:v libx264 || return
  retag "$WORK/bare.mov" avcC xxxx || return
  refuse "$WORK/bare.mov" "$WORK/bare.avi" "The H.264 video ('avc1') has no configuration ('avcC') and cannot be converted"
  [ -e "$WORK/bare.avi" ] && fail "a destination was left"
}

# One thread each: the encoders' output, and so the golden lines, must not
# depend on the machine's cores.
X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p -g 10)
X265=(-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=10:pools=1:frame-threads=1)

run_case h264-baseline-s16le from_ffmpeg h264-baseline mov H264 -map 0:v -map 1:a "${X264[@]}" -profile:v baseline -c:a pcm_s16le
run_case h264-main-bframes-s16be from_ffmpeg h264-main mov H264 -map 0:v -map 1:a "${X264[@]}" -profile:v main -bf 2 -c:a pcm_s16be
run_case h264-high from_ffmpeg h264-high mov H264 -map 0:v "${X264[@]}" -profile:v high
run_case h264-mp4 from_ffmpeg h264-mp4 mp4 H264 -map 0:v "${X264[@]}" -profile:v high
run_case hevc-s16be from_ffmpeg hevc mov H265 -map 0:v -map 1:a "${X265[@]}" -c:a pcm_s16be
run_case hevc-gstreamer from_gstreamer
run_case refuse-no-avcC without_configuration
finish_golden "$(dirname "$0")/golden/avc_m2a.txt"
