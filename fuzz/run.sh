#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for a while on seeds made by
# our own clip maker and converter (and Debian's ffmpeg when installed).
#   fuzz/run.sh [SECONDS]      default 60; findings land in build-fuzz/findings
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$root/build-fuzz
tools=$root/build-fuzz-tools

CXX=clang++ cmake -S "$root" -B "$build" -DVEVIREVI_FUZZ=ON -DVEVIREVI_GUI=OFF -DVEVIREVI_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vevirevi-source-fuzzer >/dev/null
# The seeds are made with a plain build of the clip maker and the converter.
cmake -S "$root" -B "$tools" -DVEVIREVI_GUI=OFF -DVEVIREVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tools" -j"$(nproc)" --target make-sample-clip vevirevi-cli >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$build/corpus
mkdir -p "$corpus" "$build/findings"

# A seed is a selector byte (how the file is named: 0 .AVI, 1 .MOV, 2 by
# content; +4 warnings on, +8 palette) and the file's bytes.
seed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } >"$corpus/$3"; }

"$tools/tools/make-sample-clip" "$work/a8.avi" --frames 3 --width 8 --height 8 --depth 8 --bits 8 --channels 1
"$tools/tools/make-sample-clip" "$work/a24.avi" --frames 4 --width 6 --height 4 --depth 24 --bits 16 --channels 2
for f in a8 a24; do
  "$tools/cli/vevirevi-cli" convert --overwrite "$work/$f.avi" "$work/$f.mov" || true
  seed 0 "$work/$f.avi" "$f-avi"
  seed 14 "$work/$f.avi" "$f-avi-warn-palette"
  [ -s "$work/$f.mov" ] && seed 1 "$work/$f.mov" "$f-mov" && seed 6 "$work/$f.mov" "$f-mov-content"
done
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5:duration=0.6 -f lavfi -i sine=r=8000:d=0.6 \
    -c:v cinepak -c:a pcm_s16le -y "$work/ff.avi" && seed 0 "$work/ff.avi" ff-avi
  ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5:duration=0.6 -f lavfi -i sine=r=8000:d=0.6 \
    -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be -y "$work/ff.mov" && seed 1 "$work/ff.mov" ff-mov
fi

cd "$build/findings"
TMPDIR=$work "$build/fuzz/vevirevi-source-fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
  -rss_limit_mb=1024 "$corpus"
