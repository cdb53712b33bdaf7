#!/usr/bin/env python3
"""Sizes of a linked program by origin, read from its GNU ld map file.

usage: stub_sizes.py MAP [--objects N]
Prints bytes per group (our code by layer, the C++ runtime, libgcc and the C runtime,
zlib, linker-made) for .text, .rdata, .data, .eh_frame, and the N largest objects.
"""
import re
import sys
from collections import defaultdict

SECTIONS = (".text", ".rdata", ".data", ".eh_frame", ".bss")
# An input-section line: " .text.foo  0x00401000  0x1c  path/lib.a(obj.o)" (the name may
# stand alone on the line before when it is long).
LINE = re.compile(r"^ (\.[\w.$~@?-]+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def group_of(origin):
    lib = origin.split("(")[0]
    name = lib.rsplit("/", 1)[-1]
    m = re.match(r"libmelvox_win_(\w+)\.a", name)
    if m:
        return "melvox: " + m.group(1)
    if ".ltrans" in name:
        return "melvox: all layers (LTO)"
    if "melvox-stub.dir" in lib or name.endswith(".obj") or "stub.rc" in origin:
        return "melvox: program"
    if name == "libz.a":
        return "zlib"
    if name in ("libstdc++.a", "libsupc++.a"):
        return "C++ runtime"
    if name in ("libgcc.a", "libgcc_eh.a"):
        return "libgcc (unwinder)"
    if name.startswith("libmingw") or name in ("libmsvcrt.a", "libucrt.a", "libucrtbase.a") \
            or name.startswith("crt") or name.startswith("libmoldname"):
        return "C runtime (mingw)"
    if name.startswith("lib") and name.endswith(".a"):
        return "import stubs"
    return "other: " + name


def main():
    path = sys.argv[1]
    top = int(sys.argv[sys.argv.index("--objects") + 1]) if "--objects" in sys.argv else 15
    groups = defaultdict(lambda: defaultdict(int))
    objects = defaultdict(int)
    pending = None
    in_map = False
    for raw in open(path, errors="replace"):
        line = raw.rstrip("\n")
        if line.startswith("Linker script and memory map"):
            in_map = True
            continue
        if not in_map:
            continue
        if re.match(r"^ \.[\w.$~@?-]+$", line):
            pending = line.strip()
            continue
        m = LINE.match(line)
        if not m:
            pending = None
            continue
        name = m.group(1) or pending
        pending = None
        size = int(m.group(3), 16)
        if not name or size == 0 or int(m.group(2), 16) == 0:
            continue
        sec = next((s for s in SECTIONS if name == s or name[:len(s) + 1] in (s + ".", s + "$")
                    or (s == ".rdata" and name.startswith(".rodata"))), None)
        if sec is None:
            continue
        origin = m.group(4).strip()
        groups[group_of(origin)][sec] += size
        if sec != ".bss":
            objects[origin] += size
    cols = SECTIONS[:-1]
    print(f"{'origin':28}" + "".join(f"{c:>11}" for c in cols) + f"{'total':>11}")
    total = defaultdict(int)
    for g in sorted(groups, key=lambda g: -sum(groups[g][c] for c in cols)):
        row = groups[g]
        print(f"{g:28}" + "".join(f"{row[c]:>11,}" for c in cols) + f"{sum(row[c] for c in cols):>11,}")
        for c in cols:
            total[c] += row[c]
    print(f"{'all':28}" + "".join(f"{total[c]:>11,}" for c in cols) + f"{sum(total.values()):>11,}")
    print(f"\nlargest {top} objects:")
    for o, s in sorted(objects.items(), key=lambda kv: -kv[1])[:top]:
        print(f"{s:>9,}  {o}")


if __name__ == "__main__":
    main()
