#!/usr/bin/env bash
# The Debian package elvo-launcher_<version>_<arch>.deb into OUT_DIR, made from the install rules: a
# Release build of the launcher alone (build/package-linux), installed stripped into a staging root, its
# Depends computed by dpkg-shlibdeps. A missing tool, an OUT_DIR that cannot be written, a failed check or
# build stops with a message and leaves no package, whole or partial, in OUT_DIR.
# The same commit gives the same package whatever folder the clone is in or the script is started from:
# the build's paths are mapped to the source root, and every time in it is SOURCE_DATE_EPOCH, by default
# the last commit's time (scripts/source-date-epoch.sh).
# Usage: scripts/package-linux.sh [OUT_DIR]   (default build/release; ELVO_PACKAGE_JOBS sets the build jobs)
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/release}
fail() { echo "package-linux.sh: $*" >&2; exit 1; }

app_id=io.github.elvo_launcher.ElvoLauncher
linux_dir=$root/packaging/linux
build=$root/build/package-linux
jobs=${ELVO_PACKAGE_JOBS:-$(nproc)}

# Each tool with the Debian package that brings it.
tools=(cmake:cmake ninja:ninja-build g++:g++ strip:binutils gzip:gzip dpkg:dpkg dpkg-deb:dpkg
  dpkg-shlibdeps:dpkg-dev dpkg-buildflags:dpkg-dev desktop-file-validate:desktop-file-utils
  appstreamcli:appstream)
for entry in "${tools[@]}"; do
  command -v "${entry%%:*}" >/dev/null ||
    fail "${entry%%:*} is missing; install it with: apt-get install ${entry#*:}"
done

mkdir -p "$out" 2>/dev/null || fail "cannot create the output folder $out"
out=$(cd "$out" && pwd)
probe=$(mktemp "$out/.write-probe.XXXXXX" 2>/dev/null) || fail "cannot write to the output folder $out"
rm -f "$probe"

version=$("$root/scripts/project-version.sh")
SOURCE_DATE_EPOCH=$("$root/scripts/source-date-epoch.sh")
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)
name=elvo-launcher_${version}_${arch}.deb

# The files users see are checked before anything is built.
desktop-file-validate "$linux_dir/$app_id.desktop" || fail "the desktop entry failed desktop-file-validate"
appstreamcli validate --no-net --no-color "$linux_dir/$app_id.metainfo.xml" >/dev/null ||
  fail "the AppStream metadata failed appstreamcli validate (run: appstreamcli validate --no-net $linux_dir/$app_id.metainfo.xml)"
newest=$(grep -o '<release version="[^"]*"' "$linux_dir/$app_id.metainfo.xml" | head -n 1 | cut -d'"' -f2)
[[ $newest == "$version" ]] ||
  fail "the newest release in $app_id.metainfo.xml is ${newest:-none}, the project version is $version"

# Debian's flags (its -O2, and all the hardening ones); Release and stripped keeps the package small. Debian keeps the
# programs of section games in /usr/games.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags maps the folder it runs in (-ffile-prefix-map=FOLDER=.): the source root, not the caller's.
buildflags() { (cd "$root" && dpkg-buildflags --get "$1"); }
echo "== Building the launcher for the package in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_BINDIR=games -DELVO_BUILD_TESTS=OFF -DELVO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)" >/dev/null || fail "configuring $build failed"
cmake --build "$build" --target elvo-launcher -j "$jobs" || fail "building the launcher failed"

work=$(mktemp -d "$build/deb.XXXXXX")
part=$out/.$name.part
trap 'rm -rf "$work"; rm -f "$part"' EXIT
stage=$work/root
mkdir -m 0755 "$stage"
DESTDIR=$stage cmake --install "$build" --strip >/dev/null || fail "installing into the staging folder $stage failed"
program=$stage/usr/games/elvo-launcher
[[ -x $program ]] || fail "the install rules put no usr/games/elvo-launcher into $stage"
# What dh_strip would also drop: the compiler's notes.
strip --remove-section=.comment --remove-section=.note "$program" || fail "cannot strip $program"

# dpkg-shlibdeps works from a source package's folder: an empty debian/control is all it reads.
mkdir -p "$work/debian"
: >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e root/usr/games/elvo-launcher 2>"$work/shlibdeps.log") ||
  fail "dpkg-shlibdeps failed: $(cat "$work/shlibdeps.log")"
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$shlibs")
[[ -n $depends ]] || fail "dpkg-shlibdeps named no dependencies"
# Qt loads its window-system plugin at run time, out of dpkg-shlibdeps' sight; xdg-open opens the browser.
depends="$depends, qt6-qpa-plugins"

mkdir -m 0755 "$stage/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: elvo-launcher
Version: $version
Architecture: $arch
Maintainer: The elvo-launcher developers <elvo-launcher@users.noreply.github.com>
Installed-Size: $installed_size
Depends: $depends
Recommends: xdg-utils
Suggests: cargo
Section: games
Priority: optional
Homepage: https://github.com/elvo-launcher/elvo-launcher
Description: build the game Elvo from its published source and play it
 Elvo Launcher turns the published source of the PC build of the game Elvo into
 a game you can play, using your own disc image of the game's "Elvo (USA)"
 release. It checks that the Rust toolchain is installed, asks GitHub for the
 latest release of the game's source, downloads and safely unpacks it, builds
 it against the disc image and starts the game it built.
 .
 The Rust toolchain (cargo) is needed for the build; the launcher checks for it
 and points to it when it is missing.
EOF
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

# dpkg-deb writes SOURCE_DATE_EPOCH as the ar members' time and only clamps the files' times to it; a
# file older than the commit (an installed source file kept its time) would keep its own.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$stage" "$work/$name" >/dev/null || fail "dpkg-deb could not build $name"
cp "$work/$name" "$part" || fail "cannot write $part"
mv -f "$part" "$out/$name"
echo "Debian package: $out/$name"
