#!/usr/bin/env bash
# The Windows release as users get it, under Wine: the executable alone, the window's (absent) icon,
# the "Check for updates" click test built in the release configuration, the zip, the installer in a
# fresh prefix (install, upgrade, refusal while running, uninstall that keeps the launcher data),
# signing, and packaging's refusals. One PASS/FAIL line per check; exit status 1 when any failed.
#   tests/release/windows-release-test.sh OUT_DIR   (the folder scripts/package.sh filled)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(cd "${1:?usage: windows-release-test.sh OUT_DIR}" && pwd)
version=$("$root/scripts/project-version.sh")
bin=$root/build/windows-release/bin
work=$root/build/release-test/windows
exe=$out/elvo-launcher.exe
zip=$out/elvo-launcher-$version-windows-x86_64.zip
setup=$out/elvo-launcher-$version-setup.exe
python=/usr/bin/python3  # Debian's, with python3-pefile

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
windows_path() { echo "Z:${1//\//\\}"; }
# wine_run SECONDS PROGRAM ARGS...: its exit status, never waiting for ever.
wine_run() { local limit=$1; shift; timeout --kill-after=10 "$limit" wine "$@" >>"$work/wine.log" 2>&1; }
tree_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

for artefact in "$exe" "$zip" "$setup"; do
  [[ -f $artefact ]] || { fail "no $(basename "$artefact") in $out"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"

echo "== The executable as Windows reads it"
"$python" "$root/tests/release/pe_check.py" "$exe" "$version" elvo-launcher.exe || failures=$((failures + 1))
# The same reader on a Qt program without the launcher's resources must find them missing.
if "$python" "$root/tests/release/pe_check.py" "$bin/minimal-qt-window.exe" "$version" peer >"$work/peer-check.txt"; then
  fail "the reader finds the version, icon and manifest missing in a program without them"
else
  expect "the reader finds the version, icon and manifest missing in a program without them" \
    test "$(grep -c '^FAIL' "$work/peer-check.txt")" -ge 9
fi

source "$root/scripts/wine-session.sh"
trap wine_session_end EXIT
wine_session_env "$work/wine"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
wine_session_display
wine_session_prefix >/dev/null || { fail "a fresh Wine prefix"; exit 1; }
local_app_data=$(winepath -u "$(timeout 60 wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
appdata=$(winepath -u "$(timeout 60 wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
[[ -d $local_app_data && -d $appdata ]] || { fail "the prefix's user folders ($local_app_data, $appdata)"; exit 1; }

echo "== Alone in an empty folder"
mkdir -p "$work/alone"
cp "$exe" "$work/alone/"
expect "the executable alone in an empty folder passes --smoke-test" wine_run 120 "$work/alone/elvo-launcher.exe" --smoke-test
# The manifest sets the DPI awareness; Qt, told so, must not try to set it again (Wine refuses that).
timeout --kill-after=10 120 wine "$work/alone/elvo-launcher.exe" --smoke-test >"$work/alone/stdout.txt" 2>"$work/alone/stderr.txt"
expect "a start under Wine prints no failure to set the DPI awareness" \
  bash -c '! grep -i "DpiAwareness" "$1"' _ "$work/alone/stderr.txt"
expect "the window has no icon of its own" \
  bash "$root/tests/windows/window-icon-test.sh" "$bin/elvo-window-icon-check.exe" "$work/alone/elvo-launcher.exe"

echo "== The \"Check for updates\" click test, built static with the release flags, over real HTTPS"
wine_session_tls_relay "$work/tls"
if CARGO_HOME="$(windows_path "$root/build/windows-release/fake-toolchain")" timeout --kill-after=10 300 wine \
    "$bin/main_window_windows_test.exe" --gtest_filter='WindowWindows.CheckForUpdates*' >"$work/gui-test.txt" 2>&1 &&
    grep -q '\[  PASSED  \] 1 test' "$work/gui-test.txt"; then
  pass "the click test passes in the release configuration"
else
  fail "the click test passes in the release configuration"
  tail -30 "$work/gui-test.txt"
fi

echo "== The portable zip"
mkdir -p "$work/zip"
bsdtar -xf "$zip" -C "$work/zip"
unpacked=$work/zip/elvo-launcher-$version
expected_entries=$({ printf '%s\n' elvo-launcher.exe README.txt LICENSE.txt
  (cd "$root/packaging/notices" && ls ./*.txt | sed 's|^\./|notices/|'); } | sort -u)
expect "the zip holds the executable, README, licence and notices in one folder" \
  test "$(cd "$unpacked" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)" = "$expected_entries"
expect "the zip's executable is the released one" cmp -s "$unpacked/elvo-launcher.exe" "$exe"
expect "the zip's README names the version" grep -q "Elvo Launcher $version" "$unpacked/README.txt"
expect "the zip's program passes --smoke-test" wine_run 120 "$unpacked/elvo-launcher.exe" --smoke-test

echo "== The installer, in the fresh prefix"
program_dir="$local_app_data/Programs/Elvo Launcher"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Elvo Launcher.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ElvoLauncher'
reg_value() { timeout 60 wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print}'; }
data_dir="$local_app_data/elvo-launcher"

# A folder that holds other files (a 'notices' folder among them) and no earlier install is refused,
# silently and by hand, and left as it was.
foreign=$work/foreign
mkdir -p "$foreign/notices"
printf 'my notes\n' >"$foreign/notes.txt"
printf 'not the launcher'"'"'s\n' >"$foreign/notices/mine.txt"
foreign_before=$(tree_sums "$foreign")
wine_run 180 "$setup" /S "/D=$(windows_path "$foreign")"
refused=$?
expect "into a folder with other files, the installer with /S is refused (status $refused)" test "$refused" -ne 0
expect "the refused install left that folder byte for byte" test "$(tree_sums "$foreign")" = "$foreign_before"
expect "the refused install wrote no uninstall key" test -z "$(reg_value DisplayName)"
timeout --kill-after=10 180 wine "$setup" "/D=$(windows_path "$foreign")" >>"$work/wine.log" 2>&1 &
interactive_pid=$!
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Setup" 1 60 >"$work/foreign-dialog.txt" 2>>"$work/wine.log"
expect "run by hand, the installer says the folder holds other files" \
  grep -qF "already holds other files and no earlier installation of Elvo Launcher" "$work/foreign-dialog.txt"
wait "$interactive_pid"
refused=$?
expect "run by hand, it ends without installing (status $refused)" test "$refused" -ne 0
expect "run by hand, it left that folder byte for byte" test "$(tree_sums "$foreign")" = "$foreign_before"

expect "the installer with /S ends with status 0" wine_run 180 "$setup" /S
expect "the program folder holds the executable" cmp -s "$program_dir/elvo-launcher.exe" "$exe"
expect "the program folder holds the uninstaller, README, licence and notices" \
  test -f "$program_dir/uninstall.exe" -a -f "$program_dir/README.txt" -a -f "$program_dir/LICENSE.txt" -a -f "$program_dir/notices/qt.txt"
expect "the Start-menu shortcut exists" test -f "$shortcut"
expect "the uninstall key names the product" test "$(reg_value DisplayName)" = "Elvo Launcher"
expect "the uninstall key's DisplayVersion is $version" test "$(reg_value DisplayVersion)" = "$version"
expect "the uninstall key names the publisher" test -n "$(reg_value Publisher)"
expect "the uninstall key's icon is the executable's" grep -qi 'elvo-launcher.exe' <<<"$(reg_value DisplayIcon)"
expect "the uninstall key gives a size" grep -q '^0x[0-9a-f]*[1-9a-f]' <<<"$(reg_value EstimatedSize)"
expect "the uninstall key gives the uninstall command" grep -qi 'uninstall.exe"$' <<<"$(reg_value UninstallString)"
expect "the uninstall key gives the quiet uninstall command" grep -qi 'uninstall.exe" /S$' <<<"$(reg_value QuietUninstallString)"
expect "the installed program passes --smoke-test" wine_run 120 "$program_dir/elvo-launcher.exe" --smoke-test
expect "the uninstall key gives the home page (URLInfoAbout)" grep -q '^https://' <<<"$(reg_value URLInfoAbout)"
expect "the uninstall key gives today as InstallDate" test "$(reg_value InstallDate)" = "$(date +%Y%m%d)"
installed_names=$(cd "$program_dir" && find . -type f | sed 's|^\./||' | sort)
expect "the program folder's file list names exactly the installed files" \
  test "$(tr -d '\r' <"$program_dir/installed-files.txt" | tr '\\' / | sort)" = "$installed_names"
installed_kb=$(( ($(cd "$program_dir" && find . -type f -printf '%s\n' | awk '{sum += $1} END {print sum}') + 1023) / 1024 ))
expect "the uninstall key's size is what was installed ($installed_kb KiB)" \
  test "$(( $(reg_value EstimatedSize) ))" -eq "$installed_kb"
# name | program | what its version texts must say
version_cases=(
  "the uninstaller|$program_dir/uninstall.exe|FileDescription=Elvo Launcher $version uninstaller;OriginalFilename=uninstall.exe"
  "the installer|$setup|FileDescription=Elvo Launcher $version setup;OriginalFilename=elvo-launcher-$version-setup.exe"
)
for case in "${version_cases[@]}"; do
  IFS='|' read -r name program wanted <<<"$case"
  expect "$name has its own version texts ($wanted)" "$python" - "$program" "$wanted" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1])
texts = {k.decode(): v.decode() for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
         for table in info.StringTable for k, v in table.entries.items()}
sys.exit(0 if all(texts.get(k) == v for k, v in (item.split("=", 1) for item in sys.argv[2].split(";"))) else 1)
PY
done
expect "the installer's manifest declares per-monitor DPI awareness" "$python" - "$setup" <<'PY'
import re, sys, pefile
pe = pefile.PE(sys.argv[1])
manifest = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == pefile.RESOURCE_TYPE["RT_MANIFEST"])
data = manifest.directory.entries[0].directory.entries[0].data.struct
text = pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
awareness = re.search(r"<dpiAwareness[^>]*>([^<]*)<", text)
sys.exit(0 if awareness and awareness.group(1).split(",")[0].strip() == "PerMonitorV2" else 1)
PY

# The launcher's data, which nothing of the installer may touch.
mkdir -p "$data_dir/0" "$data_dir/1"
printf '0 v0.1.0\n' >"$data_dir/installed"
printf 'C:\\games\\Elvo (USA).iso' >"$data_dir/disc-path"
head -c 100000 /dev/urandom >"$data_dir/0/elvo-windows-x86_64.exe"
printf 'compiling elvo\n' >"$data_dir/build.log"
data_before=$(tree_sums "$data_dir")

expect "the same installer again with /S ends with status 0" wine_run 180 "$setup" /S
expect "after reinstalling, the program is still the released one" cmp -s "$program_dir/elvo-launcher.exe" "$exe"

# A newer build: the same files under the next version number, made with the release's own script.
newer=${version%.*}.$((${version##*.} + 1))
makensis -V4 -DVERSION="$newer" -DSTAGE="$unpacked" -DOUTFILE="$work/setup-$newer.exe" \
  -DICON="$root/packaging/icon/elvo-launcher.ico" "$root/packaging/windows/elvo-launcher.nsi" >"$work/makensis.log" 2>&1 ||
  fail "makensis for the newer build"
# The welcome and finish pages show the project's picture, drawn at the page's size for 100, 150, 200 %.
for scale_size in "100 164 314" "150 246 471" "200 328 628"; do
  read -r scale width height <<<"$scale_size"
  picture=$root/packaging/windows/wizard/wizard-$scale.bmp
  expect "the installer carries the wizard picture for $scale % (${width}x${height})" \
    bash -c 'grep -qE "File: \"wizard-$1.bmp\"|WELCOMEFINISHPAGE_BITMAP\"=.*wizard-$1.bmp" "$2" && "$3" -c "import struct,sys; d=open(sys.argv[1],\"rb\").read(26); sys.exit(0 if d[:2]==b\"BM\" and struct.unpack(\"<ii\", d[18:26])==(int(sys.argv[2]),int(sys.argv[3])) else 1)" "$4" "$5" "$6"' \
    _ "$scale" "$work/makensis.log" "$python" "$picture" "$width" "$height"
done
expect "the wizard picture is not NSIS's stock one" bash -c '! cmp -s "$1" /usr/share/nsis/Contrib/Graphics/Wizard/win.bmp' _ \
  "$root/packaging/windows/wizard/wizard-100.bmp"
expect "the newer installer over the older one ends with status 0" wine_run 180 "$work/setup-$newer.exe" /S
expect "after the upgrade, DisplayVersion is $newer" test "$(reg_value DisplayVersion)" = "$newer"
expect "after the upgrade, the program is in the same folder" cmp -s "$program_dir/elvo-launcher.exe" "$exe"
expect "after the upgrade, one Start-menu shortcut" \
  test "$(find "$appdata/Microsoft/Windows/Start Menu/Programs" -iname 'Elvo Launcher*.lnk' | wc -l)" -eq 1
# An install exists: another folder is refused, so there is never a second copy the Apps entry does not name.
elsewhere=$work/elsewhere
wine_run 180 "$work/setup-$newer.exe" /S "/D=$(windows_path "$elsewhere")"
refused=$?
expect "with an install in place, /S into another folder is refused (status $refused)" test "$refused" -ne 0
expect "the refused install made no second copy" test ! -e "$elsewhere/elvo-launcher.exe"
expect "the Apps entry still names the one install" test "$(winepath -u "$(reg_value InstallLocation)" 2>/dev/null)" = "$program_dir"

# While the launcher runs (a normal start; its release check can only reach a closed port on
# 127.0.0.1), an upgrade is refused and changes nothing.
ALL_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 timeout --kill-after=10 300 \
  wine "$program_dir/elvo-launcher.exe" >>"$work/wine.log" 2>&1 &
running_pid=$!
launcher_window() { xwininfo -root -tree | grep -qF '"Elvo Launcher": ("elvo-launcher.exe"'; }
for _ in $(seq 300); do launcher_window && break; sleep 0.2; done
expect "the installed launcher's window is open" launcher_window
program_before=$(tree_sums "$program_dir")
wine_run 180 "$setup" /S
refused=$?
expect "an upgrade while the launcher runs is refused (status $refused)" test "$refused" -ne 0
expect "the refused upgrade changed no file of the program" test "$(tree_sums "$program_dir")" = "$program_before"
expect "the refused upgrade left DisplayVersion at $newer" test "$(reg_value DisplayVersion)" = "$newer"
expect "the launcher still runs after the refused upgrade" kill -0 "$running_pid"
# Run by hand, the installer says why and what to do; Cancel leaves everything as it was.
timeout --kill-after=10 180 wine "$setup" >>"$work/wine.log" 2>&1 &
interactive_pid=$!
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Setup" 2 60 >"$work/dialog.txt" 2>>"$work/wine.log"
expect "run by hand while the launcher runs, the installer says to close it" \
  grep -qF "text: Elvo Launcher is running. Close it, then choose Retry." "$work/dialog.txt"
wait "$interactive_pid"
cancelled=$?
expect "after Cancel the installer ends without installing (status $cancelled)" test "$cancelled" -ne 0
expect "after Cancel no file of the program changed" test "$(tree_sums "$program_dir")" = "$program_before"
expect "the launcher still runs after the refusals" kill -0 "$running_pid"
timeout 60 wine taskkill /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
for _ in $(seq 150); do kill -0 "$running_pid" 2>/dev/null || break; sleep 0.2; done
kill "$running_pid" 2>/dev/null && timeout 60 wine taskkill /F /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
wait "$running_pid" 2>/dev/null

# The launcher started after the installer's window opened: Install checks again before it changes
# anything, with the same message, and Cancel leaves the program and its Apps entry as they were.
registry_dump() { timeout 60 wine reg query "$key" 2>/dev/null | tr -d '\r' | sort; }
window_count() { xwininfo -root -tree | grep -cF "\"$1\": ("; }
program_before=$(tree_sums "$program_dir")
registry_before=$(registry_dump)
timeout --kill-after=10 180 wine "$work/setup-$newer.exe" >>"$work/wine.log" 2>&1 &
interactive_pid=$!
for _ in $(seq 300); do (($(window_count "Elvo Launcher Setup") >= 1)) && break; sleep 0.2; done
ALL_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 timeout --kill-after=10 300 \
  wine "$program_dir/elvo-launcher.exe" >>"$work/wine.log" 2>&1 &
running_pid=$!
for _ in $(seq 300); do launcher_window && break; sleep 0.2; done
expect "the launcher, started after the installer opened, has its window" launcher_window
# Next on the welcome page: an upgrade has no folder page, so installing starts.
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Setup" 1 60 >"$work/next.txt" 2>>"$work/wine.log"
for _ in $(seq 300); do (($(window_count "Elvo Launcher Setup") >= 2)) && break; sleep 0.2; done
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Setup" 2 60 >"$work/late-dialog.txt" 2>>"$work/wine.log"
expect "the installer checks again when Install starts and says to close the launcher" \
  grep -qF "text: Elvo Launcher is running. Close it, then choose Retry." "$work/late-dialog.txt"
for _ in $(seq 150); do kill -0 "$interactive_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$interactive_pid" 2>/dev/null; then
  fail "after Cancel the installer ends"
  timeout 60 wine taskkill /F /IM "setup-$newer.exe" >>"$work/wine.log" 2>&1
fi
wait "$interactive_pid"
cancelled=$?
expect "after Cancel it ends without installing (status $cancelled)" test "$cancelled" -ne 0
expect "the refused late install changed no file of the program" test "$(tree_sums "$program_dir")" = "$program_before"
expect "the refused late install left the Apps entry as it was" test "$(registry_dump)" = "$registry_before"
expect "the launcher still runs after the late refusal" kill -0 "$running_pid"
timeout 60 wine taskkill /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
for _ in $(seq 150); do kill -0 "$running_pid" 2>/dev/null || break; sleep 0.2; done
kill "$running_pid" 2>/dev/null && timeout 60 wine taskkill /F /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
wait "$running_pid" 2>/dev/null

# The same for the uninstaller: started by hand, then the launcher, then Uninstall. Its page's title
# ends in a space (the page's own caption), its message box's does not.
timeout --kill-after=10 180 wine "$program_dir/uninstall.exe" >>"$work/wine.log" 2>&1
for _ in $(seq 300); do (($(window_count "Elvo Launcher Uninstall ") >= 1)) && break; sleep 0.2; done
ALL_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 timeout --kill-after=10 300 \
  wine "$program_dir/elvo-launcher.exe" >>"$work/wine.log" 2>&1 &
running_pid=$!
for _ in $(seq 300); do launcher_window && break; sleep 0.2; done
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Uninstall " 1 60 >"$work/next.txt" 2>>"$work/wine.log"
for _ in $(seq 300); do (($(window_count "Elvo Launcher Uninstall") >= 1)) && break; sleep 0.2; done
timeout 120 wine "$bin/elvo-dialog-answer.exe" "Elvo Launcher Uninstall" 2 60 >"$work/late-uninstall.txt" 2>>"$work/wine.log"
expect "the uninstaller checks again when Uninstall starts and says to close the launcher" \
  grep -qF "text: Elvo Launcher is running. Close it, then choose Retry." "$work/late-uninstall.txt"
# It runs on from a copy of itself: give that time to end.
for _ in $(seq 100); do (($(window_count "Elvo Launcher Uninstall ") == 0)) && break; sleep 0.2; done
expect "after Cancel the uninstaller ends" test "$(window_count "Elvo Launcher Uninstall ")" -eq 0
expect "the refused late uninstall removed no file of the program" test "$(tree_sums "$program_dir")" = "$program_before"
expect "the refused late uninstall left the Apps entry as it was" test "$(registry_dump)" = "$registry_before"
timeout 60 wine taskkill /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
for _ in $(seq 150); do kill -0 "$running_pid" 2>/dev/null || break; sleep 0.2; done
kill "$running_pid" 2>/dev/null && timeout 60 wine taskkill /F /IM elvo-launcher.exe >>"$work/wine.log" 2>&1
wait "$running_pid" 2>/dev/null
timeout 60 wine taskkill /F /IM Un.exe >>"$work/wine.log" 2>&1  # a copy left running would hold the folder

# A file that cannot be written part way (here a folder in the way of the last notice) stops the
# install with the old version whole and no new file left behind.
last_notice=$(cd "$unpacked" && find notices -type f | LC_ALL=C sort | tail -1)
mkdir -p "$program_dir/$last_notice.elvo-new"
program_before=$(tree_sums "$program_dir")
wine_run 180 "$work/setup-$newer.exe" /S
status=$?
expect "an install that cannot write a file fails (status $status)" test "$status" -ne 0
expect "the failed install left every file of the old version as it was" test "$(tree_sums "$program_dir")" = "$program_before"
expect "the failed install left the Apps entry as it was" test "$(registry_dump)" = "$registry_before"
rmdir "$program_dir/$last_notice.elvo-new"

wine_run 180 "$program_dir/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; wait until it has finished.
for _ in $(seq 300); do [[ -e $program_dir ]] || break; sleep 0.2; done
expect "the uninstaller with /S removes the program folder" test ! -e "$program_dir"
expect "the uninstaller removes the Start-menu shortcut" test ! -e "$shortcut"
expect "the uninstaller removes the uninstall key" test -z "$(reg_value DisplayName)"
expect "the uninstaller leaves the launcher data byte for byte" test "$(tree_sums "$data_dir")" = "$data_before"

# Files of the user's own in the program folder: an install over them counts only its own size, and
# the uninstaller removes only what was installed.
wine_run 180 "$setup" /S
mkdir -p "$program_dir/notices" "$program_dir/saves"
printf 'my notes\n' >"$program_dir/notes.txt"
printf 'mine\n' >"$program_dir/notices/mine.txt"
head -c 3000000 /dev/urandom >"$program_dir/saves/big.bin"
own=(notes.txt notices/mine.txt saves/big.bin)
own_before=$(cd "$program_dir" && sha256sum "${own[@]}")
expect "an install over the user's own files in its folder ends with status 0" wine_run 180 "$setup" /S
installed_kb=$(( ($(tr -d '\r' <"$program_dir/installed-files.txt" | tr '\\' / | (cd "$program_dir" && xargs -d '\n' stat -c %s) | awk '{sum += $1} END {print sum}') + 1023) / 1024 ))
expect "its size counts only what it installed ($installed_kb KiB)" test "$(( $(reg_value EstimatedSize) ))" -eq "$installed_kb"
wine_run 180 "$program_dir/uninstall.exe" /S
for _ in $(seq 300); do [[ -e $program_dir/uninstall.exe ]] || break; sleep 0.2; done
expect "the uninstaller keeps the user's own files byte for byte" \
  test "$(cd "$program_dir" 2>/dev/null && sha256sum "${own[@]}")" = "$own_before"
expect "the uninstaller removes everything it installed" \
  test "$(cd "$program_dir" && find . -type f | sed 's|^\./||' | sort)" = "$(printf '%s\n' "${own[@]}" | sort)"
expect "the uninstaller removes the uninstall key" test -z "$(reg_value DisplayName)"
rm -rf "$program_dir"

echo "== Signing"
if [[ -z ${ELVO_SIGN_CERT:-} ]]; then
  osslsigncode verify "$exe" >"$work/unsigned.txt" 2>&1
  expect "without a certificate the release still packages, unsigned" grep -qi 'no signature found' "$work/unsigned.txt"
else
  echo "(the release under test was signed with ELVO_SIGN_CERT; the unsigned case is not checked)"
fi
certs=$work/certs
mkdir -p "$certs"
make_cert() {  # make_cert NAME EXTENDED_KEY_USAGE
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Elvo Launcher test signer $1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=$2" \
    -keyout "$certs/$1.key" -out "$certs/$1.pem" >/dev/null 2>&1
}
make_cert signer codeSigning
make_cert other codeSigning
make_cert server serverAuth
printf 'not a certificate\n' >"$certs/garbage.pem"
if env -u ELVO_SIGN_KEY_PASSWORD -u ELVO_SIGN_TIMESTAMP_URL ELVO_SIGN_CERT="$certs/signer.pem" \
    ELVO_SIGN_KEY="$certs/signer.key" "$root/scripts/package-windows.sh" "$work/signed" \
    >"$work/signed.log" 2>&1; then
  mkdir -p "$work/signed/zip"
  bsdtar -xf "$work/signed/elvo-launcher-$version-windows-x86_64.zip" -C "$work/signed/zip"
  for signed in "$work/signed/elvo-launcher.exe" "$work/signed/zip/elvo-launcher-$version/elvo-launcher.exe" \
                "$work/signed/elvo-launcher-$version-setup.exe"; do
    osslsigncode verify -CAfile "$certs/signer.pem" "$signed" >"$work/verify.txt" 2>&1
    expect "${signed#"$work/signed/"} verifies against the test certificate" \
      grep -q 'Signature verification: ok' "$work/verify.txt"
  done
  # The uninstaller the signed installer writes is signed too.
  wine_run 180 "$work/signed/elvo-launcher-$version-setup.exe" /S
  osslsigncode verify -CAfile "$certs/signer.pem" "$program_dir/uninstall.exe" >"$work/verify.txt" 2>&1
  expect "the installed uninstaller verifies against the test certificate" grep -q 'Signature verification: ok' "$work/verify.txt"
  wine_run 180 "$program_dir/uninstall.exe" /S
else
  fail "packaging with a certificate"
  tail -20 "$work/signed.log"
fi

echo "== Packaging refuses bad input and leaves nothing half-made"
# name | environment | what the message must say
bad_cases=(
  "a certificate that is not one|ELVO_SIGN_CERT=$certs/garbage.pem ELVO_SIGN_KEY=$certs/signer.key|is not a PEM certificate"
  "a key of another certificate|ELVO_SIGN_CERT=$certs/signer.pem ELVO_SIGN_KEY=$certs/other.key|does not belong to the certificate"
  "a certificate not for code signing|ELVO_SIGN_CERT=$certs/server.pem ELVO_SIGN_KEY=$certs/server.key|not for code signing"
  "a certificate without its key|ELVO_SIGN_CERT=$certs/signer.pem|set both or neither"
  "no static SDK|ELVO_WIN_SDK_STATIC_TARBALL=$work/none.tar.xz ELVO_WIN_SDK_STATIC_DIR=$work/none|no static Windows SDK"
  "no makensis|ELVO_MAKENSIS=makensis-not-installed|makensis-not-installed is missing"
  "no osslsigncode to sign with|ELVO_OSSLSIGNCODE=osslsigncode-not-installed ELVO_SIGN_CERT=$certs/signer.pem ELVO_SIGN_KEY=$certs/signer.key|osslsigncode-not-installed is missing"
)
for case in "${bad_cases[@]}"; do
  IFS='|' read -r name environment message <<<"$case"
  bad_out=$work/bad
  rm -rf "$bad_out"
  mkdir -p "$bad_out"
  # An older run's artefacts must not survive a failed one either.
  touch "$bad_out/elvo-launcher.exe" "$bad_out/elvo-launcher-$version-setup.exe"
  env -u ELVO_SIGN_CERT -u ELVO_SIGN_KEY -u ELVO_SIGN_KEY_PASSWORD $environment "$root/scripts/package-windows.sh" "$bad_out" \
    >"$work/bad.log" 2>&1
  status=$?
  expect "$name: packaging fails (status $status)" test "$status" -ne 0
  expect "$name: the message says \"$message\"" grep -q "$message" "$work/bad.log"
  expect "$name: nothing is left in the output folder" test -z "$(ls -A "$bad_out")"
done

timeout 60 wineserver -k >/dev/null 2>&1
if ((failures)); then
  echo "windows-release-test: $failures check(s) FAILED (Wine's output: $work/wine.log)"
  exit 1
fi
echo "windows-release-test: all checks passed"
