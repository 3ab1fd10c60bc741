#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds, and then starts the launcher (run) or runs the whole
# test suite (test). run installs and builds only the launcher (preset run, build/run); test and build
# install and build everything. Usage: scripts/setup.sh run|test|build
# Exit status 2: a wrong argument; 3: packages are missing and there is no way to install them (not root,
# and no sudo).
set -euo pipefail
mode=${1:-build}
case $mode in run | test | build) ;; *) echo "usage: scripts/setup.sh run|test|build" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

preset=linux
[[ ${CI:-} == true ]] && preset=ci
jobs=$(nproc)

# One package a line, so additions merge cleanly.
# What building and running the launcher needs, and nothing else (ca-certificates: the built-in root
# list is embedded from its bundle at build time).
run_packages=(
  g++
  cmake
  ninja-build
  ca-certificates
  qt6-base-dev
  libcurl4-openssl-dev
  zlib1g-dev
  libisal-dev
  nlohmann-json3-dev
  fonts-dejavu-core
  xdg-utils
)
# Everything else the tests, benchmarks, Windows build, sanitizers, fuzzing and packaging use.
packages=(
  "${run_packages[@]}"
  build-essential
  pkg-config
  git
  qt6-base-dev-tools
  qt6-base-private-dev
  libqt6dbus6
  libgl-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libcpp-httplib-dev
  libssl-dev
  xvfb
  xauth
  fonts-dejavu-core
  dbus
  x11-utils
  xdg-utils
  unicode-data
  g++-mingw-w64-x86-64-posix
  libz-mingw-w64-dev
  googletest
  wine
  wine64
  nsis
  osslsigncode
  python3-pefile
  zip
  libarchive-tools
  xz-utils
  openssl
  curl
  clang-19
  libclang-rt-19-dev
  lld
  desktop-file-utils
  appstream
  lintian
  librsvg2-bin
  imagemagick
  weston
  qt6-wayland
  7zip
)

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# The first argument is the apt-get option for recommends: the suite installs them, as on the machines it
# was proven on (Wine's TLS and X parts are recommends); the launcher alone needs none.
install_missing() {
  local recommends=$1 missing=()
  shift
  for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p"); done
  if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null 2>&1; then
      echo "setup.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup.sh: installing them needs root, and sudo is not installed: run it as root, or install sudo" >&2
      exit 3
    fi
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$recommends" "${missing[@]}"
  fi
}

if [[ $mode == run ]]; then
  # The launcher checks for Rust itself and says where to get it, so cargo is not installed here.
  install_missing --no-install-recommends "${run_packages[@]}"
  cmake --preset run >/dev/null
  cmake --build --preset run -j "$jobs"
  exec build/run/src/main/elvo-launcher
fi

install_missing --install-recommends "${packages[@]}"

# The build tests run real cargo: the user's toolchain when there is one, Debian's otherwise.
if ! command -v cargo >/dev/null 2>&1 && [[ ! -x ${CARGO_HOME:-$HOME/.cargo}/bin/cargo ]]; then
  install_missing --install-recommends cargo
fi

# What the test run leaves behind is judged against the state before it built anything (what installing
# Debian's packages writes is theirs, not the run's).
if [[ $mode == test ]]; then
  export ELVO_LEFTOVERS_SNAPSHOT=$root/build/leftovers-before.txt
  scripts/leftovers.sh snapshot "$ELVO_LEFTOVERS_SNAPSHOT"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

case $mode in
  build) ;;
  test)
    # The Windows build is tested too, under Wine, unless ELVO_WINDOWS_TESTS=0; so are the release
    # artefacts, unless ELVO_RELEASE_TESTS=0, and the sanitizer and fuzz builds, unless ELVO_HARDENING_TESTS=0.
    ELVO_WINDOWS_TESTS=${ELVO_WINDOWS_TESTS:-1} ELVO_RELEASE_TESTS=${ELVO_RELEASE_TESTS:-1} \
      ELVO_HARDENING_TESTS=${ELVO_HARDENING_TESTS:-1} \
      exec scripts/run-tests.sh "$preset"
    ;;
  *) echo "usage: scripts/setup.sh run|test|build" >&2; exit 2 ;;
esac
