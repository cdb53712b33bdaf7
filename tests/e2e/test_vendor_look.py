"""A vendor's setup carries the vendor's icon and version information, and the agent it
installs can be signed. Read back with independent readers (python3-pefile, icoutils'
wrestool, GetFileVersionInfo under Wine), seen in a screenshot of the progress window,
signed and verified with osslsigncode; bad icons and version values are refused with
nothing written; a signed agent installed by the demo's setup updates it from 100 to 101."""
import json
import os
import re
import shutil
import struct
import subprocess
import textwrap
import time
import unittest

import setup_e2e as S
import test_agent_update as U
from melvox_e2e import BIN, scratch_dir, wine, winpath
from test_shutdown import pack_demo

VERINFO = os.path.join(BIN, "melvox-verinfo.exe")
# The icon's colour, found again in the caption of the progress window.
ICON_RGB = (0xC0, 0x20, 0x9F)
VERSION_INFO = {
    "CompanyName": "Quillon Software Sàrl",
    "ProductName": "Quillon Notes",
    "ProductVersion": "2.1.0.7",
    "FileVersion": "2.1.0.9",
    "LegalCopyright": "© 2026 Quillon Software",
}


def make_icon(path):
    """A two-image .ico (32 and 16 pixels) of one colour with a white square inside."""
    subprocess.run(["convert", "-size", "32x32", "xc:#%02x%02x%02x" % ICON_RGB, "-fill", "white",
                    "-draw", "rectangle 12,12 19,19", "-define", "icon:auto-resize=32,16", path], check=True)


def ico_images(data):
    """(width, height, bits, image bytes) of each image of an .ico file."""
    count = struct.unpack_from("<H", data, 4)[0]
    out = []
    for k in range(count):
        w, h, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", data, 6 + 16 * k)
        out.append((w, h, bits, data[at:at + size]))
    return out


def make_cert(folder):
    key, cert = os.path.join(folder, "sign.key"), os.path.join(folder, "sign.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=Quillon test signer"], check=True, capture_output=True)
    return key, cert


def sign(key, cert, src, dst):
    s = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Quillon Notes",
                        "-in", src, "-out", dst], capture_output=True, text=True)
    assert s.returncode == 0, s.stdout + s.stderr


def verify_signature(cert, path):
    v = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
    return v.returncode == 0 and "Signature verification: ok" in v.stdout + v.stderr, v.stdout + v.stderr


# Debian's python3-pefile, which belongs to the system's Python (the tests may run under another).
PEFILE_READER = textwrap.dedent("""
    import json, sys, pefile
    data = open(sys.argv[1], "rb").read()
    pe = pefile.PE(data=data)
    strings, fixed = {}, None
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode("utf-8") for k, v in table.entries.items()})
    f = pe.VS_FIXEDFILEINFO[0]
    icons = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for l in n.directory.entries:
                name = str(n.name) if n.name else n.id
                icons.setdefault(t.id, {})[name] = len(pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size))
    print(json.dumps({
        "strings": strings,
        "file": [f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF],
        "product": [f.ProductVersionMS >> 16, f.ProductVersionMS & 0xFFFF, f.ProductVersionLS >> 16,
                    f.ProductVersionLS & 0xFFFF],
        "fileChecksumOk": pe.verify_checksum(),
        "warnings": pe.get_warnings(),
        "resources": {str(k): v for k, v in icons.items()},
    }))
""")


def pefile_read(path):
    r = subprocess.run(["/usr/bin/python3", "-c", PEFILE_READER, path], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def verinfo(path):
    r = wine([VERINFO, winpath(path)])
    assert r.returncode == 0, r.stdout + r.stderr
    return dict(re.findall(r"^(?:string )?(\w+)=(.*?)\r?$", r.stdout.decode("utf-8"), re.M)), r.stdout.decode()


class VendorLook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("vendor-look")
        cls.icon = os.path.join(cls.dir, "quillon.ico")
        make_icon(cls.icon)
        cls.key, cls.cert = make_cert(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def manifest(self, name, target, flags=None, version=VERSION_INFO):
        folder = os.path.join(self.dir, name)
        files = {"readme.txt": b"Quillon Notes\r\n", "data.bin": os.urandom(300000), "more.bin": os.urandom(300000)}
        extra = "".join(f"{k}={v}\n" for k, v in version.items())
        path = S.write_manifest(folder, files, winpath(target), flags, "/Q", "[VersionInfo]\n" + extra)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = text.replace("Output=../out/setup.exe", f"Output=../out/setup.exe\nIcon={self.icon}")
        text = text.replace("ProductName=Scenario Product", "ProductName=Quillon Notes")
        text = text.replace("s0=Scenario Setup\n", "")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_readers_see_the_vendors_values_and_a_signed_setup_installs(self):
        target = os.path.join(self.dir, "installed")
        setup = os.path.join(S.build(self.manifest("plain", target)), "setup.exe")
        got = pefile_read(setup)
        self.assertEqual(got["strings"], dict(VERSION_INFO, FileDescription="Quillon Notes Setup",
                                              OriginalFilename="setup.exe"))
        self.assertEqual((got["file"], got["product"]), ([2, 1, 0, 9], [2, 1, 0, 7]))
        self.assertTrue(got["fileChecksumOk"])
        self.assertEqual(got["warnings"], [])
        # The icon group holds the vendor's two images, which wrestool gives back unchanged.
        self.assertEqual(got["resources"]["14"], {"MAINICON": 6 + 2 * 14})
        out = subprocess.run(["wrestool", "-x", "-t14", "-n", "MAINICON", setup], capture_output=True, check=True)
        with open(self.icon, "rb") as f:
            self.assertEqual(ico_images(out.stdout), ico_images(f.read()))
        # What Windows reads.
        values, text = verinfo(setup)
        self.assertEqual({k: values.get(k) for k in VERSION_INFO}, VERSION_INFO, text)
        self.assertEqual(values["FileVersion"], "2.1.0.9", text)
        # Signed afterwards: the signature verifies, the package still reads, and it installs.
        signed = os.path.join(os.path.dirname(setup), "signed.exe")
        sign(self.key, self.cert, setup, signed)
        ok, report = verify_signature(self.cert, signed)
        self.assertTrue(ok, report)
        self.assertTrue(pefile_read(signed)["fileChecksumOk"])
        v = subprocess.run([S.PACK, "verify", signed], capture_output=True, text=True)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertEqual(S.start_stub(signed, "/hide").wait(timeout=180), 0)
        with open(os.path.join(target, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"Quillon Notes\r\n")

    def test_both_builders_write_the_same_setup_and_agent(self):
        folder = os.path.join(self.dir, "builders")
        os.makedirs(folder)
        shutil.copy(os.path.join(BIN, "melvox-stub.exe"), folder)
        shutil.copy(self.icon, folder)
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(b"a" * 5000)
        os.utime(os.path.join(folder, "a.txt"), (1_700_000_000, 1_700_000_000))
        # No tokens: nothing random, so the two builders' outputs are the same bytes.
        with open(os.path.join(folder, "m.ini"), "w", encoding="utf-8") as f:
            f.write("[Package]\nStub=melvox-stub.exe\nIcon=quillon.ico\n[Settings]\nAgentExe=QAgent.exe\n"
                    "[VersionInfo]\n" + "".join(f"{k}={v}\n" for k, v in VERSION_INFO.items()) +
                    "[Files]\na.txt=a.txt\n")
        outputs = {}
        for side, run in (("linux", lambda *a: subprocess.run([S.PACK, *a], cwd=folder, capture_output=True)),
                          ("win", lambda *a: wine([os.path.join(BIN, "melvox-pack.exe"), *a], cwd=folder))):
            # The same output names: they are the default OriginalFilename.
            for cmd in (["build", "m.ini", "-o", f"{side}/setup.exe"], ["agent", "m.ini", "-o", f"{side}/agent.exe"]):
                r = run(*cmd)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(os.path.join(folder, cmd[-1]), "rb") as f:
                    outputs[cmd[-1]] = f.read()
        # The deflate of the two builders differs on purpose (libdeflate on Linux, zlib on
        # Windows): the image with the vendor's resources is the same bytes, the header
        # blocks say the same, the entries are the same files.
        for name in ("setup.exe", "agent.exe"):
            sides = [outputs[f"{side}/{name}"] for side in ("linux", "win")]
            looks = [S.inspect(os.path.join(folder, side, name)) for side in ("linux", "win")]
            images = [look["trailer"]["headerOffset"] for look in looks]
            self.assertEqual(images[0], images[1], name)
            # but for the package's end at 0xF8 and the PE checksum, which covers the whole
            # file with its package
            at = 0x100 + 24 + 64
            self.assertTrue([d[:0xF8] + d[0x100:at] + d[at + 4:images[0]] for d in sides[:1]] ==
                            [d[:0xF8] + d[0x100:at] + d[at + 4:images[1]] for d in sides[1:]], name)
            for key in ("languages", "settings", "flags", "download"):
                self.assertEqual(looks[0][key], looks[1][key], f"{name}: {key}")
            self.assertEqual(*[[(e["name"], e["unpacked"], e["date"]) for e in look["entries"]] for look in looks])
        self.assertEqual(pefile_read(os.path.join(folder, "win", "agent.exe"))["strings"],
                         dict(VERSION_INFO, FileDescription="Quillon Notes Update Agent", OriginalFilename="QAgent.exe"))

    def test_the_progress_window_shows_the_vendors_icon_and_name(self):
        # A split setup whose second part is missing waits at the disk prompt with its
        # progress window up: a condition to wait for, not a moment to catch.
        target = os.path.join(self.dir, "installed-split")
        out = S.build(self.manifest("split", target, version={"ProductVersion": "3"}), part_size=400000)
        setup = os.path.join(out, "setup.exe")
        part2 = setup + ".002"
        os.rename(part2, part2 + ".away")
        proc = S.start_stub(setup)
        try:
            box = S.wait_window("^Attention$", proc, timeout=90)
            main = S.wait_window("^Quillon Notes Setup$", proc, timeout=30)
            geometry = S.xdotool("getwindowgeometry", main).stdout
            x, y = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
            time.sleep(0.5)
            shot = S.screenshot("vendor-icon-progress-window.png")
            # The caption's small icon sits at its left end.
            pixels = subprocess.run(["convert", shot, "-crop", f"24x24+{x}+{y}", "txt:-"], capture_output=True,
                                    text=True, check=True).stdout
            colours = re.findall(r"#([0-9A-F]{6})", pixels)
            near = [c for c in colours if all(abs(int(c[i:i + 2], 16) - v) < 24 for i, v in zip((0, 2, 4), ICON_RGB))]
            self.assertGreater(len(near), 40, f"{shot}: no icon colour in the caption")
            os.rename(part2 + ".away", part2)
            S.answer(box, "Return")
            self.assertEqual(proc.wait(timeout=180), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertTrue(os.path.isfile(os.path.join(target, "more.bin")))


class Refusals(unittest.TestCase):
    """Bad icons, version values and agent files: exit code 3, the manifest's line, and
    nothing written."""

    def setUp(self):
        self.dir = scratch_dir("vendor-refusals")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_bad_icons_versions_and_agents_are_refused(self):
        make_icon(os.path.join(self.dir, "good.ico"))
        with open(os.path.join(self.dir, "good.ico"), "rb") as f:
            good = f.read()
        subprocess.run(["convert", "-size", "16x16", "xc:red", os.path.join(self.dir, "red.png")], check=True)
        self.write("cursor.cur", good[:2] + b"\x02\x00" + good[4:])
        self.write("huge.ico", good[:6] + b"\x00" * (1 << 20))
        self.write("cut.ico", good[:100])
        self.write("a.txt", b"a")
        settings = "[Settings]\nUpdateLocation=http://127.0.0.1:1/u\nInfoFile=q.info\nAgentExe=QAgent.exe\n" \
                   "UpdateToken=quillon-1\n"
        manifest = lambda package, sections: ("[Package]\nOutput=setup.exe\n" + package + settings +
                                              "[Files]\na.txt=a.txt\n" + sections)
        # An agent of other settings.
        self.write("other.ini", manifest("", "").replace("quillon-1", "quillon-2").encode())
        r = subprocess.run([S.PACK, "agent", "other.ini", "-o", "Other.exe"], cwd=self.dir, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        icon = "[Package]\n"
        carried = "[Install]\nAgent=QAgent.exe\nAgentFile=%s\n[Original]\nVersionOriginal=1\n"
        cases = [
            # name, manifest lines ([Package] ones first), message
            ("icon missing", icon + "Icon=none.ico\n", "cannot read the icon"),
            ("a PNG, not an icon", icon + "Icon=red.png\n", "is not an icon file (.ico)"),
            ("a cursor", icon + "Icon=cursor.cur\n", "is a cursor file"),
            ("icon too large", icon + "Icon=huge.ico\n", "is larger than 1048576 bytes"),
            ("icon cut short", icon + "Icon=cut.ico\n", "lies outside the file"),
            ("version not a number", "[VersionInfo]\nProductVersion=2.x\n", "ProductVersion must be up to four numbers"),
            ("version part too large", "[VersionInfo]\nFileVersion=1.70000\n", "FileVersion must be up to four numbers"),
            ("five version parts", "[VersionInfo]\nProductVersion=1.2.3.4.5\n", "must be up to four numbers"),
            ("no version number", "[VersionInfo]\nCompanyName=Q\n", "[VersionInfo] needs ProductVersion or FileVersion"),
            ("unknown key", "[VersionInfo]\nProductVersion=1\nComments=x\n", 'unknown key "Comments" in [VersionInfo]'),
            ("not UTF-8", "[VersionInfo]\nProductVersion=1\nCompanyName=F\xfcnf\n", "CompanyName is not UTF-8 text"),
            ("too long", "[VersionInfo]\nProductVersion=1\nLegalCopyright=" + "x" * 300 + "\n",
             "LegalCopyright is longer than 256 characters"),
            ("agent of another token", carried % "Other.exe", "was made from other [Settings] (UpdateToken)"),
            ("agent that is a file", carried % "a.txt", "is not an update agent of melvox-pack agent"),
            ("agent missing", carried % "gone.exe", "file not found"),
            ("agent the engine is not told of", "[Install]\nAgentFile=Other.exe\n",
             "AgentFile needs [Install] Agent=QAgent.exe"),
            ("agent under another name", carried.replace("Agent=QAgent.exe", "Agent=Other.exe") % "Other.exe",
             "[Install] Agent=Other.exe is not the agent copy"),
        ]
        for name, section, message in cases:
            with self.subTest(name):
                if section.startswith(icon):
                    text = manifest(section[len(icon):], "")
                else:
                    text = manifest("", section)
                self.write("m.ini", text.encode("latin-1"))
                for cmd in (["build", "m.ini"], ["agent", "m.ini", "-o", "A.exe"]):
                    if cmd[0] == "agent" and "AgentFile" in section:
                        continue  # the agent is what AgentFile names: it is never read for one
                    r = subprocess.run([S.PACK, *cmd], cwd=self.dir, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
                    self.assertRegex(r.stderr, r"m\.ini:\d+: ")
                    self.assertIn(message, r.stderr)
                    self.assertEqual(sorted(f for f in os.listdir(self.dir) if f in ("setup.exe", "A.exe")), [])
                    self.assertEqual([f for f in os.listdir(self.dir) if "tmp" in f], [])

    def test_an_agent_the_setup_carries_comes_first(self):
        carried = "[Install]\nAgent=QAgent.exe\nAgentFile=QAgent.exe\n[Original]\nVersionOriginal=1\n"
        self.write("a.txt", b"a")
        settings = "[Settings]\nUpdateLocation=http://127.0.0.1:1/u\nInfoFile=q.info\nAgentExe=QAgent.exe\n" \
                   "UpdateToken=quillon-1\n"
        self.write("full.ini", ("[Package]\nOutput=full.exe\n" + settings + "[Download]\nToken=dl-1\n"
                                "[Files]\na.txt=a.txt\n" + carried).encode())
        web = "[Package]\nOutput=web.exe\n[Flags]\nInternetSetup=1\nCreateAgentCopy={}\n" + settings + \
              "[Download]\nSource=http://127.0.0.1:1/d\nFullSetup=full.exe\n"
        run = lambda *a: subprocess.run([S.PACK, *a], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(run("agent", "full.ini", "-o", "QAgent.exe").returncode, 0)
        r = run("build", "full.ini")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Its own copy would take the name the full setup's agent is extracted to.
        self.write("web.ini", web.format(1).encode())
        r = run("build", "web.ini")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("full.exe carries its own agent QAgent.exe ([Install] AgentFile): set CreateAgentCopy=0 here",
                      r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "web.exe")))
        self.write("web.ini", web.format(0).encode())
        self.assertEqual(run("build", "web.ini").returncode, 0)
        # Parts so small that the agent would begin in the second part, after the stub has
        # cut its own copy.
        self.write("big.bin", os.urandom(400000))
        self.write("split.ini", ("[Package]\nOutput=split.exe\nPartSize=400K\n" + settings +
                                 "[Engine]\nSource=big.bin\n" + carried).encode())
        r = run("build", "split.ini")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("leaves no room for QAgent.exe in the first part", r.stderr)
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith("split.exe")], [])
        r = run("build", "split.ini", "--part-size", "1M")
        self.assertEqual(r.returncode, 0, r.stderr)


class SignedAgentUpdate(U.DemoUpdate):
    """The demo installed with an agent made by melvox-pack agent and signed with a test
    certificate: the installed agent verifies, runs the whole update from 100 to 101, and
    is still the signed one afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("signed-agent")
        cls.target = os.path.join(cls.dir, "Melvox Demo")
        cls.site = U.site_folder("signed-agent", {})
        os.makedirs(os.path.join(cls.site, "upd"))
        cls.web = U.Nginx(cls.site)
        cls.web.__enter__()
        cls.location = cls.web.url("upd")
        cls.key, cls.cert = make_cert(cls.dir)
        setup = cls.with_signed_agent(os.path.join(cls.dir, "v1"), U.V1_DATA)
        cls.v1_agent = os.path.join(os.path.dirname(setup), "DemoAgent.signed")
        code = S.start_stub(setup, "/hide").wait(timeout=180)
        assert code == 0, code
        cls.update = cls.with_signed_agent(os.path.join(cls.dir, "v2"), U.V2_DATA, VersionOriginal="101")
        cls.original = os.path.join(cls.target, "melvox-demo.original")

    @classmethod
    def with_signed_agent(cls, folder, data, **keys):
        """The demo's setup, built again with its agent signed: melvox-pack agent, then
        osslsigncode, then [Install] AgentFile."""
        setup = pack_demo(folder, winpath(cls.target), data=data, UpdateLocation=cls.location, **keys)
        stage = os.path.dirname(setup)
        r = subprocess.run([S.PACK, "agent", "melvox-demo.ini", "-o", "DemoAgent-unsigned.exe"], cwd=stage,
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        sign(cls.key, cls.cert, os.path.join(stage, "DemoAgent-unsigned.exe"), os.path.join(stage, "DemoAgent.signed"))
        manifest = os.path.join(stage, "melvox-demo.ini")
        with open(manifest) as f:
            text = f.read()
        with open(manifest, "w") as f:
            f.write(text.replace("Agent=DemoAgent.exe\n", "Agent=DemoAgent.exe\nAgentFile=DemoAgent.signed\n"))
        r = subprocess.run([S.PACK, "build", "melvox-demo.ini", "-o", "setup.exe", "--quiet"], cwd=stage,
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        return setup

    def test_1_update_from_100_to_101(self):
        agent = os.path.join(self.target, "DemoAgent.exe")
        v2_agent = os.path.join(os.path.dirname(self.update), "DemoAgent.signed")
        for when, signed in (("installed", self.v1_agent), ("updated", v2_agent)):
            ok, report = verify_signature(self.cert, agent)
            self.assertTrue(ok, f"{when}: {report}")
            with open(agent, "rb") as f, open(signed, "rb") as g:
                self.assertEqual(f.read(), g.read(), when)
            if when == "installed":
                super().test_1_update_from_100_to_101()



# The faults, the test folder, the notice and the rest are the plain agent's
# (test_agent_update): here only the update itself runs again, with the signed agent.
for _name in dir(U.DemoUpdate):
    if _name.startswith("test") and _name != "test_1_update_from_100_to_101":
        setattr(SignedAgentUpdate, _name, None)


if __name__ == "__main__":
    unittest.main()
