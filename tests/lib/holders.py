"""What another program holds while the updater runs: a named mutex or event
(holdtool.exe), or a file opened with no sharing (faulttool.exe lock), each
held from a Windows process until the with block ends."""
import os
import tempfile
import time

import winetest as wt

HOLDTOOL = wt.build_path("tests", "tools", "holdtool", "holdtool.exe")
FAULTTOOL = wt.build_path("tests", "tools", "faulttool", "faulttool.exe")
HOLD_MS = 300000


def _wait_for(path, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


class _Held:
    def __init__(self, exe, args_before, work):
        self.work = tempfile.mkdtemp(prefix="held-", dir=work)
        self.ready = os.path.join(self.work, "ready")
        self.release = os.path.join(self.work, "release")
        self.exe = exe
        self.args_before = args_before
        self.proc = None
        self.answer = ""

    def __enter__(self):
        self.proc = wt.start(self.exe, self.args_before + [wt.to_windows_path(self.ready),
                                                           wt.to_windows_path(self.release), str(HOLD_MS)])
        if not _wait_for(self.ready):
            self._end()
            raise RuntimeError("%s did not get ready" % os.path.basename(self.exe))
        time.sleep(0.05)
        with open(self.ready, encoding="latin-1", errors="replace") as f:
            self.answer = f.read().strip()
        return self

    def __exit__(self, *exc):
        self._end()
        return False

    def _end(self):
        open(self.release, "w").close()
        try:
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def hold_object(kind, name, work):
    """kind: mutex, denied-mutex (no access for anyone else) or event."""
    return _Held(HOLDTOOL, [kind, name], work)


def hold_file(path, work):
    """The file at path (a Unix path; it must exist) opened with no sharing."""
    return _Held(FAULTTOOL, ["lock", wt.to_windows_path(path)], work)


def mutex_name(client_exe_windows_path):
    """The single-instance mutex of a client path: the path without backslashes."""
    return client_exe_windows_path.replace("\\", "")
