#!/usr/bin/env bash
# Start-up of the Windows build under Wine: `elvo-launcher.exe --smoke-test` against the minimal Qt
# window built with the same SDK (minimal-qt-window.exe), run alternately in one warm Wine prefix on
# one virtual display; prints the median wall times, their ratio, and the size of the program with the
# DLLs it ships with. Needs a built windows preset (scripts/windows-tests.sh builds it).
#   bench/windows_startup.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/windows/bin"
runs=${1:-15}
export WINEPREFIX="$root/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
[[ -x $bin/elvo-launcher.exe && -f $bin/minimal-qt-window.exe ]] || { echo "build the windows preset first"; exit 1; }

if [[ -z ${DISPLAY:-} ]]; then
  display_number=$((300 + RANDOM % 100))
  Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
  export DISPLAY=":$display_number"
fi
timeout 60 wineserver -p >/dev/null 2>&1 || true
timeout 120 wineboot >/dev/null 2>&1 || true

source "$root/bench/wine_timing.sh"

run_ms "$bin/elvo-launcher.exe" --smoke-test >/dev/null  # warm the caches of both once
run_ms "$bin/minimal-qt-window.exe" >/dev/null
launcher=() minimal=()
for _ in $(seq "$runs"); do
  launcher+=("$(run_ms "$bin/elvo-launcher.exe" --smoke-test)")
  minimal+=("$(run_ms "$bin/minimal-qt-window.exe")")
done
launcher_ms=$(printf '%s\n' "${launcher[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal[@]}" | median)
echo "start-up under Wine, median of $runs: elvo-launcher --smoke-test ${launcher_ms} ms, minimal Qt window ${minimal_ms} ms"
awk -v a="$launcher_ms" -v b="$minimal_ms" 'BEGIN {printf "ratio launcher / minimal window: %.2f\n", a / b}'

# What the program loads beside it (objdump -p lists its imports; the plugins Qt loads itself).
shipped=(elvo-launcher.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll
         libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll)
total=0
for f in "${shipped[@]}"; do total=$((total + $(stat -c %s "$bin/$f"))); done
exe=$(stat -c %s "$bin/elvo-launcher.exe")
awk -v e="$exe" -v t="$total" 'BEGIN {printf "size: elvo-launcher.exe %.1f MiB; with its DLLs and plugins %.1f MiB\n", e / 1048576, t / 1048576}'
timeout 60 wineserver -k >/dev/null 2>&1 || true
