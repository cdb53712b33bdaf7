"""The internet setup end to end under Wine: an internet stub built by melvox-pack from the
full setup fetches that setup from nginx on 127.0.0.1, checks its token, runs it through
the reference engine and passes its exit code on; it leaves an update agent copy of
itself; a wrong token and a missing file show their error and run nothing; a declined
download fetches nothing; a setup file beside the stub is used without any download; and
"/hide" asks nothing."""
import glob
import hashlib
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

from melvox_e2e import DebugViewer, scratch_dir, winpath
import setup_e2e as S
import webserver as ws

TOKEN = "product-family-7"
FULL = "product-full.exe"
FILES = {"readme.txt": b"Internet product\r\n", "bin\\app.dat": bytes(range(256)) * 3000}
NOWHERE = "http://127.0.0.1:9/dl"  # the discard port: nothing answers there
# What a package that leaves an update agent needs beside AgentExe.
AGENT_SETTINGS = "UpdateLocation=http://127.0.0.1:9/upd\nInfoFile=product.info\nUpdateToken=product-7\n"


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def transfer_bytes(web, name, agent, timeout=15):
    """Body bytes nginx sent for the download of name by the user agent (its access log
    line comes when the client has gone)."""
    pattern = re.compile(r'"GET /dl/' + re.escape(name) + r' HTTP/1\.1" \d+ (\d+) "[^"]*" "' + agent + '"')
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(os.path.join(web.work, "access.log")) as f:
            found = pattern.findall(f.read())
        if found:
            return sum(int(n) for n in found)
        time.sleep(0.2)
    raise AssertionError(f"no download of {name} by {agent} in the access log")


def wait_downloading(timeout=60):
    """Waits until the run's download folder holds bytes of the setup file."""
    deadline = time.time() + timeout
    while not any(os.path.getsize(f) > 0 for f in glob.glob(os.path.join(S.temp_root(), "SETUP_*", "**", "*"),
                                                            recursive=True) if os.path.isfile(f)):
        if time.time() > deadline:
            raise AssertionError(f"no download began within {timeout} s")
        time.sleep(0.1)


def engine_command(trace):
    m = re.search(r"^\d+ ==== WinExec\(Engine\.exe\) >>(.*)<<$", trace, re.M)
    return m.group(1) if m else None


class InternetStubBuild(unittest.TestCase):
    """melvox-pack's internet stub: FullSetup= takes token, size and name from the full
    setup, and refuses a full setup that the stub could never accept."""

    def setUp(self):
        self.dir = scratch_dir("inet-pack")

    def pack_stub(self, download, extra_args=()):
        manifest = os.path.join(self.dir, "web.ini")
        with open(manifest, "w") as f:
            f.write("[Package]\nOutput=web.exe\n[Flags]\nInternetSetup=1\n[Download]\nSource=http://h/dl\n" +
                    "".join(f"{k}={v}\n" for k, v in download.items()))
        return subprocess.run([S.PACK, "build", manifest, "--quiet", *extra_args], capture_output=True, text=True)

    def full(self, name, extra="", part_size=None):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        manifest = S.write_manifest(folder, {"a.bin": os.urandom(300000)}, "C:\\P", extra=extra)
        return os.path.join(S.build(manifest, part_size=part_size), "setup.exe")

    def test_from_the_full_setup(self):
        full = self.full("full", extra=f"[Download]\nToken={TOKEN}\n")
        run = self.pack_stub({"FullSetup": os.path.relpath(full, self.dir)})
        self.assertEqual(run.returncode, 0, run.stderr)
        j = S.inspect(os.path.join(self.dir, "web.exe"))
        self.assertTrue(j["flags"]["internetSetup"])
        self.assertEqual(j["entries"], [])
        shown = subprocess.run([S.PACK, "inspect", "--json", "--show-tokens", os.path.join(self.dir, "web.exe")],
                               capture_output=True, text=True, check=True).stdout
        self.assertIn(f'"plain": "{TOKEN}"', shown)
        d = j["download"]
        self.assertEqual((d["source"], d["fileName"], d["size"]), ("http://h/dl", "setup.exe", str(os.path.getsize(full))))
        with open(full, "rb") as f:
            self.assertEqual(d["sha256"], hashlib.sha256(f.read()).hexdigest())
        # An explicit name wins; the same token given again is fine.
        run = self.pack_stub({"FullSetup": full, "FileName": FULL}, ["--download-token", TOKEN])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(S.inspect(os.path.join(self.dir, "web.exe"))["download"]["fileName"], FULL)

    def test_refusals(self):
        good = self.full("good", extra=f"[Download]\nToken={TOKEN}\n")
        untokened = self.full("untokened")
        split = self.full("split", extra=f"[Download]\nToken={TOKEN}\n", part_size=600000)
        self.assertEqual(self.pack_stub({"FullSetup": good}).returncode, 0)
        web = os.path.join(self.dir, "web.exe")
        cases = [("another token", {"FullSetup": good, "Token": "other"}, "differs"),
                 ("no token", {"FullSetup": untokened}, "carries no download token"),
                 ("split", {"FullSetup": split}, "split into parts"),
                 ("not a package", {"FullSetup": os.path.join(self.dir, "web.ini")}, "holds no package"),
                 ("an internet setup", {"FullSetup": web}, "itself an internet setup"),
                 ("missing", {"FullSetup": "nope.exe"}, "file not found"),
                 ("size as well", {"FullSetup": good, "Size": "5"}, "no Size or SizeOf")]
        for name, download, why in cases:
            with self.subTest(name):
                before = read(web)
                run = self.pack_stub(download)
                self.assertEqual(run.returncode, 3, run.stderr)
                self.assertIn(why, run.stderr)
                self.assertEqual(read(web), before, "a refused build keeps the earlier stub")


class InternetSetup(unittest.TestCase):
    def setUp(self):
        self.dir = scratch_dir("inet")
        self.target = os.path.join(self.dir, "installed")
        self.site = ws.site_folder("inet", {})
        os.makedirs(os.path.join(self.site, "dl"))
        S.clear_setup_folders()

    def tearDown(self):
        shutil.rmtree(self.site, ignore_errors=True)

    def full_setup(self, token=TOKEN, target=None, publish=True, files=FILES, folder=None, flags=None):
        """The full setup (the reference engine and FILES) with a download token; placed
        on the server's dl/ folder when publish."""
        manifest = S.write_manifest(folder or self.dir, files, target or winpath(self.target),
                                    install={"Agent": "Agent.exe"}, flags=flags,
                                    extra=f"[Download]\nToken={token}\n[Settings]\n{AGENT_SETTINGS}"
                                          "[Original]\nVersionOriginal=1\n")
        full = os.path.join(S.build(manifest), "setup.exe")
        if publish:
            shutil.copy(full, os.path.join(self.site, "dl", FULL))
        return full

    def web_stub(self, source, full=None, ask=False, download=None, no_local=False):
        """The internet stub: from the full setup (FullSetup=) or from explicit download keys."""
        folder = os.path.join(self.dir, "web")
        os.makedirs(folder, exist_ok=True)
        keys = download or {"FullSetup": full, "FileName": FULL}
        lines = ["[Package]", "Output=setup-web.exe", "[Flags]", "InternetSetup=1", f"AskBeforeDownload={int(ask)}",
                 "CreateAgentCopy=1", "[Settings]", "AgentExe=Agent.exe", AGENT_SETTINGS, "[Download]", f"Source={source}",
                 f"NoLocalCopy={int(no_local)}"] + [f"{k}={v}" for k, v in keys.items()]
        lines += ["[Language.English]", "s0=Web Setup"]
        manifest = os.path.join(folder, "web.ini")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([S.PACK, "build", manifest, "--quiet"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return os.path.join(folder, "setup-web.exe")

    def run_stub(self, stub, *args, answer=None, timeout=180):
        """Runs the stub; answer(proc) handles its windows. Returns (exit code, trace,
        titles of the windows seen after the answers)."""
        with DebugViewer() as viewer:
            proc = S.start_stub(stub, *args)
            seen = {}
            if answer:
                answer(proc)
            deadline = time.time() + timeout
            while proc.poll() is None and time.time() < deadline:
                for w in S.visible_windows("^(Confirm|Error|Web Setup|Attention)$"):
                    seen.setdefault(w, S.xdotool("getwindowname", w).stdout.strip())
                time.sleep(0.05)
            if proc.poll() is None:
                proc.kill()  # never leave a stub with an open box behind for the next scenario
                self.fail(f"the stub did not end within {timeout} s; windows {sorted(seen.values())}; "
                          f"trace:\n{viewer.text()}")
            code = proc.returncode
            viewer.wait_for(" ==== STUB END ====> ")
            return code, viewer.text(), sorted(seen.values())

    def assert_exit(self, code, trace, expected):
        # Wine hands a Linux parent only the low 8 bits; the stub traces a code other than 0.
        self.assertEqual(code, expected & 0xFF, trace)
        if expected:
            self.assertRegex(trace, rf" ==== STUB EXIT CODE ====> {expected}\r?\n")

    def assert_installed(self, trace):
        for name, data in FILES.items():
            with open(os.path.join(self.target, *name.split("\\")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(S.setup_folders(), [], "the run's temp folder stays")

    def error_box(self, shot):
        def answer(proc):
            box = S.wait_window("^Error$", proc)
            time.sleep(0.5)
            print(f"{shot}: {S.screenshot(shot)}")
            S.answer(box, "Return")
        return answer

    def test_download_question_fetch_token_install_agent_copy(self):
        full = self.full_setup()
        # A file of the same name planted in the Windows temp folder is never touched.
        planted = os.path.join(S.temp_root(), FULL)
        with open(planted, "wb") as f:
            f.write(b"planted")
        try:
            with ws.Nginx(self.site) as web:
                stub = self.web_stub(web.url("dl"), full=full, ask=True)

                def answer(proc):
                    box = S.wait_window("^Confirm$", proc)
                    time.sleep(0.5)
                    print(f"download question: {S.screenshot('internet-setup-question.png')}")
                    S.answer(box, "Return")  # Yes
                code, trace, _ = self.run_stub(stub, answer=answer)
                with open(os.path.join(web.work, "access.log")) as f:
                    log = f.read()
            with open(planted, "rb") as f:
                self.assertEqual(f.read(), b"planted")
        finally:
            os.remove(planted)
        self.assert_exit(code, trace, 0)
        self.assertRegex(log, r'"GET /dl/' + re.escape(FULL) + r' HTTP/1\.1" 200 ')
        # Into a folder this run made inside its own temp folder, never the shared temp folder.
        self.assertRegex(trace, r" DownloadSetup: fetching " + re.escape(web.url("dl/" + FULL)) +
                         r" into C:\\users\\[^\\]+\\Temp\\SETUP_[^\\]+\\DL_\d+\\" + re.escape(FULL) + r"\r?\n")
        self.assertRegex(engine_command(trace), r"\\SETUP_\d+\\Engine\.exe /TH_ID=_\d+ /OriginExe=\"" +
                         re.escape(winpath(stub)) + '"$')
        self.assert_installed(trace)
        # The agent copy: the stub's own bytes, no files, marked as the update agent.
        with open(os.path.join(self.target, "Agent.exe"), "rb") as f:
            agent = f.read()
        with open(stub, "rb") as f:
            own = f.read()
        self.assertEqual(len(agent), len(own))
        # The same bytes but the trailer's seal (bytes 24..27), renewed for the changed byte.
        self.assertEqual(agent[:-74 + 24], own[:-74 + 24])
        self.assertEqual(agent[-74 + 28:-74 + 69], own[-74 + 28:-74 + 69])
        self.assertEqual(subprocess.run([S.PACK, "verify", os.path.join(self.target, "Agent.exe")],
                                        capture_output=True).returncode, 0)
        self.assertEqual(agent[-74 + 69], 1)
        self.assertEqual(agent[-74 + 12:-74 + 16], struct.pack("<I", 0x4A3B2C1D))

    def test_hide_asks_nothing_and_passes_the_engines_exit_code(self):
        # A target that is no absolute path: the engine ends with its code 11.
        self.full_setup(target="relative\\folder")
        with ws.Nginx(self.site) as web:
            stub = self.web_stub(web.url("dl"), full=os.path.join(self.site, "dl", FULL), ask=True)
            code, trace, seen = self.run_stub(stub, "/hide")
        self.assert_exit(code, trace, 11)
        self.assertEqual(seen, [])
        self.assertIn("melvox-engine: exit code 11", trace)
        self.assertIn(" DownloadSetup: fetching ", trace)
        self.assertEqual(S.setup_folders(), [])

    def test_https_source(self):
        # A trusted authority's server delivers the setup; an untrusted one's is refused
        # before a byte is run. (name, authority, exit code)
        ws.TestCA().install()
        for name, ca, exit_code in (("trusted", ws.TestCA(), 0), ("untrusted", ws.TestCA("untrusted"), 9110)):
            with self.subTest(name):
                self.setUp()
                self.full_setup()
                with ws.Nginx(self.site, tls=ca) as web:
                    source = web.url("dl")
                    self.assertTrue(source.startswith("https://localhost:"), source)
                    stub = self.web_stub(source, full=os.path.join(self.site, "dl", FULL))
                    # A refusal is shown in a windowed run; a "/hide" run waits for nobody.
                    answer = self.error_box(f"internet-setup-https-{name}.png") if exit_code else None
                    code, trace, _ = self.run_stub(stub, *([] if exit_code else ["/hide"]), answer=answer)
                self.assert_exit(code, trace, exit_code)
                self.assertIn(" DownloadSetup: fetching " + source + "/" + FULL, trace)
                if exit_code:
                    self.assertIsNone(engine_command(trace), trace)
                    self.assertFalse(os.path.exists(self.target))
                else:
                    self.assert_installed(trace)

    def test_failures_show_their_text_and_run_nothing(self):
        # (name, server, folder on it, file name, token of the served file, exit code, text
        # in the box; {url} is the file's address)
        cases = [("wrong token", ws.Nginx, "dl", FULL, "another-family", 9111, "Bad Secret Token!"),
                 ("missing file", ws.Nginx, "dl", "missing.exe", TOKEN, 9110, "{url} --- File Not Found !"),
                 ("error page served as the file", ws.FaultServer, "errorpage", FULL, TOKEN, 9111,
                  "<B>404 File Not Found...</B><P><P>URL:  {url}.<P><P>Please make sure"),
                 ("transfer cut off", ws.FaultServer, "drop", "700000", TOKEN, 9110,
                  "700000 --- Error downloading file")]
        for name, server, folder, file_name, token, exit_code, text in cases:
            with self.subTest(name):
                self.setUp()
                full = self.full_setup(token=token)
                with (server(self.site) if server is ws.Nginx else server()) as web:
                    stub = self.web_stub(web.url(folder), download={"FileName": file_name, "Token": TOKEN,
                                                                     "Size": 1000, "SHA256": sha256_of(full)})
                    shot = "internet-setup-%s.png" % name.replace(" ", "-")
                    code, trace, _ = self.run_stub(stub, answer=self.error_box(shot))
                    # The same with "/hide", as a deployment tool runs it: no window at all,
                    # the text in the trace, the same code, at once.
                    hidden_code, hidden_trace, seen = self.run_stub(stub, "/hide")
                for c, t in ((code, trace), (hidden_code, hidden_trace)):
                    self.assert_exit(c, t, exit_code)
                    self.assertIn(text.format(url=web.url(folder + "/" + file_name)), t)
                    self.assertIsNone(engine_command(t), t)
                self.assertEqual(seen, [], hidden_trace)
                self.assertFalse(os.path.exists(self.target))
                self.assertEqual(S.setup_folders(), [])

    def test_a_full_setup_other_than_the_one_built_with_runs_nothing(self):
        # The stub names the SHA-256 of the full setup it was built from: a rebuilt file of
        # the same family (same token) served in its place is refused and deleted.
        stub_from = self.full_setup()
        with ws.Nginx(self.site) as web:
            stub = self.web_stub(web.url("dl"), full=stub_from)
            self.full_setup(target=winpath(os.path.join(self.dir, "elsewhere")))
            code, trace, _ = self.run_stub(stub, answer=self.error_box("internet-setup-other-sha256.png"))
        self.assert_exit(code, trace, 9111)
        self.assertRegex(trace, r"The setup file %s is not the one this setup was built for: SHA-256 [0-9a-f]{64} "
                                r"is not the [0-9a-f]{64} expected\." % re.escape(FULL))
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])

    def test_closing_the_window_aborts_the_download(self):
        # A slow server: the first close request stops the transfer after its current chunk.
        self.full_setup()
        with ws.Nginx(self.site, extra="limit_rate 60k;") as web:
            stub = self.web_stub(web.url("dl"), full=os.path.join(self.site, "dl", FULL))

            def answer(proc):
                window = S.wait_window("^Web Setup$", proc)
                wait_downloading()
                print(f"download window: {S.screenshot('internet-setup-download.png')}")
                S.press_until(window, ["alt+F4"], lambda: S.visible_windows("^Error$"))
                self.error_box("internet-setup-aborted.png")(proc)
            code, trace, _ = self.run_stub(stub, answer=answer)
            sent = transfer_bytes(web, FULL, "HTTP_Connect_3")
        self.assert_exit(code, trace, 9105)
        self.assertLess(sent, os.path.getsize(os.path.join(self.site, "dl", FULL)), "the download ran on")
        self.assertIn(" DownloadSetup: Cancelled: Download Aborted", trace)
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))
        self.assertEqual(S.setup_folders(), [])

    def test_declined_download_fetches_nothing(self):
        self.full_setup()
        with ws.Nginx(self.site) as web:
            stub = self.web_stub(web.url("dl"), full=os.path.join(self.site, "dl", FULL), ask=True)

            def answer(proc):
                box = S.wait_window("^Confirm$", proc)
                S.answer(box, "n")  # No
            code, trace, seen = self.run_stub(stub, answer=answer)
            with open(os.path.join(web.work, "access.log")) as f:
                log = f.read()
        self.assert_exit(code, trace, 9105)
        self.assertEqual(seen, [], trace)  # a "no" is no error: no box after it
        self.assertNotIn(FULL, log)
        self.assertIsNone(engine_command(trace), trace)
        self.assertFalse(os.path.exists(self.target))

    def test_setup_file_beside_the_stub_is_used_without_download(self):
        full = self.full_setup(publish=False)
        stub = self.web_stub(NOWHERE, full=full)
        beside = os.path.join(os.path.dirname(stub), FULL)
        shutil.copy(full, beside)
        code, trace, _ = self.run_stub(stub, "/hide")
        self.assert_exit(code, trace, 0)
        self.assertIn(" DownloadSetup: local file " + winpath(beside), trace)
        self.assertNotIn("fetching", trace)
        self.assert_installed(trace)
        self.assertTrue(os.path.exists(beside), "a file beside the stub is never deleted")

        # A folder as the source: the file is taken from there (the one beside the stub is
        # not allowed now), no download either.
        shutil.rmtree(self.target)
        share = os.path.join(self.dir, "share")
        os.makedirs(share)
        shutil.copy(full, os.path.join(share, FULL))
        stub = self.web_stub(winpath(share), full=full, no_local=True)
        code, trace, _ = self.run_stub(stub, "/hide")
        self.assert_exit(code, trace, 0)
        self.assertIn(" DownloadSetup: local file " + winpath(os.path.join(share, FULL)), trace)
        self.assert_installed(trace)

        # NoLocalCopy: the same file is ignored and the (unreachable) source is tried.
        self.setUp()
        stub = self.web_stub(NOWHERE, full=full, no_local=True)
        shutil.copy(full, os.path.join(os.path.dirname(stub), FULL))
        code, trace, _ = self.run_stub(stub, answer=self.error_box("internet-setup-unreachable.png"))
        self.assert_exit(code, trace, 9110)
        self.assertIn(" DownloadSetup: fetching " + NOWHERE + "/" + FULL, trace)
        self.assertFalse(os.path.exists(self.target))

    def test_a_setup_file_swapped_after_its_checks_is_not_run(self):
        # The full setup tells which drive it extracts to, between the internet setup's
        # checks and the extraction: meanwhile another program tries to put a setup of
        # the same token in its place, the way Windows programs would.
        full = self.full_setup(publish=False, flags={"TempNotice": "1"})
        foreign = self.full_setup(publish=False, folder=os.path.join(self.dir, "foreign"),
                                  files={"readme.txt": b"someone else's product\r\n"})
        stub = self.web_stub(NOWHERE, full=full)
        beside = os.path.join(os.path.dirname(stub), FULL)
        shutil.copy(full, beside)
        original = read(beside)

        after = []

        def answer(proc):
            box = S.wait_window("^Confirm$", proc)
            for command in (["copy", "/y", winpath(foreign), winpath(beside)],
                            ["move", "/y", winpath(foreign), winpath(beside)],
                            ["del", "/f", "/q", winpath(beside)]):
                S.wine(["cmd", "/c", *command], timeout=60)
            after.append(read(beside) if os.path.exists(beside) else None)
            S.answer(box, "Return")

        code, trace, _ = self.run_stub(stub, answer=answer)
        self.assertEqual(after, [original], "the setup file was changed while it was held")
        self.assert_exit(code, trace, 0)
        self.assert_installed(trace)


if __name__ == "__main__":
    unittest.main(verbosity=2)
