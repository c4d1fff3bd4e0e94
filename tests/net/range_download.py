"""HttpClient's download over parallel ranges under Wine against the test
update service, which answers Range and If-Range as a real server does,
counts the body bytes it sends, and fails on request.

One probe process runs every download of the table below; this script then
checks the result, the file against the bytes served (Python's hashlib),
what the service recorded of each request (its range, its If-Range, its
connection), the progress reports, the record of the bytes done, and the
run log.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys
import time

import winetest
from update_service import UpdateService
from updaterun import request_header as header

SKIP = 77
MiB = 1024 * 1024
SIZE = 24 * MiB + 12345
VALIDATOR = '"v1"'
# HttpClient's reasons for stopping a transfer (TransferRefusal).
REFUSED_NONE, REFUSED_DOWNLOAD, REFUSED_MISMATCH = 0, 3, 5
# A range answered with 200 is no refusal: the download hands the file to one stream.
HANDED_TO_ONE_STREAM = "one stream"
CURLE_OPERATION_TIMEDOUT = 28
# Bytes served may pass the file's size by this much when nothing drops.
SERVED_BOUND = 1.02
# A request the client stops at its headers still has the server's first
# pushes counted: on loopback (64 KiB segments, microsecond round trips) a
# megabyte or more of them for each.
ABORTED_PUSH = 4 * MiB

FAST = {"file": "r.bin", "keep_open": 30, "headers": {"ETag": VALIDATOR}}
TRICKLE = {"bytes": 16384, "interval": 0.05}
STEADY = {"bytes": 262144, "interval": 0.01}


def answer(**changes):
    out = dict(FAST)
    out.update(changes)
    return out


def cases():
    """(name, route answer(s), job changes, expectations)."""
    ok = {"ok": True, "md5": "file"}
    return [
        ("whole", answer(), {}, dict(ok, served=1.0, peers=4, covered=True)),
        ("one-connection", answer(), {"connections": 1}, dict(ok, served=1.0, peers=1)),
        ("dropped-range", [answer(), answer(), answer(), answer(drop_after=300000), answer()], {},
         dict(ok, served=1.0, continued=300000)),
        ("capped-ranges", answer(range_cap=700000), {}, dict(ok, served=1.0)),
        ("slow-range-split", [answer(), answer(trickle=TRICKLE), answer()], {"split_after_ms": 1000},
         dict(ok, served=SERVED_BOUND, log=[r"range \d+-\d+ split at byte \d+"], seconds=8)),
        ("stalled-range-taken-over", [answer(), answer(stall=20), answer()], {"stuck_ms": 1500},
         dict(ok, served=1.0, log=[r"range \d+-\d+ taken over at byte \d+, nothing came for \d+ ms"],
              seconds=10)),
        ("ranges-ignored", answer(ranges=False), {},
         {"ok": False, "refusal": REFUSED_NONE, "hand_over": HANDED_TO_ONE_STREAM, "status": 200, "failures": 0, "stopped": True,
          "log": [r"a range asked with the validator \"v1\" was answered with status 200 \(validator \"v1\"\): "
                  r"one stream fetches the file"]}),
        ("validator-changed", answer(headers={"ETag": '"v2"'}), {},
         {"ok": False, "refusal": REFUSED_NONE, "hand_over": HANDED_TO_ONE_STREAM, "status": 200, "failures": 0, "stopped": True,
          "log": [r"answered with status 200 \(validator \"v2\"\)"]}),
        ("if-range-ignored", answer(headers={"ETag": '"v2"'}, if_range=False), {},
         {"ok": False, "refusal": REFUSED_MISMATCH, "failures": 1, "stopped": True,
          "log": [r"refused, status 206 with Content-Range \"bytes \d+-\d+/%d\" does not continue" % SIZE]}),
        ("wrong-range", answer(range_from=0), {},
         {"ok": False, "refusal": REFUSED_MISMATCH, "failures": 1, "stopped": True}),
        # Slow enough that the ranges overlap at the service.
        ("extra-connections-503", answer(concurrent=2, trickle=STEADY), {},
         dict(ok, served=SERVED_BOUND, over_limit=True,
              log=[r"a further connection was refused \(status 503\), \d go on"])),
        ("extra-connections-closed", answer(concurrent=1, over={"close": True}, trickle=STEADY), {},
         dict(ok, served=1.0, over_limit=True, seconds=20)),
        ("kept-ranges", answer(), {"kept": [[0, 5 * MiB], [12 * MiB, 14 * MiB]]},
         dict(ok, served_exact=SIZE - 7 * MiB, starts=[5 * MiB, 14 * MiB], covered=True)),
        ("kept-bytes-wrong", answer(), {"kept": [[0, 5 * MiB]], "garbage": True},
         {"ok": True, "md5": "other", "served_exact": SIZE - 5 * MiB}),
        ("every-connection-drops", answer(drop_after=0), {},
         {"ok": False, "dropped": True, "failures": 1, "seconds": 15}),
        ("time-bound", answer(trickle={"bytes": 65536, "interval": 0.1}), {"timeout_ms": 1500},
         {"ok": False, "dropped": True, "last_code": CURLE_OPERATION_TIMEDOUT, "recorded_match": True,
          "seconds": 6}),
        ("over-the-limit", answer(), {"download_limit": SIZE - 1},
         {"ok": False, "refusal": REFUSED_DOWNLOAD, "requests": 0, "failures": 1}),
        ("not-found", {"status": 404, "body": "missing"}, {},
         {"ok": False, "refusal": REFUSED_NONE, "status": 404, "dropped": False, "failures": 1}),
    ]


def asked_range(record):
    m = re.fullmatch(r"bytes=(\d+)-(\d+)", header(record, "Range") or "")
    return (int(m.group(1)), int(m.group(2)) + 1) if m else None


def run_probe(probe, table, work, log_dir):
    cases_path = os.path.join(work, "cases.json")
    results_path = os.path.join(work, "results.jsonl")
    with open(cases_path, "w") as f:
        json.dump(table, f)
    proc = winetest.run(probe, [winetest.to_windows_path(cases_path), winetest.to_windows_path(results_path),
                                winetest.to_windows_path(log_dir)], timeout=240)
    results = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    results[r["name"]] = r
    return proc, results


def log_of_case(lines, path):
    return [l for l in lines if path in l]


def check(R, name, exp, res, svc, path, target, data, lines):
    if res is None:
        R.check(name + ": ran", False, "no result")
        return
    R.equal(name + ": result", res["ok"], exp["ok"])
    reqs = [r for r in svc.requests(path)]
    served = svc.bytes_served(path)
    got = open(target, "rb").read() if os.path.exists(target) else b""
    if exp.get("md5") == "file":
        R.equal(name + ": the digest is the file's", res["md5"], hashlib.md5(data).hexdigest())
        R.check(name + ": the file is the one served", got == data, "%d bytes" % len(got))
    elif exp.get("md5") == "other":
        R.check(name + ": the digest tells the wrong kept bytes", res["md5"] not in ("", hashlib.md5(data).hexdigest()),
                res["md5"])
    if "served" in exp:
        R.check(name + ": bytes served at most %.2fx the file" % exp["served"], served <= exp["served"] * SIZE,
                "%d bytes (%.4fx)" % (served, served / SIZE))
        print("[ INFO ] %s: %d bytes served for %d (%.4fx) in %d requests" % (name, served, SIZE, served / SIZE,
                                                                          len(reqs)))
    if "served_exact" in exp:
        R.equal(name + ": bytes served", served, exp["served_exact"])
    if exp.get("stopped"):
        R.check(name + ": every request stopped at its headers, little served",
                served <= len(reqs) * ABORTED_PUSH and len(reqs) <= 4, "%d bytes, %d requests" % (served, len(reqs)))
    for key in ("refusal", "hand_over", "status", "dropped", "last_code"):
        if key in exp:
            R.equal(name + ": " + key, res.get(key), exp[key])
    if "failures" in exp:
        R.equal(name + ": failure reports", len(res["failures"]), exp["failures"])
    if exp.get("over_limit"):
        R.check(name + ": the service turned connections away", any(r.get("over_limit") for r in reqs))
    if "requests" in exp:
        R.equal(name + ": requests", len(reqs), exp["requests"])
    if "seconds" in exp:
        R.check(name + ": ended within %d s" % exp["seconds"], res["elapsed_ms"] < exp["seconds"] * 1000,
                "%d ms" % res["elapsed_ms"])
    ranged = [asked_range(r) for r in reqs]
    if exp["ok"]:
        R.check(name + ": every request asks one range", all(ranged), [header(r, "Range") for r in reqs])
        R.check(name + ": every request carries the validator",
                all(header(r, "If-Range") == VALIDATOR for r in reqs), [header(r, "If-Range") for r in reqs])
        R.check(name + ": no content coding offered", all(header(r, "Accept-Encoding") is None for r in reqs))
        progress = res["progress"]
        R.check(name + ": progress has one total", {p[0] for p in progress} == {float(SIZE)}, progress[:3])
        nows = [p[1] for p in progress]
        R.check(name + ": progress only grows, to the whole", nows == sorted(nows) and nows[-1] == SIZE,
                nows[-3:])
        R.equal(name + ": the last record names the whole file", res["recorded"], [[0, SIZE]])
    if "peers" in exp:
        peers = {r["peer"] for r in reqs}
        R.check(name + ": connections kept alive, at most %d" % exp["peers"], len(peers) <= exp["peers"],
                "%d connections for %d requests" % (len(peers), len(reqs)))
    if exp.get("covered"):
        spans = sorted(r for r in ranged if r)
        overlap = any(a[1] > b[0] for a, b in zip(spans, spans[1:]))
        R.check(name + ": no byte asked twice", not overlap, spans)
    if "continued" in exp:
        starts = {r[0] for r in ranged if r}
        R.check(name + ": the dropped range continues where it stopped",
                any(a + exp["continued"] in starts for a, _ in filter(None, ranged)), sorted(starts))
    if "starts" in exp:
        starts = {r[0] for r in ranged if r}
        R.check(name + ": each kept range is continued", all(s in starts for s in exp["starts"]), sorted(starts))
    if exp.get("recorded_match"):
        recorded = res["recorded"]
        R.check(name + ": bytes were recorded", bool(recorded), recorded)
        R.check(name + ": the recorded bytes are in the file",
                all(got[a:b] == data[a:b] for a, b in recorded), recorded)
    for pattern in exp.get("log", []):
        mine = log_of_case(lines, path)
        R.check(name + ": run log has %r" % pattern, any(re.search(pattern, l) for l in mine),
                "\n" + "\n".join(mine[-12:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--ca-file-name", default="autoupdate-ca.pem")
    args = ap.parse_args()
    # The trust bundle and the work folder go beside the probe: a copy of
    # the test's own, since other tests run the same probe at the same time.
    args.probe = winetest.own_copy(args.probe)
    if not args.ca_file_name:
        print("skipped: this build trusts the Windows certificate store, not a test bundle")
        sys.exit(SKIP)
    work = os.path.join(os.path.dirname(os.path.abspath(args.probe)), "range-work")
    shutil.rmtree(work, ignore_errors=True)
    packages = os.path.join(work, "packages")
    log_dir = os.path.join(work, "log")
    os.makedirs(packages)
    os.makedirs(log_dir)
    data = hashlib.shake_256(b"ranges").digest(SIZE)
    with open(os.path.join(packages, "r.bin"), "wb") as f:
        f.write(data)

    table = cases()
    routes = {"/rng/" + name: route for name, route, _, _ in table}
    R = winetest.Results()
    svc = UpdateService(scenario={"routes": routes}, certs_dir=os.path.join(work, "certs"),
                        record_path=os.path.join(work, "record.jsonl"), packages_dir=packages, time_limit=280)
    try:
        svc.start()
        shutil.copyfile(svc.ca_file, os.path.join(os.path.dirname(os.path.abspath(args.probe)),
                                                  args.ca_file_name))
        probe_cases = []
        for name, _, job, _ in table:
            target = os.path.join(work, name + ".part")
            kept = job.get("kept", [])
            if kept:
                part = bytearray(SIZE)
                for a, b in kept:
                    part[a:b] = data[a:b] if not job.get("garbage") else os.urandom(b - a)
                with open(target, "wb") as f:
                    f.write(part)
            c = {"name": name, "op": "ranges", "url": svc.url() + "/rng/" + name,
                 "path": winetest.to_windows_path(target), "total": SIZE, "validator": VALIDATOR,
                 "kept": kept, "user_agent": "range-probe", "connect_timeout": 10, "low_speed": [1024, 30]}
            for key in ("connections", "split_after_ms", "stuck_ms", "download_limit", "timeout_ms"):
                if key in job:
                    c[key] = job[key]
            probe_cases.append(c)
        started = time.monotonic()
        proc, results = run_probe(args.probe, probe_cases, work, log_dir)
        print("probe ran %d downloads in %.1f s (exit %d)" % (len(results), time.monotonic() - started,
                                                              proc.returncode))
        if proc.returncode != 0:
            sys.stdout.write(proc.stderr.decode("latin-1")[-2000:])
        log_path = os.path.join(log_dir, "autoupdate.log")
        lines = open(log_path, encoding="utf-8", errors="replace").read().splitlines() \
            if os.path.exists(log_path) else []
        for name, _, _, exp in table:
            check(R, name, exp, results.get(name), svc, "/rng/" + name, os.path.join(work, name + ".part"), data,
                  lines)
    finally:
        svc.stop()
    R.finish()


if __name__ == "__main__":
    main()
