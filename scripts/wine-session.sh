# Shared set-up of scripts that run Windows programs under Wine; sourced, not run.
#   wine_session_env PREFIX      quiet Wine in the prefix PREFIX, with no crash or installer dialogs
#   wine_session_display         a private Xvfb when DISPLAY is unset
#   wine_session_prefix          makes the prefix on first use, starts one wineserver, maps the font names
#   wine_session_shards COUNT DIR   the prefix (made as above) copied into DIR/s0 … for COUNT shards,
#                                ELVO_SHARD_s<i>_WINEPREFIX exported for each (scripts/test-shard.sh), and
#                                every prefix's wineserver started and warmed
#   wine_session_tls_relay DIR   the tests' native TLS relay (certificates kept in DIR); exports
#                                ELVO_TLS_RELAY_PORT
#   wine_session_end             stops what these started (call it from the caller's EXIT trap)
wine_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_session_pids=()
wine_session_prefixes=()

wine_session_env() {
  export WINEPREFIX=$1
  # Debian's Wine keeps its servers' sockets in a new folder in TMPDIR (wine-XXXXXX) whose name it notes
  # in the prefix (PREFIX/wineserver), and never removes it. So the session has a TMPDIR of its own,
  # beside the prefix, made afresh with the note removed before any Wine program starts: nothing is left
  # in /tmp, and no socket folder of an earlier run is ever looked at.
  export TMPDIR=$1-tmp
  rm -rf "$TMPDIR" "$WINEPREFIX/wineserver"
  mkdir -p "$TMPDIR"
  chmod 700 "$TMPDIR"
  export WINEDEBUG=-all
  # winemenubuilder would write menu entries and icons for the prefix's programs into the real home folder.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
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
  wine_session_make || return 1
  wine_session_warm
  wine_session_map_fonts
}

wine_session_make() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    timeout 300 setarch -R wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; return 1; }
  fi
}

# One wineserver for the whole run, so each program starts quickly; its helper processes start here,
# away from the programs' output pipes, which they would otherwise hold open. Wine programs run without
# address randomization, as in scripts/wine-run.sh (which says why).
wine_session_warm() {
  timeout 60 wineserver -p >/dev/null 2>&1 || true
  timeout 120 setarch -R wineboot >/dev/null 2>&1 || true
}

wine_session_map_fonts() {
  local fonts_reg="Z:$wine_session_root/tests/windows/fonts.reg"
  timeout 60 setarch -R wine regedit /S "${fonts_reg//\//\\}" >/dev/null 2>&1 || echo "warning: the Windows font names were not mapped"
}

# A copy of a prefix whose DLL folders (most of its size, and never written by the tests) are hard links.
wine_session_copy() {
  local from=$1 to=$2 dlls
  mkdir -p "$to"
  tar -C "$from" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 -cf - . | tar -C "$to" -xf - ||
    return 1
  for dlls in system32 syswow64; do
    [[ ! -d $from/drive_c/windows/$dlls ]] || cp -al "$from/drive_c/windows/$dlls" "$to/drive_c/windows/" || return 1
  done
}

# Each shard gets its own prefix, and with it its own wineserver, so that no program starts while a
# busy server is starting others. The copies are made from the prefix at rest (its server gone, so its
# registry is on disk), then every server is started and warmed at once, before any test.
wine_session_shards() {
  local count=$1 dir=$2 i base=$WINEPREFIX
  wine_session_make || return 1
  wine_session_map_fonts
  timeout 120 wineserver -w || { echo "the wineserver of $base did not end"; return 1; }
  rm -rf "$dir"
  mkdir -p "$dir"
  local prefixes=("$base")
  for ((i = 0; i < count; i++)); do
    wine_session_copy "$base" "$dir/s$i" || { echo "copying the Wine prefix into $dir/s$i failed"; return 1; }
    export "ELVO_SHARD_s${i}_WINEPREFIX=$dir/s$i"
    prefixes+=("$dir/s$i")
  done
  local prefix pids=()
  for prefix in "${prefixes[@]}"; do
    (WINEPREFIX=$prefix wine_session_warm) &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  wine_session_prefixes+=("${prefixes[@]}")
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
  local prefix
  for prefix in "${wine_session_prefixes[@]}"; do WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true; done
  wine_session_prefixes=()
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  local pid
  for pid in "${wine_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_session_pids=()
}
