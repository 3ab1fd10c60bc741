#!/usr/bin/env bash
# Makes every release artefact into one folder: the Windows executable, zip and installer
# (scripts/package-windows.sh) and the Debian package (scripts/package-linux.sh), and SHA256SUMS of them.
# Every time they carry is SOURCE_DATE_EPOCH, by default the last commit's time, so that two builds of
# one commit give the same bytes.
# Usage: scripts/package.sh [OUT_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/release}
mkdir -p "$out"
out=$(cd "$out" && pwd)
SOURCE_DATE_EPOCH=$("$root/scripts/source-date-epoch.sh")
export SOURCE_DATE_EPOCH
rm -f "$out/SHA256SUMS"
"$root/scripts/package-windows.sh" "$out"
"$root/scripts/package-linux.sh" "$out"
version=$("$root/scripts/project-version.sh")
# What users check a download against (sha256sum -c, certutil -hashfile, Get-FileHash).
(cd "$out" && sha256sum elvo-launcher.exe "elvo-launcher-$version-windows-x86_64.zip" "elvo-launcher-$version-setup.exe" \
  "elvo-launcher_${version}_$(dpkg --print-architecture).deb") >"$out/SHA256SUMS.tmp"
mv "$out/SHA256SUMS.tmp" "$out/SHA256SUMS"
echo "Release artefacts in $out:"
ls -l "$out" | tail -n +2
