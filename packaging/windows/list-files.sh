#!/usr/bin/env bash
# Run by makensis: writes the NSIS include that names every file of STAGE (relative, with Windows
# separators) and every folder under it, so the installer knows at build time what it installs.
#   list-files.sh STAGE OUT
set -euo pipefail
stage=${1:?usage: list-files.sh STAGE OUT}
out=${2:?usage: list-files.sh STAGE OUT}
cd "$stage"
{
  echo '!macro ELVO_STAGE_FOLDERS MACRO'
  find . -mindepth 1 -type d | LC_ALL=C sort | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  !insertmacro ${MACRO} "&"|'
  echo '!macroend'
  echo '!macro ELVO_STAGE_FILES MACRO'
  find . -type f | LC_ALL=C sort | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  !insertmacro ${MACRO} "&"|'
  echo '!macroend'
} >"$out"
