#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a temporary root (dpkg -x) and
# starts the installed program with -v and -selftest. Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/lanwo-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/out/lanwo_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb was written"
echo "package: $(basename "$deb")"

fields=$(dpkg-deb -f "$deb" Package Version Depends Recommends)
echo "$fields"
grep -q '^Package: lanwo$' <<<"$fields" || fail "package name"
grep -q '^Version: 2.7.0$' <<<"$fields" || fail "version"
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 libmicrohttpd12 libcurl4 xdg-utils; do
  grep -q "^Depends:.*\b$dep\b" <<<"$fields" || fail "Depends lacks $dep"
done
grep -q '^Recommends:.*chromium' <<<"$fields" || fail "Recommends lacks chromium"

root="$tmp/root"
dpkg -x "$deb" "$root"
for f in usr/bin/lanwo usr/share/applications/lanwo.desktop usr/share/icons/hicolor/scalable/apps/lanwo.svg; do
  [ -e "$root/$f" ] || fail "missing $f"
done
grep -q '^Exec=lanwo$' "$root/usr/share/applications/lanwo.desktop" || fail "desktop entry Exec"
grep -q '^Icon=lanwo$' "$root/usr/share/applications/lanwo.desktop" || fail "desktop entry Icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$root/usr/share/applications/lanwo.desktop"; fi

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/xdg" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
out=$(cd "$tmp" && "$root/usr/bin/lanwo" -v)
[ "$out" = "岚沃公众号上传 2.7.0" ] || fail "-v printed: $out"

# A diagnostic mode of the installed program works on the same data folder as the others.
out=$(cd "$tmp" && XDG_DATA_HOME="$tmp/xdg-diag" timeout 60 "$root/usr/bin/lanwo" -records nosuchaccount 2>&1) || fail "-records failed: $out"
[ "$out" = "账号不存在" ] || fail "-records printed: $out"
[ -d "$tmp/xdg-diag/lanwo" ] || fail "-records did not use \$XDG_DATA_HOME/lanwo"
[ ! -e "$root/usr/bin/data" ] || fail "-records wrote beside its installed executable"

set +e
(cd "$tmp" && timeout 300 "$root/usr/bin/lanwo" -selftest) >"$tmp/selftest.log" 2>&1
rc=$?
set -e
tail -n 5 "$tmp/selftest.log"
[ $rc -eq 0 ] || { cat "$tmp/selftest.log" >&2; fail "-selftest exited with $rc"; }
# Installed below /usr/bin, the program keeps its data in $XDG_DATA_HOME/lanwo.
[ -d "$XDG_DATA_HOME/lanwo" ] || fail "no data folder in \$XDG_DATA_HOME/lanwo"
[ ! -e "$root/usr/bin/data" ] || fail "the program wrote beside its installed executable"
echo "deb smoke test passed"
