#!/usr/bin/env bash
# Builds the Release configuration and the Debian package build/lanwo_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/lanwo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLANWO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target lanwo
(cd build && cpack -G DEB)
ls -1 build/lanwo_*.deb
