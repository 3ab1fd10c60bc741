#!/usr/bin/env bash
# The first run as a new user meets it: a bare Debian 12 root (debootstrap --variant=minbase bookworm)
# from this machine's own apt source, the README's run command in it, and what that cost: packages
# installed, build targets, wall time. With no display there, the launcher ends with its "Error: " line,
# which shows it was built and started. Needs root (debootstrap, chroot, mounts); not part of the suite.
# Then, when this machine has Xvfb, the launcher built there opens its window (--smoke-test) on a private X
# server of this machine: so the packages installed are enough to run it, not only to build it.
# Usage: scripts/first-run-check.sh [SOURCE_TREE] [WORK_DIR]
#   SOURCE_TREE  a git checkout whose committed HEAD is tried (default: this repository)
#   WORK_DIR     where the root is made and kept for a look afterwards (default: a new temporary folder)
set -euo pipefail
root_of_repo=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root_of_repo}" && pwd)
work=${2:-$(mktemp -d /tmp/elvo-first-run.XXXXXX)}
[[ $(id -u) -eq 0 ]] || { echo "first-run-check.sh: needs root (debootstrap and chroot)" >&2; exit 1; }
for tool in debootstrap chroot git mount; do
  command -v "$tool" >/dev/null || { echo "first-run-check.sh: $tool is missing" >&2; exit 1; }
done

# The machine's Debian 12 entries, in whichever form apt has them; the first names the mirror the root is
# made from.
entries=$("$root_of_repo/scripts/apt-sources.sh") || exit 1
mirror=$(awk 'NR == 1 { sub(/^deb (\[[^]]*\] )?/, ""); if ($2 == "bookworm") print $1 }' <<<"$entries")
[[ -n $mirror ]] || { echo "first-run-check.sh: no entry for the suite bookworm itself in /etc/apt/sources.list*" >&2; exit 1; }

target=$work/root
mkdir -p "$work"
[[ ! -e $target ]] || { echo "first-run-check.sh: $target exists already; give a new WORK_DIR" >&2; exit 1; }

mounted=()
cleanup() { for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done; }
trap cleanup EXIT

echo "== Bare Debian 12 root from $mirror into $target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { echo "first-run-check.sh: debootstrap failed, see $work/debootstrap.log" >&2; exit 1; }

# The root's apt reads what this machine's does, with the keyrings those entries name.
rm -f "$target"/etc/apt/sources.list.d/*.sources "$target"/etc/apt/sources.list.d/*.list
printf '%s\n' "$entries" >"$target/etc/apt/sources.list"
for keyring in $(grep -o 'signed-by=[^] ]*' <<<"$entries" | cut -d= -f2 | tr ',' ' ' | sort -u); do
  [[ $keyring == /* && -f $keyring && ! -e $target$keyring ]] || continue
  mkdir -p "$(dirname "$target$keyring")"
  cp "$keyring" "$target$keyring"
done
cp /etc/resolv.conf "$target/etc/resolv.conf"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$target/$fs"
  mounted+=("$target/$fs")
done

mkdir -p "$target/root/elvo-launcher"
git -C "$tree" archive HEAD | tar -x -C "$target/root/elvo-launcher"
revision=$(git -C "$tree" rev-parse --short HEAD)

installed() { chroot "$target" dpkg-query -W -f='${Status} ${Package}\n' | awk '/install ok installed/ {print $4}' | sort; }
installed >"$work/packages-before.txt"

echo "== scripts/setup.sh run on $revision (no display; $(nproc) cores)"
start=$(date +%s.%N)
set +e
chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=dumb LANG=C.UTF-8 /bin/bash -c 'cd /root/elvo-launcher && scripts/setup.sh run' >"$work/run.log" 2>&1
status=$?
set -e
end=$(date +%s.%N)
installed >"$work/packages-after.txt"
comm -13 "$work/packages-before.txt" "$work/packages-after.txt" >"$work/packages-installed.txt"

packages=$(wc -l <"$work/packages-installed.txt")
targets=$(grep -oE '^\[[0-9]+/[0-9]+\]' "$work/run.log" | tail -n 1 | tr -d '[]' | cut -d/ -f2)
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.0f", b - a}')
error_line=$(grep -m 1 '^Error: ' "$work/run.log" || true)

echo "revision:           $revision"
echo "packages installed: $packages (list: $work/packages-installed.txt)"
echo "targets built:      ${targets:-none}"
echo "time:               ${seconds} s (install and build, $(nproc) cores)"
echo "exit status:        $status"
echo "launcher said:      ${error_line:-nothing starting with \"Error: \"}"
echo "log:                $work/run.log (the root stays in $work for a look; rm -rf it when done)"
if [[ -z $error_line ]]; then
  echo "FAIL: the launcher did not start and end with its \"Error: \" line (see $work/run.log)"
  exit 1
fi
echo "PASS: built and started in a bare Debian 12 root"

command -v Xvfb >/dev/null || { echo "(no Xvfb here: the window was not tried)"; exit 0; }
display_number=$((300 + RANDOM % 600))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
mkdir -p "$target/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$target/tmp/.X11-unix"
mounted+=("$target/tmp/.X11-unix")
# Wherever that tree's run command builds it.
built=$(cd "$target" && find root/elvo-launcher/build -path '*/src/main/elvo-launcher' -type f | head -n 1)
if [[ -n $built ]] && chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin DISPLAY=":$display_number" \
  QT_QPA_PLATFORM=xcb timeout 60 "/$built" --smoke-test >"$work/window.log" 2>&1; then
  echo "PASS: with only these packages the launcher opens its window (--smoke-test on Xvfb)"
else
  echo "FAIL: the launcher built there did not pass --smoke-test (see $work/window.log)"
  exit 1
fi
