#!/usr/bin/env bash
# scripts/setup.sh when Debian packages are missing: a user who is not root and has no sudo is told what
# to do and gets status 3; with sudo, it is asked; root installs directly. A copy of the script runs with a
# PATH whose dpkg-query finds nothing installed and whose sudo and apt-get only note that they ran.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"  # the user nobody reads the copy and the fakes write their notes here
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/tree/scripts"
cp "$root/scripts/setup.sh" "$work/tree/scripts/"
# run_as_user PATH_DIR COMMAND...: as a user who is not root (nobody, when this runs as root).
run_as_user() {
  local path=$1
  shift
  if [[ $(id -u) -eq 0 ]]; then
    env -i PATH="$path" HOME=/nonexistent setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    env -i PATH="$path" HOME="$HOME" "$@"
  fi
}

# shadow NAME WITH_SUDO: a PATH folder with every tool of this machine but sudo, a dpkg-query that finds
# no package installed, an apt-get that notes its call, and with WITH_SUDO=1 a sudo that does too.
shadow() {
  local bin=$work/$1
  mkdir -p "$bin"
  # One ln per folder, the first folder of PATH last so that its tools win: a process per tool took
  # minutes on a busy machine.
  for dir in /sbin /usr/sbin /bin /usr/bin /usr/local/bin; do
    [[ -d $dir ]] && compgen -G "$dir/*" >/dev/null && ln -sf -t "$bin" "$dir"/*
  done
  rm -f "$bin/sudo" "$bin/dpkg-query" "$bin/apt-get"
  printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
  printf '#!/bin/sh\necho "apt-get $*" >>%s/%s.calls\nexit 1\n' "$work" "$1" >"$bin/apt-get"
  ((${2})) && printf '#!/bin/sh\necho "sudo $*" >>%s/%s.calls\nexit 1\n' "$work" "$1" >"$bin/sudo"
  chmod 755 "$bin"/dpkg-query "$bin"/apt-get "$bin"/sudo 2>/dev/null
}

shadow no-sudo 0
run_as_user "$work/no-sudo" bash "$work/tree/scripts/setup.sh" run >"$work/no-sudo.out" 2>&1
status=$?
[[ $status == 3 ]] && pass "not root and no sudo: status 3" || fail "not root and no sudo: status $status (expected 3)"
grep -qF "run it as root, or install sudo" "$work/no-sudo.out" && grep -q "missing: .*qt6-base-dev" "$work/no-sudo.out" &&
  pass "not root and no sudo: it names the missing packages and says: run it as root, or install sudo" ||
  fail "not root and no sudo: it said: $(cat "$work/no-sudo.out")"
grep -q "command not found" "$work/no-sudo.out" && fail "not root and no sudo: a shell error reached the user" ||
  pass "not root and no sudo: no shell error"
[[ ! -e $work/no-sudo.calls ]] && pass "not root and no sudo: apt-get was not tried" || fail "apt-get ran: $(cat "$work/no-sudo.calls")"

shadow with-sudo 1
run_as_user "$work/with-sudo" bash "$work/tree/scripts/setup.sh" run >"$work/with-sudo.out" 2>&1
grep -qx "sudo apt-get update -qq" "$work/with-sudo.calls" 2>/dev/null && pass "not root, with sudo: sudo is asked to install" ||
  fail "not root, with sudo: calls $(cat "$work/with-sudo.calls" 2>/dev/null), said: $(cat "$work/with-sudo.out")"

if [[ $(id -u) -eq 0 ]]; then
  shadow as-root 0
  env -i PATH="$work/as-root" HOME=/root bash "$work/tree/scripts/setup.sh" run >"$work/as-root.out" 2>&1
  grep -qx "apt-get update -qq" "$work/as-root.calls" 2>/dev/null && pass "root without sudo: apt-get runs directly" ||
    fail "root without sudo: calls $(cat "$work/as-root.calls" 2>/dev/null), said: $(cat "$work/as-root.out")"
fi

((failures == 0)) || { echo "setup-without-sudo-test: $failures check(s) failed"; exit 1; }
echo "setup-without-sudo-test: all checks passed"
