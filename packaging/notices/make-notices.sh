#!/usr/bin/env bash
# Writes the licence notices of the third-party parts linked into the Windows executable, from the
# copyright files of Debian's packages of the same libraries and its common licence texts. The output
# is committed (README.txt, the index, is written by hand), so packaging needs none of these packages.
set -euo pipefail
cd "$(dirname "$0")"
doc=/usr/share/doc
licenses=/usr/share/common-licenses

# notice FILE TITLE DEBIAN_PACKAGE: a header naming the part, then Debian's copyright file for it.
notice() {
  local file=$1 title=$2 package=$3
  [[ -f $doc/$package/copyright ]] || { echo "make-notices.sh: $doc/$package/copyright is missing" >&2; exit 1; }
  {
    echo "$title"
    echo
    echo "Copyright and licence as recorded by Debian for its package $package"
    echo "($(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo 'version unknown')); the licence texts"
    echo "it refers to as /usr/share/common-licenses/NAME are the files NAME.txt in this folder."
    echo "=============================================================================="
    echo
    cat "$doc/$package/copyright"
  } > "$file.tmp"
  mv "$file.tmp" "$file"
}

notice qt.txt "Qt 6.4.2 (qtbase: Core, Gui, Widgets, Concurrent, the Windows platform and style plugins), used under the GNU LGPL version 3; see README.txt for how to relink. This file also covers the parts bundled in Qt's source (src/3rdparty)." libqt6core6
notice freetype.txt "FreeType, the copy bundled in Qt 6.4.2, used under the FreeType License (FTL)." libfreetype6
notice harfbuzz.txt "HarfBuzz, the copy bundled in Qt 6.4.2, used under its MIT-style licence." libharfbuzz0b
notice libpng.txt "libpng, the copy bundled in Qt 6.4.2, used under the PNG Reference Library License." libpng16-16
notice pcre2.txt "PCRE2, the copy bundled in Qt 6.4.2, used under its BSD licence." libpcre2-8-0
notice double-conversion.txt "double-conversion, the copy bundled in Qt 6.4.2, used under its BSD licence." libdouble-conversion3
notice md4c.txt "MD4C, the copy bundled in Qt 6.4.2, used under the MIT licence." libmd4c0
notice zlib.txt "zlib 1.2.13 (MinGW-w64 build, and the copy bundled in Qt 6.4.2), used under the zlib licence." zlib1g
notice curl.txt "libcurl 7.88.1 (Schannel TLS), used under the curl licence." libcurl4
notice isa-l.txt "Intel ISA-L 2.30 (its igzip inflate), used under the BSD 3-clause licence." libisal2
notice mingw-w64.txt "The MinGW-w64 10 runtime (CRT start-up code and winpthreads), used under the licences below (ZPL 2.1, MIT, BSD and public domain parts)." mingw-w64-common
notice gcc-runtime.txt "The GCC 12 runtime libraries (libstdc++, libgcc), used under the GNU GPL version 3 with the GCC Runtime Library Exception 3.1 (below)." gcc-mingw-w64-base
notice nlohmann-json.txt "JSON for Modern C++ (nlohmann-json) 3.11.2, used under the MIT licence." nlohmann-json3-dev
notice mozilla-ca.txt "The root certificates built into the launcher come from Mozilla's CA list as Debian's ca-certificates package ships it, used under the Mozilla Public License 2.0 (MPL-2.0.txt). Their source is the file certdata.txt of Mozilla's NSS (https://hg.mozilla.org/projects/nss)." ca-certificates
for text in LGPL-3 GPL-3 GPL-2 LGPL-2.1 MPL-2.0 Apache-2.0; do
  cp "$licenses/$text" "$text.txt.tmp" && mv "$text.txt.tmp" "$text.txt"
done
echo "notices written in $(pwd)"
