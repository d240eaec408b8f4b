# Shared by the reader tests: make sources with ffmpeg, convert them with
# vevirevi-cli, and let ffmpeg, ffprobe and mediainfo judge the results.
#
# A test script sources this file, defines one function per case, calls
# run_case for each and ends with finish. A failed check prints why and
# marks the case failed; the script exits non-zero when any case failed.

set -uo pipefail

for tool in ffmpeg ffprobe mediainfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (./test.sh installs it)" >&2; exit 1; }
done
: "${VEVIREVI_CLI:?set by ctest}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-readers.XXXXXX")
# Work files of the converter go to a private directory we can inspect.
WORKFILES=$WORK/tmp
mkdir -p "$WORKFILES"
export TMP=$WORKFILES TEMP=$WORKFILES TMPDIR=$WORKFILES
trap 'rm -rf "$WORK"' EXIT

FAILED_CASES=()
PASSED_CASES=()
CASE_OK=1
CASE_NAME=

fail() {
  echo "  FAIL [$CASE_NAME]: $*"
  CASE_OK=0
}

# run_case NAME FUNCTION [ARGS...]
run_case() {
  CASE_NAME=$1
  shift
  CASE_OK=1
  echo "--- $CASE_NAME"
  "$@"
  if [ $CASE_OK -eq 1 ]; then PASSED_CASES+=("$CASE_NAME"); else FAILED_CASES+=("$CASE_NAME"); fi
}

finish() {
  echo
  echo "passed: ${#PASSED_CASES[@]} ${PASSED_CASES[*]}"
  echo "failed: ${#FAILED_CASES[@]} ${FAILED_CASES[*]}"
  [ ${#FAILED_CASES[@]} -eq 0 ]
}

# make_source OUT FFMPEG-ARGS...: from a 2-second test picture (input 0,
# 160x120 at 15 fps) and a 440 Hz tone (input 1, 22050 Hz mono), encoded as
# the arguments say (-map picks the streams).
make_source() {
  local out=$1
  shift
  if ! ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=2 \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 "$@" -y "$out"; then
    fail "ffmpeg could not make $(basename "$out")"
    return 1
  fi
}

# convert SRC DST: must succeed, keep the source and leave no work files.
convert() {
  local src=$1 dst=$2 log=$WORK/convert.log status=0 before
  before=$(md5sum <"$src")
  "$VEVIREVI_CLI" convert --overwrite "$src" "$dst" >"$log" 2>&1 || status=$?
  [ "$(md5sum <"$src")" = "$before" ] || fail "the source changed"
  if [ $status -ne 0 ]; then
    fail "vevirevi-cli convert exited $status: $(tr '\n' ' ' <"$log" | head -c 600)"
    return 1
  fi
  no_sanitizer_report "$log"
  no_work_files
  [ -s "$dst" ] || { fail "no destination written"; return 1; }
}

# refuse SRC DST MESSAGE: must fail with MESSAGE on stderr, keep the source
# and leave no work files.
refuse() {
  local src=$1 dst=$2 message=$3 err=$WORK/refuse.err before
  before=$(md5sum <"$src")
  if "$VEVIREVI_CLI" convert --overwrite "$src" "$dst" >/dev/null 2>"$err"; then
    fail "converted although it should refuse ($message)"
  elif ! grep -qF -- "$message" "$err"; then
    fail "stderr lacks \"$message\": $(tr '\n' ' ' <"$err" | head -c 600)"
  fi
  [ "$(md5sum <"$src")" = "$before" ] || fail "the source changed"
  no_sanitizer_report "$err"
  no_work_files
}

# A refusal must be a clean one, not a sanitizer stop after the message.
no_sanitizer_report() {
  if grep -q 'Sanitizer\|runtime error:' "$1"; then
    fail "sanitizer report: $(grep -m3 'Sanitizer\|runtime error:' "$1" | tr '\n' ' ')"
  fi
}

no_work_files() {
  local left
  left=$(find "$WORKFILES" -name 'rizizu*' | head -5)
  if [ -n "$left" ]; then
    fail "work files left: $left"
    rm -f "$WORKFILES"/rizizu*
  fi
}

# Per video packet: size, MD5 and key flag, in stream order.
video_packets() {
  local n=${2:-0}
  paste -d' ' \
    <(ffmpeg -nostdin -v error -i "$1" -map "0:v:$n" -c copy -f framemd5 - | grep -v '^#' |
      awk -F', *' '{print $5, $6}') \
    <(ffprobe -v error -select_streams "v:$n" -show_entries packet=flags -of default=nw=1:nk=1 "$1" |
      grep -E '^[K_]' | cut -c1)
}

# same_video SRC DST [LABEL]: every video packet and key flag kept.
same_video() {
  local a b
  a=$(video_packets "$1")
  b=$(video_packets "$2")
  if [ -z "$a" ]; then fail "no video packets in $(basename "$1")"; return; fi
  if [ "$a" != "$b" ]; then
    fail "video packets differ ${3:-}: $(diff <(echo "$a") <(echo "$b") | head -6 | tr '\n' ' ')"
  fi
}

# MD5 of the decoded audio as 16-bit little-endian samples (8-bit signed and
# unsigned sound decode to the same values).
audio_md5() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s16le - | md5sum | cut -d' ' -f1
}

same_audio() {
  local a b
  a=$(audio_md5 "$1")
  b=$(audio_md5 "$2")
  [ "$a" = "$(echo -n | md5sum | cut -d' ' -f1)" ] && { fail "no audio decoded from $(basename "$1")"; return; }
  [ "$a" = "$b" ] || fail "decoded audio differs ${3:-}"
}

# probe_clean FILE: ffprobe finds nothing to complain about.
probe_clean() {
  local out
  out=$(ffprobe -v error "$1" 2>&1)
  [ -z "$out" ] || fail "ffprobe reports: $(echo "$out" | head -3 | tr '\n' ' ')"
}

# decodes_clean FILE: every stream decodes without an error.
decodes_clean() {
  local out
  out=$(ffmpeg -nostdin -v error -i "$1" -map 0 -f null - 2>&1 | head -3)
  [ -z "$out" ] || fail "ffmpeg decoding reports: $(echo "$out" | tr '\n' ' ')"
}

duration_of() {
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"
}

# same_duration SRC DST [TOLERANCE]: within one frame (1/15 s) by default.
same_duration() {
  local a b
  a=$(duration_of "$1")
  b=$(duration_of "$2")
  if ! awk -v a="$a" -v b="$b" -v t="${3:-0.0667}" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a > 0 && d <= t + 1e-6) }'; then
    fail "durations differ: $a s vs $b s"
  fi
}

# mediainfo_reads FILE FORMAT-REGEX: General format matches and duration > 0.
mediainfo_reads() {
  local info
  info=$(mediainfo --Inform='General;%Format%|%Format_Profile%|%Duration%' "$1")
  if ! [[ "$info" =~ $2 ]]; then fail "mediainfo format: $info"; return; fi
  local duration=${info##*|}
  [[ "$duration" =~ ^[0-9.]+$ ]] && awk -v d="$duration" 'BEGIN { exit !(d > 0) }' ||
    fail "mediainfo duration: $info"
}

stream_count() {
  ffprobe -v error -select_streams "$2" -show_entries stream=index -of csv=p=0 "$1" | grep -c .
}

le32() { od -An -tu4 --endian=little -j "$2" -N4 "$1" | tr -d ' '; }
# fourcc FILE OFFSET: the four characters there (zero bytes shown as '.').
fourcc() { dd if="$1" bs=1 skip="$2" count=4 status=none | tr '\0' '.'; }

# strip_idx1 SRC DST: DST is SRC without its idx1 chunk (which must be the
# last chunk of the RIFF list), with the RIFF size fixed.
strip_idx1() {
  local src=$1 dst=$2 riff_end pos id size
  riff_end=$(( $(le32 "$src" 4) + 8 ))
  pos=12
  while [ $((pos + 8)) -le "$riff_end" ]; do
    id=$(fourcc "$src" "$pos")
    [ "$id" = idx1 ] && break
    size=$(le32 "$src" $((pos + 4)))
    pos=$((pos + 8 + size + (size & 1)))
  done
  [ "$id" = idx1 ] || { fail "no idx1 in $(basename "$src")"; return 1; }
  head -c "$pos" "$src" >"$dst"
  size=$((pos - 8))
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) $((size >> 24 & 255)))" |
    dd of="$dst" bs=1 seek=4 conv=notrunc status=none
}

# retag FILE FROM TO: replaces a four-character code everywhere in FILE (for
# codes ffmpeg will not write; the test data holds no such bytes).
retag() {
  local n
  n=$(grep -c -a -F "$2" "$1")
  [ "$n" -ge 1 ] || { fail "no '$2' in $(basename "$1")"; return 1; }
  perl -0777 -pi -e "s/\\Q$2\\E/$3/g" "$1"
}

be32() { od -An -tu4 --endian=big -j "$2" -N4 "$1" | tr -d ' '; }

# movie_top_atoms FILE: the top-level atom types, walking by their sizes;
# "(bad)" when a size does not land exactly on the end of the file.
movie_top_atoms() {
  local file=$1 end pos=0 size types=()
  end=$(stat -c %s "$file")
  while [ "$pos" -lt "$end" ]; do
    size=$(be32 "$file" "$pos")
    [ -n "$size" ] && [ "$size" -ge 8 ] || { types+=("(bad)"); break; }
    types+=("$(fourcc "$file" $((pos + 4)))")
    pos=$((pos + size))
  done
  [ "$pos" -eq "$end" ] || types+=("(bad)")
  echo "${types[*]}"
}

# avi_top_chunks FILE: the RIFF form type and the lists and chunks in it,
# walking by their sizes; "(bad)" when the sizes disagree with the file.
avi_top_chunks() {
  local file=$1 end riff_end pos=12 size id names=()
  end=$(stat -c %s "$file")
  riff_end=$(( $(le32 "$file" 4) + 8 ))
  [ "$riff_end" -eq "$end" ] || names+=("(bad)")
  names+=("$(fourcc "$file" 8)")
  while [ $((pos + 8)) -le "$riff_end" ]; do
    id=$(fourcc "$file" "$pos")
    size=$(le32 "$file" $((pos + 4)))
    if [ "$id" = LIST ]; then id=$(fourcc "$file" $((pos + 8))); fi
    names+=("$id")
    pos=$((pos + 8 + size + (size & 1)))
  done
  [ "$pos" -eq "$riff_end" ] || names+=("(bad)")
  echo "${names[*]}"
}

# expect_video_tag FILE TAG: the video stream's codec tag, as ffprobe reads it, is TAG.
expect_video_tag() {
  local got
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of csv=p=0 "$1")
  [ "$got" = "$2" ] || fail "video tag $got, wanted $2"
}
