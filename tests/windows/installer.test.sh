#!/usr/bin/env bash
# windows.installer: the installer made by scripts/package-windows.sh from the built lanwo.exe,
# run under Wine the way a user or an administrator runs it.
#   1. On Windows 7 it refuses (exit code 2) and installs nothing.
#   2. Silent install into a folder with a Chinese name (/S /D=): the program answers -v with
#      the installer's version and passes -selftest; the Start-menu and desktop shortcuts lead
#      to it; the Add/Remove Programs entry under HKCU names it. The silent uninstall, run in
#      place (_?=) so it can be waited for, removes the program, the shortcuts and the entry,
#      and keeps the data folder with its files, and the per-user data folder
#      %LOCALAPPDATA%\lanwo too.
#      A second install without /D= goes to the same folder.
#   3. Silent install into the default folder %LOCALAPPDATA%\Programs\lanwo, where the program
#      keeps its data in the folder's data (it is writable). While the program runs the
#      uninstaller refuses (exit code 2) and removes nothing. Then the uninstall the way
#      Add/Remove Programs runs it (QuietUninstallString: the uninstaller copies itself to the
#      temporary folder and returns at once); the test waits for its result.
# Runs in a Wine prefix of its own with a HOME of its own: Wine links the user's Desktop to
# $HOME, and the shortcuts must land in the test's folder, not in the real home.
# Run by ctest with LANWO_EXE (the built lanwo.exe) and WINE set; LANWO_KEEP_TMP=1 keeps the
# temporary folder for a look afterwards.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
EXE=${LANWO_EXE:?LANWO_EXE names the built lanwo.exe}
WINE=${WINE:-wine}
WINESERVER=$(dirname "$(command -v "$WINE")")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver

PRODUCT=岚沃公众号上传
UNINST_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\lanwo'
VERSION=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$SRC/src/app/version.h")

TMP=$(mktemp -d "${TMPDIR:-/tmp}/lanwo-installer.XXXXXX")
export HOME=$TMP/home WINEPREFIX=$TMP/wine WINEDEBUG=-all LC_ALL=C.UTF-8
# No Mono or Gecko prompts; no Linux menu entries for the shortcuts (winemenubuilder).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  if [ "${LANWO_KEEP_TMP:-}" = 1 ]; then echo "kept $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT  # ctest's time-out: clean up all the same

step() { echo "--- $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds (a generous bound: the machine is busy).
wait_for() {
  local limit=$1 what=$2 end
  shift 2
  end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "not within ${limit} s: $what"
    sleep 0.5
  done
}
# Every run has a bound: an installer waiting for an answer nobody gives fails the test.
win() { timeout --kill-after=10 600 "$WINE" "$@"; }
winpath() { "$WINE" winepath.exe -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { "$WINE" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
key_exists() { "$WINE" reg.exe query "$UNINST_KEY" >/dev/null 2>&1; }
key_gone() { ! key_exists; }
# The entry as text (reg export writes UTF-16; reg query would print the Chinese texts in the
# console's code page).
key_text() {
  rm -f "$TMP/key.reg"
  "$WINE" reg.exe export "$UNINST_KEY" "$(winpath "$TMP")\\key.reg" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$TMP/key.reg" | tr -d '\r'
}
expect_value() { # NAME VALUE: the entry holds "NAME"="VALUE" (VALUE as a .reg file writes it)
  grep -qxF "\"$1\"=\"$2\"" <<<"$KEY" || fail "uninstall entry: expected \"$1\"=\"$2\" in:
$KEY"
}
# LINK TEXT...: the shell link holds each TEXT as UTF-16.
hexof() { od -An -tx1 -v | tr -s ' \n' ' '; }
link_names() {
  local link=$1 have want
  shift
  have=" $(hexof <"$link") "
  for text in "$@"; do
    want=$(printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE | hexof)
    want=${want# }
    want=${want% }
    [[ $have == *" $want "* ]] || return 1
  done
}
regstr() { sed 's/\\/\\\\/g; s/"/\\"/g' <<<"$1"; }  # a text as .reg files write it

[ -f "$EXE" ] || fail "no program at $EXE"
[ -n "$VERSION" ] || fail "no version in src/app/version.h"

step "the installer from $EXE"
SETUP=$("$SRC/scripts/package-windows.sh" --exe "$EXE" --out "$TMP/out")
[ "$SETUP" = "$TMP/out/lanwo-setup-$VERSION.exe" ] || fail "installer named $SETUP, expected lanwo-setup-$VERSION.exe"

step "a Wine prefix of the test's own"
win wineboot.exe -i >/dev/null 2>&1
USERDIR=$(unixpath 'C:\users\'"$(id -un)")
[ -d "$USERDIR" ] || fail "no profile folder for $(id -un) in the prefix"
LOCALAPPDATA_U=$USERDIR/AppData/Local
START_DIR=$USERDIR/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/$PRODUCT
START_LINK=$START_DIR/$PRODUCT.lnk
START_UNINST_LINK=$START_DIR/卸载\ $PRODUCT.lnk
DESKTOP_LINK=$(readlink -f "$USERDIR/Desktop")/$PRODUCT.lnk
case "$DESKTOP_LINK" in "$TMP"/*) ;; *) fail "the prefix's Desktop is outside the test's folder: $DESKTOP_LINK" ;; esac

# 1. Windows 7 (Wine's default version) is refused before anything is written.
step "Windows 7: refused"
INST7=$TMP/win7
set +e
win "$SETUP" /S "/D=$(winpath "$INST7")"
rc=$?
set -e
[ $rc -eq 2 ] || fail "the installer on Windows 7 ended with $rc, expected 2 (aborted)"
[ ! -e "$INST7" ] || fail "the installer on Windows 7 made $INST7"
[ ! -e "$START_DIR" ] && [ ! -e "$DESKTOP_LINK" ] || fail "the installer on Windows 7 made shortcuts"
key_gone || fail "the installer on Windows 7 wrote the uninstall entry"

win reg.exe add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
win cmd.exe /c ver 2>/dev/null | grep -q 'Windows 10' || fail "the prefix does not say Windows 10"

# 2. A folder of the user's choice, with a Chinese name.
INST=$TMP/岚沃安装
INST_W=$(winpath "$INST")
step "silent install into $INST_W"
win "$SETUP" /S "/D=$INST_W"
[ -f "$INST/lanwo.exe" ] || fail "no lanwo.exe in $INST"
[ -f "$INST/uninstall.exe" ] || fail "no uninstall.exe in $INST"
cmp -s "$EXE" "$INST/lanwo.exe" || fail "the installed lanwo.exe differs from $EXE"

step "the installed program"
out=$(win "$INST/lanwo.exe" -v 2>/dev/null | tr -d '\r')
[ "$out" = "$PRODUCT $VERSION" ] || fail "lanwo.exe -v printed '$out', expected '$PRODUCT $VERSION'"
win "$INST/lanwo.exe" -selftest >"$TMP/selftest.log" 2>&1 || { cat "$TMP/selftest.log"; fail "lanwo.exe -selftest failed"; }
# The folder is writable, Chinese name or not: the program keeps its data inside it.
[ -f "$INST/data/.lanwo.lock" ] || fail "the installed program did not keep its data in $INST/data"
[ ! -e "$LOCALAPPDATA_U/lanwo" ] || fail "the installed program kept its data in %LOCALAPPDATA%\\lanwo"

step "shortcuts"
for l in "$START_LINK" "$START_UNINST_LINK" "$DESKTOP_LINK"; do
  [ -f "$l" ] || fail "no shortcut $l"
done
# A shell link keeps its target as an item list (one UTF-16 name per folder) and, for
# Explorer, the icon's full path in UTF-16: the program's own file.
for l in "$START_LINK" "$DESKTOP_LINK"; do
  link_names "$l" "$(basename "$INST")" lanwo.exe "$INST_W\\lanwo.exe" || fail "the shortcut $l does not lead to $INST_W\\lanwo.exe"
done
link_names "$START_UNINST_LINK" "$(basename "$INST")" uninstall.exe "$INST_W\\uninstall.exe" ||
  fail "the uninstall shortcut does not lead to $INST_W\\uninstall.exe"

step "the Add/Remove Programs entry"
KEY=$(key_text) || fail "no uninstall entry $UNINST_KEY"
expect_value DisplayName "$PRODUCT"
expect_value DisplayVersion "$VERSION"
expect_value InstallLocation "$(regstr "$INST_W")"
expect_value UninstallString "$(regstr "\"$INST_W\\uninstall.exe\"")"
expect_value QuietUninstallString "$(regstr "\"$INST_W\\uninstall.exe\" /S")"
expect_value DisplayIcon "$(regstr "$INST_W\\lanwo.exe")"

mkdir -p "$INST/data/profiles/a1" "$LOCALAPPDATA_U/lanwo"
echo '{"accounts":[]}' >"$INST/data/store.json"
echo cookie >"$INST/data/profiles/a1/Cookies"
echo kept >"$LOCALAPPDATA_U/lanwo/store.json"

step "installing again without /D= goes to the same folder"
win "$SETUP" /S
[ ! -e "$LOCALAPPDATA_U/Programs/lanwo" ] || fail "the second install went to the default folder, not to $INST_W"
cmp -s "$EXE" "$INST/lanwo.exe" || fail "the second install left no lanwo.exe in $INST"
[ "$(cat "$INST/data/store.json" 2>/dev/null)" = '{"accounts":[]}' ] || fail "the second install touched $INST/data"

step "silent uninstall, in place"
win "$INST/uninstall.exe" /S "_?=$INST_W"
[ ! -e "$INST/lanwo.exe" ] || fail "the uninstaller left lanwo.exe"
for l in "$START_LINK" "$START_UNINST_LINK" "$DESKTOP_LINK"; do
  [ ! -e "$l" ] || fail "the uninstaller left the shortcut $l"
done
[ ! -e "$START_DIR" ] || fail "the uninstaller left the Start-menu folder $START_DIR"
key_gone || fail "the uninstaller left the entry $UNINST_KEY"
[ "$(cat "$INST/data/store.json" 2>/dev/null)" = '{"accounts":[]}' ] || fail "the uninstaller removed $INST/data/store.json"
[ "$(cat "$INST/data/profiles/a1/Cookies" 2>/dev/null)" = cookie ] || fail "the uninstaller removed a browser profile"
[ "$(cat "$LOCALAPPDATA_U/lanwo/store.json" 2>/dev/null)" = kept ] || fail "the uninstaller touched %LOCALAPPDATA%\\lanwo"
# What is left: the data folder, and the uninstaller that ran in place (it cannot remove itself).
left=$(cd "$INST" && ls -A | grep -vxF data | grep -vxF uninstall.exe || true)
[ -z "$left" ] || fail "the uninstaller left in $INST: $left"

# 3. The default folder, uninstalled the way Add/Remove Programs does it.
DEF=$LOCALAPPDATA_U/Programs/lanwo
step "silent install into the default folder"
win "$SETUP" /S
[ -f "$DEF/lanwo.exe" ] && [ -f "$DEF/uninstall.exe" ] || fail "nothing installed in $DEF"
[ -f "$START_LINK" ] && [ -f "$DESKTOP_LINK" ] || fail "no shortcuts for the default install"
KEY=$(key_text) || fail "no uninstall entry after the default install"
expect_value InstallLocation "$(regstr 'C:\users\'"$(id -un)"'\AppData\Local\Programs\lanwo')"
# Installed per user, the folder is writable: the program's data folder is the one inside it.
win "$DEF/lanwo.exe" -selftest >"$TMP/selftest.log" 2>&1 || { cat "$TMP/selftest.log"; fail "lanwo.exe -selftest failed"; }
[ -f "$DEF/data/.lanwo.lock" ] || fail "the installed program did not keep its data in $DEF/data"
# A release the update check downloaded (data\updates) is data as well.
mkdir -p "$DEF/data/updates"
echo release >"$DEF/data/updates/lanwo-setup-9.9.9.exe"

step "no uninstall while the program runs"
LANWO_CONSOLE_ORIGIN=http://127.0.0.1:9 "$WINE" "$DEF/lanwo.exe" -devserver 127.0.0.1:0 >"$TMP/devserver.log" 2>&1 &
running=$!
wait_for 300 "the installed program serves" grep -q '开发服务器已启动' "$TMP/devserver.log"
set +e
win "$DEF/uninstall.exe" /S "_?=$(winpath "$DEF")"
rc=$?
set -e
[ $rc -eq 2 ] || fail "the uninstaller ended with $rc while the program ran, expected 2 (aborted)"
[ -f "$DEF/lanwo.exe" ] && [ -f "$DEF/uninstall.exe" ] && [ -f "$START_LINK" ] && [ -f "$DESKTOP_LINK" ] && key_exists ||
  fail "the uninstaller removed parts of the program while it ran"
kill -KILL $running
wait $running 2>/dev/null || true

step "uninstall as Add/Remove Programs runs it"
win "$DEF/uninstall.exe" /S
gone() { [ ! -e "$DEF/lanwo.exe" ] && [ ! -e "$DEF/uninstall.exe" ] && [ ! -e "$START_LINK" ] && [ ! -e "$DESKTOP_LINK" ] && key_gone; }
wait_for 300 "the uninstaller's copy removes the program, its shortcuts and its entry" gone
[ "$(cat "$DEF/data/updates/lanwo-setup-9.9.9.exe" 2>/dev/null)" = release ] || fail "the uninstaller removed $DEF/data/updates"
[ "$(cd "$DEF" && ls -A)" = data ] || fail "left in $DEF: $(cd "$DEF" && ls -A | tr '\n' ' ')"

echo "PASS"
