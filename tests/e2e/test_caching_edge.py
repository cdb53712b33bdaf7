"""The whole update cycle through a caching edge, as a CDN serves a vendor's plain files:
an nginx origin holds the release, a second nginx in front of it caches (proxy_cache),
both on 127.0.0.1. The origin sets the cache headers a vendor sets on a CDN: a short
max-age on the description and its .sig, a year on update files named by version.

Shown: a no-change probe is answered 304 by the edge without reaching the origin (the
origin's log has no request for it); an update file cut at 60 % is continued with a Range
request through the edge; a new release is seen by the agent once the description's
max-age has passed, and installed."""
import os
import re
import shutil
import time
import unittest

from melvox_e2e import DebugViewer, scratch_dir, wait_until, winpath
import test_agent_update as AU
from test_agent_update import UPDATE_NAME, V2_DATA, read_bytes, set_original, write_bytes
from test_download import dltest, digest
from test_signed_update import install_keyed_demo, pack
from webserver import Nginx, site_folder

INFO = "melvox-demo.info"
MAX_AGE = 60  # of the description and its .sig: a new release reaches the fleet within it
BIG_NAME = "melvox-demo-101.bin"  # an update file named by its version: cached for a year
BIG = 30 << 20

ORIGIN = r"""location ~ \.(info|sig)$ {
      add_header Cache-Control "public, max-age=%d" always;
    }
    location ~ -[0-9]+\.(exe|bin)$ {
      add_header Cache-Control "public, max-age=31536000, immutable" always;
    }""" % MAX_AGE

EDGE_HTTP = "proxy_cache_path {work}/cache levels=1:2 keys_zone=edge:1m max_size=500m inactive=1h use_temp_path=off;"
EDGE = """location / {
      proxy_pass http://127.0.0.1:%d;
      proxy_cache edge;
      proxy_cache_revalidate on;
      proxy_cache_lock on;
      proxy_http_version 1.1;
    }"""




class CachingEdge(unittest.TestCase):
    run_agent = AU.DemoUpdate.run_agent
    data = AU.DemoUpdate.data
    tearDown = AU.DemoUpdate.tearDown

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("edge")
        cls.site = site_folder("edge", {})
        cls.upd = os.path.join(cls.site, "upd")
        os.makedirs(cls.upd)
        write_bytes(os.path.join(cls.upd, BIG_NAME), os.urandom(BIG))
        cls.key = os.path.join(cls.dir, "vendor")
        pack("keygen", cls.key)
        cls.origin = Nginx(cls.site, extra=ORIGIN)
        cls.origin.__enter__()
        cls.edge = Nginx(cls.site, extra=EDGE % cls.origin.port, http_extra=EDGE_HTTP)
        cls.edge.__enter__()
        cls.location = cls.edge.url("upd")  # the agents know only the edge
        install_keyed_demo(cls, cls.location, read_bytes(cls.key + ".pub").decode().strip())

    @classmethod
    def tearDownClass(cls):
        for web in (cls.edge, cls.origin):
            web.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.site, ignore_errors=True)

    def publish(self, version):
        shutil.copy(self.update, os.path.join(self.upd, UPDATE_NAME))
        pack("publish", os.path.join(self.upd, UPDATE_NAME), "-o", os.path.join(self.upd, INFO), "--sign",
             self.key + ".key", "--expires", "30d", "DownloadURL_UPDATE=" + self.location, "VersionNew=" + version,
             "Stamp=" + version, "BackgroundUpdate=1", "ShutDownMethod=Using WM_CLOSE",
             "RunningProcess=<InstallDir>\\MelvoxDemo.exe", "ProgramName=Melvox Demo",
             "RequestConfirmationBeforeDownload=0")

    def requests(self, web, mark, name):
        return [r for r in web.wire_log()[mark:] if r["uri"] == "/upd/" + name]

    def test_1_no_change_probes_stop_at_the_edge_and_a_new_release_comes_within_max_age(self):
        set_original(self.original, VersionOriginal="100", Stamp="100", ProbeSecondsLast="0", FailedStamp="0")
        self.publish("100")
        text, _ = self.run_agent("/TEST=1")  # the edge fetches it once from the origin
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        edge_mark, origin_mark = len(self.edge.wire_log()), len(self.origin.wire_log())
        text, _ = self.run_agent("/TEST=1")
        self.assertIn("304 Not Modified", text)
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=3$")
        probe = self.requests(self.edge, edge_mark, INFO)
        self.assertEqual([(r["status"], r["body"], r["cache"]) for r in probe], [(304, 0, "HIT")], probe)
        self.assertEqual(self.origin.wire_log()[origin_mark:], [], "the probe reached the origin")
        print("\nthe probe's request: Cache-Control %r, Pragma %r; %d B asked, %d B answered"
              % (probe[0]["cache_control"], probe[0]["pragma"], probe[0]["received"], probe[0]["sent"]))
        # A new release at the origin: the edge keeps the old description for up to
        # max-age, then asks the origin again; the agent sees it and installs it.
        self.publish("101")
        published = time.time()
        wait_until(lambda: time.time() > published + MAX_AGE, MAX_AGE + 5, "the description's max-age")
        origin_mark = len(self.origin.wire_log())
        text, _ = self.run_agent("/TEST=1")
        self.assertRegex(text, r"(?m)^\d+ GetOkToPerformAU=6$")
        self.assertEqual(self.data(), V2_DATA)
        self.assertEqual([r["status"] for r in self.requests(self.origin, origin_mark, INFO)][:1], [200])

    def test_2_a_cut_update_file_continues_with_a_range_through_the_edge(self):
        folder = os.path.join(self.dir, "download")
        os.makedirs(folder)
        target = os.path.join(folder, BIG_NAME)
        url = self.edge.url("upd/" + BIG_NAME)
        edge_mark, origin_mark = len(self.edge.wire_log()), len(self.origin.wire_log())
        rc, v = dltest("get", url, "--to", winpath(target), "--abort-at", "60")
        self.assertEqual((rc, v["error"]), (1, "Download Aborted"))
        partial = [n for n in os.listdir(folder) if re.fullmatch(re.escape(BIG_NAME) + r"\.\d+", n)]
        self.assertEqual(len(partial), 1, os.listdir(folder))
        have = os.path.getsize(os.path.join(folder, partial[0]))
        # The edge goes on filling its cache from the origin after the cut.
        wait_until(lambda: any(r["status"] == 200 and r["body"] == BIG
                               for r in self.requests(self.origin, origin_mark, BIG_NAME)), 120,
                   "the edge's copy of the update file")
        with DebugViewer() as viewer:
            rc, v = dltest("get", url, "--to", winpath(target))
            trace = viewer.text()
        self.assertEqual((rc, v["error"]), (0, ""))
        self.assertEqual(digest(read_bytes(target)), digest(read_bytes(os.path.join(self.upd, BIG_NAME))))
        self.assertIn(" HTTP resume: continuing " + winpath(target) + ".", trace)
        ranged = [r for r in self.requests(self.edge, edge_mark, BIG_NAME) if r["range"] != "-"]
        self.assertEqual([(r["range"], r["status"], r["body"], r["cache"]) for r in ranged],
                         [("bytes=%d-" % have, 206, BIG - have, "HIT")], ranged)
        # The origin sent the file once, to the edge.
        self.assertEqual(len([r for r in self.requests(self.origin, origin_mark, BIG_NAME) if r["method"] == "GET"]), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
