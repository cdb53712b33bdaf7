"""melvox-pack end to end: builds from manifests, reads the result back with an
independent reader (Python's zlib), through `inspect --json` and `verify`; signs a
package with osslsigncode; checks reproducibility, errors and exit codes, and that
melvox-pack.exe under Wine writes the same package as the Linux build."""
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import melvox_e2e as e2e  # noqa: E402

PACK = os.path.join(e2e.BIN, "melvox-pack")
STUB = os.path.join(e2e.BIN, "melvox-stub.exe")
MAGIC = 0x4A3B2C1D


def openssl_verifies(key, path):
    """Whether OpenSSL accepts path + ".sig" (r and s in hex) as the signature of path's
    bytes under the public half of the private key file key."""
    with open(path + ".sig") as f:
        raw = bytes.fromhex(f.read().strip())
    der_ints = []
    for half in (raw[:32], raw[32:]):
        v = half.lstrip(b"\0")
        v = b"\0" + v if v[0] & 0x80 else v
        der_ints.append(b"\x02" + bytes([len(v)]) + v)
    body = b"".join(der_ints)
    with tempfile.TemporaryDirectory() as d:
        der, pem = os.path.join(d, "sig.der"), os.path.join(d, "pub.pem")
        with open(der, "wb") as f:
            f.write(b"\x30" + bytes([len(body)]) + body)
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pem], check=True, capture_output=True)
        verify = ["openssl", "dgst", "-sha256", "-verify", pem, "-signature", der, path]
        return subprocess.run(verify, capture_output=True).returncode == 0


def pack(*args, cwd=None):
    return subprocess.run([PACK] + [str(a) for a in args], capture_output=True, text=True, cwd=cwd, timeout=300)


def text_data(n, seed):
    rnd = random.Random(seed)
    words = ["setup", "package", "Melvox", "entry", "table", "trailer", "zlib", "\r\n"]
    out = []
    size = 0
    while size < n:
        w = rnd.choice(words) + " "
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]


def random_data(n, seed):
    return random.Random(seed).randbytes(n)


def read_part(path):
    """Trailer, blocks and entries of one part file, read without the program's code."""
    data = open(path, "rb").read()
    end = len(data)
    if data[:2] == b"MZ" and data[0x100:0x102] == b"PE":
        hi, lo = struct.unpack_from("<II", data, 0xF8)
        if (hi << 32 | lo) > 0:
            end = hi << 32 | lo
    t = data[end - 74:end]
    (fmt, nblocks, hoff, count, magic, checksum) = struct.unpack_from("<BBxxIIII", t, 0)
    space = struct.unpack_from("<9I", t, 28)
    flags, inet, ask, agentcopy, agent = t[65], t[66], t[67], t[68], t[69]
    assert struct.unpack_from("<I", t, 70)[0] == 74
    assert magic == MAGIC, path
    pos, blocks = hoff, []
    for _ in range(nblocks or 2):
        n = struct.unpack_from("<I", data, pos)[0]
        blocks.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    entries = []
    while end - pos > 74:
        n = struct.unpack_from("<i", data, pos)[0]
        payload = data[pos + 4:pos + 4 + abs(n)]
        pos += 4 + abs(n)
        if n > 0:
            payload = zlib.decompress(payload)
        header, _, body = payload.partition(b"\0")
        items = header.decode("latin-1").split("|")
        entries.append({"item0": items[1], "date": int(items[2]), "data": body, "stored": n < 0})
    assert pos == end - 74, path
    return {"format": fmt, "headerOffset": hoff, "blocks": blocks, "count": count, "checksum": checksum, "space": space,
            "flags": flags, "bytes66": (inet, ask, agentcopy, agent), "entries": entries, "end": end,
            "size": len(data)}


def extract(first):
    """Every file of the package chain, continuation entries appended."""
    files, engine, parts = {}, None, []
    base = first[:-4] if first.endswith(".001") else first
    path, k = first, 2
    while True:
        p = read_part(path)
        parts.append((path, p))
        for e in p["entries"]:
            name = e["item0"]
            if "*" in name:
                engine = name
                name = name.split("*")[0]
            files[name] = files.get(name, b"") + e["data"]
        if not p["flags"] & 2:
            return files, engine, parts
        path = "%s.%03d" % (base, k)
        k += 1


class Case:
    def __init__(self, name, manifest, files, extra_args=(), expect_parts=1, first=None, part_room=0,
                 part_size=0):
        self.name, self.manifest, self.files = name, manifest, files
        self.extra_args, self.expect_parts, self.first = list(extra_args), expect_parts, first
        # Parts are as large as the stub plus this room (each part file must fit the size),
        # or of a fixed size when no part carries the stub.
        self.part_size = part_size or (os.path.getsize(STUB) + part_room if part_room else 0)
        if self.part_size:
            self.extra_args += ["--part-size", str(self.part_size)]


class PackTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="melvox-pack-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, rel, data):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return path

    def build(self, manifest, *args):
        self.write("m.ini", manifest)
        return pack("build", os.path.join(self.dir, "m.ini"), *args)

    def inspect(self, path):
        r = pack("inspect", "--json", "--show-tokens", path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout)

    # -- round trips -------------------------------------------------------------------

    def test_round_trips(self):
        engine = random_data(30000, 1)
        big = text_data(2_000_000, 2) + random_data(1_600_000, 3)
        base = "[Package]\nOutput=out/setup.exe\nSource=payload\n"
        cases = [
            Case("one file", base + "[Files]\napp.exe=app.exe\n", {"app.exe": text_data(5000, 4)}),
            Case("many files and a folder tree",
                 base + "[Engine]\nSource=engine.exe\nName=Engine.exe\nArgs=/S\n[Files]\n.=tree\n",
                 {"engine.exe": engine, **{"tree/d%d/f%02d.txt" % (i % 3, i): text_data(1000 + i * 300, i)
                                           for i in range(30)}}),
            Case("empty file", base + "[Files]\nempty.txt=empty.txt\nbin\\a.dat=a.dat\n",
                 {"empty.txt": b"", "a.dat": b"x"}),
            Case("stored entries", base + "[StoredFiles]\nkeep.txt=keep.txt\n[Files]\nrnd.bin=rnd.bin\n",
                 {"keep.txt": text_data(40000, 5), "rnd.bin": random_data(50000, 6)}),
            Case("a file split over three parts",
                 base + "[Engine]\nSource=engine.exe\n[Files]\ndata\\big.bin=big.bin\n",
                 {"engine.exe": engine, "big.bin": big}, expect_parts=3, part_room=500_000),
            Case("split from .001 (span via temporary copy)",
                 base + "[Flags]\nSpanViaTempCopy=1\n[Files]\nbig.bin=big.bin\n",
                 {"big.bin": big}, expect_parts=3, first="out/setup.exe.001", part_size=800_000),
            Case("two languages",
                 base + "[Language.English]\nCharset=0\nFontSize=9\nFontName=Tahoma\ns0=Demo Setup\n"
                 "s1=\"  Extracting...  \"\nBtnText=|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|\n"
                 "[Language.German]\ns0=Demo Installation\ns8=Bitte <B>DISK #<DISK_NUM></B> einlegen\n"
                 "[Files]\na.txt=a.txt\n", {"a.txt": b"a"}),
            Case("settings, download block and every flag",
                 base + "[Flags]\nTempNotice=1\nActivityBar=1\nAgentLog=1\nAskBeforeDownload=1\n"
                 "CreateAgentCopy=1\n[Settings]\nUpdateLocation=http://example.test/upd\n"
                 "InfoFile=demo.2.info\nAgentExe=Agent.exe\nUpdateToken=tok-1\nSilent=1\n"
                 "[Download]\nSource=http://example.test/dl\nFileName=full.exe\nNoLocalCopy=1\n"
                 "Token=dl-token\nSize=123456\n[Files]\na.txt=a.txt\n", {"a.txt": b"abc"}),
            Case("internet setup",
                 base + "[Flags]\nInternetSetup=1\n[Download]\nSource=http://example.test/dl\n"
                 "FileName=full.exe\nSizeOf=payload/full.exe\nSHA256=%s\n" % ("Ab" * 32), {"full.exe": b"z" * 4321},
                 extra_args=["--download-token", "cli-token"]),
        ]
        for c in cases:
            with self.subTest(c.name):
                self.tearDown()
                self.setUp()
                for rel, data in c.files.items():
                    self.write(os.path.join("payload", rel), data)
                os.makedirs(os.path.join(self.dir, "payload", "tree", "empty-folder"), exist_ok=True)
                r = self.build(c.manifest, "--stub", STUB, *c.extra_args)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = os.path.join(self.dir, "out", "setup.exe")
                v = pack("verify", out)
                self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
                first = os.path.join(self.dir, c.first) if c.first else out
                files, engine, parts = extract(first)
                self.assertEqual(len(parts), c.expect_parts)
                if c.part_size:
                    for path, p in parts:
                        self.assertLessEqual(os.path.getsize(path), c.part_size, path)
                    self.assertLessEqual(os.path.getsize(out), c.part_size)
                # What went in comes out, under its target name.
                expect = self.expected_files(c)
                self.assertEqual(sorted(files), sorted(expect))
                for name, data in expect.items():
                    self.assertTrue(files[name] == data, name)
                # inspect --json agrees with the independent reader, part by part.
                for path, p in parts:
                    j = self.inspect(path)
                    self.assertTrue(j["sound"], j["problems"])
                    self.assertTrue(j["checksum"]["ok"])
                    self.assertEqual(j["trailer"]["checksum"], p["checksum"])
                    self.assertEqual(j["trailer"]["headerOffset"], p["headerOffset"])
                    self.assertEqual(j["trailer"]["format"], 1)
                    self.assertEqual(j["trailer"]["byte64"], 1)
                    self.assertEqual(j["trailer"]["trailerLength"], 74)
                    self.assertEqual(j["trailer"]["space"], list(p["space"]))
                    self.assertEqual(j["trailer"]["flagByte"], p["flags"])
                    self.assertEqual(j["trailer"]["fileCount"], len(p["entries"]))
                    self.assertEqual([e["unpacked"] for e in j["entries"]], [len(e["data"]) for e in p["entries"]])
                    self.assertEqual([e["stored"] for e in j["entries"]], [e["stored"] for e in p["entries"]])
                sizes = [len(d) for d in expect.values()]
                self.assertEqual(parts[0][1]["space"][0], sum(sizes))
                self.assertEqual(parts[0][1]["space"][4], sum((s + 4095) // 4096 * 4096 for s in sizes))
                self.check_case(c, files, engine, parts, first)

    def expected_files(self, c):
        expect = {}
        files_section = c.manifest.split("[Files]\n")[-1] if "[Files]" in c.manifest else ""
        for line in files_section.splitlines() + \
                (c.manifest.split("[StoredFiles]\n")[1].split("[")[0].splitlines() if "[StoredFiles]" in c.manifest else []):
            if "=" not in line or line.startswith("["):
                continue
            target, src = line.split("=", 1)
            if src == "tree":
                for rel, data in c.files.items():
                    if rel.startswith("tree/"):
                        expect[rel[5:].replace("/", "\\")] = data
            else:
                expect[target] = c.files[src]
        if "[Engine]" in c.manifest:
            expect["Engine.exe" if "Name=Engine.exe" in c.manifest else "engine.exe"] = c.files["engine.exe"]
        if "InternetSetup=1" in c.manifest:
            expect = {}
        return expect

    def check_case(self, c, files, engine, parts, first):
        j = self.inspect(first)
        if c.name == "many files and a folder tree":
            self.assertEqual(engine, "Engine.exe*/S")
            self.assertEqual(j["entries"][0]["name"], "Engine.exe")
            self.assertTrue(j["entries"][0]["engine"])
            self.assertNotIn("empty-folder", " ".join(files))
        if c.name == "empty file":
            self.assertEqual(files["empty.txt"], b"")
        if c.name == "stored entries":
            stored = {e["name"]: e["stored"] for e in j["entries"]}
            self.assertEqual(stored, {"keep.txt": True, "rnd.bin": True})  # random data does not pay
        if c.name == "a file split over three parts":
            names = [e["item0"] for _, p in parts for e in p["entries"]]
            self.assertEqual(names.count("data\\big.bin"), 3)  # one piece per part
            self.assertEqual([os.path.basename(p) for p, _ in parts], ["setup.exe", "setup.exe.002", "setup.exe.003"])
            self.assertEqual([bool(p["flags"] & 2) for _, p in parts], [True, True, False])
            self.assertTrue(j["image"])
        if c.name.startswith("split from .001"):
            head = self.inspect(os.path.join(self.dir, "out", "setup.exe"))
            self.assertEqual(head["trailer"]["fileCount"], 0)
            self.assertTrue(head["flags"]["spanViaTempCopy"])
            self.assertFalse(j["image"])
            self.assertEqual(os.path.basename(parts[1][0]), "setup.exe.002")
        if c.name == "two languages":
            self.assertEqual([l["name"] for l in j["languages"]], ["English", "German"])
            self.assertEqual(j["languages"][0]["entries"]["s1"], "  Extracting...  ")
            block = parts[0][1]["blocks"][0]
            self.assertTrue(block.startswith(b"\x02\x01English\x01Charset=0\x01FontSize=9\x01"))
            self.assertIn(b"\x01s8=Bitte <B>DISK #<DISK_NUM></B> einlegen\x01s2=", block)
            # The builder adds the texts that would otherwise name the tool, after the vendor's own.
            self.assertEqual(j["languages"][1]["entries"]["s2"], "Setup will extract files to your Temp Drive (<DRIVE>)<P>")
            self.assertTrue(block.endswith(b"<SIZE> MB<P>\x01\x02"))
        if c.name == "settings, download block and every flag":
            self.assertEqual(j["trailer"]["headerBlockCount"], 3)
            self.assertEqual(j["trailer"]["flagByte"], 0x01 | 0x08 | 0x10)
            self.assertEqual(parts[0][1]["bytes66"], (0, 1, 1, 0))
            s = j["settings"]
            self.assertEqual((s["updateLocation"], s["infoFile"], s["agentExe"], s["silent"]),
                             ("http://example.test/upd", "demo.2.info", "Agent.exe", True))
            self.assertEqual(s["updateToken"]["plain"], "tok-1")
            self.assertNotIn("tok-1", s["raw"])
            d = j["download"]
            self.assertEqual((d["source"], d["fileName"], d["noLocalCopy"], d["size"], d["downloadToken"]["plain"]),
                             ("http://example.test/dl", "full.exe", True, "123456", "dl-token"))
        if c.name == "internet setup":
            self.assertTrue(j["flags"]["internetSetup"])
            self.assertEqual(j["entries"], [])
            self.assertEqual(j["download"]["size"], "4321")
            self.assertEqual(j["download"]["downloadToken"]["plain"], "cli-token")
            self.assertEqual(j["download"]["sha256"], "ab" * 32)

    def test_install_file_for_the_engine(self):
        self.write("payload/engine.exe", b"MZ engine")
        self.write("payload/app.exe", b"app")
        self.write("payload/doc/readme.txt", b"read me")
        r = self.build("[Package]\nOutput=setup.exe\nSource=payload\n[Engine]\nSource=engine.exe\nName=Engine.exe\n"
                       "[Files]\napp.exe=app.exe\ndoc=doc\n[Install]\nProductName=Demo\nTargetDir=<ProgramFilesDir>\\Demo\n"
                       "[Original]\nVersionOriginal=100\n", "--stub", STUB)
        self.assertEqual(r.returncode, 0, r.stderr)
        files, engine, _ = extract(os.path.join(self.dir, "setup.exe"))
        self.assertEqual(files["melvox-install.ini"].decode(),
                         "[Install]\r\nProductName=Demo\r\nTargetDir=<ProgramFilesDir>\\Demo\r\n\r\n"
                         "[Original]\r\nVersionOriginal=100\r\n\r\n"
                         "[Files]\r\nCount=2\r\nFile1=app.exe\r\nFile2=doc\\readme.txt\r\n")
        self.assertEqual(engine, "Engine.exe*")

    # -- signing, reproducibility ------------------------------------------------------

    def test_signed_after_building_still_reads_and_verifies(self):
        self.write("payload/a.txt", text_data(200000, 7))
        r = self.build("[Package]\nOutput=setup.exe\nSource=payload\n[Files]\na.txt=a.txt\n", "--stub", STUB)
        self.assertEqual(r.returncode, 0, r.stderr)
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=Melvox test signer"], check=True, capture_output=True)
        setup, signed = os.path.join(self.dir, "setup.exe"), os.path.join(self.dir, "signed.exe")
        s = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Melvox test",
                            "-in", setup, "-out", signed], capture_output=True, text=True)
        self.assertEqual(s.returncode, 0, s.stdout + s.stderr)
        self.assertGreater(os.path.getsize(signed), os.path.getsize(setup))
        before, after = open(setup, "rb").read(), open(signed, "rb").read()
        self.assertNotEqual(before[:512], after[:512])  # the signer did change the header
        v = pack("verify", signed)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        j = self.inspect(signed)
        self.assertTrue(j["checksum"]["ok"])
        self.assertNotEqual(j["checksum"]["stored"], 0x4D2)
        self.assertEqual(j["packageEnd"], os.path.getsize(setup))
        self.assertEqual(extract(signed)[0]["a.txt"], text_data(200000, 7))
        ok = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], capture_output=True, text=True)
        self.assertIn("Signature verification: ok", ok.stdout + ok.stderr)

    def test_two_builds_differ_only_in_the_scrambled_tokens(self):
        self.write("payload/a.txt", text_data(3_000_000, 8))
        self.write("payload/b.bin", random_data(100000, 9))
        man = ("[Package]\nSource=payload\n[Settings]\nUpdateToken=same\n[Download]\nSource=http://x\nFileName=f.exe\n"
               "Token=same-too\n[Files]\na.txt=a.txt\nb.bin=b.bin\n")
        outs = []
        for i in range(2):
            self.assertEqual(self.build(man, "--stub", STUB, "-o", os.path.join(self.dir, "s%d.exe" % i),
                                        "--threads", str(i + 1)).returncode, 0)
            outs.append(os.path.join(self.dir, "s%d.exe" % i))
        a, b = (read_part(p) for p in outs)
        ja, jb = (self.inspect(p) for p in outs)
        self.assertNotEqual(ja["settings"]["updateToken"]["stored"], jb["settings"]["updateToken"]["stored"])
        self.assertNotEqual(ja["download"]["downloadToken"]["stored"], jb["download"]["downloadToken"]["stored"])

        def without_tokens(blocks):
            return [b"|".join(x for i, x in enumerate(blk.split(b"|")) if i != 4) for blk in blocks]
        self.assertEqual(without_tokens(a["blocks"]), without_tokens(b["blocks"]))
        self.assertEqual(a["entries"], b["entries"])
        self.assertEqual(a["space"], b["space"])
        ra, rb = open(outs[0], "rb").read(), open(outs[1], "rb").read()
        stub = os.path.getsize(STUB)
        self.assertEqual(ra[:0xF8] + ra[0x100:stub], rb[:0xF8] + rb[0x100:stub])
        table_a = ra[ja["trailer"]["firstEntryOffset"]:a["end"] - 74]
        table_b = rb[jb["trailer"]["firstEntryOffset"]:b["end"] - 74]
        self.assertEqual(table_a, table_b)

    # -- errors ------------------------------------------------------------------------

    def test_bad_input_is_refused_with_the_file_and_the_reason(self):
        self.write("payload/a.txt", b"a")
        self.write("notstub.exe", b"MZ" + b"\0" * 1000)
        base = "[Package]\nOutput=setup.exe\nSource=payload\n"
        cases = [
            ("missing file", base + "[Files]\nb.txt=b.txt\n", [], "file not found"),
            ("parent folder", base + "[Files]\n..\\evil.exe=a.txt\n", [], "leaves the target folder"),
            ("drive", base + "[Files]\nC:\\evil.exe=a.txt\n", [], "\":\""),
            ("absolute", base + "[Files]\n\\Windows\\evil.exe=a.txt\n", [], "absolute"),
            ("UNC", base + "[Files]\n\\\\server\\share\\x=a.txt\n", [], "UNC"),
            ("bar in a name", base + "[Files]\na|b=a.txt\n", [], "\"|\""),
            ("star in a name", base + "[Files]\na*b=a.txt\n", [], "\"*\""),
            ("device name", base + "[Files]\naux.txt=a.txt\n", [], "device"),
            ("two files, one name", base + "[Files]\nA.txt=a.txt\n[StoredFiles]\na.TXT=a.txt\n", [], "appended"),
            ("not a Melvox stub", base + "[Files]\na.txt=a.txt\n", ["--stub", "notstub.exe"], "not a Melvox stub"),
            ("language value with 0x01", base + "[Language.English]\ns1=a\x01b\n[Files]\na.txt=a.txt\n", [], "0x01"),
            ("settings value with a bar", base + "[Settings]\nUpdateLocation=http://a|b\n[Files]\na.txt=a.txt\n", [],
             "\"|\""),
            # (short texts of its own, so that the builder adds none to the language block)
            ("part size below one entry header", base + "[Language.English]\ns0=A\ns2=B\ns11=C\n[Files]\n%s=a.txt\n"
             % random_data(60, 1).hex(), ["--part-size"],
             "too small for the entry header"),
            ("unknown key", base + "[Flags]\nTempNotise=1\n", [], "unknown key \"TempNotise\""),
            ("flag not 0 or 1", base + "[Flags]\nAgentLog=yes\n", [], "AgentLog must be 0 or 1"),
            ("engine name with a blank", base + "[Engine]\nSource=a.txt\nName=My Engine.exe\n", [], "blanks"),
            ("internet setup with files", base + "[Flags]\nInternetSetup=1\n[Download]\nSource=http://x\n"
             "FileName=f.exe\nSHA256=%s\n[Files]\na.txt=a.txt\n" % ("0" * 64), [], "carries no files"),
            ("agent copy without agent", base + "[Flags]\nCreateAgentCopy=1\n", [], "AgentExe"),
        ]
        stub_size = os.path.getsize(STUB)
        for name, manifest, args, reason in cases:
            with self.subTest(name):
                if "--part-size" in args:
                    args = ["--part-size", str(stub_size + 150)]  # stub, blocks, trailer: ~100 bytes left
                args = [os.path.join(self.dir, a) if a.endswith(".exe") else a for a in args]
                r = self.build(manifest, *(args if "--stub" in args else ["--stub", STUB] + args))
                self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertTrue("m.ini:" in r.stderr or "stub" in r.stderr or "part size" in r.stderr, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "setup.exe")))
                self.assertEqual([f for f in os.listdir(self.dir) if "tmp" in f], [])

    def test_usage_and_verify_exit_codes(self):
        self.assertEqual(pack("--help").returncode, 0)
        self.assertIn("Exit codes", pack("--help").stdout)
        self.assertEqual(pack().returncode, 2)
        r = pack("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^melvox-pack \d+\.\d+\.\d+\.\d+\n$")
        for command, usage in [("build", "melvox-pack build MANIFEST"), ("publish", "melvox-pack publish UPDATE_SETUP"),
                               ("inform", "melvox-pack inform --token"), ("keygen", "melvox-pack keygen NAME")]:
            r = pack(command, "--help")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(usage, r.stdout)
            self.assertEqual(r.stdout.count("melvox-pack "), 1, r.stdout)  # that command only
        self.assertEqual(pack("frobnicate").returncode, 2)
        self.assertEqual(pack("build").returncode, 2)
        self.assertEqual(pack("build", "m.ini", "--part-size", "lots").returncode, 2)
        self.write("payload/a.txt", text_data(100000, 10))
        self.write("payload/b.bin", random_data(1_000_000, 11))
        r = self.build("[Package]\nOutput=setup.exe\nSource=payload\n[Files]\na.txt=a.txt\nb.bin=b.bin\n",
                       "--stub", STUB, "--part-size", str(os.path.getsize(STUB) + 100000))
        self.assertEqual(r.returncode, 0, r.stderr)
        setup = os.path.join(self.dir, "setup.exe")
        self.assertEqual(pack("verify", setup).returncode, 0)
        part3 = setup + ".003"
        good = open(part3, "rb").read()
        os.remove(part3)
        r = pack("verify", setup)
        self.assertEqual(r.returncode, 1)
        self.assertIn("missing", r.stderr)
        bad = bytearray(good)
        bad[len(bad) // 2] ^= 1
        open(part3, "wb").write(bad)
        r = pack("verify", setup)
        self.assertEqual(r.returncode, 1)
        self.assertIn("checksum mismatch", r.stderr)
        self.assertEqual(pack("verify", os.path.join(self.dir, "payload", "a.txt")).returncode, 1)
        r = pack("verify", setup + ".002")
        self.assertEqual(r.returncode, 1)
        self.assertIn("verify the package from its first part, " + setup, r.stderr)
        # A rebuild without split removes the parts of the earlier build.
        open(part3, "wb").write(good)
        r = self.build("[Package]\nOutput=setup.exe\nSource=payload\n[Files]\na.txt=a.txt\n", "--stub", STUB)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith("setup")), ["setup.exe"])

    def test_levels_progress_and_summary(self):
        self.write("payload/a.txt", text_data(3_000_000, 21))
        self.write("payload/b.bin", random_data(200_000, 22))
        manifest = "[Package]\nOutput=%s\nSource=payload\n%s[Files]\na.txt=a.txt\nb.bin=b.bin\n"
        top = 12 if "1 (fastest) .. 12" in pack("--help").stdout else 9
        default = 10 if top == 12 else 6  # libdeflate's near-optimal parse; zlib's usual level
        sizes = {}
        # (name, level in the manifest, command-line arguments): --level replaces Level.
        for name, level, args in [("fast", "Level=1\n", ()), ("default", "", ()),
                                  ("top", "", ("--level", top)), ("top-ini", "Level=%d\n" % top, ())]:
            with self.subTest(name):
                r = self.build(manifest % (name + ".exe", level), "--stub", STUB, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = os.path.join(self.dir, name + ".exe")
                self.assertEqual(pack("verify", out).returncode, 0)
                files, _, _ = extract(out)
                self.assertEqual(files["a.txt"], open(os.path.join(self.dir, "payload", "a.txt"), "rb").read())
                sizes[name] = os.path.getsize(out)
                # Not a terminal: no progress, one summary line after the part names.
                self.assertEqual(r.stderr.count(" MB/s"), 0, r.stderr)
                summary = r.stdout.strip().splitlines()[-1]
                self.assertRegex(summary, r"^2 files, 2 entries, 3200000 bytes in, %d bytes out \([\d.]+ %%\), "
                                          r"[\d.]+ s, \w+ level %d" % (sizes[name], 1 if name == "fast" else
                                                                           default if name == "default" else top))
        self.assertLess(sizes["top"], sizes["fast"])
        self.assertLessEqual(sizes["top"], sizes["default"])
        self.assertEqual(sizes["top"], sizes["top-ini"])
        # Asked for, the progress shows in a log too; --quiet prints nothing.
        r = self.build(manifest % ("p.exe", ""), "--stub", STUB, "--progress")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"[\d.]+ of 3\.1 MB \(\d+ %\), [\d.]+ MB/s, a\.txt")
        r = self.build(manifest % ("q.exe", ""), "--stub", STUB, "--quiet")
        self.assertEqual((r.returncode, r.stdout, r.stderr.count(" MB/s")), (0, "", 0))
        # Levels beyond the builder's strongest are refused, on the command line and in the manifest.
        self.assertEqual(self.build(manifest % ("x.exe", ""), "--stub", STUB, "--level", top + 1).returncode, 2)
        r = self.build(manifest % ("x.exe", "Level=%d\n" % (top + 1)), "--stub", STUB)
        self.assertEqual(r.returncode, 3)
        self.assertIn("Level must be 1 (fastest) .. %d" % top, r.stderr)

    def test_token_command(self):
        r = pack("token", "scramble", "my secret")
        self.assertEqual(r.returncode, 0)
        scrambled = r.stdout.strip()
        self.assertNotIn("secret", scrambled)
        self.assertNotEqual(scrambled, pack("token", "scramble", "my secret").stdout.strip())
        r = pack("token", "unscramble", scrambled)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "my secret"))
        r = pack("token", "unscramble", scrambled[:-2])
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a scrambled token", r.stderr)

    # -- publishing an update ----------------------------------------------------------

    def test_publish_writes_the_description_agents_read_and_refuses_mistakes(self):
        self.write("a.txt", "v2")
        base = "[Files]\na.txt=a.txt\n[Settings]\nInfoFile=product.info\n"
        self.assertEqual(self.build(base + "UpdateToken=prod-7\n", "-o", os.path.join(self.dir, "upd.exe")).returncode, 0)
        self.assertEqual(self.build(base, "-o", os.path.join(self.dir, "bare.exe")).returncode, 0)
        setup, info = os.path.join(self.dir, "upd.exe"), os.path.join(self.dir, "product.info")
        r = pack("publish", setup, "-o", info, "DownloadURL_UPDATE=http://127.0.0.1/upd",
                 "VersionNew=2", "ShutDownMethod=Using WM_CLOSE", "RestartProcess=1")
        self.assertEqual(r.returncode, 0, r.stderr)
        import configparser
        c = configparser.ConfigParser()
        c.optionxform = str
        c.read(info)
        self.assertEqual(dict(c["NewSetup"]), {
            "NameOfUpdateFile": "upd.exe", "SizeOfUpdateFile": str(os.path.getsize(setup)),
            "SHA256OfUpdateFile": hashlib.sha256(open(setup, "rb").read()).hexdigest(),
            "DownloadURL_UPDATE": "http://127.0.0.1/upd", "VersionNew": "2",
            "ShutDownMethod": "Using WM_CLOSE", "RestartProcess": "1", "RequestConfirmationBeforeDownload": "1"})
        os.remove(info)
        for args, why in [
            ((setup, "VersionNew=2"), "DownloadURL_UPDATE is required"),
            ((setup, "DownloadURL_UPDATE=u", "VersionNew=two"), "VersionNew is a whole number"),
            ((setup, "DownloadURL_UPDATE=u", "VersionNew=2", "RestartProcess=yes"), "RestartProcess is 0 or 1"),
            ((setup, "DownloadURL_UPDATE=u", "VersionNew=2", "ShutDownMethod=kill"), "ShutDownMethod is one of"),
            ((setup, "DownloadURL_UPDATE=u", "VersionNew=2", "Colour=red"), "unknown key Colour"),
            ((os.path.join(self.dir, "bare.exe"), "DownloadURL_UPDATE=u", "VersionNew=2"), "carries no update token"),
            ((os.path.join(self.dir, "a.txt"), "DownloadURL_UPDATE=u", "VersionNew=2"), "is no setup package"),
        ]:
            with self.subTest(why):
                r = pack("publish", args[0], "-o", info, *args[1:])
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertFalse(os.path.exists(info))

        # A notice: the inform file with the setup's token, and its description.
        body = self.write("notice.txt", "A new version | is out")
        inform, ninfo = os.path.join(self.dir, "notice.inf"), os.path.join(self.dir, "notice.info")
        r = pack("inform", "--from", setup, body, "-o", inform, "--scramble", "--info", ninfo,
                 "DownloadURL_UPDATE=http://127.0.0.1/upd", "NameOfInformFile=notice.inf", "VersionNew=3")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(inform, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"Scrambled=01"))
        self.assertNotIn(b"new version", data)
        c = configparser.ConfigParser()
        c.optionxform = str
        c.read(ninfo)
        self.assertEqual(c["General"]["AutoInform"], "1")
        self.assertEqual(c["AutoInform"]["SizeOfInformFile"], str(len(data)))
        self.assertEqual(c["AutoInform"]["SHA256OfInformFile"], hashlib.sha256(data).hexdigest())
        r = pack("inform", "--from", os.path.join(self.dir, "bare.exe"), body, "-o", inform)
        self.assertEqual(r.returncode, 3)

    # -- signing keys ------------------------------------------------------------------

    def test_keygen_sign_and_a_package_that_carries_the_key(self):
        key = os.path.join(self.dir, "vendor")
        r = pack("keygen", key)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(key + ".key").st_mode & 0o077, 0, "the private key is the owner's only")
        with open(key + ".pub") as f:
            public = f.read().strip()
        self.assertRegex(public, r"^P256:[0-9a-f]{128}$")
        r = pack("keygen", key)
        self.assertEqual(r.returncode, 4)
        self.assertIn("a key is never overwritten", r.stderr)
        # A signature that OpenSSL itself accepts for the exact bytes, and for no others.
        info = self.write("product.info", "[NewSetup]\r\nVersionNew=7\r\n")
        self.assertEqual(pack("sign", "--key", key + ".key", info).returncode, 0)
        self.assertTrue(openssl_verifies(key + ".key", info))
        self.write("product.info", "[NewSetup]\r\nVersionNew=8\r\n")
        self.assertFalse(openssl_verifies(key + ".key", info))
        # Only P-256 keys sign.
        rsa = os.path.join(self.dir, "rsa.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-out", rsa], check=True, capture_output=True)
        r = pack("sign", "--key", rsa, info)
        self.assertEqual(r.returncode, 3)
        self.assertIn("is not an ECDSA P-256 key", r.stderr)
        # The package carries the key after the settings every reader knows; a bad key
        # builds nothing.
        self.write("a.txt", "v1")
        base = "[Files]\na.txt=a.txt\n[Settings]\nInfoFile=product.info\nUpdateToken=t\n"
        out = os.path.join(self.dir, "keyed.exe")
        self.assertEqual(self.build(base + "PublicKey=vendor.pub\n", "-o", out).returncode, 0)
        r = pack("inspect", "--json", out)
        self.assertEqual(json.loads(r.stdout)["settings"]["raw"].split("|")[6], public)
        self.assertEqual(json.loads(r.stdout)["settings"]["publicKey"], public)
        r = self.build(base + "PublicKey=P256:1234\n", "-o", os.path.join(self.dir, "bad.exe"))
        self.assertEqual(r.returncode, 3)
        self.assertIn("PublicKey is not a public key", r.stderr)

    # -- the Windows build -------------------------------------------------------------

    def test_windows_build_writes_the_same_files(self):
        exe = os.path.join(e2e.BIN, "melvox-pack.exe")
        if not os.path.exists(exe):
            self.skipTest("melvox-pack.exe not built")
        d = e2e.scratch_dir("pack")
        try:
            os.makedirs(os.path.join(d, "payload", "sub"))
            open(os.path.join(d, "payload", "sub", "t.txt"), "wb").write(text_data(2_500_000, 12))
            open(os.path.join(d, "payload", "r.bin"), "wb").write(random_data(600000, 13))
            shutil.copy(STUB, os.path.join(d, "melvox-stub.exe"))
            open(os.path.join(d, "m.ini"), "w").write(
                "[Package]\nSource=payload/\nStub=melvox-stub.exe\nPartSize=%d\n[Files]\n.=sub\\\nr.bin=r.bin\n"
                % (os.path.getsize(STUB) + 150_000))
            for f in ("payload/sub/t.txt", "payload/r.bin"):
                os.utime(os.path.join(d, f), (1_700_000_000, 1_700_000_000))
            native = subprocess.run([PACK, "build", "m.ini", "-o", "native.exe"], cwd=d, capture_output=True, text=True)
            self.assertEqual(native.returncode, 0, native.stderr)
            win = e2e.wine([exe, "build", "m.ini", "-o", "win.exe", "--threads", "2"], cwd=d, timeout=300)
            self.assertEqual(win.returncode, 0, win.stdout + win.stderr)
            # The Linux builder deflates with libdeflate, the Windows one with zlib: the
            # compressed bytes and so the cuts between parts differ, the files do not.
            part_size = os.path.getsize(STUB) + 150_000
            chains = {n: extract(os.path.join(d, n)) for n in ("native.exe", "win.exe")}
            (a_files, a_engine, a_parts), (b_files, b_engine, b_parts) = chains["native.exe"], chains["win.exe"]
            self.assertGreaterEqual(min(len(a_parts), len(b_parts)), 2)
            self.assertEqual(sorted(a_files), sorted(b_files))
            for name in a_files:
                self.assertEqual(hashlib.sha256(a_files[name]).digest(), hashlib.sha256(b_files[name]).digest(), name)
            self.assertEqual(a_engine, b_engine)
            for path, part in a_parts + b_parts:
                self.assertLessEqual(part["size"], part_size, path)
            for x, y in zip(a_parts, b_parts):
                self.assertEqual(x[1]["space"], y[1]["space"])
                self.assertEqual(x[1]["flags"] & ~2, y[1]["flags"] & ~2)
            self.assertEqual(subprocess.run([PACK, "verify", os.path.join(d, "win.exe")]).returncode, 0)
            self.assertEqual(e2e.wine([exe, "verify", "native.exe"], cwd=d).returncode, 0)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_windows_keys_and_signatures_match_the_linux_ones(self):
        # A vendor may make a key on one builder and sign on the other.
        exe = os.path.join(e2e.BIN, "melvox-pack.exe")
        if not os.path.exists(exe):
            self.skipTest("melvox-pack.exe not built")
        d = e2e.scratch_dir("pack-keys")
        try:
            info = os.path.join(d, "product.info")
            with open(info, "wb") as f:
                f.write(b"[NewSetup]\r\nVersionNew=7\r\n")
            r = e2e.wine([exe, "keygen", "win"], cwd=d)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(d, "win.pub")) as f:
                public = f.read().strip()
            self.assertRegex(public, r"^P256:[0-9a-f]{128}$")
            # OpenSSL reads the key and finds the same public point in it.
            text = subprocess.run(["openssl", "pkey", "-in", os.path.join(d, "win.key"), "-text_pub", "-noout"],
                                  capture_output=True, text=True, check=True).stdout
            point = "".join(re.findall(r"[0-9a-f]{2}", text.split("pub:")[1].split("ASN1")[0]))
            self.assertEqual(point, "04" + public[5:])
            r = e2e.wine([exe, "keygen", "win"], cwd=d)
            self.assertEqual(r.returncode, 4)
            self.assertIn(b"a key is never overwritten", r.stderr)
            self.assertEqual(pack("keygen", os.path.join(d, "linux")).returncode, 0)
            # Each builder signs with each key; OpenSSL accepts every signature.
            for key in ("win.key", "linux.key"):
                for side in ("windows", "linux"):
                    with self.subTest(key=key, side=side):
                        if os.path.exists(info + ".sig"):
                            os.remove(info + ".sig")
                        if side == "windows":
                            r = e2e.wine([exe, "sign", "--key", key, "product.info"], cwd=d)
                        else:
                            r = pack("sign", "--key", os.path.join(d, key), info)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertTrue(openssl_verifies(os.path.join(d, key), info))
            # Keys the Windows builder cannot use are refused with the Linux builder's words.
            rsa = os.path.join(d, "rsa.key")
            subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-out", rsa], check=True, capture_output=True)
            with open(os.path.join(d, "cut.key"), "w") as f:
                f.write("-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\n")
            for key, why in (("rsa.key", b"is not an ECDSA P-256 key"), ("cut.key", b"is not an ECDSA P-256 key"),
                             ("product.info", b"holds no private key in PEM"), ("none.key", b"cannot read the key")):
                with self.subTest(key=key):
                    r = e2e.wine([exe, "sign", "--key", key, "product.info"], cwd=d)
                    self.assertEqual(r.returncode, 3, r.stderr)
                    self.assertIn(why, r.stderr)
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
