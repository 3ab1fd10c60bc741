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

export WINEPREFIX="$root/build/windows/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

if [[ -z ${DISPLAY:-} ]]; then
  display_number=$((200 + RANDOM % 100))
  while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do
    display_number=$((display_number + 1))
  done
  Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display_number ]] && break; sleep 0.1; done
  export DISPLAY=":$display_number"
fi

# The first start in a new prefix builds it; later ones reuse it.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
fi
# One wineserver for the whole run, so each test program starts quickly; stopped at the end. Its helper
# processes are started here, away from the tests' output pipes, which they would otherwise hold open.
timeout 60 wineserver -p >/dev/null 2>&1 || true
timeout 120 wineboot >/dev/null 2>&1 || true
fonts_reg="Z:$root/tests/windows/fonts.reg"
timeout 60 wine regedit /S "${fonts_reg//\//\\}" >/dev/null 2>&1 || echo "warning: the Windows font names were not mapped"
# The tests' HTTPS servers speak plain HTTP inside Wine; this native relay adds TLS in front of them
# with a localhost certificate from a CA made here (Schannel checks names by DNS only).
tls="$root/build/windows/tls"
mkdir -p "$tls"
if [[ ! -f $tls/server.pem ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=elvo windows test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 3650 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" >/dev/null 2>&1
fi
g++ -O1 -std=c++20 -o "$tls/tls-relay" tests/windows/tls_relay.cpp -lssl -lcrypto -lpthread
rm -f "$tls/port"
"$tls/tls-relay" "$tls/server.pem" "$tls/server.key" "$tls/ca.pem" "$tls/port" &
relay_pid=$!
for _ in $(seq 50); do [[ -s $tls/port ]] && break; sleep 0.1; done
export ELVO_TLS_RELAY_PORT=$(cat "$tls/port")

# Cases whose expectations are Linux facts are left out (the list says why, one regex a line).
linux_only=$(grep -v '^#' tests/windows/linux-only-tests.txt | grep -v '^$' | paste -sd '|')
status=0
ctest --preset windows -j "$jobs" --timeout 180 -E "$linux_only" || status=$?
timeout 60 wineserver -k >/dev/null 2>&1 || true
kill "$relay_pid" 2>/dev/null || true
exit $status
