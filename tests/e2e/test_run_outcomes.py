"""How a failed setup run ends, under Wine: one table of failures, each run as its own
stub process. Every one must end with its own exit code (never 0), write its exit-code
and end lines, start no engine and leave no temporary folder behind."""
import os
import re
import shutil
import struct
import subprocess
import time
import unittest
import zlib

from melvox_e2e import BIN, DebugViewer, exit_code_line, scratch_dir, wine_status, winpath
import setup_e2e as S

STUB = os.path.join(BIN, "melvox-stub.exe")
FAULT_STUB = os.path.join(BIN, "melvox-faultstub.exe")
LANG = b"\x02English\x01s0=Outcome Setup\x02"
SETTINGS = b"|||||0|"


def entry(name, data=b"x"):
    payload = zlib.compress(b"|" + name.encode("latin-1") + b"|0|\0" + data)
    return struct.pack("<i", len(payload)) + payload


def hand_made_package(entries):
    """A package written byte by byte (melvox-pack refuses to make these)."""
    with open(STUB, "rb") as f:
        image = f.read()
    body = struct.pack("<I", len(LANG)) + LANG + struct.pack("<I", len(SETTINGS)) + SETTINGS
    body += b"".join(entries)
    trailer = bytearray(74)
    trailer[0], trailer[1] = 1, 2
    struct.pack_into("<IIII", trailer, 4, len(image), len(entries), 0x4A3B2C1D, 0x4D2)
    struct.pack_into("<I", trailer, 70, 74)
    return image + body + bytes(trailer)


class RunOutcomes(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("outcomes")
        self.target = os.path.join(self.dir, "installed")
        S.clear_setup_folders()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def packed(self, stub=None, part_size=None):
        """A real package from melvox-pack: two files and the reference engine."""
        files = {"a.bin": os.urandom(300000), "b.txt": b"b" * 200000}
        manifest = S.write_manifest(self.dir, files, winpath(self.target))
        cmd = [S.PACK, "build", manifest, "--quiet"] + (["--stub", stub] if stub else [])
        if part_size:
            cmd += ["--part-size", str(part_size)]
        subprocess.run(cmd, check=True, capture_output=True)
        return os.path.join(self.dir, "out", "setup.exe")

    def write_setup(self, data):
        path = os.path.join(self.dir, "setup.exe")
        with open(path, "wb") as f:
            f.write(data)
        return path

    # ---- the scenarios: each returns (setup.exe, the title of the box to answer, keys)

    def damaged(self):
        setup = self.packed()
        with open(setup, "r+b") as f:
            f.seek(os.path.getsize(setup) - 5000)
            b = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([b[0] ^ 0x5A]))
        return setup, "^Error$", ["Return"]

    def cut(self):
        data = hand_made_package([entry("a.txt", os.urandom(5000)), entry("Engine.exe*", b"MZ")])
        return self.write_setup(data[:-3000]), "^Error$", ["Return"]

    def refused_name(self):
        data = hand_made_package([entry("..\\evil-outcome.txt"), entry("good.txt"),
                                  entry("Engine.exe*", b"MZ")])
        return self.write_setup(data), "^Error$", ["Return"]

    def write_failed(self):
        # "dir" is made as a folder for the first entry; the file of that name cannot be
        # created new, so the package fails however complete the rest is.
        data = hand_made_package([entry("dir\\a.txt"), entry("dir"), entry("Engine.exe*", b"MZ")])
        return self.write_setup(data), "^Error$", ["Return"]

    def missing_part_cancelled(self):
        stub = os.path.getsize(STUB)
        setup = self.packed(part_size=stub + 200000)
        os.remove(setup + ".002")
        return setup, "^Attention$", ["c"]  # Cancel

    def engine_missing(self):
        return self.write_setup(hand_made_package([entry("readme.txt", b"no engine here")])), None, []

    def allocation_failure_in_timer_work(self):
        return self.packed(stub=FAULT_STUB), None, []

    CASES = [
        ("damaged package", damaged, "DamagedPackage"),
        ("cut package", cut, "CutPackage"),
        ("refused name", refused_name, "RefusedEntry"),
        ("write failed", write_failed, "WriteFailed"),
        ("missing part cancelled", missing_part_cancelled, "Cancelled"),
        ("engine missing", engine_missing, "EngineMissing"),
        ("allocation failure in the timer work", allocation_failure_in_timer_work, "InternalError"),
    ]

    def run_case(self, make):
        """Runs the setup with "/hide", as a deployment tool does where nobody can click:
        no window may show, and the run must end by itself with its code."""
        setup, _, _ = make(self)
        with DebugViewer() as viewer:
            proc = S.start_stub(setup, "/hide")
            shown = set()
            deadline = time.time() + 120
            while proc.poll() is None and time.time() < deadline:
                shown.update(S.xdotool("getwindowname", w).stdout.strip() for w in S.visible_windows("."))
                time.sleep(0.1)
            if proc.poll() is None:
                proc.kill()
            self.assertEqual(shown, set(), "a silent run showed a window")
            viewer.wait_for(" ==== STUB END ====> ")
            return proc.returncode, viewer.text()

    def test_each_failure_has_its_code_end_lines_and_no_temp_folder(self):
        for name, make, outcome in self.CASES:
            with self.subTest(name):
                S.clear_setup_folders()
                code, trace = self.run_case(make)
                self.assertNotEqual(code, 0, trace)
                self.assertEqual(code, wine_status(outcome), trace)
                self.assertIn(exit_code_line(outcome), trace)
                self.assertRegex(trace, r"(?m)^\d+ ==== STUB END ====> ")
                self.assertIsNone(re.search(r"WinExec\(Engine\.exe\)", trace), trace)
                self.assertEqual(S.setup_folders(), [], name)
                if outcome == "WriteFailed":  # the system's reason ends the run with it
                    self.assertRegex(trace, r"(?m) WriteFailed: Windows error [1-9]\d*: ")
                self.assertFalse(os.path.exists(self.target), name)
        # The allocation failed after the folder was made, and was reported with its trace
        # line, not swallowed and not a silent crash.
        self.assertRegex(trace, r"faultstub: temp folder .*SETUP_")
        self.assertIn("EndRunOnFatalError() --- std::bad_alloc", trace)
        self.assertNotIn("4 GB were allocated", trace)

    def test_engine_that_cannot_start_ends_with_the_windows_error(self):
        setup = self.write_setup(hand_made_package([entry("Engine.exe*", b"not a program")]))
        code, trace = self.run_case(lambda _: (setup, None, []))
        self.assertEqual(code, wine_status("EngineNotStarted"), trace)
        self.assertIn(exit_code_line("EngineNotStarted"), trace)
        # The cause travels with the outcome to the end lines, not only in a trace line.
        self.assertRegex(trace, r"(?m) EngineNotStarted: Windows error [1-9]\d*: \S")
        self.assertEqual(S.setup_folders(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
