#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's own prefix, quietly and never for ever.
# Used as the cross build's test emulator: wine-run.sh PROGRAM.exe ARGS...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Wine dialogs (crash reports, Mono/Gecko installers) in an unattended run.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
exec timeout --kill-after=10 "${ELVO_WINE_TIMEOUT:-600}" wine "$@"
