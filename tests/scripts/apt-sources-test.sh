#!/usr/bin/env bash
# scripts/apt-sources.sh on small apt folders as Debian 12 machines have them: the installer's one-line
# sources.list alone, the deb822 debian.sources alone, both, other mirrors, other archives, none.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED_STATUS EXPECTED_OUTPUT: runs the script on $work/NAME, set up by the caller.
check() {
  local name=$1 status=$2 expected=$3 out
  out=$(bash -euo pipefail "$root/scripts/apt-sources.sh" "$work/$name" 2>"$work/$name.err")
  local got=$?
  if [[ $got == "$status" && $out == "$expected" ]]; then
    echo "PASS: $name"
  else
    echo "FAIL: $name: status $got (expected $status), said:"
    sed 's/^/  /' <<<"$out"
    sed 's/^/  stderr: /' "$work/$name.err"
    echo "  expected:"
    sed 's/^/  /' <<<"$expected"
    failures=$((failures + 1))
  fi
}

# The installer's one-line file with a country mirror, and no sources.list.d at all.
mkdir -p "$work/installer"
cat >"$work/installer/sources.list" <<'LIST'
#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1 with firmware]/ bookworm contrib main non-free-firmware

deb http://ftp.fr.debian.org/debian/ bookworm main non-free-firmware
deb-src http://ftp.fr.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb http://ftp.fr.debian.org/debian/ bookworm-updates main non-free-firmware
LIST
check installer 0 "deb http://ftp.fr.debian.org/debian/ bookworm main non-free-firmware
deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb http://ftp.fr.debian.org/debian/ bookworm-updates main non-free-firmware"

# The deb822 file alone (as container and cloud images have it), with a disabled entry and another archive.
mkdir -p "$work/deb822/sources.list.d"
: >"$work/deb822/sources.list"
cat >"$work/deb822/sources.list.d/debian.sources" <<'LIST'
Types: deb deb-src
# A local mirror
URIs: http://mirror.example.net/debian
Suites: bookworm-updates bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm-backports
Components: main
Enabled: no
LIST
cat >"$work/deb822/sources.list.d/vendor.sources" <<'LIST'
Types: deb
URIs: https://download.vendor.example/linux/debian
Suites: bookworm
Components: stable
Architectures: amd64
LIST
keyring=signed-by=/usr/share/keyrings/debian-archive-keyring.gpg
check deb822 0 "deb [$keyring] http://mirror.example.net/debian bookworm main contrib
deb [$keyring] http://mirror.example.net/debian bookworm-updates main contrib
deb [$keyring] http://mirror.example.net/debian-security bookworm-security main"

# Both forms, options in brackets, a key written out in the entry, the same entry twice.
mkdir -p "$work/both/sources.list.d"
cat >"$work/both/sources.list" <<'LIST'
deb [ arch=amd64 ] http://deb.example.org/debian bookworm-updates main
deb [arch=amd64 signed-by=/etc/apt/keyrings/vendor.asc] https://download.vendor.example/linux/debian bookworm stable
LIST
cat >"$work/both/sources.list.d/extra.list" <<'LIST'
  deb http://deb.example.org/debian bookworm main # the main suite
LIST
cat >"$work/both/sources.list.d/debian.sources" <<'LIST'
Types: deb
URIs: http://deb.example.org/debian
Suites: bookworm
Components: main
Architectures: amd64 i386
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://deb.example.org/debian
Suites: bookworm
Components: main
LIST
check both 0 "deb http://deb.example.org/debian bookworm main
deb [arch=amd64,i386] http://deb.example.org/debian bookworm main
deb [arch=amd64] http://deb.example.org/debian bookworm-updates main"

# No Debian 12 entry: an older release only, and a folder with nothing.
mkdir -p "$work/bullseye" "$work/nothing"
echo 'deb http://deb.debian.org/debian bullseye main' >"$work/bullseye/sources.list"
check bullseye 1 ""
check nothing 1 ""
grep -q 'no Debian 12 (bookworm) entry' "$work/nothing.err" && echo "PASS: with none it says so" ||
  { echo "FAIL: with none it said: $(cat "$work/nothing.err")"; failures=$((failures + 1)); }

((failures == 0)) || { echo "apt-sources-test: $failures check(s) failed"; exit 1; }
echo "apt-sources-test: all checks passed"
