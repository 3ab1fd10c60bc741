#!/usr/bin/env bash
# The Windows release against what a user would otherwise get: sizes of the single executable, the zip
# and the installer against the DLL build's folder (the program, the Qt DLLs and plugins and the MinGW
# runtime, as built and stripped); and start-up under Wine, `--smoke-test` of the release executable
# against the DLL build's, and against the minimal Qt window built with the same static SDK, run in
# turn in one warm prefix. Prints medians and ratios.
#   bench/windows_release.sh [RUNS] [RELEASE_DIR]   (defaults: 15, build/release)
# Needs scripts/package-windows.sh's output and the windows preset built (elvo-launcher, minimal-qt-window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-15}
release=${2:-$root/build/release}
version=$("$root/scripts/project-version.sh")
dll_bin=$root/build/windows/bin
static_bin=$root/build/windows-release/bin
release_exe=$release/elvo-launcher.exe
for f in "$release_exe" "$release/elvo-launcher-$version-windows-x86_64.zip" "$release/elvo-launcher-$version-setup.exe" \
         "$dll_bin/elvo-launcher.exe" "$static_bin/minimal-qt-window.exe"; do
  [[ -f $f ]] || { echo "missing $f: run scripts/package-windows.sh and build the windows preset first"; exit 1; }
done

mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
size() { stat -c %s "$1"; }
shipped=(elvo-launcher.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Concurrent.dll libstdc++-6.dll libgcc_s_seh-1.dll
         libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll)
stripped=$(mktemp -d)
trap 'rm -rf "$stripped"' EXIT
dll_total=0 dll_stripped=0
for f in "${shipped[@]}"; do
  dll_total=$((dll_total + $(size "$dll_bin/$f")))
  mkdir -p "$stripped/$(dirname "$f")"
  x86_64-w64-mingw32-strip -o "$stripped/$f" "$dll_bin/$f"
  dll_stripped=$((dll_stripped + $(size "$stripped/$f")))
done
exe=$(size "$release_exe")
zip=$(size "$release/elvo-launcher-$version-windows-x86_64.zip")
setup=$(size "$release/elvo-launcher-$version-setup.exe")
whole=$(du -sb "$dll_bin" | cut -f1)
echo "sizes:"
echo "  release elvo-launcher.exe        $(mib "$exe")"
echo "  portable zip                     $(mib "$zip")"
echo "  installer                        $(mib "$setup")"
echo "  DLL build's program and DLLs     $(mib "$dll_total") (stripped $(mib "$dll_stripped")); whole build/windows/bin $(mib "$whole")"
awk -v e="$exe" -v z="$zip" -v s="$setup" -v d="$dll_stripped" 'BEGIN {
  printf "  ratios to the stripped DLL folder: exe %.2f, zip %.2f, installer %.2f\n", e / d, z / d, s / d }'

source "$root/scripts/wine-session.sh"
trap 'wine_session_end; rm -rf "$stripped"' EXIT
wine_session_env "$root/build/windows/wine"
wine_session_display
wine_session_prefix >/dev/null

source "$root/bench/wine_timing.sh"

run_ms "$release_exe" --smoke-test >/dev/null  # warm the caches of all three once
run_ms "$dll_bin/elvo-launcher.exe" --smoke-test >/dev/null
run_ms "$static_bin/minimal-qt-window.exe" >/dev/null
static=() dll=() minimal=()
# The order turns each round, so no program always runs right after the same other one.
for round in $(seq "$runs"); do
  for turn in 0 1 2; do
    case $(((round + turn) % 3)) in
      0) static+=("$(run_ms "$release_exe" --smoke-test)") ;;
      1) dll+=("$(run_ms "$dll_bin/elvo-launcher.exe" --smoke-test)") ;;
      2) minimal+=("$(run_ms "$static_bin/minimal-qt-window.exe")") ;;
    esac
  done
done
static_ms=$(printf '%s\n' "${static[@]}" | median)
dll_ms=$(printf '%s\n' "${dll[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal[@]}" | median)
echo "start-up under Wine, median of $runs runs:"
echo "  release executable --smoke-test  ${static_ms} ms"
echo "  DLL build --smoke-test           ${dll_ms} ms"
echo "  minimal static Qt window         ${minimal_ms} ms"
awk -v s="$static_ms" -v d="$dll_ms" -v m="$minimal_ms" 'BEGIN {
  printf "  ratios: release / DLL build %.2f, release / minimal window %.2f\n", s / d, s / m }'
