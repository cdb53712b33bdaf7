"""What a hostile package, a planted DLL or another program on the same machine can do to
a setup run, under Wine. Each scenario ends with no foreign program started, nothing
outside the run's folder touched, a clear message where the user must hear of it, and a
non-zero exit code.

Planted DLLs: Wine's native-first override (WINEDLLOVERRIDES "name=n,b") makes the
loader look beside the program first, which is how Windows treats a DLL that is not
"known". Wine cannot show everything Windows does here: Wine's own user32 imports
version.dll and loads imm32.dll while the process starts (on Windows neither happens:
user32 does not import version.dll and imm32.dll is a KnownDLL), and Wine 8 ignores the
dependent-load flags of the load configuration. Those two loads happen before any code
of ours runs, inside Wine's DLLs; they are the only markers allowed, and every DLL that
our code or the common controls load (uxtheme, comctl32, riched32, wininet, shfolder)
must come from the system folder."""
import os
import re
import shutil
import struct
import subprocess
import unittest

from melvox_e2e import BIN, DebugViewer, prefix_c, scratch_dir, wine_env, wine_status, winpath
import setup_e2e as S

PLANTED = os.path.join(BIN, "melvox-planted.dll")
DLL_NAMES = ["version.dll", "uxtheme.dll", "imm32.dll", "comctl32.dll", "riched32.dll",
             "wininet.dll", "shfolder.dll"]
WINE_STARTUP_LOADS = {"version.dll", "imm32.dll"}  # by Wine's own user32, see above
FILES = {"readme.txt": b"safe\r\n", "data.bin": os.urandom(200000)}


def markers():
    folder = os.path.join(prefix_c(), "melvox-planted")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def engine_started(trace):
    return re.search(r"WinExec\(Engine\.exe\)", trace) is not None


class SetupSafety(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("setup-safety")
        self.target = os.path.join(self.dir, "installed")
        S.clear_setup_folders()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def make(self, files=FILES, part_size=None):
        manifest = S.write_manifest(self.dir, files, winpath(self.target))
        return os.path.join(S.build(manifest, part_size), "setup.exe")

    def test_planted_dlls_beside_setup_and_engine_are_not_loaded(self):
        with open(PLANTED, "rb") as f:
            planted = f.read()
        # Beside the engine (packed with it into the run's folder) and beside setup.exe.
        setup = self.make(dict(FILES, **{n: planted for n in DLL_NAMES}))
        for n in DLL_NAMES:
            shutil.copy(PLANTED, os.path.join(os.path.dirname(setup), n))
        shutil.rmtree(os.path.join(prefix_c(), "melvox-planted"), ignore_errors=True)
        env = dict(wine_env())
        env["WINEDLLOVERRIDES"] += ";" + ",".join(n[:-4] for n in DLL_NAMES) + "=n,b"
        with DebugViewer() as viewer:
            # A foreground run: the main window, its bars and the engine's dialog all load
            # what a person's run loads.
            proc = subprocess.Popen(["wine", setup], env=env, cwd=os.path.dirname(setup),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            code = proc.wait(timeout=180)
            viewer.wait_for(" ==== STUB END ====> ")
            trace = viewer.text()
        self.assertEqual(code, 0, trace)
        self.assertTrue(engine_started(trace))
        with open(os.path.join(self.target, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), FILES["readme.txt"])
        loaded = markers()
        print("planted DLLs loaded:", loaded or "none")
        for m in loaded:
            dll, program = m[:-4].split("-", 1)
            self.assertIn(dll.lower(), WINE_STARTUP_LOADS, f"{dll} was loaded into {program}")

    def test_run_folder_swapped_for_a_link_is_left_alone(self):
        # Another program moves the run's folder away while the stub waits at a disk
        # prompt and puts a link to a folder of its own in its place: the clear-up must
        # not follow the link (it would delete that folder's files).
        stub = os.path.getsize(os.path.join(BIN, "melvox-stub.exe"))
        setup = self.make(part_size=stub + 150000)
        os.remove(setup + ".002")
        victim = os.path.join(self.dir, "victim")
        os.makedirs(victim)
        with open(os.path.join(victim, "keep.txt"), "wb") as f:
            f.write(b"keep")
        with DebugViewer() as viewer:
            proc = S.start_stub(setup)
            box = S.wait_window("^Attention$", proc, timeout=60)
            [run_folder] = S.setup_folders()
            os.rename(run_folder, run_folder + ".moved")
            os.symlink(victim, run_folder)
            S.answer(box, "c")  # Cancel
            code = proc.wait(timeout=60)
            viewer.wait_for(" ==== STUB END ====> ")
            trace = viewer.text()
        try:
            self.assertEqual(code, wine_status("Cancelled"), trace)
            self.assertFalse(engine_started(trace))
            self.assertIn(" Temp folder was replaced, left alone: ", trace)
            with open(os.path.join(victim, "keep.txt"), "rb") as f:
                self.assertEqual(f.read(), b"keep")
        finally:
            if os.path.islink(run_folder):
                os.remove(run_folder)
            shutil.rmtree(run_folder + ".moved", ignore_errors=True)

    # ---- damage under Wine: a few representative cases of the native damage sweep ----

    def damaged(self, change, reseal):
        """setup.exe from melvox-pack, changed; resealed when the change is to reach the
        reader unseen by the checksum and the trailer seal (a hostile package)."""
        setup = self.make()
        with open(setup, "rb") as f:
            data = bytearray(f.read())
        change(data, len(data) - 74)
        if reseal:
            S.reseal(data)
        with open(setup, "wb") as f:
            f.write(data)
        return setup

    CASES = [
        # (name, change, resealed)
        ("wrong magic", lambda d, t: struct.pack_into("<I", d, t + 12, 0x4A3B2C1E), True),
        ("header offset past the end", lambda d, t: struct.pack_into("<I", d, t + 4, len(d) + 100), True),
        ("odd header block count", lambda d, t: d.__setitem__(t + 1, 7), True),
        ("package end past the file", lambda d, t: struct.pack_into("<II", d, 0xF8, 0, len(d) + 1), True),
        ("absurd language block length",
         lambda d, t: struct.pack_into("<I", d, struct.unpack_from("<I", d, t + 4)[0], 0x7FFFFFF0), True),
        ("a flag byte flipped in transit", lambda d, t: d.__setitem__(t + 65, d[t + 65] ^ 0x02), False),
        ("the last stored byte flipped", lambda d, t: d.__setitem__(t - 1, d[t - 1] ^ 0x01), False),
    ]

    def test_damaged_packages_show_the_error_and_start_nothing(self):
        for name, change, reseal in self.CASES:
            with self.subTest(name):
                S.clear_setup_folders()
                setup = self.damaged(change, reseal)
                with DebugViewer() as viewer:
                    # Windowed: the user is told; a "/hide" run would only trace it.
                    proc = S.start_stub(setup)
                    box = S.wait_window("^Error$", proc, timeout=60)
                    if name == "odd header block count":
                        S.screenshot("setup-damaged-trailer.png")
                    S.answer(box, "Return")
                    code = proc.wait(timeout=60)
                    viewer.wait_for(" ==== STUB END ====> ")
                    trace = viewer.text()
                self.assertIn(code, (wine_status("DamagedPackage"), wine_status("CutPackage")), trace)
                self.assertFalse(engine_started(trace), trace)
                self.assertEqual(S.setup_folders(), [])
                self.assertFalse(os.path.exists(self.target))


if __name__ == "__main__":
    unittest.main(verbosity=2)
