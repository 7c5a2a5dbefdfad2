#!/usr/bin/env python3
"""Tampered copies of a release ZIP, for the verifier's tests:

    tampered-zips.py ZIP OUT PROGRAM

writes into OUT, each with ZIP's entries and PROGRAM's entry changed:
bzip2-bomb.zip (256 MiB of zeros as bzip2, a few hundred bytes, declared
with PROGRAM's size), recompressed.zip (deflated anew, at another level)
and broken.zip (ZIP's bytes, PROGRAM's deflate stream broken in its first
byte); and many-entries.zip, ZIP's bytes with 500,000 records more in its
central directory (23 MB, of which ZipFile would make about 200 MB of
objects).
"""
import struct, sys, zipfile

rebuilt, out, program = sys.argv[1:]
src = zipfile.ZipFile(rebuilt)

def like(info, method):
    """A new entry named and dated as `info`, compressed with `method`."""
    entry = zipfile.ZipInfo(info.filename, info.date_time)
    entry.external_attr, entry.compress_type = info.external_attr, method
    return entry

def copy_with(path, write_program):
    """The rebuilt ZIP again, with its program entry as write_program writes it."""
    with zipfile.ZipFile(path, "w") as z:
        for info in src.infolist():
            if info.filename == program:
                write_program(z, info)
            else:
                z.writestr(like(info, info.compress_type), src.read(info.filename))

def declare_size(path, size):
    """Makes both headers of the program entry declare `size` as its whole size."""
    data = bytearray(open(path, "rb").read())
    name = program.encode()
    for signature, name_at, size_at in ((b"PK\x03\x04", 30, 22), (b"PK\x01\x02", 46, 24)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(name)] == name:
                struct.pack_into("<I", data, at + size_at, size)
            at = data.find(signature, at + 1)
    open(path, "wb").write(data)

def bomb(z, info):  # 256 MiB of zeros in bzip2: about 400 bytes
    with z.open(like(info, zipfile.ZIP_BZIP2), "w") as f:
        for _ in range(256):
            f.write(bytes(1 << 20))
copy_with(out + "/bzip2-bomb.zip", bomb)
declare_size(out + "/bzip2-bomb.zip", src.getinfo(program).file_size)

copy_with(out + "/recompressed.zip", lambda z, info: z.writestr(
    like(info, zipfile.ZIP_DEFLATED), src.read(program), compresslevel=1))

# The same sizes and method, the deflate stream broken in its first byte:
# its first block of a type that deflate reserves (11).
data = bytearray(open(rebuilt, "rb").read())
info = src.getinfo(program)
name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
data[info.header_offset + 30 + name_length + extra_length] |= 0x06
open(out + "/broken.zip", "wb").write(data)

# The central directory's records again, then 500,000 records of 46 bytes
# with no name, each for ZIP's first entry; a ZIP64 end record gives their
# count, which the end record's 16 bits cannot hold.
data = open(rebuilt, "rb").read()
end = data.rfind(b"PK\x05\x06")
entries, directory_size, directory_at = struct.unpack_from("<HII", data, end + 10)
record = bytearray(data[directory_at:directory_at + 46])
struct.pack_into("<HHH", record, 28, 0, 0, 0)  # name, extra field, comment: none
records = data[directory_at:directory_at + directory_size] + bytes(record) * 500000
count = entries + 500000
zip64_end = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count,
                        len(records), directory_at)
locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, directory_at + len(records), 1)
end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(out + "/many-entries.zip", "wb").write(data[:directory_at] + records + zip64_end + locator + end)
