#!/usr/bin/env python3
"""Extraction speed and memory, measured in one run. Prints figures; never fails on a
slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_extract.py [--mb 100] [--files 20] [--runs 3] [--big-mb 1024]

1. The stub's extraction of a payload of about 100 MB (bench_pack's payload: half
   text-like, half random) under Wine: its own "UnCompressTime" trace line, and MB/s.
2. The same payload installed silently by an NSIS installer (makensis, zlib) under the
   same Wine: wall time minus that of an empty NSIS installer (Wine's start-up).
3. A plain zlib inflate of the package's own streams, natively (Python's zlib is the C
   library): the floor any extractor can reach. Runs of 1 and 3 take turns; so do runs
   of the same inflate writing each file (the stub has to write them), for reading the
   ratio.
4. The stub's peak memory while extracting one file of --big-mb MB, against a package
   of one 1 MB file: the peak resident size of its Wine process (VmHWM).
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from bench_pack import make_payload  # noqa: E402
from melvox_e2e import BIN, OUT, DebugViewer, prefix_c, wine_env, winpath  # noqa: E402

PACK = os.path.join(BIN, "melvox-pack")
ENGINE_MISSING = 9107 & 0xFF  # as the exit status of the Wine process
STUB = os.path.join(BIN, "melvox-stub.exe")


def run(cmd, cwd=None, env=None, check=True):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if check and r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r


def clear_setup_folders():
    for d in glob.glob(os.path.join(prefix_c(), "users", "*", "Temp", "SETUP_*")):
        shutil.rmtree(d, ignore_errors=True)


def pack(folder, manifest_text, out_name):
    with open(os.path.join(folder, "bench.ini"), "w") as f:
        f.write(manifest_text)
    run([PACK, "build", "bench.ini", "--stub", STUB, "--quiet", "-o", out_name], cwd=folder)
    return os.path.join(folder, out_name)


def peak_rss_kb(pattern, stop):
    """Polls the VmHWM of the Linux process whose command line holds the pattern."""
    peak = [0]

    def poll():
        while not stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if pattern.encode() not in f.read():
                            continue
                    with open("/proc/%s/status" % pid) as f:
                        m = re.search(r"VmHWM:\s+(\d+) kB", f.read())
                    if m:
                        peak[0] = max(peak[0], int(m.group(1)))
                except OSError:
                    pass
            time.sleep(0.05)

    t = threading.Thread(target=poll)
    t.start()
    return peak, t


def stub_run(setup):
    """Runs the stub silently; returns (UnCompressTime ms, wall seconds, peak KB)."""
    clear_setup_folders()
    stop = threading.Event()
    peak, poller = peak_rss_kb(os.path.basename(setup), stop)
    with DebugViewer() as viewer:
        t0 = time.perf_counter()
        r = subprocess.run(["wine", setup, "/hide"], env=wine_env(), capture_output=True,
                           stdin=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
        viewer.wait_for(" ==== STUB END ====> ")
        trace = viewer.text()
    stop.set()
    poller.join()
    m = re.search(r"UnCompressTime: (\d+) MS", trace)
    # The packages carry no engine: after the extraction the stub ends with EngineMissing.
    if r.returncode not in (0, ENGINE_MISSING) or not m or " Extraction: EngineMissing" not in trace:
        sys.exit("the stub run failed (exit %d):\n%s" % (r.returncode, trace))
    return int(m.group(1)), wall, peak[0]


def nsis_wall(exe, runs, target):
    best = None
    for _ in range(runs):
        shutil.rmtree(target, ignore_errors=True)
        t0 = time.perf_counter()
        run(["wine", exe, "/S", "/D=" + winpath(target)], env=wine_env())
        # The NSIS process may hand the work to no child; it is done when it returns.
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    shutil.rmtree(target, ignore_errors=True)
    return best


def native_inflate(package, runs, write_to=None):
    info = json.loads(run([PACK, "inspect", "--json", package]).stdout)
    with open(package, "rb") as f:
        data = f.read()
    streams = []
    for e in info["entries"]:
        at = e["offset"] + 4
        streams.append((e["stored"], data[at:at + e["packed"]]))
    best = None
    out_bytes = 0
    for _ in range(runs):
        t0 = time.perf_counter()
        out_bytes = 0
        for i, (stored, s) in enumerate(streams):
            data = bytes(s) if stored else zlib.decompress(s)
            out_bytes += len(data)
            if write_to:
                with open(os.path.join(write_to, "%d.bin" % i), "wb") as f:
                    f.write(data)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best, out_bytes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big-mb", type=int, default=1024)
    a = ap.parse_args()
    for need in (PACK, STUB):
        if not os.path.exists(need):
            sys.exit("build first: %s is missing" % need)
    makensis = shutil.which("makensis")
    if not makensis:
        sys.exit("makensis is missing (Debian package nsis)")

    work = os.path.join(prefix_c(), "bench-extract")
    os.makedirs(work, exist_ok=True)
    payload = os.path.join(work, "payload")
    make_payload(payload, a.mb, a.files)
    in_bytes = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(payload) for n in ns)
    in_mb = in_bytes / 1048576

    # 1. the stub
    setup = pack(work, "[Package]\nSource=payload\n[Files]\n.=.\n", "melvox-bench.exe")
    # The stub and the plain inflate in turn, so that a machine whose load drifts weighs on
    # both alike; the best of each counts.
    # Besides, the plain inflate writing what it inflates (as the stub must): for reading
    # the ratio, not a goal.
    writes = os.path.join(work, "native-writes")
    stub_times, inflate_times, written_times = [], [], []
    for _ in range(a.runs):
        stub_times.append(stub_run(setup)[0])
        inflate_times.append(native_inflate(setup, 1))
        shutil.rmtree(writes, ignore_errors=True)
        os.makedirs(writes)
        written_times.append(native_inflate(setup, 1, writes)[0])
    shutil.rmtree(writes, ignore_errors=True)
    stub_ms = min(stub_times)

    # 2. NSIS, zlib, each file its own stream (as ours); minus an empty installer
    nsi = ('SetCompressor zlib\nOutFile "%s"\nRequestExecutionLevel user\nSilentInstall silent\n'
           'InstallDir "$TEMP\\nsisbench"\nSection\nSetOutPath "$INSTDIR"\n%sSectionEnd\n')
    with open(os.path.join(work, "full.nsi"), "w") as f:
        f.write(nsi % ("nsis-full.exe", 'File /r "payload/*"\n'))
    with open(os.path.join(work, "empty.nsi"), "w") as f:
        f.write(nsi % ("nsis-empty.exe", ""))
    run([makensis, "-V1", "full.nsi"], cwd=work)
    run([makensis, "-V1", "empty.nsi"], cwd=work)
    target = os.path.join(work, "nsis-target")
    nsis_full = nsis_wall(os.path.join(work, "nsis-full.exe"), a.runs, target)
    nsis_empty = nsis_wall(os.path.join(work, "nsis-empty.exe"), a.runs, target)
    nsis_s = max(nsis_full - nsis_empty, 1e-3)

    # 3. plain inflate of the same streams
    inflate_s, out_bytes = min(inflate_times)
    if out_bytes < in_bytes:
        sys.exit("inflate gave %d bytes of %d" % (out_bytes, in_bytes))

    stub_s = stub_ms / 1000.0
    print("payload: %d files, %.1f MB (half text-like, half random); package %.1f MB; best of %d runs"
          % (a.files, in_mb, os.path.getsize(setup) / 1048576, a.runs))
    print("%-44s %9s %9s" % ("", "seconds", "MB/s"))
    print("%-44s %9.3f %9.1f" % ("melvox stub under Wine (UnCompressTime)", stub_s, in_mb / stub_s))
    print("%-44s %9.3f %9.1f" % ("NSIS zlib installer under Wine (/S, net)", nsis_s, in_mb / nsis_s))
    print("%-44s %9.3f %9.1f" % ("plain zlib inflate, native, no writes", inflate_s, in_mb / inflate_s))
    written_s = min(written_times)
    print("%-44s %9.3f %9.1f" % ("the same, native, writing its files", written_s, in_mb / written_s))
    print("stub vs NSIS: %.2fx the speed" % (nsis_s / stub_s))
    print("stub vs plain inflate: %.2fx its throughput (stub %.1f MB/s, inflate %.1f MB/s)"
          % (inflate_s / stub_s, in_mb / stub_s, in_mb / inflate_s))
    print("stub vs plain inflate writing its files: %.2fx its throughput" % (written_s / stub_s))
    print("(NSIS wall %.3f s, empty NSIS installer %.3f s)" % (nsis_full, nsis_empty))

    # 4. peak memory: one big file against one small one
    big = os.path.join(work, "big")
    os.makedirs(big, exist_ok=True)
    sizes = [("small", 1), ("big", a.big_mb)]
    peaks = {}
    for name, mb in sizes:
        src = os.path.join(big, name + ".bin")
        if not os.path.exists(src) or os.path.getsize(src) != mb * 1048576:
            block = (b"melvox streams every entry in fixed chunks " * 24)[:1024] * 1024
            with open(src, "wb") as f:
                for _ in range(mb):
                    f.write(block)
        pkg = pack(big, "[Files]\n%s.bin=%s.bin\n" % (name, name), "melvox-%s.exe" % name)
        ms, wall, peak = stub_run(pkg)
        peaks[name] = (mb, ms, peak)
        os.remove(pkg)
    clear_setup_folders()
    for name, (mb, ms, peak) in peaks.items():
        print("peak memory, one file of %5d MB: %6.1f MB resident (Wine process VmHWM); extraction %d ms"
              % (mb, peak / 1024, ms))
    grow = (peaks["big"][2] - peaks["small"][2]) / 1024
    print("growth from 1 MB to %d MB: %+.1f MB" % (a.big_mb, grow))


if __name__ == "__main__":
    main()
