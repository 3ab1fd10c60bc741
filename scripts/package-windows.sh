#!/usr/bin/env bash
# The Windows release into OUT_DIR: elvo-launcher.exe, the portable zip and the installer.
set -euo pipefail
echo "package-windows.sh: not written yet" >&2
exit 1
