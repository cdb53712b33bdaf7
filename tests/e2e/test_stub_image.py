"""The stub image: the moved PE header with free bytes for the package-end field, no
DLL but the system's, its resources, and that it still starts under Wine and writes its
start and end lines to the debug stream."""
import os
import re
import struct
import subprocess
import unittest

from melvox_e2e import BIN, DebugViewer, scratch_dir, wine, winpath
from setup_e2e import build, write_manifest

STUB = os.path.join(BIN, "melvox-stub.exe")
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "comctl32.dll", "ole32.dll", "version.dll", "wininet.dll", "psapi.dll",
               "msvcrt.dll", "shlwapi.dll", "comdlg32.dll"}
# Every setup and every installed agent carries the stub. Its size, with the whole agent
# inside, was cut from 577,024 to 232,448 bytes; the budget is that plus 5 %. Growing past
# it is a decision: raise the figure in the commit that needs it, and say why.
# Raised to 256,000 for the checks an update must pass (SHA-256 of fetched files, signed
# update descriptions through CNG) and downloads that continue a partial file: they took
# the stub from 242,688 to 254,464 bytes.
SIZE_BUDGET = 256_000


class StubImage(unittest.TestCase):
    def setUp(self):
        with open(STUB, "rb") as f:
            self.data = f.read()

    def test_header_layout(self):
        self.assertEqual(self.data[:2], b"MZ")
        self.assertEqual(self.data[0x100:0x104], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<I", self.data, 0x3C)[0], 0x100)
        self.assertEqual(self.data[0xF8:0x100], bytes(8))
        machine, = struct.unpack_from("<H", self.data, 0x104)
        self.assertEqual(machine, 0x14C, "i386 image")
        magic, = struct.unpack_from("<H", self.data, 0x118)
        self.assertEqual(magic, 0x10B, "PE32")
        subsystem, = struct.unpack_from("<H", self.data, 0x118 + 68)
        self.assertEqual(subsystem, 2, "GUI subsystem")

    def test_size_within_budget(self):
        self.assertLessEqual(len(self.data), SIZE_BUDGET,
                             "the stub grew past its budget: cut it back or raise the budget on purpose")

    def test_imports_only_system_dlls(self):
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", STUB], capture_output=True,
                              text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS, f"unexpected DLLs: {dlls - SYSTEM_DLLS}")

    def test_resources(self):
        self.assertIn("requireAdministrator".encode(), self.data)
        self.assertIn(b"Microsoft.Windows.Common-Controls", self.data)
        # Its own DPI: per monitor (v2, else v1), system-aware where only dpiAware is read.
        # Wine scales alike either way, so only the manifest can show it.
        self.assertIn(b">PerMonitorV2, PerMonitor</dpiAwareness>", self.data)
        self.assertIn(b">true/pm</dpiAware>", self.data)
        self.assertIn("MAINICON".encode("utf-16-le"), self.data)
        self.assertIn("FileVersion".encode("utf-16-le"), self.data)

    def test_starts_under_wine_and_traces_start_and_end(self):
        # The moved image must still load and run: a small silent setup around it.
        work = scratch_dir("image")
        manifest = write_manifest(work, {"a.txt": b"hello"}, winpath(os.path.join(work, "installed")))
        setup = os.path.join(build(manifest), "setup.exe")
        with DebugViewer() as viewer:
            run = wine([setup, "/hide", "x"], timeout=300)
            self.assertEqual(run.returncode, 0)
            viewer.wait_for(" ==== STUB END ====> ")
            text = viewer.text()
        start = re.search(r"^(\d+) ==== STUB START ====> (.*)<$", text, re.M)
        end = re.search(r"^(\d+) ==== STUB END ====> (.*)<$", text, re.M)
        self.assertTrue(start and end, text)
        self.assertEqual(start.group(1), end.group(1))
        self.assertTrue(start.group(2).endswith("setup.exe\" /hide x"), start.group(2))
        self.assertLess(text.index("STUB START"), text.index("STUB END"))
        with open(os.path.join(work, "installed", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")


if __name__ == "__main__":
    unittest.main()
