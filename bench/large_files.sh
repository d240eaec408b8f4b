#!/usr/bin/env bash
# Files past 4 GiB in both directions: a movie over 4 GiB (64-bit mdat and
# co64) converted to AVI, and an OpenDML AVI over 4 GiB converted to a movie.
# Prints each conversion's wall time and peak RSS (/usr/bin/time -v) and
# what ffprobe and mediainfo make of the result.
#
#   bench/large_files.sh              build Release into build/ if needed, then measure
#   BUILD=dir bench/large_files.sh    use (and if needed make) another Release build tree
#   BENCH_DIR=dir                     where the files go (needs about 4 x SIZE_MIB free)
#   SIZE_MIB=4400                     how large the sources are made
#   KEEP=1                            leave the files behind
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
size_mib=${SIZE_MIB:-4400}

for tool in ffmpeg ffprobe mediainfo /usr/bin/time bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "large_files: $tool is missing (apt-get install -y ffmpeg mediainfo time bc)" >&2
    exit 1
  fi
done

# ---- build ----
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$build_type" != Release ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEVIREVI_GUI=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vevirevi-cli >/dev/null
cli=$build/cli/vevirevi-cli

# ---- a directory with room for both sources and both results ----
need_kib=$(((size_mib * 4 + 1024) * 1024))
dir=
for candidate in ${BENCH_DIR:-} ${TMPDIR:-} /tmp /var/tmp "$build"; do
  [ -d "$candidate" ] || continue
  free_kib=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -ge "$need_kib" ]; then
    dir=$(mktemp -d "$candidate/vevirevi-large.XXXXXX")
    break
  fi
done
if [ -z "$dir" ]; then
  echo "large_files: no directory with $((need_kib / 1024)) MiB free; set BENCH_DIR" >&2
  exit 1
fi
[ -n "${KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT
export TEMP=$dir
echo "large_files: files in $dir" >&2

# ---- sources: raw 1280x720 frames (2.6 MiB each) and 16-bit stereo sound ----
# Grey frames cost ffmpeg nothing to make; the size is all that matters here.
frame_bytes=$((1280 * 720 * 3))
frames=$(((size_mib * 1048576 + frame_bytes - 1) / frame_bytes))
seconds=$(echo "scale=3; $frames / 25" | bc -l | sed "s/^\./0./")
make_source() {
  ffmpeg -v error -y -f lavfi -i "color=c=gray:s=1280x720:r=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$seconds" -frames:v "$frames" -ac 2 -c:v rawvideo -pix_fmt "$1" -c:a "$2" "$3"
}
make_source rgb24 pcm_s16be "$dir/source.mov"
make_source bgr24 pcm_s16le "$dir/source.avi"

# ---- helpers ----
mib() { echo $(($(stat -c %s "$1") / 1048576)); }
# convert SOURCE DEST: runs the CLI under /usr/bin/time -v; prints
# "seconds peak_kib status".
convert() {
  local log=$dir/time.log status=ok
  /usr/bin/time -v -o "$log" "$cli" convert --overwrite "$1" "$2" >"$dir/cli.log" 2>&1 || status=failed
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.1f", s }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  echo "$wall $rss $status"
  if [ "$status" != ok ]; then sed 's/^/    cli: /' "$dir/cli.log" >&2; fi
}
# verdict FILE: ffprobe's errors (none: "silent"), the stream durations, the
# video frames counted, and what mediainfo gives for both.
verdict() {
  local errors durations packets info
  errors=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>&1 >/dev/null |
           head -3 | tr '\n' ' ')
  durations=$(ffprobe -v quiet -show_entries stream=codec_type,duration -of csv=p=0 "$1" | tr '\n' ' ')
  packets=$(ffprobe -v quiet -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")
  info=$(mediainfo --Inform="Video;%FrameCount% frames, %Duration/String3%" "$1")
  echo "ffprobe -v error: ${errors:-silent}"
  echo "ffprobe streams (type,duration): $durations"
  echo "ffprobe video packets: $packets of $frames"
  echo "mediainfo video: $info"
}

report() {
  local what=$1 source=$2 dest=$3
  read -r wall rss status < <(convert "$source" "$dest")
  echo
  echo "$what: $(mib "$source") MiB -> $( [ -f "$dest" ] && mib "$dest" || echo none) MiB, $status"
  echo "wall ${wall} s, peak RSS ${rss} KiB"
  if [ "$status" = ok ]; then verdict "$dest"; fi
  rm -f "$dest"
}

report "MOV -> AVI" "$dir/source.mov" "$dir/result.avi"
report "AVI -> MOV" "$dir/source.avi" "$dir/result.mov"
