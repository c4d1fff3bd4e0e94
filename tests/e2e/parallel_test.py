"""Packages fetched over parallel ranges by the real autoupdate.exe under
Wine, whole runs against the test update service: on loopback, or with
--link RTTms,LOSS%,RATEmbit across an emulated line (tests/lib/linkemu.py:
the service's package listener on the far end of a delaying, lossy relay,
Wine in the near namespace, the update check on its loopback).

Cases: a package whose first stream is slow, the rest fetched over ranges
(on loopback the first answer is slowed for it); a first stream fast enough
to keep the whole download (loopback); a server that does
not announce ranges (one stream); a range dropped mid-way, continued by the
run itself; a kill, resumed by the next run where every range continues; a
server that announces ranges but ignores them; a validator that changes
between ranges; a proxy in the route; on loopback, ranges kept of a package
below the threshold, continued by one stream. In each case the installed file is
compared with the bytes put into the package, and the bytes the service
served are held to their bound: 1.02 times the package without an
interruption, 1.1 after one.
"""
import argparse
import hashlib
import os
import re
import shutil
import sys
import tempfile
import time

import holders
import proxysettings
import updaterun as ur
import winetest as wt
from testproxy import TinyProxy

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
MiB = 1024 * 1024
PROMPT = "Current Version : 3.2.1 \r\nlatest Version : 3.3.0 \r\nUpgrade?"
UNBROKEN_BOUND = 1.02
BROKEN_BOUND = 1.1
# On loopback (64 KiB segments, microsecond round trips) a request the
# updater stops at its headers -- the first one, which hands the package
# over to ranges, or a range answered with the whole file -- still has
# megabytes pushed into the kernel by the service, which counts them as
# served. Across a line it is a few segments: no allowance there.
LOOPBACK_PUSH = 4 * MiB
MIN_BYTES = int(ur.cmake_cache("AUTOUPDATE_PARALLEL_MIN_BYTES") or 8 * MiB)
CONNECTIONS = int(ur.cmake_cache("AUTOUPDATE_PARALLEL_RANGES") or 4)
ENOUGH = int(ur.cmake_cache("AUTOUPDATE_PARALLEL_ENOUGH_BYTES_PER_SECOND") or 4 * MiB)
AT_ONCE_MS = int(ur.cmake_cache("AUTOUPDATE_PARALLEL_AT_ONCE_ROUND_TRIP_MS") or 30)
# On a near line (an answer sooner than the build's bound; loopback here) a
# fresh download comes over one stream first and hands the rest over to
# ranges only while that stream stays slow. Loopback is never slow: there the
# first answer comes at about a third of the rate that would keep it. Across
# the emulated line of the test the answer takes longer: ranges at once.
SLOW_FIRST = {"bytes": 65536, "interval": 0.05}

R = wt.Results()


def update_answer(sections):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}}


header = ur.request_header
status = ur.response_status
log_lines = ur.run_log_lines


def asked(record):
    m = re.fullmatch(r"bytes=(\d+)-(\d+)", header(record, "Range") or "")
    return (int(m.group(1)), int(m.group(2)) + 1) if m else None


make_package = ur.make_stored_package


class Rig:
    def __init__(self, svc, packages, origin, on_link):
        self.svc = svc
        self.packages = packages
        self.origin = origin
        self.on_link = on_link
        self.at_once = False  # whether the line's round trip makes ranges start at the headers
        self.updater = ur.UpdaterRig("parallel")
        self.updater.trust(svc.ca_file)

    def first_slow(self, answers):
        """The answers of a route with the first one (the fresh download's
        whole-file GET) slow on loopback; across the line as they are."""
        answers = list(answers) if isinstance(answers, list) else [answers, answers]
        if not self.at_once and "trickle" not in answers[0]:
            answers[0] = dict(answers[0], trickle=SLOW_FIRST)
        return answers

    def url(self, file_name):
        return "%s/packages/%s" % (self.origin, file_name)

    def reset(self):
        self.updater.reset_client(installed="testclient")
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        self.clear_log()

    def clear_log(self):
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())

    def run(self, name, pkg, routes, during=None):
        self.svc.set_scenario({"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
                               "update": update_answer(self.url(pkg)), "routes": routes})
        first = len(self.svc.records())
        result = self.updater.run(answers=["1"], env=EN, timeout=600, during=during)
        R.check(f"{name}: updater ended by itself", not result.timed_out, f"after {result.seconds:.1f} s")
        R.equal(f"{name}: boxes", [b.get("text") for b in result.boxes], [PROMPT])
        print(f"[ INFO ] {name}: run took {result.seconds:.1f} s")
        return [r for r in self.svc.records()[first:] if r.get("kind") == "request"
                and r["path"].startswith("/packages/")]

    def check_installed(self, name, pkg, payload):
        R.equal(f"{name}: recorded in the ledger", self.updater.ledger().get(pkg.split("_", 1)[0]),
                pkg.rsplit("_", 1)[1][:-4])
        path = os.path.join(self.updater.client_dir, "big.bin")
        got = open(path, "rb").read() if os.path.isfile(path) else b""
        R.check(f"{name}: big.bin is the packaged file", got == payload,
                f"{len(got)} bytes, md5 {hashlib.md5(got).hexdigest()}")
        d = ur.partial_dir()
        R.equal(f"{name}: nothing kept once installed", sorted(os.listdir(d)) if os.path.isdir(d) else [], [])

    def check_log(self, name, pattern, present=True):
        lines = log_lines()
        found = any(re.search(pattern, l) for l in lines)
        R.check(f"{name}: run log {'has' if present else 'lacks'} {pattern!r}", found == present,
                "\n" + "\n".join(lines[-20:]))

    def check_served(self, name, served, size, ratio, reqs):
        stopped = stopped_at_headers(reqs)
        push = 0 if self.on_link else stopped * LOOPBACK_PUSH
        print(f"[ INFO ] {name}: {served} bytes served for a package of {size} bytes ({served / size:.4f}x), "
              f"{stopped} request(s) stopped at their headers")
        R.check(f"{name}: bytes served at most {ratio}x the package" +
                (f", and {stopped} loopback push(es)" if push else ""),
                served <= ratio * size + push, f"{served / size:.4f}x")


def stopped_at_headers(reqs):
    """Requests the updater stopped once their headers were in: the whole
    file's 200 handed over to ranges, and ranges answered with 200."""
    n = sum(1 for r in reqs if header(r, "Range") and status(r) == 200)
    for i, r in enumerate(reqs):
        if header(r, "Range") is None and status(r) == 200 and any(header(q, "Range") for q in reqs[i + 1:]):
            n += 1
    return n


def keep(**answer):
    """A file answer on a connection kept open, as real servers keep them."""
    out = {"keep_open": 30}
    out.update(answer)
    return out


def ranged(reqs):
    return [r for r in reqs if header(r, "Range")]


def check_ranges_asked(name, reqs):
    asks = ranged(reqs)
    R.check(f"{name}: every range is one range asked with the validator",
            all(asked(r) and (header(r, "If-Range") or "").startswith('"') for r in asks),
            [(header(r, "Range"), header(r, "If-Range")) for r in asks])
    R.check(f"{name}: no content coding offered", all(header(r, "Accept-Encoding") is None for r in reqs))
    return asks


def over_ranges(rig, pkg, payload, size):
    name = "over parallel ranges"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, pkg, {path: rig.first_slow(keep(file=pkg))})
    rig.check_installed(name, pkg, payload)
    R.check(f"{name}: the first request asks for the whole file", bool(reqs) and header(reqs[0], "Range") is None)
    asks = check_ranges_asked(name, reqs[1:])
    m = next((re.search(r"package \S+: one stream brought (\d+) bytes in (\d+) ms", l) for l in log_lines()
              if "one stream brought" in l), None)
    streamed = int(m.group(1)) if m else 0
    if rig.at_once:
        # A round trip past the build's bound: the ranges start at the headers.
        R.check(f"{name}: across the line the ranges start at once", m is None, m.group(0) if m else "")
    else:
        R.check(f"{name}: the first stream was judged slow after a while, its bytes kept",
                m is not None and int(m.group(2)) >= 1000 and streamed * 1000 < ENOUGH * int(m.group(2)),
                m.group(0) if m else "\n".join(log_lines()[-20:]))
    R.equal(f"{name}: the ranges start where the first stream stopped",
            min(asked(r)[0] for r in asks) if asks else None, streamed)
    R.check(f"{name}: the rest in ranges, every one 206", bool(asks) and all(status(r) == 206 for r in asks))
    peers = {r["peer"] for r in asks}
    R.check(f"{name}: over several connections, at most {CONNECTIONS}", 2 <= len(peers) <= CONNECTIONS,
            f"{len(peers)} connections for {len(asks)} ranges")
    spans = sorted(asked(r) for r in asks)
    R.check(f"{name}: no byte asked twice", all(a[1] <= b[0] for a, b in zip(spans, spans[1:])), spans)
    rig.check_log(name, r"GET \S+: %d bytes with the validator \S+ and ranges accepted: fetched over parallel ranges"
                  % size)
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, UNBROKEN_BOUND, reqs)


def fast_first_stream(rig, pkg, payload, size):
    """On loopback one stream brings far more than the rate that keeps it:
    the package comes whole over the first request, as before ranges."""
    name = "a first stream fast enough to keep"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, pkg, {path: keep(file=pkg)})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: one request for the whole file", [header(r, "Range") for r in reqs], [None])
    rig.check_log(name, r"one stream brought", present=False)
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, UNBROKEN_BOUND, reqs)


def no_ranges_announced(rig, pkg, payload, size):
    name = "server that does not announce ranges"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, pkg, {path: keep(file=pkg, headers={"Accept-Ranges": None})})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: one request for the whole file", [header(r, "Range") for r in reqs], [None])
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, UNBROKEN_BOUND, reqs)


def dropped_range(rig, pkg, payload, size):
    name = "a range dropped mid-way"
    rig.reset()
    path = "/packages/" + pkg
    cut = 400000
    before = rig.svc.bytes_served(path)
    # The handing over, the first range, two more, then one that drops.
    reqs = rig.run(name, pkg, {path: rig.first_slow([keep(file=pkg)] * 4 + [keep(file=pkg, drop_after=cut),
                                                                          keep(file=pkg)])})
    rig.check_installed(name, pkg, payload)
    asks = check_ranges_asked(name, reqs)
    starts = {asked(r)[0] for r in asks}
    R.check(f"{name}: the dropped range continues where it stopped",
            any(asked(r)[0] + cut in starts for r in asks), sorted(starts))
    rig.check_log(name, r"package \S+: retry \d of", present=False)
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, BROKEN_BOUND, reqs)


def killed_and_resumed(rig, pkg, payload, size):
    name = "a kill resumed by the next run"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    # Slow enough that the kill lands while every range streams.
    slow = keep(file=pkg, trickle={"bytes": 32768, "interval": 0.05})

    def kill_half_way(proc):
        end = time.monotonic() + 180
        while time.monotonic() < end and rig.svc.bytes_served(path) - before < size // 2:
            time.sleep(0.05)
        wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)

    first = rig.run(name + " (killed)", pkg, {path: slow}, during=kill_half_way)
    stem = ur.partial_stem(rig.url(pkg))
    rec_path = os.path.join(ur.partial_dir(), stem + ".rec")
    part_path = os.path.join(ur.partial_dir(), stem + ".part")
    text = open(rec_path, encoding="utf-8").read() if os.path.isfile(rec_path) else ""
    m = re.search(r"^done=(.*)$", text, re.M)
    done = [tuple(int(x) for x in span.split("-")) for span in m.group(1).split(",") if span] if m else []
    done = [(a, b + 1) for a, b in done]
    kept = sum(b - a for a, b in done)
    print(f"[ INFO ] {name}: {kept} bytes kept in {len(done)} ranges: {done}")
    R.check(f"{name}: the record names several done ranges", len(done) >= 2, text)
    part = open(package_path(rig, pkg), "rb").read()
    got = open(part_path, "rb").read() if os.path.isfile(part_path) else b""
    R.check(f"{name}: the bytes the record names are the package's",
            bool(done) and all(got[a:b] == part[a:b] for a, b in done))
    R.equal(f"{name}: nothing recorded in the ledger", rig.updater.ledger(), {})

    rig.clear_log()
    reqs = rig.run(name, pkg, {path: keep(file=pkg)})
    rig.check_installed(name, pkg, payload)
    asks = check_ranges_asked(name, reqs)
    R.equal(f"{name}: only ranges asked", len(asks), len(reqs))
    missing, at = [], 0
    for a, b in done:
        if a > at:
            missing.append((at, a))
        at = b
    if at < size:
        missing.append((at, size))
    starts = {asked(r)[0] for r in asks}
    R.check(f"{name}: every range continues where it stopped", all(a in starts for a, _ in missing),
            (missing, sorted(starts)))
    R.check(f"{name}: no kept byte asked again",
            all(not (r[0] < b and a < r[1]) for r in map(asked, asks) for a, b in done), done)
    rig.check_log(name, r"package \S+: resuming over up to \d+ parallel ranges, %d of %d bytes kept in %d range"
                  % (kept, size, len(done)))
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, BROKEN_BOUND, first + reqs)


def package_path(rig, pkg):
    return os.path.join(rig.packages, pkg)


def ranges_ignored(rig, pkg, payload, size):
    name = "a server that ignores ranges"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, pkg, {path: rig.first_slow(keep(file=pkg, ranges=False))})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: every answer 200", [status(r) for r in reqs], [200] * len(reqs))
    R.check(f"{name}: no more ranges asked than connections", 1 <= len(ranged(reqs)) <= CONNECTIONS,
            len(ranged(reqs)))
    R.equal(f"{name}: then the whole file over one stream", header(reqs[-1], "Range") if reqs else "", None)
    rig.check_log(name, r"was answered with status 200 \(validator \S+\): one stream fetches the file")
    rig.check_served(name, rig.svc.bytes_served(path) - before, size, BROKEN_BOUND, reqs)


def validator_changed(rig, pkg, payload, size):
    name = "a validator that changes between ranges"
    rig.reset()
    path = "/packages/" + pkg
    old = "old-" + pkg
    with open(os.path.join(rig.packages, old), "wb") as f:
        f.write(hashlib.shake_256(b"the old package").digest(size))
    old_before, new_before = rig.svc.bytes_served_file(old), rig.svc.bytes_served_file(pkg)
    # The old file under "a" for the handing over and the first five ranges,
    # so that old ranges are written and recorded; the new one under "b"
    # from then on.
    a = keep(file=old, headers={"ETag": '"a"'})
    b = keep(file=pkg, headers={"ETag": '"b"'})
    reqs = rig.run(name, pkg, {path: rig.first_slow([a] * 6 + [b])})
    rig.check_installed(name, pkg, payload)
    R.check(f"{name}: the ranges carried the old validator",
            all(header(r, "If-Range") == '"a"' for r in ranged(reqs)), [header(r, "If-Range") for r in ranged(reqs)])
    R.equal(f"{name}: then the new file over one stream", header(reqs[-1], "Range") if reqs else "", None)
    rig.check_log(name, r"asked with the validator \"a\" was answered with status 200 \(validator \"b\"\)")
    old_served = rig.svc.bytes_served_file(old) - old_before
    print(f"[ INFO ] {name}: {old_served} bytes of the old file served")
    R.check(f"{name}: ranges of the old file came first", old_served > 0 and
            sum(1 for r in ranged(reqs) if status(r) == 206) >= 4, old_served)
    # The old file's 200 handed over to ranges is none of the new file's.
    new = [r for r in reqs if not (header(r, "Range") is None and status(r) == 200 and r is reqs[0])]
    rig.check_served(name + ", the new file", rig.svc.bytes_served_file(pkg) - new_before, size, BROKEN_BOUND,
                     new)


def through_a_proxy(rig, pkg, payload, size, work, link):
    name = "a proxy in the route"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    proxy = TinyProxy(work, "parallel-proxy")
    # On a link the proxy stands beside the updater, in its namespace.
    if link:
        with link.in_client():
            proxy.start()
    else:
        proxy.start()
    try:
        host = rig.url(pkg).split("/")[2]
        # On loopback the package host is the service's, which Windows sends
        # direct unless the list says otherwise.
        with proxysettings.Settings(proxy=proxy.address, bypass=None if link else "<-loopback>"):
            reqs = rig.run(name, pkg, {path: rig.first_slow(keep(file=pkg))})
        rig.check_installed(name, pkg, payload)
        tunnels = [t for m, t in proxy.requests() if m == "CONNECT" and t == host]
        # On loopback the server time and the update check tunnel there too.
        others = 0 if link else 2
        R.check(f"{name}: every connection to the package host went through the proxy's tunnel",
                len({r["peer"] for r in reqs}) >= 3 and len(tunnels) == len({r["peer"] for r in reqs}) + others,
                f"{len(tunnels)} tunnels, {len({r['peer'] for r in reqs})} connections")
        R.check(f"{name}: over ranges", len(ranged(reqs)) >= 2)
        rig.check_log(name, r"proxy for https://%s/\S*: %s \(named proxy\)" % (re.escape(host), re.escape(proxy.url)))
        rig.check_served(name, rig.svc.bytes_served(path) - before, size, UNBROKEN_BOUND, reqs)
    finally:
        proxy.stop()


def kept_ranges_one_stream(rig, work):
    """Bytes an earlier release kept over ranges, of a package below this
    build's threshold: one stream continues their first run. The part is held
    by another program through the first run, so that every attempt fails to
    open it; the record it leaves must still name only bytes the part holds,
    and the next run installs the package."""
    name = "ranges kept, continued by one stream"
    rig.reset()
    pkg, payload = make_package(rig.packages, "kept", 3 * MiB, "kept over ranges")
    path = "/packages/" + pkg
    data = open(package_path(rig, pkg), "rb").read()
    size = len(data)
    first_end, later, later_end = MiB, 2 * MiB, 2 * MiB + MiB // 2
    d = ur.partial_dir()
    os.makedirs(d, exist_ok=True)
    stem = ur.partial_stem(rig.url(pkg))
    part_path, rec_path = os.path.join(d, stem + ".part"), os.path.join(d, stem + ".rec")
    with open(part_path, "wb") as f:
        f.write(data[:first_end] + bytes(later - first_end) + data[later:later_end])
    with open(rec_path, "w", newline="\n") as f:
        f.write('url=%s\nvalidator="kept"\nlength=%d\ndone=0-%d,%d-%d\n'
                % (rig.url(pkg), size, first_end - 1, later, later_end - 1))
    route = {path: keep(file=pkg, headers={"ETag": '"kept"', "Accept-Ranges": None})}
    with holders.hold_file(part_path, work):
        rig.run(name + " (part held)", pkg, route)
    text = open(rec_path, encoding="utf-8").read() if os.path.isfile(rec_path) else ""
    got = open(part_path, "rb").read() if os.path.isfile(part_path) else b""
    m = re.search(r"^done=(.*)$", text, re.M)
    named = ([tuple(int(x) for x in span.split("-")) for span in m.group(1).split(",") if span] if m
             else [(0, len(got) - 1)] if got else [])
    R.check(f"{name}: the record left names only the package's bytes in the part",
            bool(text) and all(got[a:b + 1] == data[a:b + 1] for a, b in named), (text, len(got)))
    R.equal(f"{name}: nothing recorded in the ledger", rig.updater.ledger(), {})

    rig.clear_log()
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, pkg, route)
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: one stream from the end of the first run", [header(r, "Range") for r in reqs],
            ["bytes=%d-" % first_end])
    rig.check_log(name, r"package \S+: resuming at byte %d of %d" % (first_end, size))
    served = rig.svc.bytes_served(path) - before
    R.check(f"{name}: only the rest served", served <= size - first_end, served)


def run_cases(rig, work, link):
    pkg, payload = make_package(rig.packages, "big", rig.size, "parallel")
    size = os.path.getsize(os.path.join(rig.packages, pkg))
    R.check("the package is above the parallel threshold", size > MIN_BYTES, f"{size} bytes")
    over_ranges(rig, pkg, payload, size)
    no_ranges_announced(rig, pkg, payload, size)
    dropped_range(rig, pkg, payload, size)
    killed_and_resumed(rig, pkg, payload, size)
    ranges_ignored(rig, pkg, payload, size)
    validator_changed(rig, pkg, payload, size)
    through_a_proxy(rig, pkg, payload, size, work, link)
    # Of the files the updater keeps, and of a line faster than any here.
    if not link:
        fast_first_stream(rig, pkg, payload, size)
        kept_ranges_one_stream(rig, work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", help="RTTms,LOSS%%,RATEmbit: across an emulated line instead of loopback")
    ap.add_argument("--size-mib", type=int, default=24)
    args = ap.parse_args()
    if CONNECTIONS < 2:
        print("skipped: this build fetches every package over one stream")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="parallel-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    certs = os.path.join(wt.build_path(), "test-certs")
    try:
        if args.link:
            import linkemu
            rtt, loss, rate = linkemu.parse_link(args.link)
            with linkemu.EmulatedLink(rtt_ms=rtt, loss=loss, rate_mbit=rate) as link:
                link.use_wine()
                svc = link.service(certs_dir=certs, port=ur.service_port(), packages_dir=packages,
                                   record_path=os.path.join(work, "requests.jsonl"), time_limit=1800)
                rig = Rig(svc, packages, svc.url("link"), True)
                rig.at_once = rtt >= AT_ONCE_MS
                rig.size = args.size_mib * MiB
                run_cases(rig, work, link)
                shutil.rmtree(ur.partial_dir(), ignore_errors=True)
                wt.reset_client_dir()
        else:
            from update_service import UpdateService
            with UpdateService(certs_dir=certs, port=ur.service_port(), packages_dir=packages,
                               record_path=os.path.join(work, "requests.jsonl"), time_limit=1800) as svc:
                rig = Rig(svc, packages, svc.url("main"), False)
                rig.size = args.size_mib * MiB
                run_cases(rig, work, None)
            shutil.rmtree(ur.partial_dir(), ignore_errors=True)
            wt.reset_client_dir()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
