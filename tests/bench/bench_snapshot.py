#!/usr/bin/env python3
"""The cost of the copy the update agent keeps of a product folder before an update,
for a 200 MB product, against a plain copy of the same folder measured in the same run.
Prints figures; never fails on a slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_snapshot.py [--mb 200] [--runs 3]

The demo product is installed with its agent (agent log on) and --mb MB of files (2 MB
each, random bytes, in five folders) are added to its folder. Each run, the real agent
updates it from a test-mode folder with a setup whose engine fails halfway, so the copy
is made and then put back; the agent log gives the copy's time and bytes, and the
restore's time ("Rollback: copied ... in N ms", "... put back, ... removed in N ms").
In the same run the same folder is copied by xcopy /E /I /K under Wine (the whole
process, less that of the same xcopy of a folder of one small file: Wine's start and end)
and by cp -r on the host; each copy is checked to hold every file. The ratio is the agent's time over the plain copy's (1.0: as fast).
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import setup_e2e as S  # noqa: E402
from melvox_e2e import BIN, DebugViewer, scratch_dir, wine_env, wine_start, winpath  # noqa: E402
from test_agent_update import UPDATE_NAME, info_text, registry_test_mode, set_original  # noqa: E402
from test_shutdown import pack_demo  # noqa: E402


def fill(folder, mb):
    rnd = random.Random(2026)
    for i in range(mb // 2):
        sub = os.path.join(folder, "content", "part%d" % (i % 5))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "blob%03d.bin" % i), "wb") as f:
            f.write(rnd.randbytes(2 << 20))


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def timed(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("failed (exit %d): %s" % (r.returncode, " ".join(cmd)))
    return (time.perf_counter() - t0) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    work = scratch_dir("bench-snapshot")
    try:
        target = os.path.join(work, "Melvox Demo")
        setup = pack_demo(os.path.join(work, "v1"), winpath(target), lines={"Flags": ["AgentLog=1"]})
        if S.start_stub(setup, "/hide").wait(timeout=300) != 0:
            sys.exit("the demo did not install")
        fill(target, args.mb)
        folder = os.path.join(work, "updates")
        os.makedirs(folder)
        update = pack_demo(os.path.join(work, "v2"), winpath(target), VersionOriginal="101",
                           engine=os.path.join(BIN, "melvox-faultengine.exe"), files={"fault.txt": b"half"})
        shutil.copy(update, os.path.join(folder, UPDATE_NAME))
        with open(os.path.join(folder, "melvox-demo.info"), "w", newline="") as f:
            f.write(info_text("C:\\none", os.path.getsize(update), RequestConfirmationBeforeDownload="0",
                              RestartProcess="0"))
        original = os.path.join(target, "melvox-demo.original")
        log = os.path.join(target, "X_DemoAgent.log")
        x_exe = os.path.join(target, "X_DemoAgent.exe")
        tiny = os.path.join(work, "tiny")
        os.makedirs(tiny)
        open(os.path.join(tiny, "one.txt"), "w").close()
        copy_ms, restore_ms, xcopy_ms, start_ms, cp_ms, copied = [], [], [], [], [], 0
        with registry_test_mode("HKLM", folder):
            for run in range(args.runs):
                set_original(original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
                open(log, "wb").close()
                with DebugViewer() as viewer:
                    wine_start([os.path.join(target, "DemoAgent.exe"), "/TEST=1"]).wait(timeout=120)
                    viewer.wait_for(' ==== STUB END ====> "' + winpath(x_exe), timeout=900)
                with open(log, encoding="latin-1") as f:
                    text = f.read()
                m = re.search(r"Rollback: copied (\d+) files, (\d+) bytes of .* in (\d+) ms", text)
                r = re.search(r"Rollback: (\d+) files put back, (\d+) removed in (\d+) ms", text)
                if not m or not r or "is as it was before the update" not in text:
                    sys.exit("the agent did not copy and put back the folder:\n" + text[-3000:])
                copied = int(m.group(2))
                copy_ms.append(int(m.group(3)))
                restore_ms.append(int(r.group(3)))
                dest = os.path.join(work, "xcopy-%d" % run)
                xcopy = ["wine", "xcopy", "/E", "/I", "/K", "/Q", "/Y"]
                start_ms.append(timed(xcopy + [winpath(tiny), winpath(dest)]))
                shutil.rmtree(dest)
                xcopy_ms.append(timed(xcopy + [winpath(target), winpath(dest)]))
                if count_files(dest) != count_files(target):
                    sys.exit("xcopy left files out: %d of %d" % (count_files(dest), count_files(target)))
                shutil.rmtree(dest)
                t0 = time.perf_counter()
                subprocess.run(["cp", "-r", "--preserve=timestamps", target, dest], check=True)
                cp_ms.append((time.perf_counter() - t0) * 1000)
                if count_files(dest) != count_files(target):
                    sys.exit("cp left files out")
                shutil.rmtree(dest)
        med = statistics.median
        plain = max(med(xcopy_ms) - med(start_ms), 1)
        print("product folder: %.1f MB copied by the agent (%d runs, medians)" % (copied / 1e6, args.runs))
        print("agent copy before the update: %7.0f ms   (%.0f MB/s)" % (med(copy_ms), copied / 1e3 / med(copy_ms)))
        print("agent restore after a failure: %6.0f ms" % med(restore_ms))
        print("xcopy under Wine:             %7.0f ms   (%.0f ms whole process, %.0f ms for one small file)" %
              (plain, med(xcopy_ms), med(start_ms)))
        print("cp -r on the host:            %7.0f ms" % med(cp_ms))
        print("ratio agent copy / xcopy:      %.2f" % (med(copy_ms) / plain))
        print("ratio agent copy / cp -r:      %.2f" % (med(copy_ms) / med(cp_ms)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
