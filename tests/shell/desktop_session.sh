#!/usr/bin/env bash
# The desktop program on an X server, worked with keys as a user would:
# the Warnings window opens beside the main window, About closes by Escape,
# Save As refuses a folder that does not exist and then converts.
#   tests/shell/under_x11.sh tests/shell/desktop_session.sh BUILD_DIR
# Exits 77 (skipped) without xdotool.
set -euo pipefail
if ! command -v xdotool >/dev/null 2>&1; then
  echo "xdotool is not installed: skipped"
  exit 77
fi
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-x11.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "visible windows:"; xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null || true
  [ -f "$work/log" ] && tail -20 "$work/log"
  exit 1
}

# Visible windows with this exact title, newest last.
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
# The bounds are of the clock, not of tries, and generous: they only end a
# wait for a window that never comes, and a loaded machine with the
# sanitizers on opens its windows slowly.
wait_count() {  # title count [seconds]: waits until that many are shown
  local until=$((SECONDS + ${3:-60}))
  while :; do
    [ "$(windows "$1" | wc -l)" -eq "$2" ] && return 0
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
geometry() {  # window -> "left top right bottom"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $((X + WIDTH)) $((Y + HEIGHT))"
}
# Keys a quarter of a second apart: a loaded machine takes each late.
keys() { xdotool key --clearmodifiers --delay 250 "$@"; }
# Types a name into the file dialog in front and presses Return until that
# many windows with the title are shown: again if the name's completion list
# took the first. On a loaded machine the list can come late and put an
# entry of its own in the field (a folder of the path, which the dialog then
# enters, emptying the field): the name is typed again then.
submit() {  # title count name
  for _ in 1 2 3; do
    keys ctrl+a
    xdotool type --delay 5 "$3"
    for _ in 1 2; do
      keys Return
      wait_count "$1" "$2" 20 && return 0
    done
  done
  return 1
}
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; sleep 0.2; }
# The program's windows shown, menus included.
shown() { xdotool search --onlyvisible --class vevirevi 2>/dev/null | wc -l; }
# Opens a menu by its Alt key and picks an item by its key once the menu is
# shown: a key pressed before goes to the window behind it.
menu() {  # menu-key item-key
  local before until=$((SECONDS + 60))
  before=$(shown)
  keys "alt+$1"
  until [ "$(shown)" -gt "$before" ]; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
  keys "$2"
}

# An 8-bit clip: opening it gives a warning.
"$build/tools/make-sample-clip" "$work/CLIP.AVI" --frames 30 --depth 8 >/dev/null
# Work files and any kept settings of its own.
export TMP=$work TEMP=$work XDG_CONFIG_HOME=$work/config
"$build/shell/vevirevi" >"$work/log" 2>&1 &
pid=$!
wait_count Vevirevi 1 || fail "no main window"
main=$(windows Vevirevi | tail -1)
focus "$main"

# Options > Warnings, then open the clip.
menu o w || fail "the Options menu did not open"
keys ctrl+o
wait_count Open 1 || fail "no Open dialog"
focus "$(windows Open | tail -1)"
submit Open 0 "$work/CLIP.AVI" || fail "the Open dialog did not close"
wait_count "Vevirevi - CLIP.AVI" 1 || fail "the clip did not open"
wait_count Warnings 1 || fail "no Warnings window"
read -r ml mt mr mb <<<"$(geometry "$main")"
read -r wl wt wr wb <<<"$(geometry "$(windows Warnings | tail -1)")"
echo "main $ml,$mt-$mr,$mb warnings $wl,$wt-$wr,$wb"
if [ "$wl" -lt "$mr" ] && [ "$ml" -lt "$wr" ] && [ "$wt" -lt "$mb" ] && [ "$mt" -lt "$wb" ]; then
  fail "the Warnings window covers the main window"
fi

# Help > About, closed by Escape.
main=$(windows "Vevirevi - CLIP.AVI" | tail -1)
focus "$main"
menu h a || fail "the Help menu did not open"
wait_count "About Vevirevi" 1 || fail "no About box"
focus "$(windows "About Vevirevi" | tail -1)"
keys Escape
wait_count "About Vevirevi" 0 || fail "Escape left the About box open"

# Start: a missing folder is refused in the dialog, then a real one converts.
focus "$main"
keys ctrl+s
wait_count "Destination File Name" 1 || fail "no Save As dialog"
focus "$(windows "Destination File Name" | tail -1)"
submit "Destination File Name" 2 "$work/missing/CLIP.MOV" || fail "no message for the missing folder"
focus "$(windows "Destination File Name" | tail -1)"
keys Return
wait_count "Destination File Name" 1 || fail "the Save As dialog did not stay open"
[ ! -e "$work/missing" ] || fail "the missing folder was made"
focus "$(windows "Destination File Name" | tail -1)"
submit "Destination File Name" 0 "$work/CLIP.MOV" || fail "the Save As dialog did not close"
until=$((SECONDS + 60))
while [ $SECONDS -lt $until ]; do
  [ -s "$work/CLIP.MOV" ] && ffprobe -v error -show_streams "$work/CLIP.MOV" >/dev/null 2>&1 && break
  sleep 0.1
done
ffprobe -v error -show_streams "$work/CLIP.MOV" >/dev/null || fail "no movie was written"
echo "desktop session: all passed"
