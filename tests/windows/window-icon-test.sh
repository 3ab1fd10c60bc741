#!/usr/bin/env bash
# The launcher's window has no icon of its own: the icon Wine hands the X server for it (_NET_WM_ICON)
# equals the one of a peer window whose class has only the system's generic icon (see
# window_icon_check.cpp). Runs in the caller's WINEPREFIX on the caller's DISPLAY.
#   window-icon-test.sh CHECKER.exe LAUNCHER.exe
set -euo pipefail
checker=$1 launcher=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { echo "Z:${1//\//\\}"; }
# The X window of the Windows program PROGRAM.exe titled TITLE (other programs on the display may use
# the same title).
x_window() { xwininfo -root -tree | grep -F "\"$1\": (\"$(basename "$2")\"" | awk 'NR == 1 {print $1}'; }
timeout --kill-after=10 150 wine "$checker" "$(windows_path "$launcher")" "$(windows_path "$work/done")" \
  >"$work/out" 2>"$work/err" &
checker_pid=$!
for _ in $(seq 900); do
  grep -q '^ready' "$work/out" 2>/dev/null && break
  kill -0 $checker_pid 2>/dev/null || break
  sleep 0.1
done
status=0
if grep -q '^ready' "$work/out"; then
  launcher_window=$(x_window "Elvo Launcher" "$launcher")
  peer_window=$(x_window "elvo-icon-peer" "$checker")
  launcher_icon=$(xprop -len 16777216 -id "${launcher_window:-0}" _NET_WM_ICON 2>&1 || true)
  peer_icon=$(xprop -len 16777216 -id "${peer_window:-0}" _NET_WM_ICON 2>&1 || true)
  if [[ $launcher_icon != *"CARDINAL"* || $peer_icon != *"CARDINAL"* ]]; then
    echo "FAILED: no _NET_WM_ICON to compare (launcher: ${launcher_icon:0:80}; peer: ${peer_icon:0:80})"
    status=1
  elif [[ $launcher_icon != "$peer_icon" ]]; then
    echo "FAILED: the launcher's window shows an icon of its own (_NET_WM_ICON $(md5sum <<<"$launcher_icon" | cut -c1-8), the generic one $(md5sum <<<"$peer_icon" | cut -c1-8))"
    status=1
  else
    echo "ok: the launcher's window shows the system's generic icon, as a window without one does"
  fi
fi
touch "$work/done"
wait $checker_pid || status=1
cat "$work/out"
exit $status
