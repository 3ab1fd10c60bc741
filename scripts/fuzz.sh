#!/usr/bin/env bash
# Builds the fuzz targets (in the asan tree) and runs every one for SECONDS each (default 30), as many at
# a time as there are processors, over the generated seeds and the corpus kept in build/fuzz/corpus.
# Prints the executions and findings per target; exits non-zero when any target found something.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The targets are built in the AddressSanitizer tree; their seeds, corpus, logs and findings are kept in
# build/fuzz.
targets_dir=$root/build/asan/fuzz
data=$root/build/fuzz
# Files the targets write go to memory when it can: the disk would be most of the time per input. A
# target ended by libFuzzer's time limit or a finding skips its own clean-up, so all of it goes into one
# folder of this run, removed at the end.
scratch_parent=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/elvo-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

source scripts/asan-tree.sh
# Held shared until the end: the ASan stage does not build in the tree while the targets run.
asan_tree_build fuzz elvo_fuzz_targets
tests/fixtures/make-fuzz-seeds.sh "$data/seeds" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$targets_dir"/fuzz_*; do targets+=("${exe##*/fuzz_}"); done
fi

run_one() {
  local t=$1 corpus=$data/corpus/$1 findings=$data/findings/$1
  mkdir -p "$corpus" "$findings" "$data/seeds/$t"
  # A hang of 10 s or 2 GiB of memory is a finding, as is any crash, leak or sanitizer report.
  "$targets_dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$data/seeds/$t" >"$data/logs/$t.log" 2>&1
}

mkdir -p "$data/logs"
pids=()
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  running=$((running + 1))
  if ((running >= $(nproc))); then wait -n || true; running=$((running - 1)); fi
done
status=0
codes=()
for pid in "${pids[@]}"; do
  code=0
  wait "$pid" || code=$?
  codes+=("$code")
done

printf '%-22s %8s %12s %10s %8s %8s\n' target seconds executions exec/s corpus findings
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$data/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$data/corpus/$t" -type f | wc -l)
  found=$(find "$data/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if ((codes[i] != 0)) && ((found == 0)); then found=1; fi
  printf '%-22s %8s %12s %10s %8s %8s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "$corpus" "$found"
  if ((found > 0)); then
    status=1
    echo "  $t: see $log and $data/findings/$t/" >&2
    grep -m3 -E 'FINDING|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" | sed 's/^/    /' >&2 || true
  fi
done
exit $status
