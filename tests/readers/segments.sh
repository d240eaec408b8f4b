# Movies converted into AVI files written in RIFF segments (the segment
# limit lowered to a few KiB, so that two seconds of video take many), judged
# by ffmpeg, ffprobe, mediainfo and GStreamer: every video packet and key
# frame, the same sound and length, one RIFF AVI followed by RIFF AVIX
# segments, and a clean parse.
. "$(dirname "$0")/lib/common.sh"
: "${VEVIREVI_SEGMENTED:?set by ctest}"

# convert_segmented SRC DST LIMIT: as convert, with segments of at most LIMIT bytes.
convert_segmented() {
  local src=$1 dst=$2 limit=$3 log=$WORK/convert.log status=0 before
  before=$(md5sum <"$src")
  rm -f "$dst"
  "$VEVIREVI_SEGMENTED" "$limit" "$src" "$dst" >"$log" 2>&1 || status=$?
  [ "$(md5sum <"$src")" = "$before" ] || fail "the source changed"
  if [ $status -ne 0 ]; then
    fail "convert-in-segments exited $status: $(tr '\n' ' ' <"$log" | head -c 600)"
    return 1
  fi
  no_sanitizer_report "$log"
  no_work_files
  [ -s "$dst" ] || { fail "no destination written"; return 1; }
}

# The file's RIFF segments by type, each checked to lie within the file and
# within LIMIT bytes.
riff_segments() {
  local file=$1 limit=$2 end pos=0 size names=()
  end=$(stat -c %s "$file")
  while [ $((pos + 12)) -le "$end" ]; do
    [ "$(fourcc "$file" "$pos")" = RIFF ] || { names+=("(not RIFF at $pos)"); break; }
    size=$(le32 "$file" $((pos + 4)))
    [ $((size + 8)) -le "$limit" ] || names+=("(over $limit)")
    names+=("$(fourcc "$file" $((pos + 8)))")
    pos=$((pos + 8 + size + (size & 1)))
  done
  [ "$pos" -eq "$end" ] || names+=("(bad end)")
  echo "${names[*]}"
}

# segmented NAME LIMIT DECODABLE FFMPEG-ARGS...
segmented() {
  local name=$1 limit=$2 decodable=$3 src=$WORK/$1.mov dst=$WORK/$1.avi segments
  shift 3
  make_source "$src" "$@" || return
  convert_segmented "$src" "$dst" "$limit" || return
  segments=$(riff_segments "$dst" "$limit")
  [[ "$segments" =~ ^AVI\ \ (AVIX\ )*AVIX$ ]] || fail "RIFF segments: $segments"
  probe_clean "$dst"
  mediainfo_reads "$dst" '^AVI\|OpenDML\|'
  same_duration "$src" "$dst"
  local kind
  for kind in v a; do
    [ "$(stream_count "$src" $kind)" -gt 0 ] || continue
    # All of each stream's packets, and one duration per stream.
    local want got
    want=$(ffprobe -v error -count_packets -select_streams "$kind:0" -show_entries stream=nb_read_packets -of csv=p=0 "$src")
    got=$(ffprobe -v error -count_packets -select_streams "$kind:0" -show_entries stream=nb_read_packets -of csv=p=0 "$dst")
    [ "$kind" = a ] || [ "$want" = "$got" ] || fail "$got video packets, the movie has $want"
  done
  [ "$(stream_count "$src" v)" -gt 0 ] && same_video "$src" "$dst"
  [ "$(stream_count "$src" a)" -gt 0 ] && same_audio "$src" "$dst"
  if [ "$(stream_count "$src" v)" -gt 0 ]; then
    local frames
    frames=$(mediainfo --Inform='Video;%FrameCount%' "$dst")
    [ "$frames" = "$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$src")" ] ||
      fail "mediainfo counts $frames frames"
  fi
  [ "$decodable" = 1 ] && decodes_clean "$dst"
  gst_judge "$dst" "$src"
}

# back_to_movie NAME LIMIT FFMPEG-ARGS...: the segmented file read back into
# a movie keeps the first movie's packets, key frames, sound and length.
back_to_movie() {
  local name=$1 limit=$2 src=$WORK/$1.mov avi=$WORK/$1.avi dst=$WORK/$1-back.mov
  shift 2
  make_source "$src" "$@" || return
  convert_segmented "$src" "$avi" "$limit" || return
  [[ "$(riff_segments "$avi" "$limit")" =~ ^AVI\ \ (AVIX\ )+AVIX$ ]] || fail "fewer than three segments"
  convert "$avi" "$dst" || return
  judge "$src" "$dst"
}

run_case mjpeg-twos16 segmented mjpeg 65536 1 -map 0:v -map 1:a -c:v mjpeg -q:v 3 -c:a pcm_s16be -ac 2
run_case cinepak-delta-frames segmented cinepak 24576 1 -map 0:v -map 1:a -c:v cinepak -g 5 -c:a pcm_s16be
run_case video-only segmented video 16384 1 -map 0:v -c:v mjpeg -q:v 3
run_case back-to-movie back_to_movie back 24576 -map 0:v -map 1:a -c:v cinepak -g 5 -c:a pcm_s16be
finish
