#!/usr/bin/env bash
# Runs one test on the display (and, under Wine, in the prefix) of the shard ctest gave it: ctest sets
# CTEST_RESOURCE_GROUP_0_DISPLAYS to "id:ID,slots:1" for a window test, and scripts/test-displays.sh
# exported ELVO_SHARD_<ID>_DISPLAY (and the Windows suite ELVO_SHARD_<ID>_WINEPREFIX). A test given no
# shard, or one whose shard has no such variables, keeps the caller's DISPLAY and WINEPREFIX.
# Usage: test-shard.sh COMMAND [ARGS...]
set -euo pipefail
group=${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}
if [[ $group =~ ^id:([a-z0-9_]+), ]]; then
  id=${BASH_REMATCH[1]}
  display_var=ELVO_SHARD_${id}_DISPLAY prefix_var=ELVO_SHARD_${id}_WINEPREFIX
  [[ -n ${!display_var:-} ]] && export DISPLAY=${!display_var}
  [[ -n ${!prefix_var:-} ]] && export WINEPREFIX=${!prefix_var}
fi
exec "$@"
