"""Whole runs of the real autoupdate.exe under Wine on a network that does
not answer, and on a slow one that does. Everything happens on an emulated
line with a 600 ms round trip (tests/lib/linkemu.py), whose client side
carries Wine; nftables in the client namespace drops the packets a case
wants dropped:

- every packet to the service dropped, as a firewall does to hosts it does
  not allow: message 11 and the client after one connect limit, not two;
- a named proxy that drops every packet: the same;
- a proxy script URL that never answers, the service's packets dropped too:
  the same, the script's wait included;
- the same script, the service answering across the line: the check
  succeeds with the service's clock, within the one limit's time;
- the service across the line, no proxy: the server-time request succeeds
  and the update request carries the service's clock.

The times asserted are generous for a loaded machine, yet below two limits.

    python3 tests/e2e/unanswered_test.py [--measure]

--measure prints the time to the client of the dropped-service case only
(for a build from before the change too) and asserts nothing."""
import argparse
import base64
import datetime
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

import linkemu
import proxysettings
import testcerts
import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
R = wt.Results()

RTT_MS = 600
# The service's clock, far from the machine's: seen in the update request,
# it can only have come from the server-time answer.
SERVICE_TS = 2000000000
CONNECT_LIMIT_S = int(wt.cmake_cache("AUTOUPDATE_CONNECT_TIMEOUT", "10"))
# From the run's first line to the box: one limit, and this much for a
# loaded machine (the run's own start, the box). Two limits would fail it.
WAIT_MARGIN_S = 4.0
# From the updater's start to the client's: Wine's process starts on top.
CLIENT_MARGIN_S = 8.0
TABLE = "unanswered"
PROXY_PORT = 3128
SCRIPT_PORT = 8080
LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[\d+\] (.*)$")


def scenario():
    return {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "ts": {"json": {"code": 0, "ts": SERVICE_TS}},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "0", "ask_tip": "", "last_version": "3.3.0", "sections": ""}}}}


class Filter:
    """nftables in the client namespace: drops and the detour across the line."""

    def __init__(self, link):
        self.link = link
        self.nft("add table inet %s\n"
                 "add chain inet %s out { type filter hook output priority 0; policy accept; }\n"
                 "add table ip %s\n"
                 "add chain ip %s out { type nat hook output priority -100; policy accept; }\n"
                 "add chain ip %s post { type nat hook postrouting priority 100; policy accept; }\n"
                 % ((TABLE,) * 5))
        # A loopback source may leave by the line once the detour rewrites it.
        subprocess.run(link.client_cmd(["sysctl", "-q", "-w", "net.ipv4.conf.all.route_localnet=1",
                                        "net.ipv4.conf.%s.route_localnet=1" % linkemu.DEVICE]), check=True)

    def nft(self, text):
        done = subprocess.run(self.link.client_cmd(["nft", "-f", "-"]), input=text, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RuntimeError("nft: " + done.stdout)

    def drop(self, *matches):
        """Drops every outgoing packet that matches one of the matches."""
        self.nft("".join("add rule inet %s out %s drop\n" % (TABLE, m) for m in matches))

    def detour(self, port):
        """Sends the service URL's port on loopback to the far end's."""
        self.nft("add rule ip %s out ip daddr 127.0.0.1 tcp dport %d dnat to %s:%d\n"
                 "add rule ip %s post oifname \"%s\" snat to %s\n"
                 % (TABLE, port, linkemu.SERVER_ADDRESS, port, TABLE, linkemu.DEVICE, linkemu.CLIENT_ADDRESS))

    def clear(self):
        self.nft("flush chain inet %s out\nflush chain ip %s out\nflush chain ip %s post\n" % ((TABLE,) * 3))


def log_lines():
    path = wt.run_log_path()
    if not os.path.isfile(path):
        return []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    out = []
    for line in text.split("\n"):
        m = LOG_TIME.match(line)
        if m:
            out.append((datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f"), m.group(2)))
    return out


def seconds_to(lines, pattern):
    """Seconds from the run's first line to the first line matching pattern."""
    for when, text in lines:
        if re.search(pattern, text):
            return (when - lines[0][0]).total_seconds()
    return None


class Run:
    """One run: the box watcher answers, the times to the box and to the client."""

    def __init__(self, rig, answers):
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())
        self.rig = rig
        self.box_seconds = None
        self.client_seconds = None
        self.boxes = []
        watcher = rig.watch_boxes(list(answers), env=EN) if answers else None
        t0 = time.monotonic()
        proc = rig.start(env=EN)
        if watcher:
            def read():
                self.boxes = ur.read_boxes(watcher, watcher.expected, timeout=90)
                self.box_seconds = time.monotonic() - t0
            reader = threading.Thread(target=read, daemon=True)
            reader.start()
        end = t0 + 90
        ended = None
        # The client writes its line a moment after the updater started it.
        while time.monotonic() < end and not rig.launches():
            if ended is None and proc.poll() is not None:
                ended = time.monotonic()
            if ended is not None and time.monotonic() - ended > 5:
                break
            time.sleep(0.05)
        if rig.launches():
            self.client_seconds = time.monotonic() - t0
        try:
            self.returncode = proc.wait(timeout=max(end - time.monotonic(), 1))
            self.timed_out = False
        except subprocess.TimeoutExpired:
            self.timed_out = True
            self.returncode = None
            wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
            proc.kill()
            proc.wait()
        if watcher:
            reader.join(15)
            ur.stop_watcher(watcher)
        self.lines = log_lines()
        self.text = "\n".join(t for _, t in self.lines)

    def wait_to(self, pattern):
        return seconds_to(self.lines, pattern)


def timestamp_sent(svc):
    posts = svc.requests("/client_api/v1/update")
    if not posts:
        return None
    form = urllib.parse.parse_qs(base64.b64decode(posts[-1]["body_b64"]).decode("latin-1"))
    return form.get("timestamp", [None])[0]


def fmt(seconds):
    return "-" if seconds is None else "%.1f s" % seconds


def check_one_wait(name, run, svc, before):
    R.check(f"{name}: ended by itself", not run.timed_out)
    R.equal(f"{name}: message 11 shown", [b.get("text") for b in run.boxes], ["Timeout"])
    R.check(f"{name}: the client starts", run.client_seconds is not None)
    R.equal(f"{name}: nothing reached the service", len(svc.requests()), before)
    wait = run.wait_to(r"^message 11 shown$")
    print(f"[ INFO ] {name}: message 11 after {fmt(wait)} of the run, the box after {fmt(run.box_seconds)}, "
          f"the client after {fmt(run.client_seconds)} (connect limit {CONNECT_LIMIT_S} s)")
    R.check(f"{name}: one wait before message 11, not two", wait is not None and wait < CONNECT_LIMIT_S + WAIT_MARGIN_S,
            fmt(wait))
    R.check(f"{name}: the client within one wait", run.client_seconds is not None
            and run.client_seconds < CONNECT_LIMIT_S + CLIENT_MARGIN_S, fmt(run.client_seconds))
    for pattern in (r"^the service does not answer: no update request$", r"^update check: the request failed$",
                    r"^client started$"):
        R.check(f"{name}: the run log has {pattern!r}", re.search(pattern, run.text, re.M) is not None,
                run.text[-2000:])
    R.check(f"{name}: no update request", "POST " not in run.text, run.text[-2000:])


def check_succeeded(name, run, svc, before, listener):
    R.check(f"{name}: ended by itself", not run.timed_out)
    R.equal(f"{name}: no box", run.boxes, [])
    R.check(f"{name}: the client starts", run.client_seconds is not None,
            "exit code %r, run log: %s" % (run.returncode, run.text[-3000:]))
    reached = svc.requests()[before:]
    R.equal(f"{name}: both requests reached the service, across the line",
            [(r["path"].split("?")[0], r["listener"]) for r in reached],
            [("/client_api/v1/ts", listener), ("/client_api/v1/update", listener)])
    R.equal(f"{name}: the update request carries the service's clock", timestamp_sent(svc), str(SERVICE_TS))
    R.check(f"{name}: the service's clock was used", "server time unavailable" not in run.text, run.text[-2000:])
    print(f"[ INFO ] {name}: the client after {fmt(run.client_seconds)}; the server time took "
          f"{fmt(ms_of(run.text, '/client_api/v1/ts'))}, the update request {fmt(ms_of(run.text, '/client_api/v1/update'))}")


def ms_of(text, path):
    m = re.search(r"^(?:GET|POST) \S+%s: status \d+, curl \d+ \([^)]*\), \d+ bytes, (\d+) ms$" % re.escape(path),
                  text, re.M)
    return int(m.group(1)) / 1000.0 if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--measure", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="e2e-unanswered-", dir=wt.build_path())
    port = ur.service_port()
    certs_dir = os.path.join(wt.build_path(), "test-certs")
    with linkemu.EmulatedLink(rtt_ms=RTT_MS, loss=0.0, rate_mbit=20) as link:
        # A prefix of its own: the other tests on a line hold theirs.
        link.use_wine(prefix=wt.build_path("wineprefix-unanswered"))
        # The ordinary listeners on the client side's loopback, where the
        # service URL leads; "far" on the far end, on the same port, with the
        # same certificate (the detour keeps the URL's host).
        certs = testcerts.ensure_certs(certs_dir)
        svc = UpdateService(scenario=scenario(), certs_dir=certs_dir, port=port, netns=link.client_netns,
                            record_path=os.path.join(work, "requests.jsonl"), time_limit=900,
                            links={"far": {"address": linkemu.SERVER_ADDRESS, "port": port,
                                           "netns": link.server_netns,
                                           "cert": (certs["server.pem"], certs["server.key"])}})
        svc.start()
        try:
            rig = ur.UpdaterRig("unanswered")
            rig.trust(svc.ca_file)
            net = Filter(link)
            service = "tcp dport %d" % port
            script_url = "http://%s:%d/proxy.pac" % (linkemu.SERVER_ADDRESS, SCRIPT_PORT)
            script = "ip daddr %s tcp dport %d" % (linkemu.SERVER_ADDRESS, SCRIPT_PORT)

            name = "every packet to the service dropped"
            rig.reset_client("testclient")
            net.drop(service)
            before = len(svc.requests())
            run = Run(rig, ["1"])
            net.clear()
            if args.measure:
                print(f"[ INFO ] {name}: the client after {fmt(run.client_seconds)}, message 11 after "
                      f"{fmt(run.wait_to(r'^message 11 shown$'))} of the run")
                return
            check_one_wait(name, run, svc, before)

            name = "a named proxy that drops every packet"
            rig.reset_client("testclient")
            net.drop("ip daddr %s tcp dport %d" % (linkemu.SERVER_ADDRESS, PROXY_PORT))
            before = len(svc.requests())
            with proxysettings.Settings(proxy="%s:%d" % (linkemu.SERVER_ADDRESS, PROXY_PORT),
                                        bypass="<-loopback>"):
                run = Run(rig, ["1"])
            net.clear()
            check_one_wait(name, run, svc, before)
            R.check(f"{name}: through the proxy", re.search(
                r"proxy for \S+/client_api/v1/ts: http://%s:%d \(named proxy\)" % (
                    re.escape(linkemu.SERVER_ADDRESS), PROXY_PORT), run.text) is not None, run.text[-2000:])

            name = "a proxy script that never answers, the service dropping too"
            rig.reset_client("testclient")
            net.drop(service, script)
            before = len(svc.requests())
            with proxysettings.Settings(script=script_url):
                run = Run(rig, ["1"])
            net.clear()
            check_one_wait(name, run, svc, before)
            waited = re.search(r"^proxy configuration script: no answer within (\d+) ms", run.text, re.M)
            R.check(f"{name}: the script was waited for, half the limit at most",
                    waited is not None and int(waited.group(1)) <= CONNECT_LIMIT_S * 1000 // 2, run.text[-2000:])

            name = "a proxy script that never answers, the service across the line"
            rig.reset_client("testclient")
            net.drop(script)
            net.detour(port)
            before = len(svc.requests())
            with proxysettings.Settings(script=script_url):
                run = Run(rig, [])
            net.clear()
            check_succeeded(name, run, svc, before, "far")
            R.check(f"{name}: within one wait", run.client_seconds is not None
                    and run.client_seconds < CONNECT_LIMIT_S + CLIENT_MARGIN_S, fmt(run.client_seconds))

            name = f"the service across a {RTT_MS} ms round trip"
            rig.reset_client("testclient")
            net.detour(port)
            before = len(svc.requests())
            run = Run(rig, [])
            net.clear()
            check_succeeded(name, run, svc, before, "far")
        finally:
            svc.stop()
            wt.reset_client_dir()
            shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
