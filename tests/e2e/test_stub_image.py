"""The stub image: the moved PE header with free bytes for the package-end field, no
DLL but the system's, its resources, and that it still starts under Wine and writes its
start and end lines to the debug stream.

DLL safety: the stub and the reference engine import only DLLs that Windows maps from
its KnownDLLs list (never searched for beside the program), and each carries a
load-configuration directory whose dependent-load flags limit its imports to the system
folder."""
import os
import re
import struct
import subprocess
import unittest

from melvox_e2e import BIN, DebugViewer, scratch_dir, wine, winpath
from setup_e2e import build, write_manifest

STUB = os.path.join(BIN, "melvox-stub.exe")
# Every setup and every installed agent carries the stub. Without exceptions and with
# link-time optimisation it went from 577,024 to 232,448 bytes; the DPI-aware windows, the
# checks an update must pass (SHA-256, signed descriptions, continued downloads) and the
# hardening against hostile packages and planted files brought it to 259,072; libdeflate's
# decompressor for the entries it holds whole (about 15 KB: extraction went from 0.9x to
# 1.4x a plain native inflate) to 284,672. The budget was that plus 5 %. The rollback of a
# failed update (the copy of the product folder, its journal, the restore and the recovery
# at the next start) adds 20,480 bytes, and the budget the same; fresh signed descriptions
# (expiry, serials, several keys) and cheap probes (conditional requests, Retry-After,
# spreading) 13,824 bytes, and the budget the same. Growing past it is a decision: raise
# the figure in the commit that needs it, and say why.
SIZE_BUDGET = 333_209
ENGINE = os.path.join(BIN, "melvox-engine.exe")
# Windows' KnownDLLs: comctl32, version, wininet, uxtheme and the like are not among
# them, so a static import of one would be looked for beside setup.exe first.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
              "ole32.dll", "oleaut32.dll", "psapi.dll", "msvcrt.dll", "shlwapi.dll",
              "comdlg32.dll", "imm32.dll", "ws2_32.dll", "rpcrt4.dll", "setupapi.dll"}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def load_config(path):
    """(directory size, structure size, dependent-load flags) of a PE32 image, or None."""
    with open(path, "rb") as f:
        d = f.read()
    pe, = struct.unpack_from("<I", d, 0x3C)
    nsect, optsize = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
    opt = pe + 24
    rva, size = struct.unpack_from("<II", d, opt + 96 + 10 * 8)
    if not rva:
        return None
    for i in range(nsect):
        sec = opt + optsize + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", d, sec + 8)
        if va <= rva < va + max(vsize, rawsize):
            at = raw + rva - va
            own_size, = struct.unpack_from("<I", d, at)
            flags, = struct.unpack_from("<H", d, at + 54)
            return size, own_size, flags
    return None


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

    def test_imports_only_known_dlls_and_limits_them_to_the_system_folder(self):
        for program in (STUB, ENGINE):
            with self.subTest(program=os.path.basename(program)):
                dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", program], capture_output=True,
                                      text=True, check=True).stdout
                dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertTrue(dlls)
                self.assertLessEqual(dlls, KNOWN_DLLS, f"not KnownDLLs: {dlls - KNOWN_DLLS}")
                config = load_config(program)
                self.assertIsNotNone(config, "no load-configuration directory")
                size, own_size, flags = config
                self.assertEqual(size, own_size)
                self.assertGreaterEqual(own_size, 56, "too short to hold the dependent-load flags")
                self.assertEqual(flags, LOAD_LIBRARY_SEARCH_SYSTEM32)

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
