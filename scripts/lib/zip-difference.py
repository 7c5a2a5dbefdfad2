#!/usr/bin/env python3
"""Says why a published release ZIP is not the one rebuilt, reading both in
memory only: no file is written, and no entry name is used as a path.

    zip-difference.py PUBLISHED REBUILT PROGRAM

PROGRAM is the name of the program's entry in REBUILT (for example
Kestrin-0.10-win64/Kestrin.exe). Prints one line: the first reason found.
Its memory is bounded by REBUILT's, whatever PUBLISHED holds: a central
directory much larger than REBUILT's is refused before it is read.
"""
import stat
import sys
import zipfile


def shown(name):
    """An entry name as printable text, whatever bytes it holds."""
    return name.encode("unicode_escape", "backslashreplace").decode("ascii")


# How much more a published central directory may hold than the rebuilt one
# before it is refused unread: ZipFile makes an object of every record, about
# 400 bytes each, so 64 KiB of records (at least 46 bytes each) cost it less
# than a megabyte.
MORE_ENTRIES = 1000
MORE_BYTES = 64 * 1024


def directory(path):
    """The entries and bytes of a ZIP's central directory, as its end record
    (or ZIP64 end record) says; None if it has none. Read as ZipFile reads it
    (zipfile's own _EndRecData), so that what is checked is what ZipFile then
    reads; only the last 64 KiB of the file are read."""
    with open(path, "rb") as f:
        end = zipfile._EndRecData(f)
    return None if end is None else (end[zipfile._ECD_ENTRIES_TOTAL], end[zipfile._ECD_SIZE])


def first_difference(a, b):
    if len(a) != len(b):
        return "the sizes differ"
    index = next(i for i in range(len(a)) if a[i] != b[i])
    return "first difference at byte %d" % (index + 1)


def reason(published, rebuilt, program):
    our_entries, our_bytes = directory(rebuilt)
    try:
        claimed = directory(published)
    except Exception as e:  # whatever reading it raises: one line
        return "it is not a readable ZIP (%s)" % shown(str(e))
    if claimed is not None and (claimed[0] > our_entries + MORE_ENTRIES or
                                claimed[1] > our_bytes + MORE_BYTES):
        return "its central directory claims %d entries in %d bytes, the rebuilt one's %d in %d: " \
               "it is not read" % (claimed + (our_entries, our_bytes))
    try:
        theirs = zipfile.ZipFile(published)
        entries = theirs.infolist()
    except Exception as e:  # whatever reading it raises: one line
        return "it is not a readable ZIP (%s)" % shown(str(e))
    ours = zipfile.ZipFile(rebuilt)
    expected = [entry.filename for entry in ours.infolist()]
    names = [entry.filename for entry in entries]
    for entry in entries:
        mode = entry.external_attr >> 16
        if stat.S_ISLNK(mode):
            return "it holds a symbolic link, %s" % shown(entry.filename)
    extra = [name for name in names if name not in expected]
    if extra:
        return "it holds %s, which the release does not" % shown(extra[0])
    missing = [name for name in expected if name not in names]
    if missing:
        return "it lacks %s" % shown(missing[0])
    if len(names) != len(expected):
        return "it holds an entry twice"
    # The program first, then every other file, each against the rebuilt one.
    # A published entry is read only where it is stored as the rebuilt one
    # is (the same method, compressed and whole sizes): then reading it
    # takes no more memory than the rebuilt entry, whatever the ZIP claims.
    # (Python decompresses bzip2 and LZMA entries without a bound.)
    for name in [program] + [name for name in expected if name != program]:
        mine = ours.read(name)
        our_info, their_info = ours.getinfo(name), theirs.getinfo(name)
        if their_info.file_size != len(mine):
            return "its %s is not the rebuilt one (the sizes differ)" % shown(name)
        if (their_info.compress_type, their_info.compress_size) != \
                (our_info.compress_type, our_info.compress_size):
            return "its %s is not the rebuilt one (it is compressed otherwise)" % shown(name)
        try:
            data = theirs.read(name)
        except Exception as e:  # whatever reading it raises: one line
            return "its %s cannot be read (%s)" % (shown(name), shown(str(e) or type(e).__name__))
        if data != mine:
            return "its %s is not the rebuilt one (%s)" % (shown(name), first_difference(mine, data))
    for theirs_entry, our_entry in zip(entries, ours.infolist()):
        if theirs_entry.date_time != our_entry.date_time:
            return "its entries carry another time (%04d-%02d-%02d %02d:%02d:%02d, the rebuilt " \
                   "ones %04d-%02d-%02d %02d:%02d:%02d)" % (theirs_entry.date_time + our_entry.date_time)
    return "it holds the same files, but other ZIP bytes"


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print(reason(*sys.argv[1:]))
