#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration (scripts/build.sh) and starts the
# program.
# Without arguments it opens the desktop window when a display is available (DISPLAY or
# WAYLAND_DISPLAY set), and otherwise serves the page on http://127.0.0.1:8899/ (plain HTTP
# mode, printing its address); any arguments are passed to the program instead (for
# example: -mock -devserver :8899).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, starting the plain HTTP mode" >&2
  set -- -devserver :8899
fi
exec ./build/lanwo "$@"
