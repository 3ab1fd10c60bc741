#!/usr/bin/env bash
# What makes the one release build reproducible, checked on it: SHA256SUMS matches the artefacts; every
# time they carry (the executable's, the zip's, the installer's and the .deb's members) is the commit's
# (SOURCE_DATE_EPOCH when it is set); and no file of any artefact, unpacked, names this source folder.
# (scripts/reproducible-check.sh builds everything twice and compares; this is the cheap part.)
#   tests/release/reproducible-test.sh RELEASE_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:?usage: reproducible-test.sh RELEASE_DIR}" && pwd)
version=$("$root/scripts/project-version.sh")
epoch=$("$root/scripts/source-date-epoch.sh")
exe=elvo-launcher.exe
zip=elvo-launcher-$version-windows-x86_64.zip
setup=elvo-launcher-$version-setup.exe
deb=elvo-launcher_${version}_$(dpkg --print-architecture).deb
python=/usr/bin/python3  # Debian's, with python3-pefile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# python_checks ARGS...: a Python check script (standard input) printing PASS/FAIL lines; each FAIL counts.
python_checks() {
  "$python" - "$@" >"$work/checks.txt" 2>&1
  local status=$?
  cat "$work/checks.txt"
  failures=$((failures + $(grep -c '^FAIL' "$work/checks.txt")))
  ((status == 0)) || fail "the check script ended with status $status"
}

for name in "$exe" "$zip" "$setup" "$deb" SHA256SUMS; do
  [[ -f $release/$name ]] || { fail "no $name in $release"; exit 1; }
done
echo "== Checksums"
listed=$(awk '{print $2}' "$release/SHA256SUMS" | sort)
[[ $listed == "$(printf '%s\n' "$exe" "$zip" "$setup" "$deb" | sort)" ]] &&
  pass "SHA256SUMS lists the four artefacts" || fail "SHA256SUMS lists: $listed"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) >"$work/sums.txt" 2>&1 &&
  pass "sha256sum -c SHA256SUMS passes" || fail "sha256sum -c SHA256SUMS: $(cat "$work/sums.txt")"

echo "== Times: each is the commit's, $epoch ($(date -u -d "@$epoch" '+%F %T UTC'))"
# One line per member or field with a time, "PASS: ..." or "FAIL: ...".
python_checks "$release" "$epoch" "$exe" "$zip" "$deb" <<'EOF'
import io, lzma, struct, sys, tarfile, time, zipfile
import pefile

release, epoch, exe, zip_name, deb = sys.argv[1], int(sys.argv[2]), *sys.argv[3:6]
def report(ok, what, detail):
    print(f"{'PASS' if ok else 'FAIL'}: {what}" + ("" if ok else f" ({detail})"))

pe = pefile.PE(f"{release}/{exe}")
report(pe.FILE_HEADER.TimeDateStamp == epoch, "the executable's time stamp is the commit's", pe.FILE_HEADER.TimeDateStamp)
export = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
report(export is None or export.struct.TimeDateStamp == epoch, "its export table's time stamp is the commit's",
       export and export.struct.TimeDateStamp)
report(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(), "its checksum is that of its bytes",
       f"{pe.OPTIONAL_HEADER.CheckSum} against {pe.generate_checksum()}")

# A zip keeps local time in two-second steps; the packaging writes it in UTC, and zip rounds up.
dos = time.gmtime((epoch + 1) & ~1)[:6]
with zipfile.ZipFile(f"{release}/{zip_name}") as archive:
    wrong = [i.filename for i in archive.infolist() if i.date_time != dos]
    extra = [i.filename for i in archive.infolist() if i.extra]
    report(not wrong, f"the zip's {len(archive.infolist())} entries carry the commit's time", ", ".join(wrong[:5]))
    report(not extra, "the zip's entries carry no other time or owner (no extra fields)", ", ".join(extra[:5]))

with open(f"{release}/{deb}", "rb") as f:
    data = f.read()
assert data[:8] == b"!<arch>\n"
at, members = 8, {}
while at + 60 <= len(data):
    header = data[at:at + 60]
    name, mtime, size = header[:16].decode().strip().rstrip("/"), int(header[16:28]), int(header[48:58])
    members[name] = (mtime, data[at + 60:at + 60 + size])
    at += 60 + size + (size & 1)
wrong = [f"{n} {m}" for n, (m, _) in members.items() if m != epoch]
report(not wrong, f"the .deb's ar members ({', '.join(members)}) carry the commit's time", ", ".join(wrong))
for name, (_, body) in members.items():
    if not name.startswith(("control.tar", "data.tar")):
        continue
    with tarfile.open(fileobj=io.BytesIO(body), mode="r:*") as tar:
        entries = tar.getmembers()
        wrong = [f"{e.name} {e.mtime}" for e in entries if e.mtime != epoch]
        report(not wrong, f"the .deb's {name} entries ({len(entries)}) carry the commit's time", ", ".join(wrong[:5]))
EOF
# The installer's files, the wizard pictures among them, as 7-Zip reads them (NSIS's own plug-ins carry no
# time); NSIS keeps times in two-second steps, rounded down.
if command -v 7zz >/dev/null; then
  TZ=UTC 7zz l -slt "$release/$setup" >"$work/setup-list.txt" 2>&1
  expected_time=$(date -u -d "@$((epoch & ~1))" '+%F %T')
  wrong=$(awk -v t="$expected_time" '/^Path = / {path = substr($0, 8)} /^Modified = / {
    m = substr($0, 12); sub(/\.[0-9]+$/, "", m); if (m != "" && m != t) print path " " m }' "$work/setup-list.txt" | head -n 5 | paste -sd ';')
  files=$(grep -c '^Modified = .' "$work/setup-list.txt")
  [[ $files -gt 3 && -z $wrong ]] && pass "the installer's files carry the commit's time ($files with a time)" ||
    fail "the installer's files' times ($files with a time): ${wrong:-none read}"
else
  fail "7zz is missing (Debian package 7zip; scripts/setup.sh installs it): the installer was not unpacked"
fi

echo "== No path of this machine's build: $root"
unpacked=$work/unpacked
mkdir -p "$unpacked/zip" "$unpacked/setup" "$unpacked/deb"
bsdtar -xf "$release/$zip" -C "$unpacked/zip" || fail "unpacking $zip"
command -v 7zz >/dev/null && { 7zz x -y -o"$unpacked/setup" "$release/$setup" >/dev/null || fail "unpacking $setup"; }
dpkg-deb -R "$release/$deb" "$unpacked/deb" || fail "unpacking $deb"
gzip -dkr "$unpacked/deb/usr/share" 2>/dev/null
# Each artefact as it is and every file in it, searched for the folder as UTF-8 and as UTF-16 (Windows).
python_checks "$root" "$release/$exe" "$release/$zip" "$release/$setup" "$release/$deb" "$unpacked" <<'EOF'
import os, sys
folder, paths = sys.argv[1], sys.argv[2:]
needles = [folder.encode(), folder.encode("utf-16-le")]
files, found = 0, []
for path in paths:
    walk = [(path, [], [""])] if os.path.isfile(path) else os.walk(path)
    for top, _, names in walk:
        for name in names:
            file = os.path.join(top, name) if name else top
            if os.path.islink(file) or not os.path.isfile(file):
                continue
            files += 1
            with open(file, "rb") as f:
                data = f.read()
            if any(n in data for n in needles):
                found.append(os.path.relpath(file, paths[-1]) if file.startswith(paths[-1]) else file)
print(f"{'PASS' if not found else 'FAIL'}: no file of the artefacts names {folder} ({files} files searched)"
      + ("" if not found else ": " + ", ".join(found[:10])))
EOF

if ((failures)); then echo "reproducible-test: $failures check(s) failed"; exit 1; fi
echo "reproducible-test: all checks passed"
