#!/usr/bin/env bash
# Benchmarks of vevirevi-cli: peak memory, copy speed against cat, and the
# growth of the interleave-planning time with the number of samples.
#
#   bench/run.sh              build Release into build/ if needed, then measure
#   BUILD=dir bench/run.sh    use (and if needed make) another Release build tree
#   BENCH_DIR=dir             where the clips go (needs about 5 GiB free)
#   BIG_MIB=1024 SMALL_MIB=10 PLAN_FRAMES=20000   the sizes measured
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
big_mib=${BIG_MIB:-1024}
small_mib=${SMALL_MIB:-10}
plan_frames=${PLAN_FRAMES:-20000}

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time is missing: apt-get install -y time" >&2
  exit 1
fi

# ---- build ----
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$build_type" != Release ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEVIREVI_GUI=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vevirevi-cli make-sample-clip state-timer >/dev/null
cli=$build/cli/vevirevi-cli
clip=$build/tools/make-sample-clip
state_timer=$build/bench/state-timer

# ---- a directory with room for two big clips and their copies ----
need_kib=$(((big_mib * 5 + 512) * 1024))
dir=
for candidate in ${BENCH_DIR:-} ${TMPDIR:-} /tmp /var/tmp "$build"; do
  [ -d "$candidate" ] || continue
  free_kib=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -ge "$need_kib" ]; then
    dir=$(mktemp -d "$candidate/vevirevi-bench.XXXXXX")
    break
  fi
done
if [ -z "$dir" ]; then
  echo "bench: no directory with $((need_kib / 1024)) MiB free; set BENCH_DIR" >&2
  exit 1
fi
trap 'rm -rf "$dir"' EXIT
export TEMP=$dir


# ---- helpers ----
now() { date +%s.%N; }
# best_of3 CMD...: the shortest wall time of three runs, in seconds.
best_of3() {
  local best= start end t
  for _ in 1 2 3; do
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
copy_with_cat() { cat "$1" >"$2"; }
mib() { echo $(($(stat -c %s "$1") / 1048576)); }

echo "bench: clips in $dir" >&2
"$clip" "$dir/small.avi" --size-mib "$small_mib"
"$clip" "$dir/big.avi" --size-mib "$big_mib"

# ---- peak memory ----
rss_small=$(peak_kib "$cli" convert --overwrite "$dir/small.avi" "$dir/small.mov")
rss_big=$(peak_kib "$cli" convert --overwrite "$dir/big.avi" "$dir/big.mov")
rss_back=$(peak_kib "$cli" convert --overwrite "$dir/big.mov" "$dir/back.avi")

# ---- speed against cat, hot cache ----
cat "$dir/big.avi" "$dir/big.mov" >/dev/null
a2m=$(best_of3 "$cli" convert --overwrite "$dir/big.avi" "$dir/big.mov")
a2m_cat=$(best_of3 copy_with_cat "$dir/big.avi" "$dir/copy")
rm -f "$dir/copy"
m2a=$(best_of3 "$cli" convert --overwrite "$dir/big.mov" "$dir/back.avi")
m2a_cat=$(best_of3 copy_with_cat "$dir/big.mov" "$dir/copy")
rm -f "$dir/copy" "$dir/back.avi" "$dir/big.avi" "$dir/big.mov"

# ---- planning time against the number of samples ----
# Tiny frames: the plan's work per sample dominates the copy.
plan_seconds() {
  local frames=$1
  "$clip" "$dir/p$frames.avi" --frames "$frames" --width 2 --height 2 --depth 8 --bits 8 --channels 1
  "$cli" convert --overwrite "$dir/p$frames.avi" "$dir/p$frames.mov"
  rm -f "$dir/p$frames.avi"
  local best=
  for _ in 1 2 3; do
    local t
    t=$("$state_timer" "$dir/p$frames.mov" "$dir/p$frames.out.avi" | awk '$2 == 5 { print $3 }')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  rm -f "$dir/p$frames.mov" "$dir/p$frames.out.avi"
  printf '%.4f' "$best"
}
plan_n=$(plan_seconds "$plan_frames")
plan_10n=$(plan_seconds $((plan_frames * 10)))
ratio=$(echo "$plan_10n / $plan_n" | bc -l)

# ---- table ----
printf '\n%-48s %s\n' "measure" "value"
printf '%-48s %s\n' "------------------------------------------------" "-----"
printf '%-48s %s KiB\n' "peak RSS, AVI->MOV ${small_mib} MiB" "$rss_small"
printf '%-48s %s KiB\n' "peak RSS, AVI->MOV ${big_mib} MiB" "$rss_big"
printf '%-48s %s KiB\n' "peak RSS, MOV->AVI ${big_mib} MiB" "$rss_back"
printf '%-48s %s s (cat %s s, %.2fx)\n' "AVI->MOV ${big_mib} MiB, hot cache, best of 3" "$a2m" "$a2m_cat" \
  "$(echo "$a2m / $a2m_cat" | bc -l)"
printf '%-48s %s s (cat %s s, %.2fx)\n' "MOV->AVI ${big_mib} MiB, hot cache, best of 3" "$m2a" "$m2a_cat" \
  "$(echo "$m2a / $m2a_cat" | bc -l)"
printf '%-48s %s s\n' "plan state, $plan_frames frames + sound chunks" "$plan_n"
printf '%-48s %s s (%.2fx the time for 10x the samples)\n' "plan state, $((plan_frames * 10)) frames + sound chunks" "$plan_10n" \
  "$ratio"
