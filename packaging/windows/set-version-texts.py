#!/usr/bin/env python3
"""Gives a Windows executable its own FileDescription and OriginalFilename (and InternalName, where it has one), keeping its
other version texts and numbers. makensis makes the uninstaller from the installer's stub, so without
this the uninstaller would describe itself as the setup.

    set-version-texts.py EXE DESCRIPTION FILENAME

The version resource is rewritten in place; the new one must fit where the old one was.
"""
import struct
import sys
import zlib

import pefile

RT_VERSION = 16


def pad4(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 4)


def node(key: str, value: bytes, value_length: int, text: bool, children: list[bytes]) -> bytes:
    head = struct.pack("<HHH", 0, value_length, 1 if text else 0) + (key + "\0").encode("utf-16-le")
    body = pad4(head) + value
    if children:
        body = pad4(body) + b"".join(pad4(child) for child in children)
    return struct.pack("<H", len(body)) + body[2:]


def text_node(key: str, value: str) -> bytes:
    encoded = (value + "\0").encode("utf-16-le")
    return node(key, encoded, len(encoded) // 2, True, [])


def crc_register(register: int, data: bytes) -> int:
    """The raw CRC-32 register after data (zlib's crc32 without its inversions)."""
    return ~zlib.crc32(data, ~register & 0xFFFFFFFF) & 0xFFFFFFFF


def solve(columns: list[int], target: int) -> int:
    """The x for which the XOR of columns[k] over the set bits k of x is target (over GF(2))."""
    basis: dict[int, tuple[int, int]] = {}
    for k, column in enumerate(columns):
        value, combo = column, 1 << k
        while value:
            top = value.bit_length() - 1
            if top not in basis:
                basis[top] = (value, combo)
                break
            value ^= basis[top][0]
            combo ^= basis[top][1]
    x = 0
    while target:
        value, combo = basis[target.bit_length() - 1]
        target ^= value
        x ^= combo
    return x


def keep_crc(old: bytes, new: bytearray, spare: int) -> None:
    """Sets the 4 bytes at spare in new so that the installer's CRC, which covers the stub from byte
    512 on, is the same for new as for old: makensis computed it before this script ran."""
    target = crc_register(0, old[512:])
    suffix = bytes(new[spare + 4:])
    before = crc_register(0, bytes(new[512:spare]))
    # The register is linear in the four bytes and in the state before them.
    base = crc_register(crc_register(before, b"\0\0\0\0"), suffix)
    zero = crc_register(crc_register(0, b"\0\0\0\0"), suffix)
    columns = [crc_register(crc_register(0, (1 << k).to_bytes(4, "little")), suffix) ^ zero for k in range(32)]
    new[spare:spare + 4] = solve(columns, target ^ base).to_bytes(4, "little")
    assert crc_register(0, bytes(new[512:])) == target


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, description, filename = sys.argv[1:]
    pe = pefile.PE(path)
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    version_entry = next((e for e in resources.entries if e.id == RT_VERSION), None) if resources else None
    if version_entry is None or not pe.FileInfo or not hasattr(pe, "VS_FIXEDFILEINFO"):
        print(f"set-version-texts.py: {path} has no version resource", file=sys.stderr)
        return 1
    data = version_entry.directory.entries[0].directory.entries[0].data.struct

    tables = []
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings = {k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()}
                strings["FileDescription"] = description
                strings["OriginalFilename"] = filename
                if "InternalName" in strings:
                    strings["InternalName"] = filename
                tables.append(node(table.LangID.decode("ascii"), b"", 0, True,
                                   [text_node(k, v) for k, v in strings.items()]))
                # "040904b0": language 0x0409, code page 0x04b0.
                translations.append(struct.pack("<HH", *divmod(int(table.LangID, 16), 0x10000)))
    var_info = node("VarFileInfo", b"", 0, True,
                    [node("Translation", b"".join(translations), 4 * len(translations), False, [])])
    fixed = pe.VS_FIXEDFILEINFO[0].__pack__()
    blob = node("VS_VERSION_INFO", fixed, len(fixed), False, [node("StringFileInfo", b"", 0, True, tables), var_info])

    if len(blob) + 4 > data.Size:
        print(f"set-version-texts.py: the new version resource ({len(blob)} bytes and 4 for the CRC) does not "
              f"fit in the old one ({data.Size} bytes) of {path}", file=sys.stderr)
        return 1
    offset = pe.get_offset_from_rva(data.OffsetToData)
    checksum_offset = pe.OPTIONAL_HEADER.get_file_offset() + 64
    had_checksum = pe.OPTIONAL_HEADER.CheckSum != 0
    pe.close()
    with open(path, "rb") as exe:
        old = exe.read()
    # Written in place, at the old one's size (makensis keeps the uninstaller as the bytes that differ
    # from the installer's stub), with four bytes after it that keep the CRC.
    new = bytearray(old)
    new[offset:offset + data.Size] = blob + b"\0" * (data.Size - len(blob))
    keep_crc(old, new, offset + len(blob))
    with open(path, "wb") as exe:
        exe.write(new)
    if had_checksum:
        pe = pefile.PE(path)
        checksum = pe.generate_checksum()
        pe.close()
        with open(path, "r+b") as exe:
            exe.seek(checksum_offset)
            exe.write(struct.pack("<I", checksum))
    return 0


if __name__ == "__main__":
    sys.exit(main())
