#!/usr/bin/env python3
"""A silent install of small files, measured in one run against an NSIS silent install of
the same files under the same Wine. Prints figures; never fails on a slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_silent.py [--files 20] [--kb 1024] [--runs 5]

1. setup.exe /hide: melvox-pack's setup of --files files (--kb KB in all) around the
   reference engine, which copies them into a target folder: the whole run, from the
   start of Wine to the stub's exit (stub, extraction, engine, clean-up).
2. The same files installed by an NSIS installer (makensis, zlib) with /S: the whole run.
3. The engine alone, started on the same files (taken out of the package beforehand): its
   share of 1, a Wine process of its own that an installer doing all in one process (as
   NSIS does) does not pay for. The stub's own share is 1 minus 3.
Each command runs --runs times in turn (melvox, NSIS, melvox, ...) with Wine's server
kept up (as on a machine where Wine already runs); the median of each counts, and the ratio is melvox's time over NSIS's (1.0: as fast). Both install into a
fresh folder each run, and both succeed or the benchmark stops.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from melvox_e2e import BIN, prefix_c, wine_env, wine_start, winpath  # noqa: E402

PACK = os.path.join(BIN, "melvox-pack")
STUB = os.path.join(BIN, "melvox-stub.exe")
ENGINE = os.path.join(BIN, "melvox-engine.exe")


def make_files(folder, count, total_kb):
    rnd = random.Random(2026)
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(count):
        name = "file%02d.%s" % (i, "txt" if i % 2 == 0 else "bin")
        size = total_kb * 1024 // count
        data = (b"melvox installs small files quickly\r\n" * (size // 37 + 1))[:size] if i % 2 == 0 \
            else rnd.randbytes(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        names.append(name)
    return names


def unpack_entries(package, folder):
    """Writes the package's entries into folder (the stub's extraction, done here in Python)."""
    info = json.loads(subprocess.run([PACK, "inspect", "--json", package], capture_output=True, text=True,
                                     check=True).stdout)
    with open(package, "rb") as f:
        data = f.read()
    os.makedirs(folder, exist_ok=True)
    for e in info["entries"]:
        raw = data[e["offset"] + 4:e["offset"] + 4 + e["packed"]]
        body = raw if e["stored"] else zlib.decompress(raw)
        path = os.path.join(folder, e["name"].replace("\\", "/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body[body.index(b"\0") + 1:])


def timed(cmd, check_dir, expect):
    shutil.rmtree(check_dir, ignore_errors=True)
    t0 = time.perf_counter()
    # No pipes: Wine's desktop process, started by the first window, would hold them open.
    r = subprocess.run(cmd, env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
    dt = time.perf_counter() - t0
    got = sorted(os.listdir(check_dir)) if os.path.isdir(check_dir) else []
    missing = [n for n in expect if n not in got]
    if r.returncode != 0 or missing:
        sys.exit("failed (exit %d, missing %s): %s" % (r.returncode, missing[:3], " ".join(cmd)))
    return dt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--kb", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    makensis = shutil.which("makensis")
    for need in (PACK, STUB, ENGINE):
        if not os.path.exists(need):
            sys.exit("build first: %s is missing" % need)
    if not makensis:
        sys.exit("makensis is missing (Debian package nsis)")

    work = os.path.join(prefix_c(), "bench-silent")
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, "src")
    names = make_files(src, a.files, a.kb)
    shutil.copy(ENGINE, os.path.join(src, "melvox-engine.exe"))
    ours_target = os.path.join(work, "melvox-target")
    nsis_target = os.path.join(work, "nsis-target")
    with open(os.path.join(src, "bench.ini"), "w") as f:
        f.write("[Package]\nOutput=../melvox-silent.exe\n[Engine]\nSource=melvox-engine.exe\nName=Engine.exe\n"
                "[Files]\n" + "".join("%s=%s\n" % (n, n) for n in names) +
                "[Install]\nProductName=Bench\nTargetDir=%s\n" % winpath(ours_target))
    subprocess.run([PACK, "build", os.path.join(src, "bench.ini"), "--stub", STUB, "--quiet"], check=True)
    with open(os.path.join(src, "bench.nsi"), "w") as f:
        f.write('SetCompressor zlib\nOutFile "../nsis-silent.exe"\nRequestExecutionLevel user\nSilentInstall silent\n'
                'InstallDir "$TEMP\\nsisbench"\nSection\nSetOutPath "$INSTDIR"\n' +
                "".join('File "%s"\n' % n for n in names) + "SectionEnd\n")
    subprocess.run([makensis, "-V1", "bench.nsi"], cwd=src, check=True)

    ours_cmd = ["wine", os.path.join(work, "melvox-silent.exe"), "/hide"]
    nsis_cmd = ["wine", os.path.join(work, "nsis-silent.exe"), "/S", "/D=" + winpath(nsis_target)]
    engine_dir = os.path.join(work, "engine-alone")
    unpack_entries(os.path.join(work, "melvox-silent.exe"), engine_dir)
    # As the stub starts it (the token only names the run's atom, which it need not find).
    engine_cmd = ["wine", os.path.join(engine_dir, "Engine.exe"), "/hide", "/TH_ID=_1",
                  "/OriginExe=" + winpath(os.path.join(work, "melvox-silent.exe"))]
    ours, theirs, engine = [], [], []
    # The demo product, without a window, runs through the whole measurement and keeps
    # Wine's server up, so that neither run pays for starting it (about a second here, more
    # than either install): what is timed is the installers.
    keeper = wine_start([os.path.join(BIN, "melvox-demo.exe"), "/hidden"])
    try:
        timed(ours_cmd, ours_target, names)  # warms Wine and the page cache
        timed(nsis_cmd, nsis_target, names)
        timed(engine_cmd, ours_target, names)
        for _ in range(a.runs):
            ours.append(timed(ours_cmd, ours_target, names))
            theirs.append(timed(nsis_cmd, nsis_target, names))
            engine.append(timed(engine_cmd, ours_target, names))
    finally:
        keeper.kill()
        keeper.wait()
    shutil.rmtree(work, ignore_errors=True)
    o, t, e = statistics.median(ours), statistics.median(theirs), statistics.median(engine)
    print("silent install of %d files (%d KB in all) under Wine, median of %d runs (min .. max)"
          % (a.files, a.kb, a.runs))
    print("  melvox setup.exe /hide (stub, engine)  %6.2f s  (%.2f .. %.2f)" % (o, min(ours), max(ours)))
    print("  NSIS installer /S                      %6.2f s  (%.2f .. %.2f)" % (t, min(theirs), max(theirs)))
    print("  ratio melvox / NSIS                    %6.2fx  (best runs: %.2fx)" % (o / t, min(ours) / min(theirs)))
    print("  the reference engine alone (its share) %6.2f s  (%.2f .. %.2f)" % (e, min(engine), max(engine)))
    print("  the stub's share (whole run - engine)  %6.2f s: %.2fx NSIS's whole run  (best runs: %.2f s, %.2fx)"
          % (o - e, (o - e) / t, min(ours) - min(engine), (min(ours) - min(engine)) / min(theirs)))


if __name__ == "__main__":
    main()
