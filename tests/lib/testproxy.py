"""A real HTTP proxy on loopback for the tests: Debian's tinyproxy, on a
free port of its own so that test runs of other build folders never meet
it, its log read back to see what went through it.

    with TinyProxy(work_dir) as proxy:                 # an open proxy
    with TinyProxy(work_dir, basic_auth=("u", "p")):   # one that answers 407
        proxy.address          # "127.0.0.1:PORT", as Windows' settings name it
        proxy.requests()       # [("CONNECT", "localhost:443"), ("GET", "http://...")]
"""
import os
import re
import shutil
import socket
import subprocess
import time

TINYPROXY = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
REQUEST = re.compile(r"Request \(file descriptor \d+\): (\S+) (\S+) HTTP/")
START_ATTEMPTS = 5
START_SECONDS = 10


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class TinyProxy:
    def __init__(self, work_dir, name="proxy", basic_auth=None):
        self.folder = os.path.join(work_dir, name)
        self.basic_auth = basic_auth
        self.port = None
        self.proc = None
        self.log_path = os.path.join(self.folder, "tinyproxy.log")

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    @property
    def url(self):
        return "http://" + self.address

    def _config(self):
        lines = ["Port %d" % self.port, "Listen 127.0.0.1", "Timeout 60",
                 'LogFile "%s"' % self.log_path, "LogLevel Info", "MaxClients 50",
                 "DisableViaHeader Yes"]
        if self.basic_auth:
            lines.append("BasicAuth %s %s" % self.basic_auth)
        path = os.path.join(self.folder, "tinyproxy.conf")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def start(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        # A free port may be taken between the look and tinyproxy's bind by a
        # test of another build folder: then another port.
        for _ in range(START_ATTEMPTS):
            self.port = _free_port()
            conf = self._config()
            self.proc = subprocess.Popen([TINYPROXY, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            end = time.monotonic() + START_SECONDS
            while time.monotonic() < end and self.proc.poll() is None:
                if _listening(self.port):
                    return self
                time.sleep(0.05)
            self.stop()
        raise RuntimeError("tinyproxy did not start")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def requests(self):
        """(method, target) of every request the proxy received so far."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return [m.groups() for m in map(REQUEST.search, f) if m]

    def mark(self):
        """How many requests are logged now: requests(since=mark) gives the later ones."""
        return len(self.requests())

    def requests_since(self, mark):
        return self.requests()[mark:]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
