#!/usr/bin/env bash
# Shows that the release rebuilds byte for byte: the committed HEAD is cloned twice, into folders of
# different names and depths, and every artefact is made in each (scripts/package.sh, one build after the
# other, started from different folders, in different time zones, with no SOURCE_DATE_EPOCH set). Prints
# the sha256 of each pair; on a difference it names the part that differs (diffoscope's report when it is
# installed, else the differing members and the first differing byte) and exits 1.
# Slow: two Windows and two Linux release builds. Not part of the suite.
# Usage: scripts/reproducible-check.sh [WORK_DIR]   (default build/reproducible; emptied first)
# Environment: ELVO_CHECK_JOBS (build jobs, default 6), ELVO_WIN_SDK_STATIC_TARBALL (the static SDK).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/reproducible}
jobs=${ELVO_CHECK_JOBS:-6}
sdk=${ELVO_WIN_SDK_STATIC_TARBALL:-$root/../shared/win-sdk/elvo-win-sdk-static.tar.xz}
fail() { echo "reproducible-check.sh: $*" >&2; exit 1; }
[[ -f $sdk ]] || fail "no static Windows SDK tarball $sdk (set ELVO_WIN_SDK_STATIC_TARBALL)"
sdk=$(cd "$(dirname "$sdk")" && pwd)/$(basename "$sdk")

commit=$(git -C "$root" rev-parse HEAD)
[[ -z $(git -C "$root" status --porcelain --untracked-files=no) ]] ||
  echo "(the working tree has uncommitted changes; only the commit $commit is built)"
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# build NAME CLONE_FOLDER START_FOLDER TIME_ZONE: clones the commit and packages it into $work/NAME.
build() {
  local name=$1 clone=$2 start=$3 zone=$4
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  mkdir -p "$start"
  echo "== Build $name: $clone, started from $start, TZ=$zone, $(date -u '+%H:%M:%S UTC')"
  (cd "$start" && env -u SOURCE_DATE_EPOCH TZ="$zone" ELVO_BUILD_JOBS="$jobs" ELVO_PACKAGE_JOBS="$jobs" \
    ELVO_WIN_SDK_STATIC_TARBALL="$sdk" "$clone/scripts/package.sh" "$work/$name") >"$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log" >&2; fail "build $name failed (log: $work/$name.log)"; }
}
build one "$work/one/elvo-launcher" "$work/one" UTC
sleep 2  # at least a second apart, whatever the build's speed
build two "$work/two/a/deeper/folder/elvo" / Pacific/Kiritimati

# The part that differs, named.
explain() {
  local a=$1 b=$2
  if command -v diffoscope >/dev/null; then
    diffoscope --text - --max-report-size 200000 "$a" "$b" </dev/null | head -n 120 || true
    return
  fi
  echo "  (diffoscope is not installed, apt-get install diffoscope-minimal; a shorter account follows)"
  local unpacked=$work/explain
  rm -rf "$unpacked"
  mkdir -p "$unpacked/a" "$unpacked/b"
  case $a in
    *.deb) dpkg-deb -R "$a" "$unpacked/a" && dpkg-deb -R "$b" "$unpacked/b" ;;
    *.zip) bsdtar -xf "$a" -C "$unpacked/a" && bsdtar -xf "$b" -C "$unpacked/b" ;;
    *) cmp "$a" "$b" | sed 's/^/  /' || true; echo "  bytes differing: $(cmp -l "$a" "$b" | wc -l)"; return ;;
  esac
  diff -rq "$unpacked/a" "$unpacked/b" | sed "s|$unpacked/||g; s/^/  /" || true
  echo "  (members' times and order are not compared by this account)"
}

echo "== The pairs (sha256)"
status=0
while read -r _ name <&3; do
  a=$work/one/$name b=$work/two/$name
  sum_a=$(sha256sum "$a" | cut -d' ' -f1)
  sum_b=$(sha256sum "$b" 2>/dev/null | cut -d' ' -f1 || true)
  if [[ $sum_a == "$sum_b" ]]; then
    printf 'same       %s  %s\n' "$sum_a" "$name"
  else
    printf 'DIFFERENT  %s  %s\n           %s  (second build)\n' "$sum_a" "$name" "${sum_b:-missing}"
    explain "$a" "$b"
    status=1
  fi
done 3<"$work/one/SHA256SUMS"
[[ $(awk '{print $2}' "$work/one/SHA256SUMS") == "$(awk '{print $2}' "$work/two/SHA256SUMS")" ]] ||
  { echo "DIFFERENT  the sets of artefacts (see SHA256SUMS in both)"; status=1; }

if ((status)); then
  echo "FAIL: the two builds of $commit differ (logs and artefacts in $work)"
  exit 1
fi
# The clones' builds are large; the artefacts and logs stay.
rm -rf "$work/one/elvo-launcher" "$work/two/a"
echo "PASS: every artefact of $commit is the same in both builds"
