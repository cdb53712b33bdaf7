"""The stub's windows on a 150 % screen (Wine's LogPixels 144, in a prefix of its own so
the other scenarios keep 96): every size of the box, the main window and the inform dialog
is one and a half times its size at 96 DPI (which the other scenarios check). That the
program declares its DPI awareness is checked on its manifest (test_stub_image)."""
import os
import subprocess
import time
import unittest

from melvox_e2e import BIN, OUT, ROOT

UITEST = os.path.join(BIN, "melvox-uitest.exe")
DPI = 144
ENV = None


def setUpModule():
    global ENV
    prefix = os.path.join(OUT, "wineprefix-dpi%d" % DPI)
    script = os.path.join(ROOT, "scripts", "wine-env.sh")
    dump = subprocess.run(["bash", "-c", f'source "{script}" >/dev/null && env -0'],
                          env=dict(os.environ, MELVOX_OUT=OUT, WINEPREFIX=prefix), check=True,
                          capture_output=True).stdout
    ENV = dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)
    marker = os.path.join(prefix, ".melvox-dpi")
    if not os.path.exists(marker) or open(marker).read().strip() != str(DPI):
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(DPI), "/f"], env=ENV, capture_output=True)
        subprocess.run(["wineserver", "-k"], env=ENV, capture_output=True)  # read at start
        with open(marker, "w") as f:
            f.write(str(DPI))


def first_line(args, prefix, timeout=60):
    """Runs melvox-uitest, returns its first line that starts with prefix, ends it."""
    proc = subprocess.Popen(["wine", UITEST, *args], env=ENV, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        end = time.time() + timeout
        while time.time() < end:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith(prefix):
                return line.strip()
        raise AssertionError(f"no {prefix!r} from melvox-uitest {args}")
    finally:
        proc.kill()
        proc.communicate()


def fields(line):
    return dict(p.split("=", 1) for p in line.split() if "=" in p)


class At144Dpi(unittest.TestCase):
    def test_box_buttons_and_band_scale(self):
        # A short text: the minimum width, 360 at 96 DPI.
        f = fields(first_line(["box", "--style", "0x05", "--timeout", "5000", "--text", "Retry?"], "box="))
        self.assertEqual(f["box"].split("x")[0], "540")

    def test_main_window_children_scale(self):
        line = first_line(["main", "--status", "Extracting Files..."], "shown")
        self.assertEqual(fields(line), {"status": "105,30", "activity": "624,30"})

    def test_inform_dialog_and_its_button_scale(self):
        token = subprocess.run([os.path.join(BIN, "melvox-pack"), "token", "scramble", "dpi"],
                               check=True, capture_output=True, text=True).stdout.strip()
        path = os.path.join(ENV["WINEPREFIX"], "drive_c", "dpi.inform")
        with open(path, "w") as f:
            f.write(f"Melvox|{token}|2|0|A notice.")
        line = first_line(["inform", r"C:\dpi.inform", "--token", "dpi", "--address",
                           "http://melvox.test/", "--size", "480,300"], "layout")
        f = fields(line)
        # 160 x 25 at 96 DPI, 10 pixels below the band's line and 8 above the bottom.
        x, y, w, h = (int(v) for v in f["button"].split(","))
        cw, ch = (int(v) for v in f["client"].split("x"))
        self.assertEqual((w, h), (240, 38))
        self.assertEqual(y, ch - 38 - 12)
        self.assertEqual(x, (cw - 240) // 2)


if __name__ == "__main__":
    unittest.main()
