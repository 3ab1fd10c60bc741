# Sourced: the AddressSanitizer tree (build/asan), which the ASan stage's tests and the fuzz stage's
# targets share. One build at a time in it (the stages may run side by side), each in its turn among the
# stages' builds (scripts/stage-build.sh); the first to come builds the engine, the other reuses it.
# What then runs from the tree holds its lock shared, since configuring rewrites ctest's files.
#   asan_tree_build NAME [TARGET...]   configures and builds (every target when none is named), then holds
#                                      the tree shared until asan_tree_release or the shell's end
asan_tree_build() {
  local root name=$1 targets=() t
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  shift
  for t in "$@"; do targets+=(--target "$t"); done
  mkdir -p "$root/build"
  exec {asan_tree_lock}>>"$root/build/asan.lock"
  flock "$asan_tree_lock"
  (cd "$root" && cmake --preset asan >/dev/null &&
    scripts/stage-build.sh "$name" cmake --build --preset asan -j "${ELVO_BUILD_JOBS:-$(nproc)}" "${targets[@]}" >/dev/null) ||
    { asan_tree_release; return 1; }
  flock -s "$asan_tree_lock"
}
asan_tree_release() { exec {asan_tree_lock}>&-; }
