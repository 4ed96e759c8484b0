#!/usr/bin/env bash
# Installs what is missing and builds the Release configuration into build/: the program and
# the benchmarks (build/bench/). ./scripts/run.sh builds through it, and .ci/run does too, so
# a benchmark that stops building fails CI instead of the run command.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLANWO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
