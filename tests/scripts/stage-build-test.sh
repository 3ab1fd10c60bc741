#!/usr/bin/env bash
# scripts/stage-build.sh, as the test stages use it on a machine with few cores: builds started at once
# with one ELVO_BUILD_LOCK take turns (and without it they do not), a build started inside another's turn
# runs at once, and each build's status and the time it took and waited are passed on.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stage_build=$root/scripts/stage-build.sh

# A build that notes its start and its end in the shared journal, two seconds apart.
cat >"$work/build" <<'EOF'
#!/usr/bin/env bash
echo "start $1" >>"$2"
sleep 2
echo "end $1" >>"$2"
EOF
chmod +x "$work/build"

# two_at_once LOCK JOURNAL: two builds started together; the journal then holds their four lines in order.
two_at_once() {
  local lock=$1 journal=$2
  ELVO_BUILD_LOCK=$lock "$stage_build" a "$work/build" a "$journal" 2>>"$journal.err" &
  local first=$!
  ELVO_BUILD_LOCK=$lock "$stage_build" b "$work/build" b "$journal" 2>>"$journal.err" &
  wait "$first" "$!"
}
# Taking turns: each start is followed by its own end.
taking_turns() { [[ $(sed -n 1p "$1" | cut -d' ' -f2) == $(sed -n 2p "$1" | cut -d' ' -f2) ]]; }

# name | lock file (empty: none) | they take turns (1) or run at once (0)
cases=(
  "with the lock|$work/build.lock|1"
  "without a lock||0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name lock turns <<<"$entry"
  journal=$work/journal-${name// /-}
  two_at_once "$lock" "$journal"
  if ((turns)); then
    taking_turns "$journal" && pass "$name, two builds take turns" ||
      fail "$name, two builds take turns (journal: $(paste -sd, "$journal"))"
  else
    ! taking_turns "$journal" && pass "$name, two builds run at once" ||
      fail "$name, two builds run at once (journal: $(paste -sd, "$journal"))"
  fi
done

# The second of the two builds with the lock says it waited for the first one's turn.
waited=$(grep -oE 'after [0-9]+ s waiting' "$work/journal-with-the-lock.err" | grep -oE '[0-9]+' | sort -n | tail -1)
((${waited:-0} >= 1)) && pass "the build that waited says so (${waited} s)" ||
  fail "the build that waited says so: $(paste -sd' ' "$work/journal-with-the-lock.err")"

# A build inside a build's turn (packaging building the check's tree) does not wait for that turn.
if ELVO_BUILD_LOCK=$work/build.lock timeout 20 "$stage_build" outer \
    "$stage_build" inner true 2>"$work/nested.err"; then
  pass "a build started inside another's turn runs at once"
else
  fail "a build started inside another's turn runs at once ($(paste -sd' ' "$work/nested.err"))"
fi

# The build's status is the script's, and its line names the build and the status.
ELVO_BUILD_LOCK=$work/build.lock "$stage_build" failing bash -c 'exit 3' 2>"$work/failing.err"
status=$?
((status == 3)) && pass "a failed build's status (3) is passed on" || fail "a failed build's status (3) is passed on: $status"
grep -qE '^build of failing: [0-9]+ s after [0-9]+ s waiting for its turn \(status 3\)$' "$work/failing.err" &&
  pass "its line names the build, its times and its status" ||
  fail "its line names the build, its times and its status: $(cat "$work/failing.err")"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "stage-build-test: all checks passed"
