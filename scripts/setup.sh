#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds, and then starts the launcher (run) or runs the whole
# test suite (test). Usage: scripts/setup.sh run|test|build
set -euo pipefail
mode=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

preset=linux
[[ ${CI:-} == true ]] && preset=ci
jobs=$(nproc)

# One package a line, so additions merge cleanly.
packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  git
  ca-certificates
  qt6-base-dev
  qt6-base-dev-tools
  libqt6dbus6
  libgl-dev
  libcurl4-openssl-dev
  zlib1g-dev
  libisal-dev
  nlohmann-json3-dev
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
  xz-utils
  openssl
  curl
  clang-19
  libclang-rt-19-dev
)

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p"); done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    # With recommends, as on the machines the suite was proven on: Wine's TLS and X parts are recommends.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

install_missing "${packages[@]}"

# The build tests run real cargo: the user's toolchain when there is one, Debian's otherwise.
if ! command -v cargo >/dev/null 2>&1 && [[ ! -x ${CARGO_HOME:-$HOME/.cargo}/bin/cargo ]]; then
  install_missing cargo
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

case $mode in
  build) ;;
  run)
    exe=build/$preset/src/main/elvo-launcher
    if [[ ! -x $exe ]]; then echo "The launcher window is not built yet; the engine was built."; exit 0; fi
    exec "$exe"
    ;;
  test)
    # The Windows build is tested too, under Wine, unless ELVO_WINDOWS_TESTS=0; so are the release
    # artefacts, unless ELVO_RELEASE_TESTS=0, and the sanitizer and fuzz builds, unless ELVO_HARDENING_TESTS=0.
    ELVO_WINDOWS_TESTS=${ELVO_WINDOWS_TESTS:-1} ELVO_RELEASE_TESTS=${ELVO_RELEASE_TESTS:-1} \
      ELVO_HARDENING_TESTS=${ELVO_HARDENING_TESTS:-1} \
      exec scripts/run-tests.sh "$preset"
    ;;
  *) echo "usage: scripts/setup.sh run|test|build" >&2; exit 2 ;;
esac
