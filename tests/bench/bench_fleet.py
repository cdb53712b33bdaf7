#!/usr/bin/env python3
"""What a fleet of agents costs the vendor's server: a simulation of 1,000,000 agents
whose probe times come from the agent's own rules (fleet_sim, built from
src/agent/ProbeRules.cpp as the agent compiles it), and the bytes of one probe measured
against nginx on 127.0.0.1. Prints figures and draws a plot; never fails on a slow machine.

    MELVOX_OUT=out python3 tests/bench/bench_fleet.py [--agents 1000000] [--days 8] [--png out/bench/fleet.png]

The fleet: three regions (UTC-5 35 %, UTC+1 40 %, UTC+8 25 %); nine in ten machines are
switched on at 9:00 local time (each user's habit within about ten minutes of it, and
five minutes either way from day to day) for eight hours, one in ten is always on; a daily
probe (ProbeSecondsInterval=86400). It starts as a fleet of agents without spreading
leaves it (each probed yesterday right after logon) and runs --days days; the last day
is counted.

The bytes: a published description and its .sig (melvox-pack publish --sign of a demo
update) served by nginx; a no-change probe is one conditional GET answered 304, a full
fetch is the description and its .sig answered 200, as the agent asks for them (nginx's
own count of the bytes it received and sent, headers included). Per day: every agent
probes once; with conditional requests a day without a release costs a 304 per agent,
without them a full fetch; a release day costs a full fetch either way.
"""
import argparse
import http.client
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import webserver as ws  # noqa: E402
from melvox_e2e import BIN, OUT  # noqa: E402

SIM = os.path.join(OUT, "test-bin", "fleet_sim")
PACK = os.path.join(BIN, "melvox-pack")


def simulate(agents, days):
    run = subprocess.run([SIM, "--agents", str(agents), "--days", str(days)], capture_output=True, text=True,
                         check=True)
    summary, minutes = {}, []
    for line in run.stdout.splitlines():
        if line.startswith("mode="):
            fields = dict(kv.split("=") for kv in line.split())
            summary[fields["mode"]] = {k: float(v) for k, v in fields.items() if k != "mode"}
        elif line and line[0].isdigit():
            minutes.append(tuple(int(x) for x in line.split(",")))
    return summary, minutes


def published_release(folder):
    """A signed description and its .sig as melvox-pack publishes them for a demo update."""
    from test_shutdown import pack_demo
    key = os.path.join(folder, "vendor")
    subprocess.run([PACK, "keygen", key], check=True, capture_output=True)
    public = open(key + ".pub").read().strip()
    setup = pack_demo(os.path.join(folder, "v2"), "C:\\Melvox Demo", VersionOriginal="101",
                      UpdateLocation="https://updates.example.com/melvox",
                      UpdateToken="melvox-demo-2026\nPublicKey=" + public)
    site = os.path.join(folder, "site")
    os.makedirs(os.path.join(site, "upd"))
    update = os.path.join(site, "upd", "melvox-demo-update.exe")
    os.replace(setup, update)
    subprocess.run([PACK, "publish", update, "-o", os.path.join(site, "upd", "melvox-demo.info"), "--sign",
                    key + ".key", "--expires", "30d", "DownloadURL_UPDATE=https://updates.example.com/melvox",
                    "VersionNew=101", "Stamp=101", "ProgramName=Melvox Demo",
                    "RunningProcess=<InstallDir>\\MelvoxDemo.exe"], check=True, capture_output=True)
    return site


def measure_bytes(site):
    """(no-change probe, full fetch) in bytes on the wire, request and answer together."""
    with ws.Nginx(site) as web:
        def get(path, headers=()):
            c = http.client.HTTPConnection("127.0.0.1", web.port)
            c.request("GET", path, headers=dict([("User-Agent", "HTTP_Connect_3"), *headers]))
            r = c.getresponse()
            r.read()
            c.close()
            return r
        first = get("/upd/melvox-demo.info")
        get("/upd/melvox-demo.info.sig")
        validators = [("If-None-Match", first.getheader("ETag")),
                      ("If-Modified-Since", first.getheader("Last-Modified"))]
        again = get("/upd/melvox-demo.info", validators)
        assert again.status == 304, again.status
        rows = web.wire_log()
        full = sum(r["sent"] + r["received"] for r in rows[:2])
        probe = rows[2]["sent"] + rows[2]["received"]
        return probe, full, rows


def plot(minutes, path, summary):
    try:
        import matplotlib
    except ImportError:  # a Python of its own (pyenv) beside Debian's python3-matplotlib
        sys.path.append("/usr/lib/python3/dist-packages")
        import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    hours = [m / 60 for m, _, _ in minutes]
    fig, ax = plt.subplots(figsize=(10, 4.5), dpi=110)
    ax.plot(hours, [off / 60 for _, off, _ in minutes], label="without spreading (peak %.0f/s)"
            % (summary["off"]["peak_per_minute"] / 60), color="#c0392b", linewidth=1)
    ax.plot(hours, [on / 60 for _, _, on in minutes], label="with spreading (peak %.0f/s)"
            % (summary["on"]["peak_per_minute"] / 60), color="#2471a3", linewidth=1.2)
    ax.axhline(summary["on"]["mean_per_second"], color="#7f8c8d", linestyle=":", linewidth=1,
               label="mean %.1f/s" % summary["on"]["mean_per_second"])
    ax.set_xlim(0, 24)
    ax.set_xticks(range(0, 25, 2))
    ax.set_yscale("log")
    ax.set_xlabel("hour of the day (UTC); 9:00 local is 14:00 (UTC-5), 8:00 (UTC+1), 1:00 (UTC+8)")
    ax.set_ylabel("probes per second (per-minute average)")
    ax.set_title("1,000,000 agents, daily probe: probe rate at the update server")
    ax.grid(True, which="both", alpha=0.25)
    ax.legend(loc="upper right")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agents", type=int, default=1000000)
    p.add_argument("--days", type=int, default=8)
    p.add_argument("--png", default=os.path.join(OUT, "bench", "fleet.png"))
    a = p.parse_args()
    summary, minutes = simulate(a.agents, a.days)
    off, on = summary["off"], summary["on"]
    print("fleet: %d agents, daily probe, day %d of the simulation" % (a.agents, a.days))
    print("%-22s %12s %12s %8s" % ("probe rate", "no spreading", "spreading", "ratio"))
    for name, key, scale in (("peak (busiest minute)", "peak_per_minute", 60), ("peak (busiest second)",
                                                                                 "peak_per_second", 1),
                             ("mean", "mean_per_second", 1)):
        print("%-22s %10.1f/s %10.1f/s %7.1fx" % (name, off[key] / scale, on[key] / scale, off[key] / on[key]))
    with tempfile.TemporaryDirectory(prefix="fleet-", dir=os.path.join(OUT, "wineprefix", "drive_c")) as folder:
        probe, full, rows = measure_bytes(published_release(folder))
    print("\nnginx on 127.0.0.1, bytes on the wire (request + answer, headers included):")
    for r in rows:
        print("  %-4s %-28s %3d  request %4d B  answer %4d B (body %d B)" % (r["method"], r["uri"], r["status"],
                                                                           r["received"], r["sent"], r["body"]))
    print("  no-change probe: %d B   full fetch (description + .sig): %d B   ratio %.1fx"
          % (probe, full, full / probe))
    probes = off["probes"]
    print("\nbytes served per day by the probes (%d probes a day):" % probes)
    print("  %-34s %10.1f MB" % ("without conditional requests", probes * full / 1e6))
    print("  %-34s %10.1f MB (%.1fx less)" % ("with conditional requests", probes * probe / 1e6, full / probe))
    print("  %-34s %10.1f MB" % ("a release day (either way)", probes * full / 1e6))
    plot(minutes, a.png, summary)
    print("\nplot: %s" % a.png)


if __name__ == "__main__":
    main()
