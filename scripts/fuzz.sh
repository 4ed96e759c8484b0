#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz/ with libFuzzer for a number of seconds.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh --list
# Builds with clang 16 and libc++ (installed when missing) under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/. Starts from the committed seeds
# (tests/fuzz/corpus/TARGET) and the reproducers (tests/fuzz/crashes/TARGET); inputs it
# finds go to build-fuzz/corpus/TARGET, a failing input to build-fuzz/artifacts/TARGET/.
# Commit a failing input to tests/fuzz/crashes/TARGET/ with the fix: the normal test build
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets() { sed -n 's/^  \([a-z0-9_]*\) *lanwo_[a-z]*$/\1/p' tests/fuzz/CMakeLists.txt; }

if [ "${1:-}" = "--list" ]; then
  targets
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...] | $0 --list" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if ! targets | grep -qx "$target"; then
  echo "unknown target: $target (see $0 --list)" >&2
  exit 2
fi

pkgs=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" \
    -DLANWO_FUZZ=ON -DLANWO_TESTS=OFF -DLANWO_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-stdlib=libc++ -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -fsanitize=address,undefined" >/dev/null
fi
cmake --build build-fuzz --target "fuzz_$target" -j"$(nproc)"

seeds=tests/fuzz/corpus/$target
crashes=tests/fuzz/crashes/$target
work=build-fuzz/corpus/$target
artifacts=build-fuzz/artifacts/$target/
mkdir -p "$work" "$artifacts"
opts=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -artifact_prefix="$artifacts")
[ -f "tests/fuzz/$target.dict" ] && opts+=(-dict="tests/fuzz/$target.dict")
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
exec "build-fuzz/fuzz/fuzz_$target" "${opts[@]}" "$@" "$work" "$seeds" "$crashes"
