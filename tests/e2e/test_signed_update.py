"""Signed update descriptions and hashed update files. The demo product is installed from
a package that carries a public key (made with melvox-pack keygen): its agent acts only on
an update description signed with that key (melvox-pack publish --sign), that is not older
than the installed version and that names the SHA-256 of the update file; and it runs an
update file only when its SHA-256 is the one named. Each refusal leaves the product as it
was, writes its reason to the trace and the agent log, and shows no box in a background
run; a manual check shows it in the error box. Only the valid, newer description acts."""
import os
import re
import shutil
import subprocess
import unittest

import setup_e2e as S
from melvox_e2e import BIN, scratch_dir, winpath
from test_agent_relay import read_ini
import test_agent_update as AU  # as a module: its scenarios are not run again here
from test_agent_update import ERROR, QUESTION, UPDATE_NAME, V1_DATA, V2_DATA, read_bytes, set_original, write_bytes
from test_shutdown import pack_demo
from webserver import Nginx, site_folder

PACK = os.path.join(BIN, "melvox-pack")


def pack(*args, check=True):
    run = subprocess.run([PACK, *args], capture_output=True, text=True)
    if check and run.returncode != 0:
        raise AssertionError("melvox-pack %s failed: %s%s" % (args[0], run.stderr, run.stdout))
    return run


def install_keyed_demo(cls, location, public):
    """Installs version 100 of the demo into cls.dir from a package whose agent probes
    location and carries the public key text(s) (the key is one more [Settings] line of the
    manifest), and packs version 101 with the same settings as cls.update."""
    keyed = dict(UpdateLocation=location, UpdateToken="melvox-demo-2026\nPublicKey=" + public)
    cls.target = os.path.join(cls.dir, "Melvox Demo")
    setup = pack_demo(os.path.join(cls.dir, "v1"), winpath(cls.target), data=V1_DATA, **keyed)
    code = S.start_stub(setup, "/hide").wait(timeout=180)
    assert code == 0, code
    cls.update = pack_demo(os.path.join(cls.dir, "v2"), winpath(cls.target), data=V2_DATA,
                           VersionOriginal="101", **keyed)
    cls.original = os.path.join(cls.target, "melvox-demo.original")


class SignedUpdate(unittest.TestCase):
    run_agent = AU.DemoUpdate.run_agent
    data = AU.DemoUpdate.data
    tearDown = AU.DemoUpdate.tearDown

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("signed")
        cls.site = site_folder("signed", {})
        cls.upd = os.path.join(cls.site, "upd")
        os.makedirs(cls.upd)
        cls.key = os.path.join(cls.dir, "vendor")
        cls.other = os.path.join(cls.dir, "someone-else")
        pack("keygen", cls.key)
        pack("keygen", cls.other)
        with open(cls.key + ".pub") as f:
            public = f.read().strip()
        cls.web = Nginx(cls.site)
        cls.web.__enter__()
        cls.location = cls.web.url("upd")
        install_keyed_demo(cls, cls.location, public)
        cls.info = os.path.join(cls.upd, "melvox-demo.info")

    @classmethod
    def tearDownClass(cls):
        cls.web.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.site, ignore_errors=True)

    def publish(self, version="101", key=None, **keys):
        """The update file and its description, signed with key (the vendor's by default)."""
        shutil.copy(self.update, os.path.join(self.upd, UPDATE_NAME))
        # The vendor's choice: no question before the download (publish asks by default).
        values = dict(DownloadURL_UPDATE=self.location, VersionNew=version, Stamp="2", BackgroundUpdate="1",
                      ShutDownMethod="Using WM_CLOSE", RunningProcess="<InstallDir>\\MelvoxDemo.exe",
                      ProgramName="Melvox Demo", RequestConfirmationBeforeDownload="0")
        values.update(keys)
        pack("publish", os.path.join(self.upd, UPDATE_NAME), "-o", self.info, "--sign", (key or self.key) + ".key",
             *("%s=%s" % kv for kv in values.items()))

    def sign(self, key=None):
        pack("sign", "--key", (key or self.key) + ".key", self.info)

    def changed_update(self):
        """The update with one byte in its middle changed: same token, same size."""
        data = bytearray(read_bytes(self.update))
        data[len(data) // 2] ^= 1
        return bytes(data)

    def edit_info(self, old, new):
        text = read_bytes(self.info)
        self.assertIn(old, text)
        write_bytes(self.info, text.replace(old, new))

    def test_1_only_a_valid_newer_signed_description_acts(self):
        sig = self.info + ".sig"
        cases = [
            # name, publish, reason in the trace, decision code, boxes, exit code 9114
            ("missing", lambda: (self.publish(), os.remove(sig)), "no signature", 0, [], False),
            # publish refuses a key that does not match the setup's; a signature made
            # afterwards with another key still reaches the agent.
            ("wrong key", lambda: (self.publish(), self.sign(key=self.other)), "the signature does not match", 0, [],
             False),
            ("tampered description", lambda: (self.publish(), self.edit_info(b"VersionNew=101", b"VersionNew=109")),
             "the signature does not match", 0, [], False),
            ("tampered signature",
             lambda: (self.publish(), write_bytes(sig, read_bytes(sig)[:5] + b"0" + read_bytes(sig)[6:]
                                                  if read_bytes(sig)[5:6] != b"0" else
                                                  read_bytes(sig)[:5] + b"1" + read_bytes(sig)[6:])),
             "the signature does not match", 0, [], False),
            # An old signed description served again to an agent that has moved on.
            ("replayed older", lambda: (self.publish(), set_original(self.original, VersionOriginal="102")),
             "VersionNew 101 is older than the installed version 102 (an old description replayed)", 0, [], False),
            ("signed without the update file's SHA-256",
             lambda: (self.publish(), self.edit_info(b"SHA256OfUpdateFile=", b"X-Removed="), self.sign()),
             "it names no SHA-256 of the update file", 0, [], False),
            # Signed, newer, but the file on the server is not the one it names.
            ("an update file with another SHA-256",
             lambda: (self.publish(), write_bytes(os.path.join(self.upd, UPDATE_NAME), self.changed_update())),
             None, 6, [], True),
        ]
        for name, publish, why, code, boxes, failed in cases:
            with self.subTest(name):
                set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0",
                             FailedStamp="0")
                publish()
                before = self.data()
                installed = read_ini(self.original)["OriginalSetup"]["VersionOriginal"]
                text, _ = self.run_agent("/TEST=1", boxes=boxes)
                self.assertRegex(text, rf"(?m)^\d+ GetOkToPerformAU={code}$")
                if why:
                    self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: The update description \S+melvox-demo\.info "
                                           r"was refused: " + re.escape(why) + r"\.$")
                    # Refused and removed: nothing unverified stays to be read.
                    self.assertFalse(os.path.exists(os.path.join(self.target, "melvox-demo.info")))
                else:
                    self.assertRegex(text, r"DownloadFileAU: refused .+\\" + re.escape(UPDATE_NAME) +
                                     r": SHA-256 [0-9a-f]{64} is not the [0-9a-f]{64} announced")
                self.assertNotIn("PerformAutoUpdate-10", text)
                self.assertEqual(self.data(), before)
                self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], installed)
                self.assertFalse(os.path.exists(os.path.join(self.target, UPDATE_NAME)))
                self.assertEqual(" ==== STUB EXIT CODE ====> 9114" in text, failed, text[-3000:])
        with self.subTest("valid and newer"):
            set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
            self.publish()
            text, _ = self.run_agent("/TEST=1")
            self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
            self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: signature OK: \S+melvox-demo\.info\.sig$")
            self.assertIn("PerformAutoUpdate-10", text)
            self.assertEqual(self.data(), V2_DATA)
            self.assertEqual(read_ini(self.original)["OriginalSetup"]["VersionOriginal"], "101")

    def test_2_a_manual_check_shows_the_refusal(self):
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0")
        self.publish()
        os.remove(self.info + ".sig")
        text, _ = self.run_agent("/TEST=2", boxes=[(QUESTION, ["Return"]), (ERROR, ["Return"])],
                                 shot={1: "signed-update-refused.png"})
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=0$")
        self.assertIn("was refused: no signature.", text)

    def test_3_a_signed_notice_from_inform(self):
        # inform --info writes the VersionNew and Stamp a keyed agent needs, and signs.
        body = os.path.join(self.dir, "notice.txt")
        write_bytes(body, b"Melvox Demo 101 is out.")
        pack("inform", "--from", self.update, body, "-o", os.path.join(self.upd, "notice.inf"), "--sign",
             self.key + ".key", "--info", self.info, "DownloadURL_UPDATE=" + self.location,
             "NameOfInformFile=notice.inf", "VersionNew=101", "Stamp=3")
        set_original(self.original, VersionOriginal="100", Stamp="1", ProbeSecondsLast="0", FailedStamp="0",
                     VersionInformed="0")
        before = self.data()
        text, _ = self.run_agent("/TEST=1", boxes=[("^New Version$", ["Escape"])])
        self.assertRegex(text, r"(?m)^\d+ DownloadFileAU: signature OK: \S+melvox-demo\.info\.sig$")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertIn(" ==== PerformAutoInform-4 ====", text)
        # Seen, not installed: the signed 101 update is still offered after the notice.
        saved = read_ini(self.original)["OriginalSetup"]
        self.assertEqual((saved["VersionOriginal"], saved["VersionInformed"]), ("100", "101"))
        self.assertEqual(self.data(), before)
        self.publish(RequestConfirmationBeforeDownload="1")
        text, _ = self.run_agent("/TEST=1", boxes=[(QUESTION, ["n"])])  # offered; the user says no
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertEqual(self.data(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
