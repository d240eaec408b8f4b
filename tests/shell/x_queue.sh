#!/usr/bin/env bash
# The desktop program under a real X server, driven as a user would with
# xdotool: started with three files as a file manager starts it (one of them
# no video), it asks for the folder, converts the others one after another
# and shows the percentage in its title meanwhile.
# Skips (exit 77) without Xvfb, xauth or xdotool.
set -uo pipefail

: "${VEVIREVI_GUI:?set by ctest}"
: "${VEVIREVI_MAKE_CLIP:?set by ctest}"

for tool in Xvfb xauth xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
if [ -z "${VEVIREVI_UNDER_X:-}" ]; then
  VEVIREVI_UNDER_X=1 exec "$(dirname "$0")/under_x11.sh" bash "$0" "$@"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-x.XXXXXX")
pid=
spy=
cleanup() {
  [ -n "$spy" ] && kill "$spy" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir -p "$WORK/in" "$WORK/out" "$WORK/tmp" "$WORK/config"
"$VEVIREVI_MAKE_CLIP" "$WORK/in/first.avi" --size-mib 64 >/dev/null || fail "make-sample-clip"
"$VEVIREVI_MAKE_CLIP" "$WORK/in/third.avi" --frames 30 --bits 16 --channels 2 >/dev/null || fail "make-sample-clip"
head -c 4096 /dev/zero >"$WORK/in/second.avi"

# Settings and work files of its own; the real platform, not the offscreen one.
export XDG_CONFIG_HOME=$WORK/config TMP=$WORK/tmp TEMP=$WORK/tmp QT_QPA_PLATFORM=xcb
"$VEVIREVI_GUI" "$WORK/in/first.avi" "$WORK/in/second.avi" "$WORK/in/third.avi" >"$WORK/log" 2>&1 &
pid=$!

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while [ $SECONDS -lt $until ]; do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

wait_for 120 xdotool search --onlyvisible --name '^Destination Folder$' || { cat "$WORK/log"; fail "no folder dialog"; }
dialog=$(xdotool search --onlyvisible --name '^Destination Folder$' | head -1)
main=$(xdotool search --onlyvisible --name '^Vevirevi$' | head -1)
[ -n "$main" ] || fail "no main window"
# A fast machine converts in a few milliseconds, quicker than polling sees:
# every change of the title is recorded as the X server sees it.
# Only once the spy listens may the conversion begin: the title is set again
# as it is, and the spy has heard it when it prints it a second time.
if command -v xprop >/dev/null; then
  xprop -spy -id "$main" _NET_WM_NAME >"$WORK/titles" 2>/dev/null &
  spy=$!
  wait_for 60 test -s "$WORK/titles" || fail "xprop -spy never printed the title"
  listening() {
    xprop -id "$main" -f _NET_WM_NAME 8u -set _NET_WM_NAME Vevirevi
    [ "$(grep -c . "$WORK/titles")" -ge 2 ]
  }
  wait_for 60 listening || fail "xprop -spy does not hear the title change"
fi
xdotool windowfocus --sync "$dialog"
sleep 0.3
# A completion list that comes late on a loaded machine can take the Return
# or put a name of its own in the field: the folder is typed again then.
chosen=
for _ in 1 2 3; do
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$WORK/out"
  for _ in 1 2; do
    xdotool key Return
    if ! wait_for 10 sh -c '! xdotool search --onlyvisible --name "^Destination Folder\$"'; then continue; fi
    chosen=1
    break 2
  done
done
[ -n "$chosen" ] || { cat "$WORK/log"; fail "the folder dialog did not close"; }

# Converting, the title leads with the percentage; at the end the last
# source stays open.
seen=
until=$((SECONDS + 120))
while [ $SECONDS -lt $until ]; do
  title=$(xdotool getwindowname "$main" 2>/dev/null) || fail "the window went away: $(cat "$WORK/log")"
  case $title in
    [0-9]*"% - first.avi - Vevirevi" | [0-9]*"% - third.avi - Vevirevi") seen=$title ;;
    "Vevirevi - third.avi") break ;;
  esac
done
[ "$title" = "Vevirevi - third.avi" ] || fail "the queue did not end with third.avi open (title: $title)"
if [ -z "$seen" ] && [ -n "$spy" ]; then
  # The spy writes the changes in order: once it has the last title, it has
  # every percentage before it.
  wait_for 60 grep -q '"Vevirevi - third\.avi"' "$WORK/titles" || fail "xprop -spy missed the last title"
  seen=$(grep -Eo '"[0-9]+% - (first|third)\.avi - Vevirevi"' "$WORK/titles" | head -1)
fi
[ -n "$seen" ] || fail "no percentage in the title"
xdotool search --name '^Queue$' >/dev/null || fail "no queue window"

for f in first third; do
  [ -s "$WORK/out/$f.mov" ] || fail "no $f.mov"
  ffprobe -v error -show_streams "$WORK/out/$f.mov" >/dev/null || fail "ffprobe refuses $f.mov"
done
[ ! -e "$WORK/out/second.mov" ] || fail "second.avi left a file"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "work files left: $(ls "$WORK/tmp")"
grep -q "$WORK/out" "$WORK/config/Vevirevi/Vevirevi.conf" || fail "the queue's folder was not kept"
echo "PASS: command-line queue under X (title seen: $seen)"
