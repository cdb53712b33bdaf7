"""The update agent's X_ copy and its relay under Wine: agent value messages sent from
another process and their replies (the saved update description changes on disk), the
plain agent's switches reaching the copy as window messages in order, a listener
registered through "/WM_MSG=" receiving the copy's notifications, and the copy ending on
"/STOP=" and removing its own file."""
import os
import re
import shutil
import subprocess
import time
import unittest

from melvox_e2e import BIN, DebugViewer, scratch_dir, wine, wine_env, wine_start, winpath
from test_startup_roles import FLAG_AGENT_LOG, agent_log, write_package

UITEST = os.path.join(BIN, "melvox-uitest.exe")
X_CLASS = ".AutoUpdate.X_Agent"

ORIGINAL = """[OriginalSetup]
ProbeSecondsInterval=86400
ReAskSecondsInterval=604800
ProbeSecondsLast=100
ReAskSecondsLast=200
VersionOriginal=100
Stamp=3
ProgramName=Relay Demo
"""
INFO = """[NewSetup]
VersionNew=101
Stamp=4
"""


def read_ini(path):
    sections, section = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line:
                k, v = line.split("=", 1)
                sections.setdefault(section, {})[k] = v
    return sections


def uitest(*args):
    """Starts melvox-uitest with its output in a pipe."""
    return subprocess.Popen(["wine", UITEST, *args], env=wine_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def run_agent(*args):
    """Runs a plain agent to its end. Its X_ copy outlives it, so the agent's output goes
    nowhere: a pipe would stay open until the copy ends."""
    proc = wine_start(list(args))
    return proc.wait(timeout=120)


def wait_gone(path, timeout=30):
    deadline = time.time() + timeout
    while os.path.exists(path) and time.time() < deadline:
        time.sleep(0.2)
    return not os.path.exists(path)


class AgentRelay(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("relay")
        with open(os.path.join(self.dir, "product.original"), "w", newline="\r\n") as f:
            f.write(ORIGINAL)
        with open(os.path.join(self.dir, "product.setup.info"), "w", newline="\r\n") as f:
            f.write(INFO)

    def tearDown(self):
        # A copy left by a failed case would answer for the next one (same window class).
        wine(["taskkill", "/f", "/im", "X_Agent.exe"], timeout=60)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_agent_values_from_another_process(self):
        # Started far from its first probe, so that only the messages act.
        exe = write_package(os.path.join(self.dir, "X_Agent.exe"), update_agent=True)
        copy = wine_start([exe, "/SleepX=1000"])
        sender = uitest("agent", X_CLASS, "--seconds", "60",
                        "4=0", "5=0", "7=0", "8=0", "9=0", "10=0", "11=0", "6=9", "99=1",
                        "12=77", "8=0", "13=-1", "9=0", "14=-5", "10=0", "15=4294967", "11=0",
                        "32=1", "30=0")
        out, _ = sender.communicate(timeout=120)
        replies = re.findall(r"^reply (-?\d+)=(-?\d+)$", out, re.M)
        self.assertEqual(replies, [
            ("4", "100"), ("5", "101"), ("7", "0"), ("8", "86400"), ("9", "604800"),
            ("10", "100"), ("11", "200"), ("6", "0"), ("99", "0"),
            # -1 would end re-asking and -5 move the last probe: outside their ranges, refused.
            ("12", "0"), ("8", "77"), ("13", "0"), ("9", "604800"), ("14", "0"), ("10", "100"),
            ("15", "0"), ("11", "4294967"), ("32", "0"), ("30", "0")], out)
        # The listener learns the copy's window and message, sees the next tick only fetch
        # the update description (32; there is no server), and the end of the loop at the
        # tick after (30 with 0).
        notes = re.findall(r"^note (\d+) (-?\d+)$", out, re.M)
        self.assertEqual([n[0] for n in notes], ["50", "51", "40", "40", "43"], out)
        self.assertEqual([n[1] for n in notes[2:]], ["1", "2", "0"], out)
        self.assertEqual(notes[1][1], str(0x465))
        copy.wait(timeout=60)
        self.assertEqual(copy.returncode, 0)
        saved = read_ini(os.path.join(self.dir, "product.original"))["OriginalSetup"]
        self.assertEqual(saved["ProbeSecondsInterval"], "77")
        self.assertEqual(saved["ReAskSecondsInterval"], "604800")
        self.assertEqual(saved["ProbeSecondsLast"], "100")
        self.assertEqual(saved["ReAskSecondsLast"], "4294967")
        self.assertEqual(saved["__ReAskSecondsLast"], "17-FEB-1900 17:02:47")
        self.assertEqual(saved["VersionOriginal"], "100")
        self.assertTrue(wait_gone(exe), "the copy did not remove its own file")

    def test_switches_reach_the_copy_in_order(self):
        exe = write_package(os.path.join(self.dir, "Agent.exe"), update_agent=True, flags=FLAG_AGENT_LOG)
        inbox = uitest("agent", "--inbox", "--seconds", "90")
        first = inbox.stdout.readline()
        m = re.match(r"inbox window=(\d+) message=(\d+)", first)
        self.assertTrue(m, first)
        transient = "|255|1|255|255|255|255|255|0|"
        x_exe = os.path.join(self.dir, "X_Agent.exe")
        with DebugViewer() as viewer:
            # A fresh copy, its first probe far off; /TEST=0 asks for one probe now (no
            # extra stop for 0) and /STOP=6 ends the copy six ticks on.
            code = run_agent(exe, f"/WM_MSG={m.group(1)}:{m.group(2)}", "/TEST=0", "/STOP=6",
                             "/DELAY=1000", "/TRANSIENT=" + transient)
            self.assertEqual(code, 0, viewer.text())
            viewer.wait_for(" ==== STUB END ====> \"" + winpath(x_exe), timeout=90)
            text = viewer.text()
        out, _ = inbox.communicate(timeout=120)
        start = re.search(r"^(\d+) ==== STUB START ====> \"?" + re.escape(winpath(x_exe)) + r"\"? ?(.*)<$",
                          text, re.M)
        self.assertTrue(start, text)
        self.assertEqual(start.group(2).strip(), "/TRANSIENTx=" + transient + " /SleepX=1000")
        pid = start.group(1)
        # Not anchored at a line start: the viewer gets pieces of at most 128 characters,
        # and the plain agent's long end line may come in two with one of the copy's
        # lines between them.
        got = re.findall(rf"{pid} (wm_ShutDown -?\d+|wm_AgentMsg -?\d+ -?\d+|GetOkToPerformAU=\d)\n", text)
        # Stop, cycle (the listener in between has no trace line of its own); then the
        # probe, which finds no server.
        self.assertEqual(got, ["wm_ShutDown 6", "wm_AgentMsg 31 0", "GetOkToPerformAU=0"], text)
        notes = re.findall(r"^note (\d+) (-?\d+)$", out, re.M)
        self.assertEqual(notes[:2], [("50", notes[0][1]), ("51", str(0x465))], out)
        self.assertEqual(notes[2:], [("40", "1"), ("40", "2"), ("43", "0")], out)
        log = agent_log(self.dir, "X_Agent.log")
        for line in ("PostProcessMessage(wm_ShutDown) to: " + winpath(x_exe),
                     f"PostProcessMessage(wm_LocalMsg) to: {winpath(x_exe)} - :{m.group(1)}:{m.group(2)}:",
                     "PostProcessMessage(wm_AgentMsg) to: " + winpath(x_exe) + " - AU_PerformUpdateCycle (0)"):
            self.assertIn(line, log)
        self.assertTrue(wait_gone(x_exe), "the copy did not remove its own file")

    def test_a_running_copy_is_reused_and_stopped(self):
        exe = write_package(os.path.join(self.dir, "Agent.exe"), update_agent=True)
        x_exe = os.path.join(self.dir, "X_Agent.exe")
        with DebugViewer() as viewer:
            self.assertEqual(run_agent(exe, "/DELAY=1000", "/x"), 0)
            viewer.wait_for(" ==== STUB START ====> \"" + winpath(x_exe))
            # "/_ZZ=99" while the copy runs: no second copy, the stop goes to the first.
            self.assertEqual(run_agent(exe, "/_ZZ=99", "/STOP=0"), 0)
            viewer.wait_for(" ==== STUB END ====> \"" + winpath(x_exe), timeout=60)
            text = viewer.text()
        self.assertEqual(len(re.findall(r"CreateAndRun_X_Exe-2$", text, re.M)), 1, text)
        self.assertEqual(len(re.findall(r"==== STUB START ====> \"?" + re.escape(winpath(x_exe)), text)), 1)
        self.assertIn(" wm_ShutDown 0\n", text)
        self.assertTrue(wait_gone(x_exe))

    def test_a_forged_dpi_message_is_survived(self):
        # Windows sends WM_DPICHANGED with a pointer to a rectangle; another program posts
        # it with garbage: the copy reads no rectangle from it, lives on and ends normally.
        exe = write_package(os.path.join(self.dir, "X_Agent.exe"), update_agent=True)
        with DebugViewer() as viewer:
            copy = wine_start([exe, "/SleepX=1000"])
            garbage = ["@0x2E0,0x00900090,0", "@0x2E0,0x00900090,0xDEADBEEF",
                       "@0x2E0,0,0xFFFFFFF0", "@0x2E0,0x00C000C0,1"]
            poster = uitest("agent", X_CLASS, "--seconds", "0", *garbage)
            out, _ = poster.communicate(timeout=120)
            self.assertEqual(re.findall(r"^posted 736=(\d)$", out, re.M), ["1"] * 4, out)
            deadline = time.time() + 60
            while viewer.text().count(" WM_DPICHANGED: no readable rectangle") < 4:
                self.assertLess(time.time(), deadline, viewer.text())
                time.sleep(0.2)
            ender = uitest("agent", X_CLASS, "--seconds", "60", "4=0", "30=0")
            out, _ = ender.communicate(timeout=120)
            self.assertIn("reply 4=100", out)
            self.assertIn("note 43 0", out)
            copy.wait(timeout=60)
            viewer.wait_for(" ==== STUB END ====> \"" + winpath(exe), timeout=60)
        self.assertEqual(copy.returncode, 0)


if __name__ == "__main__":
    unittest.main()
