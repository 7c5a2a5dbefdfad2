#!/usr/bin/env python3
"""Prints what cmake/check-exe.cmake checks of a Windows program, read from
the PE file itself with pefile (Debian's python3-pefile), so that the answer
does not depend on which binutils is installed:

    machine 0x8664
    subsystem-version 5.2
    import KERNEL32.dll CloseHandle
    import KERNEL32.dll #17            (an import by ordinal)

    pe-info.py FILE

A damaged program is refused, never read as far as it goes: exit code 1 and
one line on standard error when the file is not a PE program, when pefile
warns about it, when its headers or a section's data reach past its end, or
when an imported DLL or function has no plain name.
"""
import re
import sys

import pefile

# A DLL's file name and an imported function's name, as a linker writes them.
DLL_NAME = re.compile(rb"[A-Za-z0-9_.-]+\Z")
FUNCTION_NAME = re.compile(rb"[A-Za-z0-9_@?$]+\Z")


class Damaged(Exception):
    pass


def within_file(pe, size):
    """Fails unless the headers and every section's data lie in the file."""
    if pe.OPTIONAL_HEADER.SizeOfHeaders > size:
        raise Damaged("the headers (%d bytes) reach past the end of the file (%d bytes)"
                      % (pe.OPTIONAL_HEADER.SizeOfHeaders, size))
    for section in pe.sections:
        end = section.PointerToRawData + section.SizeOfRawData
        if section.SizeOfRawData and end > size:
            raise Damaged("section %s reaches byte %d, past the end of the file (%d bytes)"
                          % (section.Name.rstrip(b"\0").decode("ascii", "replace"), end, size))


def descriptors(pe):
    """How many DLL entries the import directory holds: pefile passes over
    one it cannot read without a word, so they are counted here."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    count = 0
    while True:
        entry = pe.get_data(directory.VirtualAddress + 20 * count, 20)
        if len(entry) < 20:
            raise Damaged("the import directory reaches past the end of the file")
        if entry == bytes(20):
            return count
        count += 1


def imports(pe):
    """(dll, function) for every import, in the file's order."""
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not entries:
        raise Damaged("no import directory")
    if len(entries) != descriptors(pe):
        raise Damaged("an imported DLL cannot be read: %d of the import directory's %d "
                      "entries read" % (len(entries), descriptors(pe)))
    for entry in entries:
        dll = entry.dll or b""
        if not DLL_NAME.match(dll):
            raise Damaged("an imported DLL has no plain name: %r" % dll)
        if not entry.imports:
            raise Damaged("%s: no function imported from it" % dll.decode())
        for function in entry.imports:
            if function.import_by_ordinal:
                yield dll.decode(), "#%d" % function.ordinal
            elif function.name and FUNCTION_NAME.match(function.name):
                yield dll.decode(), function.name.decode()
            else:
                raise Damaged("%s: an imported function has no plain name: %r"
                              % (dll.decode(), function.name))


def main(argv):
    if len(argv) != 2:
        print("usage: pe-info.py FILE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
        pe = pefile.PE(data=data, fast_load=True)
        within_file(pe, len(data))
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        warnings = pe.get_warnings()
        if warnings:
            raise Damaged(warnings[0])
        lines = ["machine 0x%04x" % pe.FILE_HEADER.Machine,
                 "subsystem-version %d.%d" % (pe.OPTIONAL_HEADER.MajorSubsystemVersion,
                                              pe.OPTIONAL_HEADER.MinorSubsystemVersion)]
        lines += ["import %s %s" % pair for pair in imports(pe)]
    except pefile.PEFormatError as e:
        print("%s: not a readable PE program: %s" % (argv[1], e.value), file=sys.stderr)
        return 1
    except (OSError, Damaged) as e:
        print("%s: not a readable PE program: %s" % (argv[1], str(e).splitlines()[0]),
              file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
