#!/usr/bin/env bash
# The Windows release into OUT_DIR: elvo-launcher.exe (one file, no DLL beside it), the portable zip
# elvo-launcher-VERSION-windows-x86_64.zip and the per-user installer elvo-launcher-VERSION-setup.exe,
# all signed when ELVO_SIGN_CERT and ELVO_SIGN_KEY are given (see scripts/sign-windows.sh).
# Everything is made in a temporary folder inside OUT_DIR and moved into place at the end, so a failed
# run leaves none of the three behind.
#   scripts/package-windows.sh OUT_DIR
# Every time stamp (the executable's, the zip's entries) is SOURCE_DATE_EPOCH, by default the last
# commit's time (scripts/source-date-epoch.sh).
# Environment: ELVO_WIN_SDK_STATIC_TARBALL / ELVO_WIN_SDK_STATIC_DIR (the static SDK, as a tarball or
# unpacked), ELVO_BUILD_JOBS (default: all cores), ELVO_MAKENSIS / ELVO_OSSLSIGNCODE (tool names).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: package-windows.sh OUT_DIR}
fail() { echo "package-windows.sh: $*" >&2; exit 1; }

version=$("$root/scripts/project-version.sh")
stamp=$("$root/scripts/source-date-epoch.sh")
exe_name=elvo-launcher.exe
zip_name=elvo-launcher-$version-windows-x86_64.zip
setup_name=elvo-launcher-$version-setup.exe
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/$exe_name" "$out/$zip_name" "$out/$setup_name"

makensis=${ELVO_MAKENSIS:-makensis}
osslsigncode=${ELVO_OSSLSIGNCODE:-osslsigncode}
for tool in cmake ninja x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres "$makensis" zip; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup.sh installs it)"
done

# Signing: both or neither, and a certificate that can sign code now, before anything is built.
signing=0
if [[ -n ${ELVO_SIGN_CERT:-} || -n ${ELVO_SIGN_KEY:-} ]]; then
  [[ -n ${ELVO_SIGN_CERT:-} && -n ${ELVO_SIGN_KEY:-} ]] || fail "ELVO_SIGN_CERT and ELVO_SIGN_KEY go together; set both or neither"
  for tool in "$osslsigncode" openssl; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing; it is needed to sign (scripts/setup.sh installs it)"
  done
  [[ -r $ELVO_SIGN_CERT ]] || fail "cannot read the signing certificate $ELVO_SIGN_CERT"
  [[ -r $ELVO_SIGN_KEY ]] || fail "cannot read the signing key $ELVO_SIGN_KEY"
  cert_key=$(openssl x509 -in "$ELVO_SIGN_CERT" -noout -pubkey 2>/dev/null) ||
    fail "$ELVO_SIGN_CERT is not a PEM certificate"
  key_pass=()
  [[ -n ${ELVO_SIGN_KEY_PASSWORD:-} ]] && key_pass=(-passin env:ELVO_SIGN_KEY_PASSWORD)
  key=$(openssl pkey -in "$ELVO_SIGN_KEY" "${key_pass[@]}" -pubout 2>/dev/null) ||
    fail "$ELVO_SIGN_KEY is not a PEM private key (or its password, ELVO_SIGN_KEY_PASSWORD, is wrong)"
  [[ $cert_key == "$key" ]] || fail "the signing key $ELVO_SIGN_KEY does not belong to the certificate $ELVO_SIGN_CERT"
  openssl x509 -in "$ELVO_SIGN_CERT" -noout -checkend 0 >/dev/null 2>&1 ||
    fail "the signing certificate $ELVO_SIGN_CERT has expired or is not valid yet"
  openssl x509 -in "$ELVO_SIGN_CERT" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing" ||
    fail "the signing certificate $ELVO_SIGN_CERT is not for code signing (no Code Signing extended key usage)"
  signing=1
fi

# The static SDK: a tarball beside the clone, or already unpacked into build/.
sdk_tarball=${ELVO_WIN_SDK_STATIC_TARBALL:-$root/../shared/win-sdk/elvo-win-sdk-static.tar.xz}
sdk_dir=${ELVO_WIN_SDK_STATIC_DIR:-$root/build/elvo-win-sdk-static}
if [[ ! -f $sdk_dir/qt/lib/cmake/Qt6/Qt6Config.cmake && ! -f $sdk_tarball ]]; then
  fail "no static Windows SDK: neither $sdk_tarball nor $sdk_dir (make it with the SDK script's --static)"
fi

work=$(mktemp -d "$out/.package-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== Windows release $version: static build"
(cd "$root" && cmake --preset windows-release -DELVO_WIN_SDK_TARBALL="$sdk_tarball" -DELVO_WIN_SDK="$sdk_dir" \
  -DELVO_SOURCE_DATE_EPOCH="$stamp") \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configuring the static build failed"; }
(cd "$root" && cmake --build --preset windows-release -j "${ELVO_BUILD_JOBS:-$(nproc)}") >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "the static build failed"; }
built="$root/build/windows-release/bin/$exe_name"
[[ -f $built ]] || fail "the build made no $built"

# What the zip and the installer hold, in one folder.
stage="$work/elvo-launcher-$version"
mkdir -p "$stage/notices"
cp "$built" "$stage/$exe_name"
((signing)) && "$root/scripts/sign-windows.sh" "$stage/$exe_name"
sed "s/@VERSION@/$version/g" "$root/packaging/windows/README.txt" >"$stage/README.txt"
cp "$root/LICENSE" "$stage/LICENSE.txt"
cp "$root"/packaging/notices/*.txt "$stage/notices/"
# One fixed time for every entry, so the same commit makes the same zip.
find "$stage" -exec touch -h -d "@$stamp" {} +

echo "== Windows release $version: $zip_name"
# Entries in sorted order, not the file system's; -X: no owner or extra times.
(cd "$work" && find "elvo-launcher-$version" | LC_ALL=C sort | TZ=UTC zip -X -9 -q -@ "$work/$zip_name")

echo "== Windows release $version: $setup_name"
# The installer keeps the wizard pictures' file times too: copies at the fixed time, not the checkout's.
mkdir -p "$work/wizard"
cp "$root"/packaging/windows/wizard/*.bmp "$work/wizard/"
touch -d "@$stamp" "$work/wizard"/*.bmp
nsis_args=(-V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$work/$setup_name"
           -DICON="$root/packaging/icon/elvo-launcher.ico" -DWIZARD="$work/wizard")
((signing)) && nsis_args+=("-DSIGN_COMMAND=\"$root/scripts/sign-windows.sh\" \"%1\"")
"$makensis" "${nsis_args[@]}" "$root/packaging/windows/elvo-launcher.nsi" >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log" >&2; fail "makensis failed"; }
((signing)) && "$root/scripts/sign-windows.sh" "$work/$setup_name"

mv "$stage/$exe_name" "$out/$exe_name.tmp"
mv "$work/$zip_name" "$out/$zip_name.tmp"
mv "$work/$setup_name" "$out/$setup_name.tmp"
for name in "$exe_name" "$zip_name" "$setup_name"; do mv "$out/$name.tmp" "$out/$name"; done
echo "Windows release $version in $out: $exe_name, $zip_name, $setup_name$( ((signing)) && echo ' (signed)')"
