#!/usr/bin/env bash
# The desktop program's loop against the terminal program: the same AVI to
# MOV and MOV to AVI conversions, best of three each. The loop runs its
# steps in slices between events; it should stay within 1.2 x the CLI time.
#
#   bench/gui_loop.sh              build Release into build/ if needed
#   BUILD=dir MIB=200 bench/gui_loop.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
mib=${MIB:-200}

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$build_type" != Release ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEVIREVI_GUI=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vevirevi-cli make-sample-clip vevirevi-loop-bench >/dev/null
cli=$build/cli/vevirevi-cli
loop=$build/bench/vevirevi-loop-bench

dir=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-gui-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export TEMP=$dir
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$build/tools/make-sample-clip" "$dir/clip.avi" --size-mib "$mib" >/dev/null
"$cli" convert --overwrite "$dir/clip.avi" "$dir/clip.mov" >/dev/null

seconds() {  # command... -> wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
best_of3() {
  local best=
  for _ in 1 2 3; do
    local t
    t=$("$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f\n' "$best"
}
# Both write a fresh destination each time: replacing a file costs the
# filesystem a flush at close that a new file does not.
cli_run() { rm -f "$2"; seconds "$cli" convert "$1" "$2"; }
loop_run() { rm -f "$2"; "$loop" "$1" "$2" 2>/dev/null; }

report() {  # name source cli-destination loop-destination
  local c l
  c=$(best_of3 cli_run "$2" "$3")
  l=$(best_of3 loop_run "$2" "$4")
  printf '%-12s cli %8.3f s   window loop %8.3f s   ratio %.2f\n' "$1" "$c" "$l" "$(echo "$l / $c" | bc -l)"
}
echo "clip: $mib MiB"
report "AVI to MOV" "$dir/clip.avi" "$dir/cli.mov" "$dir/loop.mov"
report "MOV to AVI" "$dir/clip.mov" "$dir/cli.avi" "$dir/loop.avi"
