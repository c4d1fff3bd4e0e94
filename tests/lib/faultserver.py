"""The fault tool's serve mode from a driver script: one Wine process that
kills the updater at a chosen moment, holds files with no sharing and squats
the single-instance lock, for as many faults as a test needs
(tests/tools/faulttool/FaultServe.cpp lists the commands)."""
import subprocess
import threading

import winetest as wt

FAULTTOOL = ("tests", "tools", "faulttool", "faulttool.exe")


class FaultServer:
    def __init__(self):
        self.proc = subprocess.Popen([wt.WINE, wt.build_path(*FAULTTOOL), "serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lock = threading.Lock()

    def command(self, *fields, timeout=120):
        """Sends one command and returns its answer line."""
        line = "\t".join(str(f) for f in fields) + "\n"
        with self._lock:
            self.proc.stdin.write(line.encode("utf-8"))
            self.proc.stdin.flush()
            timer = threading.Timer(timeout, self.proc.kill)
            timer.start()
            try:
                answer = self.proc.stdout.readline()
            finally:
                timer.cancel()
        if not answer:
            raise RuntimeError("the fault server ended (command %r)" % (fields,))
        return answer.decode("utf-8", "replace").strip()

    def arm_kill(self, steps, delay_us, exe="autoupdate.exe", timeout_ms=60000):
        """steps: met one after the other before the kill, each a Unix path
        (once it exists) or ("gone", path) (once it existed and is gone);
        none: at once."""
        chain = "|".join("!" + wt.to_windows_path(s[1]) if isinstance(s, tuple) else wt.to_windows_path(s)
                         for s in steps) or "-"
        return self.command("arm-kill", exe, chain, int(delay_us), int(timeout_ms))

    def kill_result(self):
        """{"killed": n, "trigger_seen": 0|1, "waited_us": n} once the kill landed or gave up."""
        return {k: int(v) for k, v in (f.split("=", 1) for f in self.command("kill-result").split())}

    def lock(self, hold_id, path):
        """Holds an existing file (or folder) with no sharing; "ok" or "error CODE"."""
        return self.command("lock", hold_id, wt.to_windows_path(path))

    def lock_when(self, hold_id, trigger, path):
        return self.command("lock-when", hold_id, wt.to_windows_path(trigger), wt.to_windows_path(path))

    def hold_file(self, hold_id, path):
        """Opens or creates a file with no sharing, as a folder lock is held."""
        return self.command("hold-file", hold_id, wt.to_windows_path(path))

    def squat_mutex(self, hold_id, name, deny=False):
        return self.command("squat-mutex", hold_id, "1" if deny else "0", name)

    def squat_event(self, hold_id, name):
        """An event under a mutex's name: the mutex cannot be created at all."""
        return self.command("squat-event", hold_id, name)

    def appdata(self):
        return self.command("appdata")

    def release(self, hold_id):
        return self.command("release", hold_id)

    def release_all(self):
        return self.command("release-all")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.command("quit", timeout=30)
                self.proc.wait(timeout=30)
            except Exception:
                self.proc.kill()
                self.proc.wait()
