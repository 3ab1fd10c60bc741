#!/usr/bin/env bash
# Runs the whole suite against an already built preset: the Linux suite, and with ELVO_WINDOWS_TESTS=1 the
# Windows build's tests under Wine (scripts/windows-tests.sh), with ELVO_RELEASE_TESTS=1 the release
# artefacts (scripts/release-tests.sh), with ELVO_HARDENING_TESTS=1 the sanitizer and fuzz stages
# (scripts/hardening-tests.sh). The stages are independent: they run side by side where the machine has
# the cores for them; below four cores two at a time, whose builds take turns (ELVO_STAGES_AT_ONCE
# overrides), each into its own log in build/test-logs. A failed stage's log is printed whole; a summary
# with each stage's time and its closing line ends the run. Last, the run must have left nothing new in the home folder, /tmp or
# /dev/shm (scripts/leftovers.sh), compared with ELVO_LEFTOVERS_SNAPSHOT or a snapshot taken here.
set -euo pipefail
preset=${1:-linux}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/test-displays.sh"

logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
snapshot=${ELVO_LEFTOVERS_SNAPSHOT:-}
if [[ -z $snapshot ]]; then
  snapshot=$logs/leftovers-before.txt
  scripts/leftovers.sh snapshot "$snapshot"
fi
# Every stage makes the displays it needs, so no test touches the caller's desktop.
unset DISPLAY WAYLAND_DISPLAY
# Qt's runtime folder, which it would otherwise make as /tmp/runtime-$USER, and the caches of Mesa's
# shaders (drawn by Xvfb's software GL), fontconfig and Wine, otherwise in the home folder.
export XDG_RUNTIME_DIR=$root/build/test-run/runtime XDG_CACHE_HOME=$root/build/test-run/cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

stages=(linux)
[[ ${ELVO_WINDOWS_TESTS:-0} == 1 ]] && stages+=(windows)
[[ ${ELVO_RELEASE_TESTS:-0} == 1 ]] && stages+=(release)
[[ ${ELVO_HARDENING_TESTS:-0} == 1 ]] && stages+=(asan tsan fuzz)

cores=$(nproc)
at_once=${ELVO_STAGES_AT_ONCE:-$((cores < 4 ? 2 : cores / 2))}
((at_once < 1)) && at_once=1
((at_once > ${#stages[@]})) && at_once=${#stages[@]}
# Ninja cannot share a job pool between builds, so each stage's builds get their part of the cores (and
# of the memory). Tests mostly wait on each other, on Wine or on the display, so each ctest keeps them all.
build_jobs=$(((cores + at_once - 1) / at_once))
((at_once > 1)) && build_jobs=$((build_jobs + 1))
# Below four cores the builds take turns, each with all the cores (scripts/stage-build.sh holds
# ELVO_BUILD_LOCK around each), while the stage whose build is done runs its tests beside the next one's
# build: the tests leave a core idle for much of their time, waiting on Wine, the displays and the
# programs they start.
if ((cores < 4 && at_once > 1)); then
  build_jobs=$cores
  export ELVO_BUILD_LOCK=$root/build/test-run/build.lock
fi
export ELVO_BUILD_JOBS=$build_jobs ELVO_PACKAGE_JOBS=$build_jobs ELVO_TEST_JOBS=$cores

run_stage() {
  case $1 in
    linux) test_displays_ctest "$root/build/$preset" --preset "$preset" -j "$cores" ;;
    windows) scripts/windows-tests.sh ;;
    release) scripts/release-tests.sh ;;
    asan | tsan | fuzz) scripts/hardening-tests.sh "$1" ;;
  esac
}

declare -A started=() took=() code=() pid_stage=()
echo "Test stages: ${stages[*]}, $at_once at a time on $cores cores (builds -j$build_jobs); logs in $logs"
# The longest first, so that the short ones fill the gaps at the end. When the builds take turns, the
# Linux suite, which has its build already, goes first, beside the fuzz build (the engine of the asan
# tree and the fuzz targets), whose fuzzing (a fixed time) then runs beside the next builds, then the
# longest tests; TSan's short tests end it.
longest_first=(windows release asan tsan fuzz linux)
[[ -n ${ELVO_BUILD_LOCK:-} ]] && longest_first=(linux fuzz windows release asan tsan)
order=()
for s in "${longest_first[@]}"; do
  [[ " ${stages[*]} " == *" $s "* ]] && order+=("$s")
done
((at_once == 1)) && order=("${stages[@]}")

finish_one() {
  local pid status=0 s
  wait -n -p pid "${!pid_stage[@]}" || status=$?
  s=${pid_stage[$pid]}
  unset "pid_stage[$pid]"
  took[$s]=$((SECONDS - started[$s]))
  code[$s]=$status
  if ((status == 0)); then echo "  $s: passed (${took[$s]} s)"; else echo "  $s: FAILED (${took[$s]} s)"; fi
}

for s in "${order[@]}"; do
  while ((${#pid_stage[@]} >= at_once)); do finish_one; done
  started[$s]=$SECONDS
  run_stage "$s" </dev/null >"$logs/$s.log" 2>&1 &
  pid_stage[$!]=$s
  echo "  $s: started"
done
while ((${#pid_stage[@]})); do finish_one; done

status=0
for s in "${stages[@]}"; do
  if ((code[$s] != 0)); then
    status=1
    echo
    echo "==================== $s FAILED: its log ($logs/$s.log) ===================="
    cat "$logs/$s.log"
  fi
done

echo
leftovers=0
scripts/leftovers.sh check "$snapshot" || leftovers=$?

echo
echo "==================== test stages ===================="
passed=0 failed=0 closings=()
for s in "${stages[@]}"; do
  verdict=passed
  ((code[$s] == 0)) || verdict=FAILED
  # The stage's closing line: ctest's count where it ran ctest, else the last line of its log.
  closing=$(grep -E '^[0-9]+% tests passed' "$logs/$s.log" | tail -1 || true)
  if [[ $closing =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    closings+=("$closing")
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1])) failed=$((failed + BASH_REMATCH[1]))
    # A stage that failed outside its tests (its build, its set-up) counts as one failure more.
    ((code[$s] == 0 || BASH_REMATCH[1] > 0)) || failed=$((failed + 1))
  else
    closing=$(grep -v '^[[:space:]]*$' "$logs/$s.log" | tail -1 || true)
    if ((code[$s] == 0)); then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  fi
  printf '%-9s %-7s %5d s  %s\n' "$s" "$verdict" "${took[$s]}" "$closing"
done
if ((leftovers != 0)); then
  printf '%-9s %-7s %5s    %s\n' leftovers FAILED - "the run left files behind (see above)"
  failed=$((failed + 1))
fi
echo
printf '%s\n' "${closings[@]}"
# Every test of the ctest stages, and one each for the other stages and the leftovers check.
echo "tests: $passed passed, $failed failed"
((failed == 0)) || status=1
exit $status
