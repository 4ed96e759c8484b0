#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh) and runs the tests under
# Wine. Extra arguments go to ctest (for example: -R platform).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows.sh
export WINEPREFIX=$PWD/build-win/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cd build-win
ctest --output-on-failure --timeout 600 -j"$(nproc)" -L windows "$@"
