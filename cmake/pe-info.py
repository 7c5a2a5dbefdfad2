#!/usr/bin/env python3
"""Prints what cmake/check-exe.cmake checks of a Windows program, read from
the PE file itself, so that the answer does not depend on which binutils
(or which version of any tool) is installed:

    machine 0x8664
    subsystem-version 5.2
    import KERNEL32.dll CloseHandle
    import KERNEL32.dll #17            (an import by ordinal)

Only the standard library: the headers and the import directory are laid
out by the PE/COFF format (Microsoft's "PE Format" documentation), the same
for every tool that writes or reads them.

    pe-info.py FILE

Exits with 1 and one line on standard error for a file that is not a PE
program or whose headers point outside it.
"""
import struct
import sys

PE32, PE32_PLUS = 0x10B, 0x20B
IMPORT_DIRECTORY = 1


class NotPE(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise NotPE("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise NotPE("no PE signature")
        coff = pe + 4
        self.machine, sections = struct.unpack_from("<HH", data, coff)
        optional_size = self.u16(coff + 16)
        optional = coff + 20
        magic = self.u16(optional)
        if magic not in (PE32, PE32_PLUS):
            raise NotPE("unknown optional header magic 0x%x" % magic)
        self.wide = magic == PE32_PLUS
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        directories = optional + (112 if self.wide else 96)
        count = self.u32(directories - 4)
        self.imports = (0, 0)
        if count > IMPORT_DIRECTORY:
            self.imports = struct.unpack_from(
                "<II", data, directories + 8 * IMPORT_DIRECTORY)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, rva, rsize, offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(vsize, rsize), offset, rsize))

    def u16(self, offset):
        return self.unpack("<H", offset)

    def u32(self, offset):
        return self.unpack("<I", offset)

    def unpack(self, form, offset):
        if offset < 0 or offset + struct.calcsize(form) > len(self.data):
            raise NotPE("a header points outside the file (offset %d)" % offset)
        return struct.unpack_from(form, self.data, offset)[0]

    def offset(self, rva):
        """The file offset of a relative virtual address."""
        for start, size, offset, raw in self.sections:
            if start <= rva < start + size and rva - start < raw:
                return offset + rva - start
        raise NotPE("address 0x%x is in no section's data" % rva)

    def string(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise NotPE("unterminated name at 0x%x" % rva)
        return self.data[start:end].decode("ascii", "replace")

    def imported(self):
        """(dll, function) for every import, in the file's order."""
        rva, size = self.imports
        if rva == 0 or size == 0:
            return
        entry = self.offset(rva)
        thunk_size = 8 if self.wide else 4
        by_ordinal = 1 << (63 if self.wide else 31)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from(
                "<IIIII", self.data, entry)
            if lookup == 0 and name == 0 and first_thunk == 0:
                return
            dll = self.string(name)
            thunk = self.offset(lookup or first_thunk)
            while True:
                value = self.unpack("<Q" if self.wide else "<I", thunk)
                if value == 0:
                    break
                if value & by_ordinal:
                    yield dll, "#%d" % (value & 0xFFFF)
                else:
                    # Hint (2 bytes), then the name.
                    yield dll, self.string((value & 0x7FFFFFFF) + 2)
                thunk += thunk_size
            entry += 20


def main(argv):
    if len(argv) != 2:
        print("usage: pe-info.py FILE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            image = Image(f.read())
        lines = ["machine 0x%04x" % image.machine,
                 "subsystem-version %d.%d" % image.subsystem_version]
        lines += ["import %s %s" % pair for pair in image.imported()]
    except (OSError, NotPE, struct.error) as e:
        print("%s: not a readable PE program: %s" % (argv[1], e), file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
