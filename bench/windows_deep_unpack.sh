#!/usr/bin/env bash
# A folder chain some 2,000 deep unpacked by the Windows build under Wine: 2,100 levels of one-character
# names, about 4,300 characters, over MAX_PATH and over the 4,096 bytes of a Linux path (what Wine's Z:
# drive comes down to), so the unpack must make some 2,000 folders and then end in a clean refusal.
# Prints the time (goal: under 30 s), whether it was refused cleanly, how deep it got, and the start of
# Wine alone and the native Linux unpack of the same archive beside it.
# Usage: bench/windows_deep_unpack.sh [DEPTH]   (default 2100; needs the windows preset's SDK, wine,
# xvfb-run, python3, /usr/bin/time; data and the Wine prefix in build/bench-unpack/windows-deep)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${ELVO_BENCH_XVFB:-} ]]; then ELVO_BENCH_XVFB=1 exec xvfb-run -a "$0" "$@"; fi
depth=${1:-2100}
data="$root/build/bench-unpack/windows-deep"
mkdir -p "$data"
cd "$root"

# The Windows driver: the engine's static library from the windows preset, linked with nothing of the
# network (the bench folder is not part of the Windows build).
[[ -f build/windows/build.ninja ]] || cmake --preset windows >/dev/null
cmake --build build/windows -j6 --target elvo_install >/dev/null
cmake --build --preset linux -j6 --target bench_unpack_file_driver >/dev/null
cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/windows/CMakeCache.txt; }
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' cmake/mingw-w64-x86_64.cmake)
exe="$data/unpack_file_driver.exe"
"$cxx" -std=c++23 -O1 -Wall -Wextra -Wpedantic -Isrc -Ibench bench/unpack_file_driver.cpp \
  build/windows/src/install/libelvo_install.a "$(cache_value ISAL_LIBRARY)" -lz -static -o "$exe"

# Every level a folder entry of its own, as `git archive` writes them.
archive="$data/deep-$depth.tar.gz"
if [[ ! -s $archive ]]; then
  python3 - "$archive" "$depth" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT) as tar:
    def add(name, data=None):
        info = tarfile.TarInfo(name)
        info.mtime = 1700000000
        if data is None:
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            tar.addfile(info)
        else:
            info.size, info.mode = len(data), 0o644
            tar.addfile(info, io.BytesIO(data))
    path = 'elvo-decomp-deep'
    add(path)
    add(path + '/Cargo.toml', b'[workspace]\n')
    for level in range(int(sys.argv[2])):
        path += '/' + 'abcdefghijklmnopqrstuvwxyz'[level % 26]
        add(path)
    add(path + '/bottom.txt', b'the bottom\n')
PY
fi

export WINEPREFIX="$data/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
windows_path() { echo "Z:${1//\//\\}"; }
target="$data/out"
timed() {  # label command...: runs it once into an empty $target, prints its times and exit status
  local label=$1 status=0
  shift
  rm -rf "$target"
  mkdir -p "$target"
  /usr/bin/time -f "%e %U %S" -o "$data/time.txt" timeout 1200 "$@" 2>"$data/err.txt" >/dev/null || status=$?
  read -r wall user sys < <(tail -1 "$data/time.txt")
  local made
  made=$(find "$target" -mindepth 1 -type d | wc -l)
  printf '%-26s wall %7.1f s  user %6.1f s  system %6.1f s  exit %s  folders made %s\n' "$label" "$wall" "$user" "$sys" "$status" "$made"
  # The message names the whole deep path: its start and its end.
  echo "  said: $(tr -d '\r' < "$data/err.txt" | grep -v '^$' | tail -1 | sed -E 's/^(.{70}).{20,}(.{110})$/\1…\2/')"
  last_status=$status last_wall=$wall
  rm -rf "$target"
}

echo "load before: $(uptime)"
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true  # creates or warms the prefix
timed "Wine start (usage only)" wine "$exe"
timed "Linux, native" build/linux/bench/bench_unpack_file_driver "$archive" "$target"
timed "Windows under Wine" wine "$exe" "$(windows_path "$archive")" "$(windows_path "$target")"
case $last_status in
  1) verdict="refused cleanly" ;;
  0) verdict="NOT refused: unpacked in full" ;;
  124) verdict="NOT refused: still running after 20 minutes" ;;
  *) verdict="NOT refused cleanly: exit status $last_status" ;;
esac
awk -v w="$last_wall" -v d="$depth" -v v="$verdict" \
  'BEGIN {printf "%s-level archive under Wine: %.1f s against the goal of 30 s (ratio %.2f), %s\n", d, w, w / 30, v}'
echo "load after: $(uptime)"
wineserver -k 2>/dev/null || true
