"""The inform dialog under Wine, opened by melvox-uitest on inform files as a vendor
publishes them (plain and scrambled): real key presses, a resize made through the X
server, the address opened through the prefix's "http" handler, and screenshots in
$MELVOX_OUT/test-output/inform/."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import melvox_e2e as e2e  # noqa: E402
import test_windows as tw  # noqa: E402

SHOTS = os.path.join(e2e.OUT, "test-output", "inform")
TOKEN = "melvox-e2e-inform"
HTTP_KEY = r"HKLM\Software\Classes\http\shell\open\command"
RTF_BODY = (r"{\rtf1\ansi{\fonttbl{\f0\fswiss Verdana;}}\f0\fs20 "
            r"{\b Melvox 2.0 is out.}\par\par Faster updates, a new look "
            r"and | bars | kept as they are.\par}")


def scramble_text(text, key=17):
    """What a vendor's tool writes for a scrambled inform file: the marker, a key
    character, then each byte xored with its position (from 1) plus or minus the key."""
    key = min(max(key, 0), 89) + 33
    out = bytearray(b"Scrambled=01" + bytes([key]))
    for i, b in enumerate(text.encode("latin-1"), start=1):
        out.append(b ^ ((i + key) & 0xFF))
        key = -key
    return bytes(out)


def scrambled_token(plain):
    return subprocess.run([os.path.join(e2e.BIN, "melvox-pack"), "token", "scramble", plain],
                          check=True, capture_output=True, text=True).stdout.strip()


def layout(line):
    """'layout client=WxH pane=X,Y,W,H button=...' -> (W, H), pane tuple, button tuple or None"""
    parts = dict(p.split("=") for p in line.split()[1:])
    client = tuple(int(v) for v in parts["client"].split("x"))
    rect = lambda t: None if t == "none" else tuple(int(v) for v in t.split(","))
    return client, rect(parts["pane"]), rect(parts["button"])


def screenshot(name):
    os.makedirs(SHOTS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], env=tw.ENV,
                   check=True, capture_output=True)


def setUpModule():
    tw.setUpModule()


class InformDialog(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.scratch_dir("inform")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.record = os.path.join(self.dir, "opened.txt")
        old = e2e.wine(["reg", "query", HTTP_KEY, "/ve"]).stdout.decode(errors="replace")
        self.old_handler = old.split("REG_SZ", 1)[1].strip() if "REG_SZ" in old else None
        self.addCleanup(self.restore_handler)
        e2e.wine(["reg", "add", HTTP_KEY, "/ve", "/d",
                  'cmd.exe /c echo %%1> %s' % e2e.winpath(self.record), "/f"], check=True)

    def restore_handler(self):
        if self.old_handler is not None:
            e2e.wine(["reg", "add", HTTP_KEY, "/ve", "/d", self.old_handler, "/f"])

    def inform_file(self, name, body, token=TOKEN, scrambled=False):
        text = "Melvox|%s|2|0|%s" % (scrambled_token(token), body)
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(scramble_text(text) if scrambled else text.encode("latin-1"))
        return e2e.winpath(path)

    def dialog(self, *args):
        p = tw.Program("inform", *args)
        self.addCleanup(p.kill)
        return p

    def opened(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.record):
                with open(self.record, "rb") as f:
                    text = f.read().decode(errors="replace")
                if "\n" in text:
                    return text.strip()
            time.sleep(0.1)
        return ""

    def check_layout(self, line, with_button):
        (w, h), pane, button = layout(line)
        self.assertEqual(pane, (3, 0, w - 3, h - 43 if with_button else h))
        if with_button:
            self.assertEqual(button, ((w - 160) // 2, h - 33, 160, 25))
        else:
            self.assertIsNone(button)
        return w, h

    def test_plain_file_enter_opens_the_address(self):
        f = self.inform_file("plain.inform", RTF_BODY)
        p = self.dialog(f, "--token", TOKEN, "--address", "http://melvox.test/news",
                        "--size", "600,400")
        self.assertEqual(p.wait_line("token="), "token=ok")
        first = p.wait_line("layout")
        self.check_layout(first, True)
        screenshot("inform-plain.png")
        p.keys_until_end("Return")
        self.assertEqual(p.finish(), 1)
        self.assertIn("result=1", p.lines)
        self.assertEqual(self.opened(), "http://melvox.test/news")

    def test_scrambled_file_right_to_left_resized_and_closed(self):
        f = self.inform_file("scrambled.inform", "Shalom | a notice read right to left.\r\n"
                             "Second line.", scrambled=True)
        with open(os.path.join(self.dir, "scrambled.inform"), "rb") as raw:
            self.assertTrue(raw.read().startswith(b"Scrambled=01"))
        p = self.dialog(f, "--token", TOKEN, "--address", "https://melvox.test/he", "--rtl",
                        "--font", "Arial,10,177", "--size", "500,300")
        self.assertEqual(p.wait_line("token="), "token=ok")
        before = self.check_layout(p.wait_line("layout"), True)
        screenshot("inform-scrambled-rtl.png")
        # Dragged by its bottom-right corner as a person would (the dialog lies centred
        # on the 1024 x 768 screen: from (262, 234) to (762, 534)).
        tw.xdo("mousemove", "760", "532")
        tw.xdo("mousedown", "1")
        for x, y in ((800, 560), (880, 610), (960, 684)):
            time.sleep(0.2)
            tw.xdo("mousemove", str(x), str(y))
        time.sleep(0.2)
        tw.xdo("mouseup", "1")
        after = self.check_layout(p.wait_line("layout"), True)
        self.assertGreater(after[0], before[0])
        self.assertGreater(after[1], before[1])
        screenshot("inform-scrambled-rtl-resized.png")
        p.keys_until_end("Escape")
        self.assertEqual(p.finish(), 1)
        self.assertEqual(self.opened(timeout=1), "", "closing opens nothing")

    def test_no_address_fills_the_window(self):
        f = self.inform_file("noaddress.inform", "Only a notice, nothing to download.")
        p = self.dialog(f, "--token", TOKEN)
        self.check_layout(p.wait_line("layout"), False)
        screenshot("inform-no-address.png")
        p.keys_until_end("alt+F4")
        self.assertEqual(p.finish(), 1)

    def test_wrong_token_shows_nothing(self):
        for name, token, scrambled in (("other.inform", "another-product", False),
                                       ("other-scrambled.inform", "another-product", True)):
            with self.subTest(name=name):
                f = self.inform_file(name, "Not for us.", token=token, scrambled=scrambled)
                p = self.dialog(f, "--token", TOKEN, "--address", "http://melvox.test/x")
                self.assertEqual(p.finish(), 2)
                self.assertIn("token=wrong", p.lines)
                self.assertFalse(any(l.startswith("layout") for l in p.lines))


if __name__ == "__main__":
    unittest.main()
