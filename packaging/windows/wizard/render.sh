#!/usr/bin/env bash
# Renders the installer's welcome and finish page picture from the icon (packaging/icon/elvo-launcher.svg):
# the icon on the launcher's blurple, as 24-bit BMP at the page's size for 100 %, 150 % and 200 % (the
# installer picks by the screen's DPI). The output is committed, so packaging needs none of these tools.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert (imagemagick).
set -euo pipefail
cd "$(dirname "$0")"
convert=convert
[[ -x /usr/bin/convert ]] && convert=/usr/bin/convert  # Debian's, before any other on PATH
for tool in rsvg-convert "$convert"; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done
# scale width height: the page's picture control is 164 x 314 pixels at 100 %.
for size in "100 164 314" "150 246 471" "200 328 628"; do
  read -r scale width height <<<"$size"
  icon=$((width * 3 / 4))
  rsvg-convert -w "$icon" -h "$icon" ../../icon/elvo-launcher.svg -o "icon-$scale.png.tmp"
  "$convert" -size "${width}x${height}" gradient:'#6B75FF-#323A99' \
    "icon-$scale.png.tmp" -gravity center -geometry "+0-$((height / 8))" -composite \
    -alpha off -define bmp:format=bmp3 -type TrueColor "BMP3:wizard-$scale.bmp.tmp"
  rm "icon-$scale.png.tmp"
  mv "wizard-$scale.bmp.tmp" "wizard-$scale.bmp"
done
