#!/usr/bin/env bash
# Makes the release artefacts (scripts/package.sh) and tests them as users get them: the Windows
# executable, zip and installer under Wine, and the Debian package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build/release
rm -rf "$out"
scripts/package.sh "$out"
status=0
for check in tests/release/*-test.sh; do
  echo "== $check"
  bash "$check" "$out" || { echo "FAILED: $check"; status=1; }
done
exit $status
