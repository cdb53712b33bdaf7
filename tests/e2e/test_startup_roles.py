"""The stub's four roles under Wine, recognised from its package and its file name:
setup stub, plain update agent, the agent's X_ copy (also as lower-case x_), a renamed
agent, the span relaunch and its copy level; the single-instance rule; start, role and
end lines read back through the debug viewer and the agent log."""
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

from melvox_e2e import (BIN, ROOT, DebugViewer, exit_code_line, prefix_c, scratch_dir, wait_window,
                        wine, wine_env, wine_start, wine_status, winpath)

STUB = os.path.join(BIN, "melvox-stub.exe")
MAGIC = 0x4A3B2C1D
NO_CHECK = 0x4D2
FLAG_TEMP_NOTICE, FLAG_SPAN_VIA_TEMP, FLAG_AGENT_LOG = 0x01, 0x04, 0x10


def block(text):
    data = text.encode("latin-1")
    return struct.pack("<I", len(data)) + data


def write_package(path, agent="Agent.exe", update_agent=False, flags=0, lang=None):
    """A copy of the stub carrying a package without files: language and settings blocks
    and the 74-byte trailer (checksum marker 'no check')."""
    with open(STUB, "rb") as f:
        image = f.read()
    if lang is None:
        lang = "\x02\x01English\x01s0=Role test\x01\x02"
    settings = f"|http://127.0.0.1:1/none|product.setup.info|{agent}|||"
    blocks = block(lang) + block(settings)
    trailer = struct.pack("<BBxxIIII8x9IxBBBBBI", 1, 2, len(image), 0, MAGIC, NO_CHECK,
                          *([0] * 9), flags, 0, 0, 0, 1 if update_agent else 0, 74)
    assert len(trailer) == 74
    with open(path, "wb") as f:
        f.write(image + blocks + trailer)
    return path


def program_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"set\(MELVOX_VERSION ([\d.]+)\)", f.read()).group(1)


def agent_log(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def close_windows(pid):
    """Asks the Windows process to close its top-level windows (WM_CLOSE), as a user would."""
    wine(["taskkill", "/pid", str(pid)], timeout=60)


def stop_x_copy(folder, agent="Agent.exe"):
    """Ends the X_ copy that a plain agent in the folder started, through the relay as a
    product would ("/STOP=0"); returns the agent's exit status. A copy left running would
    hold its window class and turn every later copy of the same name away."""
    plain, copy = os.path.join(folder, agent), os.path.join(folder, "X_" + agent)
    if not (os.path.exists(plain) and os.path.exists(copy)):
        return None
    code = wine_start([plain, "/_ZZ=99", "/STOP=0"]).wait(timeout=120)
    deadline = time.time() + 60
    while os.path.exists(copy) and time.time() < deadline:
        time.sleep(0.2)
    return code


class Run:
    """One stub process, found in the viewer by its start line; ends it gently (WM_CLOSE to
    its windows, by its process id) when it keeps a window."""

    def __init__(self, viewer, exe, *args):
        self.viewer, self.exe = viewer, exe
        self.before = len(self.starts())
        self.proc = wine_start([exe, *args])

    def starts(self):
        return re.findall(r"^(\d+) ==== STUB START ====> \"?" + re.escape(winpath(self.exe)) + r"\b",
                          self.viewer.text(), re.M)

    def pid(self, timeout=60):
        deadline = time.time() + timeout
        while len(self.starts()) <= self.before:
            if time.time() > deadline:
                raise AssertionError("no start line of " + self.exe + ":\n" + self.viewer.text())
            time.sleep(0.1)
        return self.starts()[self.before]

    def finish(self, linger=3.0):
        deadline = time.time() + linger
        while self.proc.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        for _ in range(20):
            if self.proc.poll() is not None:
                break
            close_windows(self.pid())
            try:
                self.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            raise AssertionError(f"{self.exe} did not end")
        return self.proc.returncode


class Roles(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("roles")

    def tearDown(self):
        stop_x_copy(self.dir)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_role(self, name, *args, folder=None, **package):
        exe = write_package(os.path.join(folder or self.dir, name), **package)
        with DebugViewer() as viewer:
            run = Run(viewer, exe, *args)
            viewer.wait_for(" ==== ThisIs_AutoUpdateProg=")
            self.code = run.finish()
            viewer.wait_for(" ==== STUB END ====> ")
            text = viewer.text()
        return exe, text

    def test_plain_agent(self):
        exe, text = self.run_role("Agent.exe", "/x", update_agent=True, flags=FLAG_AGENT_LOG)
        self.assertRegex(text, r"(?m)^\d+ ==== ThisIs_AutoUpdateProg=TRUE$")
        # The plain agent starts its X_ copy, which keeps running; stop it through the relay.
        self.assertEqual(stop_x_copy(self.dir), 0)
        x_exe = os.path.join(self.dir, "X_Agent.exe")
        self.assertFalse(os.path.exists(x_exe), "the X_ copy did not end and remove itself")
        full = agent_log(self.dir, "X_Agent.log")
        # The plain agent's lines (the copy's carry the tag " X ").
        log = "\r\n".join(l for l in full.split("\r\n") if " X " not in l)
        self.assertIn("=== START === " + winpath(exe), log)
        self.assertRegex(log, r"CommandLine=.*Agent\.exe\"? /x\r\n")
        self.assertIn("Agent Version=" + program_version() + "\r\n", log)
        self.assertIn("ThisIs_Plain_AutoUpdate_Exe=TRUE", log)
        self.assertIn("ThisIs_X_AutoUpdate_Exe=FALSE", log)
        self.assertNotIn("WinMain", log)
        self.assertIn("=== EXIT === " + winpath(exe), log)
        # It handed its work to the copy: a success.
        self.assertEqual(self.code, 0)
        order = [log.index(s) for s in ("=== START ===", "CommandLine=", "Agent Version=",
                                        "DoRunStubWin() --- Start", "X_ExeIsRunning=",
                                        "CreateAndRun_X_Exe() --- Start", "Create X_ File ",
                                        "WinExec: " + winpath(x_exe), "CreateAndRun_X_Exe() --- End",
                                        "HandleParamOK() --- Start", "HandleParamOK() --- End",
                                        "DoRunStubWin() --- End", "=== EXIT ===")]
        self.assertEqual(order, sorted(order))
        # The copy ran the agent's window and ended by the relayed stop.
        copy = "\r\n".join(l for l in full.split("\r\n") if " X " in l)
        self.assertIn("ThisIs_X_AutoUpdate_Exe=TRUE", copy)
        self.assertIn("WinMain", copy)
        self.assertIn("DeleteMySelf", copy)

    def test_x_copy_in_either_letter_case(self):
        # Each in its own folder: Wine's file names ignore case, so the self-deletion of
        # X_Agent.exe would also take an x_agent.exe beside it.
        for name, log_name in (("X_Agent.exe", "X_Agent.log"), ("x_agent.exe", "X_x_agent.log")):
            with self.subTest(name):
                folder = os.path.join(self.dir, name + ".d")
                os.makedirs(folder)
                exe, text = self.run_role(name, folder=folder, update_agent=True, flags=FLAG_AGENT_LOG)
                self.assertRegex(text, r"(?m)^\d+ ==== ThisIs_AutoUpdateProg=TRUE$")
                log = agent_log(folder, log_name)
                self.assertIn("ThisIs_X_AutoUpdate_Exe=TRUE", log)
                self.assertIn("ThisIs_Plain_AutoUpdate_Exe=FALSE", log)
                # Every line of the copy carries the tag " X ".
                lines = [l for l in log.split("\r\n") if l.strip()]
                self.assertTrue(lines)
                for line in lines:
                    self.assertRegex(line, r"^\S+ \S+ +\d+ X ", line)
                # The copy runs the update cycle until its window is closed.
                self.assertEqual(self.code, 0)
                steps = [log.index(s) for s in ("CheckTestMode", "WinMain",
                                                "DeleteMySelf", "DoRunStubWin() --- End")]
                self.assertEqual(steps, sorted(steps))
                # The copy removes its own file after it ends, but not its folder.
                deadline = time.time() + 30
                while os.path.exists(exe) and time.time() < deadline:
                    time.sleep(0.2)
                self.assertFalse(os.path.exists(exe))
                self.assertTrue(os.path.isdir(folder))

    def test_x_copy_leaves_a_temp_folder_it_did_not_make(self):
        # The copy's window never makes a setup folder, so closing it must not remove a
        # folder of the name its own would have (another run's, with its files).
        from setup_e2e import temp_root
        exe = write_package(os.path.join(self.dir, "X_Agent.exe"), update_agent=True)
        stamp = time.mktime((2024, 3, 5, 10, 20, 30, 0, 0, -1))
        os.utime(exe, (stamp, stamp))
        t = time.localtime(stamp)
        other = os.path.join(temp_root(), f"SETUP_{(t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)}")
        os.makedirs(other, exist_ok=True)
        keep = os.path.join(other, "in-use.txt")
        with open(keep, "w") as f:
            f.write("another run's file")
        try:
            with DebugViewer() as viewer:
                run = Run(viewer, exe)
                viewer.wait_for(" ==== ThisIs_AutoUpdateProg=")
                run.finish()
                viewer.wait_for(" ==== STUB END ====> ")
            self.assertTrue(os.path.exists(keep))
        finally:
            shutil.rmtree(other, ignore_errors=True)

    def test_renamed_agent_runs_as_setup_stub(self):
        exe, text = self.run_role("Agent2.exe", "/hide", update_agent=True, flags=FLAG_AGENT_LOG)
        log = agent_log(self.dir, "X_Agent2.log")
        self.assertIn("ThisIs_Plain_AutoUpdate_Exe=FALSE", log)
        self.assertIn("ThisIs_X_AutoUpdate_Exe=FALSE", log)
        self.assertNotIn("CheckTestMode", log)
        self.assertNotIn(" X ", log)

    def test_setup_stub_without_agent_log(self):
        exe, text = self.run_role("setup.exe", "/hide", flags=FLAG_AGENT_LOG)
        self.assertRegex(text, r"(?m)^\d+ ==== ThisIs_AutoUpdateProg=FALSE$")
        # The agent log belongs to agent packages only.
        self.assertFalse(os.path.exists(os.path.join(self.dir, "X_setup.log")))

    def test_long_command_line(self):
        big = "v" * 5000
        exe, text = self.run_role("Agent.exe", "/x=" + big, "/hide", update_agent=True,
                                  flags=FLAG_AGENT_LOG)
        self.assertIn(big + " /hide<", text.replace("\n", "\n"))
        log = agent_log(self.dir, "X_Agent.log")
        self.assertRegex(log, "CommandLine=.*/x=" + big + r" /hide\r\n")
        self.assertIn("DoRunStubWin() --- End", log)


class Span(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("span")
        self.exe = write_package(os.path.join(self.dir, "setup.exe"), flags=FLAG_SPAN_VIA_TEMP)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_relaunch_from_a_temp_copy(self):
        with DebugViewer() as viewer:
            first = Run(viewer, self.exe, "/hide")
            viewer.wait_for("Y_setup.exe")
            self.assertEqual(first.finish(linger=20), 0)
            text = viewer.text()
            m = re.search(r'^(\d+) ==== STUB START ====> "?(\S*\\SETUP_\d+\\Y_setup\.exe)"? (.*)<$',
                          text, re.M)
            self.assertTrue(m, text)
            copy_path, params = m.group(2), m.group(3)
            w = winpath(self.exe)
            self.assertEqual(params, f'/hide /SpanCdLvl=2 /SpanDiskFName1="{w}.001" /OriginExe="{w}"')
            # The original ends at once with its own end line.
            self.assertRegex(text, r"(?m)^\d+ ==== STUB END ====> \S*setup\.exe\"? /hide<$")
            # The copy, a setup stub, finds no part .001 (this fixture has none) and says so;
            # once its window is gone it removes itself and its folder.
            end = " ==== STUB END ====> " + '"' + copy_path
            deadline = time.time() + 60
            while end not in viewer.text():
                self.assertLess(time.time(), deadline, viewer.text())
                close_windows(m.group(1))
                round_end = min(deadline, time.time() + 5)
                while end not in viewer.text() and time.time() < round_end:
                    time.sleep(0.1)
        self.assertTrue(copy_path.upper().startswith("C:\\"), copy_path)
        unix_copy = os.path.join(prefix_c(), *copy_path[3:].split("\\"))
        deadline = time.time() + 30
        while os.path.exists(os.path.dirname(unix_copy)) and time.time() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(os.path.dirname(unix_copy)), unix_copy)
        self.assertTrue(os.path.exists(self.exe))

    def test_level_three_neither_relaunches_nor_deletes(self):
        with DebugViewer() as viewer:
            run = Run(viewer, self.exe, "/hide", "/SpanCdLvl=3")
            viewer.wait_for(" ==== STUB END ====> ")
            # It runs as a setup stub (no part .001: an error box) until its window closes.
            run.finish()
            text = viewer.text()
        # A relaunch or a self-delete would have been traced before the end line.
        self.assertEqual(len(re.findall(r"==== STUB START", text)), 1, text)
        self.assertNotIn("Y_setup.exe", text)
        self.assertNotIn("DeleteMySelf", text)
        self.assertTrue(os.path.exists(self.exe))


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("single")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def lines_of(self, text, pid):
        return [l for l in text.split("\n") if l.startswith(pid + " ")]

    def test_second_setup_stub_ends_after_its_start_and_end_lines(self):
        # The temp-drive notice keeps the first one's window up while it asks.
        exe = write_package(os.path.join(self.dir, "setup.exe"), flags=FLAG_TEMP_NOTICE)
        with DebugViewer() as viewer:
            first = Run(viewer, exe)
            wait_window("^Confirm$", first.proc)
            self.assertIsNone(first.proc.poll())
            second = wine([exe, "/second"], timeout=60)
            self.assertEqual(second.returncode, wine_status("AlreadyRunning"))
            viewer.wait_for("/second<")
            self.assertIsNone(first.proc.poll())
            first.finish(linger=0)
            viewer.wait_for('setup.exe"<\n\n')
            text = viewer.text()
        pid = re.search(r"^(\d+) ==== STUB START ====> .*/second<$", text, re.M).group(1)
        self.assertEqual([l.split(" ", 1)[1] for l in self.lines_of(text, pid)], [
            f'==== STUB START ====> "{winpath(exe)}" /second<',
            "==== ThisIs_AutoUpdateProg=FALSE",
            exit_code_line("AlreadyRunning").strip(),
            f'==== STUB END ====> "{winpath(exe)}" /second<'])

    def test_second_x_copy_skips_the_dispatch(self):
        # The copy a plain agent started runs; a second start of the copy's file turns away.
        plain = write_package(os.path.join(self.dir, "Agent.exe"), update_agent=True, flags=FLAG_AGENT_LOG)
        exe = os.path.join(self.dir, "X_Agent.exe")
        try:
            with DebugViewer() as viewer:
                self.assertEqual(wine_start([plain]).wait(timeout=120), 0)
                # The copy's window exists once its timer ticks; a start before that would
                # find no copy running (a loaded machine gets there).
                viewer.wait_for(" AutoUpdateTimerCount=", timeout=120)
            second = wine([exe, "/second"], timeout=60)
        finally:
            stop_x_copy(self.dir)
        self.assertEqual(second.returncode, wine_status("AlreadyRunning"))
        log = agent_log(self.dir, "X_Agent.log")
        self.assertIn("X_ExeIsRunning=TRUE", log)
        self.assertIn("DoRunStubWin() --- End", log)
        self.assertIn("=== EXIT ===", log)

if __name__ == "__main__":
    unittest.main()
