"""What a hostile update server, a planted file or another program can make the agent and
the setup do, tried against the real programs: a description that names the product's
own files, test mode switched on from the user's registry, an update file swapped while
the install question is up, and settings files planted beside a downloaded setup.exe
that name a file to delete. Each ends with nothing deleted, nothing foreign run, the
right outcome and a trace line that says why."""
import hashlib
import os
import re
import shutil
import subprocess
import time
import unittest

import setup_e2e as S
from melvox_e2e import BIN, DebugViewer, exit_code_line, scratch_dir, wine, wine_env, wine_start, winpath
from test_agent_update import (QUESTION, UPDATE_NAME, V2_DATA, AgentSite, info_text, read_bytes, read_ini,
                               registry_test_mode, set_original, write_bytes)
from test_shutdown import pack_demo
from test_startup_roles import stop_x_copy

FOREIGN_DATA = b"someone else's data, same token\r\n" * 500


def product_files(folder):
    """SHA-256 of every file of the installed product, but for what the agent itself keeps
    changing (its clock values, the fetched description, its transient copy)."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), folder)
            if rel in ("melvox-demo.original", "melvox-demo.info") or rel.startswith("X_"):
                continue
            files[rel] = hashlib.sha256(read_bytes(os.path.join(root, name))).hexdigest()
    return files


class HostileAgent(AgentSite):
    def fetched_path(self, text):
        m = re.search(r"(?m)^\d+ DownloadFileAU: into (.+)$", text)
        return m and m.group(1)

    def test_1_a_description_naming_product_files_deletes_nothing(self):
        update = read_bytes(self.update)
        junk = b"<html>junk</html>" * 100
        yes = (QUESTION, ["Return"])
        cases = [
            # name, served under it, fetched (else refused by its name), description keys
            ("MelvoxDemo.exe", junk, True, {"RunningProcess": "<InstallDir>\\Other.exe"}),
            ("readme.txt", junk, True, {}),
            # Windows drops the trailing dot: these would be the agent and its settings. (A
            # trailing blank never arrives: the description's reader trims it.)
            ("DemoAgent.exe.", update, False, {}),
            ("melvox-demo.original.", update, False, {}),
        ]
        for name, served, fetched, keys in cases:
            with self.subTest(name):
                set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0",
                             FailedStamp="0")
                self.publish(update, NameOfUpdateFile=name, size=len(served), **keys)
                write_bytes(os.path.join(self.site, "upd", name), served)
                before = product_files(self.target)
                # A background run tells nobody with a box: the trace and the log say it.
                text, notes = self.run_agent("/TEST=1", boxes=[yes])
                self.assertEqual(product_files(self.target), before)
                self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "100")
                self.assertNotIn("PerformAutoUpdate-10", text)
                self.assertIn(exit_code_line("AgentFailed"), text)
                path = self.fetched_path(text)
                if fetched:
                    # Fetched into a folder of the run's own, refused there and removed with it.
                    self.assertRegex(path, r"\\DL_\d+\\" + re.escape(name) + "$")
                    self.assertFalse(os.path.exists(S.unix_path(path)))
                else:
                    self.assertIsNone(path)
                    self.assertIn("DownloadFileAU: refused: The update description names no plain file "
                                  f'name to fetch: "{name}" (a part of the name ends in a dot or a blank',
                                  text)

    def test_2_test_mode_from_the_users_registry_is_ignored(self):
        # The user's key can be written without administrator rights; the agent has them.
        folder = os.path.join(self.dir, "evil-updates")
        os.makedirs(folder, exist_ok=True)
        foreign = pack_demo(os.path.join(self.dir, "foreign"), winpath(self.target), data=FOREIGN_DATA,
                            UpdateLocation=self.location, VersionOriginal="101")
        shutil.copy(foreign, os.path.join(folder, UPDATE_NAME))
        with open(os.path.join(folder, "melvox-demo.info"), "w", newline="") as f:
            f.write(info_text(winpath(folder), os.path.getsize(foreign), RequestConfirmationBeforeDownload="0"))
        self.publish(read_bytes(self.update), VersionNew="100")
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        before = self.data()
        with registry_test_mode("HKCU", folder):
            text, _ = self.run_agent("/TEST=1")
        self.assertIn(" DownloadFileAU: " + self.location + "\\melvox-demo.info\n", text)
        self.assertNotIn(winpath(folder), text)
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        self.assertEqual(self.data(), before)

    def test_3_an_update_file_swapped_at_the_install_question_is_not_run(self):
        update = read_bytes(self.update)
        foreign = pack_demo(os.path.join(self.dir, "foreign-swap"), winpath(self.target), data=FOREIGN_DATA,
                            UpdateLocation=self.location, VersionOriginal="101")
        self.publish(update, RequestConfirmationBeforeInstall="1")
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        attempts = []

        def swap(viewer):
            # Another program of the user's, as Windows programs do it: copy over, then delete.
            path = self.fetched_path(viewer.text())
            self.assertTrue(path, viewer.text())
            for command in (["copy", "/y", winpath(foreign), path], ["del", "/f", "/q", path]):
                attempts.append(wine(["cmd", "/c", *command], timeout=60))
            self.assertEqual(read_bytes(S.unix_path(path)), update)

        text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"]), (QUESTION, ["Return"], swap)])
        self.assertEqual(len(attempts), 2)
        self.assertIn(" ==== PerformAutoUpdate-10 ====", text)
        self.assertEqual(self.data(), V2_DATA)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")


    def test_4_other_programs_cannot_steer_the_agent(self):
        self.publish(read_bytes(self.update), VersionNew="100")  # nothing newer
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        # A window of the X_ copy's class, held by another program, stops nothing.
        holder = stand_in_window(".AutoUpdate.X_DemoAgent")
        try:
            text, _ = self.run_agent("/TEST=1")
            self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
            self.assertIsNone(holder.poll())
        finally:
            holder.kill()
        # A program names another program's window as the listener with WM_CLOSE and turns
        # timed probes off for good.
        victim = stand_in_window("MelvoxVictim")
        victim_window = int(victim.stdout.readline().split()[1])
        interval = read_ini(self.original)["OriginalSetup"].get("ProbeSecondsInterval")
        try:
            with DebugViewer() as viewer:
                self.assertEqual(wine_start([os.path.join(self.target, "DemoAgent.exe")]).wait(timeout=120), 0)
                hostile = subprocess.run(
                    ["wine", os.path.join(BIN, "melvox-uitest.exe"), "agent", ".AutoUpdate.X_DemoAgent", "--seconds",
                     "1", f"--listener={victim_window}:16", "12=-1", "31=1"],
                    env=wine_env(), capture_output=True, text=True, timeout=120)
                self.assertIn("reply 31=0", hostile.stdout)
                # The probe asked for (31) notifies the listener at its start and end.
                viewer.wait_for("GetOkToPerformAU=", timeout=120)
                text = viewer.text()
            self.assertLess(text.index("wm_AgentMsg 31 1"), text.index("GetOkToPerformAU="))
            self.assertIn(" Listener refused: message 16", text)
            self.assertIn(" wm_AgentMsg refused: -1 is outside the range of 12", text)
            self.assertIsNone(victim.poll(), "the victim's window got WM_CLOSE")
            saved = read_ini(self.original)["OriginalSetup"]
            self.assertEqual(saved.get("ProbeSecondsInterval"), interval)
        finally:
            victim.kill()
            stop_x_copy(self.target, "DemoAgent.exe")

    def test_5_what_a_killed_update_left_is_removed_at_the_next_start(self):
        update = read_bytes(self.update)
        self.publish(update, RequestConfirmationBeforeInstall="1")
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        with DebugViewer() as viewer:
            self.assertEqual(wine_start([os.path.join(self.target, "DemoAgent.exe"), "/TEST=1"]).wait(timeout=120), 0)
            box = S.wait_window(QUESTION, timeout=60)  # the download question
            S.answer(box, "Return")
            box = S.wait_window(QUESTION, timeout=120)  # the install question: the agent dies here
            path = self.fetched_path(viewer.text())
            wine(["taskkill", "/f", "/im", "X_DemoAgent.exe"], timeout=60)
            S.wait_gone(box, timeout=60)
        run_folder = os.path.dirname(os.path.dirname(S.unix_path(path)))
        self.assertTrue(os.path.isdir(run_folder), "the killed run left nothing to clean")
        # Nothing was recorded for the killed update: the next probe offers it again.
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["Stamp"], "1")
        self.publish(update, VersionNew="100")
        text, _ = self.run_agent("/TEST=1")
        self.assertIn(" Agent: removed what a dead run left: " + winpath(run_folder).rstrip("\\"), text)
        self.assertFalse(os.path.exists(run_folder))


class PlantedBesideSetup(unittest.TestCase):
    def test_planted_settings_files_delete_nothing(self):
        # setup.exe in a folder others write to (Downloads), with a saved description and
        # an update description planted beside it that ask for "shortcuts" to be removed.
        base = scratch_dir("planted-lnk")
        try:
            downloads = os.path.join(base, "Downloads")
            os.makedirs(downloads)
            victims = [os.path.join(base, "important.dat"), os.path.join(base, "other.lnk")]
            for v in victims:
                write_bytes(v, b"precious")
            setup = pack_demo(os.path.join(base, "pack"), winpath(os.path.join(base, "Product")))
            shutil.copy(setup, downloads)
            with open(os.path.join(downloads, "melvox-demo.original"), "w", newline="") as f:
                f.write(f"[UnInstall]\r\nStartUpLink={winpath(victims[0])}\r\n"
                        f"CheckforNewUpdateLink={winpath(victims[1])}\r\n")
            with open(os.path.join(downloads, "melvox-demo.info"), "w", newline="") as f:
                f.write("[NewSetup]\r\nRemoveStartUpShortcut=1\r\nRemoveCheckForNewUpdateShortcut=1\r\n")
            code = S.start_stub(os.path.join(downloads, "setup.exe"), "/hide").wait(timeout=180)
            self.assertEqual(code, 0)
            self.assertTrue(os.path.isfile(os.path.join(base, "Product", "MelvoxDemo.exe")))
            for v in victims:
                self.assertEqual(read_bytes(v), b"precious", v)
        finally:
            shutil.rmtree(base, ignore_errors=True)


def stand_in_window(class_name, *options):
    """A window of the class in a program of its own, as any other program may make one."""
    proc = subprocess.Popen(["wine", os.path.join(BIN, "melvox-uitest.exe"), "window", class_name, *options],
                            env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    if proc.stdout.readline().strip() != "ready":
        proc.kill()
        raise AssertionError(f"no window of class {class_name}")
    return proc


class OtherPrograms(unittest.TestCase):
    def test_a_debug_viewer_that_stops_answering_holds_nothing(self):
        # Without a time-out each trace line would wait for the hung window for ever.
        base = scratch_dir("deaf-viewer")
        try:
            setup = pack_demo(os.path.join(base, "pack"), winpath(os.path.join(base, "Product")))
            with DebugViewer() as viewer:
                hung = stand_in_window(".VnDebug.", "--hang")
                try:
                    code = S.start_stub(setup, "/hide").wait(timeout=300)
                finally:
                    hung.kill()
                # A viewer that answers still gets every line.
                viewer.wait_for(" ==== STUB END ====> ")
            self.assertEqual(code, 0)
            self.assertTrue(os.path.isfile(os.path.join(base, "Product", "MelvoxDemo.exe")))
        finally:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
