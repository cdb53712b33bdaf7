"""A setup started from a folder so deep that its full path (300 characters) does not fit
a window class name: it installs, and a second start of the same file finds the first
one's window and ends with its own exit code instead of running twice."""
import os
import shutil
import unittest

from melvox_e2e import DebugViewer, scratch_dir, wine, wine_status, winpath
import setup_e2e as S


def deep_copy(setup, root, length):
    """A copy of setup.exe whose Windows path is exactly length characters."""
    folder = root
    while len(winpath(os.path.join(folder, "setup.exe"))) < length - 60:
        folder = os.path.join(folder, "a-rather-long-folder-name-" + "x" * 20)
    rest = length - len(winpath(os.path.join(folder, "x", "setup.exe")))
    folder = os.path.join(folder, "y" * (rest + 1))
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "setup.exe")
    shutil.copy(setup, exe)
    assert len(winpath(exe)) == length, winpath(exe)
    return exe


class LongPath(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("long-path")
        self.target = os.path.join(self.dir, "installed")
        S.clear_setup_folders()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_setup_from_a_300_character_path_installs_and_runs_once(self):
        # The temp-drive notice keeps the first run's window up while it asks.
        manifest = S.write_manifest(self.dir, {"readme.txt": b"deep\r\n"}, winpath(self.target),
                                    flags={"TempNotice": 1}, args="/Q")
        exe = deep_copy(os.path.join(S.build(manifest), "setup.exe"), self.dir, 300)
        with DebugViewer() as viewer:
            first = S.start_stub(exe)
            try:
                box = S.wait_window("^Confirm$", first)
                second = wine([exe, "/second"], timeout=120)
                self.assertEqual(second.returncode, wine_status("AlreadyRunning"), viewer.text())
                self.assertIsNone(first.poll())
                S.answer(box, "Return")  # Yes: go on
                code = first.wait(timeout=120)
            finally:
                if first.poll() is None:
                    first.kill()
            viewer.wait_for(" ==== STUB END ====> ")
            trace = viewer.text()
        self.assertEqual(code, 0, trace)
        with open(os.path.join(self.target, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"deep\r\n")
        self.assertEqual(S.setup_folders(), [])


if __name__ == "__main__":
    unittest.main()
