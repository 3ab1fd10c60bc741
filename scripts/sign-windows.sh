#!/usr/bin/env bash
# Signs one Windows executable in place with osslsigncode (Authenticode, SHA-256), with the certificate
# and key named by the environment:
#   ELVO_SIGN_CERT           the code-signing certificate (PEM; a chain may follow it in the file)
#   ELVO_SIGN_KEY            its private key (PEM)
#   ELVO_SIGN_KEY_PASSWORD   the key's password, when it has one
#   ELVO_SIGN_TIMESTAMP_URL  a timestamp server, when one should be asked (the tests never set it)
# The signed file replaces the original only once signing has succeeded.
#   scripts/sign-windows.sh FILE.exe
set -euo pipefail
file=${1:?usage: sign-windows.sh FILE.exe}
: "${ELVO_SIGN_CERT:?sign-windows.sh: ELVO_SIGN_CERT is not set}" "${ELVO_SIGN_KEY:?sign-windows.sh: ELVO_SIGN_KEY is not set}"
args=(sign -h sha256 -certs "$ELVO_SIGN_CERT" -key "$ELVO_SIGN_KEY" -n "Elvo Launcher")
[[ -n ${ELVO_SIGN_KEY_PASSWORD:-} ]] && args+=(-pass "$ELVO_SIGN_KEY_PASSWORD")
[[ -n ${ELVO_SIGN_TIMESTAMP_URL:-} ]] && args+=(-ts "$ELVO_SIGN_TIMESTAMP_URL")
signed="$file.signed.tmp"
rm -f "$signed"
if ! "${ELVO_OSSLSIGNCODE:-osslsigncode}" "${args[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
  echo "sign-windows.sh: signing $(basename "$file") failed:" >&2
  cat "$signed.log" >&2
  rm -f "$signed" "$signed.log"
  exit 1
fi
rm -f "$signed.log"
mv "$signed" "$file"
