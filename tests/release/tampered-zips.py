#!/usr/bin/env python3
"""Tampered copies of a release ZIP, for the verifier's tests:

    tampered-zips.py ZIP OUT PROGRAM

writes into OUT, each with ZIP's entries and PROGRAM's entry changed:
bzip2-bomb.zip (256 MiB of zeros as bzip2, a few hundred bytes, declared
with PROGRAM's size), recompressed.zip (deflated anew, at another level)
and broken.zip (ZIP's bytes, PROGRAM's deflate stream broken in its first
byte).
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
