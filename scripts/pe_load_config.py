#!/usr/bin/env python3
"""Points the load-configuration directory of a linked i386 image at its ".lcfg" section.

The image's load configuration (src/res/LoadConfig_win.cpp) sits in a section of its
own; this linker does not fill the directory from the symbol, so the build does it. The
directory is what makes Windows resolve the image's imports from the system folder
only (its dependent-load flags).
"""
import struct
import sys

LOAD_CONFIG = 10


def point(path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    nsect, = struct.unpack_from("<H", data, pe + 6)
    optsize, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        sys.exit(f"{path}: not a PE32 image")
    for i in range(nsect):
        sec = opt + optsize + 40 * i
        if data[sec:sec + 8].rstrip(b"\0") != b".lcfg":
            continue
        va, raw = struct.unpack_from("<I", data, sec + 12)[0], struct.unpack_from("<I", data, sec + 20)[0]
        size, = struct.unpack_from("<I", data, raw)  # the structure's own Size field
        struct.pack_into("<II", data, opt + 96 + 8 * LOAD_CONFIG, va, size)
        open(path, "wb").write(data)
        return
    sys.exit(f"{path}: no .lcfg section (is LoadConfig_win.cpp linked in?)")


if __name__ == "__main__":
    for p in sys.argv[1:]:
        point(p)
