"""melvox-pack check against a good release and against each broken one, served by nginx
on 127.0.0.1 (and from a folder before the upload): every check prints one line, and a
release an agent would fail on exits 1 with the line that says why. The table of cases,
their failing lines and exit codes is printed for the docs."""
import os
import shutil
import subprocess
import unittest

from melvox_e2e import BIN, scratch_dir
from test_agent_update import UPDATE_NAME, V2_DATA, read_bytes, write_bytes
from test_shutdown import pack_demo
from test_signed_update import pack
from webserver import Nginx, site_folder

PACK = os.path.join(BIN, "melvox-pack")
INFO = "melvox-demo.info"


class ReleaseCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("check")
        cls.key, cls.other = os.path.join(cls.dir, "vendor"), os.path.join(cls.dir, "other")
        pack("keygen", cls.key)
        pack("keygen", cls.other)
        cls.site = site_folder("check", {})
        cls.upd = os.path.join(cls.site, "upd")
        os.makedirs(cls.upd)
        cls.web = Nginx(cls.site)
        # The same files from a server that does not give ranges.
        cls.no_ranges = Nginx(cls.site, extra="max_ranges 0;")
        # And from one that never answers a conditional request with 304.
        cls.no_304 = Nginx(cls.site, extra="etag off; if_modified_since off;")
        cls.servers = (cls.web, cls.no_ranges, cls.no_304)
        for web in cls.servers:
            web.__enter__()
        public = read_bytes(cls.key + ".pub").decode().strip()
        keyed = dict(UpdateLocation=cls.web.url("upd"), UpdateToken="melvox-demo-2026\nPublicKey=" + public)
        cls.setup = pack_demo(os.path.join(cls.dir, "v1"), "C:\\Melvox Demo", **keyed)
        cls.update = pack_demo(os.path.join(cls.dir, "v2"), "C:\\Melvox Demo", data=V2_DATA, VersionOriginal="101",
                               **keyed)

    @classmethod
    def tearDownClass(cls):
        for web in cls.servers:
            web.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.site, ignore_errors=True)

    def publish(self, *options, web=None):
        shutil.copy(self.update, os.path.join(self.upd, UPDATE_NAME))
        pack("publish", os.path.join(self.upd, UPDATE_NAME), "-o", os.path.join(self.upd, INFO), "--sign",
             self.key + ".key", *options, "DownloadURL_UPDATE=" + (web or self.web).url("upd"), "VersionNew=101")

    def check(self, location, *extra):
        run = subprocess.run([PACK, "check", location, "--setup", self.setup, *extra], capture_output=True, text=True,
                             timeout=120)
        return run.returncode, run.stdout + run.stderr

    def test_good_and_broken_releases(self):
        info = os.path.join(self.upd, INFO)

        def expired():
            self.publish()
            write_bytes(info, read_bytes(info).replace(b"[NewSetup]\r\n", b"[NewSetup]\r\nExpires=2026-01-01T00:00:00Z\r\n"))
            pack("sign", "--key", self.key + ".key", info)

        def changed_file():
            self.publish()
            data = bytearray(read_bytes(self.update))
            data[len(data) // 2] ^= 1
            write_bytes(os.path.join(self.upd, UPDATE_NAME), bytes(data))

        def stale_sig():
            # An edge that caches the .sig longer than the description serves yesterday's .sig.
            self.publish("--serial", "1")
            old = read_bytes(info + ".sig")
            self.publish("--serial", "2")
            write_bytes(info + ".sig", old)

        def notice(body):
            if os.path.exists(info):
                os.remove(info)
            write_bytes(os.path.join(self.dir, "notice.txt"), body)
            pack("inform", "--from", self.setup, os.path.join(self.dir, "notice.txt"), "-o",
                 os.path.join(self.upd, "notice.inf"), "--sign", self.key + ".key", "--info", info,
                 "DownloadURL_UPDATE=" + self.web.url("upd"), "VersionNew=101", "NameOfInformFile=notice.inf")

        def no_serial_check():
            self.publish("--expires", "30d")

        cases = [
            # name, prepare, where, extra arguments, exit code, the line that must appear
            ("good release", no_serial_check, self.web.url("upd"), (), 0, "ok    not-modified"),
            ("good release, from the folder", self.publish, self.upd, (), 0, "ok    server       not checked"),
            ("wrong key", self.publish, self.web.url("upd"), ("--key", self.other + ".pub"), 1,
             "FAIL  signature    %s.sig: the signature does not match" % self.web.url("upd/" + INFO)),
            ("stale .sig from a cache", stale_sig, self.web.url("upd"), (), 1,
             "FAIL  signature    %s.sig: the signature does not match" % self.web.url("upd/" + INFO)),
            ("wrong hash", changed_file, self.web.url("upd"), (), 1, "FAIL  file         %s has SHA-256 "
             % self.web.url("upd/" + UPDATE_NAME)),
            ("server without ranges", lambda: self.publish(web=self.no_ranges), self.no_ranges.url("upd"), (), 1,
             "FAIL  ranges       a Range request is answered HTTP 200 without the range"),
            ("server without 304", lambda: self.publish(web=self.no_304), self.no_304.url("upd"), (), 1,
             "FAIL  not-modified a repeated conditional request is answered HTTP 200: every probe fetches"),
            ("expired", expired, self.web.url("upd"), (), 1,
             "FAIL  freshness    the description is refused: it expired on 2026-01-01T00:00:00Z"),
            ("notice", lambda: notice(b"Version 101 is out.\r\n"), self.web.url("upd"), (), 0,
             "ok    token        the file carries the setup's update token"),
            # An agent shows no notice over 256 KB (it froze the dialog): the release says so.
            ("notice too large", lambda: notice(b"x" * (256 * 1024 + 1)), self.web.url("upd"), (), 1,
             "FAIL  token        notice.inf: agents do not show this notice: "),
            ("nothing published", lambda: os.remove(info), self.web.url("upd"), (), 1,
             "FAIL  description  %s answered HTTP 404" % self.web.url("upd/" + INFO)),
        ]
        table = []
        for name, prepare, where, extra, code, line in cases:
            with self.subTest(name):
                prepare()
                got, out = self.check(where, *extra)
                self.assertEqual(got, code, out)
                self.assertIn(line, out)
                failing = [l for l in out.splitlines() if l.startswith("FAIL")]
                self.assertEqual(len(failing), 0 if code == 0 else 1, out)  # each fault is named once
                table.append((name, got, failing[0] if failing else out.splitlines()[-1]))
        # The fetched update file was checked beside the setup and is gone again.
        self.assertEqual([n for n in os.listdir(os.path.dirname(self.setup)) if ".check-" in n], [])
        print("\n| release | exit | message |\n|---|---|---|")
        for name, got, message in table:
            print("| %s | %d | `%s` |" % (name, got, message.replace("|", "\\|")))

    def test_bad_command_lines(self):
        cases = [((), 2), (("--setup",), 2), ((self.web.url("upd"),), 2),
                 ((self.web.url("upd"), "--setup", os.path.join(self.dir, "missing.exe")), 3),
                 ((self.web.url("upd"), "--setup", self.setup, "--key", os.path.join(self.dir, "none.pub")), 3)]
        for args, code in cases:
            with self.subTest(args):
                run = subprocess.run([PACK, "check", *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
