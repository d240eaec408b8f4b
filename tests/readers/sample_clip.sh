# make-sample-clip writes valid, deterministic AVI files of the asked shape.
. "$(dirname "$0")/lib/common.sh"
: "${VEVIREVI_MAKE_CLIP:?set by ctest}"

# shape NAME EXPECTED-PROBE CLIP-ARGS...: the streams ffprobe sees, a clean
# decode, and the same bytes from a second run.
shape() {
  local name=$1 expected=$2 clip=$WORK/$1.avi
  shift 2
  "$VEVIREVI_MAKE_CLIP" "$clip" "$@" || { fail "make-sample-clip $* failed"; return; }
  "$VEVIREVI_MAKE_CLIP" "$WORK/again.avi" "$@" || { fail "second run failed"; return; }
  cmp -s "$clip" "$WORK/again.avi" || fail "two runs differ"
  probe_clean "$clip"
  decodes_clean "$clip"
  mediainfo_reads "$clip" '^AVI\|'
  local probe
  probe=$(ffprobe -v error -count_packets -show_entries stream=codec_name,pix_fmt,width,height,channels,nb_read_packets \
    -of csv=p=0 "$clip" | tr '\n' ' ')
  [ "$probe" = "$expected" ] || fail "ffprobe sees '$probe', expected '$expected'"
}

size_mib() {
  local clip=$WORK/big.avi size
  "$VEVIREVI_MAKE_CLIP" "$clip" --size-mib 3 || { fail "make-sample-clip --size-mib failed"; return; }
  size=$(stat -c %s "$clip")
  [ "$size" -ge $((3 * 1024 * 1024)) ] && [ "$size" -lt $((3 * 1024 * 1024 + 200000)) ] ||
    fail "--size-mib 3 wrote $size bytes"
  probe_clean "$clip"
}

bad_options() {
  local args
  for args in "" "--bits 12" "--channels 3" "--depth 16" "--frames" "--width 0" "a.avi b.avi"; do
    # shellcheck disable=SC2086
    if "$VEVIREVI_MAKE_CLIP" $args 2>/dev/null; then fail "accepted '$args'"; fi
  done
}

run_case default shape default "rawvideo,160,120,bgr24,30 pcm_s16le,2,30 "
run_case pal8-u8-mono shape pal8 "rawvideo,160,120,pal8,12 pcm_u8,1,12 " --frames 12 --depth 8 --bits 8 --channels 1
run_case odd-size shape odd "rawvideo,161,121,bgr24,5 pcm_s16le,1,5 " --frames 5 --width 161 --height 121 --channels 1
run_case size-mib size_mib
run_case bad-options bad_options
finish
