#!/usr/bin/env bash
# Takes the AppStream screenshot, screenshots/main-window.png, of the real window on a private Xvfb: the
# launcher runs with --smoke-test (demonstration content, nothing fetched) under gdb, which keeps it from
# ending by itself, so the window stays up to be captured. The output is committed, so a build needs none
# of these tools. Needs Xvfb, gdb, xwininfo (x11-utils) and import (imagemagick).
# Usage: packaging/linux/take-screenshot.sh [LAUNCHER]   (default: the package build's program)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:-$here/../../build/package-linux/src/main/elvo-launcher}
[[ -x $launcher ]] || { echo "take-screenshot.sh: no launcher at $launcher (run scripts/package-linux.sh first)" >&2; exit 1; }
for tool in Xvfb gdb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "take-screenshot.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
display_number=$((300 + RANDOM % 600))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
gdb_pid=
cleanup() {
  # gdb holds the launcher stopped-and-resumed; without its X server the launcher ends too.
  [[ -n $gdb_pid ]] && kill -9 "$gdb_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
export DISPLAY=:$display_number QT_QPA_PLATFORM=xcb XDG_DATA_HOME=$work/data

# The smoke test's own close request reaches QCoreApplication::exit; returning from it at once leaves the
# window open and painted.
cat >"$work/gdb-commands" <<'EOF'
set pagination off
set breakpoint pending on
break QCoreApplication::exit
commands
  return
  continue
end
run
EOF
gdb -q -batch -x "$work/gdb-commands" --args "$launcher" --smoke-test >"$work/gdb.log" 2>&1 &
gdb_pid=$!

window=
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Elvo Launcher": \(/ {print $1; exit}')
  [[ -n $window ]] && grep -q 'Breakpoint 1' "$work/gdb.log" && break
  sleep 0.1
done
[[ -n $window ]] || { echo "take-screenshot.sh: the window did not appear" >&2; cat "$work/gdb.log" >&2; exit 1; }
sleep 1  # the first paint after the close request was refused
mkdir -p "$here/screenshots"
import -window "$window" "$work/main-window.png"
mv "$work/main-window.png" "$here/screenshots/main-window.png"
echo "Screenshot: $here/screenshots/main-window.png"
