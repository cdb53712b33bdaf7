#!/usr/bin/env python3
"""Moves the PE header of a linked image to file offset 0x100.

The package format keeps the package-end field at 0xF8..0xFF and recognises an
image by "PE" at 0x100, while the linker puts the header at 0x80. The headers are
shifted as one block into the slack before the first section; the bytes from the
end of the DOS stub to 0x100 are zeroed.
"""
import struct
import sys

NEW = 0x100


def move(path):
    data = bytearray(open(path, "rb").read())
    if data[:2] != b"MZ":
        sys.exit(f"{path}: not an MZ image")
    old = struct.unpack_from("<I", data, 0x3C)[0]
    if data[old:old + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE signature at 0x{old:x}")
    if old == NEW:
        return
    nsect = struct.unpack_from("<H", data, old + 6)[0]
    optsize = struct.unpack_from("<H", data, old + 20)[0]
    hdr_len = 24 + optsize + 40 * nsect
    size_of_headers = struct.unpack_from("<I", data, old + 24 + 60)[0]
    first_raw = min(
        (struct.unpack_from("<I", data, old + 24 + optsize + 40 * i + 20)[0]
         for i in range(nsect)
         if struct.unpack_from("<I", data, old + 24 + optsize + 40 * i + 16)[0]),
        default=size_of_headers)
    if NEW + hdr_len > min(size_of_headers, first_raw):
        sys.exit(f"{path}: no room to move {hdr_len} header bytes to 0x{NEW:x}")
    block = bytes(data[old:old + hdr_len])
    data[old:NEW + hdr_len] = bytes(NEW + hdr_len - old)
    data[NEW:NEW + hdr_len] = block
    struct.pack_into("<I", data, 0x3C, NEW)
    open(path, "wb").write(data)


if __name__ == "__main__":
    for p in sys.argv[1:]:
        move(p)
