#!/usr/bin/env python3
"""Packing speed and size: melvox-pack against makensis (NSIS, zlib mode, and LZMA: what
a user would pick instead) on the same payload, measured in one run. Prints figures;
never fails on a slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_pack.py [--mb 100] [--files 20] [--runs 3] [--real-mb 100]

Two payloads, each measured on its own:
1. synthetic (written once into $MELVOX_OUT/bench-pack/payload): half text-like data
   (words, lines; compresses about 3:1) and half random bytes (does not compress), in
   files of equal size. The random half is stored by every tool, which caps any gain.
2. real (copied once into $MELVOX_OUT/bench-pack/payload-real): a program folder made of
   software on this machine: Wine's 32-bit Windows DLLs and programs (PE images, taken in
   name order up to about 85 % of --real-mb), its code page tables and fonts as data, and
   the license texts and wine.inf as documents. What a vendor ships is closer to this."""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time

ROOT = os.environ.get("MELVOX_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.environ.get("MELVOX_OUT") or os.path.join(ROOT, "out")
BIN = os.path.join(OUT, "bin")


def make_payload(folder, total_mb, files):
    stamp = folder + ".made-%d-%d" % (total_mb, files)
    if os.path.exists(stamp):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    size = total_mb * 1024 * 1024 // files
    rnd = random.Random(2026)
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 11)))).encode()
             for _ in range(5000)]
    for i in range(files):
        path = os.path.join(folder, "dir%d" % (i % 4), "file%02d.%s" % (i, "txt" if i % 2 == 0 else "bin"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if i % 2 == 0:
            parts, n = [], 0
            while n < size:
                line = b" ".join(rnd.choice(words) for _ in range(rnd.randint(4, 16))) + b"\r\n"
                parts.append(line)
                n += len(line)
            data = b"".join(parts)[:size]
        else:
            data = rnd.randbytes(size)
        with open(path, "wb") as f:
            f.write(data)
    open(stamp, "w").close()


WINE_PE = "/usr/lib/i386-linux-gnu/wine/i386-windows"
REAL_DATA = [("data", "/usr/share/wine/nls"), ("fonts", "/usr/share/wine/fonts"),
             ("docs", "/usr/share/common-licenses"), ("docs", "/usr/share/wine/wine.inf")]


def make_real_payload(folder, total_mb):
    """A program folder from software installed here; None when Wine's PE files are missing."""
    stamp = folder + ".made-%d" % total_mb
    if os.path.exists(stamp):
        return folder
    if not os.path.isdir(WINE_PE):
        return None
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "bin"))
    budget = total_mb * 1048576 * 85 // 100
    for name in sorted(os.listdir(WINE_PE)):
        src = os.path.join(WINE_PE, name)
        if not os.path.isfile(src):
            continue
        budget -= os.path.getsize(src)
        if budget < 0:
            break
        shutil.copyfile(src, os.path.join(folder, "bin", name))
    for sub, src in REAL_DATA:
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        if os.path.isdir(src):
            for d, _, ns in os.walk(src):
                for n in sorted(ns):
                    if os.path.isfile(os.path.join(d, n)):
                        shutil.copyfile(os.path.join(d, n), os.path.join(folder, sub, n))
        elif os.path.isfile(src):
            shutil.copyfile(src, os.path.join(folder, sub, os.path.basename(src)))
    open(stamp, "w").close()
    return folder


def timed(cmd, cwd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return dt


def best_of(runs, cmd, cwd):
    return min(timed(cmd, cwd) for _ in range(runs))


def overhead(pack, stub, makensis, work):
    """What each setup carries beside its files: both tools pack one 1-byte file."""
    tiny = os.path.join(work, "tiny")
    os.makedirs(os.path.join(tiny, "payload"), exist_ok=True)
    with open(os.path.join(tiny, "payload", "a.txt"), "wb") as f:
        f.write(b"x")
    with open(os.path.join(tiny, "tiny.ini"), "w") as f:
        f.write("[Package]\nOutput=melvox-tiny.exe\nSource=payload\n[Files]\n.=.\n")
    with open(os.path.join(tiny, "tiny.nsi"), "w") as f:
        f.write('SetCompressor zlib\nOutFile "nsis-tiny.exe"\nRequestExecutionLevel user\n'
                'InstallDir "$TEMP\\bench"\nSection\nSetOutPath "$INSTDIR"\nFile "payload\\a.txt"\nSectionEnd\n')
    subprocess.run([makensis, "-V1", "tiny.nsi"], cwd=tiny, check=True)
    subprocess.run([pack, "build", "tiny.ini", "--stub", stub, "--quiet"], cwd=tiny, check=True)
    ours = os.path.getsize(os.path.join(tiny, "melvox-tiny.exe"))
    theirs = os.path.getsize(os.path.join(tiny, "nsis-tiny.exe"))
    print("overhead for one 1-byte file: melvox %d bytes (stub %d + package), makensis %d bytes: %.2fx"
          % (ours, os.path.getsize(stub), theirs, ours / theirs))


def compressed_only(package, pack):
    """Bytes of the compressed (zlib) entries of a package and the input bytes they hold."""
    info = json.loads(subprocess.run([pack, "inspect", "--json", package], capture_output=True, text=True,
                                     check=True).stdout)
    packed = sum(e["packed"] for e in info["entries"] if not e["stored"])
    unpacked = sum(e["unpacked"] for e in info["entries"] if not e["stored"])
    return packed, unpacked


def nsis_script(name, compressor, files):
    # not solid (NSIS's default mode): every file its own stream, as in ours.
    return ('SetCompressor %s\nOutFile "%s"\nRequestExecutionLevel user\n'
            'InstallDir "$TEMP\\bench"\nSection\nSetOutPath "$INSTDIR"\n%sSectionEnd\n' % (compressor, name, files))


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(folder) for n in ns)


def compare(work, source, tag, runs, tools):
    """Packs the folder work/source with each tool; [(name, seconds, output bytes, file)]."""
    pack, stub, makensis, top, cores = tools
    with open(os.path.join(work, tag + ".ini"), "w") as f:
        f.write("[Package]\nOutput=melvox-%s.exe\nSource=%s\n[Files]\n.=.\n" % (tag, source))
    with open(os.path.join(work, tag + ".nsi"), "w") as f:
        f.write(nsis_script("nsis-%s.exe" % tag, "zlib", 'File /r "%s/*"\n' % source))
    with open(os.path.join(work, tag + "-lzma.nsi"), "w") as f:
        f.write(nsis_script("nsis-%s-lzma.exe" % tag, "lzma", 'File /r "%s/*"\n' % source))
    build = [pack, "build", tag + ".ini", "--stub", stub, "--quiet"]
    plan = [
        ("makensis zlib", [makensis, "-V1", tag + ".nsi"], "nsis-%s.exe" % tag),
        ("makensis LZMA", [makensis, "-V1", tag + "-lzma.nsi"], "nsis-%s-lzma.exe" % tag),
        ("melvox-pack, 1 thread", build + ["--threads", "1"], "melvox-%s.exe" % tag),
        ("melvox-pack, %d threads" % cores, build, "melvox-%s.exe" % tag),
        ("melvox-pack --level %d" % top, build + ["--level", str(top), "-o", "melvox-%s-top.exe" % tag],
         "melvox-%s-top.exe" % tag),
    ]
    results = []
    for name, cmd, out in plan:
        dt = best_of(1 if "LZMA" in name or "level" in name else runs, cmd, work)
        results.append((name, dt, os.path.getsize(os.path.join(work, out)), os.path.join(work, out)))
    for _, _, _, exe in results[2:]:
        v = subprocess.run([pack, "verify", exe], capture_output=True, text=True)
        if v.returncode != 0:
            sys.exit("the package does not verify:\n" + v.stderr)
    return results


def report(results, in_bytes, stub):
    print("%-26s %9s %10s %12s %8s" % ("", "seconds", "MB/s", "output bytes", "ratio"))
    for name, dt, size, _ in results:
        print("%-26s %9.2f %10.1f %12d %7.1f%%" % (name, dt, in_bytes / 1048576 / dt, size, 100.0 * size / in_bytes))
    nsis_t, nsis_s = results[0][1], results[0][2]
    for name, dt, size, _ in results[2:]:
        print("%s: %.2fx the speed of makensis zlib, output %.4f of its size (%.1f%% smaller; %.4f of makensis LZMA)"
              % (name, nsis_t / dt, size / nsis_s, 100 * (1 - size / nsis_s), size / results[1][2]))
    # The executables in front differ (our stub, NSIS's exe head): compare the data alone too.
    head = "/usr/share/nsis/Stubs/zlib-x86-ansi"
    if os.path.exists(head):
        for name, _, size, _ in results[2:]:
            ours = size - os.path.getsize(stub)
            theirs = nsis_s - os.path.getsize(head)
            print("%s without the executables in front (stub %d bytes, NSIS exe head about %d): package %d vs %d "
                  "bytes, %.4f" % (name, os.path.getsize(stub), os.path.getsize(head), ours, theirs, ours / theirs))
    return head if os.path.exists(head) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--real-mb", type=int, default=100)
    a = ap.parse_args()

    pack = os.path.join(BIN, "melvox-pack")
    stub = os.path.join(BIN, "melvox-stub.exe")
    makensis = shutil.which("makensis")
    for need in (pack, stub):
        if not os.path.exists(need):
            sys.exit("build first: %s is missing" % need)
    if not makensis:
        sys.exit("makensis is missing (Debian package nsis)")
    help_text = subprocess.run([pack, "--help"], capture_output=True, text=True).stdout
    top = 12 if "1 (fastest) .. 12" in help_text else 9
    cores = os.cpu_count() or 1
    tools = (pack, stub, makensis, top, cores)

    work = os.path.join(OUT, "bench-pack")
    payload = os.path.join(work, "payload")
    make_payload(payload, a.mb, a.files)
    real = make_real_payload(os.path.join(work, "payload-real"), a.real_mb)

    # 1. synthetic
    results = compare(work, "payload", "setup", a.runs, tools)
    # The compressible half alone: where the deflate makes the difference.
    text_files = sorted(os.path.relpath(os.path.join(d, n), payload) for d, _, ns in os.walk(payload)
                        for n in ns if n.endswith(".txt"))
    with open(os.path.join(work, "text.nsi"), "w") as f:
        f.write(nsis_script("nsis-text.exe", "zlib",
                            "".join('File "payload/%s"\n' % t.replace("/", "\\") for t in text_files)))
    subprocess.run([makensis, "-V1", "text.nsi"], cwd=work, check=True)
    in_bytes = folder_bytes(payload)
    print("== synthetic payload: %d files, %.1f MB (half text-like, half random), %d cores, best of %d runs"
          % (a.files, in_bytes / 1048576, cores, a.runs))
    head = report(results, in_bytes, stub)
    if head:
        # The compressible half: our zlib entries against makensis zlib of the same files.
        text_nsis = os.path.getsize(os.path.join(work, "nsis-text.exe")) - os.path.getsize(head)
        for (name, _, _, exe), label in ((results[3], "default level"), (results[4], "level %d" % top)):
            packed, unpacked = compressed_only(exe, pack)
            print("text-like half (%.1f MB), %s: deflate output %d bytes vs makensis zlib %d bytes: %.4f (%.1f%% smaller)"
                  % (unpacked / 1048576, label, packed, text_nsis, packed / text_nsis, 100 * (1 - packed / text_nsis)))
    overhead(pack, stub, makensis, work)

    # 2. real software
    if not real:
        print("== real payload: skipped (no %s; Debian package wine32)" % WINE_PE)
        return
    results = compare(work, "payload-real", "real", a.runs, tools)
    in_bytes = folder_bytes(real)
    files = sum(len(ns) for _, _, ns in os.walk(real))
    pe = len(os.listdir(os.path.join(real, "bin")))
    print("== real payload: %d files, %.1f MB (%d PE images of Wine's Windows side, data, fonts, texts), best of %d runs"
          % (files, in_bytes / 1048576, pe, a.runs))
    report(results, in_bytes, stub)


if __name__ == "__main__":
    main()
