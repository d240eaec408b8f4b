# AVI files from GStreamer's avimux and movies from its qtmux, converted to
# the other format and back, each file judged by ffprobe, ffmpeg, mediainfo
# and GStreamer; one golden line per converted file.
. "$(dirname "$0")/lib/common.sh"

# gst_make OUT MUXER VIDEO AUDIO: one second of the SMPTE picture (160x120
# at 15 fps) through the elements VIDEO, and of a 440 Hz tone at 22050 Hz
# with the caps AUDIO (format, channels), muxed by MUXER. "-" leaves a part
# out. (No sizes whose rows need padding: GStreamer leaves the padding
# bytes unset, so such a source differs from run to run.)
gst_make() {
  local out=$1 mux=$2 video=$3 audio=$4 pipeline
  pipeline="$mux name=m ! filesink location=$out"
  [ "$video" = - ] || pipeline+=" videotestsrc num-buffers=15 pattern=smpte !
    video/x-raw,width=160,height=120,framerate=15/1 ! $video ! queue ! m."
  # 1000 samples a buffer: the sound's buffers do not fall on frame bounds.
  [ "$audio" = - ] || pipeline+=" audiotestsrc num-buffers=22 samplesperbuffer=1000 freq=440 !
    audio/x-raw,rate=22050,$audio ! queue ! m."
  # shellcheck disable=SC2086
  if ! timeout 120 gst-launch-1.0 -q $pipeline >"$WORK/gst-make.log" 2>&1; then
    fail "gst-launch could not make $(basename "$out"): $(head -c 300 "$WORK/gst-make.log")"
    return 1
  fi
}

# there_and_back NAME EXT-FROM EXT-TO MUXER VIDEO AUDIO [allkey]: the source
# converts to the other format and back, each result judged against the
# source (allkey: the source's index marks no key frame, so every frame of
# the results is one).
there_and_back() {
  local name=$1 from=$2 to=$3 allkey=${7:-}
  local src=$WORK/$name.$from there=$WORK/$name.$to back=$WORK/$name-back.$from
  gst_make "$src" "$4" "$5" "$6" || return
  convert "$src" "$there" || return
  judge "$src" "$there" "$allkey"
  golden_line "$to" "$there"
  convert "$there" "$back" || return
  judge "$src" "$back" "$allkey"
  golden_line "back" "$back"
}

avimux() { there_and_back "$1" avi mov avimux "${@:2}"; }
qtmux() { there_and_back "$1" mov avi qtmux "${@:2}"; }

# avimux writes no key-frame flag for PNG frames.
run_case avimux-png-u8 avimux png pngenc format=U8,channels=1 allkey
run_case avimux-mjpeg-s16 avimux mjpeg jpegenc format=S16LE,channels=1
run_case avimux-bgr-s16-stereo avimux bgr "videoconvert ! video/x-raw,format=BGR" format=S16LE,channels=2
run_case avimux-mjpeg-u8-stereo avimux mjpeg8 jpegenc format=U8,channels=2
run_case avimux-video-only avimux silent jpegenc -
run_case avimux-sound-only avimux tone - format=S16LE,channels=2
run_case qtmux-raw-twos qtmux raw "videoconvert ! video/x-raw,format=RGB" format=S16BE,channels=2
run_case qtmux-jpeg-sowt qtmux jpeg jpegenc format=S16LE,channels=1
run_case qtmux-png-twos qtmux qpng pngenc format=S16BE,channels=1
run_case qtmux-faststart there_and_back faststart mov avi "qtmux faststart=true" jpegenc format=S16BE,channels=1
run_case qtmux-jpeg-u8 qtmux jpegu8 jpegenc format=U8,channels=1
run_case qtmux-jpeg-s8 qtmux jpegs8 jpegenc format=S8,channels=2
finish_golden "$(dirname "$0")/golden/gstreamer.txt"
