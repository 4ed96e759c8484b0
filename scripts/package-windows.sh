#!/usr/bin/env bash
# Builds the Windows installer lanwo-setup-<version>.exe with NSIS from packaging/windows/lanwo.nsi.
#
#   ./scripts/package-windows.sh              builds build-win/lanwo.exe (scripts/build-windows.sh)
#                                             and writes build-win/lanwo-setup-<version>.exe
#   ./scripts/package-windows.sh --exe PATH   packs the lanwo.exe at PATH as it is (no build)
#   --out DIR                                 writes the installer into DIR instead of build-win/
#
# The version is the program's own (kVersion in src/app/version.h, what "lanwo.exe -v" prints).
# Debian's nsis package is installed when makensis is missing. Prints the installer's path.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
EXE=""
OUT=$ROOT/build-win
while [ $# -gt 0 ]; do
  case $1 in
    --exe) [ $# -ge 2 ] || { usage >&2; exit 2; }; EXE=$2; shift 2 ;;
    --exe=*) EXE=${1#--exe=}; shift ;;
    --out) [ $# -ge 2 ] || { usage >&2; exit 2; }; OUT=$2; shift 2 ;;
    --out=*) OUT=${1#--out=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package-windows: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

# 1. NSIS (makensis and its 64-bit Unicode stubs), when missing.
if ! command -v makensis >/dev/null || [ ! -d /usr/share/nsis/Stubs ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nsis
fi

# 2. The program: built here, or the one given.
if [ -z "$EXE" ]; then
  ./scripts/build-windows.sh >&2
  EXE=$ROOT/build-win/lanwo.exe
fi
[ -f "$EXE" ] || { echo "package-windows: no such file: $EXE" >&2; exit 1; }
EXE=$(realpath "$EXE")

# 3. The version, as the program prints it; Windows' version resources want four numbers.
VERSION=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' src/app/version.h)
if ! [[ $VERSION =~ ^[0-9]+(\.[0-9]+){0,3}$ ]]; then
  echo "package-windows: no usable version in src/app/version.h: '$VERSION'" >&2
  exit 1
fi
IFS=. read -r -a parts <<<"$VERSION"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
VERSION4=$(IFS=.; echo "${parts[*]}")

# 4. The installer. Warnings are errors: a missing file or a typo must not pass unnoticed.
mkdir -p "$OUT"
OUTFILE=$(realpath "$OUT")/lanwo-setup-$VERSION.exe
rm -f "$OUTFILE"
nice -n 15 makensis -INPUTCHARSET UTF8 -WX -V2 \
  "-DVERSION=$VERSION" "-DVERSION4=$VERSION4" "-DEXE=$EXE" "-DOUTFILE=$OUTFILE" \
  packaging/windows/lanwo.nsi >&2
[ -f "$OUTFILE" ] || { echo "package-windows: makensis made no $OUTFILE" >&2; exit 1; }
echo "$OUTFILE"
