#!/usr/bin/env bash
# Runs a command on a private Xvfb server with Qt's X11 platform, so that
# the desktop program meets a real X server. Exits 77 (skipped) without Xvfb.
set -euo pipefail
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "xvfb-run or Xvfb is not installed: skipped"
  exit 77
fi
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
