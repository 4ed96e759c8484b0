#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh) and runs the tests under
# Wine. Extra arguments go to ctest (for example: -R platform).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows.sh
export WINEPREFIX=$PWD/build-win/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cd build-win
# One test at a time: with two Wine test programs side by side, a save of the store under
# concurrent changes has been seen to lose one change now and then (windows.mp,
# StoreUpdate.SettingsChangesOfManyThreadsAllSurvive; not found yet, see docs/windows-port.md).
ctest --output-on-failure --timeout 600 -j1 -L windows "$@"
