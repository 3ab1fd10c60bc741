#!/usr/bin/env bash
# Makes every release artefact into one folder: the Windows executable, zip and installer
# (scripts/package-windows.sh) and the Debian package (scripts/package-linux.sh).
# Usage: scripts/package.sh [OUT_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/release}
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$root/scripts/package-windows.sh" "$out"
"$root/scripts/package-linux.sh" "$out"
echo "Release artefacts in $out:"
ls -l "$out" | tail -n +2
