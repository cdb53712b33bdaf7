"""Hostile packages under Wine (written here byte by byte, since melvox-pack refuses to
make them): entry names that would land outside the temporary folder are refused with a
trace line and one message, nothing is written outside, and no engine starts; an entry
longer than its part and a cut package end with the error box and nothing left behind."""
import os
import re
import struct
import time
import unittest
import zlib

from melvox_e2e import BIN, DebugViewer, prefix_c, scratch_dir, wine_status
import setup_e2e as S

STUB = os.path.join(BIN, "melvox-stub.exe")
LANG = b"\x02English\x01s0=Hostile Setup\x02"
SETTINGS = b"|||||0|"


def entry(name, data=b"x", stored=False):
    plain = b"|" + name.encode("latin-1") + b"|0|\0" + data
    payload = plain if stored else zlib.compress(plain)
    n = -len(payload) if stored else len(payload)
    return struct.pack("<i", n) + payload


def package(entries, count=None, raw_tail=b""):
    with open(STUB, "rb") as f:
        image = f.read()
    body = struct.pack("<I", len(LANG)) + LANG + struct.pack("<I", len(SETTINGS)) + SETTINGS
    body += b"".join(entries) + raw_tail
    trailer = bytearray(74)
    trailer[0], trailer[1] = 1, 2
    struct.pack_into("<IIII", trailer, 4, len(image), count if count is not None else len(entries),
                     0x4A3B2C1D, 0x4D2)
    struct.pack_into("<I", trailer, 70, 74)
    return image + body + bytes(trailer)


def evil_files():
    found = []
    for top in (prefix_c(), "/"):
        if top == "/":
            found += [os.path.join("/", n) for n in os.listdir("/") if n.lower().startswith("evil")]
            continue
        for d, _, names in os.walk(top):
            found += [os.path.join(d, n) for n in names if n.lower().startswith("evil")]
    return found


class HostilePackage(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("setup-hostile")
        S.clear_setup_folders()

    def run_with_box(self, data, shot=None):
        setup = os.path.join(self.dir, "setup.exe")
        with open(setup, "wb") as f:
            f.write(data)
        boxes = 0
        with DebugViewer() as viewer:
            # Windowed: the user is told; a "/hide" run would only trace it.
            proc = S.start_stub(setup)
            while True:
                try:
                    box = S.wait_window("^Error$", proc, timeout=20)
                except AssertionError:
                    break
                boxes += 1
                if shot and boxes == 1:
                    S.screenshot(shot)
                S.answer(box, "Return")
            code = proc.wait(timeout=60)
            viewer.wait_for(" ==== STUB END ====> ")
            return code, boxes, viewer.text()

    def test_names_outside_the_folder_are_refused(self):
        hostile = ["..\\..\\evil1.txt", "C:\\evil2.txt", "\\evil3.txt", "\\\\?\\C:\\evil4.txt",
                   "sub\\..\\..\\..\\evil5.txt", "../../evil6.txt", "Z:\\evil7.txt", "evil8.txt:stream",
                   "..\\evil9.exe* /S"]
        data = package([entry(n) for n in hostile] + [entry("good.txt", b"fine")])
        before = evil_files()
        code, boxes, trace = self.run_with_box(data, "setup-refused-name.png")
        self.assertEqual(code, wine_status("RefusedEntry"))
        self.assertEqual(boxes, 1, "one message, however many names")
        refused = re.findall(r"^ Refused entry name: (.*)$", trace, re.M)
        self.assertEqual(refused, [n.split("*")[0] for n in hostile])
        self.assertNotIn("WinExec", trace)  # the refused engine never runs
        self.assertEqual(evil_files(), before)
        self.assertEqual(S.setup_folders(), [])

    def test_entry_longer_than_the_package(self):
        data = package([entry("a.txt"), struct.pack("<i", 0x7FFFFFF0) + b"short"], count=2)
        code, boxes, trace = self.run_with_box(data)
        self.assertEqual((code, boxes), (wine_status("CutPackage"), 1))
        self.assertIn("Damaged package: an entry is longer than the rest of", trace)
        self.assertEqual(S.setup_folders(), [])

    def test_cut_package(self):
        data = package([entry("a.txt", os.urandom(5000)), entry("Engine.exe*", b"MZ")])
        code, boxes, trace = self.run_with_box(data[: len(data) - 3000])
        self.assertEqual((code, boxes), (wine_status("CutPackage"), 1))  # the "s7" box: no package where one should be
        self.assertNotIn("WinExec", trace)
        self.assertEqual(S.setup_folders(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
