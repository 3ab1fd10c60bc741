#!/usr/bin/env bash
# Makes the release artefacts (scripts/package.sh) and tests them as users get them: the Windows
# executable, zip and installer under Wine, and the Debian package. The checks (tests/release/*-test.sh)
# need only the artefacts, so they run side by side where there are the cores for it, each into its own
# log, printed in turn when they are done. The builds hold ELVO_BUILD_LOCK's lock when it is set
# (scripts/run-tests.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build/release
rm -rf "$out"
scripts/stage-build.sh release scripts/package.sh "$out"
logs=$root/build/release-logs
rm -rf "$logs"
mkdir -p "$logs"
checks=(tests/release/*-test.sh)
side_by_side=0
(($(nproc) >= 4)) && side_by_side=1
declare -A pids=()
status=0
for check in "${checks[@]}"; do
  log=$logs/$(basename "$check" .sh).log
  if ((side_by_side)); then
    bash "$check" "$out" </dev/null >"$log" 2>&1 &
    pids[$check]=$!
  else
    echo "== $check"
    bash "$check" "$out" || { echo "FAILED: $check"; status=1; }
  fi
done
if ((side_by_side)); then
  for check in "${checks[@]}"; do
    code=0
    wait "${pids[$check]}" || code=$?
    echo "== $check"
    cat "$logs/$(basename "$check" .sh).log"
    ((code == 0)) || { echo "FAILED: $check"; status=1; }
  done
fi
exit $status
