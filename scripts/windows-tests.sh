#!/usr/bin/env bash
# Builds the Windows (MinGW-w64) programs and tests and runs the tests under Wine, in a prefix of their
# own, on the X display of the caller (or a private Xvfb). Installs nothing: scripts/setup.sh does that.
# The build holds ELVO_BUILD_LOCK's lock when it is set (scripts/run-tests.sh).
# Skips, with a message, when the Windows SDK or the cross tools are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sdk_tarball="$root/../shared/win-sdk/elvo-win-sdk.tar.xz"
if [[ ! -f $sdk_tarball && ! -f build/elvo-win-sdk/qt/lib/cmake/Qt6/Qt6Config.cmake ]]; then
  echo "Windows tests skipped: no Windows SDK (neither $sdk_tarball nor build/elvo-win-sdk)."
  echo "Make it with: scripts/build-win-sdk.sh build/elvo-win-sdk"
  exit 0
fi
for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Windows tests skipped: $tool is missing (scripts/setup.sh installs it)."
    exit 0
  fi
done

cmake --preset windows >/dev/null
scripts/stage-build.sh windows cmake --build --preset windows -j "${ELVO_BUILD_JOBS:-$(nproc)}"

source "$root/scripts/wine-session.sh"
source "$root/scripts/test-displays.sh"
trap 'wine_session_end; test_displays_end' EXIT
wine_session_env "$root/build/windows/wine"
# The window tests run side by side, each shard with its own display, prefix and wineserver; the
# other tests share the first display and the prefix itself, with a wineserver of its own.
shards=$(test_display_shards)
spec=$root/build/windows/display-shards.json
test_displays_start "$shards" "$spec"
echo "Windows suite: $shards window-test shards"
wine_session_shards "$shards" "$root/build/windows/wine-shards" || exit 1
wine_session_tls_relay "$root/build/windows/tls"

# Cases whose expectations are Linux facts are left out (the list says why, one regex a line).
linux_only=$(grep -v '^#' tests/windows/linux-only-tests.txt | grep -v '^$' | paste -sd '|')
ctest --preset windows -j "${ELVO_TEST_JOBS:-$(nproc)}" --timeout 180 -E "$linux_only" --resource-spec-file "$spec"
