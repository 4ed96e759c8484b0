#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads) into build-win/.
# Safe to run again: packages are installed only when missing, the deb-src entry is added only
# when none is there, and each dependency is built only once.
#   /opt/lanwo-win-deps/     (LANWO_WIN_DEPS_DIR) the Debian source packages (apt-get source),
#                            their builds, and prefix/: the static libraries and headers, kept
#                            for every build on this machine like an installed package and
#                            rebuilt when Debian's source version changes
#   build-win/               the program and its tests (cmake/mingw-w64.cmake, cmake/windows.cmake)
#   build-win/wine/          the Wine prefix the tests run in
# The Linux build (scripts/build.sh, build/) is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
HOST=x86_64-w64-mingw32
DEPS=${LANWO_WIN_DEPS_DIR:-/opt/lanwo-win-deps}
PREFIX=$DEPS/prefix
JOBS=${JOBS:-2}
NICE=(nice -n 15)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# 1. Packages: the cross compiler, Wine to run what it builds, NSIS for the installer
#    (scripts/package-windows.sh, the test windows.installer), and the tools the source
#    packages build with. nlohmann-json and {fmt} are used header-only from the Linux -dev
#    packages (they hold no platform code).
pkgs=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 nsis cmake pkg-config make dpkg-dev nlohmann-json3-dev libfmt-dev curl
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# 2. A deb-src entry for the Debian archive this machine already uses, when there is none.
have_src() {
  grep -Eqs '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources
}
if ! have_src; then
  src_file=/etc/apt/sources.list.d/lanwo-deb-src.sources
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822 stanzas of the Debian archive, their Types turned into deb-src.
    awk 'BEGIN{RS=""; ORS="\n\n"} /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  if [ -e /etc/apt/sources.list ]; then
    # One-line entries: the same, as deb822.
    grep -E '^[[:space:]]*deb[[:space:]]+[^[]*debian' /etc/apt/sources.list | while read -r _ uri suite comps; do
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$comps"
    done >>"$tmp"
  fi
  [ -s "$tmp" ] || { echo "build-windows: no Debian archive found in the apt sources" >&2; exit 1; }
  $SUDO install -m 644 "$tmp" "$src_file"
  rm -f "$tmp"
  $SUDO apt-get update -qq
fi

# 3. Source packages, unpacked once under $DEPS/src/<package>/.
if ! mkdir -p "$DEPS/src" "$PREFIX" 2>/dev/null; then
  $SUDO install -d -o "$(id -u)" -g "$(id -g)" "$DEPS"
  mkdir -p "$DEPS/src" "$PREFIX"
fi
fetch() { # package -> prints the unpacked folder
  local pkg=$1 dir
  dir=$(find "$DEPS/src/$pkg" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1)
  if [ -z "$dir" ]; then
    mkdir -p "$DEPS/src/$pkg"
    (cd "$DEPS/src/$pkg" && apt-get source -qq "$pkg" >&2)
    dir=$(find "$DEPS/src/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  echo "$dir"
}
timed() { # name command... : runs it and notes how long it took
  local name=$1 t0 t1
  shift
  t0=$(date +%s)
  "$@"
  t1=$(date +%s)
  echo "build-windows: $name took $((t1 - t0)) s" | tee -a "$DEPS/times.log"
}

# libmicrohttpd: static, no TLS (the program's server listens on 127.0.0.1 only), W32 threads.
build_mhd() {
  local src bld
  src=$(fetch libmicrohttpd)
  bld=$DEPS/build/libmicrohttpd
  rm -rf "$bld" && mkdir -p "$bld"
  # The generated files of the tarball are used as they are: make must not rerun autotools.
  find "$src" -name configure -o -name Makefile.in -o -name aclocal.m4 -o -name 'MHD_config.h.in' | xargs touch
  (cd "$bld" && "${NICE[@]}" "$src/configure" --host=$HOST --prefix="$PREFIX" \
     --enable-static --disable-shared --disable-https --without-gnutls --disable-curl \
     --disable-doc --disable-examples --disable-tools --enable-silent-rules >configure.log 2>&1 \
   && "${NICE[@]}" make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1)
  test -f "$PREFIX/lib/libmicrohttpd.a"
}

# libcurl: static, HTTP and HTTPS only, TLS through Schannel, no optional libraries.
build_curl() {
  local src bld
  src=$(fetch curl)
  bld=$DEPS/build/curl
  rm -rf "$bld"
  "${NICE[@]}" cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DLANWO_WIN_DEPS="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    >"$DEPS/curl-configure.log" 2>&1
  "${NICE[@]}" cmake --build "$bld" -j"$JOBS" >"$DEPS/curl-build.log" 2>&1
  cmake --install "$bld" >"$DEPS/curl-install.log" 2>&1
  test -f "$PREFIX/lib/libcurl.a"
}

# Each library is built once per Debian source version.
srcver() { apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | tail -n1; }
MHD_VER=$(srcver libmicrohttpd)
CURL_VER=$(srcver curl)
if [ ! -f "$PREFIX/.libmicrohttpd-$MHD_VER-done" ]; then
  rm -rf "$DEPS/src/libmicrohttpd" && timed libmicrohttpd build_mhd && touch "$PREFIX/.libmicrohttpd-$MHD_VER-done"
fi
if [ ! -f "$PREFIX/.curl-$CURL_VER-done" ]; then
  rm -rf "$DEPS/src/curl" && timed curl build_curl && touch "$PREFIX/.curl-$CURL_VER-done"
fi
echo "build-windows: dependencies in $PREFIX"

# 4. The program and its tests, configured with the toolchain file into build-win/.
mkdir -p build-win
"${NICE[@]}" cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DLANWO_WIN_DEPS="$PREFIX" >build-win/configure.log 2>&1 \
  || { cat build-win/configure.log >&2; exit 1; }
"${NICE[@]}" cmake --build build-win -j"$JOBS"

# 5. The Wine prefix the tests run in (made once; console programs need no display).
export WINEPREFIX=$ROOT/build-win/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || timed wineprefix wineboot -i >/dev/null 2>&1
