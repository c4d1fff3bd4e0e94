"""Helpers for driver scripts: running Windows programs under Wine and
finding the folders of the test's Wine prefix."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUILD_DIR = os.environ.get("AUTOUPDATE_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("AUTOUPDATE_SOURCE_DIR", "")
WINE = shutil.which("wine64") or shutil.which("wine") or "wine"

CLIENT_FOLDER = "Corvalindeth_KbMarovistEdition7"


def prefix():
    return os.environ["WINEPREFIX"]


def roaming_dir():
    """The roaming application-data folder of the prefix's user (Unix path)."""
    for d in glob.glob(os.path.join(prefix(), "drive_c", "users", "*", "AppData", "Roaming")):
        if "/Public/" not in d:
            return d
    raise RuntimeError("no roaming application-data folder in the Wine prefix")


def local_dir():
    """The local (not roaming) application-data folder of the prefix's user."""
    for d in glob.glob(os.path.join(prefix(), "drive_c", "users", "*", "AppData", "Local")):
        if "/Public/" not in d:
            return d
    raise RuntimeError("no local application-data folder in the Wine prefix")


def run_log_path():
    """The updater's run log in the prefix."""
    return os.path.join(local_dir(), CLIENT_FOLDER, "autoupdate.log")


def client_dir():
    return os.path.join(roaming_dir(), CLIENT_FOLDER)


def reset_client_dir():
    d = client_dir()
    shutil.rmtree(d, ignore_errors=True)
    return d


def to_windows_path(unix_path):
    """Maps a Unix path to the Z: drive that Wine gives the root folder."""
    p = os.path.abspath(unix_path)
    drive_c = os.path.join(prefix(), "drive_c")
    if p.startswith(drive_c + os.sep):
        return "C:" + p[len(drive_c):].replace("/", "\\")
    return "Z:" + p.replace("/", "\\")


def cmake_cache(name, default=None):
    """A value of the build's CMake cache."""
    with open(build_path("CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    if default is None:
        raise RuntimeError(name + " is not in CMakeCache.txt")
    return default


def build_path(*parts):
    return os.path.join(BUILD_DIR, *parts)


def test_dir(*parts):
    """The test's own work folder (tests/lib/isolate.py makes one per test
    and removes it when the test passes); run by hand, a new temporary one.
    Files a test writes go here, not beside the build's own files, which
    tests running at the same time share."""
    d = os.environ.get("AUTOUPDATE_TEST_DIR")
    if not d:
        d = tempfile.mkdtemp(prefix="autoupdate-test-")
        os.environ["AUTOUPDATE_TEST_DIR"] = d
    return os.path.join(d, *parts)


def own_copy(exe):
    """A copy of a program of the build in the test's own folder, for a test
    that puts files beside the program it runs."""
    folder = test_dir("bin")
    os.makedirs(folder, exist_ok=True)
    dest = os.path.join(folder, os.path.basename(exe))
    shutil.copy2(exe, dest)
    return dest


def run(exe, args=(), timeout=120, env=None, cwd=None, check=False):
    """Runs a Windows program under Wine and waits for it."""
    e = dict(os.environ)
    if env:
        e.update(env)
    proc = subprocess.run([WINE, exe, *args], env=e, cwd=cwd, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode(errors="replace"))
        raise RuntimeError(f"{exe} exited with {proc.returncode}")
    return proc


def start(exe, args=(), env=None, cwd=None):
    """Starts a Windows program under Wine without waiting."""
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.Popen([WINE, exe, *args], env=e, cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class Results:
    """Collects named checks and prints a closing 'N passed, N failed' line."""

    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, name, cond, detail=""):
        if cond:
            self.passed += 1
            print(f"[ PASS ] {name}")
        else:
            self.failed.append(name)
            print(f"[ FAIL ] {name} {detail}")
        sys.stdout.flush()
        return cond

    def equal(self, name, got, want):
        return self.check(name, got == want, f"got {got!r}, want {want!r}")

    def finish(self):
        print(f"{self.passed} passed, {len(self.failed)} failed")
        sys.exit(1 if self.failed else 0)


def wait_for(cond, seconds, step=0.05):
    """Polls cond until it holds or seconds have passed; its last answer."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()
