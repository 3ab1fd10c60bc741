#!/usr/bin/python3
"""Reads a Windows executable as Windows would and checks what the release promises: only system DLLs
imported, a windowed program, the version resource, the icon group's sizes (not named IDI_ICON1, which
Qt would take as the window's icon) and the manifest's settings. Prints one PASS/FAIL line per check
(prefixed with the label given) and exits 1 when any failed.
    pe_check.py EXE VERSION LABEL"""
import sys
import xml.etree.ElementTree as ET

import pefile

# DLLs every 64-bit Windows 10 and 11 has in System32.
SYSTEM_DLLS = {
    "advapi32.dll", "authz.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d3d11.dll",
    "d3d9.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "netapi32.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll", "secur32.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "wldap32.dll", "ws2_32.dll", "wtsapi32.dll",
}
ICON_SIZES = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}
WIN10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

failures = 0


def check(label, ok, what, detail=""):
    global failures
    print(f"{'PASS' if ok else 'FAIL'}: {label}: {what}" + (f" ({detail})" if detail and not ok else ""))
    if not ok:
        failures += 1


def resources(pe, type_id):
    """(name, data) of each resource of one type, first language."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id != type_id:
            continue
        for named in entry.directory.entries:
            name = str(named.name) if named.name is not None else named.id
            language = named.directory.entries[0]
            found.append((name, pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)))
    return found


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def main():
    path, version, label = sys.argv[1:4]
    pe = pefile.PE(path)

    imports = sorted({entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])})
    foreign = [dll for dll in imports if dll not in SYSTEM_DLLS and not dll.startswith("api-ms-win-")]
    check(label, bool(imports) and not foreign, f"imports only Windows system DLLs ({len(imports)})", ", ".join(foreign))
    check(label, pe.OPTIONAL_HEADER.Subsystem == 2, "a windowed (GUI subsystem) program", pe.OPTIONAL_HEADER.Subsystem)
    check(label, not any(s.Name.rstrip(b"\0").startswith(b".debug") for s in pe.sections), "carries no debug sections")

    strings = version_strings(pe)
    expected = {"ProductName": "Elvo Launcher", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": "elvo-launcher.exe"}
    wrong = {k: strings.get(k) for k, v in expected.items() if strings.get(k) != v}
    check(label, not wrong and bool(strings.get("FileDescription")), "version strings name the product and its version",
          wrong or "no FileDescription")
    parts = [int(p) for p in version.split(".")]
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    fixed_version = None if fixed is None else [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                                 fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    check(label, fixed_version == parts + [0], "numeric file version", fixed_version)

    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    sizes = set()
    for _, data in groups[:1]:
        count = int.from_bytes(data[4:6], "little")
        for i in range(count):
            width = data[6 + 14 * i]
            sizes.add(width or 256)
    check(label, sizes == ICON_SIZES, "the icon group holds 16 to 256 pixels", sorted(sizes))
    names = [str(name).upper() for name, _ in groups]
    check(label, bool(groups) and "IDI_ICON1" not in names, "the icon is not named IDI_ICON1", names)

    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    text = manifests[0][1].decode("utf-8") if manifests else ""
    try:
        root = ET.fromstring(text) if text else None
    except ET.ParseError as error:
        root = None
        check(label, False, "the manifest is well-formed XML", error)

    def values(tag):
        return [] if root is None else [e.text or "" for e in root.iter() if e.tag.endswith("}" + tag)]

    def attributes(tag, attribute):
        return [] if root is None else [e.get(attribute) for e in root.iter() if e.tag.endswith("}" + tag)]

    controls = [e for e in ([] if root is None else root.iter()) if e.tag.endswith("}assemblyIdentity")
                and e.get("name") == "Microsoft.Windows.Common-Controls"]
    manifest_checks = [
        ("manifest: asInvoker", attributes("requestedExecutionLevel", "level") == ["asInvoker"]),
        ("manifest: Common Controls 6", any(e.get("version") == "6.0.0.0" for e in controls)),
        ("manifest: supported on Windows 10 and 11", WIN10_11 in [a.lower() for a in attributes("supportedOS", "Id")]),
        ("manifest: UTF-8 active code page", values("activeCodePage") == ["UTF-8"]),
        ("manifest: long paths", [v.strip().lower() for v in values("longPathAware")] == ["true"]),
        ("manifest: per-monitor v2 DPI awareness (Qt is told not to set it again)",
         values("dpiAwareness") == ["PerMonitorV2"] and values("dpiAware") == ["true/pm"]),
    ]
    for what, ok in manifest_checks:
        check(label, ok, what, "no manifest" if root is None else "")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
