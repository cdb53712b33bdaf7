"""The update of the installed demo product from version 100 to 101 through its update
agent, served by nginx: the plain agent starts its X_ copy, which probes at its fourth
tick, asks (a real key press), downloads the update setup, ends the product, runs the
update through the reference engine, records the new version and restarts the product;
a listener registered through "/WM_MSG=" receives 40, 41 and 42 with 1 and 2 around each
phase. Then the faults: server down, no update description (404), a cut update file, a
wrong token and a user who says no leave the product as it was."""
import contextlib
import glob
import os
import re
import shutil
import subprocess
import time
import unittest

import setup_e2e as S
from melvox_e2e import BIN, DebugViewer, prefix_c, scratch_dir, wine, wine_env, wine_start, winpath
from test_agent_relay import read_ini, uitest, wait_gone
from test_shutdown import pack_demo
from test_startup_roles import stop_x_copy
from webserver import Nginx, site_folder

V1_DATA = b"demo data\r\n" * 1000
V2_DATA = b"demo data, version 101\r\n" * 1000
UPDATE_NAME = "melvox-demo-update.exe"
BOX_TITLE = "Melvox Demo Update"
QUESTION = BOX_TITLE + "$"  # also the attention box's title
ERROR = BOX_TITLE + " - Error"


def info_text(location, size, **over):
    keys = {
        "DownloadURL_UPDATE": location, "NameOfUpdateFile": UPDATE_NAME,
        "SizeOfUpdateFile": str(size), "VersionNew": "101", "Stamp": "2",
        "RequestConfirmationBeforeDownload": "1", "RequestConfirmationBeforeInstall": "0",
        "BackgroundUpdate": "1", "ShutDownMethod": "Using WM_CLOSE", "RestartProcess": "1",
        "RunningProcess": "<InstallDir>\\MelvoxDemo.exe", "ProgramName": "Melvox Demo",
        "InformFinish": "0",
    }
    keys.update(over)
    return "[NewSetup]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())


@contextlib.contextmanager
def registry_test_mode(root, folder):
    """Test mode for today under the registry root ("HKLM" or "HKCU"), reading folder."""
    key = root + r"\Software\Lorvane\Melvox\AutoUpdate"
    values = {"TestMode": "1", "TestModeDate": time.strftime("%d-%b-%Y").upper(), "TestModeURL": winpath(folder)}
    for name, value in values.items():
        wine(["reg", "add", key, "/v", name, "/d", value, "/f"], check=True)
    try:
        yield
    finally:
        wine(["reg", "delete", key, "/f"])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def set_original(path, **values):
    """Rewrites keys of [OriginalSetup] in the saved update description."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    for key, value in values.items():
        text, n = re.subn(rf"(?m)^{key}=.*$", f"{key}={value}", text)
        if not n:
            text = text.replace("[OriginalSetup]\n", f"[OriginalSetup]\n{key}={value}\n", 1)
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write(text)


class AgentSite(unittest.TestCase):
    """Version 100 of the demo installed with its agent, whose update location an nginx
    serves; version 101 and a same-product package of someone else's token packed."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("update")
        cls.target = os.path.join(cls.dir, "Melvox Demo")
        cls.site = site_folder("update", {})
        os.makedirs(os.path.join(cls.site, "upd"))
        cls.web = Nginx(cls.site)
        cls.web.__enter__()
        cls.location = cls.web.url("upd")
        setup = pack_demo(os.path.join(cls.dir, "v1"), winpath(cls.target), data=V1_DATA,
                          UpdateLocation=cls.location)
        code = S.start_stub(setup, "/hide").wait(timeout=180)
        assert code == 0, code
        cls.update = pack_demo(os.path.join(cls.dir, "v2"), winpath(cls.target), data=V2_DATA,
                               UpdateLocation=cls.location, VersionOriginal="101")
        cls.wrong_token = pack_demo(os.path.join(cls.dir, "v2-other"), winpath(cls.target),
                                    data=V2_DATA, UpdateLocation=cls.location,
                                    VersionOriginal="101", UpdateToken="someone-else")
        cls.original = os.path.join(cls.target, "melvox-demo.original")

    @classmethod
    def tearDownClass(cls):
        cls.web.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.site, ignore_errors=True)

    def tearDown(self):
        stop_x_copy(self.target, "DemoAgent.exe")
        wine(["taskkill", "/im", "MelvoxDemo.exe"], timeout=60)

    def publish(self, update_bytes, **info):
        upd = os.path.join(self.site, "upd")
        write_bytes(os.path.join(upd, UPDATE_NAME), update_bytes)
        with open(os.path.join(upd, "melvox-demo.info"), "w", newline="") as f:
            f.write(info_text(self.location, info.pop("size", len(update_bytes)), **info))

    def data(self):
        with open(os.path.join(self.target, "sample", "data.bin"), "rb") as f:
            return f.read()

    def run_agent(self, *switches, boxes=(), shot=None, timeout=180, until=None, after_boxes=None):
        """Starts the plain agent with a listener; answers each box (title regex, keys) in
        turn; calls after_boxes(viewer) after them; returns (trace, notifications) once the copy
        has ended (and the trace holds until, when given)."""
        inbox = uitest("agent", "--inbox", "--seconds", str(timeout))
        m = re.match(r"inbox window=(\d+) message=(\d+)", inbox.stdout.readline())
        x_exe = os.path.join(self.target, "X_DemoAgent.exe")
        with DebugViewer() as viewer:
            agent = wine_start([os.path.join(self.target, "DemoAgent.exe"),
                                f"/WM_MSG={m.group(1)}:{m.group(2)}", *switches])
            self.assertEqual(agent.wait(timeout=120), 0)
            # shot: a screenshot of the first box, or {box index: name}
            shots = shot if isinstance(shot, dict) else {0: shot} if shot else {}
            # A box is (title regex, keys) or (title regex, keys, action(viewer) done while it is up).
            for i, (title, keys, *action) in enumerate(boxes):
                box = S.wait_window(title, timeout=60)
                for act in action:
                    act(viewer)
                if shots.get(i):
                    time.sleep(0.5)
                    S.screenshot(shots[i])
                S.answer(box, *keys)
            if after_boxes:
                after_boxes(viewer)
            viewer.wait_for(' ==== STUB END ====> "' + winpath(x_exe), timeout=timeout)
            if until:
                viewer.wait_for(until, timeout=timeout)
            text = viewer.text()
        out, _ = inbox.communicate(timeout=timeout)
        notes = [(int(a), int(b)) for a, b in re.findall(r"^note (\d+) (-?\d+)$", out, re.M)]
        return text, notes



class DemoUpdate(AgentSite):
    def test_1_update_from_100_to_101(self):
        update = read_bytes(self.update)
        # The update asks to remove the product's two shortcuts: the one in the Start menu
        # goes, the one the saved description names elsewhere stays.
        menus = glob.glob(os.path.join(prefix_c(), "users", "*", "AppData", "Roaming", "Microsoft", "Windows",
                                       "Start Menu", "Programs"))
        self.assertTrue(menus)
        links = [os.path.join(menus[0], "Melvox Demo Startup.lnk"), os.path.join(self.dir, "elsewhere.lnk")]
        for link in links:
            write_bytes(link, b"link")
        with open(self.original, "a", newline="") as f:
            f.write("[UnInstall]\r\nStartUpLink=%s\r\nCheckforNewUpdateLink=%s\r\n" % tuple(map(winpath, links)))
        self.publish(update, RemoveStartUpShortcut="1", RemoveCheckForNewUpdateShortcut="1")
        product = wine_start([os.path.join(self.target, "MelvoxDemo.exe")])
        S.wait_window("^Melvox Demo$", timeout=60)
        # The agent relaunches itself after an update, with its overrides, and that one
        # starts a copy after its ten-second wait: the run ends when it has (the copy is
        # then there for tearDown to stop, not left to meet the next scenario).
        relaunched = ' ==== STUB END ====> "%s" /_ZZ=99 /WAIT=10 ' % winpath(os.path.join(self.target, "DemoAgent.exe"))
        text, notes = self.run_agent(boxes=[(QUESTION, ["Return"])], shot="agent-update-question.png",
                                     until=relaunched)
        # The copy counted its ticks from -3 and probed at the fourth.
        self.assertRegex(text, r"(?m)^\d+ AutoUpdateTimerCount=1\n\d+ ShotTimeStatus=1$")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        for marker in range(4, 14):
            self.assertIn(f" ==== PerformAutoUpdate-{marker} ====", text)
        self.assertRegex(text, r"(?m)^TRUE TRUE >" + re.escape(winpath(self.target)) + r"\\MelvoxDemo\.exe<$")
        self.assertEqual([n for n in notes if n[0] in (40, 41, 42, 43)],
                         [(40, 1), (40, 2), (41, 1), (41, 2), (42, 1), (42, 2), (43, 0)], notes)
        # The old product ended for the update, a new one runs.
        product.wait(timeout=60)
        S.wait_window("^Melvox Demo$", timeout=60)
        self.assertEqual(self.data(), V2_DATA)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")
        self.assertFalse(os.path.exists(os.path.join(self.target, UPDATE_NAME)))
        self.assertEqual([os.path.exists(link) for link in links], [False, True])
        self.assertIn('DemoAgent.exe" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|<', text)

    def test_2_faults_leave_the_product_as_it_was(self):
        update = read_bytes(self.update)
        html = b"<html><head><title>404 Not Found</title></head><body>gone</body></html>"
        yes, no = (QUESTION, ["Return"]), (QUESTION, ["n"])
        # A background run shows no error box: the refusal goes to the trace and the log.
        refused = [yes]
        product = os.path.join(self.target, "MelvoxDemo.exe")
        cases = [
            # name, what is published, boxes answered, decision code, saved stamp, failed
            # (a failed update records its stamp, and is tried again after the re-ask interval)
            ("no update description", lambda: os.remove(os.path.join(self.site, "upd", "melvox-demo.info")),
             [], 0, "1", False),
            ("an error page served as the description",
             lambda: write_bytes(os.path.join(self.site, "upd", "melvox-demo.info"), html),
             [], 0, "1", False),
            # Read into memory, a description is cut off at 1 MB: the agent lives on.
            ("a description larger than any",
             lambda: write_bytes(os.path.join(self.site, "upd", "melvox-demo.info"),
                                 b"[NewSetup]\r\n" + b";" * (2 << 20)),
             [], 0, "1", False),
            ("update server down",
             lambda: self.publish(update, DownloadURL_UPDATE="http://127.0.0.1:1/none"), [], 5, "1", False),
            ("a cut update file", lambda: self.publish(update[:-50], size=len(update)), refused, 6, "2", True),
            ("a wrong token", lambda: self.publish(read_bytes(self.wrong_token)), refused, 6, "2", True),
            # A description may name the file's SHA-256; a file that is not that one never runs.
            ("a wrong SHA-256", lambda: self.publish(update, SHA256OfUpdateFile="0" * 64), refused, 6, "2", True),
            # Served under the product's own name: fetched into the agent's private folder,
            # refused there, and the product never touched.
            ("an update named like the product",
             lambda: (write_bytes(os.path.join(self.site, "upd", "MelvoxDemo.exe"), b"junk" * 1000),
                      self.publish(update, NameOfUpdateFile="MelvoxDemo.exe", size=4000)),
             refused, 6, "2", True),
            # A "No" is the user's answer: the offer waits for the re-ask interval.
            ("the user says no", lambda: self.publish(update), [no], 6, "2", False),
            # A manual check (/TEST=2) asks first, and says when there is nothing newer.
            ("a manual check finds nothing newer", lambda: self.publish(update, VersionNew="100"),
             [yes, (QUESTION, ["Return"])], 3, "1", False),
            # A failure is never told as "nothing newer": the update file is gone.
            ("a manual check finds the update file missing",
             lambda: (self.publish(update), os.remove(os.path.join(self.site, "upd", UPDATE_NAME))),
             [yes, (ERROR, ["Return"])], 5, "1", False),
        ]
        for name, publish, boxes, code, stamp, failed in cases:
            with self.subTest(name):
                set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0",
                             FailedStamp="0")
                self.publish(update)
                publish()
                before = self.data(), read_bytes(product)
                # One probe now; the copy started for it ends two ticks later.
                manual = name.startswith("a manual check")
                text, notes = self.run_agent("/TEST=2" if manual else "/TEST=1", boxes=boxes)
                self.assertRegex(text, rf"(?m)^\d+ GetOkToPerformAU={code}$")
                self.assertNotIn("PerformAutoUpdate-10", text)
                if name == "a description larger than any":
                    self.assertIn("(more than the 1048576 bytes allowed)", text)
                if name == "an update named like the product":
                    self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: into .+\\DL_\d+\\MelvoxDemo\.exe$")
                self.assertNotIn((42, 1), notes)
                self.assertEqual((self.data(), read_bytes(product)), before)
                saved = read_ini(self.original)["OriginalSetup"]
                self.assertEqual(saved["VersionOriginal"], "100")
                self.assertEqual(saved["Stamp"], stamp)
                self.assertFalse(os.path.exists(os.path.join(self.target, UPDATE_NAME)))
                # A failed update ends the copy with AgentFailed, a refusal does not.
                self.assertEqual(" ==== STUB EXIT CODE ====> 9114" in text, failed, text[-3000:])

    def test_3_manual_check_in_test_mode_reads_the_test_folder(self):
        # The registry switch holds only for today; its folder replaces every location.
        data = b"demo data, from the test folder\r\n" * 1000
        folder = os.path.join(self.dir, "test-folder")
        os.makedirs(folder)
        update = pack_demo(os.path.join(self.dir, "v2-test"), winpath(self.target), data=data,
                           UpdateLocation=self.location, VersionOriginal="101")
        shutil.copy(update, os.path.join(folder, UPDATE_NAME))
        with open(os.path.join(folder, "melvox-demo.info"), "w", newline="") as f:
            f.write(info_text("http://127.0.0.1:1/none", os.path.getsize(update)))
        set_original(self.original, VersionOriginal="100", Stamp="1", FailedStamp="0")
        with registry_test_mode("HKLM", folder):
            # /TEST=2: a manual check; it asks first (with the test-mode notice), skips the
            # question before the download and tells the user when it is done.
            text, notes = self.run_agent("/TEST=2", boxes=[(QUESTION, ["Return"]), (QUESTION, ["Return"])])
        self.assertIn(" DownloadFileAU: " + winpath(folder) + "\\melvox-demo.info\n", text)
        self.assertIn(" DownloadFileAU: " + winpath(folder) + "\\" + UPDATE_NAME + "\n", text)
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertEqual(self.data(), data)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")
        phases = [n for n in notes if n[0] in (40, 41, 42)]
        self.assertEqual(phases[:6], [(40, 1), (40, 2), (41, 1), (41, 2), (42, 1), (42, 2)], notes)
        # Test mode probes every 5 s: the ticks before the copy ends may probe again, and
        # find nothing newer.
        self.assertEqual(phases[6:], [(40, 1), (40, 2)] * (len(phases[6:]) // 2), notes)
        self.assertNotRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$(?s:.*)^\d+ GetOkToPerformAU=6$")
        # A copy started for a check ends after it instead of relaunching the agent.
        self.assertNotIn("/_ZZ=99", text)

    def test_5_a_failed_update_waits_for_the_re_ask_interval(self):
        # Three probes of one description whose update fails: tried once, then left alone
        # until the re-ask interval has passed, and no box waits for anyone meanwhile.
        self.publish(read_bytes(self.wrong_token))
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0",
                     ReAskSecondsInterval="86400")
        codes = []
        for probe in range(3):
            if probe == 2:  # the interval has passed
                set_original(self.original, FailedSecondsLast="0")
            text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"])] if probe != 1 else [])
            codes.append(re.search(r"(?m)^\d+ GetOkToPerformAU=(\d)$", text).group(1))
            self.assertNotIn("PerformAutoUpdate-10", text)
        self.assertEqual(codes, ["6", "2", "6"])
        saved = read_ini(self.original)["OriginalSetup"]
        self.assertEqual((saved["Stamp"], saved["FailedStamp"]), ("2", "2"))

    def test_6_a_product_named_without_its_folder_is_closed_and_restarted(self):
        # "RunningProcess=MelvoxDemo.exe": the one in the product's folder, asked to close,
        # awaited and started again like a full path (by name alone it was never asked).
        self.publish(read_bytes(self.update), RunningProcess="MelvoxDemo.exe")
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        product = wine_start([os.path.join(self.target, "MelvoxDemo.exe")])
        S.wait_window("^Melvox Demo$", timeout=60)
        text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["Return"])])
        self.assertIn(" ==== PerformAutoUpdate-10 ====", text)
        self.assertRegex(text, r"(?m)^TRUE TRUE >" + re.escape(winpath(self.target)) + r"\\MelvoxDemo\.exe<$")
        product.wait(timeout=60)  # the old one was closed
        S.wait_window("^Melvox Demo$", timeout=60)  # and the updated one started
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")

    def test_4_a_notice_instead_of_an_update(self):
        upd = os.path.join(self.site, "upd")
        body = os.path.join(self.dir, "notice.txt")
        write_bytes(body, b"Melvox Demo 102 is out.")
        notice = os.path.join(upd, "notice.inf")
        run = subprocess.run([os.path.join(BIN, "melvox-pack"), "inform", "--from", self.update, body,
                              "-o", notice], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        with open(os.path.join(upd, "melvox-demo.info"), "w", newline="") as f:
            f.write(f"[General]\r\nAutoInform=1\r\n[NewSetup]\r\nDownloadURL_UPDATE={self.location}\r\n"
                    f"VersionNew=102\r\nStamp=7\r\n[AutoInform]\r\nNameOfInformFile=notice.inf\r\n"
                    f"SizeOfInformFile={os.path.getsize(notice)}\r\n"
                    "DownloadURL_INFORM=http://127.0.0.1:1/news\r\n")
        set_original(self.original, VersionOriginal="100", Stamp="1", FailedStamp="0")
        before = self.data()
        text, notes = self.run_agent("/TEST=1", boxes=[("^New Version$", ["Escape"])])
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertIn(" ==== PerformAutoInform-4 ====", text)
        self.assertNotIn("PerformAutoUpdate-4", text)
        self.assertEqual([n for n in notes if n[0] in (40, 41, 42)], [(40, 1), (40, 2), (41, 1), (41, 2)])
        # Shown once: recorded as seen apart from the installed version, nothing installed.
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "100")
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionInformed"], "102")
        self.assertEqual(self.data(), before)
        # A description that names another SHA-256 of the inform file: the file is deleted
        # and nothing is shown.
        with open(os.path.join(upd, "melvox-demo.info"), "a", newline="") as f:
            f.write("SHA256OfInformFile=%s\r\n" % ("ab" * 32))
        set_original(self.original, VersionOriginal="100", Stamp="1", VersionInformed="0")
        text, _ = self.run_agent("/TEST=1")
        self.assertRegex(text, r"DownloadFileAU: refused .+\\notice\.inf: SHA-256 [0-9a-f]{64} is not the (ab){32} ")
        self.assertNotIn(" ==== PerformAutoInform-3 ====", text)
        self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "100")
        self.assertFalse(os.path.exists(os.path.join(self.target, "notice.inf")))


if __name__ == "__main__":
    unittest.main()
