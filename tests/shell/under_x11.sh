#!/usr/bin/env bash
# Runs a command on a private Xvfb server with Qt's X11 platform, so that
# the desktop program meets a real X server. Exits 77 (skipped) without Xvfb.
# Xvfb picks a free display itself (-displayfd): a number guessed from the
# lock files in /tmp, as xvfb-run -a guesses it, can be taken by another
# server starting at the same moment, and the program then finds none.
set -uo pipefail
for tool in Xvfb xauth mcookie; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/vevirevi-xvfb.XXXXXX") || exit 1
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
# The server takes every cookie in the file, whatever display it names; the
# clients look for one under the display's number, added once it is known.
cookie=$(mcookie)
export XAUTHORITY=$dir/auth
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || exit 1
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
until=$((SECONDS + 60))
until grep -q '^[0-9]' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ $SECONDS -ge $until ]; then
    echo "Xvfb did not start:"; cat "$dir/log"
    exit 1
  fi
  sleep 0.05
done
number=$(head -1 "$dir/display")
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie" || exit 1
export DISPLAY=:$number QT_QPA_PLATFORM=xcb
"$@"
