#!/usr/bin/env bash
# The converter's speed side by side, in one run: vevirevi-cli against `cat`
# and `ffmpeg -c copy` in both directions, with sources and destinations in
# RAM (tmpfs) and on disk; peak memory; how planning and writing the tables
# grow with the samples; and the desktop program's loop against the CLI.
#
#   bench/speed.sh             the 0.96 GiB clip, the one-hour clip and the
#                              H.264 and HEVC clips (reframed both ways)
#   bench/speed.sh --large     also a 4.5 GiB clip (minutes: an OpenDML AVI
#                              and a movie with 64-bit offsets)
#   bench/speed.sh --large-only   that clip alone
#   BUILD=dir                  the Release tree (made if needed; default build/)
#   RUNS=9                     alternating runs per figure (medians are printed)
#   RAM_DIR=/dev/shm DISK_DIR=/var/tmp   where the two places are
#   CLIPS=dir                  keep the made clips there and use them next time
#   SCALE_FRAMES=30000 GROWTH_RUNS=5   the 1 x of the growth measure (10 x is also run)
#   LARGE_MIB=4608 LARGE_RUNS=3   the large clip's size and runs
set -euo pipefail

. "$(dirname "$0")/lib.sh"
root=$bench_root
build=${BUILD:-$root/build}
runs=${RUNS:-9}
scale_frames=${SCALE_FRAMES:-30000}
large_mib=${LARGE_MIB:-4608}
large_runs=${LARGE_RUNS:-3}
large=0
rest=1
for arg in "$@"; do
  case $arg in
    --large) large=1 ;;
    --large-only) large=1 rest=0 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "speed: unknown argument $arg (--large, --large-only, --help)" >&2; exit 2 ;;
  esac
done

bench_need ffmpeg ffprobe /usr/bin/time bc cat awk
bench_build "$build" ON vevirevi-cli state-timer make-sample-clip copy-floor
gui=0
if grep -q '^VEVIREVI_GUI:BOOL=ON' "$build/CMakeCache.txt" &&
   cmake --build "$build" -j"$(nproc)" --target vevirevi-loop-bench >/dev/null 2>&1; then gui=1; fi
cli=$build/cli/vevirevi-cli
loop=$build/bench/vevirevi-loop-bench
state_timer=$build/bench/state-timer
make_clip=$build/tools/make-sample-clip
floor=$build/bench/copy-floor

# ---- the two places ----
ram_root=${RAM_DIR:-/dev/shm}
disk_root=${DISK_DIR:-/var/tmp}
if [ "$(stat -f -c %T "$ram_root" 2>/dev/null)" != tmpfs ]; then
  echo "speed: $ram_root is not a tmpfs; set RAM_DIR" >&2
  exit 1
fi
ram=$(bench_dir 9500 vevirevi-speed "$ram_root")
[ -n "$ram" ] || { echo "speed: $ram_root needs 9500 MiB free" >&2; exit 1; }
disk=$(bench_dir 5000 vevirevi-speed "$disk_root")
[ -n "$disk" ] || { rm -rf "$ram"; echo "speed: $disk_root needs 5000 MiB free" >&2; exit 1; }
large_dir=
trap 'rm -rf "$ram" "$disk" ${large_dir:+"$large_dir"}' EXIT
export TEMP=$ram
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "# vevirevi speed, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM, kernel $(uname -r)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); RAM: $(df -h --output=fstype "$ram" | tail -1 | tr -d ' ')" \
  "$ram_root; disk: $(df --output=fstype "$disk" | tail -1 | tr -d ' ') $disk_root"
echo "build: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?') $build; $runs alternating runs per figure, medians"

if [ $rest -eq 1 ]; then
# ---- clips: made with ffmpeg once (CLIPS=dir keeps them) ----
clips=${CLIPS:-$ram/clips}
mkdir -p "$clips"
# make_avi NAME SIZE RATE SECONDS SOUND: raw BGR video and one sound chunk a frame.
make_avi() {
  local out=$clips/$1.avi
  [ -s "$out" ] && return 0
  echo "speed: making $out" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$2:rate=$3" -f lavfi -i "$5" -t "$4" \
    -c:v rawvideo -pix_fmt bgr24 -c:a "$6" -f avi "$out.part"
  mv "$out.part" "$out"
}
# 0.96 GiB of 160x120 frames with 44.1 kHz 16-bit stereo sound, ~32,500 chunks.
make_avi large_frames 160x120 30 541 "aevalsrc=sin(440*2*PI*t)|sin(440*2*PI*t):s=44100:n=1470" pcm_s16le
# One hour of 32x32 frames with 8 kHz 8-bit mono sound, ~216,000 chunks, 364 MB.
make_avi small_chunks 32x32 30 3600 "aevalsrc=sin(440*2*PI*t):s=8000:n=267" pcm_u8
# make_coded NAME SECONDS REPEATS CODEC_ARGS...: 1280x720 frames coded for a
# few seconds with 48 kHz 16-bit stereo sound, the stream then repeated
# (-stream_loop, -c copy), which makes some hundred MB in seconds.
make_coded() {
  local out=$clips/$1.avi seconds=$2 repeats=$3
  shift 3
  [ -s "$out" ] && return 0
  echo "speed: making $out" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$seconds" -ac 2 "$@" -g 30 -pix_fmt yuv420p -c:a pcm_s16le -f avi "$out.seed"
  ffmpeg -nostdin -v error -y -stream_loop $((repeats - 1)) -i "$out.seed" -c copy -f avi "$out.part"
  rm -f "$out.seed"
  mv "$out.part" "$out"
}
# Reframed both ways (start codes in the AVI, length prefixes in the movie):
# H.264, 250 s, 7,500 frames, 410 MB; HEVC, 200 s, 6,000 frames, 373 MB.
make_coded h264 10 25 -c:v libx264 -preset ultrafast -qp 12
make_coded hevc 4 50 -c:v libx265 -x265-params log-level=error:pools=1:frame-threads=1 -preset ultrafast -qp 12 -tag:v HEVC
fi

# ---- ours, cat, the floor and ffmpeg, in turn ----
# run_three CLIP DIRECTION PLACE SOURCE FFMPEG_SOURCE EXT [KEEP_OURS KEEP_FFMPEG]: RUNS
# rounds of them, the order turning each round; prints one row.
# Ours converts once more before the rounds, untimed: the floor's plan pairs
# the source's chunks with that result's, and the floor's first run is
# checked against it; that result is kept where asked, and so is the last
# round's output of ffmpeg.
floor_checks=()
run_three() {
  local clip=$1 direction=$2 place=$3 src=$4 ffsrc=$5 ext=$6 keep_ours=${7:-} keep_ff=${8:-} n=${RUNS_NOW:-$runs}
  local work
  work=$(dirname "$src")
  local dest=$work/out.$ext log=$work/run.log plan=$work/floor.plan
  local ref=${keep_ours:-$work/ours.$ext}
  local ours=() cats=() syncs=() floors=() ffs=() rss=() user=() sys=() r k kinds=4 durable=() kernel=()
  # On disk ours makes its result durable before it takes the name; so
  # do cat there, in a fifth run, and the floor. There the kernel's copy
  # costs more than a buffer's (ext4 splices), for ours and the floor alike.
  [ "$place" = RAM ] || kinds=5 durable=(--fsync) kernel=(--no-kernel)
  rm -f "$ref" "$dest"
  "$cli" convert "$src" "$ref" >"$log" 2>&1 || { echo "speed: ours failed on $src:" >&2; cat "$log" >&2; return 1; }
  local floor_ok=1 verdict
  if "$floor" plan "$src" "$ref" "${kernel[@]}" >"$plan" 2>"$log.plan" &&
     "$floor" run "$plan" "$src" "$dest" "${durable[@]}" --check "$ref" >"$log.check" 2>&1; then
    verdict=$(sed -n 's/^check: //p' "$log.check")
  else
    floor_ok=0
    verdict="no floor: $(cat "$log.plan" "$log.check" 2>/dev/null | grep -v '^copy-floor plan:' | tail -2 | tr '\n' ' ' || true)"
  fi
  floor_checks+=("$clip $direction $place: $(grep -o '^copy-floor: [0-9]* ranges ([^;]*' "$log.check" 2>/dev/null |
    sed 's/^copy-floor: //; s/, [0-9]* bytes of them$//' || true); ${verdict% }")
  rm -f "$dest" "$log.plan" "$log.check"
  [ -n "$keep_ours" ] || rm -f "$ref"
  for ((r = 0; r < n; r++)); do
    for ((k = 0; k < kinds; k++)); do
      rm -f "$dest"
      case $(((r + k) % kinds)) in
        0) bench_timed "$log" "$cli" convert "$src" "$dest"
           [ "$T_OK" = 1 ] || { echo "speed: ours failed on $src:" >&2; cat "$log" >&2; return 1; }
           ours+=("$T_WALL") rss+=("$T_RSS") user+=("$T_USER") sys+=("$T_SYS") ;;
        1) bench_timed "$log" sh -c 'exec cat "$0" >"$1"' "$src" "$dest"
           cats+=("$T_WALL") ;;
        2) bench_timed "$log" ffmpeg -nostdin -v error -i "$ffsrc" -c copy "$dest"
           [ "$T_OK" = 1 ] || { echo "speed: ffmpeg failed on $ffsrc:" >&2; cat "$log" >&2; return 1; }
           ffs+=("$T_WALL")
           if [ $r -eq $((n - 1)) ] && [ -n "$keep_ff" ]; then mv "$dest" "$keep_ff"; fi ;;
        3) [ $floor_ok = 1 ] || continue
           bench_timed "$log" "$floor" run "$plan" "$src" "$dest" "${durable[@]}"
           [ "$T_OK" = 1 ] || { echo "speed: the floor failed on $src:" >&2; cat "$log" >&2; return 1; }
           floors+=("$T_WALL") ;;
        4) bench_timed "$log" sh -c 'cat "$0" >"$1" && exec sync "$1"' "$src" "$dest"
           syncs+=("$T_WALL") ;;
      esac
    done
  done
  rm -f "$dest" "$log" "$log.time" "$plan"
  local o c f y=- yr=- l=- lc=- ly=- ol=-
  o=$(bench_median "${ours[@]}") c=$(bench_median "${cats[@]}") f=$(bench_median "${ffs[@]}")
  if [ ${#syncs[@]} -gt 0 ]; then y=$(bench_median "${syncs[@]}") yr=$(bench_ratio "$o" "$y"); fi
  if [ ${#floors[@]} -gt 0 ]; then
    l=$(bench_median "${floors[@]}") lc=$(bench_ratio "$l" "$c") ol=$(bench_ratio "$o" "$l")
    [ "$y" = - ] || ly=$(bench_ratio "$l" "$y")
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s + %s | %s KiB |\n' "$clip" "$direction" \
    "$place" "$o" "$c" "$y" "$l" "$f" "$(bench_ratio "$o" "$c")" "$yr" "$lc" "$ly" "$ol" "$(bench_ratio "$o" "$f")" \
    "$(bench_median "${user[@]}")" "$(bench_median "${sys[@]}")" "$(bench_max "${rss[@]}")"
}

table_head() {
  echo
  echo "| clip | direction | place | ours s | cat s | cat + fsync s | floor s | ffmpeg s | ours / cat | ours / (cat + fsync) | floor / cat | floor / (cat + fsync) | ours / floor | ours / ffmpeg | ours user + sys s | ours peak RSS |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
}

# The floor's plan and its check against ours, one line per row of the table.
floor_notes() {
  [ ${#floor_checks[@]} -gt 0 ] || return 0
  echo
  echo "The floor's ranges and its first run checked against ours:"
  printf -- '- %s\n' "${floor_checks[@]}"
  floor_checks=()
}

# both_directions CLIP PLACE_NAME DIR: AVI to movie (keeping both movies),
# then each movie back to AVI. ffmpeg takes its own movie back: of ours it
# reads every sound sample frame as a packet of its own.
both_directions() {
  local clip=$1 place=$2 dir=$3
  [ "$dir" = "$clips" ] || cp "$clips/$clip.avi" "$dir/$clip.avi"
  run_three "$clip" "AVI -> MOV" "$place" "$dir/$clip.avi" "$dir/$clip.avi" mov "$dir/$clip.mov" "$dir/$clip.ff.mov"
  [ "$dir" = "$clips" ] || rm -f "$dir/$clip.avi"
  run_three "$clip" "MOV -> AVI" "$place" "$dir/$clip.mov" "$dir/$clip.ff.mov" avi
}

if [ $rest -eq 1 ]; then
echo
echo "## ours against cat, the floor and ffmpeg -c copy"
echo "ours: vevirevi-cli convert; cat: cat SOURCE >DEST; cat + fsync (on disk): cat SOURCE >DEST && sync DEST;"
echo "floor: copy-floor run (bench/copy_floor.cpp): the same frames and sound in our layout, a copy_file_range"
echo "per unchanged range, swapped sound and reframed video through a buffer, the heads gathered; on disk with an fsync;"
echo "ffmpeg: ffmpeg -i SOURCE -c copy DEST (MOV -> AVI: of ffmpeg's own movie of the same AVI)."
echo "Every run writes a fresh destination. Wall seconds are medians; peak RSS the largest of the runs."
table_head
mkdir -p "$ram/run" "$disk/run"
for clip in large_frames small_chunks; do
  both_directions "$clip" RAM "$ram/run"
  both_directions "$clip" disk "$disk/run"
  rm -f "$ram/run/$clip".* "$disk/run/$clip".*
done
# The reframing paths, in RAM, where the program's own cost shows.
for clip in h264 hevc; do
  both_directions "$clip" RAM "$ram/run"
  rm -f "$ram/run/$clip".*
done
floor_notes

# ---- peak memory on a small file ----
"$make_clip" "$ram/ten.avi" --size-mib 10 >/dev/null
bench_timed "$ram/rss.log" "$cli" convert "$ram/ten.avi" "$ram/ten.mov"
rss_a2m=$T_RSS
bench_timed "$ram/rss.log" "$cli" convert "$ram/ten.mov" "$ram/ten.back.avi"
echo
echo "peak RSS on a 10 MiB clip (make-sample-clip): AVI -> MOV $rss_a2m KiB, MOV -> AVI $T_RSS KiB"
rm -f "$ram"/ten.* "$ram/rss.log"*

# ---- growth with the samples ----
# Tiny frames and sound chunks, so that the work per sample outweighs the
# bytes. The time of each state of the step machine, the best of
# GROWTH_RUNS: what the work costs, with as little as can be of what the
# rest of the machine does meanwhile.
growth_runs=${GROWTH_RUNS:-5}
state_seconds() {  # SOURCE DEST STATE...: "seconds..." of the states named
  local src=$1 dest=$2 r
  shift 2
  local -A got=()
  for ((r = 0; r < growth_runs; r++)); do
    rm -f "$dest"
    while read -r _ state seconds _; do got[$state]+="$seconds "; done < <("$state_timer" "$src" "$dest")
  done
  rm -f "$dest"
  local s out=()
  for s in "$@"; do
    # shellcheck disable=SC2086
    out+=("$(printf '%s\n' ${got[$s]:-0} | sort -g | awk 'NR == 1 { printf "%.4f", $1 }')")
  done
  echo "${out[*]}"
}
echo
echo "## growth: 10 x the samples (the time of each state, best of $growth_runs)"
echo
echo "| work | $scale_frames frames + sound chunks, s | $((scale_frames * 10)), s | growth |"
echo "|---|---|---|---|"
declare -A a2m m2a
for frames in "$scale_frames" $((scale_frames * 10)); do
  "$make_clip" "$ram/g.avi" --frames "$frames" --width 2 --height 2 --depth 8 --bits 8 --channels 1 >/dev/null
  a2m[$frames]=$(state_seconds "$ram/g.avi" "$ram/g.mov" 2 3)
  "$cli" convert "$ram/g.avi" "$ram/g.mov" >/dev/null
  rm -f "$ram/g.avi"
  m2a[$frames]=$(state_seconds "$ram/g.mov" "$ram/g.back.avi" 4 5 6 7 8)
  rm -f "$ram/g.mov"
done
growth_row() {  # NAME SET INDEX
  local -n set=$2
  local one ten
  one=$(echo "${set[$scale_frames]}" | cut -d' ' -f"$3")
  ten=$(echo "${set[$((scale_frames * 10))]}" | cut -d' ' -f"$3")
  printf '| %s | %s | %s | %s x |\n' "$1" "$one" "$ten" "$(bench_ratio "$ten" "$one")"
}
growth_row "AVI -> MOV: copy, a sample record per chunk" a2m 1
growth_row "AVI -> MOV: key frames, moov and its tables" a2m 2
growth_row "MOV -> AVI: reading the sample tables" m2a 1
growth_row "MOV -> AVI: planning" m2a 2
growth_row "MOV -> AVI: headers" m2a 3
growth_row "MOV -> AVI: copy by the plan" m2a 4
growth_row "MOV -> AVI: idx1 and the OpenDML indexes" m2a 5

# ---- the desktop program against the CLI ----
echo
echo "## desktop program (QT_QPA_PLATFORM=$QT_QPA_PLATFORM) against vevirevi-cli, in RAM"
if [ $gui -eq 0 ]; then
  echo "(no desktop program in $build: Qt 6 Widgets missing or VEVIREVI_GUI off)"
else
  echo "window: the window's own loop (bench/loop_bench.cpp), seconds from Start to the end of the conversion;"
  echo "cli: the whole vevirevi-cli process. Alternating runs, medians."
  echo
  echo "| clip | direction | cli s | window s | window / cli | cli user + sys s | window user + sys s |"
  echo "|---|---|---|---|---|---|---|"
  gui_pair() {  # CLIP DIRECTION SOURCE EXT
    local dest=$ram/run/gui.$4 log=$ram/run/gui.log r
    local c=() w=() cu=() cs=() wu=() ws=()
    for ((r = 0; r < runs; r++)); do
      for k in 0 1; do
        rm -f "$dest"
        if [ $(((r + k) % 2)) -eq 0 ]; then
          bench_timed "$log" "$cli" convert "$3" "$dest"
          c+=("$T_WALL") cu+=("$T_USER") cs+=("$T_SYS")
        else
          bench_timed "$log" "$loop" "$3" "$dest"
          [ "$T_OK" = 1 ] || { echo "speed: the window's loop failed on $3:" >&2; cat "$log" >&2; return 1; }
          w+=("$(grep -E '^[0-9.]+$' "$log" | tail -1)") wu+=("$T_USER") ws+=("$T_SYS")
        fi
      done
    done
    rm -f "$dest" "$log" "$log.time"
    local cm wm
    cm=$(bench_median "${c[@]}") wm=$(bench_median "${w[@]}")
    printf '| %s | %s | %s | %s | %s | %s + %s | %s + %s |\n' "$1" "$2" "$cm" "$wm" "$(bench_ratio "$wm" "$cm")" \
      "$(bench_median "${cu[@]}")" "$(bench_median "${cs[@]}")" "$(bench_median "${wu[@]}")" "$(bench_median "${ws[@]}")"
  }
  for clip in large_frames small_chunks; do
    cp "$clips/$clip.avi" "$ram/run/$clip.avi"
    gui_pair "$clip" "AVI -> MOV" "$ram/run/$clip.avi" mov
    "$cli" convert "$ram/run/$clip.avi" "$ram/run/$clip.mov" >/dev/null
    rm -f "$ram/run/$clip.avi"
    gui_pair "$clip" "MOV -> AVI" "$ram/run/$clip.mov" avi
    rm -f "$ram/run/$clip".*
  done
fi

# ---- the longest single step: what Stop waits for in the window ----
echo
echo "## the longest single step of each state, in RAM (median of 3): Stop acts between two steps"
echo
echo "| clip | direction | longest step of each state (state: seconds) |"
echo "|---|---|---|"
longest_steps() {  # CLIP DIRECTION SOURCE DEST
  local r state rest
  local -A got=()
  for r in 1 2 3; do
    rm -f "$4"
    while read -r _ state _ _ rest; do got[$state]+="$rest "; done < <("$state_timer" "$3" "$4")
  done
  local row=()
  for state in $(printf '%s\n' "${!got[@]}" | sort -n); do
    # shellcheck disable=SC2086
    row+=("$state: $(bench_median ${got[$state]})")
  done
  echo "| $1 | $2 | ${row[*]} |"
}
# Three hours of small chunks (the hour repeated, 648,000 chunks, 1.1 GB):
# planning and the tables take three times the samples, and the AVI both
# ways is an OpenDML file of two segments.
if [ ! -s "$clips/three_hours.avi" ]; then
  ffmpeg -nostdin -v error -y -stream_loop 2 -i "$clips/small_chunks.avi" -c copy -f avi "$clips/three_hours.avi.part"
  mv "$clips/three_hours.avi.part" "$clips/three_hours.avi"
fi
for clip in large_frames small_chunks three_hours h264 hevc; do
  longest_steps "$clip" "AVI -> MOV" "$clips/$clip.avi" "$ram/run/$clip.mov"
  longest_steps "$clip" "MOV -> AVI" "$ram/run/$clip.mov" "$ram/run/$clip.back.avi"
  rm -f "$ram/run/$clip".*
done

fi

# ---- past 4 GiB ----
if [ $large -eq 1 ]; then
  echo
  echo "## a ${large_mib} MiB clip: raw 1280x720 frames and 16-bit stereo sound (an OpenDML AVI; its movie has 64-bit offsets)"
  frame_bytes=$((1280 * 720 * 3))
  frames=$(((large_mib * 1048576 + frame_bytes - 1) / frame_bytes))
  RUNS_NOW=$large_runs
  table_head
  for place in RAM disk; do
    if [ $place = RAM ]; then base=$ram_root; else base=$disk_root; fi
    # A tmpfs takes its room from memory: leave the rest of the machine 4 GiB.
    avail_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
    large_dir=
    if [ $place = disk ] || [ "$avail_mib" -ge $((large_mib * 3 + 4096)) ]; then
      large_dir=$(bench_dir $((large_mib * 3 + 1024)) vevirevi-speed-large "$base")
    fi
    if [ -z "$large_dir" ]; then
      echo "| large | both | $place | (no room: $((large_mib * 3 + 1024)) MiB free needed in $base, and in RAM 4 GiB more available) |"
      continue
    fi
    ffmpeg -nostdin -v error -y -f lavfi -i "color=c=gray:s=1280x720:r=25" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v "$frames" -t "$(awk -v f="$frames" 'BEGIN { printf "%.3f", f / 25 }')" \
      -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$large_dir/large.avi"
    run_three large "AVI -> MOV" "$place" "$large_dir/large.avi" "$large_dir/large.avi" mov "$large_dir/large.mov" "$large_dir/large.ff.mov" ||
      { rm -rf "$large_dir"; continue; }
    rm -f "$large_dir/large.avi"
    run_three large "MOV -> AVI" "$place" "$large_dir/large.mov" "$large_dir/large.ff.mov" avi "$large_dir/large.back.avi" || true
    if [ $place = disk ] && [ -f "$large_dir/large.back.avi" ]; then
      for f in "$large_dir/large.mov" "$large_dir/large.back.avi"; do
        echo "readers on ours, $(basename "$f") ($(bench_mib "$f") MiB): ffprobe -v error: $(bench_ffprobe_errors "$f");" \
          "video packets $(bench_video_packets "$f") of $frames"
      done
    fi
    rm -rf "$large_dir"
  done
  floor_notes
  unset RUNS_NOW
fi
