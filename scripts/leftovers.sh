#!/usr/bin/env bash
# What a test run leaves outside its own folders: the home folder (all of it, less the repository when
# it lies inside), the entries of /tmp and /tmp/.X11-unix, and /dev/shm.
#   leftovers.sh snapshot FILE   writes the listing to FILE
#   leftovers.sh check FILE      lists what is there now and was not in FILE; fails when anything is
set -euo pipefail
mode=${1:-}
file=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
# sort's own spill files must not land in /tmp while it is being listed.
scratch=$root/build
mkdir -p "$scratch"

listing() {
  {
    find "$HOME" -xdev -path "$root" -prune -o -print 2>/dev/null || true
    find /tmp /tmp/.X11-unix -mindepth 1 -maxdepth 1 2>/dev/null || true
    [[ -d /dev/shm ]] && find /dev/shm -mindepth 1 -maxdepth 1 2>/dev/null || true
  } | LC_ALL=C sort -u -T "$scratch"
}

case $mode in
  snapshot) [[ -n $file ]] && mkdir -p "$(dirname "$file")" && listing >"$file" ;;
  check)
    [[ -f $file ]] || { echo "leftovers.sh: no snapshot $file" >&2; exit 2; }
    new=$(listing | LC_ALL=C comm -13 "$file" -)
    if [[ -n $new ]]; then
      echo "The run left these behind (not there before it):"
      echo "$new" | head -50 | sed 's/^/  /'
      (($(echo "$new" | wc -l) > 50)) && echo "  … $(($(echo "$new" | wc -l) - 50)) more"
      exit 1
    fi
    echo "The run left nothing behind in $HOME, /tmp or /dev/shm."
    ;;
  *) echo "usage: scripts/leftovers.sh snapshot|check FILE" >&2; exit 2 ;;
esac
