#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and starts the program.
# Without arguments it serves the page on http://127.0.0.1:8899/ (plain HTTP mode);
# any arguments are passed to the program instead (for example: -mock -devserver :8899).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLANWO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ $# -eq 0 ]; then
  set -- -devserver :8899
fi
exec ./build/lanwo "$@"
