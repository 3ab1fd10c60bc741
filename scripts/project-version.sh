#!/usr/bin/env bash
# Prints the project version: the one in project(... VERSION x.y.z) of the top CMakeLists.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "project-version.sh: no VERSION in $root/CMakeLists.txt" >&2; exit 1; }
echo "$version"
