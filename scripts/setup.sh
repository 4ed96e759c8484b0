#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config git
  libmicrohttpd-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth p7zip-full libarchive-tools curl ca-certificates openssl procps
  nodejs npm fonts-wqy-microhei fonts-noto-color-emoji
  libwebkit2gtk-4.1-dev libgtk-3-dev xdg-utils dpkg-dev dbus-daemon
)
missing=()
for p in "${pkgs[@]}"; do
  # Node.js from another source (such as a nodejs package that bundles npm, which conflicts with
  # Debian's npm) serves as well as Debian's.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
