#!/usr/bin/env bash
# Makes the release artefacts (scripts/package.sh) and tests them as users get them: the Windows
# executable, zip and installer under Wine, and the Debian package. The checks (tests/release/*-test.sh)
# need only the artefacts, so they run side by side where there are the cores for it, each into its own
# log, printed in turn when they are done. The builds hold ELVO_BUILD_LOCK's lock when it is set
# (scripts/run-tests.sh); then the one check that builds, the run preset's, builds in packaging's turn,
# so that it does not wait for another stage's build between the other checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build/release
rm -rf "$out"
logs=$root/build/release-logs
rm -rf "$logs"
mkdir -p "$logs"
checks=(tests/release/*-test.sh)
building_check=tests/release/run-build-test.sh
declare -A pids=() codes=()
log_of() { echo "$logs/$(basename "$1" .sh).log"; }
if [[ -n ${ELVO_BUILD_LOCK:-} ]]; then
  # Packaging's failure ends the stage; the building check's is reported with the others'.
  scripts/stage-build.sh release bash -c 'scripts/package.sh "$1" && { bash "$2" "$1" >"$3" 2>&1; echo $? >"$3.status"; }' \
    _ "$out" "$building_check" "$(log_of "$building_check")"
  codes[$building_check]=$(cat "$(log_of "$building_check").status")
else
  scripts/stage-build.sh release scripts/package.sh "$out"
fi
side_by_side=0
(($(nproc) >= 4)) && side_by_side=1
status=0
for check in "${checks[@]}"; do
  [[ -n ${codes[$check]:-} ]] && continue
  if ((side_by_side)); then
    bash "$check" "$out" </dev/null >"$(log_of "$check")" 2>&1 &
    pids[$check]=$!
  else
    code=0
    bash "$check" "$out" </dev/null >"$(log_of "$check")" 2>&1 || code=$?
    codes[$check]=$code
  fi
done
for check in "${!pids[@]}"; do
  code=0
  wait "${pids[$check]}" || code=$?
  codes[$check]=$code
done
for check in "${checks[@]}"; do
  echo "== $check"
  cat "$(log_of "$check")"
  ((codes[$check] == 0)) || { echo "FAILED: $check"; status=1; }
done
exit $status
