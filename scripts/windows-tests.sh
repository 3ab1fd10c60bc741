#!/usr/bin/env bash
# Builds the Windows (MinGW-w64) programs and tests and runs the tests under Wine, in a prefix of their
# own, on the X display of the caller (or a private Xvfb). Installs nothing: scripts/setup.sh does that.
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

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

source "$root/scripts/wine-session.sh"
trap wine_session_end EXIT
wine_session_env "$root/build/windows/wine"
wine_session_display
wine_session_prefix || exit 1
wine_session_tls_relay "$root/build/windows/tls"

# Cases whose expectations are Linux facts are left out (the list says why, one regex a line).
linux_only=$(grep -v '^#' tests/windows/linux-only-tests.txt | grep -v '^$' | paste -sd '|')
status=0
# Under a full load a Wine program now and then ends at once with no output (once in over a thousand
# case runs, never when run alone), so a failed case gets one more try; a real fault fails both.
ctest --preset windows -j "$jobs" --timeout 180 -E "$linux_only" --repeat until-pass:2 || status=$?
exit $status
