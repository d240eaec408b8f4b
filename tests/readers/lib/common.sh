# Shared by the reader tests: make sources with ffmpeg, GStreamer or
# MEncoder, convert them with vevirevi-cli, and let ffmpeg, ffprobe,
# mediainfo and GStreamer judge the results.
#
# A test script sources this file, defines one function per case, calls
# run_case for each and ends with finish. A failed check prints why and
# marks the case failed; the script exits non-zero when any case failed.

set -uo pipefail

for tool in ffmpeg ffprobe mediainfo gst-launch-1.0 gst-discoverer-1.0; do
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
KNOWN_LIMITS=()
CASE_OK=1
CASE_NAME=

fail() {
  echo "  FAIL [$CASE_NAME]: $*"
  CASE_OK=0
}

# run_case NAME FUNCTION [ARGS...]; VEVIREVI_CASES=REGEX runs only the
# cases whose names match.
run_case() {
  CASE_NAME=$1
  shift
  [ -n "${VEVIREVI_CASES:-}" ] && ! [[ $CASE_NAME =~ $VEVIREVI_CASES ]] && return
  CASE_OK=1
  echo "--- $CASE_NAME"
  "$@"
  if [ $CASE_OK -eq 1 ]; then PASSED_CASES+=("$CASE_NAME"); else FAILED_CASES+=("$CASE_NAME"); fi
}

finish() {
  echo
  [ ${#KNOWN_LIMITS[@]} -eq 0 ] || printf 'known limit: %s\n' "${KNOWN_LIMITS[@]}"
  echo "passed: ${#PASSED_CASES[@]} ${PASSED_CASES[*]}"
  echo "failed: ${#FAILED_CASES[@]} ${FAILED_CASES[*]}"
  [ ${#FAILED_CASES[@]} -eq 0 ]
}

# make_source OUT FFMPEG-ARGS...: from a 2-second test picture (input 0,
# 160x120 at 15 fps) and a 440 Hz tone (input 1, 22050 Hz mono), encoded as
# the arguments say (-map picks the streams). One thread: encoders that cut
# frames into a slice per thread (mpeg4, libx264) would otherwise give other
# bits, and other golden lines, on a machine with other cores.
make_source() {
  local out=$1
  shift
  if ! ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15:duration=2 \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 "$@" -threads 1 -y "$out"; then
    fail "ffmpeg could not make $(basename "$out")"
    return 1
  fi
}

# convert SRC DST [OPTIONS...]: must succeed, keep the source and leave no
# work files.
convert() {
  local src=$1 dst=$2 log=$WORK/convert.log status=0 before
  shift 2
  before=$(md5sum <"$src")
  "$VEVIREVI_CLI" convert --overwrite "$@" "$src" "$dst" >"$log" 2>&1 || status=$?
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

# The same as 32-bit samples, which hold 24-bit ones whole: decoders that
# narrow them to 16 bits round differently.
pcm_md5() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s32le - | md5sum | cut -d' ' -f1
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

# reads_like SRC DST MEDIAINFO-REGEX: DST opens without complaint in ffprobe
# and mediainfo, lasts as long as SRC and sounds the same.
reads_like() {
  probe_clean "$2"
  mediainfo_reads "$2" "$3"
  same_duration "$1" "$2"
  if [ "$(stream_count "$1" a)" -gt 0 ]; then same_audio "$1" "$2"; fi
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

# ---- GStreamer as a judge ----

# Codings the program keeps as they are although GStreamer has no decoder
# for them in that container, as gst-discoverer-1.0 names them: in a movie
# 'DIB ' (uncompressed video from an AVI), 'MSVC' (Microsoft Video 1, which
# has no QuickTime name) and 'yuvs' (QuickTime's own name for YUY2, which
# qtdemux does not know); in an AVI file 'raw ', 'rle ' and 'smc ', QuickTime
# codings with no AVI name. A stream of these is demuxed but not decoded, and
# the case reports a known limit.
GST_UNDECODABLE=(
  "video/x-gst-fourcc-DIB_"
  "video/x-gst-fourcc-MSVC"
  "video/x-gst-fourcc-yuvs"
  "video/x-avi-unknown, fourcc=(int)544694642"
  "video/x-avi-unknown, fourcc=(int)543517810"
  "video/x-avi-unknown, fourcc=(int)543386995"
)

# Small decoded pictures, so that counting frames costs little.
GST_PICTURE="video/x-raw,format=RGBx,width=16,height=16"

# gst_judge FILE SRC: gst-discoverer-1.0 finds SRC's streams in FILE and a
# duration within a frame of SRC's; decodebin decodes all of FILE without an
# error, every video frame of SRC and the sound exactly as ffmpeg decodes SRC.
# 0 when $1 is one of the other arguments. No pipe into grep -q: it stops
# reading at the first match, and under pipefail the writer's SIGPIPE would
# fail the test.
in_list() {
  local want=$1 item
  shift
  for item in "$@"; do [ "$item" = "$want" ] && return 0; done
  return 1
}

gst_judge() {
  local file=$1 src=$2 info missing caps limited=() want got
  info=$(timeout 120 gst-discoverer-1.0 -t 60 "$file" 2>&1)
  if grep -q 'An error was encountered' <<<"$info"; then
    fail "gst-discoverer: $(grep -A1 'An error was encountered' <<<"$info" | tail -1)"
    return
  fi
  missing=$(sed -n 's/^ *(gstreamer|.*|decoder-\(.*\))$/\1/p' <<<"$info")
  while IFS= read -r caps; do
    [ -n "$caps" ] || continue
    if in_list "$caps" "${GST_UNDECODABLE[@]}"; then
      limited+=("${caps%%,*}")
      KNOWN_LIMITS+=("$CASE_NAME: GStreamer has no decoder for $caps ($(basename "$file"))")
    else
      fail "GStreamer has no decoder for $caps"
      return
    fi
  done <<<"$missing"

  local kind
  for kind in video audio; do
    want=$(stream_count "$src" "${kind:0:1}")
    got=$(grep -cE "^ +$kind #[0-9]+:" <<<"$info")
    [ "$got" = "$want" ] || fail "gst-discoverer sees $got $kind streams, $(basename "$src") has $want"
  done
  got=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' <<<"$info" | head -1 |
    awk '{ printf "%.6f", $1 * 3600 + $2 * 60 + $3 }')
  want=$(duration_of "$src")
  awk -v a="$want" -v b="$got" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(b > 0 && d <= 0.0667 + 1e-6) }' ||
    fail "gst-discoverer duration ${got:-none} s, $(basename "$src") lasts $want s"

  # One branch per stream; a branch starts with an element whose caps take
  # only its kind of stream, so that each pad links to its own branch.
  local decoded="audio/x-raw;video/x-raw" i
  for caps in "${limited[@]}"; do decoded+=";$caps"; done
  local pipeline=(filesrc "location=$file" '!' decodebin name=d "caps=$decoded")
  local videos audios
  videos=$(grep -cE '^ +video #[0-9]+:' <<<"$info")
  audios=$(grep -cE '^ +audio #[0-9]+:' <<<"$info")
  for caps in "${limited[@]}"; do
    pipeline+=(d. '!' "$caps" '!' queue '!' fakesink)
    videos=$((videos - 1))
  done
  for ((i = 0; i < videos; i++)); do
    pipeline+=(d. '!' videoconvert '!' videoscale '!' "$GST_PICTURE" '!' queue '!' filesink "location=$WORK/gst-video$i.raw")
  done
  for ((i = 0; i < audios; i++)); do
    pipeline+=(d. '!' audioconvert dithering=none '!' audio/x-raw,format=S32LE '!' queue '!' filesink "location=$WORK/gst-audio$i.raw")
  done
  rm -f "$WORK"/gst-video*.raw "$WORK"/gst-audio*.raw
  local out status=0
  out=$(timeout 120 gst-launch-1.0 -q "${pipeline[@]}" 2>&1) || status=$?
  if [ $status -ne 0 ] || grep -q 'ERROR' <<<"$out"; then
    fail "GStreamer decoding ($status): $(head -c 400 <<<"$out" | tr '\n' ' ')"
    return
  fi
  for ((i = 0; i < videos; i++)); do
    want=$(ffprobe -v error -count_packets -select_streams "v:$i" -show_entries stream=nb_read_packets -of csv=p=0 "$src")
    got=$(( $(stat -c %s "$WORK/gst-video$i.raw") / (16 * 16 * 4) ))
    [ "$got" = "$want" ] || fail "GStreamer decodes $got frames of video stream $i, $(basename "$src") has $want"
  done
  if [ "$audios" -gt 0 ]; then
    want=$(pcm_md5 "$src")
    got=$(md5sum <"$WORK/gst-audio0.raw" | cut -d' ' -f1)
    [ "$got" = "$want" ] || fail "GStreamer decodes other sound from $(basename "$file") than $(basename "$src") holds"
  fi
  rm -f "$WORK"/gst-video*.raw "$WORK"/gst-audio*.raw
}

# ---- Whole judgements and golden lines ----

# same_frames SRC DST: every video packet kept and every one a key frame in
# DST (for sources whose index marks no key frame, which convert as all key).
same_frames() {
  local a b
  a=$(video_packets "$1" | cut -d' ' -f1,2)
  b=$(video_packets "$2")
  if [ -z "$a" ]; then fail "no video packets in $(basename "$1")"; return; fi
  [ "$a" = "$(cut -d' ' -f1,2 <<<"$b")" ] ||
    fail "video packets differ: $(diff <(echo "$a") <(cut -d' ' -f1,2 <<<"$b") | head -6 | tr '\n' ' ')"
  [ -z "$(cut -d' ' -f3 <<<"$b" | grep -v K)" ] || fail "not every frame of $(basename "$2") is a key frame"
}

# judge SRC DST [allkey]: DST, converted from SRC, has the layout its format
# asks for and reads in ffprobe, ffmpeg, mediainfo and GStreamer with SRC's
# video packets and key-frame flags (allkey: every frame a key frame), SRC's
# decoded sound and SRC's length.
judge() {
  local src=$1 dst=$2 top
  case $dst in
    *.mov)
      top=$(movie_top_atoms "$dst")
      [ "$top" = "mdat moov" ] || fail "top-level atoms: $top"
      mediainfo_reads "$dst" '^(MPEG-4|QuickTime)\|' ;;
    *.avi)
      top=$(avi_top_chunks "$dst")
      [ "$top" = "AVI  hdrl movi idx1" ] || fail "top-level chunks: $top"
      mediainfo_reads "$dst" '^AVI\|' ;;
  esac
  probe_clean "$dst"
  same_duration "$src" "$dst"
  if [ "$(stream_count "$src" v)" -gt 0 ]; then
    if [ "${3:-}" = allkey ]; then same_frames "$src" "$dst"; else same_video "$src" "$dst"; fi
  fi
  [ "$(stream_count "$src" a)" -gt 0 ] && same_audio "$src" "$dst" "in $(basename "$dst")"
  gst_judge "$dst" "$src"
}

# golden_line LABEL FILE: what must not change in FILE (its video packets
# with their key flags, and its decoded sound) as one line of the case's
# results, compared with the script's reference file by finish_golden.
GOLDEN_LINES=()
golden_line() {
  local video=- audio=-
  [ "$(stream_count "$2" v)" -gt 0 ] && video=$(video_packets "$2" | md5sum | cut -d' ' -f1)
  [ "$(stream_count "$2" a)" -gt 0 ] && audio=$(audio_md5 "$2")
  GOLDEN_LINES+=("$CASE_NAME $1 video=$video audio=$audio")
}

# finish_golden REFERENCE: the golden lines of all cases must be the
# reference's, line for line; VEVIREVI_UPDATE_GOLDEN=1 writes them instead
# (only when output changes on purpose). Then finish.
finish_golden() {
  local ref=$1 got=$WORK/golden.txt want=$WORK/golden-ref.txt
  printf '%s\n' "${GOLDEN_LINES[@]}" >"$got"
  # With only some cases run, only their lines count.
  if [ -n "${VEVIREVI_CASES:-}" ]; then
    awk -v re="$VEVIREVI_CASES" '$1 ~ re' "$ref" >"$want"
  else
    cp "$ref" "$want" 2>/dev/null || : >"$want"
  fi
  if [ "${VEVIREVI_UPDATE_GOLDEN:-0}" = 1 ] && [ -z "${VEVIREVI_CASES:-}" ]; then
    cp "$got" "$ref"
    echo "wrote $ref"
  elif ! diff -u "$want" "$got" >"$WORK/golden.diff"; then
    echo "  FAIL [golden]: results differ from $(basename "$ref"):"
    sed 's/^/    /' "$WORK/golden.diff"
    FAILED_CASES+=(golden)
  fi
  finish
}

# ffmpeg_pictures FILE: the decoded pictures as ffmpeg sees them, one line
# per frame (size and MD5 of the frame as packed RGB).
ffmpeg_pictures() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -pix_fmt rgb24 -f framemd5 - | grep -v '^#' |
    awk -F', *' '{print $5, $6}'
}

# gst_pictures FILE: one MD5 of every frame GStreamer decodes, converted to
# RGBx (four bytes a pixel: no row padding to differ); a pipeline that
# hangs is stopped, and decodes nothing.
gst_pictures() {
  timeout 120 gst-launch-1.0 -q filesrc location="$1" ! decodebin ! videoconvert ! video/x-raw,format=RGBx ! \
    fdsink fd=1 2>/dev/null | md5sum | cut -d' ' -f1
}

# same_pictures SRC DST [ffmpeg] [gstreamer]: the reader (both when none is
# named) shows DST frame for frame as it shows SRC.
same_pictures() {
  local src=$1 dst=$2 readers=${*:3} a b empty
  empty=$(echo -n | md5sum | cut -d' ' -f1)
  [ -n "$readers" ] || readers="ffmpeg gstreamer"
  if [[ " $readers " == *" ffmpeg "* ]]; then
    a=$(ffmpeg_pictures "$src")
    b=$(ffmpeg_pictures "$dst")
    if [ -z "$a" ]; then
      fail "ffmpeg decodes no picture from $(basename "$src")"
    elif [ "$a" != "$b" ]; then
      fail "ffmpeg pictures differ: $(diff <(echo "$a") <(echo "$b") | head -4 | tr '\n' ' ')"
    fi
  fi
  if [[ " $readers " == *" gstreamer "* ]]; then
    a=$(gst_pictures "$src")
    b=$(gst_pictures "$dst")
    if [ "$a" = "$empty" ]; then
      fail "GStreamer decodes no picture from $(basename "$src")"
    elif [ "$b" = "$empty" ]; then
      fail "GStreamer decodes no picture from $(basename "$dst")"
    elif [ "$a" != "$b" ]; then
      fail "GStreamer pictures differ"
    fi
  fi
}
