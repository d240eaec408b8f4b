# Shared by the benchmark scripts: the build, a directory with room, timed
# runs and what the readers make of a result. Sourced, not run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_need TOOL...: every tool on the PATH, or the script ends saying which.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "bench: $tool is missing (apt-get install -y ffmpeg mediainfo time bc)" >&2; exit 1; }
  done
}

# bench_build DIR GUI TARGET...: makes DIR a Release tree (GUI ON or OFF
# when it must be configured) and builds the targets.
bench_build() {
  local dir=$1 gui=$2
  shift 2
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ "$type" != Release ]; then
    cmake -S "$bench_root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEVIREVI_GUI="$gui" >/dev/null
  elif [ "$gui" = ON ] && ! grep -q '^VEVIREVI_GUI:BOOL=ON' "$dir/CMakeCache.txt"; then
    cmake -S "$bench_root" -B "$dir" -DVEVIREVI_GUI=ON >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
}

# bench_dir NEED_MIB PREFIX CANDIDATE...: a fresh directory under the first
# candidate with NEED_MIB free; prints its path, or nothing.
bench_dir() {
  local need_kib=$(($1 * 1024)) prefix=$2 candidate free_kib
  shift 2
  for candidate in "$@"; do
    [ -n "$candidate" ] && [ -d "$candidate" ] || continue
    free_kib=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -ge "$need_kib" ]; then
      mktemp -d "$candidate/$prefix.XXXXXX"
      return 0
    fi
  done
}

bench_mib() { echo $(($(stat -c %s "$1") / 1048576)); }

# bench_timed LOG CMD...: runs CMD with its output in LOG and sets
# T_WALL (seconds, from a clock read around it), T_USER, T_SYS (seconds)
# and T_RSS (peak resident KiB) from /usr/bin/time, and T_OK (1 or 0).
bench_timed() {
  local log=$1 start end
  shift
  T_OK=1
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$log.time" "$@" >"$log" 2>&1 || T_OK=0
  end=$(date +%s%N)
  T_WALL=$(echo "scale=4; ($end - $start) / 1000000000" | bc -l | sed 's/^\./0./')
  read -r T_USER T_SYS T_RSS < <(tail -1 "$log.time")
}

# bench_median VALUE...: the median (the mean of the middle two for an even count).
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
bench_max() { printf '%s\n' "$@" | sort -g | tail -1; }
bench_ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }'; }

# ---- what the readers make of a result ----
bench_ffprobe_errors() {
  local errors
  errors=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>&1 >/dev/null |
           head -3 | tr '\n' ' ')
  echo "${errors:-silent}"
}
bench_stream_durations() { ffprobe -v quiet -show_entries stream=codec_type,duration -of csv=p=0 "$1" | tr '\n' ' '; }
bench_video_packets() {
  ffprobe -v quiet -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
bench_mediainfo_video() { mediainfo --Inform="Video;%FrameCount% frames, %Duration/String3%" "$1"; }
