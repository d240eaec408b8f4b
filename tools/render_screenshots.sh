#!/usr/bin/env bash
# Renders the desktop program's screenshots into docs/screenshots/:
# the main window mid-conversion, File Statistics and the Warnings window.
#   tools/render_screenshots.sh [BUILD_DIR]     (default: build)
# Uses Xvfb when it is installed, else Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/tools/vevirevi-screenshots" ] || [ ! -x "$build/tools/make-sample-clip" ]; then
  cmake -S . -B "$build" -DVEVIREVI_GUI=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vevirevi-screenshots make-sample-clip
fi
out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/Videos.XXXXXX")
trap 'rm -rf "$work"' EXIT
# An 8-bit clip, so that opening it has a warning to show.
"$build/tools/make-sample-clip" "$work/CLIP.AVI" --frames 90 --depth 8 >/dev/null
export TEMP=$work
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/vevirevi-screenshots" "$work/CLIP.AVI" "$out"
else
  QT_QPA_PLATFORM=offscreen "$build/tools/vevirevi-screenshots" "$work/CLIP.AVI" "$out"
fi
ls -l "$out"/*.png
