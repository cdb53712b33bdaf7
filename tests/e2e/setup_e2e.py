"""Helpers of the setup scenarios: packages built with melvox-pack around the reference
engine, the stub run as its own process, its windows found and answered with real key
presses, and the run's temporary folders."""
import glob
import json
import os
import shutil
import struct
import subprocess
import time
import zlib

from melvox_e2e import (BIN, answer, prefix_c, press, press_until, scratch_dir, visible_windows,  # noqa: F401
                        wait_gone, wait_window, wine, wine_env, wine_start, winpath, xdotool)

PACK = os.path.join(BIN, "melvox-pack")
ENGINE = os.path.join(BIN, "melvox-engine.exe")
SHOTS = os.path.join(os.environ.get("MELVOX_OUT", os.path.dirname(BIN)), "screenshots")

# 2024-03-05 10:20:30 (an even second: DOS dates count in steps of two)
FILE_TIME = 1709634030


def write_manifest(folder, files, install_target, flags=None, args="", extra="", install=None):
    """A source folder with the engine, the files ({name: bytes}) and a manifest."""
    src = os.path.join(folder, "src")
    os.makedirs(src, exist_ok=True)
    shutil.copy(ENGINE, os.path.join(src, "melvox-engine.exe"))
    lines = ["[Package]", "Output=../out/setup.exe", "[Flags]"]
    lines += [f"{k}={v}" for k, v in (flags or {}).items()]
    lines += ["[Engine]", "Source=melvox-engine.exe", "Name=Engine.exe"]
    if args:
        lines.append(f"Args={args}")
    lines.append("[Files]")
    for name, data in files.items():
        path = os.path.join(src, name.replace("\\", "_"))
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FILE_TIME, FILE_TIME))
        lines.append(f"{name}={os.path.basename(path)}")
    lines += ["[Install]", "ProductName=Scenario Product", f"TargetDir={install_target}"]
    lines += [f"{k}={v}" for k, v in (install or {}).items()]
    lines.append("[Language.English]")
    lines.append("s0=Scenario Setup")
    manifest = os.path.join(src, "product.ini")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n" + extra)
    return manifest


def build(manifest, part_size=None):
    """Runs melvox-pack; returns the folder of setup.exe."""
    cmd = [PACK, "build", manifest, "--quiet"]
    if part_size:
        cmd += ["--part-size", str(part_size)]
    out = os.path.join(os.path.dirname(os.path.dirname(manifest)), "out")
    os.makedirs(out, exist_ok=True)
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"melvox-pack failed ({run.returncode}): {run.stderr}{run.stdout}")
    return out


def inspect(package):
    run = subprocess.run([PACK, "inspect", "--json", package], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def temp_root():
    """The Windows temporary folder of the prefix (unix path)."""
    found = glob.glob(os.path.join(prefix_c(), "users", "*", "Temp"))
    return found[0] if found else os.path.join(prefix_c(), "windows", "temp")


def setup_folders():
    return sorted(glob.glob(os.path.join(temp_root(), "SETUP_*")))


def clear_setup_folders():
    for d in setup_folders():
        shutil.rmtree(d, ignore_errors=True)


def unix_path(win):
    """A C: or Z: path of the prefix as a unix path."""
    if win[:2].upper() == "C:":
        return os.path.join(prefix_c(), *win[3:].split("\\"))
    if win[:2].upper() == "Z:":
        return win[2:].replace("\\", "/")
    raise ValueError(win)


def screenshot(name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], env=wine_env(), check=True)
    return path


def start_stub(setup_exe, *args, cwd=None, env=None):
    return wine_start([setup_exe] + list(args), cwd=cwd or os.path.dirname(setup_exe), env=env)


def start_stub_raw(setup_exe, raw_params):
    """Starts the stub with an exact command line (Wine would escape the quotes of an
    argument list): through a batch file whose exit code is the stub's."""
    folder = os.path.dirname(setup_exe)
    bat = os.path.join(folder, "run-setup.bat")
    with open(bat, "w", newline="\r\n") as f:
        f.write("@echo off\n")
        f.write(f'"{winpath(setup_exe)}" {raw_params}\n')
        f.write("exit /b %errorlevel%\n")
    return wine_start(["cmd", "/c", winpath(bat)], cwd=folder)


def package_checksum(data, trailer_length=74):
    """The builder's 32-bit sum of a part: the words up to 8 bytes before the trailer,
    plus 0x4D2 a full block; an image with a package-end field leaves out its first 512."""
    end = read_package_end(data) if data[:2] == b"MZ" and data[0x100:0x102] == b"PE" else 0
    span = (end or len(data)) - trailer_length
    pos = 0
    if end:
        span -= 512
        pos = 512
    total = 0
    while True:
        block = data[pos:pos + 4096]
        pos += 4096
        for i in range(0, len(block) - 3, 4):
            span -= 4
            if span > 4:
                total = (total + struct.unpack_from("<I", block, i)[0]) & 0xFFFFFFFF
        if span > 4:
            total = (total + 0x4D2) & 0xFFFFFFFF
        if len(block) < 4096:
            return total


def reseal(data):
    """Gives a package (bytearray, trailer at its end) a new checksum and, when it carries
    one, a new trailer seal: damage made by a test then reaches the reader unseen by both."""
    trailer = len(data) - 74
    struct.pack_into("<I", data, trailer + 16, package_checksum(bytes(data)))
    if data[trailer + 20:trailer + 24] == b"SEAL":
        t = bytearray(data[trailer:])
        t[24:28] = bytes(4)
        seal = zlib.crc32(bytes(t), zlib.crc32(bytes(data[max(0, trailer - 16):trailer])))
        struct.pack_into("<I", data, trailer + 24, seal)
    return data


def read_package_end(data):
    return (struct.unpack_from("<I", data, 0xF8)[0] << 32) | struct.unpack_from("<I", data, 0xFC)[0]
