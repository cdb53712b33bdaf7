#!/usr/bin/env python3
"""Download speed, measured in one run against curl. Prints figures; never fails on a
slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_download.py [--mb 120] [--runs 3] [--memory-mb 50] [--limit 50]

A file of --mb MB is served by a local nginx (tests/e2e/webserver.py) and fetched
1. by the stub's DownloadFile into a file, under Wine, driven by melvox-dltest (its own
   "ms=" figure: the transfer alone, without Wine's start-up), with the progress reporter
   attached but no window;
2. by curl into a file, natively (the reference);
3. by DownloadFile into memory (--memory-mb MB; a 32-bit process holds it whole).
Each is run --runs times, each without the file an earlier run wrote; the best run
counts. The ratio is the stub's MB/s over curl's; the processor time per MB of each is
printed beside it (the stub's own, around the transfer; curl's whole process).
On the loopback curl runs at memory speed; --limit MB/s repeats 1 and 2 with nginx
limiting the rate of each connection, as a fast real link would (0: not).
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import webserver as ws  # noqa: E402
from melvox_e2e import BIN, scratch_dir, wine, winpath  # noqa: E402

DLTEST = os.path.join(BIN, "melvox-dltest.exe")


def write_payload(folder, name, mb):
    path = os.path.join(folder, name)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(block)
    return path


def stub_download(url, target):
    args = [DLTEST, "get", url] + (["--to", winpath(target)] if target else [])
    r = wine(args, timeout=3600)
    out = r.stdout.decode(errors="replace")
    ms = re.search(r"^ms=(\d+)", out, re.M)
    cpu = re.search(r"^cpu_ms=(\d+)", out, re.M)
    err = re.search(r"^error=(.*)$", out, re.M)
    if r.returncode != 0 or not ms or (err and err.group(1).strip()):
        sys.exit("melvox-dltest failed (%d):\n%s" % (r.returncode, out))
    CPU["stub"].append(int(cpu.group(1)) / 1000.0 if cpu else float("nan"))
    return max(int(ms.group(1)), 1) / 1000.0


# Processor seconds of each run: the stub's own figure (GetProcessTimes around the
# transfer), curl's from the children's resource usage (its whole process).
CPU = {"stub": [], "curl": []}


def curl_download(url, target):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(["curl", "-s", "-o", target, "-w", "%{time_total}", url], capture_output=True,
                       text=True, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    CPU["curl"].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return float(r.stdout)


def cpu_per_mb(who, mb):
    """The least processor time of the runs so far, per MB, in milliseconds; then forgets them."""
    runs = CPU[who]
    CPU[who] = []
    return 1000.0 * min(runs) / mb if runs else float("nan")


def best(fn, runs, target=None):
    """The best of the runs; each starts without the target, so that no run pays for
    freeing the file an earlier one wrote (a rename over it, a truncation)."""
    times = []
    for _ in range(runs):
        if target and os.path.exists(target):
            os.remove(target)
            os.sync()
        times.append(fn())
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=120)
    ap.add_argument("--memory-mb", type=int, default=50)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--limit", type=int, default=50)
    a = ap.parse_args()
    site = ws.site_folder("bench", {})
    write_payload(site, "payload.bin", a.mb)
    write_payload(site, "memory.bin", a.memory_mb)
    work = scratch_dir("bench-dl")
    target = os.path.join(work, "payload.bin")
    try:
        with ws.Nginx(site) as web:
            url = web.url("payload.bin")
            stub_download(web.url("memory.bin"), None)  # warms Wine and the page cache
            CPU["stub"] = []
            t_curl = best(lambda: curl_download(url, target), a.runs, target)
            t_stub = best(lambda: stub_download(url, target), a.runs, target)
            cpu = (cpu_per_mb("curl", a.mb), cpu_per_mb("stub", a.mb))
            ok = os.path.getsize(target) == a.mb << 20
            t_mem = best(lambda: stub_download(web.url("memory.bin"), None), a.runs)
        limited = None
        if a.limit:
            with ws.Nginx(site, extra="limit_rate %dm;" % a.limit) as web:
                url = web.url("payload.bin")
                CPU["stub"] = []
                limited = (best(lambda: curl_download(url, target), a.runs, target),
                           best(lambda: stub_download(url, target), a.runs, target),
                           cpu_per_mb("curl", a.mb), cpu_per_mb("stub", a.mb))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(site, ignore_errors=True)
    rate = lambda mb, t: mb / t  # noqa: E731
    print("download of %d MB from a local nginx, best of %d runs" % (a.mb, a.runs))
    print("  curl (native, reference)     %8.2f s  %8.1f MB/s  cpu %.2f ms/MB" % (t_curl, rate(a.mb, t_curl), cpu[0]))
    print("  DownloadFile to a file       %8.2f s  %8.1f MB/s  cpu %.2f ms/MB  %s"
          % (t_stub, rate(a.mb, t_stub), cpu[1], "complete" if ok else "WRONG SIZE"))
    print("  DownloadFile into memory     %8.2f s  %8.1f MB/s  (%d MB)" % (t_mem, rate(a.memory_mb, t_mem),
                                                                          a.memory_mb))
    print("  ratio to curl (file)         %8.2fx" % (rate(a.mb, t_stub) / rate(a.mb, t_curl)))
    if limited:
        lc, ls, cc, cs = limited
        print("the same with nginx limiting each connection to %d MB/s" % a.limit)
        print("  curl (native, reference)     %8.2f s  %8.1f MB/s  cpu %.2f ms/MB" % (lc, rate(a.mb, lc), cc))
        print("  DownloadFile to a file       %8.2f s  %8.1f MB/s  cpu %.2f ms/MB" % (ls, rate(a.mb, ls), cs))
        print("  ratio to curl (file)         %8.2fx" % (rate(a.mb, ls) / rate(a.mb, lc)))


if __name__ == "__main__":
    main()
