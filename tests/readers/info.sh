#!/usr/bin/env bash
# `info` on files from ffmpeg: what converts gets its File Statistics and
# exit 0; what the conversion refuses gets them too, then one line naming the
# refused stream and the reason, and exit 3, while `convert` still refuses.
. "$(dirname "$0")/lib/common.sh"

# info_of SRC [OPTIONS...]: runs info; sets INFO_STATUS, INFO_OUT, INFO_ERR.
info_of() {
  local src=$1
  shift
  INFO_STATUS=0
  "$VEVIREVI_CLI" info "$@" "$src" >"$WORK/info.out" 2>"$WORK/info.err" || INFO_STATUS=$?
  INFO_OUT=$(cat "$WORK/info.out")
  INFO_ERR=$(cat "$WORK/info.err")
  no_sanitizer_report "$WORK/info.err"
}

# The six values come first, as for any source.
has_statistics() {
  local label
  for label in File Type "Video Format" "Video Length" "Audio Format" "Audio Length"; do
    grep -q "^$label: " <<<"$INFO_OUT" || fail "no '$label' line: $INFO_OUT"
  done
}

# refused EXT STREAM MESSAGE FFMPEG-ARGS...: the source made from the test
# inputs, as judged by refused_file.
refused() {
  local ext=$1 stream=$2 message=$3
  shift 3
  make_source "$WORK/$CASE_NAME.$ext" "$@" || return
  refused_file "$WORK/$CASE_NAME.$ext" "$stream" "$message"
}

# refused_file SRC STREAM MESSAGE [NUMBER]: info names STREAM (number NUMBER,
# 1 unless given) and MESSAGE (stdout only, nothing on stderr), --json says
# the same, convert refuses with MESSAGE and leaves no destination.
refused_file() {
  local src=$1 stream=$2 message=$3 number=${4:-1} other ext=${1##*.}
  info_of "$src"
  [ "$INFO_STATUS" -eq 3 ] || fail "info exited $INFO_STATUS, not 3: $INFO_ERR"
  has_statistics
  [ "$(tail -n 1 <<<"$INFO_OUT")" = "Cannot be converted: $stream: $message" ] ||
    fail "last line is not the refusal: $(tail -n 1 <<<"$INFO_OUT")"
  [ -z "$INFO_ERR" ] || fail "a second message on stderr: $INFO_ERR"

  info_of "$src" --json
  [ "$INFO_STATUS" -eq 3 ] || fail "info --json exited $INFO_STATUS, not 3"
  local json="\"convertible\": false, \"refusal\": \"$message\", \"refusedStream\": $number, \"refusedStreamName\": \"$stream\"}"
  grep -qF -- "$json" <<<"$INFO_OUT" || fail "JSON lacks the refusal: $INFO_OUT"
  grep -qF -- '"audioFormat": "' <<<"$INFO_OUT" || fail "JSON lost its values: $INFO_OUT"

  # --silent keeps errors away, not the values or the reason.
  info_of "$src" --silent
  grep -qF -- "Cannot be converted: $stream: $message" <<<"$INFO_OUT" || fail "--silent hid the reason"

  other=${src%.*}.out.$([ "$ext" = avi ] && echo mov || echo avi)
  rm -f "$other"
  refuse "$src" "$other" "$message"
  # A movie's tracks are checked once the conversion runs, after the
  # destination was made; an AVI is refused when opened.
  if [ "$ext" = avi ] && [ -e "$other" ]; then fail "convert left $(basename "$other")"; fi
}

# accepted EXT WARNING FFMPEG-ARGS...: info exits 0, says nothing of a
# refusal, and the checks' warning is still printed with --warnings
# (WARNING -: no codec warning at all).
accepted() {
  local ext=$1 warning=$2
  shift 2
  local src=$WORK/$CASE_NAME.$ext
  make_source "$src" "$@" || return
  info_of "$src"
  [ "$INFO_STATUS" -eq 0 ] || fail "info exited $INFO_STATUS: $INFO_ERR"
  has_statistics
  grep -q "Cannot be converted" <<<"$INFO_OUT" && fail "refused: $INFO_OUT"
  info_of "$src" --json
  grep -qF -- '"convertible": true}' <<<"$INFO_OUT" || fail "JSON does not say convertible: $INFO_OUT"
  info_of "$src" --warnings
  if [ "$warning" = - ]; then
    grep -qF -- "may not be supported" <<<"$INFO_ERR" && fail "a codec warning: $INFO_ERR"
  else
    grep -qF -- "warning: $warning" <<<"$INFO_ERR" || fail "no warning '$warning': $INFO_ERR"
  fi
}

# Tracks of other kinds are read past: the rest is shown.
text_track() {
  printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n' >"$WORK/text.srt"
  if ! ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=2 -i "$WORK/text.srt" \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 \
      -map 0:v -map 1:s -map 2:a -c:v mjpeg -c:s mov_text -c:a pcm_s16be -y "$WORK/text.mov"; then
    fail "ffmpeg could not make text.mov"
    return
  fi
  refused_file "$WORK/text.mov" "text track 1" "Trak #1 is not an audio or video trak"
  grep -qF "Audio Format: 16 Bit, 22050 Hz, Mono" <<<"$INFO_OUT" ||
    fail "the sound track after the text track is not shown: $INFO_OUT"
}

time_code() {
  make_source "$WORK/tmcd.mov" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_s16be -timecode 01:00:00:00 || return
  local number
  number=$(ffprobe -v error -select_streams d -show_entries stream=index -of csv=p=0 "$WORK/tmcd.mov" | head -1)
  [ -n "$number" ] || { fail "ffmpeg wrote no time code track"; return; }
  refused_file "$WORK/tmcd.mov" "tmcd track $number" "Trak #$number is not an audio or video trak" "$number"
}

# Unreadable headers still fail as before: nothing on stdout, exit 1.
truncated() {
  make_source "$WORK/whole.avi" -map 0:v -map 1:a -c:v mjpeg -c:a aac || return
  head -c 100 "$WORK/whole.avi" >"$WORK/cut.avi"
  info_of "$WORK/cut.avi"
  [ "$INFO_STATUS" -eq 1 ] || fail "info exited $INFO_STATUS, not 1"
  [ -z "$INFO_OUT" ] || fail "values printed: $INFO_OUT"
  grep -qF "error: Could not read video file headers" <<<"$INFO_ERR" || fail "stderr: $INFO_ERR"
}

compressed="Compressed Audio is not supported"
# Compressed sound an AVI file holds as it is converts from movies.
# MJPEG goes under the name each format's readers know: no codec warning.
run_case aac-mov accepted mov - -map 0:v -map 1:a -c:v mjpeg -c:a aac
run_case mp3-mov accepted mov - -map 0:v -map 1:a -c:v mjpeg -c:a libmp3lame
run_case ac3-mov accepted mov - -map 0:v -map 1:a -c:v mjpeg -c:a ac3
run_case alaw-mov accepted mov - -map 0:v -map 1:a -c:v mjpeg -c:a pcm_alaw
run_case mulaw-mov accepted mov - -map 0:v -map 1:a -c:v mjpeg -c:a pcm_mulaw
# Sound of a coding the other format takes only recompressed is refused by its name.
to_avi="cannot be stored in an AVI file without recompression"
to_movie="cannot be stored in a movie without recompression"
run_case ima4-mov refused mov "sound track 1 (ima4)" "IMA ADPCM sound $to_avi" \
  -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ima_qt
run_case alac-mov refused mov "sound track 1 (alac)" "ALAC sound $to_avi" -map 0:v -map 1:a -c:v mjpeg -c:a alac
run_case opus-mp4 refused mp4 "sound track 1 (Opus)" "Opus sound $to_avi" \
  -map 0:v -map 1:a -c:v mjpeg -c:a libopus -ar 48000
run_case float-mov refused mov "sound track 1 (fl32)" "$compressed" -map 0:v -map 1:a -c:v mjpeg -c:a pcm_f32be
# Compressed sound that a movie carries as it is converts.
run_case aac-avi accepted avi - -map 0:v -map 1:a -c:v mjpeg -c:a aac
run_case mp3-avi accepted avi - -map 0:v -map 1:a -c:v mjpeg -c:a libmp3lame
run_case ac3-avi accepted avi - -map 0:v -map 1:a -c:v mjpeg -c:a ac3
run_case alaw-avi accepted avi - -map 0:v -map 1:a -c:v mjpeg -c:a pcm_alaw
run_case mulaw-avi accepted avi - -map 0:v -map 1:a -c:v mjpeg -c:a pcm_mulaw
run_case adpcm-avi refused avi "audio stream 1 (format 0x0002, MS ADPCM)" "MS ADPCM sound $to_movie" \
  -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ms
run_case ima-adpcm-avi refused avi "audio stream 1 (format 0x0011, IMA ADPCM)" "IMA ADPCM sound $to_movie" \
  -map 0:v -map 1:a -c:v mjpeg -c:a adpcm_ima_wav
run_case flac-avi refused avi "audio stream 1 (format 0xF1AC, FLAC)" "FLAC sound $to_movie" \
  -map 0:v -map 1:a -c:v mjpeg -c:a flac
run_case six-channels-avi refused avi "audio stream 1 (format 0xFFFE, extensible)" "The audio trak contains 6 channels" \
  -map 0:v -map 1:a -c:v mjpeg -c:a pcm_u8 -ac 6
run_case png-mov accepted mov "Video codec may not be supported in AVI format" -map 0:v -c:v png
run_case h264-mov accepted mov - -map 0:v -c:v libx264 -pix_fmt yuv420p
run_case mpeg4-avi accepted avi - -map 0:v -c:v mpeg4
run_case mjpeg-avi accepted avi - -map 0:v -c:v mjpeg
run_case text-track-mov text_track
run_case time-code-mov time_code
run_case truncated-headers truncated
finish
