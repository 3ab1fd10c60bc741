#!/usr/bin/env bash
# Configures and builds targets of the AddressSanitizer tree (build/asan), which the ASan stage's tests
# and the fuzz stage's targets share: one build at a time in it (the stages may run side by side), each
# in its turn among the stages' builds (scripts/stage-build.sh). The first to come builds the engine,
# the other reuses it. What runs from the tree holds build/asan.lock shared meanwhile, since configuring
# rewrites ctest's files.
# Usage: scripts/build-asan-tree.sh NAME [TARGET...]   (every target when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
name=${1:?usage: build-asan-tree.sh NAME [TARGET...]}
shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
mkdir -p build
exec {tree}>>build/asan.lock
flock "$tree"
cmake --preset asan >/dev/null
scripts/stage-build.sh "$name" cmake --build --preset asan -j "${ELVO_BUILD_JOBS:-$(nproc)}" "${targets[@]}" >/dev/null
