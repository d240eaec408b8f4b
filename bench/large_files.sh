#!/usr/bin/env bash
# Files past 4 GiB in both directions: a movie over 4 GiB (64-bit mdat and
# co64) converted to AVI, and an OpenDML AVI over 4 GiB converted to a movie.
# Prints each conversion's wall time and peak RSS (/usr/bin/time) and
# what ffprobe and mediainfo make of the result.
#
#   bench/large_files.sh              build Release into build/ if needed, then measure
#   BUILD=dir bench/large_files.sh    use (and if needed make) another Release build tree
#   BENCH_DIR=dir                     where the files go (needs about 4 x SIZE_MIB free)
#   SIZE_MIB=4400                     how large the sources are made
#   KEEP=1                            leave the files behind
set -euo pipefail

. "$(dirname "$0")/lib.sh"
build=${BUILD:-$bench_root/build}
size_mib=${SIZE_MIB:-4400}

bench_need ffmpeg ffprobe mediainfo /usr/bin/time bc
bench_build "$build" OFF vevirevi-cli
cli=$build/cli/vevirevi-cli

# ---- a directory with room for both sources and both results ----
dir=$(bench_dir $((size_mib * 4 + 1024)) vevirevi-large ${BENCH_DIR:-} ${TMPDIR:-} /tmp /var/tmp "$build")
if [ -z "$dir" ]; then
  echo "large_files: no directory with $((size_mib * 4 + 1024)) MiB free; set BENCH_DIR" >&2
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
mib() { bench_mib "$1"; }
# convert SOURCE DEST: runs the CLI timed; prints "seconds peak_kib status".
convert() {
  local status=ok
  bench_timed "$dir/cli.log" "$cli" convert --overwrite "$1" "$2"
  [ "$T_OK" = 1 ] || status=failed
  printf '%.1f %s %s\n' "$T_WALL" "$T_RSS" "$status"
  if [ "$status" != ok ]; then sed 's/^/    cli: /' "$dir/cli.log" >&2; fi
}
# verdict FILE: ffprobe's errors (none: "silent"), the stream durations, the
# video frames counted, and what mediainfo gives for both.
verdict() {
  echo "ffprobe -v error: $(bench_ffprobe_errors "$1")"
  echo "ffprobe streams (type,duration): $(bench_stream_durations "$1")"
  echo "ffprobe video packets: $(bench_video_packets "$1") of $frames"
  echo "mediainfo video: $(bench_mediainfo_video "$1")"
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
