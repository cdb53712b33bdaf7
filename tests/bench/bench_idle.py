#!/usr/bin/env python3
"""What an idle update agent costs, measured in one run against a plain idle window
program under the same Wine. Prints figures; never fails on a slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_idle.py [--seconds 30] [--keep]

1. The agent's X_ copy, started beside a saved description whose last probe is now and
   whose probe interval is a day: every tick has nothing to do. No debug viewer runs
   while it is measured (as on a customer's machine).
2. melvox-idlewin.exe: a hidden window with the same one-second timer that does nothing.
Both idle side by side for --seconds. Each Wine process is followed with strace (all its
threads, -f on its pid), so every call counted is that program's own; the Wine server,
which opens files for its clients, is followed too and its opens are counted by the
program's own folder (no other program touches it). Per minute, for each:
  system calls         every call of the program's process
  server requests      its requests to the Wine server (a write on the request pipe)
  file data reads      read/pread calls on files of its folder
  path look-ups        stat/access/open calls in its process that name a path
  file opens (server)  opens of a file in its folder, done by the Wine server for it
"""
import argparse
import calendar
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from melvox_e2e import BIN, DebugViewer, scratch_dir, wine, wine_env, wine_start, winpath  # noqa: E402
from test_startup_roles import write_package  # noqa: E402

IDLEWIN = os.path.join(BIN, "melvox-idlewin.exe")

SAVED = """[OriginalSetup]
ProbeSecondsInterval=86400
ReAskSecondsInterval=604800
ProbeSecondsLast=%d
ReAskSecondsLast=%d
VersionOriginal=100
Stamp=3
ProgramName=Idle Demo
"""
INFO = "[NewSetup]\nVersionNew=100\nStamp=3\n"

PATH_CALLS = {"open", "openat", "openat2", "stat", "lstat", "newfstatat", "statx", "access", "faccessat",
              "faccessat2", "readlink", "readlinkat", "statfs", "getdents64"}
READ_CALLS = {"read", "pread64", "readv", "preadv", "preadv2"}


def agent_seconds_now():
    """Now on the agent's clock: local time in seconds from 30 December 1899."""
    t = time.localtime()
    days = calendar.timegm((t.tm_year, t.tm_mon, t.tm_mday, 0, 0, 0)) // 86400 + 25569
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec


def linux_pid(exe_name, timeout=60):
    """The pid of the Wine process whose command line holds the program's file name."""
    deadline = time.time() + timeout
    needle = exe_name.encode()
    while time.time() < deadline:
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read()
            except OSError:
                continue
            # The program's own process, not the "wine" launcher that may still wait for it.
            if needle in cmd and b"start.exe" not in cmd and not cmd.startswith(b"wine\0"):
                return int(pid)
        time.sleep(0.1)
    sys.exit("no Wine process for %s" % exe_name)


def wineserver_pid():
    """The Wine server of the prefix: it works in a folder named after the prefix's device
    and inode (other prefixes on the machine have servers of their own)."""
    st = os.stat(wine_env()["WINEPREFIX"])
    folder = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if not f.read().startswith("wineserver"):
                        continue
                if os.path.basename(os.readlink("/proc/%s/cwd" % pid)) == folder:
                    return int(pid)
            except OSError:
                pass
    sys.exit("no Wine server runs for the prefix")


def strace(pid, out, calls=None):
    cmd = ["strace", "-f", "-y", "-qq", "-o", out, "-p", str(pid)]
    if calls:
        cmd[1:1] = ["-e", "trace=" + calls]
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


CALL = re.compile(r"^(?:\[pid\s+\d+\]\s+)?(?:\d+\s+)?([a-z_0-9]+)\((.*)$")


def count(trace_file, folder):
    """Figures of one process's trace: totals and the calls that concern its folder."""
    folder = os.path.realpath(folder)
    c = collections.Counter()
    names = collections.Counter()
    with open(trace_file, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue  # "resumed" halves and signals: the call was counted at its start
            name, args = m.group(1), m.group(2)
            c["calls"] += 1
            names[name] += 1
            first = args.split(",", 1)[0]
            if name in ("write", "writev") and "pipe:[" in first:
                c["server"] += 1
            if name in READ_CALLS and folder in first:
                c["reads"] += 1
            if name in PATH_CALLS:
                c["paths"] += 1
    return c, names


def server_opens(trace_file, folder):
    folder = os.path.realpath(folder)
    n = 0
    with open(trace_file, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m and m.group(1) in ("open", "openat", "openat2") and folder in m.group(2):
                n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--keep", action="store_true", help="keep the strace files and print where they are")
    a = ap.parse_args()
    for need in (IDLEWIN, os.path.join(BIN, "melvox-stub.exe")):
        if not os.path.exists(need):
            sys.exit("build first: %s is missing" % need)
    if not shutil.which("strace"):
        sys.exit("strace is missing (Debian package strace)")

    agent_dir = scratch_dir("idle-agent")
    plain_dir = scratch_dir("idle-plain")
    now = agent_seconds_now()
    with open(os.path.join(agent_dir, "product.original"), "w", newline="\r\n") as f:
        f.write(SAVED % (now, now))
    with open(os.path.join(agent_dir, "product.setup.info"), "w", newline="\r\n") as f:
        f.write(INFO)
    agent_exe = write_package(os.path.join(agent_dir, "X_Agent.exe"), update_agent=True)
    plain_exe = os.path.join(plain_dir, "melvox-idlewin.exe")
    shutil.copy(IDLEWIN, plain_exe)

    procs, tracers = [], []
    try:
        # The agent's start, seen through the viewer; then the viewer goes, so that the
        # idle ticks send their trace lines to nobody, as on a customer's machine.
        with DebugViewer() as viewer:
            procs.append(wine_start([agent_exe]))
            viewer.wait_for(" ShotTimeStatus=0", timeout=120)
        ready = os.path.join(plain_dir, "ready")
        procs.append(wine_start([plain_exe, str(a.seconds + 120), winpath(ready)]))
        deadline = time.time() + 60
        while not os.path.exists(ready):  # its window and timer are made
            if time.time() > deadline:
                sys.exit("the idle window program did not start")
            time.sleep(0.05)
        pids = {"agent": linux_pid("X_Agent.exe"), "plain": linux_pid("melvox-idlewin.exe")}
        traces = {k: os.path.join(agent_dir if k == "agent" else plain_dir, "strace-%s.txt" % k) for k in pids}
        server_trace = os.path.join(agent_dir, "strace-server.txt")
        for k, pid in pids.items():
            tracers.append(strace(pid, traces[k]))
        tracers.append(strace(wineserver_pid(), server_trace, "%file"))
        t0 = time.monotonic()
        # The measured span: both programs idle; nothing is awaited but the clock.
        while time.monotonic() - t0 < a.seconds:
            time.sleep(0.5)
        span = time.monotonic() - t0
        for t in tracers:
            t.send_signal(signal.SIGINT)
        for t in tracers:
            t.wait(timeout=60)
    finally:
        for t in tracers:
            if t.poll() is None:
                t.kill()
        wine(["taskkill", "/f", "/im", "X_Agent.exe"], timeout=60)
        wine(["taskkill", "/f", "/im", "melvox-idlewin.exe"], timeout=60)
        for p in procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()

    per_min = 60.0 / span
    rows = {}
    for k, folder in (("agent", agent_dir), ("plain", plain_dir)):
        c, names = count(traces[k], folder)
        rows[k] = (c, names, server_opens(server_trace, folder))
    print("idle for %.0f s side by side under Wine; figures per minute (strace of each program's process)" % span)
    print("%-22s %14s %14s %8s" % ("", "agent X_ copy", "idle window", "ratio"))
    for label, key in (("system calls", "calls"), ("server requests", "server"), ("file data reads", "reads"),
                       ("path look-ups", "paths")):
        ag, pl = rows["agent"][0][key] * per_min, rows["plain"][0][key] * per_min
        print("%-22s %14.0f %14.0f %8s" % (label, ag, pl, "%.2fx" % (ag / pl) if pl else "-"))
    ag, pl = rows["agent"][2] * per_min, rows["plain"][2] * per_min
    print("%-22s %14.0f %14.0f %8s" % ("file opens (server)", ag, pl, "%.2fx" % (ag / pl) if pl else "-"))
    for k in ("agent", "plain"):
        top = ", ".join("%s %.0f" % (n, v * per_min) for n, v in rows[k][1].most_common(6))
        print("%s, most frequent calls per minute: %s" % (k, top))
    if a.keep:
        print("traces: %s, %s, %s" % (traces["agent"], traces["plain"], server_trace))
        return
    shutil.rmtree(agent_dir, ignore_errors=True)
    shutil.rmtree(plain_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
