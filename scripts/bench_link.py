"""Download figures over an emulated long, lossy line (tests/lib/linkemu.py),
run through scripts/bench.sh --link RTTms,LOSS%,RATEmbit (which provides
Wine and a display).

For each link: a package of --size-mib MiB served by nginx over HTTPS on the
far end of the line, fetched from the client end by
  - the updater (the real autoupdate.exe under Wine, a whole run: update
    check on the client namespace's loopback, download, installation),
  - the updater held to one stream (--one-stream-exe, a build with the
    parallel setting at 1; without it the build has no parallel ranges and
    one run stands for both),
  - aria2c, Debian's download manager, with the same number of connections
    (-x N -s N -k 1M),
  - curl.exe (the cross-built one, under the same Wine).
The updater's time runs from the start of its first package request to the
end of its last (its run log's transfer lines: each ends at its time stamp
and took the milliseconds it names); curl.exe's is its own time_total;
aria2c's the wall time of its process. nginx's own view (first request in
to last byte out, bytes sent) is printed beside each.

The last line printed for a link is
  link RTTms,LOSS%,RATEmbit: autoupdate A s, one stream B s, aria2c C s, curl.exe D s (N MiB)
"""
import argparse
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import bench_install as bi  # noqa: E402
import linkemu  # noqa: E402
import testcerts  # noqa: E402
import updaterun as ur  # noqa: E402
import winetest as wt  # noqa: E402

MIB = 1024 * 1024
NGINX_PORT = 8443
EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
LOG_FORMAT = "$request_uri $request_time $body_bytes_sent $msec $status"
# A run log line: "2026-12-16 03:26:49.704 [2040] GET URL: status 200, curl 0 (...), N bytes, T ms",
# or for one range of a download over ranges "GET URL bytes FIRST-LAST: status 206, ...".
TRANSFER_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[\d+\] GET (\S+)(?: bytes \d+-\d+)?: "
                           r"status (\d+), curl (\d+) \(.*\), (\d+) bytes, (\d+) ms$")


def log(text=""):
    print(text, flush=True)


def update_answer(url):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": url}}}


def transfers(url):
    """(start, end, bytes, status, curl code) of each transfer of url in the run log."""
    path = wt.run_log_path()
    found = []
    if not os.path.isfile(path):
        return found
    with open(path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            m = TRANSFER_LINE.match(line.strip())
            if not m or m.group(2) != url:
                continue
            end = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
            found.append((end - int(m.group(6)) / 1000.0, end, int(m.group(5)), int(m.group(3)), int(m.group(4))))
    return found


class NginxLog:
    """The requests nginx logged since the last mark."""

    def __init__(self, nginx):
        self.path = os.path.join(nginx.prefix, "logs", "timing.log")
        self.offset = 0

    def mark(self):
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def since(self):
        time.sleep(1)  # nginx writes its line once the request is done
        with open(self.path) as f:
            f.seek(self.offset)
            rows = [line.split() for line in f if line.strip()]
        rows = [(float(r[1]), int(r[2]), float(r[3]), int(r[4])) for r in rows if len(r) == 5]
        if not rows:
            return None
        span = max(r[2] for r in rows) - min(r[2] - r[0] for r in rows)
        return {"span": span, "bytes": sum(r[1] for r in rows), "requests": len(rows)}


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(16 * MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def measure_link(args, link_text, work, www, big, certs):
    rtt, loss, rate = linkemu.parse_link(link_text)
    size = os.path.getsize(os.path.join(www, big))
    md5 = big.split("_")[1][:-4]
    figures = {}
    with linkemu.EmulatedLink(rtt_ms=rtt, loss=loss, rate_mbit=rate) as link:
        link.use_wine()
        cert = link.link_certificate(os.path.dirname(certs["ca.pem"]))
        nginx = bi.Nginx(work, www, certs, address=link.server_address, port=NGINX_PORT,
                         launcher=link.server_cmd([]), log_format=LOG_FORMAT, certificate=cert)
        nginx.start()
        served = NginxLog(nginx)
        try:
            url = nginx.url(big)
            svc = link.service(certs_dir=os.path.dirname(certs["ca.pem"]), port=ur.service_port(),
                               time_limit=0, scenario={
                                   "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
                                   "update": update_answer(url)})
            ca_win = wt.to_windows_path(certs["ca.pem"])
            rigs = {"autoupdate": ur.UpdaterRig("link")}
            if args.one_stream_exe:
                rigs["one_stream"] = ur.UpdaterRig("link-onestream")
                shutil.copy(args.one_stream_exe, rigs["one_stream"].exe)
            for rig in rigs.values():
                rig.trust(svc.ca_file)
            curl_dir = os.path.join(work, "curlbin")
            os.makedirs(curl_dir, exist_ok=True)
            curl_exe = os.path.join(curl_dir, "curl.exe")
            shutil.copy(args.curl_exe, curl_exe)
            for dll in ("libwinpthread-1.dll", "zlib1.dll"):
                if os.path.exists(os.path.join(bi.MINGW_LIB, dll)):
                    shutil.copy(os.path.join(bi.MINGW_LIB, dll), curl_dir)
            out_dir = os.path.join(work, "out")

            def updater(key):
                rig = rigs[key]
                rig.reset_client(installed="testclient")
                shutil.rmtree(ur.partial_dir(), ignore_errors=True)
                if os.path.isfile(wt.run_log_path()):
                    os.remove(wt.run_log_path())
                result = rig.run(answers=["1"], env=EN, timeout=args.timeout)
                seen = transfers(url)
                installed = os.path.join(rig.client_dir, "payload", "big.bin")
                ok = (not result.timed_out and bool(seen) and rig.ledger().get("big") == md5
                      and os.path.isfile(installed) and os.path.getsize(installed) == args.size_mib * MIB)
                if not ok:
                    raise RuntimeError("%s: the run did not install the package (%s, transfers %r, ledger %r)" % (
                        key, "timed out" if result.timed_out else "ended", seen, rig.ledger()))
                return max(t[1] for t in seen) - min(t[0] for t in seen), "%d transfers, run %.1f s" % (
                    len(seen), result.seconds)

            def aria2c():
                shutil.rmtree(out_dir, ignore_errors=True)
                os.makedirs(out_dir)
                n = str(args.connections)
                t = time.monotonic()
                code, out, err = bi.run_to_file(link.client_cmd([
                    "aria2c", "-x", n, "-s", n, "-k", "1M", "--ca-certificate=" + certs["ca.pem"],
                    "-d", out_dir, "-o", big, "--allow-overwrite=true", "--auto-file-renaming=false",
                    "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
                    "--download-result=hide", url]), timeout=args.timeout)
                seconds = time.monotonic() - t
                if code != 0 or md5_of(os.path.join(out_dir, big)) != md5:
                    raise RuntimeError("aria2c failed (%d): %s %s" % (code, out[-2000:], err[-2000:]))
                return seconds, "-x %s -s %s -k 1M" % (n, n)

            def curl():
                shutil.rmtree(out_dir, ignore_errors=True)
                os.makedirs(out_dir)
                out = os.path.join(out_dir, big)
                seconds, got = bi.curl_time([wt.WINE, curl_exe, "--cacert", ca_win, "-o",
                                             wt.to_windows_path(out), url])
                if got != size or md5_of(out) != md5:
                    raise RuntimeError("curl.exe brought %d bytes" % got)
                return seconds, ""

            ways = [("autoupdate", lambda: updater("autoupdate"))]
            if "one_stream" in rigs:
                ways.append(("one_stream", lambda: updater("one_stream")))
            ways += [("aria2c", aria2c), ("curl_exe", curl)]
            runs = {key: [] for key, _ in ways}
            for rnd in range(args.rounds):
                for key, fetch in ways:
                    log("link %s, round %d of %d: %s ..." % (link_text, rnd + 1, args.rounds, key))
                    before = link.stats()
                    served.mark()
                    seconds, note = fetch()
                    after = link.stats()
                    s2c = {k: after["s2c"][k] - before["s2c"][k] for k in after["s2c"]}
                    runs[key].append({"seconds": seconds, "note": note, "nginx": served.since(), "line": s2c})
            shutil.rmtree(out_dir, ignore_errors=True)
        finally:
            nginx.stop()
    for key, rows in runs.items():
        best = min(rows, key=lambda r: r["seconds"])
        figures[key] = dict(best, rounds=[r["seconds"] for r in rows])
    if "one_stream" not in figures:
        figures["one_stream"] = figures["autoupdate"]
    return figures, size


LABELS = {"autoupdate": "autoupdate.exe, whole run (Wine)", "one_stream": "autoupdate.exe, one stream (Wine)",
          "aria2c": "aria2c (native)", "curl_exe": "curl.exe (Wine)"}


def print_link(args, link_text, figures, size):
    log("")
    log("== link %s: %d MiB package from nginx across the emulated line, best of %d ==" % (
        link_text, args.size_mib, args.rounds))
    for key in ("autoupdate", "one_stream", "aria2c", "curl_exe"):
        f = figures[key]
        if key == "one_stream" and not args.one_stream_exe:
            log("  %-36s (this build has no parallel ranges: the run above is one stream)" % LABELS[key])
            continue
        ng = f["nginx"] or {}
        line = f["line"]
        lost = line["lost"] / max(line["in"], 1) * 100
        log("  %-36s %8.2f s %7.2f MB/s   nginx: %.2f s, %d requests, %.3f x the package; "
            "line to the client: %.2f %% lost, %d queue drops   %s (rounds: %s)" % (
                LABELS[key], f["seconds"], size / 1e6 / f["seconds"], ng.get("span", 0), ng.get("requests", 0),
                ng.get("bytes", 0) / size, lost, line["overflow"], f["note"],
                ", ".join("%.2f" % x for x in f["rounds"])))
    a, b = figures["autoupdate"]["seconds"], figures["one_stream"]["seconds"]
    c, d = figures["aria2c"]["seconds"], figures["curl_exe"]["seconds"]
    log("  ratio one stream / autoupdate (time, goal >= 4 on a long lossy line): %.2f" % (b / a))
    log("  ratio autoupdate / aria2c (time, goal <= 1):                        %.2f" % (a / c))
    log("link %s: autoupdate %.1f s, one stream %.1f s, aria2c %.1f s, curl.exe %.1f s (%d MiB)" % (
        link_text, a, b, c, d, args.size_mib))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--link", action="append", required=True, help="RTTms,LOSS%%,RATEmbit, e.g. 200ms,1%%,100mbit")
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--curl-exe", required=True)
    ap.add_argument("--one-stream-exe", help="autoupdate.exe built with the parallel setting at 1")
    ap.add_argument("--size-mib", type=int, default=64)
    ap.add_argument("--connections", type=int, default=4, help="aria2c's connections (the updater's N)")
    ap.add_argument("--rounds", type=int, default=1, help="rounds of every way (best kept)")
    ap.add_argument("--timeout", type=int, default=2400, help="seconds one download may take")
    ap.add_argument("--work", help="working folder (default: a temporary one, removed at the end)")
    args = ap.parse_args()
    for link_text in args.link:
        linkemu.parse_link(link_text)

    work = args.work or tempfile.mkdtemp(prefix="autoupdate-benchlink-")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    os.chmod(www, 0o755)
    try:
        certs = testcerts.ensure_certs(os.path.join(work, "certs"))
        log("making a %d MiB package ..." % args.size_mib)
        big = bi.make_big_package(www, args.size_mib * MIB)
        os.chmod(os.path.join(www, big), 0o644)
        results = []
        for i, link_text in enumerate(args.link):
            link_work = os.path.join(work, "link%d" % i)
            os.makedirs(link_work)
            results.append((link_text,) + measure_link(args, link_text, link_work, www, big, certs))
        for link_text, figures, size in results:
            print_link(args, link_text, figures, size)
        return 0
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
