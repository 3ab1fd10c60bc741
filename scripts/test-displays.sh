# Private X displays for the window tests, one per shard; sourced, not run.
# The window tests each need a display (and under Wine a prefix) to themselves, since focus and the
# pointer are the display's; ctest hands each one a display of the resource file written here
# (RESOURCE_GROUPS displays:1), and scripts/test-shard.sh turns that into DISPLAY (and WINEPREFIX).
#   test_display_shards [CAP]          how many shards this machine runs side by side (2 up to CAP)
#   test_displays_start COUNT SPEC     starts COUNT Xvfb servers, exports ELVO_SHARD_<id>_DISPLAY for
#                                      each and DISPLAY for the first, writes ctest's resource file SPEC
#   test_displays_end                  stops them (call it from the caller's EXIT trap)
#   test_displays_ctest DIR ARGS...    ctest ARGS... on displays of its own, started and stopped around it
test_display_pids=()
test_display_ids=()

test_display_shards() {
  local cap=${1:-8} n
  n=${ELVO_TEST_SHARDS:-$(($(nproc) / 2))}
  ((n < 2)) && n=2
  ((n > cap)) && n=$cap
  echo "$n"
}

test_displays_start() {
  local count=$1 spec=$2 i number=$((100 + RANDOM % 400)) entries=()
  for ((i = 0; i < count; i++)); do
    local pid attempt
    # Another run may take the same free number at the same moment: its server then ends, and the next
    # number is tried.
    for attempt in $(seq 20); do
      while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
      Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$number ]] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.05; done
      kill -0 "$pid" 2>/dev/null && [[ -e /tmp/.X11-unix/X$number ]] && break
      number=$((number + 1))
    done
    test_display_pids+=("$pid")
    test_display_ids+=("s$i")
    export "ELVO_SHARD_s${i}_DISPLAY=:$number"
    entries+=("{\"id\": \"s$i\", \"slots\": 1}")
    number=$((number + 1))
  done
  local IFS=,
  mkdir -p "$(dirname "$spec")"
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": [%s]}]}\n' "${entries[*]}" >"$spec"
  export DISPLAY=$ELVO_SHARD_s0_DISPLAY
}

test_displays_end() {
  local pid
  for pid in "${test_display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${test_display_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  test_display_pids=()
}

# Runs `ctest ARGS...` with its window tests spread over shards of their own (the spec is kept in DIR).
test_displays_ctest() (
  dir=$1
  shift
  trap test_displays_end EXIT
  test_displays_start "$(test_display_shards)" "$dir/display-shards.json"
  echo "$(basename "$dir"): ${#test_display_pids[@]} window-test shards"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb} ctest "$@" --resource-spec-file "$dir/display-shards.json"
)
