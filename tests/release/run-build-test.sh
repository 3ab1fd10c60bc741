#!/usr/bin/env bash
# The build a newcomer's `scripts/setup.sh run` makes (preset run: Release, the launcher alone) prints no
# compiler warning. Built afresh in its own folder, so nothing cached hides one.
#   tests/release/run-build-test.sh [RELEASE_DIR]   (the folder is not used; the release stage passes it)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release-test/run
rm -rf "$build"
mkdir -p "$build"
log=$build/build.log
if ! (cd "$root" && cmake --preset run -B "$build" && "$root/scripts/stage-build.sh" run cmake --build "$build" --target elvo-launcher -j "${ELVO_BUILD_JOBS:-6}") >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "FAIL: the run build failed (log: $log)"
  exit 1
fi
warnings=$(grep -c 'warning: ' "$log")
if ((warnings)); then
  grep 'warning: ' "$log" | cut -c1-300 | sort | uniq -c | head -n 20
  echo "FAIL: the run build printed $warnings warning(s) (log: $log)"
  exit 1
fi
echo "PASS: the run build ($(grep -oE '^\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 | tr -d '[]' | cut -d/ -f2) steps) prints no compiler warning"
echo "run-build-test: all checks passed"
