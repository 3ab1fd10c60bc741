#!/usr/bin/env bash
# The Debian package as users get it: its files pass the desktop and AppStream validators and lintian, it
# holds what the install rules install, its program starts from the unpacked package, apt can install it
# here, and its Depends covers every shared library. Then the bad inputs of the packaging: each must stop
# with a message and leave no package behind.
# Usage: tests/release/linux-package-test.sh RELEASE_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:?usage: linux-package-test.sh RELEASE_DIR}" && pwd)
app_id=io.github.elvo_launcher.ElvoLauncher
version=$("$root/scripts/project-version.sh")
deb=$release/elvo-launcher_${version}_$(dpkg --print-architecture).deb
work=$(mktemp -d)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

[[ -f $deb ]] || { fail "no package $deb"; exit 1; }
pass "the package is there: $(basename "$deb")"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked" || { fail "dpkg-deb -x $deb"; exit 1; }
desktop=$unpacked/usr/share/applications/$app_id.desktop
metainfo=$unpacked/usr/share/metainfo/$app_id.metainfo.xml
program=$unpacked/usr/games/elvo-launcher

# --- Validators
check "desktop-file-validate passes on the desktop entry" desktop-file-validate "$desktop"
if appstreamcli validate --no-net --no-color --explain "$metainfo" >"$work/appstream.txt" 2>&1; then
  pass "appstreamcli validate --no-net passes on the metadata"
else
  fail "appstreamcli validate --no-net:"; sed 's/^/  /' "$work/appstream.txt"
fi

newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[[ $newest == "$version" ]] && pass "the newest AppStream release is the project version $version" ||
  fail "the newest AppStream release is '${newest}', the project version $version"
# The screenshot is named by the address it is published at: a path of this repository on its main branch.
shot=$(sed -n 's|.*<image type="source"[^>]*>https://raw.githubusercontent.com/[^/]*/[^/]*/main/\([^<]*\)</image>.*|\1|p' "$metainfo")
[[ -n $shot && -f $root/$shot ]] && pass "the screenshot's address names the kept image $shot" ||
  fail "the screenshot's address names no image kept in the repository (got '${shot}')"
# Software stores show the summary in one short line, and the screenshot at the size the metadata gives.
summary=$(sed -n 's|.*<summary>\(.*\)</summary>.*|\1|p' "$metainfo")
((${#summary} > 0 && ${#summary} <= 35)) && pass "the summary is at most 35 characters (${#summary}: $summary)" ||
  fail "the summary has ${#summary} characters, stores ask for about 35: $summary"
stated=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)".*|\1x\2|p' "$metainfo")
actual=$([[ -f $root/$shot ]] && file -b "$root/$shot" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
[[ -n $stated && $stated == "$actual" ]] && pass "the screenshot is the size the metadata gives ($stated)" ||
  fail "the screenshot is ${actual:-unreadable}, the metadata says ${stated:-nothing}"
grep -qx "Icon=$app_id" "$desktop" && grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" &&
  grep -q "<id>$app_id</id>" "$metainfo" && pass "desktop entry, icon and metadata share the id $app_id" ||
  fail "desktop entry, icon and metadata do not all use the id $app_id"

# --- lintian: no errors; a warning fails too unless it is listed here with its reason.
kept_warnings=()
# lintian keeps temporary files of its own (mldbm-elf-…) in TMPDIR after it ends.
mkdir -p "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  lintian: /'
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; else pass "lintian reports no error"; fi
unexpected=$(grep '^W: ' "$work/lintian.txt" | while read -r line; do
  tag=$(awk '{print $3}' <<<"$line")
  [[ " ${kept_warnings[*]} " == *" $tag "* ]] || echo "$tag"
done)
[[ -z $unexpected ]] && pass "lintian: no warning beyond the kept ones (${kept_warnings[*]:-none})" ||
  fail "lintian warnings not kept: $unexpected"

# --- The package holds what the install rules install, no more and no less.
installed=$work/installed
DESTDIR=$installed cmake --install "$root/build/package-linux" --prefix /usr >/dev/null 2>&1 ||
  fail "cmake --install of build/package-linux"
(cd "$installed" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work/rules.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$work/package.txt"
if diff -u "$work/rules.txt" "$work/package.txt" >"$work/contents.diff"; then
  pass "dpkg-deb -c lists exactly the files of the install rules ($(wc -l <"$work/package.txt") files)"
else
  fail "dpkg-deb -c differs from the install rules:"; sed 's/^/  /' "$work/contents.diff"
fi
promised=(usr/games/elvo-launcher "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/icons/hicolor/256x256/apps/$app_id.png"
  usr/share/doc/elvo-launcher/LICENSE usr/share/doc/elvo-launcher/copyright usr/share/doc/elvo-launcher/changelog.gz
  usr/share/man/man6/elvo-launcher.6.gz)
missing=()
for path in "${promised[@]}"; do grep -qx "$path" "$work/package.txt" || missing+=("$path"); done
((${#missing[@]} == 0)) && pass "the package holds the program, desktop entry, metadata, icons, licence and manual" ||
  fail "the package lacks: ${missing[*]}"
cmp -s "$root/packaging/icon/elvo-launcher.svg" "$unpacked/usr/share/icons/hicolor/scalable/apps/$app_id.svg" &&
  cmp -s "$root/packaging/icon/png/elvo-launcher-256.png" "$unpacked/usr/share/icons/hicolor/256x256/apps/$app_id.png" &&
  pass "the icons are the project's icon" || fail "the packaged icons are not the project's icon"
# The icon in every size the hicolor theme has a folder for, and only in such folders.
hicolor_index=/usr/share/icons/hicolor/index.theme
if [[ -f $hicolor_index ]]; then
  hicolor_dirs=$(sed -n 's/^Directories=//p' "$hicolor_index" | tr ',' '\n')
  sizes=() lacking=()
  for render in "$root"/packaging/icon/png/elvo-launcher-*.png; do
    size=${render##*-}
    size=${size%.png}
    grep -qx "${size}x${size}/apps" <<<"$hicolor_dirs" || continue
    sizes+=("$size")
    cmp -s "$render" "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" || lacking+=("$size")
  done
  ((${#sizes[@]} >= 8 && ${#lacking[@]} == 0)) && pass "the package holds the icon in each hicolor size rendered (${sizes[*]} px)" ||
    fail "the package lacks the icon in: ${lacking[*]:-} px (rendered in hicolor sizes: ${sizes[*]:-none})"
  stray=$(grep '^usr/share/icons/' "$work/package.txt" | sed 's|^usr/share/icons/hicolor/||; s|/[^/]*$||' |
    while read -r dir; do grep -qx "$dir" <<<"$hicolor_dirs" || echo "$dir"; done)
  [[ -z $stray ]] && pass "every icon is in a folder the hicolor theme lists" || fail "icons in folders hicolor does not list: $stray"
else
  fail "no $hicolor_index to check the icon sizes against (Debian package hicolor-icon-theme)"
fi
# The notices of what the package ships: its licence and copyright, not the Windows release's.
docs=$(grep '^usr/share/doc/' "$work/package.txt" | tr '\n' ' ')
[[ $docs == "usr/share/doc/elvo-launcher/LICENSE usr/share/doc/elvo-launcher/changelog.gz usr/share/doc/elvo-launcher/copyright " ]] &&
  pass "its documentation is its licence, copyright and changelog, nothing of the Windows release" ||
  fail "its documentation: $docs"
file_info=$(file -b "$program")
[[ $file_info == *stripped* && $file_info != *"not stripped"* ]] && pass "the program is stripped" ||
  fail "the program is not stripped: $file_info"

# --- The program taken out of the package starts: a smoke test on a private X server, and the error line
# without a display.
display_number=$((300 + RANDOM % 600))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
data=$work/data
DISPLAY=:$display_number QT_QPA_PLATFORM=xcb XDG_DATA_HOME=$data timeout 60 "$program" --smoke-test >"$work/smoke.txt" 2>&1
status=$?
[[ $status == 0 && ! -e $data/elvo-launcher ]] && pass "the unpacked program passes --smoke-test under Xvfb" ||
  fail "the unpacked program's --smoke-test ended with status $status: $(head -c 500 "$work/smoke.txt")"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=$data timeout 60 "$program" >"$work/nodisplay.txt" 2>&1
status=$?
[[ $status == 1 ]] && grep -q '^Error: ' "$work/nodisplay.txt" && pass "without a display it ends with its Error: line and status 1" ||
  fail "without a display: status $status, said: $(head -c 500 "$work/nodisplay.txt")"

# A normal start (its release check reaches only a closed local port): on X11 the window's class is the
# desktop entry's StartupWMClass, which is how desktops match it to the entry.
ALL_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 DISPLAY=:$display_number QT_QPA_PLATFORM=xcb \
  XDG_DATA_HOME=$work/data-normal timeout 60 "$program" >"$work/normal.txt" 2>&1 &
normal_pid=$!
window=
for _ in $(seq 150); do
  window=$(DISPLAY=:$display_number xwininfo -root -tree 2>/dev/null | awk '/"Elvo Launcher": \(/ {print $1; exit}')
  [[ -n $window ]] && break
  sleep 0.2
done
wm_class=$([[ -n $window ]] && DISPLAY=:$display_number xprop -id "$window" WM_CLASS 2>/dev/null)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ -n $startup_class ]] && grep -qF "\"$startup_class\"" <<<"$wm_class" &&
  pass "on X11 the window's class names the desktop entry's StartupWMClass ($startup_class)" ||
  fail "the window's WM_CLASS (${wm_class:-no window}) does not name the entry's StartupWMClass '$startup_class'"
kill "$normal_pid" 2>/dev/null
wait "$normal_pid" 2>/dev/null

# --- apt can install it here, and Depends covers every shared library with its run-time package.
if apt-get install --simulate "$deb" >"$work/apt.txt" 2>&1 && grep -q '^Inst elvo-launcher \|^Conf elvo-launcher \|elvo-launcher is already the newest' "$work/apt.txt"; then
  pass "apt-get install --simulate resolves the package"
else
  fail "apt-get install --simulate does not resolve:"; tail -n 15 "$work/apt.txt" | sed 's/^/  /'
fi
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
uncovered=()
for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owners=$(dpkg -S "*/$soname" 2>/dev/null | grep -v '^diversion' | cut -d: -f1 | tr ',' '\n' | sed 's/^ *//' | sort -u)
  found=
  for owner in $owners; do grep -qx "$owner" <<<"$depends_names" && found=$owner; done
  [[ -n $found ]] || uncovered+=("$soname(${owners//$'\n'/ })")
done
((${#uncovered[@]} == 0)) && pass "Depends names the package of every shared library ($(readelf -d "$program" | grep -c NEEDED))" ||
  fail "Depends ($depends) lacks: ${uncovered[*]}"
build_only=$(grep -E -- '-dev$|-dev-tools$|^(cmake|ninja-build|build-essential|g\+\+|gcc|pkg-config|dpkg-dev)$' <<<"$depends_names")
[[ -z $build_only ]] && pass "Depends names no build-only package" || fail "Depends names build-only packages: $build_only"
[[ $(dpkg-deb -f "$deb" Suggests) == cargo && $(dpkg-deb -f "$deb" Section) == games &&
   -n $(dpkg-deb -f "$deb" Maintainer) && -n $(dpkg-deb -f "$deb" Description) ]] &&
  pass "Suggests cargo, section games, maintainer and description filled in" ||
  fail "control fields: Suggests '$(dpkg-deb -f "$deb" Suggests)', Section '$(dpkg-deb -f "$deb" Section)'"

# --- Bad input: each stops with its message and leaves nothing in the output folder.
stops_cleanly() {  # what, expected message, output folder, command...
  local what=$1 message=$2 out=$3
  shift 3
  "$@" >"$work/bad.txt" 2>&1
  local status=$?
  local left
  left=$(find "$out" -mindepth 1 2>/dev/null | head -n 3)
  if [[ $status != 0 ]] && grep -qF -- "$message" "$work/bad.txt" && [[ -z $left ]]; then
    pass "$what: stops with \"$message\", leaves nothing"
  else
    fail "$what: status $status, left '${left}', said: $(tail -n 3 "$work/bad.txt")"
  fi
}
# A PATH that has every tool but one.
shadow=$work/shadow-bin
mkdir -p "$shadow"
for dir in /usr/local/bin /usr/bin /usr/sbin; do
  for tool in "$dir"/*; do [[ -e $shadow/${tool##*/} ]] || ln -s "$tool" "$shadow/${tool##*/}"; done
done
rm -f "$shadow/dpkg-shlibdeps"
mkdir -p "$work/out-tool"
stops_cleanly "dpkg-shlibdeps missing" "dpkg-shlibdeps is missing" "$work/out-tool" \
  env PATH="$shadow" "$root/scripts/package-linux.sh" "$work/out-tool"
# A dpkg-deb that fails halfway, leaving a partial file where it was told to write.
ln -s /usr/bin/dpkg-shlibdeps "$shadow/dpkg-shlibdeps"
rm -f "$shadow/dpkg-deb"
printf '#!/bin/sh\nfor a; do last=$a; done\necho partial >"$last"\nexit 2\n' >"$shadow/dpkg-deb"
chmod +x "$shadow/dpkg-deb"
mkdir -p "$work/out-deb"
stops_cleanly "dpkg-deb failing halfway" "dpkg-deb could not build" "$work/out-deb" \
  env PATH="$shadow" "$root/scripts/package-linux.sh" "$work/out-deb"
leftover=$(find "$root/build/package-linux" -maxdepth 1 -name 'deb.*')
[[ -z $leftover ]] && pass "a failed packaging leaves no staging folder behind" || fail "staging left behind: $leftover"
: >"$work/a-file"
stops_cleanly "an output folder that cannot be made" "cannot create the output folder" "$work/a-file/out" \
  "$root/scripts/package-linux.sh" "$work/a-file/out"
stops_cleanly "an install prefix that cannot be written" "$work/a-file/prefix" "$work/a-file/prefix" \
  cmake --install "$root/build/package-linux" --prefix "$work/a-file/prefix"

# Broken packaging files, in a copy of the source tree; the checks run before anything is built.
broken_case() {  # what, expected message, file under packaging/linux, sed program
  local tree=$work/tree-$RANDOM
  mkdir -p "$tree" "$tree-out"
  tar -C "$root" --exclude=./build --exclude=./.git -c . | tar -C "$tree" -x
  sed -i "$4" "$tree/packaging/linux/$3"
  stops_cleanly "$1" "$2" "$tree-out" "$tree/scripts/package-linux.sh" "$tree-out"
  rm -rf "$tree" "$tree-out"
}
broken_case "a desktop entry without Type" "the desktop entry failed desktop-file-validate" "$app_id.desktop" '/^Type=/d'
broken_case "metadata without a summary" "the AppStream metadata failed appstreamcli validate" "$app_id.metainfo.xml" '/<summary>/d'
broken_case "metadata whose newest release is not the project version" "the project version is $version" \
  "$app_id.metainfo.xml" 's/<release version="[^"]*"/<release version="9.9.9"/'

((failures == 0)) || { echo "linux-package-test: $failures check(s) failed"; exit 1; }
echo "linux-package-test: all checks passed"
