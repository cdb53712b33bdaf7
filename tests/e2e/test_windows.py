"""The stub's windows under Wine, answered as a person would: real key presses with
xdotool on message boxes and the main window opened by melvox-uitest; screenshots of
each box style and of the main window land in $MELVOX_OUT/test-output/windows/."""
import os
import select
import shutil
import subprocess
import time
import unittest

OUT = os.environ.get("MELVOX_OUT") or os.path.join(os.path.dirname(__file__), "..", "..", "out")
ROOT = os.environ.get("MELVOX_ROOT") or os.path.join(os.path.dirname(__file__), "..", "..")
UITEST = os.path.join(OUT, "bin", "melvox-uitest.exe")
SHOTS = os.path.join(OUT, "test-output", "windows")


def wine_env():
    """The environment of scripts/wine-env.sh (display, prefix), as a dict."""
    script = os.path.join(ROOT, "scripts", "wine-env.sh")
    dump = subprocess.run(["bash", "-c", 'source "$0" >/dev/null && env -0', script],
                          env=dict(os.environ, MELVOX_OUT=OUT), check=True,
                          capture_output=True).stdout
    return dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)


ENV = None


def xdo(*args):
    subprocess.run(["xdotool", *args], env=ENV, check=True, capture_output=True)


def screenshot(name):
    os.makedirs(SHOTS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], env=ENV, check=True,
                   capture_output=True)


class Program:
    """melvox-uitest under Wine, with its output read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["wine", UITEST, *args], env=ENV, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lines = []
        self.pending = ""

    def wait_line(self, prefix, timeout=20):
        # Unbuffered reads: a buffered reader would hide lines that select cannot see.
        end = time.time() + timeout
        fd = self.proc.stdout.fileno()
        while time.time() < end:
            while "\n" in self.pending:
                line, self.pending = self.pending.split("\n", 1)
                self.lines.append(line.strip())
                if line.startswith(prefix):
                    time.sleep(0.4)  # let the window take the focus
                    return line.strip()
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                self.pending += chunk.decode(errors="replace")
        raise AssertionError("no %r from melvox-uitest; got %r" % (prefix, self.lines))

    def keys_until_end(self, *keys, timeout=90, patience=8):
        """Presses the keys until the program ends (its window answered): on a busy display
        one press is never trusted. Give keys that mean the same on every round."""
        deadline = time.time() + timeout
        while self.proc.poll() is None and time.time() < deadline:
            xdo("key", *keys)
            round_end = min(deadline, time.time() + patience)
            while self.proc.poll() is None and time.time() < round_end:
                time.sleep(0.1)

    def key_until_line(self, key, prefix, rounds=4, patience=15):
        """Presses the key until the program prints a line starting with prefix; a new
        round only after a long wait, since each press that lands counts."""
        for _ in range(rounds):
            xdo("key", key)
            try:
                return self.wait_line(prefix, timeout=patience)
            except AssertionError:
                if self.proc.poll() is not None:
                    raise
        raise AssertionError("no %r from melvox-uitest after %d presses; got %r" % (prefix, rounds, self.lines))

    def finish(self, timeout=20):
        try:
            rest, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise
        self.lines += [l.strip() for l in (self.pending + rest.decode(errors="replace")).splitlines()]
        self.pending = ""
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def sizes(line):
    """'box=360x166 text=110x56' -> ((360, 166), (110, 56))"""
    parts = dict(p.split("=") for p in line.split())
    return tuple(tuple(int(v) for v in parts[k].split("x")) for k in ("box", "text"))


def setUpModule():
    global ENV
    ENV = wine_env()
    # Wine draws the caption itself when no window manager does, as a person would see it.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                    "/d", "N", "/f"], env=ENV, capture_output=True)


class MessageBoxKeys(unittest.TestCase):
    """Keys pressed on a real box and the result it returns."""

    def box(self, *args):
        p = Program("box", *args)
        self.addCleanup(p.kill)
        p.wait_line("box=")
        return p

    def test_keys_give_results(self):
        cases = [
            # (style, keys, result)
            ("0x24", ["n"], 7),                         # N in a Yes/No box
            ("0x24", ["y"], 6),
            ("0x24", ["Tab", "Return"], 7),             # Tab to No, Enter
            ("0x24", ["Tab", "Tab", "Return"], 6),      # Tab wraps around
            ("0x02", ["Left", "Return"], 5),            # Left from Abort wraps to Ignore
            ("0x02", ["Right", "Down", "Return"], 5),
            ("0x02", ["Right", "Up", "space"], 3),      # space presses the focused button
            ("0x02", ["i"], 5),
            ("0x121", ["Return"], 2),                   # default button the second: Cancel
            ("0x24", ["alt+F4"], 0),                    # the Close command
        ]
        for style, keys, result in cases:
            with self.subTest(style=style, keys=keys):
                p = self.box("--style", style, "--text", "Press " + " ".join(keys))
                for k in keys:
                    xdo("key", k)
                    time.sleep(0.15)
                self.assertEqual(p.finish(), result)
                self.assertIn("result=%d" % result, p.lines)

    def test_escape_selects_nothing(self):
        p = self.box("--style", "0x24", "--text", "Escape does nothing here.")
        # Keys arrive in order: had Escape chosen anything, the result would not be Yes.
        xdo("key", "Escape")
        p.keys_until_end("y")
        self.assertEqual(p.finish(), 6)

    def test_mode2_close_greyed(self):
        p = self.box("--mode", "2", "--style", "0x21", "--title", "No close",
                     "--text", "The Close command is greyed.")
        screenshot("msgbox-mode2-noclose.png")
        xdo("key", "alt+F4")  # had it closed the box, the result would not be OK
        p.keys_until_end("Return")
        self.assertEqual(p.finish(), 1)

    def test_timeout_returns_leftmost(self):
        start = time.time()
        p = self.box("--style", "0x24", "--timeout", "3000", "--text", "Waits three seconds.")
        self.assertEqual(p.finish(), 6)
        self.assertGreaterEqual(time.time() - start, 2.8)


class MessageBoxLooks(unittest.TestCase):
    """Boxes in each style, their sizes, and screenshots to look at."""

    def show(self, shot, *args):
        p = Program("box", *args)
        self.addCleanup(p.kill)
        box, text = sizes(p.wait_line("box=", timeout=90))
        screenshot(shot)
        p.keys_until_end("Return")
        p.finish()
        return box, text

    def test_heading_and_bold_runs(self):
        box, text = self.show("msgbox-mode0-heading.png", "--mode", "0", "--style", "0x24",
                              "--title", "Confirm",
                              "--text", "Setup will install <b>Melvox Demo 2.1</B> into<P>"
                                        "<T>C:\\Program Files\\Melvox Demo<P><P>"
                                        "Do you want to <B>continue</b>?")
        self.assertGreaterEqual(box[0], 360)
        self.assertLessEqual(text[0], 610)

    def test_short_text_gets_minimum_width(self):
        box, _ = self.show("msgbox-error-short.png", "--style", "0x10", "--title", "Error",
                           "--text", "Disk full.")
        self.assertEqual(box[0], 360)

    def test_long_line_wraps_at_600(self):
        line = " ".join(["The package needs more room on the target drive than it has."] * 6)
        _, one = self.show("msgbox-long-line.png", "--style", "0x30", "--title", "Attention",
                           "--text", line)
        _, two = self.show("msgbox-long-line-twice.png", "--style", "0x30", "--title",
                           "Attention", "--text", line + " " + line)
        self.assertEqual(one[0], 610)
        self.assertGreater(two[1], one[1])  # twice as long: more wrapped lines

    def test_right_to_left_charset(self):
        box, _ = self.show("msgbox-rtl-177.png", "--style", "0x21", "--charset", "177",
                           "--title", "RTL", "--text", "Right to left reading.<P>Second line.")
        self.assertGreaterEqual(box[0], 360)

    def test_bad_input_still_opens_and_closes(self):
        screen_height = 768
        cases = [
            ("empty", ["--text", ""]),
            ("huge", ["--text", "abcdefghij ", "--text-repeat", "10000"]),
            ("tags", ["--text", "<b>open <B>nested</b> text</b> and </B> stray <b>"]),
            ("captions", ["--style", "0x03", "--buttons", "|&Ja|"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                box, _ = self.show("msgbox-bad-%s.png" % name, "--text", "x", *args)
                self.assertGreaterEqual(box[0], 360)
                self.assertLessEqual(box[1], screen_height)

    def test_no_buttons_ends_by_timeout(self):
        p = Program("box", "--style", "0x06", "--timeout", "1500", "--text", "No buttons.")
        self.addCleanup(p.kill)
        p.wait_line("box=")
        self.assertEqual(p.finish(), 0)


class MainWindow(unittest.TestCase):
    def test_listener_and_two_closes(self):
        main = Program("main")
        self.addCleanup(main.kill)
        self.assertEqual(main.wait_line("shown"), "shown status=70,20 activity=416,20")
        screenshot("main-window.png")
        listener = Program("listen")
        self.addCleanup(listener.kill)
        listener.wait_line("code=51")
        self.assertEqual(listener.lines[-3:], ["agent=0", "code=50 value=main", "code=51 value=1125"])
        # The first close aborts a download and keeps the window: the window's own loop
        # reports the abort, which it could not after an end.
        main.key_until_line("alt+F4", "abort asked")
        main.keys_until_end("alt+F4")
        self.assertEqual(main.finish(), 0)
        self.assertEqual(main.lines[-1], "ended abort=1")
        self.assertEqual(listener.finish(), 0)
        self.assertEqual(listener.lines[-1], "code=43 value=0")
        self.assertEqual([l for l in listener.lines if l.startswith("code=")],
                         ["code=50 value=main", "code=51 value=1125", "code=43 value=0"])


    def test_right_to_left_package_layout(self):
        main = Program("main", "--lang-charset", "178", "--lang-title", "Melvox RTL",
                       "--charset", "178", "--status", "Extracting files, right to left")
        self.addCleanup(main.kill)
        # The status line moves right and the activity bar sits left of it.
        self.assertEqual(main.wait_line("shown"), "shown status=122,20 activity=70,20")
        screenshot("main-window-rtl.png")
        main.keys_until_end("alt+F4", "alt+F4")  # the first close aborts, the second closes
        self.assertEqual(main.finish(), 0)


class SelfDeletion(unittest.TestCase):
    def test_copy_and_folder_disappear(self):
        prefix_c = os.path.join(ENV["WINEPREFIX"], "drive_c")
        for with_folder in (True, False):
            with self.subTest(folder=with_folder):
                folder = os.path.join(prefix_c, "uitest-selfdelete")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                copy = os.path.join(folder, "X_copy.exe")
                shutil.copy(UITEST, copy)
                args = ["selfdelete"] + (["--folder"] if with_folder else [])
                subprocess.run(["wine", r"C:\uitest-selfdelete\X_copy.exe", *args], env=ENV,
                               check=True, capture_output=True, timeout=60)
                end = time.time() + 20
                while time.time() < end and os.path.exists(folder if with_folder else copy):
                    time.sleep(0.2)
                self.assertFalse(os.path.exists(copy))
                self.assertEqual(os.path.exists(folder), not with_folder)
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
