#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while on seeds made
# by the test builders (and Debian's ffmpeg when installed), with the
# findings of earlier runs.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   default 60 s each; targets: avi movie stats conversion
#   FUZZ_PARALLEL=N                     targets run at once (default: the cores, at most 4)
#   FUZZ_FLAGS="..."                    more libFuzzer flags (e.g. -fork=2)
#
# Fails when a target finds a crash, a leak, an input over 10 s or one over
# 2 GiB; the input lands in build-fuzz/findings/TARGET. Prints executions
# and executions per second for each target.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(avi movie stats conversion)
build=$root/build-fuzz
cores=$(nproc)
parallel=${FUZZ_PARALLEL:-$((cores < 4 ? cores : 4))}

programs=()
for t in "${targets[@]}"; do programs+=("vevirevi-$t-fuzzer"); done
if ! CXX=clang++ cmake -S "$root" -B "$build" -DVEVIREVI_FUZZ=ON -DVEVIREVI_GUI=OFF -DVEVIREVI_TESTS=OFF \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
   ! cmake --build "$build" -j"$cores" --target "${programs[@]}" make-fuzz-seeds >/dev/null; then
  echo "fuzz: BUILD FAILED" >&2
  exit 1
fi

# ---- seeds: the builders', a few ffmpeg clips, and every earlier finding ----
seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/make-fuzz-seeds" "$seeds" || exit 1
if command -v ffmpeg >/dev/null; then
  clips=$(mktemp -d)
  ff() { ffmpeg -v error -nostdin -f lavfi -i testsrc=size=16x16:rate=5:duration=0.6 \
           -f lavfi -i sine=r=8000:d=0.6 "$@"; }
  ff -c:v cinepak -c:a pcm_s16le -y "$clips/ff-cinepak.avi" &&
    ff -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -y "$clips/ff-raw.avi" &&
    ff -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be -y "$clips/ff-raw.mov" &&
    ff -c:v mjpeg -c:a pcm_s16le -y "$clips/ff-mjpeg.mov" &&
    ff -c:v rawvideo -pix_fmt pal8 -an -y "$clips/ff-pal8.mov" || echo "fuzz: some ffmpeg seeds failed" >&2
  for clip in "$clips"/*; do
    [ -s "$clip" ] || continue
    name=$(basename "$clip")
    case $name in
      *.avi) cp "$clip" "$seeds/avi/$name"; selector=0 ;;
      *.mov) cp "$clip" "$seeds/movie/$name"; selector=1 ;;
    esac
    for s in $selector $((selector | 4)) 2 14; do
      { printf "\\x$(printf %02x "$s")"; cat "$clip"; } >"$seeds/stats/$name-$s"
      cp "$seeds/stats/$name-$s" "$seeds/conversion/$name-$s"
    done
  done
  rm -rf "$clips"
fi
cat "$root/fuzz/avi.dict" "$root/fuzz/mov.dict" >"$build/both.dict"

dictionary() {
  case $1 in
    avi) echo "$root/fuzz/avi.dict" ;;
    movie) echo "$root/fuzz/mov.dict" ;;
    *) echo "$build/both.dict" ;;
  esac
}

# run_target TARGET: fuzzes into build-fuzz/corpus/TARGET; log in findings/TARGET/log.
run_target() {
  local t=$1 findings=$build/findings/$1 corpus=$build/corpus/$1 regressions=$root/fuzz/regressions/$1
  mkdir -p "$findings" "$corpus" "$regressions"
  # shellcheck disable=SC2086
  (cd "$findings" && timeout $((seconds + 300)) "$build/fuzz/vevirevi-$t-fuzzer" \
     -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
     -dict="$(dictionary "$t")" -print_final_stats=1 ${FUZZ_FLAGS:-} \
     "$corpus" "$seeds/$t" "$regressions" >log 2>&1)
}

declare -A status
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$parallel}")
  pending=("${pending[@]:$parallel}")
  pids=()
  for t in "${batch[@]}"; do
    run_target "$t" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    wait "${pids[$i]}"
    status[${batch[$i]}]=$?
  done
done

failed=0
for t in "${targets[@]}"; do
  log=$build/findings/$t/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "${status[$t]}" -eq 0 ]; then
    printf 'fuzz %-10s ok      %12s executions %8s exec/s\n' "$t" "${runs:-?}" "${rate:-?}"
  else
    failed=1
    printf 'fuzz %-10s FAILED  (exit %s; see %s)\n' "$t" "${status[$t]}" "$log"
    grep -E 'ERROR|SUMMARY|Test unit written|ALARM' "$log" | head -8
  fi
done
exit $failed
