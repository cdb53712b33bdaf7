"""Split packages under Wine: three parts in three folders standing in for disks, the
prompt for each missing part answered with real key presses, Cancel, the force-prompt
registry value, a damaged part, and the span-via-temp-copy relaunch as "Y_" + name."""
import os
import re
import shutil
import subprocess
import time
import unittest

from melvox_e2e import DebugViewer, prefix_c, scratch_dir, wine, wine_status, winpath
import setup_e2e as S

FILES = {
    "one.bin": os.urandom(600000),
    "two.bin": os.urandom(500000),
    "three.txt": b"the last file\r\n" * 1000,
}
FORCE_KEY = "HKCU\\Software\\Lorvane\\Melvox\\SpanDisk"


def engine_command(trace):
    m = re.search(r"^\d+ ==== WinExec\(Engine\.exe\) >>(.*)<<$", trace, re.M)
    return m.group(1) if m else None


class SplitPackage(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("setup-parts")
        self.target = os.path.join(self.dir, "installed")
        S.clear_setup_folders()

    def make(self, flags=None):
        """Builds the package in three files; the part size follows the stub's size."""
        manifest = S.write_manifest(self.dir, FILES, winpath(self.target), flags)
        stub = os.path.getsize(os.path.join(S.BIN, "melvox-stub.exe"))
        for extra in range(100000, 700000, 50000):
            out = S.build(manifest, stub + extra)
            names = sorted(os.listdir(out))
            if len(names) == 3:
                return out, names
            for n in names:
                os.remove(os.path.join(out, n))
        self.fail("no part size gives three files")

    def disks(self, out, names):
        """Moves every part but the first into a folder of its own ("disk2", "disk3")."""
        moved = {}
        for k, name in enumerate(names[1:], start=2):
            disk = os.path.join(self.dir, f"disk{k}")
            os.makedirs(disk)
            shutil.move(os.path.join(out, name), disk)
            moved[k] = os.path.join(disk, name)
        return moved

    def answer_prompts(self, proc, out, moved, cancel_at=None, insert=True):
        """Answers each disk prompt: puts the part in place and presses Enter (OK), or
        its access letter c (Cancel) at the given part. Returns the part numbers asked for."""
        asked = []
        while True:
            try:
                box = S.wait_window("^Attention$", proc, timeout=30)
            except AssertionError:
                return asked
            part = len(asked) + 2
            asked.append(part)
            if len(asked) == 1:
                S.screenshot("setup-disk-prompt.png")
            if cancel_at == part:
                S.answer(box, "c")  # Cancel
            else:
                if insert and part in moved and not os.path.exists(os.path.join(out, os.path.basename(moved[part]))):
                    shutil.copy(moved[part], out)
                S.answer(box, "Return")

    def check_installed(self):
        for name, data in FILES.items():
            with open(os.path.join(self.target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_prompts_for_each_missing_part(self):
        out, names = self.make()
        self.assertEqual(names, ["setup.exe", "setup.exe.002", "setup.exe.003"])
        moved = self.disks(out, names)
        with DebugViewer() as viewer:
            proc = S.start_stub(os.path.join(out, "setup.exe"))
            asked = self.answer_prompts(proc, out, moved)
            code = proc.wait(timeout=120)
            trace = viewer.text()
        self.assertEqual(asked, [2, 3])
        self.assertEqual(code, 0, trace)
        self.assertIsNotNone(engine_command(trace), trace)
        self.check_installed()
        self.assertEqual(S.setup_folders(), [])

    def test_cancel_clears_the_engine_entry(self):
        out, names = self.make()
        moved = self.disks(out, names)
        with DebugViewer() as viewer:
            proc = S.start_stub(os.path.join(out, "setup.exe"))
            asked = self.answer_prompts(proc, out, moved, cancel_at=3)
            code = proc.wait(timeout=120)
            trace = viewer.text()
        self.assertEqual(asked, [2, 3])
        self.assertEqual(code, wine_status("Cancelled"))
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])

    def test_force_prompt_asks_for_present_parts(self):
        out, names = self.make()
        wine(["reg", "add", FORCE_KEY, "/v", "ForcePrompt", "/d", "1", "/f"], check=True)
        try:
            with DebugViewer() as viewer:
                proc = S.start_stub(os.path.join(out, "setup.exe"))
                asked = self.answer_prompts(proc, out, {})
                code = proc.wait(timeout=120)
                trace = viewer.text()
        finally:
            wine(["reg", "delete", FORCE_KEY, "/v", "ForcePrompt", "/f"])
        self.assertEqual(asked, [2, 3])
        self.assertEqual(code, 0, trace)
        self.check_installed()

    def test_damaged_part_shows_s7_and_starts_nothing(self):
        out, names = self.make()
        part2 = os.path.join(out, "setup.exe.002")
        with open(part2, "r+b") as f:
            f.seek(1000)
            b = f.read(1)
            f.seek(1000)
            f.write(bytes([b[0] ^ 0x55]))
        with DebugViewer() as viewer:
            proc = S.start_stub(os.path.join(out, "setup.exe"))
            box = S.wait_window("^Error$", proc)
            S.screenshot("setup-bad-crc.png")
            S.answer(box, "Return")
            code = proc.wait(timeout=60)
            trace = viewer.text()
        self.assertEqual(code, wine_status("DamagedPackage"))
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])

    def test_span_via_temp_copy_relaunches_as_y_copy(self):
        out, names = self.make(flags={"SpanViaTempCopy": 1})
        # setup.exe holds the stub and the settings; the files go to .001 and on.
        self.assertEqual(names, ["setup.exe", "setup.exe.001", "setup.exe.002"])
        setup = os.path.join(out, "setup.exe")
        with DebugViewer() as viewer:
            code = S.start_stub(setup, "/U").wait(timeout=60)
            self.assertEqual(code, 0)
            viewer.wait_for("melvox-engine: exit code 0", timeout=120)
            viewer.wait_for("Y_setup.exe", timeout=5)
            deadline = time.time() + 60
            while viewer.text().count(" ==== STUB END ====> ") < 2 and time.time() < deadline:
                time.sleep(0.2)
            trace = viewer.text()
        starts = re.findall(r"^\d+ ==== STUB START ====> (.*)<$", trace, re.M)
        self.assertEqual(len(starts), 2, trace)
        y = starts[1]
        # (The copy's path may come quoted: a temp folder can hold blanks.)
        self.assertRegex(y, r'^"?C:\\.*\\SETUP_\d+\\Y_setup\.exe"? /U /SpanCdLvl=2 /SpanDiskFName1="' +
                         re.escape(winpath(setup)) + r'\.001" /OriginExe="' + re.escape(winpath(setup)) + '"$')
        cmd = engine_command(trace)
        self.assertNotIn("/SpanCdLvl", cmd)
        self.assertNotIn("/SpanDiskFName1", cmd)
        self.assertRegex(cmd, r'Engine\.exe /U /OriginExe="' + re.escape(winpath(setup)) + r'" /TH_ID=_\d+$')
        self.check_installed()
        # The Y_ copy deletes itself and its folder once it has ended.
        y_folder = S.unix_path(re.match(r'^"?(C:\\.*)\\Y_setup\.exe', y).group(1))
        deadline = time.time() + 30
        while os.path.exists(y_folder) and time.time() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(y_folder), "the Y_ copy's folder stays")


if __name__ == "__main__":
    unittest.main(verbosity=2)
