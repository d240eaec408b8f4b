# Movies written by ffmpeg, converted to AVI files and judged by ffmpeg,
# ffprobe, mediainfo and GStreamer: same video packets and key frames, same
# sound, same length, and a clean parse.
. "$(dirname "$0")/lib/common.sh"

# m2a SRC [decodable]: converts SRC to an AVI file and compares it with SRC.
# ffmpeg decodes some QuickTime codecs only from a movie, not from an AVI.
m2a() {
  local src=$1 decodable=${2:-1} dst=${1%.*}.avi
  convert "$src" "$dst" || return
  local top
  top=$(avi_top_chunks "$dst")
  [ "$top" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $top"
  probe_clean "$dst"
  mediainfo_reads "$dst" '^AVI\|'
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
  make_source "$WORK/$name.mov" "$@" || return
  m2a "$WORK/$name.mov" "$decodable"
}

# ffmpeg writes 8-bit signed sound only as 'sowt'; for 8-bit samples 'twos'
# is the same bytes.
qtrle_s8_twos() {
  make_source "$WORK/qtrle.mov" -map 0:v -map 1:a -c:v qtrle -c:a pcm_s8 || return
  retag "$WORK/qtrle.mov" sowt twos || return
  m2a "$WORK/qtrle.mov" 0
}

# named PIXFMT TAG: uncompressed video whose coding the AVI names its own way.
named() {
  local pixfmt=$1 tag=$2
  from_ffmpeg "$pixfmt" 1 -map 0:v -map 1:a -c:v rawvideo -pix_fmt "$pixfmt" -c:a pcm_s16be &&
    expect_video_tag "$WORK/$pixfmt.avi" "$tag"
}

# ffmpeg writes planar 4:2:0 into a movie only as a 'raw ' no reader takes;
# the movie name readers know is 'yv12'.
yv12_as_i420() {
  make_source "$WORK/yv12.mov" -map 0:v -map 1:a -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16be || return
  retag "$WORK/yv12.mov" 'raw ' yv12 || return
  m2a "$WORK/yv12.mov" || return
  expect_video_tag "$WORK/yv12.avi" I420
  same_pictures "$WORK/yv12.mov" "$WORK/yv12.avi"
}

# rows SRC REFERENCE [READERS]: converted with --reorder-rows, SRC's 'raw '
# frames become DIB frames the readers named (none: ffmpeg and GStreamer)
# show as they show REFERENCE.
rows() {
  local src=$1 dst=${1%.*}.avi
  convert "$src" "$dst" --reorder-rows || return
  [ "$(avi_top_chunks "$dst")" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $(avi_top_chunks "$dst")"
  local compression
  compression=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag -of csv=p=0 "$dst")
  [ "$compression" = 0x0000 ] || fail "compression $compression, wanted BI_RGB"
  reads_like "$src" "$dst" '^AVI\|'
  decodes_clean "$dst"
  same_pictures "$2" "$dst" "${@:3}"
}

# rows_ffmpeg PIXFMT WIDTH [READERS]: ffmpeg's 'raw ' of that width, its rows
# padded to two bytes.
rows_ffmpeg() {
  make_source "$WORK/rows-$1.mov" -map 0:v -map 1:a -vf "scale=$2:121" -c:v rawvideo -pix_fmt "$1" \
    -c:a pcm_s16be || return
  rows "$WORK/rows-$1.mov" "$WORK/rows-$1.mov" "${@:3}"
}

# At an odd width ffmpeg and GStreamer both misread ffmpeg's own 'raw ' rows:
# the AVI shows the picture ffmpeg encoded, as its own DIB of it shows.
rows_odd_width() {
  make_source "$WORK/odd.mov" -map 0:v -map 1:a -vf scale=163:121 -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be &&
    make_source "$WORK/odd-dib.avi" -map 0:v -vf scale=163:121 -c:v rawvideo -pix_fmt bgr24 || return
  rows "$WORK/odd.mov" "$WORK/odd-dib.avi"
}

# qtmux pads 'raw ' rows to four bytes.
rows_qtmux() {
  timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=20 ! video/x-raw,format=RGB,width=163,height=121,framerate=15/1 ! \
    qtmux ! filesink location="$WORK/qtmux.mov" || { fail "gst-launch could not make qtmux.mov"; return; }
  rows "$WORK/qtmux.mov" "$WORK/qtmux.mov"
}

# refusal NAME MESSAGE FFMPEG-ARGS...
refusal() {
  local name=$1 message=$2
  shift 2
  make_source "$WORK/$name.mov" "$@" || return
  refuse "$WORK/$name.mov" "$WORK/$name.avi" "$message"
}

text_track() {
  printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n' >"$WORK/text.srt"
  if ! ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=2 -i "$WORK/text.srt" \
      -map 0:v -map 1:s -c:v mjpeg -c:s mov_text -y "$WORK/text.mov"; then
    fail "ffmpeg could not make text.mov"
    return
  fi
  refuse "$WORK/text.mov" "$WORK/text.avi" "Trak #1 is not an audio or video trak"
}

run_case cinepak-twos16 from_ffmpeg cinepak 1 -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16be -ac 2
run_case qtrle-twos8 qtrle_s8_twos
run_case smc from_ffmpeg smc 1 -map 0:v -map 1:a -c:v smc -pix_fmt pal8 -c:a pcm_s16be
run_case rpza from_ffmpeg rpza 0 -map 0:v -map 1:a -c:v rpza -pix_fmt rgb555be -c:a pcm_s16be
run_case raw-video-raw8 from_ffmpeg raw 0 -map 0:v -map 1:a -c:v rawvideo -pix_fmt rgb24 -c:a pcm_u8
run_case png from_ffmpeg png 0 -map 0:v -map 1:a -c:v png -c:a pcm_s16be
run_case yuvs-as-yuyv named yuyv422 YUY2
run_case 2vuy-as-uyvy named uyvy422 UYVY
run_case yv12-as-i420 yv12_as_i420
# GStreamer reads 'raw ' of 8 bits not at all and of 16 bits as 5-6-5, and
# has no decoder for 16-bit DIBs: ffmpeg alone judges those.
run_case rows-rgb24 rows_ffmpeg rgb24 160
run_case rows-rgb24-odd-width rows_odd_width
run_case rows-rgb24-qtmux rows_qtmux
run_case rows-argb rows_ffmpeg argb 161
run_case rows-rgb555be rows_ffmpeg rgb555be 161 ffmpeg
run_case rows-pal8 rows_ffmpeg pal8 163 ffmpeg
run_case mjpeg from_ffmpeg mjpeg 1 -map 0:v -map 1:a -c:v mjpeg -q:v 5 -c:a pcm_s16be
run_case faststart from_ffmpeg faststart 1 -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be -movflags faststart
run_case mjpeg-sowt16 from_ffmpeg sowt 1 -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le -ac 2
# Compressed sound the AVI file cannot hold as it is.
run_case refuse-ima4 refusal ima4 "IMA ADPCM sound cannot be stored in an AVI file without recompression" \
  -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ima_qt
run_case refuse-text-track text_track
finish
