# Sourced by the Windows benchmarks: timing one program run under Wine, and the median of numbers.

# Milliseconds of one whole run; a failed run stops the benchmark.
run_ms() {
  local start end
  start=$(date +%s%N)
  timeout 60 wine "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
