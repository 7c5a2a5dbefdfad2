#!/usr/bin/env python3
"""Writes damaged copies of a Windows program into a folder, for the exe
checks' own tests:

    damage.py PROGRAM FOLDER

    cut-short.exe      the program without its last 1000 bytes
    nameless-dll.exe   the program with the name of its last imported DLL
                       blanked
"""
import os
import sys

import pefile


def main(source, folder):
    with open(source, "rb") as f:
        data = f.read()
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cut-short.exe"), "wb") as f:
        f.write(data[:-1000])
    pe = pefile.PE(data=data)
    entry = pe.DIRECTORY_ENTRY_IMPORT[-1]
    start = pe.get_offset_from_rva(entry.struct.Name)
    nameless = bytearray(data)
    nameless[start:start + len(entry.dll)] = bytes(len(entry.dll))
    with open(os.path.join(folder, "nameless-dll.exe"), "wb") as f:
        f.write(nameless)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
