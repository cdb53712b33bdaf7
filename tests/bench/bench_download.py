#!/usr/bin/env python3
"""Download speed, measured in one run against curl. Prints figures; never fails on a
slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_download.py [--mb 200] [--runs 2] [--memory-mb 50] [--limit 50]

A file of --mb MB is served by a local nginx (tests/e2e/webserver.py) and fetched
1. by the stub's DownloadFile into a file, under Wine, driven by melvox-dltest (its own
   "ms=" figure: the transfer alone, without Wine's start-up), with the progress reporter
   attached but no window;
2. by curl into a file, natively (the reference);
3. by DownloadFile into memory (--memory-mb MB; a 32-bit process holds it whole).
Each is run --runs times; the best run counts. The ratio is the stub's MB/s over curl's.
On the loopback curl runs at memory speed; --limit MB/s repeats 1 and 2 with nginx
limiting the rate of each connection, as a fast real link would (0: not).
"""
import argparse
import os
import re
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
    err = re.search(r"^error=(.*)$", out, re.M)
    if r.returncode != 0 or not ms or (err and err.group(1).strip()):
        sys.exit("melvox-dltest failed (%d):\n%s" % (r.returncode, out))
    return max(int(ms.group(1)), 1) / 1000.0


def curl_download(url, target):
    r = subprocess.run(["curl", "-s", "-o", target, "-w", "%{time_total}", url], capture_output=True,
                       text=True, check=True)
    return float(r.stdout)


def best(fn, runs):
    return min(fn() for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--memory-mb", type=int, default=50)
    ap.add_argument("--runs", type=int, default=2)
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
            t_curl = best(lambda: curl_download(url, target), a.runs)
            t_stub = best(lambda: stub_download(url, target), a.runs)
            ok = os.path.getsize(target) == a.mb << 20
            t_mem = best(lambda: stub_download(web.url("memory.bin"), None), a.runs)
        limited = None
        if a.limit:
            with ws.Nginx(site, extra="limit_rate %dm;" % a.limit) as web:
                url = web.url("payload.bin")
                limited = (best(lambda: curl_download(url, target), a.runs),
                           best(lambda: stub_download(url, target), a.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(site, ignore_errors=True)
    rate = lambda mb, t: mb / t  # noqa: E731
    print("download of %d MB from a local nginx, best of %d runs" % (a.mb, a.runs))
    print("  curl (native, reference)     %8.2f s  %8.1f MB/s" % (t_curl, rate(a.mb, t_curl)))
    print("  DownloadFile to a file       %8.2f s  %8.1f MB/s  %s" % (t_stub, rate(a.mb, t_stub),
                                                                      "complete" if ok else "WRONG SIZE"))
    print("  DownloadFile into memory     %8.2f s  %8.1f MB/s  (%d MB)" % (t_mem, rate(a.memory_mb, t_mem),
                                                                          a.memory_mb))
    print("  ratio to curl (file)         %8.2fx" % (rate(a.mb, t_stub) / rate(a.mb, t_curl)))
    if limited:
        lc, ls = limited
        print("the same with nginx limiting each connection to %d MB/s" % a.limit)
        print("  curl (native, reference)     %8.2f s  %8.1f MB/s" % (lc, rate(a.mb, lc)))
        print("  DownloadFile to a file       %8.2f s  %8.1f MB/s" % (ls, rate(a.mb, ls)))
        print("  ratio to curl (file)         %8.2fx" % (rate(a.mb, ls) / rate(a.mb, lc)))


if __name__ == "__main__":
    main()
