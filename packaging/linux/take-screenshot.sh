#!/usr/bin/env bash
# Takes the AppStream screenshot, screenshots/main-window.png, of the real window at its default size on a
# private Xvfb, in a state a user meets: a game built from an older release installed, Rust there, the
# disc image chosen, and a newer release available (tests/helpers/screenshot_window.cpp, which answers the
# release check from a stand-in GitHub on 127.0.0.1; nothing leaves the machine). The output is committed,
# so a build needs none of these tools. Needs Xvfb, xwininfo (x11-utils) and import (imagemagick).
# Usage: packaging/linux/take-screenshot.sh [PROGRAM]   (default: build/linux/tests/elvo-screenshot-window)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../../build/linux/tests/elvo-screenshot-window}
[[ -x $program ]] ||
  { echo "take-screenshot.sh: no $program (build it: cmake --build build/linux --target elvo-screenshot-window)" >&2; exit 1; }
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "take-screenshot.sh: $tool is missing" >&2; exit 1; }
done

# A short folder name: the disc image's path in it is shown in the window.
work=$(mktemp -d "${TMPDIR:-/tmp}/player.XXXXXX")
display_number=$((300 + RANDOM % 600))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
window_pid=
cleanup() {
  [[ -n $window_pid ]] && kill "$window_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
export DISPLAY=:$display_number QT_QPA_PLATFORM=xcb

"$program" "$work" >"$work/window.log" 2>&1 &
window_pid=$!
window=
for _ in $(seq 200); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Elvo Launcher": \(/ {print $1; exit}')
  [[ -n $window ]] && grep -qx ready "$work/window.log" && break
  sleep 0.1
done
[[ -n $window ]] && grep -qx ready "$work/window.log" ||
  { echo "take-screenshot.sh: the window did not reach its state" >&2; cat "$work/window.log" >&2; exit 1; }
sleep 1  # the paint after the last change
mkdir -p "$here/screenshots"
import -window "$window" "$work/main-window.png"
mv "$work/main-window.png" "$here/screenshots/main-window.png"
echo "Screenshot: $here/screenshots/main-window.png ($(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'))"
