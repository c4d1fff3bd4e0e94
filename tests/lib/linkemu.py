"""An emulated long, lossy line between two network namespaces, for tests and
benchmarks that run the updater under Wine against a distant service.

    from linkemu import EmulatedLink

    with EmulatedLink(rtt_ms=200, loss=0.01, rate_mbit=100) as link:
        link.server_address        # "198.18.0.1": the far end, in link.server_netns
        link.client_address        # "198.18.0.2": the updater's end, in link.client_netns
        # The test service: its ordinary listeners on the client namespace's
        # loopback (the build's service URL, https://localhost:PORT, reaches
        # them), and a "link" listener on the far end whose origin the
        # scenario names as {link}: "{link}/packages/name_md5.zip".
        svc = link.service(scenario={...}, port=ur.service_port(), packages_dir=...)
        # Wine in the client namespace, with a prefix of its own (a test's
        # own, or made once in the build folder for the benchmarks): sets
        # WINEPREFIX and points winetest.WINE at a wrapper, so winetest and
        # updaterun run their programs across the line unchanged.
        link.use_wine()
        link.stats()               # the relay's counters, per direction
        link.server_popen([...])   # any other program on the far end (nginx)
        link.client_cmd([...])     # argv run in the client namespace

Both namespaces are new and private: each has its loopback and one TUN
device carrying 198.18.0.1 <-> 198.18.0.2 (the benchmarking range) and no
other route, so nothing can leave the machine. A relay (linkrelay.c, built
on first use with cc) carries every packet between the two devices: half the
round trip added each way, the loss drawn independently in each direction,
and a rate cap with a drop-tail queue (one round trip's worth of bytes at the
capped rate unless queue_bytes says otherwise). The namespaces exist only
while the relay holds them: they end with it, when the block is left, when
the process that made them ends (the relay follows its parent), and at
SIGTERM or SIGHUP (turned into SystemExit while the block runs). The Wine
server of the link's prefix is ended on the way out, and a server left by a
killed earlier run is ended on the way in.

Both namespaces use CUBIC congestion control (set on the route to the far
end): the machine's own default may be BBR, which ignores random loss, whereas a service's servers run the usual
default and a single stream over a lossy line is then held back by its loss.

Wine creates sockets in its server process, so the server is started inside
the client namespace before any program, and every Wine program is started
there too (a program that found no server would start one where it runs).
"""
import contextlib
import ctypes
import fcntl
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import testcerts

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY_SOURCE = os.path.join(HERE, "linkrelay.c")
SERVER_ADDRESS = "198.18.0.1"
CLIENT_ADDRESS = "198.18.0.2"
DEVICE = "link0"
MTU = 1500
CONGESTION = "cubic"
# The relay ends by itself after this, whatever its parent does.
DEFAULT_TIME_LIMIT = 3600
# A Wine server idle this long after its last program ends by itself.
WINESERVER_LINGER = 900
MIN_QUEUE_BYTES = 64 * 1024

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _build_dir():
    return os.environ.get("AUTOUPDATE_BUILD_DIR") or os.path.join(
        tempfile.gettempdir(), "autoupdate-linkemu-%d" % os.getuid())


def relay_binary():
    """The relay built from its source; rebuilt when the source is newer."""
    out_dir = os.path.join(_build_dir(), "linkemu")
    os.makedirs(out_dir, exist_ok=True)
    exe = os.path.join(out_dir, "linkrelay")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(RELAY_SOURCE):
        tmp = "%s.%d.tmp" % (exe, os.getpid())
        # clang-14 is what scripts/install-packages.sh brings for the native build.
        cc = shutil.which("clang-14") or shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        subprocess.run([cc, "-O2", "-Wall", "-Wextra", "-o", tmp, RELAY_SOURCE], check=True)
        os.replace(tmp, exe)
    return exe


@contextlib.contextmanager
def in_netns(path):
    """Runs the block with the calling thread in the network namespace at
    path: sockets made in it belong to that namespace for good, and so do
    processes started from it. Other threads are not affected."""
    home = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    target = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)
        try:
            yield
        finally:
            if _libc.setns(home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(home)
        os.close(target)


def parse_link(text):
    """"200ms,1%,100mbit" -> (rtt_ms, loss fraction, rate in Mbit/s)."""
    parts = [p.strip().lower() for p in text.split(",")]
    if len(parts) != 3 or not parts[0].endswith("ms") or not parts[1].endswith("%") \
            or not parts[2].endswith("mbit"):
        raise ValueError("a link reads RTTms,LOSS%,RATEmbit, e.g. 200ms,1%,100mbit: " + text)
    return float(parts[0][:-2]), float(parts[1][:-1]) / 100.0, float(parts[2][:-4])


class EmulatedLink:
    """The line and everything started on it; see the module's text."""

    def __init__(self, rtt_ms, loss=0.0, rate_mbit=100.0, queue_bytes=None, seed=0,
                 time_limit=DEFAULT_TIME_LIMIT):
        if rtt_ms < 0 or not 0 <= loss < 1 or rate_mbit <= 0:
            raise ValueError("rtt_ms >= 0, 0 <= loss < 1 and rate_mbit > 0")
        self.rtt_ms = rtt_ms
        self.loss = loss
        self.rate_mbit = rate_mbit
        bdp = int(rate_mbit * 1e6 / 8 * rtt_ms / 1000.0)
        self.queue_bytes = queue_bytes or max(bdp, MIN_QUEUE_BYTES)
        self.seed = seed
        self.time_limit = time_limit
        self.server_address = SERVER_ADDRESS
        self.client_address = CLIENT_ADDRESS
        self.server_netns = None
        self.client_netns = None
        self._relay = None
        self._lines = queue.Queue()
        self._work = None
        self._services = []
        self._processes = []
        self._wine = None
        self._saved_signals = {}

    # ---------------------------------------------------------------- the line
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self._trap_signals()
        self._work = tempfile.mkdtemp(prefix="autoupdate-link-")
        self._relay = subprocess.Popen(
            [relay_binary(), "--delay-us", str(int(self.rtt_ms * 1000 / 2)),
             "--loss-ppm", str(int(round(self.loss * 1e6))),
             "--rate-bps", str(int(self.rate_mbit * 1e6)), "--queue-bytes", str(self.queue_bytes),
             "--seed", str(self.seed), "--time-limit", str(int(self.time_limit))],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        paths = {}
        while True:
            line = self._relay.stdout.readline()
            if not line:
                raise RuntimeError("the link relay ended: " + self._relay.stderr.read())
            words = line.split()
            if words == ["ready"]:
                break
            paths[words[0]] = words[1]
        threading.Thread(target=self._read_relay, daemon=True).start()
        self.client_netns, self.server_netns = paths["client"], paths["server"]
        for ns, here, there in ((self.client_netns, CLIENT_ADDRESS, SERVER_ADDRESS),
                                (self.server_netns, SERVER_ADDRESS, CLIENT_ADDRESS)):
            script = ("set -e; ip link set lo up; "
                      "ip addr add {here} peer {there}/32 dev {dev}; "
                      "ip link set {dev} mtu {mtu} up; "
                      "sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1; "
                      # Per route: a namespace other than the first may
                      # only pick from the machine's allowed list by sysctl.
                      "ip route replace {there} dev {dev} proto kernel scope link src {here} "
                      "congctl {cc}").format(
                here=here, there=there, dev=DEVICE, mtu=MTU, cc=CONGESTION)
            done = subprocess.run(["nsenter", "--net=" + ns, "sh", "-c", script],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                raise RuntimeError("setting up a side of the link failed: " + done.stdout)

    def _read_relay(self):
        for line in self._relay.stdout:
            self._lines.put(line)

    def _trap_signals(self):
        # Leaving the block by an exception runs close(); a plain SIGTERM
        # would end the process without it.
        if threading.current_thread() is not threading.main_thread():
            return
        for sig in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(sig) == signal.SIG_DFL:
                self._saved_signals[sig] = signal.signal(sig, _raise_exit)

    def close(self):
        """Ends everything started on the link, then the link itself."""
        if self._wine:
            self._wine.close()
            self._wine = None
        for svc in self._services:
            svc.stop()
        self._services = []
        for proc in reversed(self._processes):
            _end(proc)
        self._processes = []
        if self._relay:
            _end(self._relay)
            self._relay = None
        if self._work:
            shutil.rmtree(self._work, ignore_errors=True)
            self._work = None
        for sig, handler in self._saved_signals.items():
            signal.signal(sig, handler)
        self._saved_signals = {}

    def stats(self):
        """The relay's counters so far: {"c2s": {...}, "s2c": {...}} with
        in, lost, overflow, out and bytes for each direction."""
        while not self._lines.empty():
            self._lines.get_nowait()
        self._relay.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                line = self._lines.get(timeout=0.5)
            except queue.Empty:
                continue
            words = line.split()
            if words and words[0] == "stats":
                keys = ("in", "lost", "overflow", "out", "bytes")
                return {words[1]: dict(zip(keys, map(int, words[2:7]))),
                        words[7]: dict(zip(keys, map(int, words[8:13])))}
        raise RuntimeError("the link relay did not report")

    # ---------------------------------------------------------------- programs
    def client_cmd(self, argv):
        return ["nsenter", "--net=" + self.client_netns, "--"] + list(argv)

    def server_cmd(self, argv):
        return ["nsenter", "--net=" + self.server_netns, "--"] + list(argv)

    def server_popen(self, argv, **kwargs):
        """A program on the far end, ended with the link."""
        proc = subprocess.Popen(self.server_cmd(argv), **kwargs)
        self._processes.append(proc)
        return proc

    def client_popen(self, argv, **kwargs):
        proc = subprocess.Popen(self.client_cmd(argv), **kwargs)
        self._processes.append(proc)
        return proc

    def in_server(self):
        return in_netns(self.server_netns)

    def in_client(self):
        return in_netns(self.client_netns)

    def link_certificate(self, certs_dir):
        """(certificate, key) for the far end's address, from the test
        authority in certs_dir (made there when missing)."""
        certs = testcerts.ensure_certs(certs_dir)
        return testcerts.ensure_leaf(os.path.dirname(certs["ca.pem"]), "link-" + SERVER_ADDRESS,
                                     ["IP:" + SERVER_ADDRESS])

    def service(self, certs_dir=None, link_port=0, **kwargs):
        """The test update service, started: its ordinary listeners on the
        client namespace's loopback, and "link" on the far end ({link} in a
        scenario). Other arguments as UpdateService's; stopped with the link."""
        from update_service import UpdateService
        certs_dir = certs_dir or os.path.join(self._work, "certs")
        cert, key = self.link_certificate(certs_dir)
        svc = UpdateService(certs_dir=certs_dir, netns=self.client_netns,
                            links={"link": {"address": SERVER_ADDRESS, "port": link_port,
                                            "netns": self.server_netns, "cert": (cert, key)}},
                            **kwargs)
        svc.start()
        self._services.append(svc)
        return svc

    def use_wine(self, prefix=None):
        """Wine in the client namespace with a prefix of its own (default:
        wineprefix-link in the build folder), set up like the tests' usual
        prefix; WINEPREFIX and winetest.WINE follow until the link ends.
        Returns the environment's Wine variables."""
        if not self._wine:
            # Kept before it starts, so that the link's end undoes a start
            # that failed half way.
            self._wine = _LinkWine(self, prefix or _link_prefix())
            self._wine.start()
        return self._wine.env


def _link_prefix():
    """A test run alone in its world (tests/lib/isolate.py) gets a link
    prefix of its own in its work folder, copied from the build's template;
    otherwise (the benchmarks) the build folder keeps one."""
    test_dir = os.environ.get("AUTOUPDATE_TEST_DIR")
    template = os.environ.get("AUTOUPDATE_WINEPREFIX_TEMPLATE")
    if not test_dir or not template:
        return os.path.join(_build_dir(), "wineprefix-link")
    prefix = os.path.join(test_dir, "wineprefix-link")
    if not os.path.isdir(prefix):
        import isolate
        isolate.copy_prefix(template, prefix)
    return prefix


def _raise_exit(sig, frame):
    raise SystemExit(128 + sig)


def _end(proc, seconds=10):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class _LinkWine:
    """A Wine prefix whose server runs in the client namespace."""

    def __init__(self, link, prefix):
        import winetest
        self._winetest = winetest
        self.prefix = prefix
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        # One test at a time on this prefix: its server lives in one link.
        self._lock = open(prefix + ".lock", "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self.real_wine = winetest.WINE
        self.env = {"WINEPREFIX": prefix, "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win64"}
        self._saved_env = {k: os.environ.get(k) for k in self.env}
        self.wrapper = os.path.join(link._work, "wine")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\nexec nsenter --net=%s -- %s "$@"\n' % (link.client_netns, self.real_wine))
        os.chmod(self.wrapper, 0o755)
        self.wineserver = shutil.which("wineserver") or "wineserver"
        self._client_cmd = link.client_cmd

    def start(self):
        winetest = self._winetest
        prefix = self.prefix
        os.environ.update(self.env)
        winetest.WINE = self.wrapper
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A server of this prefix left by a killed run lives in a namespace
        # of its own: end it before anything would talk to it.
        subprocess.run([self.wineserver, "-k"], **quiet)
        subprocess.run([self.wineserver, "-w"], **quiet)
        fresh = not os.path.isfile(os.path.join(prefix, "system.reg"))
        if fresh:
            subprocess.run(self._client_cmd([shutil.which("wineboot") or "wineboot", "-i"]), **quiet)
            subprocess.run([self.wineserver, "-w"], **quiet)
        subprocess.run(self._client_cmd([self.wineserver, "-p%d" % WINESERVER_LINGER]), **quiet)
        subprocess.run([self.wrapper, "rundll32.exe", "user32.dll,GetDesktopWindow"], **quiet)
        import proxysettings
        proxysettings.write_direct()

    def close(self):
        subprocess.run([self.wineserver, "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self._winetest.WINE = self.real_wine
        for k, v in self._saved_env.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()
