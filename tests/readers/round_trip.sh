# AVI -> movie -> AVI keeps every video packet, key-frame flag and sound
# sample of the original, as ffmpeg and GStreamer read them.
. "$(dirname "$0")/lib/common.sh"

# round_trip NAME FFMPEG-ARGS...
round_trip() {
  local name=$1
  shift
  local src=$WORK/$name.avi mov=$WORK/$name.mov back=$WORK/$name-back.avi
  make_source "$src" "$@" || return
  convert "$src" "$mov" || return
  gst_judge "$mov" "$src"
  convert "$mov" "$back" || return
  gst_judge "$back" "$src"
  probe_clean "$back"
  same_duration "$src" "$back"
  same_video "$src" "$back"
  same_audio "$src" "$back"
}

clip_round_trip() {
  local src=$WORK/clip.avi
  "$VEVIREVI_MAKE_CLIP" "$src" --frames 12 --bits 16 --channels 2 --width 162 --height 122 ||
    { fail "make-sample-clip failed"; return; }
  convert "$src" "$WORK/clip.mov" || return
  gst_judge "$WORK/clip.mov" "$src"
  convert "$WORK/clip.mov" "$WORK/clip-back.avi" || return
  gst_judge "$WORK/clip-back.avi" "$src"
  probe_clean "$WORK/clip-back.avi"
  same_video "$src" "$WORK/clip-back.avi"
  same_audio "$src" "$WORK/clip-back.avi"
  decodes_clean "$WORK/clip-back.avi"
}

run_case cinepak-s16 round_trip cinepak -map 0:v -map 1:a -c:v cinepak -c:a pcm_s16le -ac 2
run_case msvideo1-u8 round_trip msvideo1 -map 0:v -map 1:a -c:v msvideo1 -c:a pcm_u8
run_case mjpeg-s16 round_trip mjpeg -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16le
run_case sample-clip-dib24 clip_round_trip
finish
