"""The emulated line of tests/lib/linkemu.py measured from outside, over a
mild link: its delay each way and round trip, its loss in each direction,
its rate cap, that its namespaces reach nothing but each other and end with
it (left normally, at SIGTERM, and when its maker is killed), and a Windows
program under Wine in the client namespace reaching the test service both
across the line and on the namespace's own loopback.
"""
import hashlib
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import winetest as wt
from linkemu import EmulatedLink

RTT_MS = 60
LOSS = 0.02
RATE_MBIT = 20
# The loss probes: enough datagrams that 2 % is read to within a few tenths.
PROBES = 4000
PROBE_BYTES = 100
PROBES_PER_SECOND = 4000
LOSS_RANGE = (0.012, 0.028)
# Delays may run a little long on a busy machine, never short.
DELAY_SLACK_MS = (-1.0, 8.0)
CONNECTS = 15
RATE_LINK = dict(rtt_ms=10, loss=0.0, rate_mbit=30)
RATE_BYTES = 6 * 1024 * 1024
# TCP/IP headers take 52 of every 1500 bytes on the line; slow start a little more.
RATE_SHARE = (0.75, 0.98)
MINGW_LIB = "/usr/x86_64-w64-mingw32/lib"

R = wt.Results()


def probe_loss_and_delay(link):
    """Datagrams each way, stamped with the sender's clock (one process,
    one clock): the share lost and the one-way delays of each direction."""
    with link.in_server():
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind((link.server_address, 0))
    with link.in_client():
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    port = server.getsockname()[1]
    arrived_c2s, arrived_s2c = [], []
    done = threading.Event()

    def echo():
        server.settimeout(0.2)
        while not done.is_set():
            try:
                data, peer = server.recvfrom(2048)
            except socket.timeout:
                continue
            now = time.monotonic()
            arrived_c2s.append(now - struct.unpack("!d", data[:8])[0])
            server.sendto(struct.pack("!d", now) + data[8:], peer)

    def receive():
        client.settimeout(0.2)
        while not done.is_set():
            try:
                data = client.recv(2048)
            except socket.timeout:
                continue
            arrived_s2c.append(time.monotonic() - struct.unpack("!d", data[:8])[0])

    threads = [threading.Thread(target=echo, daemon=True), threading.Thread(target=receive, daemon=True)]
    for t in threads:
        t.start()
    pad = b"p" * (PROBE_BYTES - 8)
    start = time.monotonic()
    for i in range(PROBES):
        # Paced well below the rate cap, so nothing is lost to the queue.
        wait = start + i / PROBES_PER_SECOND - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        client.sendto(struct.pack("!d", time.monotonic()) + pad, (link.server_address, port))
    time.sleep(RTT_MS / 1000.0 * 2 + 0.5)
    done.set()
    for t in threads:
        t.join()
    server.close()
    client.close()
    return arrived_c2s, arrived_s2c


def connect_times(link):
    with link.in_server():
        listener = socket.socket()
        listener.bind((link.server_address, 0))
        listener.listen(CONNECTS)
    times = []
    for _ in range(CONNECTS):
        with link.in_client():
            s = socket.socket()
        t = time.monotonic()
        s.connect(listener.getsockname())
        times.append(time.monotonic() - t)
        s.close()
        listener.accept()[0].close()
    listener.close()
    return times


def bulk_rate(link, size):
    """Mbit/s of one TCP stream from the far end, payload bytes counted."""
    with link.in_server():
        listener = socket.socket()
        listener.bind((link.server_address, 0))
        listener.listen(1)

    def send():
        conn = listener.accept()[0]
        block = b"x" * (1 << 20)
        left = size
        while left > 0:
            left -= conn.send(block[:min(left, len(block))])
        conn.close()

    threading.Thread(target=send, daemon=True).start()
    with link.in_client():
        s = socket.socket()
    s.connect(listener.getsockname())
    t = time.monotonic()
    got = 0
    while True:
        data = s.recv(1 << 20)
        if not data:
            break
        got += len(data)
    seconds = time.monotonic() - t
    s.close()
    listener.close()
    return got, got * 8 / seconds / 1e6


def routes(link, netns):
    out = subprocess.run(["nsenter", "--net=" + netns, "ip", "-4", "route", "show", "table", "all"],
                         capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip() and not line.startswith(("local", "broadcast"))]


def namespace_id(path):
    return os.stat(path).st_ino


def holders(ns_id):
    """Processes in the namespace or holding it open (by its inode).

    Only processes of this test's own world count: once a namespace is gone
    the kernel hands its inode number to the next one made, and beside the
    rest of the suite that may be another test's namespace at once. Every
    test has a mount namespace of its own, and what this test starts shares
    it."""
    mark = "net:[%d]" % ns_id
    own_mounts = os.readlink("/proc/self/ns/mnt")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(os.path.join("/proc", pid, "ns", "mnt")) != own_mounts:
                continue
            links = [os.path.join("/proc", pid, "ns", "net")]
            fd_dir = os.path.join("/proc", pid, "fd")
            links += [os.path.join(fd_dir, fd) for fd in os.listdir(fd_dir)]
            for link in links:
                if os.readlink(link) == mark:
                    with open(os.path.join("/proc", pid, "comm")) as f:
                        found.append(f.read().strip())
                    break
        except OSError:
            continue  # gone meanwhile
    return found


def check_line():
    with EmulatedLink(rtt_ms=RTT_MS, loss=LOSS, rate_mbit=RATE_MBIT, seed=25) as link:
        ids = [namespace_id(link.client_netns), namespace_id(link.server_netns)]
        relay = link._relay
        R.equal("client namespace: one route, to the far end", routes(link, link.client_netns), [link.server_address])
        R.equal("server namespace: one route, to the client", routes(link, link.server_netns), [link.client_address])

        before = link.stats()
        c2s, s2c = probe_loss_and_delay(link)
        after = link.stats()
        lost_c2s = 1 - len(c2s) / PROBES
        lost_s2c = 1 - len(s2c) / max(len(c2s), 1)
        print("[ INFO ] loss: client to server %.2f %%, server to client %.2f %% (set %.1f %%)" % (
            lost_c2s * 100, lost_s2c * 100, LOSS * 100))
        for name, share in (("client to server", lost_c2s), ("server to client", lost_s2c)):
            R.check("loss %s near the setting" % name, LOSS_RANGE[0] <= share <= LOSS_RANGE[1], "%.4f" % share)
        for way in ("c2s", "s2c"):
            counted = {k: after[way][k] - before[way][k] for k in after[way]}
            R.equal("relay %s: nothing lost to the queue while paced" % way, counted["overflow"], 0)
            R.check("relay %s counts the loss it made" % way,
                    LOSS_RANGE[0] <= counted["lost"] / max(counted["in"], 1) <= LOSS_RANGE[1], str(counted))
        half = RTT_MS / 2.0
        for name, delays in (("client to server", c2s), ("server to client", s2c)):
            ms = statistics.median(delays) * 1000
            print("[ INFO ] one-way delay %s: median %.2f ms, least %.2f ms (set %.1f ms)" % (
                name, ms, min(delays) * 1000, half))
            R.check("one-way delay %s is half the round trip" % name,
                    half + DELAY_SLACK_MS[0] <= ms <= half + DELAY_SLACK_MS[1], "%.2f ms" % ms)
        handshake = statistics.median(connect_times(link)) * 1000
        print("[ INFO ] TCP connect: median %.2f ms (round trip %d ms)" % (handshake, RTT_MS))
        R.check("a TCP connect takes one round trip",
                RTT_MS + DELAY_SLACK_MS[0] <= handshake <= RTT_MS + 2 * DELAY_SLACK_MS[1], "%.2f ms" % handshake)
    R.check("the relay ended with the block", relay.poll() is not None)
    R.equal("nothing holds either namespace after the block", holders(ids[0]) + holders(ids[1]), [])

    with EmulatedLink(**RATE_LINK) as link:
        got, mbit = bulk_rate(link, RATE_BYTES)
        print("[ INFO ] one stream on %s: %.1f Mbit/s of payload" % (RATE_LINK, mbit))
        R.equal("bulk transfer complete", got, RATE_BYTES)
        share = mbit / RATE_LINK["rate_mbit"]
        R.check("one stream fills the capped rate, no more", RATE_SHARE[0] <= share <= RATE_SHARE[1],
                "%.2f of the cap" % share)


MAKER = r"""
import sys, time
sys.path.insert(0, %r)
from linkemu import EmulatedLink
with EmulatedLink(rtt_ms=10) as link:
    print(link._relay.pid, link.client_netns, link._work, flush=True)
    time.sleep(60)
"""


def check_ends_with_maker():
    """The line of a process that is ended or killed goes with it."""
    lib = os.path.dirname(os.path.abspath(sys.modules["linkemu"].__file__))
    for sig in ("SIGTERM", "SIGKILL"):
        maker = subprocess.Popen([sys.executable, "-c", MAKER % lib], stdout=subprocess.PIPE, text=True)
        words = maker.stdout.readline().split()
        relay, ns_id, work = int(words[0]), namespace_id(words[1]), words[2]
        maker.send_signal(getattr(__import__("signal"), sig))
        maker.wait(10)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and os.path.exists("/proc/%d" % relay):
            time.sleep(0.1)
        R.check("%s of the maker ends the relay" % sig, not os.path.exists("/proc/%d" % relay))
        R.equal("%s of the maker: nothing holds its namespaces" % sig, holders(ns_id), [])
        # A killed maker leaves its working folder behind.
        shutil.rmtree(work, ignore_errors=True)


def check_wine(curl_exe):
    """curl.exe under Wine in the client namespace: a file across the line
    from the service's far listener, and an answer from its listener on the
    client namespace's own loopback."""
    work = tempfile.mkdtemp(prefix="autoupdate-linktest-")
    try:
        packages = os.path.join(work, "packages")
        os.makedirs(packages)
        body = os.urandom(512 * 1024)
        with open(os.path.join(packages, "blob.bin"), "wb") as f:
            f.write(body)
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        shutil.copy(curl_exe, bindir)
        for dll in ("libwinpthread-1.dll", "zlib1.dll"):
            if os.path.exists(os.path.join(MINGW_LIB, dll)):
                shutil.copy(os.path.join(MINGW_LIB, dll), bindir)
        exe = os.path.join(bindir, "curl.exe")
        with EmulatedLink(rtt_ms=RTT_MS, loss=0.0, rate_mbit=RATE_MBIT) as link:
            t = time.monotonic()
            link.use_wine()
            print("[ INFO ] the link's Wine prefix ready in %.1f s" % (time.monotonic() - t))
            # Wine makes its sockets in its server: that must run in the
            # client namespace, or the far address would be looked for
            # through the machine's own routes.
            R.check("the prefix's Wine server runs in the client namespace",
                    any("wineserver" in name for name in holders(namespace_id(link.client_netns))))
            svc = link.service(packages_dir=packages, time_limit=120)
            out = os.path.join(work, "out.bin")
            ca = wt.to_windows_path(svc.ca_file)
            far = wt.run(exe, ["-s", "-S", "--cacert", ca, "-o", wt.to_windows_path(out), "-w",
                               "%{http_code} %{time_connect}", svc.url("link") + "/packages/blob.bin"],
                         timeout=120)
            fields = far.stdout.decode(errors="replace").split()
            R.equal("across the line: status", fields[:1], ["200"])
            got = open(out, "rb").read() if os.path.exists(out) else b""
            R.equal("across the line: the file's digest", hashlib.md5(got).hexdigest(), hashlib.md5(body).hexdigest())
            if len(fields) == 2:
                print("[ INFO ] curl.exe's connect across the line: %.1f ms" % (float(fields[1]) * 1000))
                R.check("across the line: the connect took a round trip", float(fields[1]) * 1000 >= RTT_MS - 1,
                        fields[1])
            near = wt.run(exe, ["-s", "-S", "--cacert", ca, svc.url("main") + "/client_api/v1/ts"], timeout=60)
            answer = json.loads(near.stdout.decode(errors="replace") or "{}")
            R.equal("client loopback: the service answers", answer.get("code"), 0)
            R.equal("listeners that served", sorted({r["listener"] for r in svc.requests()}), ["link", "main"])
            client_ns = namespace_id(link.client_netns)
        R.equal("after the block nothing holds the client namespace", holders(client_ns), [])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    curl_exe = os.path.join(wt.SOURCE_DIR, ".deps", "bin", "curl.exe")
    t = time.monotonic()
    check_line()
    check_ends_with_maker()
    if os.path.exists(curl_exe):
        check_wine(curl_exe)
    else:
        R.check("curl.exe of the dependency cache", False, curl_exe)
    print("[ INFO ] %.1f s" % (time.monotonic() - t))
    R.finish()


if __name__ == "__main__":
    main()
