"""The update agent's shutdown of the demo product installed by its real setup: the demo's
own manifest packed with melvox-pack, setup.exe run under Wine, the reference engine
installing MelvoxDemo.exe and writing the saved update description. The shutdown tests
(tests/win/process_gui_test.cpp) then run against that installed folder, with the box
texts and looks the engine wrote."""
import os
import re
import shutil
import subprocess
import unittest

from melvox_e2e import BIN, OUT, ROOT, scratch_dir, wine, wine_env, winpath
import setup_e2e as S

DEMO = os.path.join(ROOT, "examples", "demo")
GTEST = os.path.join(OUT, "test-bin", "process_gui_test.exe")


def pack_demo(folder, target, data=b"demo data\r\n" * 1000, files=None, engine=None, product=None,
              lines=None, **keys):
    """The demo's manifest with its files, installing into target; returns setup.exe.
    keys replace further manifest lines (UpdateLocation="http://...", VersionOriginal="101");
    files adds files ({"docs\\guide.txt": bytes}); engine and product pack other programs
    as the engine and as MelvoxDemo.exe; lines adds lines to sections ({"Flags": ["AgentLog=1"]})."""
    stage = os.path.join(folder, "stage")
    os.makedirs(stage)
    with open(os.path.join(DEMO, "melvox-demo.ini")) as f:
        manifest = f.read()
    # Only the target folder (and the keys asked for) change: the product goes into this
    # scenario's folder.
    for key, value in dict(keys, TargetDir=target).items():
        manifest = re.sub(rf"^{key}=.*$", lambda _: f"{key}={value}", manifest, flags=re.M)
    extra = dict(lines or {})
    for i, (name, content) in enumerate((files or {}).items()):
        staged = f"extra{i}.bin"
        with open(os.path.join(stage, staged), "wb") as f:
            f.write(content)
        extra.setdefault("Files", []).append(f"{name}={staged}")
    for section, added in extra.items():
        manifest = manifest.replace(f"[{section}]\n", f"[{section}]\n" + "".join(a + "\n" for a in added), 1)
    with open(os.path.join(stage, "melvox-demo.ini"), "w") as f:
        f.write(manifest)
    shutil.copy(os.path.join(DEMO, "readme.txt"), stage)
    shutil.copy(product or os.path.join(BIN, "melvox-demo.exe"), os.path.join(stage, "melvox-demo.exe"))
    shutil.copy(engine or os.path.join(BIN, "melvox-engine.exe"), os.path.join(stage, "melvox-engine.exe"))
    with open(os.path.join(stage, "data.bin"), "wb") as f:
        f.write(data)
    run = subprocess.run([S.PACK, "build", "melvox-demo.ini", "-o", "setup.exe", "--quiet"], cwd=stage,
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"melvox-pack failed: {run.stderr}{run.stdout}")
    return os.path.join(stage, "setup.exe")


class InstalledDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = scratch_dir("shutdown")
        cls.target = os.path.join(cls.dir, "Melvox Demo")
        setup = pack_demo(cls.dir, winpath(cls.target))
        proc = S.start_stub(setup, "/hide")
        cls.setup_code = proc.wait(timeout=180)

    def test_setup_writes_the_saved_description_the_agent_reads(self):
        self.assertEqual(self.setup_code, 0)
        self.assertTrue(os.path.isfile(os.path.join(self.target, "MelvoxDemo.exe")))
        self.assertTrue(os.path.isfile(os.path.join(self.target, "DemoAgent.exe")))
        with open(os.path.join(self.target, "melvox-demo.original"), encoding="latin-1") as f:
            original = f.read()
        sections = {}
        section = None
        for line in original.splitlines():
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line:
                key, value = line.split("=", 1)
                sections.setdefault(section, {})[key] = value
        self.assertEqual(sections["AutoUpdate"]["s15"],
                         "<B>PROG_NAME</B> is still running.<P>Please close it so that its update "
                         "can be installed, then press OK.")
        self.assertEqual(sections["MsgBox"]["Attention"], "Melvox Demo Update")
        self.assertEqual(sections["MsgBox"]["BtnText"], "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|")
        self.assertEqual(sections["OriginalSetup"]["VersionOriginal"], "100")
        self.assertEqual(sections["Directories"]["TargetDir"], winpath(self.target))

    def test_shutdown_of_the_installed_product(self):
        self.assertEqual(self.setup_code, 0)
        run = subprocess.run(["wine", GTEST], env=dict(wine_env(), MELVOX_OUT=OUT,
                                                       MELVOX_DEMO_DIR=winpath(self.target)),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=500)
        self.assertEqual(run.returncode, 0, run.stdout[-6000:])
        self.assertIn("[  PASSED  ]", run.stdout)


if __name__ == "__main__":
    unittest.main()
