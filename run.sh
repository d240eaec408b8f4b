#!/usr/bin/env bash
# Builds Vevirevi and converts a file: the given one, or a sample clip.
#   ./run.sh              make out/sample.avi, convert it to out/sample.mov
#                         (or start the desktop program when a display is there)
#   ./run.sh FILE         convert FILE (AVI -> MOV, MOV -> AVI) into out/
set -euo pipefail
cd "$(dirname "$0")"
. .ci/packages.sh

if [ $# -gt 1 ]; then echo "Usage: ./run.sh [FILE]" >&2; exit 2; fi
if [ $# -eq 1 ] && [ ! -f "$1" ]; then echo "No such file: $1" >&2; exit 2; fi

ensure_packages cmake g++ make pkg-config qt6-base-dev qt6-wayland libgl-dev

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEVIREVI_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

cli=build/cli/vevirevi-cli
mkdir -p out

if [ $# -eq 0 ]; then
  build/tools/make-sample-clip out/sample.avi
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/shell/vevirevi ]; then
    echo "Starting the desktop program; a sample clip is in out/sample.avi"
    exec build/shell/vevirevi
  fi
  source=out/sample.avi
else
  source=$1
fi

# The type follows the extension, else the first bytes (RIFF = AVI).
name=$(basename -- "$source")
stem=${name%.*}
case "${name,,}" in
  *.avi) ext=mov ;;
  *.mov | *.qt) ext=avi ;;
  *) if [ "$(head -c 4 -- "$source")" = RIFF ]; then ext=mov; else ext=avi; fi ;;
esac
destination=out/$stem.$ext

"$cli" convert --overwrite -- "$source" "$destination"
echo "Converted $source -> $destination"
echo
echo "== Source: $source"
"$cli" info -- "$source"
echo
echo "== Result: $destination"
"$cli" info -- "$destination"
