# AVI files written by ffmpeg, converted to movies and judged by ffmpeg,
# ffprobe, mediainfo and GStreamer: same video packets and key frames, same
# sound, same length, and a clean parse.
. "$(dirname "$0")/lib/common.sh"

# a2m SRC [decodable]: converts SRC to a movie and compares it with SRC.
# Uncompressed video becomes 'DIB ', which ffmpeg copies but cannot decode.
a2m() {
  local src=$1 decodable=${2:-1} dst=${1%.*}.mov
  convert "$src" "$dst" || return
  local top
  top=$(movie_top_atoms "$dst")
  [ "$top" = "mdat moov" ] || fail "top-level atoms: $top"
  probe_clean "$dst"
  mediainfo_reads "$dst" '^(MPEG-4|QuickTime)\|'
  same_duration "$src" "$dst"
  [ "$(stream_count "$src" v)" -gt 0 ] && same_video "$src" "$dst"
  [ "$(stream_count "$src" a)" -gt 0 ] && same_audio "$src" "$dst"
  [ "$decodable" = 1 ] && decodes_clean "$dst"
  gst_judge "$dst" "$src"
}

# from_ffmpeg NAME DECODABLE FFMPEG-ARGS...
from_ffmpeg() {
  local name=$1 decodable=$2
  shift 2
  make_source "$WORK/$name.avi" "$@" || return
  a2m "$WORK/$name.avi" "$decodable"
}

# named PIXFMT TAG [READERS]: uncompressed video whose coding the movie names
# its own way; the readers named (none: ffmpeg only) show the same pictures.
named() {
  local pixfmt=$1 tag=$2 readers=${3:-}
  from_ffmpeg "$pixfmt" 1 -map 0:v -map 1:a -c:v rawvideo -pix_fmt "$pixfmt" -c:a pcm_s16le || return
  expect_video_tag "$WORK/$pixfmt.mov" "$tag"
  [ -z "$readers" ] || same_pictures "$WORK/$pixfmt.avi" "$WORK/$pixfmt.mov" $readers
}

# rows SRC [READERS]: converted with --reorder-rows, SRC's DIB frames become
# 'raw ' frames the readers named (none: ffmpeg and GStreamer) show as they
# show SRC.
rows() {
  local src=$1 dst=${1%.*}.mov
  convert "$src" "$dst" --reorder-rows || return
  expect_video_tag "$dst" "raw "
  [ "$(movie_top_atoms "$dst")" = "mdat moov" ] || fail "top-level atoms: $(movie_top_atoms "$dst")"
  reads_like "$src" "$dst" '^(MPEG-4|QuickTime)\|'
  decodes_clean "$dst"
  same_pictures "$src" "$dst" "${@:2}"
}

# rows_ffmpeg PIXFMT WIDTH [READERS]: ffmpeg's DIB (top-down) of that width.
rows_ffmpeg() {
  make_source "$WORK/rows-$1.avi" -map 0:v -map 1:a -vf "scale=$2:121" -c:v rawvideo -pix_fmt "$1" \
    -c:a pcm_s16le || return
  rows "$WORK/rows-$1.avi" "${@:3}"
}

# GStreamer writes bottom-up DIBs.
rows_avimux() {
  timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=20 ! video/x-raw,format=BGR,width=163,height=121,framerate=15/1 ! \
    avimux ! filesink location="$WORK/avimux.avi" || { fail "gst-launch could not make avimux.avi"; return; }
  rows "$WORK/avimux.avi"
}

rows_sample_clip() {
  "$VEVIREVI_MAKE_CLIP" "$WORK/rows-clip8.avi" --frames 20 --depth 8 --width 161 --height 33 ||
    { fail "make-sample-clip failed"; return; }
  rows "$WORK/rows-clip8.avi" ffmpeg
}

no_index() {
  make_source "$WORK/indexed.avi" -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16le || return
  strip_idx1 "$WORK/indexed.avi" "$WORK/no-idx1.avi" || return
  a2m "$WORK/no-idx1.avi"
}

# Two video streams with key frames at different spacings: each track keeps
# its own key frames.
two_video_streams() {
  make_source "$WORK/two.avi" -map 0:v -map 0:v -map 1:a -c:v cinepak -g:v:0 4 -g:v:1 7 -c:a pcm_s16le ||
    return
  a2m "$WORK/two.avi"
  [ "$(video_packets "$WORK/two.avi" 1)" = "$(video_packets "$WORK/two.mov" 1)" ] ||
    fail "second video stream's packets or key frames differ"
}

sample_clip_pal8() {
  "$VEVIREVI_MAKE_CLIP" "$WORK/clip8.avi" --frames 20 --depth 8 --bits 8 --channels 1 ||
    { fail "make-sample-clip failed"; return; }
  a2m "$WORK/clip8.avi" 0
}

# refusal NAME MESSAGE FFMPEG-ARGS...
refusal() {
  local name=$1 message=$2
  shift 2
  make_source "$WORK/$name.avi" "$@" || return
  refuse "$WORK/$name.avi" "$WORK/$name.mov" "$message"
}

run_case cinepak-s16-stereo from_ffmpeg cinepak 1 -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16le -ac 2
run_case msvideo1-u8-mono from_ffmpeg msvideo1 1 -map 0:v -map 1:a -c:v msvideo1 -c:a pcm_u8 -ac 1
run_case raw-bgr24 from_ffmpeg bgr24 0 -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le
run_case raw-pal8 from_ffmpeg pal8 0 -map 0:v -map 1:a -c:v rawvideo -pix_fmt pal8 -c:a pcm_u8
run_case sample-clip-pal8 sample_clip_pal8
run_case yuyv-as-yuvs named yuyv422 yuvs
run_case uyvy-as-2vuy named uyvy422 2vuy
run_case i420-as-yv12 named yuv420p yv12 "ffmpeg gstreamer"
# GStreamer has no decoder for 16-bit DIBs and reads 'raw ' of 16 bits as
# 5-6-5 and of 8 bits not at all: ffmpeg alone judges those.
run_case rows-bgr24-odd-width rows_ffmpeg bgr24 163
run_case rows-bgra rows_ffmpeg bgra 161
run_case rows-rgb555 rows_ffmpeg rgb555le 161 ffmpeg
run_case rows-pal8 rows_ffmpeg pal8 163 ffmpeg
run_case rows-bottom-up-avimux rows_avimux
run_case rows-bottom-up-pal8-clip rows_sample_clip
run_case mjpeg from_ffmpeg mjpeg 1 -map 0:v -map 1:a -c:v mjpeg -q:v 5 -c:a pcm_s16le
run_case odd-size-162x122 from_ffmpeg odd 1 -map 0:v -map 1:a -vf scale=162:122 -c:v mjpeg -c:a pcm_s16le
run_case audio-only from_ffmpeg sound 1 -map 1:a -c:a pcm_s16le -ac 2
run_case no-idx1 no_index
run_case two-video-streams two_video_streams
run_case refuse-4-channels refusal quad "The audio trak contains 4 channels" \
  -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le -ac 4
run_case refuse-adpcm refusal adpcm "MS ADPCM sound cannot be stored in a movie without recompression" \
  -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ms
finish
