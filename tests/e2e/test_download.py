"""HTTP downloads through the real WinINet under Wine, driven by melvox-dltest, from a
real nginx (HTTP and HTTPS with a test authority) and a scripted fault server on this
machine. Screenshots land in $MELVOX_OUT/test-output/download/."""
import hashlib
import os
import re
import select
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import webserver as ws  # noqa: E402
from melvox_e2e import BIN, OUT, DebugViewer, scratch_dir, wine, wine_env, winpath  # noqa: E402

DLTEST = os.path.join(BIN, "melvox-dltest.exe")
SHOTS = os.path.join(OUT, "test-output", "download")
BIG = 50 << 20


def parse(out):
    """The "key=value" lines of melvox-dltest as a dict (the first of each key)."""
    values = {}
    for line in out.splitlines():
        key, sep, value = line.partition("=")
        if sep and key not in values:
            values[key] = value.rstrip("\r")
    return values


def dltest(*args, timeout=120):
    r = wine([DLTEST, *args], timeout=timeout)
    return r.returncode, parse(r.stdout.decode("latin-1"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Program:
    """melvox-dltest running in the background, its output read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["wine", DLTEST, *args], env=wine_env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.out = ""

    def wait_line(self, prefix, timeout=60):
        fd = self.proc.stdout.fileno()
        end = time.time() + timeout
        while time.time() < end:
            if any(l.startswith(prefix) for l in self.out.splitlines()):
                return
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                self.out += chunk.decode("latin-1")
        raise AssertionError("no %r from melvox-dltest; got %r" % (prefix, self.out))

    def finish(self, timeout=120):
        rest, _ = self.proc.communicate(timeout=timeout)
        self.out += rest.decode("latin-1")
        return self.proc.returncode, parse(self.out)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def xdo(*args):
    return subprocess.run(["xdotool", *args], env=wine_env(), capture_output=True, text=True)


def wait_bytes(folder, least, timeout=60):
    """Waits until a file in the folder holds at least that many bytes."""
    deadline = time.time() + timeout
    while not any(os.path.getsize(os.path.join(folder, n)) >= least for n in os.listdir(folder)):
        if time.time() > deadline:
            raise AssertionError(f"no file of {least} bytes in {folder} within {timeout} s")
        time.sleep(0.1)


def screenshot(name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], env=wine_env(), check=True, capture_output=True)
    return path


SITE = None
PAYLOAD = {"small.txt": ws.body(500), "mid.bin": ws.body(300000), "page.htm": ws.ERROR_PAGE}


def setUpModule():
    global SITE
    payload = dict(PAYLOAD, **{"big.bin": os.urandom(BIG)})
    PAYLOAD["big.bin"] = payload["big.bin"]
    SITE = ws.site_folder("download", payload)
    # Wine draws the caption itself when no window manager does, as a person would see it.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated", "/d", "N", "/f"],
                   env=wine_env(), capture_output=True)


def tearDownModule():
    shutil.rmtree(SITE, ignore_errors=True)


class Transfers(unittest.TestCase):
    """Good answers: into a file and into memory, as addressed in every way the callers do."""

    @classmethod
    def setUpClass(cls):
        cls.web = ws.Nginx(SITE).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.web.__exit__(None, None, None)

    def setUp(self):
        self.dir = scratch_dir("download")

    def test_file_and_memory(self):
        web = self.web
        with ws.FaultServer() as other:
            # (name, url, source file, progress events: one per step of the bar)
            cases = [
                ("http", web.url("mid.bin"), "mid.bin", 300000 // 8192),
                ("no scheme", web.url("mid.bin", scheme=False), "mid.bin", 36),
                ("redirect", web.url("redirect/mid.bin"), "mid.bin", 36),
                ("redirect to another server", other.url("redirect/1?to=" + web.url("mid.bin")), "mid.bin", 36),
                ("500 bytes", web.url("small.txt"), "small.txt", 10),
                ("50 MB", web.url("big.bin"), "big.bin", 100),
            ]
            for name, url, source, events in cases:
                for memory in (False, True):
                    with self.subTest(name, memory=memory):
                        target = os.path.join(self.dir, "into-" + source)
                        args = ["get", url] + ([] if memory else ["--to", winpath(target)])
                        rc, v = dltest(*args)
                        self.assertEqual((rc, v.get("error")), (0, ""))
                        self.assertEqual(int(v["bytes"]), len(PAYLOAD[source]))
                        self.assertEqual(int(v["events"]), events)
                        if not memory:
                            self.assertEqual(digest(read(target)), digest(PAYLOAD[source]))
                            self.assertEqual(os.listdir(self.dir), ["into-" + source])  # no partial left
                            os.remove(target)

    def test_replaces_target_and_removes_earlier_partials(self):
        target = os.path.join(self.dir, "setup.exe")
        write(target, b"old")
        for name in ("setup.exe.123", "setup.exe.4294967295", "setup.exe.bak", "setup.exe1.5"):
            write(os.path.join(self.dir, name), b"x")
        rc, v = dltest("get", self.web.url("mid.bin"), "--to", winpath(target))
        self.assertEqual((rc, v["error"]), (0, ""))
        self.assertEqual(read(target), PAYLOAD["mid.bin"])
        # Only the partial files of this target go; other files of similar names stay.
        self.assertEqual(sorted(os.listdir(self.dir)), ["setup.exe", "setup.exe.bak", "setup.exe1.5"])

    def test_target_folder_missing(self):
        target = os.path.join(self.dir, "no such folder", "setup.exe")
        rc, v = dltest("get", self.web.url("mid.bin"), "--to", winpath(target))
        self.assertEqual(rc, 1)
        self.assertTrue(v["error"].startswith("mid.bin --- Error downloading file ("), v["error"])
        self.assertEqual(os.listdir(self.dir), [])

    def test_size_query_and_trace_lines(self):
        with DebugViewer() as viewer:
            self.assertEqual(dltest("size", self.web.url("mid.bin"))[1]["size"], "300000")
            self.assertEqual(dltest("size", self.web.url("missing.bin"))[1]["size"], "-1")
            rc, v = dltest("get", self.web.url("missing.bin"))
            viewer.wait_for("HTTP_DownloadFile_Incremental:")
        self.assertIn(" HTTP_GetFileSize=300000  " + self.web.url("mid.bin"), viewer.text())
        self.assertRegex(viewer.text(), r"\d+ HTTP_DownloadFile_Incremental: %s --- File Not Found !"
                         % re.escape(self.web.url("missing.bin")))

    def test_credentials(self):
        # nginx asking for a user (Basic): the request with credentials gets in, one
        # without, or with a wrong password, does not.
        work = scratch_dir("auth")
        hashed = subprocess.run(["openssl", "passwd", "-apr1", "secret"], capture_output=True, text=True,
                                check=True).stdout.strip()
        write(os.path.join(work, "htpasswd"), ("vendor:%s\n" % hashed).encode())
        extra = 'location /private/ { alias %s/; auth_basic "updates"; auth_basic_user_file %s/htpasswd; }' % (
            SITE, work)
        with ws.Nginx(SITE, extra=extra) as web:
            url = web.url("private/mid.bin")
            rc, v = dltest("get", url, "--user", "vendor", "--password", "secret")
            self.assertEqual((rc, v["error"], v["bytes"]), (0, "", "300000"))
            rc, v = dltest("get", url, "--user", "vendor", "--password", "wrong")
            self.assertEqual(rc, 1)
            self.assertEqual(v["error"], "mid.bin --- Error downloading file (HTTP 401 Unauthorized)")
            rc, v = dltest("get", url)
            self.assertEqual(v["error"], "mid.bin --- Error downloading file (HTTP 401 Unauthorized)")

    def test_agent_names(self):
        with ws.FaultServer() as server:
            self.assertEqual(dltest("get", server.url("file/1000"))[0], 0)
            dltest("size", server.url("file/1000"))
        self.assertEqual(server.requests, [
            ("HEAD", "/file/1000", "HTTP_Connect_2"),  # warm-up
            ("GET", "/file/1000", "HTTP_Connect_3"),   # download
            ("HEAD", "/file/1000", "HTTP_Connect_2"),  # warm-up
            ("HEAD", "/file/1000", "HTTP_Connect_2"),  # size query
        ])


class Https(unittest.TestCase):
    def test_trusted_other_name_and_unknown_authority(self):
        trusted = ws.TestCA()
        trusted.install()
        target = os.path.join(scratch_dir("https"), "mid.bin")
        with ws.Nginx(SITE, tls=trusted) as web:
            self.assertTrue(web.url("mid.bin").startswith("https://localhost:"))
            rc, v = dltest("get", web.url("mid.bin"), "--to", winpath(target))
            self.assertEqual((rc, v["error"]), (0, ""))
            self.assertEqual(read(target), PAYLOAD["mid.bin"])
            # The same server by another name than its certificate's: refused.
            other = web.url("mid.bin").replace("localhost", "127.0.0.1")
            rc, v = dltest("get", other, "--to", winpath(target + ".other"))
            self.assertEqual(rc, 1)
            self.assertTrue(v["error"].startswith("Unable to open Internet Connection: %s (" % other), v["error"])
            self.assertFalse(os.path.exists(target + ".other"))
        with ws.Nginx(SITE, tls=ws.TestCA("untrusted")) as web:
            url = web.url("mid.bin")
            rc, v = dltest("get", url, "--to", winpath(target + ".new"))
            self.assertEqual(rc, 1)
            # Refused at the handshake, with the reason in the text; nothing written.
            self.assertTrue(v["error"].startswith("Unable to open Internet Connection: %s (" % url), v["error"])
            self.assertIn("certificate", v["error"])
            self.assertFalse(os.path.exists(target + ".new"))

    def test_redirects_may_not_leave_https(self):
        # https to http is refused with its reason and nothing written; a redirect within
        # https and one from http up to https are followed.
        trusted = ws.TestCA()
        trusted.install()
        target = os.path.join(scratch_dir("https-redirect"), "mid.bin")
        with ws.FaultServer() as plain:
            down = "location /down/ { return 302 %s; }" % plain.url("file/1000")
            with ws.Nginx(SITE, tls=trusted, extra=down) as web:
                url = web.url("down/mid.bin")
                rc, v = dltest("get", url, "--to", winpath(target))
                self.assertEqual(rc, 1)
                self.assertEqual(v["error"], "Unable to open Internet Connection: %s (redirected from https to "
                                 "http (%s), refused)" % (url, plain.url("file/1000")))
                self.assertFalse(os.path.exists(target))
                for url in (web.url("redirect/mid.bin"), plain.url("redirect/1?to=" + web.url("mid.bin"))):
                    with self.subTest(url):
                        rc, v = dltest("get", url, "--to", winpath(target))
                        self.assertEqual((rc, v["error"]), (0, ""))
                        self.assertEqual(read(target), PAYLOAD["mid.bin"])
                        os.remove(target)


class Faults(unittest.TestCase):
    """Bad answers: an error, the target as it was, and the partial file where one was made."""

    def setUp(self):
        self.dir = scratch_dir("fault")
        self.target = os.path.join(self.dir, "setup.exe")
        write(self.target, b"the good old setup")

    def get(self, url, *more):
        return dltest("get", url, "--to", winpath(self.target), *more)

    def assertTargetUntouched(self):
        self.assertEqual(read(self.target), b"the good old setup")

    def test_fault_server_answers(self):
        # (path, error or None, what stays in the folder besides the target); the file
        # name in the texts is the last part of the url.
        cases = [
            ("zero", "{url} --- File Not Found !", []),
            ("drop/400000", "400000 --- Error downloading file (", ["setup.exe.400000"]),
            ("short/400000", "400000 --- Error downloading file (connection closed after 360000 of 400000 bytes)",
             ["setup.exe.400000"]),
            ("nolength/300000", None, []),
            ("chunked/300000", None, []),
        ]
        with ws.FaultServer() as server:
            for path, error, left in cases:
                with self.subTest(path):
                    self.check_answer(server.url(path), path, error, left)

    def check_answer(self, url, path, error, left):
        rc, v = self.get(url)
        rest = sorted(set(os.listdir(self.dir)) - {"setup.exe"})
        for name in rest:
            os.remove(os.path.join(self.dir, name))
        if error is None:
            self.assertEqual((rc, v["error"]), (0, ""))
            self.assertEqual(read(self.target), ws.body(int(path.split("/")[1])))
            write(self.target, b"the good old setup")
        else:
            self.assertEqual(rc, 1)
            self.assertTrue(v["error"].startswith(error.format(url=url)), v["error"])
            self.assertTargetUntouched()
        self.assertEqual(rest, left)

    def test_memory_download_stops_at_its_limit(self):
        # (path, limit, error or None): an answer that announces more is refused before a
        # byte is read; one without a length ends once it passes the limit.
        cases = [
            ("file/5000", 4096, "5000 --- Error downloading file (more than the 4096 bytes allowed)"),
            ("nolength/300000", 100000, "300000 --- Error downloading file (more than the 100000 bytes allowed)"),
            ("endless", 1 << 20, "endless --- Error downloading file (more than the 1048576 bytes allowed)"),
            ("file/4096", 4096, None),
            ("chunked/300000", 300000, None),
        ]
        with ws.FaultServer() as server:
            for path, limit, error in cases:
                with self.subTest(path):
                    rc, v = dltest("get", server.url(path), "--limit", str(limit))
                    if error is None:
                        self.assertEqual((rc, v["error"]), (0, ""))
                        self.assertEqual(int(v["bytes"]), int(path.split("/")[1]))
                    else:
                        self.assertEqual((rc, v["error"]), (1, error))
                        self.assertLessEqual(int(v["bytes"]), limit)

    @unittest.expectedFailure
    def test_chunked_answer_that_breaks_off(self):
        # Without a length only WinINet can tell a cut from an end, and Wine's reports a
        # chunked body that stops before its last chunk as a normal end.
        with ws.FaultServer() as server:
            self.check_answer(server.url("chunkedcut/400000"), "chunkedcut/400000",
                              "400000 --- Error downloading file", ["setup.exe.4294967295"])

    def test_partial_file_holds_what_came(self):
        with ws.FaultServer() as server:
            rc, v = self.get(server.url("drop/400000"))
        self.assertEqual(rc, 1)
        partial = read(self.target + ".400000")
        self.assertGreater(len(partial), 0)
        self.assertEqual(partial, ws.body(400000)[:len(partial)])

    def test_not_found_from_nginx(self):
        with ws.Nginx(SITE) as web:
            url = web.url("missing/setup.exe")
            rc, v = self.get(url)
        self.assertEqual((rc, v["error"]), (1, url + " --- File Not Found !"))
        self.assertTargetUntouched()
        self.assertEqual(os.listdir(self.dir), ["setup.exe"])

    def test_error_page_answered_with_200(self):
        # The transfer itself is good; the page check tells the caller it is no setup.
        with ws.FaultServer() as server:
            url = server.url("errorpage")
            rc, v = self.get(url, "--errorpage")
        self.assertEqual((rc, v["error"]), (0, ""))
        self.assertEqual(v["page"], "<B>404 File Not Found...</B><P><P>URL:  %s.<P><P>Please make sure the file is "
                         "available and access is allowed to this file.<P><P>If you are using an IIS webserver you "
                         "must define appropriate MIME-Types." % url)
        with ws.Nginx(SITE) as web:
            rc, v = dltest("get", web.url("mid.bin"), "--errorpage")
        self.assertEqual((rc, v["page"]), (0, ""))

    def test_slow_server_within_and_beyond_the_timeout(self):
        with ws.FaultServer() as server:
            rc, v = self.get(server.url("slow/1000", delay=2), "--timeout", "6000")
            self.assertEqual((rc, v["error"]), (0, ""))
            self.assertEqual(read(self.target), ws.body(1000))
            write(self.target, b"the good old setup")

            url = server.url("slow/1000", delay=8)
            start = time.time()
            rc, v = self.get(url, "--timeout", "2000")
            self.assertLess(time.time() - start, 8 + 4)
            self.assertEqual(rc, 1)
            self.assertTrue(v["error"].startswith("Unable to open Internet Connection: " + url), v["error"])
            self.assertTargetUntouched()

            # Half the body, then silence beyond the time-out: a read fails.
            rc, v = self.get(server.url("stall/400000", delay=8), "--timeout", "2000")
            self.assertEqual(rc, 1)
            self.assertTrue(v["error"].startswith("400000?delay=8 --- Error downloading file ("), v["error"])
            self.assertTargetUntouched()
            self.assertTrue(os.path.exists(self.target + ".400000"))

    def test_no_server_at_all(self):
        url = "http://127.0.0.1:%d/setup.exe" % ws.free_port()
        rc, v = self.get(url, "--timeout", "5000")
        self.assertEqual(rc, 1)
        self.assertTrue(v["error"].startswith("Unable to open Internet Connection: " + url), v["error"])
        self.assertTargetUntouched()


class Resume(unittest.TestCase):
    """A download cut by the user continues where it stopped when the server still has the
    same file and honours ranges; otherwise it starts over. Either way the target is the
    server's file, byte for byte, and no partial file is left."""

    def setUp(self):
        self.dir = scratch_dir("resume")
        self.target = os.path.join(self.dir, "setup.exe")

    def cut_at_60(self, url, size):
        rc, v = dltest("get", url, "--to", winpath(self.target), "--abort-at", "60")
        self.assertEqual((rc, v["error"]), (1, "Download Aborted"))
        partials = [n for n in os.listdir(self.dir) if re.fullmatch(r"setup\.exe\.\d+", n)]
        self.assertEqual(len(partials), 1, os.listdir(self.dir))
        have = os.path.getsize(os.path.join(self.dir, partials[0]))
        self.assertTrue(0.5 * size < have < 0.8 * size, have)
        return have

    def finish(self, url, expected):
        with DebugViewer() as viewer:
            rc, v = dltest("get", url, "--to", winpath(self.target))
            trace = viewer.text()
        self.assertEqual((rc, v["error"]), (0, ""))
        self.assertEqual(digest(read(self.target)), digest(expected))
        self.assertEqual(os.listdir(self.dir), ["setup.exe"])  # moved into place, no partial left
        return v, trace

    def test_cut_at_60_percent_continues_against_nginx(self):
        with ws.Nginx(SITE) as web:
            have = self.cut_at_60(web.url("big.bin"), BIG)
            v, trace = self.finish(web.url("big.bin"), PAYLOAD["big.bin"])
            with open(os.path.join(web.work, "access.log")) as f:
                log = f.read()
        self.assertIn(" HTTP resume: continuing " + winpath(self.target) + ".", trace)
        # The second GET asked for the rest only and got it.
        self.assertRegex(log, r'"GET /big.bin HTTP/1.1" 206 %d ' % (BIG - have))
        # The bar went on from where it stopped.
        self.assertGreater(int(re.match(r"(\d+) of=", v["started at"]).group(1)), 50)

    def test_a_changed_file_or_no_ranges_start_over(self):
        size = 400000
        with ws.FaultServer() as server:
            # (name, url of the cut, url of the second run, whether a range is asked for,
            # what the server sent)
            cases = [
                ("same file", "ranged/%d?etag=1" % size, "ranged/%d?etag=1" % size, True, 206),
                # Another ETag for the same length and date: the range is not even asked for.
                ("the file changed (same length and date)", "ranged/%d?etag=1" % size,
                 "ranged/%d?etag=2" % size, False, 200),
                ("a server that ignores ranges", "ranged/%d?ranges=0" % size, "ranged/%d?ranges=0" % size, True, 200),
            ]
            for name, first, second, ranged, status in cases:
                with self.subTest(name):
                    for n in os.listdir(self.dir):
                        os.remove(os.path.join(self.dir, n))
                    have = self.cut_at_60(server.url(first), size)
                    del server.ranges[:]
                    expected = ws.body(size) if "etag=2" not in second else bytes(b ^ 0x55 for b in ws.body(size))
                    _, trace = self.finish(server.url(second), expected)
                    asked = ("bytes=%d-" % have, '"1"') if ranged else (None, None)
                    self.assertEqual(server.ranges, [asked + (status,)])
                    self.assertEqual(" HTTP resume: continuing " in trace, status == 206, trace)
        # A server without validators is never asked for a range.
        with ws.FaultServer() as server:
            self.cut_at_60(server.url("file/%d" % size), size)
            _, trace = self.finish(server.url("file/%d" % size), ws.body(size))
            self.assertIn(" HTTP resume: starting over, ", trace)

    def test_a_file_replaced_on_nginx_starts_over(self):
        site = ws.site_folder("resume-nginx", {"setup.bin": ws.body(3000000)})
        self.addCleanup(shutil.rmtree, site, True)
        with ws.Nginx(site) as web:
            self.cut_at_60(web.url("setup.bin"), 3000000)
            new = os.urandom(3000000)
            write(os.path.join(site, "setup.bin"), new)
            t = time.time() + 10  # another date, as a new upload has
            os.utime(os.path.join(site, "setup.bin"), (t, t))
            self.finish(web.url("setup.bin"), new)
            with open(os.path.join(web.work, "access.log")) as f:
                log = f.read()
        self.assertNotIn('" 206 ', log)


class Window(unittest.TestCase):
    """The main window during a download: its bars move, and closing it aborts."""

    def test_progress_then_close_aborts(self):
        work = scratch_dir("window")
        target = os.path.join(work, "big.bin")
        # 50 MB at 8 MB/s: long enough to look at the window and to close it.
        with ws.Nginx(SITE, extra="limit_rate 8m;") as web:
            p = Program("get", web.url("big.bin"), "--to", winpath(target), "--window")
            self.addCleanup(p.kill)
            p.wait_line("started")
            wait_bytes(work, 8 << 20)  # the bars have moved
            shot = screenshot("download-window.png")
            rc, v = p.finish()
            self.assertEqual((rc, v["error"]), (0, ""))
            self.assertEqual(digest(read(target)), digest(PAYLOAD["big.bin"]))
            self.assertEqual(int(v["events"]), 100)
            self.assertTrue(os.path.getsize(shot) > 0)

            write(target, b"the good old setup")
            p = Program("get", web.url("big.bin"), "--to", winpath(target), "--window")
            self.addCleanup(p.kill)
            p.wait_line("started")
            wait_bytes(work, 1 << 20)  # the partial file, beside the 18 bytes of the old one
            # The first close aborts the download only; pressed again should it not land.
            deadline = time.time() + 90
            while p.proc.poll() is None and time.time() < deadline:
                xdo("key", "alt+F4")
                try:
                    p.proc.wait(timeout=8)
                except subprocess.TimeoutExpired:
                    pass
            rc, v = p.finish()
        self.assertEqual((rc, v["error"]), (1, "Download Aborted"))
        self.assertLess(int(v["events"]), 100)
        self.assertEqual(read(target), b"the good old setup")
        # The partial file stays, with the validator a later download continues it with.
        partial = "big.bin.%d" % ((BIG + self.nginx_date()) & 0xFFFFFFFF)
        self.assertEqual(sorted(os.listdir(work)), ["big.bin", partial, partial + ".validator"])

    @staticmethod
    def nginx_date():
        """The packed date of big.bin's Last-Modified time as the server sends it (UTC)."""
        t = time.gmtime(int(os.path.getmtime(os.path.join(SITE, "big.bin"))))
        date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
        return ((date << 16) | (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)) & 0xFFFFFFFF


if __name__ == "__main__":
    unittest.main(verbosity=2)
