# Shared set-up of scripts that run Windows programs under Wine; sourced, not run.
#   wine_session_env PREFIX      quiet Wine in the prefix PREFIX, with no crash or installer dialogs
#   wine_session_display         a private Xvfb when DISPLAY is unset
#   wine_session_prefix          makes the prefix on first use, starts one wineserver, maps the font names
#   wine_session_tls_relay DIR   the tests' native TLS relay (certificates kept in DIR); exports
#                                ELVO_TLS_RELAY_PORT
#   wine_session_end             stops what these started (call it from the caller's EXIT trap)
wine_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_session_pids=()

wine_session_env() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
}

wine_session_display() {
  [[ -n ${DISPLAY:-} ]] && return 0
  local number=$((200 + RANDOM % 100))
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  wine_session_pids+=($!)
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.1; done
  export DISPLAY=":$number"
}

wine_session_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    timeout 300 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; return 1; }
  fi
  # One wineserver for the whole run, so each program starts quickly; its helper processes start
  # here, away from the programs' output pipes, which they would otherwise hold open.
  timeout 60 wineserver -p >/dev/null 2>&1 || true
  timeout 120 wineboot >/dev/null 2>&1 || true
  local fonts_reg="Z:$wine_session_root/tests/windows/fonts.reg"
  timeout 60 wine regedit /S "${fonts_reg//\//\\}" >/dev/null 2>&1 || echo "warning: the Windows font names were not mapped"
}

# The tests' HTTPS servers speak plain HTTP inside Wine; this native relay adds TLS in front of them
# with a localhost certificate from a CA made here (Schannel checks names by DNS only).
wine_session_tls_relay() {
  local tls=$1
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
  g++ -O1 -std=c++20 -o "$tls/tls-relay" "$wine_session_root/tests/windows/tls_relay.cpp" -lssl -lcrypto -lpthread
  rm -f "$tls/port"
  "$tls/tls-relay" "$tls/server.pem" "$tls/server.key" "$tls/ca.pem" "$tls/port" &
  wine_session_pids+=($!)
  for _ in $(seq 50); do [[ -s $tls/port ]] && break; sleep 0.1; done
  ELVO_TLS_RELAY_PORT=$(cat "$tls/port")
  export ELVO_TLS_RELAY_PORT
}

wine_session_end() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  local pid
  for pid in "${wine_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_session_pids=()
}
