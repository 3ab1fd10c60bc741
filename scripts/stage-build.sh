#!/usr/bin/env bash
# Runs one test stage's build: with ELVO_BUILD_LOCK set, holding that file's lock (flock), so that the
# builds of stages run side by side take turns (scripts/run-tests.sh). Says on standard error how long
# the build waited for its turn and how long it took, so each stage's log splits its time. Builds it
# starts itself run in its turn.
# Usage: scripts/stage-build.sh NAME COMMAND...
set -uo pipefail
name=${1:?usage: stage-build.sh NAME COMMAND...}
shift
asked=$SECONDS
run() {
  local start=$SECONDS status=0
  "$@" || status=$?
  echo "build of $name: $((SECONDS - start)) s after $((start - asked)) s waiting for its turn (status $status)" >&2
  return $status
}
if [[ -n ${ELVO_BUILD_LOCK:-} ]]; then
  exec {lock}>>"$ELVO_BUILD_LOCK"
  flock "$lock"
  # A build started inside this one has its turn already.
  unset ELVO_BUILD_LOCK
  run "$@"
else
  run "$@"
fi
