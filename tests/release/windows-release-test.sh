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
wine_session_display
wine_session_prefix >/dev/null || { fail "a fresh Wine prefix"; exit 1; }
local_app_data=$(winepath -u "$(timeout 60 wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
appdata=$(winepath -u "$(timeout 60 wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
[[ -d $local_app_data && -d $appdata ]] || { fail "the prefix's user folders ($local_app_data, $appdata)"; exit 1; }

echo "== Alone in an empty folder"
mkdir -p "$work/alone"
cp "$exe" "$work/alone/"
expect "the executable alone in an empty folder passes --smoke-test" wine_run 120 "$work/alone/elvo-launcher.exe" --smoke-test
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
makensis -V1 -DVERSION="$newer" -DSTAGE="$unpacked" -DOUTFILE="$work/setup-$newer.exe" \
  -DICON="$root/packaging/icon/elvo-launcher.ico" "$root/packaging/windows/elvo-launcher.nsi" >"$work/makensis.log" 2>&1 ||
  fail "makensis for the newer build"
expect "the newer installer over the older one ends with status 0" wine_run 180 "$work/setup-$newer.exe" /S
expect "after the upgrade, DisplayVersion is $newer" test "$(reg_value DisplayVersion)" = "$newer"
expect "after the upgrade, the program is in the same folder" cmp -s "$program_dir/elvo-launcher.exe" "$exe"
expect "after the upgrade, one Start-menu shortcut" \
  test "$(find "$appdata/Microsoft/Windows/Start Menu/Programs" -iname 'Elvo Launcher*.lnk' | wc -l)" -eq 1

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

wine_run 180 "$program_dir/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; wait until it has finished.
for _ in $(seq 300); do [[ -e $program_dir ]] || break; sleep 0.2; done
expect "the uninstaller with /S removes the program folder" test ! -e "$program_dir"
expect "the uninstaller removes the Start-menu shortcut" test ! -e "$shortcut"
expect "the uninstaller removes the uninstall key" test -z "$(reg_value DisplayName)"
expect "the uninstaller leaves the launcher data byte for byte" test "$(tree_sums "$data_dir")" = "$data_before"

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
