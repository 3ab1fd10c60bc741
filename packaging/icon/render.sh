#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows .ico from elvo-launcher.svg; the output is committed, so a
# build needs none of these tools. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")"
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done
sizes=(16 20 24 32 40 48 64 96 128 256)
pngs=()
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" elvo-launcher.svg -o "png/elvo-launcher-$size.png.tmp"
  mv "png/elvo-launcher-$size.png.tmp" "png/elvo-launcher-$size.png"
  pngs+=("png/elvo-launcher-$size.png")
done
# 256 stays PNG-compressed inside the .ico, as Windows expects; the smaller sizes are plain bitmaps.
bitmaps=()
for png in "${pngs[@]}"; do [[ $png == *-256.png ]] || bitmaps+=("$png"); done
icotool -c -o elvo-launcher.ico.tmp "${bitmaps[@]}" -r png/elvo-launcher-256.png
mv elvo-launcher.ico.tmp elvo-launcher.ico
