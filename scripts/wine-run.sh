#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's own prefix (or its shard's: scripts/test-shard.sh),
# quietly and never for ever. Used as the cross build's test emulator: wine-run.sh PROGRAM.exe ARGS...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Wine dialogs (crash reports, Mono/Gecko installers) in an unattended run, and no menu entries or
# icons written into the home folder.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
[[ $WINEDLLOVERRIDES == *winemenubuilder* ]] || WINEDLLOVERRIDES+=";winemenubuilder.exe=d"
# Debian's Wine 8 has no preloader, so the kernel puts the loader's heap anywhere in the gigabyte above
# the loader (0x7d000000). Once in a few thousand starts it covers the page at 0x7ffe0000 where Wine must
# map the shared user data: the program ends at once with status 1 ("failed to map the shared user
# data", an err line that WINEDEBUG=-all hides), or, started by another, fails with error 1359. Without
# address randomization (inherited by every process it starts) the heap begins right after the loader.
start=$EPOCHREALTIME
status=0
"$root/scripts/test-shard.sh" timeout --kill-after=10 "${ELVO_WINE_TIMEOUT:-600}" setarch -R wine "$@" || status=$?
# With WINEDEBUG=-all a program that dies while loading says nothing; this line tells a crash, a
# timeout and a start that never happened apart.
if ((status != 0)); then
  awk -v p="${1##*/}" -v s="$status" -v t0="$start" -v t1="$EPOCHREALTIME" -v shard="${CTEST_RESOURCE_GROUP_0_DISPLAYS:-none}" \
    'BEGIN { printf "wine-run: %s ended with status %d after %.2f s (shard %s)\n", p, s, t1 - t0, shard }' >&2
fi
exit $status
