"""Fresh descriptions and cheap probes, under Wine against nginx on 127.0.0.1.

The demo product is installed from a package that carries two public keys, the vendor's
current key and the next one (a key rotation half done). Its agent refuses a signed
description that has expired or whose Serial is lower than one it accepted, and accepts
one signed with the next key. Its probes are conditional: a probe that finds nothing new
is answered 304 without a body (nginx's log shows it), the saved copy is checked again,
and a later release is still fetched and installed. A server that answers 503 with
Retry-After gets no probe before that time, and the background agent shows no box."""
import os
import re
import shutil
import time
import unittest

import setup_e2e as S
from melvox_e2e import DebugViewer, scratch_dir, visible_windows, wait_until, wine_start
from test_agent_relay import read_ini
import test_agent_update as AU
from test_agent_update import UPDATE_NAME, V2_DATA, read_bytes, set_original, write_bytes
from test_signed_update import install_keyed_demo, pack
from test_startup_roles import stop_x_copy
from webserver import Nginx, site_folder

INFO = "melvox-demo.info"
# The description answers 503 with Retry-After while a file "busy" lies in the site.
BUSY = """location = /upd/melvox-demo.info {
      if (-f $document_root/busy) { add_header Retry-After 6 always; return 503; }
    }"""


class FreshProbes(unittest.TestCase):
    def run_agent(self, *switches, **kw):
        try:
            return AU.DemoUpdate.run_agent(self, *switches, **kw)
        except AssertionError:
            # What the agent wrote and what the screen shows, for the failure's reader.
            S.screenshot("fresh-agent-stuck.png")
            log = os.path.join(self.target, "X_DemoAgent.log")
            if os.path.exists(log):
                shutil.copy(log, os.path.join(S.SHOTS, "fresh-agent.log"))
            raise

    data = AU.DemoUpdate.data
    tearDown = AU.DemoUpdate.tearDown

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("fresh")
        cls.site = site_folder("fresh", {})
        cls.upd = os.path.join(cls.site, "upd")
        os.makedirs(cls.upd)
        cls.key, cls.next_key = os.path.join(cls.dir, "current"), os.path.join(cls.dir, "next")
        pack("keygen", cls.key)
        pack("keygen", cls.next_key)
        keys = ",".join(read_bytes(k + ".pub").decode().strip() for k in (cls.key, cls.next_key))
        cls.web = Nginx(cls.site, extra=BUSY)
        cls.web.__enter__()
        cls.location = cls.web.url("upd")
        install_keyed_demo(cls, cls.location, keys)
        cls.info = os.path.join(cls.upd, INFO)

    @classmethod
    def tearDownClass(cls):
        stop_x_copy(cls.target, "DemoAgent.exe")
        cls.web.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.site, ignore_errors=True)

    def publish(self, version="101", key=None, options=(), **keys):
        shutil.copy(self.update, os.path.join(self.upd, UPDATE_NAME))
        values = dict(DownloadURL_UPDATE=self.location, VersionNew=version, Stamp=version, BackgroundUpdate="1",
                      ShutDownMethod="Using WM_CLOSE", RunningProcess="<InstallDir>\\MelvoxDemo.exe",
                      ProgramName="Melvox Demo", RequestConfirmationBeforeDownload="0")
        values.update(keys)
        pack("publish", os.path.join(self.upd, UPDATE_NAME), "-o", self.info, "--sign", (key or self.key) + ".key",
             *options, *("%s=%s" % kv for kv in values.items()))

    def info_value(self, key):
        return re.search(rb"(?m)^%s=(.*?)\r?$" % key.encode(), read_bytes(self.info)).group(1).decode()

    def saved(self):
        return read_ini(self.original)["OriginalSetup"]

    def reset(self, **keys):
        set_original(self.original, **dict(dict(VersionOriginal="100", Stamp="1", ProbeSecondsLast="0",
                                                FailedStamp="0", AcceptedSerial="0", ProbeNotBefore="0"), **keys))

    def info_requests(self, since=0):
        return [r for r in self.web.wire_log()[since:] if r["uri"].startswith("/upd/" + INFO)]

    def test_1_stale_descriptions_are_refused_and_the_next_key_is_accepted(self):
        def expired():
            self.publish()
            text = read_bytes(self.info).replace(b"[NewSetup]\r\n", b"[NewSetup]\r\nExpires=2026-01-01T00:00:00Z\r\n")
            write_bytes(self.info, text)
            pack("sign", "--key", self.key + ".key", self.info)  # signed as it stands: a replayed old one

        cases = [
            # name, publish, saved keys, reason of the refusal (None: accepted and installed)
            ("expired", expired, {},
             "it expired on 2026-01-01T00:00:00Z (a stale description replayed)"),
            ("lower serial replayed", lambda: self.publish(options=("--serial", "41")), {"AcceptedSerial": "42"},
             "its Serial 41 is lower than 42 already accepted (an old description replayed)"),
            ("signed by neither key", lambda: self.publish(key=os.path.join(self.dir, "stranger")), {},
             "signed by none of the package's 2 keys"),
            ("signed by the next key", lambda: self.publish(key=self.next_key, options=("--expires", "30d")), {},
             None),
        ]
        pack("keygen", os.path.join(self.dir, "stranger"))
        for name, publish, saved, why in cases:
            with self.subTest(name):
                self.reset(**saved)
                if name == "signed by neither key":
                    # publish refuses a key the setup does not carry: sign afterwards, as a forger would.
                    self.publish()
                    pack("sign", "--key", os.path.join(self.dir, "stranger") + ".key", self.info)
                else:
                    publish()
                before = self.data()
                text, _ = self.run_agent("/TEST=1")
                if why:
                    self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: The update description \S+melvox-demo\.info "
                                           r"was refused: " + re.escape(why) + r"\.$")
                    self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=0$")
                    self.assertEqual(self.data(), before)
                    self.assertFalse(os.path.exists(os.path.join(self.target, INFO)))
                    self.assertEqual(self.saved()["AcceptedSerial"], saved.get("AcceptedSerial", "0"))
                else:
                    self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
                    self.assertEqual(self.data(), V2_DATA)
                    self.assertEqual(self.saved()["AcceptedSerial"], self.info_value("Serial"))

    def test_2_a_probe_with_nothing_new_is_a_304_and_a_later_release_still_acts(self):
        # Version 100 is installed and the server offers 100: nothing to do.
        self.reset()
        self.publish(version="100")
        text, _ = self.run_agent("/TEST=1")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        self.assertTrue(self.saved()["InfoETag"])
        mark = len(self.web.wire_log())
        text, _ = self.run_agent("/TEST=1")
        self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: 304 Not Modified, the saved description stands: ")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        probe = self.web.wire_log()[mark:]
        info = [r for r in probe if r["uri"] == "/upd/" + INFO]
        self.assertEqual([(r["status"], r["body"]) for r in info], [(304, 0)], probe)
        self.assertNotIn("/upd/" + INFO + ".sig", [r["uri"] for r in probe])  # the saved signature serves
        self.assertLess(info[0]["sent"] + info[0]["received"], 1024)
        print("\nno-change probe on the wire: request %d B, answer %d B" % (info[0]["received"], info[0]["sent"]))
        # The vendor publishes 101: the next probe fetches it (200) and installs it.
        self.publish(version="101")
        mark = len(self.web.wire_log())
        text, _ = self.run_agent("/TEST=1")
        # (The relaunched agent may probe once more: the engine wrote a saved description without validators.)
        self.assertEqual([r["status"] for r in self.info_requests(mark) if r["uri"] == "/upd/" + INFO][0], 200)
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertEqual(self.data(), V2_DATA)

    def test_3_a_saved_copy_that_expired_since_is_refused_on_a_304(self):
        self.reset()
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 30))
        self.publish(version="100")
        write_bytes(self.info, read_bytes(self.info).replace(b"[NewSetup]\r\n",
                                                             b"[NewSetup]\r\nExpires=%s\r\n" % expires.encode()))
        pack("sign", "--key", self.key + ".key", self.info)
        text, _ = self.run_agent("/TEST=1")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        # The clock passes the expiry: the server still says "not modified", the saved copy is refused.
        wait_until(lambda: time.gmtime() > time.strptime(expires, "%Y-%m-%dT%H:%M:%SZ"), 60, "the expiry")
        text, _ = self.run_agent("/TEST=1")
        self.assertIn("304 Not Modified", text)
        self.assertRegex(text, r"was refused: it expired on " + re.escape(expires))
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=0$")
        self.assertFalse(os.path.exists(os.path.join(self.target, INFO)))
        self.assertEqual(self.saved()["InfoETag"], "")  # the next probe asks unconditionally

    def test_4_a_busy_server_postpones_the_next_probe_without_a_box(self):
        self.reset(ProbeSecondsInterval="2", ProbeSecondsLast="1")
        self.publish(version="100")
        busy = os.path.join(self.site, "busy")
        write_bytes(busy, b"")
        mark = len(self.web.wire_log())
        try:
            with DebugViewer() as viewer:
                self.assertEqual(wine_start([os.path.join(self.target, "DemoAgent.exe")]).wait(timeout=120), 0)
                first = wait_until(lambda: self.info_requests(mark), timeout=120, what="the first probe")[0]
                self.assertEqual(first["status"], 503)
                os.remove(busy)
                second = wait_until(lambda: self.info_requests(mark)[1:], timeout=120, what="the second probe")[0]
                wait_until(lambda: "GetOkToPerformAU=3" in viewer.text(), timeout=120, what="the probe after the rest")
                text = viewer.text()
                self.assertEqual(visible_windows(AU.ERROR) + visible_windows(AU.QUESTION), [])
        finally:
            stop_x_copy(self.target, "DemoAgent.exe")
            if os.path.exists(busy):
                os.remove(busy)
        self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: postponed: The update server is busy \(HTTP 503\): "
                               r"the next probe waits 6 s \(Retry-After: 6\)$")
        # Every two seconds otherwise; the server asked for six.
        self.assertGreaterEqual(second["time"] - first["time"], 5.9)
        self.assertIn(second["status"], (200, 304))
        self.reset(ProbeSecondsInterval="86400")

    def test_5_a_manual_check_shows_why_a_stale_description_was_refused(self):
        self.reset(AcceptedSerial="99999999999999")
        self.publish()
        text, _ = self.run_agent("/TEST=2", boxes=[(AU.QUESTION, ["Return"]), (AU.ERROR, ["Return"])],
                                 shot={1: "fresh-serial-refused.png"})
        self.assertIn("was refused: its Serial ", text)
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=0$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
