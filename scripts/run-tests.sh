#!/usr/bin/env bash
# Runs the whole suite against an already built preset, with a private virtual X server for the window tests;
# with ELVO_WINDOWS_TESTS=1 also the Windows build's tests under Wine (scripts/windows-tests.sh), and with
# ELVO_RELEASE_TESTS=1 the release artefacts (scripts/release-tests.sh), and with ELVO_HARDENING_TESTS=1
# the sanitizer and fuzz stages (scripts/hardening-tests.sh).
set -euo pipefail
preset=${1:-linux}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# A display of our own, so tests never touch the user's desktop and CI needs none.
display_number=$((90 + RANDOM % 100))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
export DISPLAY=":$display_number"
export QT_QPA_PLATFORM=xcb

status=0
ctest --preset "$preset" -j "$(nproc)" || status=$?

# The Windows build and its tests under Wine, on the same display (scripts/setup.sh test turns this on).
if [[ ${ELVO_WINDOWS_TESTS:-0} == 1 ]]; then
  scripts/windows-tests.sh || status=$?
fi

# The release artefacts, made and tested as users get them (scripts/setup.sh test turns this on).
if [[ ${ELVO_RELEASE_TESTS:-0} == 1 ]]; then
  scripts/release-tests.sh || status=$?
fi

# Sanitizer builds and fuzzing, on the same display (scripts/setup.sh test turns this on).
if [[ ${ELVO_HARDENING_TESTS:-0} == 1 ]]; then
  scripts/hardening-tests.sh || status=$?
fi
exit $status
