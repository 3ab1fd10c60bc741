#!/usr/bin/env bash
# The Debian package into OUT_DIR.
set -euo pipefail
echo "package-linux.sh: not written yet" >&2
exit 1
