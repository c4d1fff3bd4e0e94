#!/usr/bin/python3
"""Packs the skin archive: pack-skin.py OUTPUT FILE...

Every file becomes an entry at the archive's root under its own name, deflated,
unencrypted, with no archive comment. Entry times, attributes and the creating
system are fixed, so the same files always give the same bytes whatever their
modification times."""

import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest time a ZIP entry can carry


def pack(output, files):
    names = [os.path.basename(f) for f in files]
    if len(set(names)) != len(names):
        raise SystemExit("pack-skin: two files share an entry name")
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as z:
        for path, name in zip(files, names):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS, as on the Windows side
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    # Replaced whole, so a failed run never leaves a truncated archive behind.
    os.replace(partial, output)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit("usage: pack-skin.py OUTPUT FILE...")
    pack(sys.argv[1], sys.argv[2:])
