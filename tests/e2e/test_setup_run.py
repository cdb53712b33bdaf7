"""A setup run from start to end under Wine: setup.exe made by melvox-pack with the
reference engine extracts its files, starts the engine with the exact command line, the
files arrive byte-identical with their dates, the engine's exit code becomes the stub's,
and the temporary folder is gone afterwards. Also the silent run, the space question and
a damaged package."""
import os
import re
import struct
import time
import unittest

from melvox_e2e import DebugViewer, scratch_dir, wine_status, winpath
import setup_e2e as S

FILES = {
    "readme.txt": b"Scenario product\r\n",
    "bin\\app.dat": bytes(range(256)) * 4000,
    "data\\random.bin": os.urandom(700000),
    "empty.txt": b"",
}


def engine_command(trace):
    m = re.search(r"^\d+ ==== WinExec\(Engine\.exe\) >>(.*)<<$", trace, re.M)
    return m.group(1) if m else None


class SetupRun(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("setup-run")
        self.target = os.path.join(self.dir, "installed")
        S.clear_setup_folders()

    def make(self, flags=None, args="/Q", target=None, files=FILES, extra="", install=None):
        manifest = S.write_manifest(self.dir, files, target or winpath(self.target), flags, args, extra,
                                    install)
        return os.path.join(S.build(manifest), "setup.exe")

    def run_stub(self, setup, *args, raw=None, timeout=120, env=None):
        with DebugViewer() as viewer:
            proc = S.start_stub_raw(setup, raw) if raw is not None else S.start_stub(setup, *args, env=env)
            code = proc.wait(timeout=timeout)
            viewer.wait_for(" ==== STUB END ====> ")
            return code, viewer.text()

    def test_engine_command_line_files_dates_and_clean_up(self):
        setup = self.make()
        own = winpath(setup)
        code, trace = self.run_stub(setup, raw=f'/A /SpanCdLvl=3 /SpanDiskFName1="{own}" /B')
        self.assertEqual(code, 0, trace)
        cmd = engine_command(trace)
        self.assertIsNotNone(cmd, trace)
        m = re.match(r"^(C:\\.*\\SETUP_\d+)\\Engine\.exe (.*)$", cmd)
        self.assertTrue(m, cmd)
        temp, rest = m.groups()
        # User switches in order, the span switches gone, then the entry's text, the run
        # token and the origin.
        self.assertRegex(rest, r'^/A /B /Q /TH_ID=_\d+ /OriginExe="' + re.escape(own) + '"$')
        self.assertIn(f"FileInfo.FilesCount={len(FILES) + 2}", trace)
        self.assertRegex(trace, r"UnCompressTime: \d+ MS")
        for name, data in FILES.items():
            path = os.path.join(self.target, *name.split("\\"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            self.assertLessEqual(abs(os.path.getmtime(path) - S.FILE_TIME), 2, name)
        self.assertFalse(os.path.exists(S.unix_path(temp)), "the temp folder stays")

    def test_agent_copy_and_saved_description_are_installed(self):
        setup = self.make(flags={"CreateAgentCopy": 1}, install={"Agent": "Agent.exe"},
                          extra="[Settings]\nAgentExe=Agent.exe\nInfoFile=prod.setup.info\nUpdateToken=t-7\n"
                                "UpdateLocation=http://updates.example/prod\n"
                                "[Original]\nVersionOriginal=7\nStartUpLink=<InstallDir>\\start.lnk\n"
                                "s12=Now?\n[Original.German]\ns21=Scenario Product ist aktuell.\nConfirm=Frage\n"
                                "[Original.French]\ns21=Scenario Product est a jour.\n")
        # A German user: the engine takes the German texts over the English ones.
        code, trace = self.run_stub(setup, "/hide", env={"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"})
        self.assertEqual(code, 0, trace)
        self.assertRegex(trace, r"\d+ New AU-Agent: C:\\.*\\SETUP_\d+\\Agent\.exe")
        with open(os.path.join(self.target, "Agent.exe"), "rb") as f:
            agent = f.read()
        with open(setup, "rb") as f:
            stub_image = f.read()
        # The stub and its blocks, no files, and a trailer that makes it the update agent.
        self.assertLess(len(agent), len(stub_image) - 500000)
        self.assertEqual(agent[0xF8:0x100], bytes(8))
        self.assertEqual(agent[-74 + 12:-74 + 16], struct.pack("<I", 0x4A3B2C1D))
        self.assertEqual(agent[-74 + 69], 1)
        with open(os.path.join(self.target, "prod.original")) as f:
            original = f.read()
        self.assertIn("VersionOriginal=7", original)
        self.assertIn("StartUpLink=" + winpath(self.target) + "\\start.lnk", original)
        self.assertIn("TargetDir=" + winpath(self.target), original)
        # The agent's questions and notices: the builder's texts for this product, the
        # manifest's own where it gives one, in the user's language where it gives that.
        self.assertIn("s21=Scenario Product ist aktuell.", original)
        self.assertIn("Confirm=Frage", original)
        self.assertIn("s11=<B>A new version of Scenario Product is available.</B><P><P>", original)
        self.assertIn("s12=Now?", original)
        self.assertNotIn("jour", original)

    def test_switches_box_installs_nothing(self):
        # "/?" shows the switches instead of installing; with /hide nothing waits for a click.
        setup = self.make()
        with DebugViewer() as viewer:
            proc = S.start_stub(setup, "/?")
            box = S.wait_window("^Scenario Setup$", proc)
            print(f"switches box: {S.screenshot('setup-switches.png')}")
            S.answer(box, "Return")
            code = proc.wait(timeout=60)
            viewer.wait_for(" ==== STUB END ====> ")
            trace = viewer.text()
        self.assertEqual(code, 0, trace)
        self.assertIn(" ShowSetupSwitches()", trace)
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        code, trace = self.run_stub(setup, "/?", "/hide")
        self.assertEqual(code, 0, trace)
        self.assertIn("/hide<T>install without questions", trace)
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])

    def test_users_own_origin_exe_is_kept(self):
        setup = self.make(args="")
        code, trace = self.run_stub(setup, raw='/OriginExe="C:\\Mine\\setup.exe" /hide')
        cmd = engine_command(trace)
        self.assertEqual(cmd.count("/OriginExe="), 1, cmd)
        self.assertRegex(cmd, r'\\Engine\.exe /OriginExe="C:\\Mine\\setup.exe" /hide /TH_ID=_\d+$')

    def test_engine_exit_code_becomes_the_stubs(self):
        # A target that is no absolute path: the engine fails with its documented code 11.
        setup = self.make(target="relative\\folder")
        code, trace = self.run_stub(setup, "/hide")
        self.assertEqual(code, 11, trace)
        self.assertIn("melvox-engine: exit code 11", trace)
        self.assertEqual(S.setup_folders(), [])

    def test_a_setup_run_removes_no_shortcuts(self):
        # Settings files beside setup.exe name two shortcuts and ask to remove them: a setup
        # run takes nothing from beside itself (only the installed agent's update removes
        # its product's shortcuts), whether its engine succeeds or not.
        for target, success in ((None, True), ("relative\\folder", False)):
            with self.subTest(success=success):
                setup = self.make(target=target, extra="[Settings]\nInfoFile=prod.info\n")
                out = os.path.dirname(setup)
                links = [os.path.join(self.dir, "startup.lnk"), os.path.join(self.dir, "check.lnk")]
                for link in links:
                    with open(link, "w") as f:
                        f.write("link")
                with open(os.path.join(out, "prod.original"), "w") as f:
                    f.write("[UnInstall]\nStartUpLink=%s\nCheckforNewUpdateLink=%s\n" % tuple(map(winpath, links)))
                with open(os.path.join(out, "prod.info"), "w") as f:
                    f.write("[NewSetup]\nRemoveStartUpShortcut=1\nRemoveCheckForNewUpdateShortcut=1\n")
                code, trace = self.run_stub(setup, "/hide")
                self.assertEqual(code == 0, success, trace)
                for link in links:
                    self.assertTrue(os.path.exists(link), link)

    def test_hide_shows_no_window_and_runs_the_engine_hidden(self):
        # The temp notice would ask in a foreground run; a silent one neither asks nor shows.
        setup = self.make(flags={"TempNotice": 1})
        with DebugViewer() as viewer:
            proc = S.start_stub(setup, "/hide")
            seen = []
            while proc.poll() is None:
                seen += S.visible_windows("Scenario|Confirm")
                time.sleep(0.05)
            viewer.wait_for(" ==== STUB END ====> ")
            trace = viewer.text()
        self.assertEqual(proc.returncode, 0, trace)
        self.assertEqual(seen, [])
        self.assertIn("========= ForegroundOp=FALSE ==========", trace)
        self.assertRegex(trace, r"melvox-engine: installing Scenario Product into .* \(hidden\)")
        self.assertTrue(os.path.exists(os.path.join(self.target, "readme.txt")))

    def test_a_folder_of_the_run_s_name_is_neither_reused_nor_cleared(self):
        # Someone made the run's folder first and put an engine of their own in it: the run
        # takes a fresh folder, installs from there, and leaves theirs as it was.
        setup = self.make()
        stamp = time.mktime((2024, 3, 5, 10, 20, 30, 0, 0, -1))
        os.utime(setup, (stamp, stamp))
        t = time.localtime(stamp)
        planted = os.path.join(S.temp_root(), f"SETUP_{(t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)}")
        os.makedirs(planted)
        with open(os.path.join(planted, "Engine.exe"), "wb") as f:
            f.write(b"MZ planted")
        try:
            code, trace = self.run_stub(setup, "/hide")
            self.assertEqual(code, 0, trace)
            self.assertIn(" Temp folder exists, not reused: ", trace)
            cmd = engine_command(trace)
            self.assertRegex(cmd, r"\\SETUP_\d+_\d+\\Engine\.exe ")
            self.assertTrue(os.path.exists(os.path.join(self.target, "readme.txt")))
            with open(os.path.join(planted, "Engine.exe"), "rb") as f:
                self.assertEqual(f.read(), b"MZ planted")
            self.assertEqual(S.setup_folders(), [planted])  # ours is gone, theirs stays
        finally:
            import shutil
            shutil.rmtree(planted, ignore_errors=True)

    def test_space_question_declined(self):
        setup = self.make(flags={"TempNotice": 1})
        with DebugViewer() as viewer:
            proc = S.start_stub(setup)
            box = S.wait_window("^Confirm$", proc)
            time.sleep(0.5)
            shot = S.screenshot("setup-space-question.png")
            S.answer(box, "n")  # No
            code = proc.wait(timeout=60)
            trace = viewer.text()
        self.assertEqual(code, wine_status("Cancelled"))  # a notice, not a shortage
        self.assertIsNone(engine_command(trace), trace)
        self.assertNotIn("FileInfo.FilesCount", trace)  # nothing was extracted
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])
        print(f"space question: {shot}")

    def test_damaged_stream_with_valid_checksum_starts_nothing(self):
        setup = self.make()
        with open(setup, "rb") as f:
            data = bytearray(f.read())
        # Flip a byte inside the compressed stream of bin\app.dat and give the part a
        # checksum that matches, so only the inflate can notice.
        entry = next(e for e in S.inspect(setup)["entries"] if e["name"] == "bin\\app.dat")
        self.assertFalse(entry["stored"])
        data[entry["offset"] + 4 + entry["packed"] // 2] ^= 0xFF
        S.reseal(data)
        with open(setup, "wb") as f:
            f.write(data)
        with DebugViewer() as viewer:
            proc = S.start_stub(setup)
            box = S.wait_window("^Error$", proc)
            time.sleep(0.5)
            shot = S.screenshot("setup-damaged-stream.png")
            S.answer(box, "Return")
            code = proc.wait(timeout=60)
            trace = viewer.text()
        self.assertEqual(code, wine_status("DamagedPackage"))
        self.assertIn("Damaged package: ", trace)
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])
        print(f"damaged stream: {shot}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
