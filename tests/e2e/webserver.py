"""Web servers for the download scenarios, started by the tests themselves on this machine.

Three parts:

- ``Nginx``: Debian's nginx as the current user, with a config in a temporary folder,
  on a free port of 127.0.0.1, serving one folder. ``/redirect/<name>`` answers
  302 to ``/<name>``. With ``tls=`` a test authority's server certificate is used and
  the server is addressed as ``localhost`` (Wine does not match IP addresses in
  certificates).
- ``TestCA``: a certificate authority made with openssl and kept in the output folder,
  so that it is made and put into the Wine prefix once; ``install()`` adds it to the
  prefix's machine "Root" store through melvox-certadd.exe. ``TestCA("untrusted")``
  is a second authority that is never installed: its servers must be refused.
- ``FaultServer``: a small scripted server for what nginx will not do; see
  ``FaultServer.PATHS``. Bodies are ``body(size)``, so a test can compare bytes.

Usage::

    import webserver as ws

    site = ws.site_folder("mysite", {"setup.exe": ws.body(100000)})
    with ws.Nginx(site) as web:
        url = web.url("setup.exe")             # http://127.0.0.1:PORT/setup.exe
        web.url("setup.exe", scheme=False)     # 127.0.0.1:PORT/setup.exe

    ca = ws.TestCA()                           # ws.TestCA("untrusted") for a refused one
    ca.install()                               # idempotent, needs melvox-certadd.exe
    with ws.Nginx(site, tls=ca) as web:
        url = web.url("setup.exe")             # https://localhost:PORT/setup.exe

    with ws.FaultServer() as bad:
        bad.url("drop/200000")                 # 200000 announced, half sent, reset
        bad.url("slow/1000", delay=5)          # headers after 5 s
        bad.url("stall/1000", delay=5)         # half the body, 5 s pause, the rest
        bad.url("errorpage")                   # 200 with an HTML error page
        bad.hits                               # the paths requested so far
        bad.requests                           # (method, path, user agent) of each

Run as a script to serve a folder by hand: ``python3 webserver.py FOLDER [--tls]``.
"""
import http.server
import os
import shutil
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from melvox_e2e import BIN, OUT, wine, winpath  # noqa: E402

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def body(size):
    """The bytes the servers send for a file of `size` bytes: a pattern that shows a
    shifted or missing piece (each 256-byte block holds its own block number)."""
    out = bytearray(size)
    block = bytes(range(256))
    for i in range(0, size, 256):
        chunk = bytearray(block)
        n = (i // 256).to_bytes(4, "little")
        chunk[0:4] = n
        out[i:i + 256] = chunk[:min(256, size - i)]
    return bytes(out)


def site_folder(name, files):
    """A fresh folder below the output folder holding files {name: bytes}."""
    base = os.path.join(OUT, "test-output", "web")
    os.makedirs(base, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=name + "-", dir=base)
    for fname, data in files.items():
        with open(os.path.join(folder, fname), "wb") as f:
            f.write(data)
    return folder


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _ipv6_loopback():
    if not socket.has_ipv6:
        return False
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def _wait_port(port, proc=None, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def _run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)
    if r.returncode != 0:
        raise RuntimeError("failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r


class TestCA:
    """A test certificate authority and a server certificate for localhost, made once
    per output folder under test-output/ca/<name>/."""

    __test__ = False  # not a test case

    def __init__(self, name="trusted"):
        self.name = name
        self.dir = os.path.join(OUT, "test-output", "ca", name)
        self.cert = os.path.join(self.dir, "ca.pem")
        self.der = os.path.join(self.dir, "ca.der")
        self.server_cert = os.path.join(self.dir, "server.pem")
        self.server_key = os.path.join(self.dir, "server.key")
        if not os.path.exists(self.server_key):
            self._make()

    def _make(self):
        os.makedirs(os.path.dirname(self.dir), exist_ok=True)
        work = tempfile.mkdtemp(prefix="ca-", dir=os.path.dirname(self.dir))  # same disk: rename works
        j = lambda n: os.path.join(work, n)  # noqa: E731
        stamp = "%s %d" % (self.name, int(time.time()))
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
              "-keyout", j("ca.key"), "-out", j("ca.pem"), "-subj", "/CN=Melvox Test CA " + stamp,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", j("server.key"),
              "-out", j("server.csr"), "-subj", "/CN=localhost"])
        with open(j("ext.cnf"), "w") as f:
            f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        _run(["openssl", "x509", "-req", "-sha256", "-days", "3650", "-in", j("server.csr"), "-CA", j("ca.pem"),
              "-CAkey", j("ca.key"), "-CAcreateserial", "-out", j("server.pem"), "-extfile", j("ext.cnf")])
        _run(["openssl", "x509", "-in", j("ca.pem"), "-outform", "DER", "-out", j("ca.der")])
        # Whole or not at all: a folder that exists holds a complete authority.
        shutil.rmtree(self.dir, ignore_errors=True)
        os.rename(work, self.dir)

    def install(self):
        """Adds the authority to the Wine prefix's machine Root store (idempotent)."""
        tool = os.path.join(BIN, "melvox-certadd.exe")
        r = wine([tool, winpath(self.der)], timeout=120)
        if r.returncode != 0:
            raise RuntimeError("melvox-certadd failed (%d): %s%s" % (r.returncode, r.stdout.decode(errors="replace"),
                                                                     r.stderr.decode(errors="replace")))


class Nginx:
    """nginx serving `root` on a free port for the duration of a with-block."""

    def __init__(self, root, tls=None, extra="", http_extra=""):
        self.root = os.path.abspath(root)
        self.tls = tls
        self.extra = extra
        self.http_extra = http_extra  # http-level lines; "{work}" names the server's own folder
        self.port = None
        self.proc = None

    def url(self, path, scheme=True):
        host = "localhost" if self.tls else "127.0.0.1"
        base = "%s:%d/%s" % (host, self.port, path.lstrip("/"))
        if not scheme:
            return base
        return ("https://" if self.tls else "http://") + base

    def _config(self, work):
        ssl = ""
        listen_flags = ""
        if self.tls:
            listen_flags = " ssl"
            ssl = "ssl_certificate %s;\n    ssl_certificate_key %s;\n" % (self.tls.server_cert, self.tls.server_key)
        listens = "listen 127.0.0.1:%d%s;\n" % (self.port, listen_flags)
        if _ipv6_loopback():
            # "localhost" may resolve to ::1 first.
            listens += "    listen [::1]:%d%s;\n" % (self.port, listen_flags)
        temps = "".join("%s_temp_path %s;\n  " % (k, os.path.join(work, k))
                        for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        # One process as the current user: no privilege drop, so a root CI run can still
        # read the test's private folders.
        return f"""daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log {work}/access.log;
  # What each answer cost on the wire: read by the scenarios that count bytes.
  log_format wire '$msec $request_method $uri $status $body_bytes_sent $bytes_sent $request_length '
                  '"$http_if_none_match" "$http_if_modified_since" "$http_range" "$upstream_cache_status" '
                  '"$http_cache_control" "$http_pragma"';
  access_log {work}/wire.log wire;
  {self.http_extra.replace("{work}", work)}
  {temps}default_type application/octet-stream;
  sendfile on;
  server {{
    {listens}    server_name localhost;
    {ssl}    root {self.root};
    location /redirect/ {{ rewrite ^/redirect/(.*)$ /$1 redirect; }}
    {self.extra}
  }}
}}
"""

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix="nginx-")
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(self.work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self._config(self.work))
            self.proc = subprocess.Popen([NGINX, "-p", self.work, "-c", conf, "-e", os.path.join(self.work, "error.log")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            if _wait_port(self.port, self.proc):
                return self
            self._stop()  # the port was taken meanwhile: try another
        raise RuntimeError("nginx did not start: " + self.error_log())

    def wire_log(self):
        """The answers so far: dicts of time, method, uri, status, body (bytes of the body),
        sent (bytes on the wire, headers included), received (the request's bytes), the
        conditional and range headers, the cache status of a caching proxy and the
        request's Cache-Control and Pragma."""
        rows = []
        try:
            with open(os.path.join(self.work, "wire.log")) as f:
                for line in f:
                    head, *quoted = line.split('"')
                    t, method, uri, status, body, sent, received = head.split()
                    rows.append(dict(time=float(t), method=method, uri=uri, status=int(status), body=int(body),
                                     sent=int(sent), received=int(received), if_none_match=quoted[0],
                                     if_modified_since=quoted[2], range=quoted[4], cache=quoted[6],
                                     cache_control=quoted[8], pragma=quoted[10]))
        except OSError:
            pass
        return rows

    def error_log(self):
        try:
            with open(os.path.join(self.work, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def _stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __exit__(self, *exc):
        self._stop()
        shutil.rmtree(self.work, ignore_errors=True)
        return False


ERROR_PAGE = (b"<HTML><HEAD><TITLE>The page cannot be found</TITLE></HEAD>\r\n<BODY>"
              b"<h1>The page cannot be found</h1>HTTP Error 404 - File or directory not found.<br>"
              b"Internet Information Services (IIS)</BODY></HTML>\r\n")


class _FaultHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _head(self, code=200, length=None, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def _send(self, data):
        if self.command == "HEAD":
            return
        try:
            self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(parsed.query))
        parts = parsed.path.strip("/").split("/")
        self.server.hits.append(parsed.path)
        self.server.requests.append((self.command, parsed.path, self.headers.get("User-Agent", "")))
        kind = parts[0]
        size = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 1000
        delay = float(q.get("delay", "0"))
        data = body(size)
        if kind == "file":
            self._head(200, size)
            self._send(data)
        elif kind == "zero":
            self._head(200, 0)
        elif kind == "drop":
            # Half the announced body, then a reset instead of a close. A reset drops what
            # the client has not read yet, so it must come after the client is reading the
            # body: with a small send buffer, the half of a body larger than the client's
            # first receive window (128 KB) is only sent once the client program has read
            # part of it, however slow the machine. The pause lets it read a little more.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
            self._head(200, size)
            self._send(data[:size // 2])
            time.sleep(0 if self.command == "HEAD" else 0.5)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
        elif kind == "short":
            self._head(200, size, [("Connection", "close")])
            self._send(data[:size - size // 10])
            self.close_connection = True
        elif kind == "nolength":
            self._head(200, None, [("Connection", "close")])
            self._send(data)
            self.close_connection = True
        elif kind == "chunked":
            self._head(200, None, [("Transfer-Encoding", "chunked")])
            for i in range(0, size, 16384):
                piece = data[i:i + 16384]
                self._send(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self._send(b"0\r\n\r\n")
        elif kind == "chunkedcut":
            # A chunked body that breaks off halfway: no final chunk, connection closed.
            self._head(200, None, [("Transfer-Encoding", "chunked"), ("Connection", "close")])
            half = data[:size // 2]
            for i in range(0, len(half), 16384):
                piece = half[i:i + 16384]
                self._send(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.close_connection = True
        elif kind == "slow":
            time.sleep(delay)
            self._head(200, size)
            self._send(data)
        elif kind == "stall":
            self._head(200, size)
            self._send(data[:size // 2])
            if self.command != "HEAD":
                time.sleep(delay)
            self._send(data[size // 2:])
        elif kind == "ranged":
            self._ranged(data, q)
        elif kind == "errorpage":
            self._head(200, len(ERROR_PAGE), [("Server", "Microsoft-IIS/10.0")])
            self._send(ERROR_PAGE)
        elif kind == "redirect":
            self._head(302, 0, [("Location", q.get("to", "/file/%d" % size))])
        elif kind == "endless":
            # No length and a body that does not end until the client goes (256 MB at
            # most, so that a client that never stops cannot hold a test for ever).
            self._head(200, None, [("Connection", "close")])
            piece = body(65536)
            for _ in range(4096 if self.command != "HEAD" else 0):
                try:
                    self.wfile.write(piece)
                except OSError:
                    break
            self.close_connection = True
        else:
            self._head(404, 0)

    def _ranged(self, data, q):
        """A file with validators: another etag is another file (other bytes, same length
        and date); ranges=0 ignores Range as a server without range support does."""
        etag = '"%s"' % q.get("etag", "1")
        if etag != '"1"':
            data = bytes(b ^ 0x55 for b in data)
        validators = [("ETag", etag), ("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT")]
        want, cond = self.headers.get("Range"), self.headers.get("If-Range")
        start = None
        if q.get("ranges", "1") == "1" and want and want.startswith("bytes=") and want.endswith("-"):
            if cond is None or cond == etag:
                start = int(want[6:-1])
        if self.command == "GET":
            self.server.ranges.append((want, cond, 206 if start is not None else 200))
        if start is None:
            self._head(200, len(data), validators + [("Accept-Ranges", "bytes")])
            self._send(data)
        else:
            rng = "bytes %d-%d/%d" % (start, len(data) - 1, len(data))
            self._head(206, len(data) - start, validators + [("Content-Range", rng)])
            self._send(data[start:])

    # The warm-up and the size query ask with HEAD: the same headers, no body.
    do_HEAD = do_GET


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class FaultServer:
    """A scripted HTTP server on 127.0.0.1 for the faults nginx will not produce."""

    PATHS = {
        "file/N": "N bytes with a length: a well-behaved answer",
        "zero": "200 with Content-Length: 0",
        "drop/N": "N announced, half sent, then the connection is reset",
        "short/N": "N announced, nine tenths sent, then a normal close",
        "nolength/N": "N bytes, no length, the end of the body marked by closing",
        "chunked/N": "N bytes in chunked encoding, ended properly",
        "chunkedcut/N": "chunked encoding that breaks off halfway",
        "slow/N?delay=S": "the answer after S seconds",
        "stall/N?delay=S": "half the body, a pause of S seconds, the rest",
        "ranged/N?etag=E&ranges=0|1": "N bytes with ETag and Last-Modified; honours Range with If-Range "
                                      "(ranges=1, the default); another etag is another file",
        "errorpage": "200 with an HTML error page from an IIS-like server",
        "redirect/N?to=URL": "302 to URL (default /file/N)",
        "endless": "200 without a length and a body that goes on until the client leaves",
    }

    def __init__(self):
        self.server = None
        self.hits = []
        self.requests = []  # (method, path, user agent)
        self.ranges = []  # (Range, If-Range, status) of each GET of ranged/

    def url(self, path, delay=None, scheme=True):
        u = "127.0.0.1:%d/%s" % (self.port, path.lstrip("/"))
        if delay is not None:
            u += ("&" if "?" in u else "?") + "delay=%g" % delay
        return ("http://" + u) if scheme else u

    def __enter__(self):
        self.server = _Server(("127.0.0.1", 0), _FaultHandler)
        self.server.hits = self.hits
        self.server.requests = self.requests
        self.server.ranges = self.ranges
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False


def _main():
    import argparse
    ap = argparse.ArgumentParser(description="Serves a folder with nginx until Ctrl+C.")
    ap.add_argument("folder")
    ap.add_argument("--tls", action="store_true")
    a = ap.parse_args()
    with Nginx(a.folder, tls=TestCA() if a.tls else None) as web:
        print(web.url(""), flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    _main()
