"""Shared helpers for the end-to-end scenarios: the Wine environment of the project's
runner, Windows paths, and a debug viewer that captures the trace lines of the
programs under test."""
import os
import subprocess
import tempfile
import time

ROOT = os.environ.get("MELVOX_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.environ.get("MELVOX_OUT") or os.path.join(ROOT, "out")
BIN = os.path.join(OUT, "bin")

_env = None


def wine_env():
    """The environment of scripts/wine-env.sh (prefix, display), made once per process."""
    global _env
    if _env is None:
        script = os.path.join(ROOT, "scripts", "wine-env.sh")
        dump = subprocess.run(["bash", "-c", f'source "{script}" >/dev/null && env -0'],
                              env=dict(os.environ, MELVOX_OUT=OUT), check=True,
                              capture_output=True).stdout
        _env = dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)
    return _env


def prefix_c():
    """The unix path of the prefix's C: drive."""
    return os.path.join(wine_env()["WINEPREFIX"], "drive_c")


def winpath(path):
    """A unix path as Wine sees it (Z: maps the root)."""
    path = os.path.abspath(path)
    c = prefix_c()
    if path.startswith(c + os.sep) or path == c:
        return "C:" + path[len(c):].replace("/", "\\") or "C:\\"
    return "Z:" + path.replace("/", "\\")


def wine(args, timeout=120, check=False, **kw):
    """Runs a Windows program under Wine and waits for it; returns the CompletedProcess."""
    return subprocess.run(["wine"] + list(args), env=wine_env(), timeout=timeout,
                          stdin=subprocess.DEVNULL, capture_output=True, check=check, **kw)


def wine_start(args, env=None, **kw):
    """Starts a Windows program under Wine without waiting; env adds to the prefix's
    environment (LC_ALL sets the program's language)."""
    return subprocess.Popen(["wine"] + list(args), env=dict(wine_env(), **(env or {})), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def scratch_dir(name):
    """A fresh folder inside the prefix's C: drive for one scenario."""
    base = os.path.join(prefix_c(), "e2e")
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=name + "-", dir=base)


class DebugViewer:
    """Runs melvox-debugview for the duration of a with-block; .text() is what it received."""

    def __init__(self):
        self.dir = scratch_dir("viewer")
        self.out = os.path.join(self.dir, "trace.txt")
        self.ready = os.path.join(self.dir, "ready")

    def __enter__(self):
        self.proc = wine_start([os.path.join(BIN, "melvox-debugview.exe"), "--out", winpath(self.out),
                                "--ready", winpath(self.ready), "--timeout", "600"])
        deadline = time.time() + 60
        while not os.path.exists(self.ready):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("debug viewer did not start")
            time.sleep(0.05)
        return self

    def text(self):
        try:
            with open(self.out, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def lines(self):
        return self.text().split("\n")

    def wait_for(self, needle, timeout=60):
        deadline = time.time() + timeout
        while needle not in self.text():
            if time.time() > deadline:
                raise AssertionError(f"trace line {needle!r} did not come; got:\n{self.text()}")
            time.sleep(0.1)

    def __exit__(self, *exc):
        wine([os.path.join(BIN, "melvox-debugview.exe"), "--stop"], timeout=60)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        return False


def wait_until(condition, timeout, what):
    """Polls condition until it gives something true (returned) or timeout seconds pass."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def xdotool(*args):
    try:
        return subprocess.run(["xdotool"] + list(args), env=wine_env(), capture_output=True, text=True,
                              timeout=30)
    except subprocess.TimeoutExpired as e:  # a --sync that never came: a failed call
        return subprocess.CompletedProcess(e.cmd, 1, "", "timed out")


def visible_windows(name_regex):
    out = xdotool("search", "--onlyvisible", "--name", name_regex).stdout.split()
    return [w for w in out if w]


def wait_window(name_regex, proc=None, timeout=60):
    """The X window id of the first visible window whose title matches."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = visible_windows(name_regex)
        if found:
            return found[0]
        if proc is not None and proc.poll() is not None:
            raise AssertionError(f"the program ended (exit {proc.returncode}) before {name_regex} showed")
        time.sleep(0.1)
    raise AssertionError(f"no window {name_regex} within {timeout} s")


def is_shown(window):
    return window in xdotool("search", "--onlyvisible", "--name", ".").stdout.split()


def wait_gone(window, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not is_shown(window):
            return
        time.sleep(0.1)
    raise AssertionError(f"window {window} stayed")


def press(window, *keys):
    """Real key presses into the window, as a person would type them."""
    # A click on the box's edge (no control there) makes it the active window even when
    # another program took the focus meanwhile.
    xdotool("mousemove", "--window", window, "8", "8", "click", "1")
    if xdotool("windowfocus", "--sync", window).returncode != 0:
        return  # gone meanwhile: the keys would reach whatever has the focus
    time.sleep(0.2)
    xdotool("key", "--delay", "120", *keys)


def press_until(window, keys, done, timeout=90, patience=8):
    """Presses the keys into the window until done() holds, and fails when it never does.
    On a busy display a press can land in another window, so one press is never trusted.
    The keys are pressed again whole: give ones that mean the same every time (Return,
    or a button's access letter such as "n" for No), never a move such as Tab that would
    walk past the button on a second round."""
    deadline = time.time() + timeout
    while not done():
        if time.time() > deadline:
            raise AssertionError(f"window {window}: {keys} had no effect for {timeout} s")
        press(window, *keys)
        # Time for the press to work before a second one, which could reach the next
        # window once this one has closed.
        round_end = min(deadline, time.time() + patience)
        while not done() and time.time() < round_end:
            time.sleep(0.1)


def answer(window, *keys, timeout=90):
    """Answers a box: presses the keys until the box is gone."""
    press_until(window, keys, lambda: not is_shown(window), timeout)


# The stub's own exit codes (README, "Exit codes"). Under Wine the unix exit status
# carries only the low 8 bits of a Windows exit code; the full code is in the trace line
# " ==== STUB EXIT CODE ====> N".
EXIT = {
    "DamagedPackage": 9101, "CutPackage": 9102, "RefusedEntry": 9103, "WriteFailed": 9104,
    "Cancelled": 9105, "NoSpace": 9106, "EngineMissing": 9107, "EngineNotStarted": 9108,
    "RelaunchFailed": 9109, "DownloadFailed": 9110, "BadToken": 9111, "AlreadyRunning": 9112,
    "AgentFailed": 9114, "InternalError": 9115,
    "NoMainWindow": 9116,
}


def wine_status(outcome):
    """The unix exit status that the stub's code for the outcome arrives as under Wine."""
    return EXIT[outcome] & 0xFF


def exit_code_line(outcome):
    return " ==== STUB EXIT CODE ====> %d\n" % EXIT[outcome]
