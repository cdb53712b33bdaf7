"""An update never leaves a broken product: the installed demo (version 100, with a docs
folder and its agent log on) is updated through its real agent by setups that fail in
every way a setup fails (an engine that writes half its files and exits 1, one that
crashes, one the test kills, a new version that ends at once after its restart) and each
time its folder is afterwards what it was, file for file, bytes and dates; the old
product runs again. An agent killed while the setup runs is undone by the next agent
start, before it probes, and only once the setup has ended; so is a restore that a
locked file kept from being whole. A good update removes the
copy and the journal, and the files of the old version that the new one no longer
carries, but not a file the user made."""
import hashlib
import os
import re
import shutil
import unittest

import setup_e2e as S
from melvox_e2e import BIN, DebugViewer, wait_gone, wine, wine_start, winpath
from test_agent_relay import read_ini
from test_agent_update import ERROR, QUESTION, V1_DATA, V2_DATA, AgentSite, read_bytes, set_original, write_bytes
from test_shutdown import pack_demo

FAULT_ENGINE = os.path.join(BIN, "melvox-faultengine.exe")
DOCS = {"docs\\guide.txt": b"how to use the demo\r\n" * 50}
# Files the agent itself changes while it runs, never part of the product's state: its
# clock values and the fetched description (their versions are checked apart), its
# transient copy, its log, and the copy's self-deletion script.
AGENT_OWN = re.compile(r"^(melvox-demo\.original|melvox-demo\.info|X_.*|_DEL_ME_.*)$", re.I)


def folder_state(folder):
    """Every file and folder below folder with its SHA-256 and write time (ns), but the
    agent's own files."""
    state = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            state[os.path.relpath(os.path.join(root, d), folder)] = "folder"
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if not AGENT_OWN.match(rel):
                state[rel] = (hashlib.sha256(read_bytes(path)).hexdigest(), os.stat(path).st_mtime_ns)
    return state


def pid_of(text, needle):
    """The process id that begins the trace line holding needle."""
    m = re.search(r"(?m)^(\d+) " + re.escape(needle), text)
    if not m:
        raise AssertionError(f"no trace line {needle!r}")
    return m.group(1)


class Rollback(AgentSite):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Version 100 again, now with a docs folder and the agent log on.
        setup = pack_demo(os.path.join(cls.dir, "v1-docs"), winpath(cls.target), data=V1_DATA, files=DOCS,
                          lines={"Flags": ["AgentLog=1"]}, UpdateLocation=cls.location)
        code = S.start_stub(setup, "/hide").wait(timeout=180)
        assert code == 0, code

        def update(name, **kw):
            return pack_demo(os.path.join(cls.dir, name), winpath(cls.target), data=b"version 101\r\n" * 900,
                             UpdateLocation=cls.location, VersionOriginal="101", **kw)

        def faulty(mode):
            return update("fault-" + mode, engine=FAULT_ENGINE, files={"fault.txt": mode.encode()})

        cls.faults = {mode: faulty(mode) for mode in ("half", "crash", "hang")}
        # The real engine installs a version whose program ends at once when started.
        cls.broken = update("broken-product", product=FAULT_ENGINE)
        cls.log = os.path.join(cls.target, "X_DemoAgent.log")

    def setUp(self):
        self.reset()

    def reset(self):
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0",
                     RollbackRestartSeconds="60")
        write_bytes(self.log, b"")

    def assert_folder_back(self, before, journal_gone=True):
        self.assertEqual(folder_state(self.target), before)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "100")
        if journal_gone:
            self.assertFalse(os.path.exists(os.path.join(self.target, "melvox-demo.journal")))
            self.assertEqual([n for n in os.listdir(self.dir) if ".rollback" in n], [])

    def agent_log(self):
        return read_bytes(self.log).decode("latin-1")

    def test_1_a_failed_update_leaves_the_product_as_it_was(self):
        def kill_engine(viewer):
            viewer.wait_for("melvox-faultengine: waiting to be killed", timeout=120)
            wine(["taskkill", "/f", "/pid", pid_of(viewer.text(), "melvox-faultengine: waiting")], check=True)

        told = [(QUESTION, ["Return"]), (QUESTION, ["Return"])]  # "has been updated. Start it again now?"
        cases = [
            # name, package, act while the agent runs, why the agent log gives, boxes after
            # the question (and the last one's screenshot)
            ("an engine that writes half its files and exits 1", self.faults["half"], None,
             "the update setup failed", []),
            ("an engine that crashes", self.faults["crash"], None, "the update setup failed", []),
            ("an engine killed halfway", self.faults["hang"], kill_engine, "the update setup failed", []),
            ("a new version that ends at once after its restart", self.broken, None,
             "the product did not stay up after its restart", []),
            # A user told "has been updated" is told that the update was undone.
            ("the same, after the user read that it was updated", self.broken, None,
             "the product did not stay up after its restart", told),
        ]
        for name, package, act, why, more in cases:
            with self.subTest(name):
                self.reset()
                self.publish(read_bytes(package), InformFinish="1" if more else "0")
                product = wine_start([os.path.join(self.target, "MelvoxDemo.exe")])
                S.wait_window("^Melvox Demo$", timeout=60)
                before = folder_state(self.target)
                text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"])] + more, after_boxes=act,
                                         shot={len(more): "agent-rolled-back.png"} if more else None,
                                         until="is as it was before the update")
                self.assertIn(" ==== PerformAutoUpdate-10 ====", text)
                product.wait(timeout=60)  # ended for the update
                self.assert_folder_back(before)
                # The old product runs again, and the failure waits for the re-ask interval.
                window = S.wait_window("^Melvox Demo$", timeout=60)
                self.assertIn(" ==== STUB EXIT CODE ====> 9114", text)
                self.assertEqual(read_ini(self.original)["OriginalSetup"]["FailedStamp"], "2")
                log = self.agent_log()
                self.assertRegex(log, r"Rollback: copied \d+ files, \d+ bytes of .+ in \d+ ms")
                self.assertIn(f"Rollback: the update failed ({why})", log)
                self.assertIn("Rollback: " + winpath(self.target) + " is as it was before the update (version 100)",
                              log)
                wine(["taskkill", "/im", "MelvoxDemo.exe"], timeout=60)
                wait_gone(window, timeout=60)

    def test_2_an_agent_killed_during_the_setup_is_undone_at_its_next_start(self):
        self.publish(read_bytes(self.faults["hang"]))
        before = folder_state(self.target)
        agent = os.path.join(self.target, "DemoAgent.exe")
        with DebugViewer() as viewer:
            self.assertEqual(wine_start([agent, "/TEST=1"]).wait(timeout=120), 0)
            S.answer(S.wait_window(QUESTION, timeout=60), "Return")
            viewer.wait_for("melvox-faultengine: waiting to be killed", timeout=120)
            text = viewer.text()
            wine(["taskkill", "/f", "/pid", pid_of(text, "Rollback: copied")], check=True)
            engine = pid_of(text, "melvox-faultengine: waiting")
        self.assertNotEqual(folder_state(self.target), before)
        self.assertTrue(os.path.exists(os.path.join(self.target, "melvox-demo.journal")))
        # Nothing newer is published now: the next start's probe finds nothing to do.
        self.publish(read_bytes(self.update), VersionNew="100")
        with DebugViewer() as viewer:
            # A copy that stays (no switch): it waits while the setup still runs, and puts
            # the folder back at the tick after the setup has ended.
            # "/TEST=0" asks for a probe now, and leaves the copy running.
            self.assertEqual(wine_start([agent, "/TEST=0"]).wait(timeout=120), 0)
            viewer.wait_for("\\Engine.exe to end", timeout=120)
            self.assertNotEqual(folder_state(self.target), before)
            wine(["taskkill", "/f", "/pid", engine], check=True)
            viewer.wait_for("is as it was before the update", timeout=120)
            viewer.wait_for(" GetOkToPerformAU=", timeout=120)
            text = viewer.text()
        self.assertLess(text.index("Rollback: an update did not finish; putting"), text.index(" Fire "))
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        self.assert_folder_back(before)

    def start_locker(self, viewer, name):
        """Another program, from a folder of its own, holds the product's file open, shared
        with nobody; returns its process id."""
        locker_dir = os.path.join(self.dir, "locker")
        os.makedirs(locker_dir, exist_ok=True)
        shutil.copy(FAULT_ENGINE, locker_dir)
        write_bytes(os.path.join(locker_dir, "fault.txt"), ("lock " + winpath(os.path.join(self.target, name))).encode())
        wine_start([os.path.join(locker_dir, "melvox-faultengine.exe")])
        viewer.wait_for("melvox-faultengine: holding ", timeout=120)
        return pid_of(viewer.text(), "melvox-faultengine: holding")

    def test_4_a_restore_that_fails_part_way_keeps_the_journal_for_the_next_start(self):
        # A file of the product is held open while the update's engine is killed halfway:
        # that file cannot be put back.
        self.publish(read_bytes(self.faults["hang"]))
        before = folder_state(self.target)
        locker = []

        def lock_then_kill_engine(viewer):
            viewer.wait_for("melvox-faultengine: waiting to be killed", timeout=120)
            locker.append(self.start_locker(viewer, "readme.txt"))
            wine(["taskkill", "/f", "/pid", pid_of(viewer.text(), "melvox-faultengine: waiting")], check=True)

        try:
            text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"])], after_boxes=lock_then_kill_engine,
                                     until="the journal stays and the next start tries again")
        finally:
            for pid in locker:
                wine(["taskkill", "/f", "/pid", pid])
        self.assertIn("Rollback: could not put back " + winpath(os.path.join(self.target, "readme.txt")), text)
        self.assertTrue(os.path.exists(os.path.join(self.target, "melvox-demo.journal")))
        self.assertNotEqual(folder_state(self.target), before)
        # The file is free again: the next start makes the folder whole before it probes.
        self.publish(read_bytes(self.update), VersionNew="100")
        text, _ = self.run_agent("/TEST=1", until="is as it was before the update")
        self.assertLess(text.index("Rollback: an update did not finish; putting"), text.index(" Fire "))
        self.assert_folder_back(before)

    def test_5_a_copy_that_cannot_be_made_whole_stops_the_update(self):
        # A manual check, so the reason reaches the user in an error box.
        self.publish(read_bytes(self.faults["half"]))
        before = folder_state(self.target)
        with DebugViewer() as viewer:
            locker = self.start_locker(viewer, "readme.txt")
        try:
            text, _ = self.run_agent("/TEST=2", boxes=[(QUESTION, ["Return"]), (ERROR, ["Return"])],
                                     shot={1: "rollback-copy-refused.png"})
        finally:
            wine(["taskkill", "/f", "/pid", locker])
        self.assertRegex(text, r"Agent error: <B>The update was not installed: no whole copy of the product could be "
                               r"made\.</B><P>.+\\readme\.txt - ")
        self.assertNotIn(" ==== PerformAutoUpdate-10 ====", text)
        self.assertIn(" ==== STUB EXIT CODE ====> 9114", text)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["FailedStamp"], "2")
        self.assert_folder_back(before)

    def test_3_a_good_update_removes_the_copy_and_the_old_version_s_files(self):
        # Version 101 carries no docs folder; a file the user made stays.
        mine = os.path.join(self.target, "my notes.txt")
        write_bytes(mine, b"mine")
        self.assertTrue(os.path.isfile(os.path.join(self.target, "docs", "guide.txt")))
        set_original(self.original, RollbackRestartSeconds="3")
        self.publish(read_bytes(self.update))
        wine_start([os.path.join(self.target, "MelvoxDemo.exe")])
        S.wait_window("^Melvox Demo$", timeout=60)
        text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"])])
        self.assertNotIn(" ==== STUB EXIT CODE ====> ", text)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")
        self.assertEqual(self.data(), V2_DATA)
        self.assertFalse(os.path.exists(os.path.join(self.target, "docs")))
        self.assertEqual(read_bytes(mine), b"mine")
        self.assertFalse(os.path.exists(os.path.join(self.target, "melvox-demo.journal")))
        self.assertEqual([n for n in os.listdir(self.dir) if ".rollback" in n], [])
        self.assertIn("removed the earlier version's docs\\guide.txt", text)
        self.assertIn("Rollback: the update is good; the copy ", self.agent_log())


if __name__ == "__main__":
    unittest.main()
