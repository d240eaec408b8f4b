# AVI files written by MEncoder (its OpenDML header, INFO list and JUNK
# padding come by default), converted to movies and back, each file judged by
# ffprobe, ffmpeg, mediainfo and GStreamer; one golden line per converted
# file.
. "$(dirname "$0")/lib/common.sh"
command -v mencoder >/dev/null || { echo "missing mencoder (./test.sh installs it)" >&2; exit 1; }

# mencoder_case NAME SOUND MENCODER-ARGS...: MEncoder rewrites an
# uncompressed AVI from ffmpeg (SOUND: the ffmpeg sound codec, or "-" for
# none) as the arguments say; that file converts to a movie and back.
mencoder_case() {
  local name=$1 sound=$2
  shift 2
  local raw=$WORK/$name-raw.avi src=$WORK/$name.avi mov=$WORK/$name.mov back=$WORK/$name-back.avi
  if [ "$sound" = - ]; then
    make_source "$raw" -map 0:v -c:v rawvideo -pix_fmt bgr24 || return
  else
    make_source "$raw" -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a "$sound" || return
  fi
  if ! mencoder -really-quiet "$raw" "$@" -o "$src" >"$WORK/mencoder.log" 2>&1 || [ ! -s "$src" ]; then
    fail "mencoder $* failed: $(head -c 300 "$WORK/mencoder.log")"
    return
  fi
  convert "$src" "$mov" || return
  judge "$src" "$mov"
  golden_line mov "$mov"
  convert "$mov" "$back" || return
  judge "$src" "$back"
  golden_line back "$back"
}

MJPEG=(-ovc lavc -lavcopts vcodec=mjpeg)
run_case mjpeg-s16 mencoder_case mjpeg pcm_s16le "${MJPEG[@]}" -oac pcm
run_case mjpeg-u8 mencoder_case mjpegu8 pcm_u8 "${MJPEG[@]}" -oac pcm
run_case copy-raw-s16 mencoder_case copy pcm_s16le -ovc copy -oac pcm
# Without an index MEncoder leaves the main header's frame count 0.
run_case mjpeg-s16-noidx mencoder_case noidx pcm_s16le "${MJPEG[@]}" -oac pcm -noidx
run_case copy-raw-u8-noidx mencoder_case copynoidx pcm_u8 -ovc copy -oac pcm -noidx
run_case mjpeg-video-only mencoder_case silent - "${MJPEG[@]}" -nosound
finish_golden "$(dirname "$0")/golden/mencoder.txt"
