#!/usr/bin/env bash
# A movie whose AVI passes 1 GiB, converted with the shipped limits (no
# seam): time, peak memory, the RIFF segments written and the readers'
# verdicts (ffprobe, ffmpeg, mediainfo, GStreamer). Not run by CI.
#
#   bench/large_avi.sh             build Release into build/ if needed, then measure
#   BUILD=dir BENCH_DIR=dir        the build tree, and where the files go (about 3 GiB free)
#   SECONDS_OF_VIDEO=60            640x480 raw RGB at 25 fps: 23 MiB a second
set -euo pipefail

. "$(dirname "$0")/lib.sh"
build=${BUILD:-$bench_root/build}
seconds=${SECONDS_OF_VIDEO:-60}
bench_need /usr/bin/time ffmpeg ffprobe mediainfo gst-discoverer-1.0 bc
bench_build "$build" OFF vevirevi-cli
cli=$build/cli/vevirevi-cli

dir=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/vevirevi-large-avi.XXXXXX")
trap 'rm -rf "$dir"' EXIT
src=$dir/large.mov
dst=$dir/large.avi

echo "making a ${seconds} s movie of raw 640x480 video and 16-bit stereo sound..."
ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=640x480:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -map 0:v -map 1:a -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be -ac 2 -y "$src"
echo "movie: $(stat -c %s "$src") bytes"

bench_timed "$dir/cli.log" "$cli" convert --overwrite "$src" "$dst"
[ "$T_OK" = 1 ] || { echo "MOV -> AVI failed:" >&2; cat "$dir/cli.log" >&2; exit 1; }
echo "MOV -> AVI: ${T_WALL} s, peak RSS ${T_RSS} KiB, AVI $(stat -c %s "$dst") bytes"

# The RIFF segments by type and size.
pos=0 end=$(stat -c %s "$dst") segments=()
while [ $((pos + 12)) -le "$end" ]; do
  size=$(od -An -tu4 --endian=little -j $((pos + 4)) -N4 "$dst" | tr -d ' ')
  segments+=("$(dd if="$dst" bs=1 skip=$((pos + 8)) count=4 status=none):$((size + 8))")
  pos=$((pos + 8 + size + (size & 1)))
done
echo "segments: ${segments[*]}"

errors=$(ffprobe -v error "$dst" 2>&1 | head -3)
echo "ffprobe errors: ${errors:-none}"
for kind in v a; do
  echo "ffprobe $kind: $(ffprobe -v error -count_packets -select_streams $kind:0 \
    -show_entries stream=duration,nb_read_packets -of csv=p=0 "$dst") (movie: $(ffprobe -v error -count_packets \
    -select_streams $kind:0 -show_entries stream=duration,nb_read_packets -of csv=p=0 "$src"))"
done
packets() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}' | md5sum
}
[ "$(packets "$src")" = "$(packets "$dst")" ] && echo "ffmpeg framemd5: video packets equal" ||
  echo "ffmpeg framemd5: video packets DIFFER"
audio() { ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s16le - | md5sum; }
[ "$(audio "$src")" = "$(audio "$dst")" ] && echo "decoded sound: equal" || echo "decoded sound: DIFFERS"
echo "mediainfo: $(mediainfo --Inform='General;%Format%|%Format_Profile%|%Duration% ms' "$dst"), \
$(mediainfo --Inform='Video;%FrameCount% frames' "$dst")"
echo "gst-discoverer: $(gst-discoverer-1.0 -t 120 "$dst" 2>&1 | grep -m1 -E 'Duration|error' | sed 's/^ *//')"
