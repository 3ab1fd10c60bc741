#!/usr/bin/env bash
# The hardening stages: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (asan
# preset), the threaded tests under ThreadSanitizer (tsan preset), and every fuzz target for
# ELVO_FUZZ_SECONDS (default 30) each (built in the asan tree, scripts/asan-tree.sh). The window tests
# run on private displays (scripts/test-displays.sh); ELVO_BUILD_JOBS and ELVO_TEST_JOBS set the build's
# and ctest's jobs, and with ELVO_BUILD_LOCK each build holds that file's lock (flock), so that the
# builds of stages run side by side take turns.
# Usage: scripts/hardening-tests.sh [asan] [tsan] [fuzz]   (all three when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stages=("$@")
((${#stages[@]})) || stages=(asan tsan fuzz)
build_jobs=${ELVO_BUILD_JOBS:-$(nproc)}
test_jobs=${ELVO_TEST_JOBS:-$(nproc)}
source "$root/scripts/test-displays.sh"
source "$root/scripts/asan-tree.sh"

# Reports fail the test that caused them; system libraries' lifetime allocations are not leaks of ours.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
# Qt and the system libraries are not instrumented: their own locking is invisible to TSan, so only
# what our code does is judged.
export TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=0:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp

status=0
stage() { # name, then the command
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: clean ($((SECONDS - start)) s)"; else echo "=== $name: FAILED ($((SECONDS - start)) s)"; status=1; fi
}
asan() {
  asan_tree_build asan || return 1
  local status=0
  test_displays_ctest "$root/build/asan" --preset asan -j "$test_jobs" || status=$?
  asan_tree_release
  return $status
}
tsan() {
  cmake --preset tsan >/dev/null && "$root/scripts/stage-build.sh" tsan cmake --build --preset tsan -j "$build_jobs" --target elvo_threaded_tests >/dev/null &&
    test_displays_ctest "$root/build/tsan" --preset tsan -L threaded -j "$test_jobs"
}
fuzz() { scripts/fuzz.sh "${ELVO_FUZZ_SECONDS:-30}"; }

for s in "${stages[@]}"; do
  case $s in
    asan) stage "ASan+UBSan: whole suite" asan ;;
    tsan) stage "TSan: threaded tests" tsan ;;
    fuzz) stage "fuzzing, ${ELVO_FUZZ_SECONDS:-30} s a target" fuzz ;;
    *) echo "unknown stage $s" >&2; exit 2 ;;
  esac
done
exit $status
