#!/usr/bin/env bash
# Prints the time every release artefact carries (seconds since 1970): SOURCE_DATE_EPOCH when it is set,
# else the last commit's time, so that two builds of one commit give the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || { echo "source-date-epoch.sh: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is not a number of seconds" >&2; exit 1; }
  echo "$SOURCE_DATE_EPOCH"
elif stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ -n $stamp ]]; then
  echo "$stamp"
else
  echo "source-date-epoch.sh: $root is no git checkout; using the current time, so this build will not be reproducible (set SOURCE_DATE_EPOCH)" >&2
  date +%s
fi
