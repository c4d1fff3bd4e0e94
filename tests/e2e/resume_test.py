"""Resumed downloads and bounded runs of the real autoupdate.exe under Wine
against the test update service, which answers Range requests as a real
server does and counts the body bytes it sends.

A drop at 90 % resumed within the run, a kill of the updater late in the
download resumed by the next run (the bytes served counted at the service, at most 1.1 times the
package), a server that ignores Range, a validator that changed between runs,
a 206 for the wrong range, a kept whole package installed without a request,
kept files of packages no longer pending or past their age removed, and an
answer listing more packages than one run fetches. Every installed file is
compared with the bytes put into the package, so a spliced download would
show as a digest mismatch and a missing installation.

The service here does not announce Accept-Ranges, so every package goes over
one stream, resumed as such; downloads over parallel ranges have their own
test (parallel_test.py).
"""
import hashlib
import os
import shutil
import tempfile
import time

import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
MiB = 1024 * 1024
PACKAGE_PAYLOAD = 16 * MiB
# The bytes served for a package dropped once may exceed its size by this much.
SERVED_BOUND = 1.1
PROMPT = "Current Version : 3.2.1 \r\nlatest Version : 3.3.0 \r\nUpgrade?"
PARTIAL_MAX_AGE_DAYS = int(ur.cmake_cache("AUTOUPDATE_PARTIAL_MAX_AGE_DAYS") or 14)
PACKAGES_PER_RUN = int(ur.cmake_cache("AUTOUPDATE_MAX_PACKAGES_PER_RUN") or 256)
# Above this cap, the e2e run with more packages than the cap would take too long.
CAP_CASE_MAX = 300

R = wt.Results()


def update_answer(sections):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}}


def one_stream(answer):
    """The answer without Accept-Ranges: a server that does not say it serves
    ranges, whose packages are fetched over one stream."""
    if isinstance(answer, list):
        return [one_stream(a) for a in answer]
    headers = dict(answer.get("headers", {}))
    headers["Accept-Ranges"] = None
    return dict(answer, headers=headers)


def scenario(sections, routes=None):
    return {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": update_answer(sections),
            "routes": {path: one_stream(answer) for path, answer in (routes or {}).items()}}


partial_dir = ur.partial_dir
stem = ur.partial_stem


def partial_files():
    d = partial_dir()
    return sorted(os.listdir(d)) if os.path.isdir(d) else []


header = ur.request_header
response_status = ur.response_status
log_lines = ur.run_log_lines


def big_package(packages, name, seed):
    """name_md5.zip holding big.bin: PACKAGE_PAYLOAD bytes that do not
    compress, stored. Returns (file name, the payload)."""
    return ur.make_stored_package(packages, name, PACKAGE_PAYLOAD, seed)


class Rig:
    def __init__(self, svc, packages):
        self.svc = svc
        self.packages = packages
        self.updater = ur.UpdaterRig("resume")
        self.updater.trust(svc.ca_file)

    def url(self, file_name):
        return "%s/packages/%s" % (self.svc.url("main"), file_name)

    def reset(self, keep_partials=False):
        self.updater.reset_client(installed="testclient")
        if not keep_partials:
            shutil.rmtree(partial_dir(), ignore_errors=True)
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())

    def run(self, name, sections, routes=None, answers=("1",), during=None):
        self.svc.set_scenario(scenario(sections, routes))
        first = len(self.svc.records())
        result = self.updater.run(answers=list(answers), env=EN, timeout=300, during=during)
        R.check(f"{name}: updater ended by itself", not result.timed_out, f"after {result.seconds:.1f} s")
        if answers:
            R.equal(f"{name}: boxes", [b.get("text") for b in result.boxes], [PROMPT] * len(answers))
        print(f"[ INFO ] {name}: run took {result.seconds:.1f} s")
        return [r for r in self.svc.records()[first:] if r.get("kind") == "request"
                and r["path"].startswith("/packages/")]

    def check_installed(self, name, file_name, payload):
        section = file_name.split("_", 1)[0]
        R.equal(f"{name}: recorded in the ledger", self.updater.ledger().get(section),
                file_name.rsplit("_", 1)[1][:-4])
        path = os.path.join(self.updater.client_dir, "big.bin")
        got = open(path, "rb").read() if os.path.isfile(path) else b""
        R.check(f"{name}: big.bin is the packaged file", got == payload,
                f"{len(got)} bytes, md5 {hashlib.md5(got).hexdigest()}")
        R.equal(f"{name}: nothing kept once installed", partial_files(), [])

    def check_log(self, name, pattern):
        import re
        lines = log_lines()
        R.check(f"{name}: run log has {pattern!r}", any(re.search(pattern, l) for l in lines),
                "\n" + "\n".join(lines[-25:]))


def served_ratio(name, served, size):
    ratio = served / size
    print(f"[ INFO ] {name}: {served} bytes served for a package of {size} bytes ({ratio:.3f}x)")
    R.check(f"{name}: bytes served at most {SERVED_BOUND}x the package", ratio <= SERVED_BOUND, f"{ratio:.3f}x")


def drop_resumed_in_run(rig, pkg, payload, size):
    name = "drop at 90 % resumed in the same run"
    rig.reset()
    path = "/packages/" + pkg
    cut = size * 9 // 10
    before = rig.svc.bytes_served(path)
    reqs = rig.run(name, rig.url(pkg), {path: [{"file": pkg, "drop_after": cut}, {"file": pkg}]})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: two requests", len(reqs), 2)
    if len(reqs) == 2:
        R.equal(f"{name}: first request asks for the whole file", header(reqs[0], "Range"), None)
        R.equal(f"{name}: no content coding offered", header(reqs[0], "Accept-Encoding"), None)
        R.equal(f"{name}: the retry asks for the rest", header(reqs[1], "Range"), "bytes=%d-" % cut)
        R.check(f"{name}: the retry names the validator", (header(reqs[1], "If-Range") or "").startswith('"'))
        R.equal(f"{name}: the rest came as 206", response_status(reqs[1]), 206)
    served_ratio(name, rig.svc.bytes_served(path) - before, size)
    rig.check_log(name, r"package \S+: resuming at byte %d of %d$" % (cut, size))


def kill_resumed_next_run(rig, pkg, payload, size):
    name = "kill mid-download resumed by the next run"
    rig.reset()
    path = "/packages/" + pkg
    before = rig.svc.bytes_served(path)
    killed = {}

    # Aimed at 80 %: the kill lands about 1 MB later, near 90 %.
    def kill_late(proc):
        end = time.monotonic() + 120
        while time.monotonic() < end and rig.svc.bytes_served(path) - before < size * 8 // 10:
            time.sleep(0.05)
        killed["at"] = rig.svc.bytes_served(path) - before
        wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
        killed["after"] = rig.svc.bytes_served(path) - before

    # About 1.6 MB/s: the kill lands while the body streams.
    slow = {"file": pkg, "trickle": {"bytes": 65536, "interval": 0.04}}
    rig.run(name + " (killed)", rig.url(pkg), {path: slow}, during=kill_late)
    # Wine's server holds the dead updater's socket for a moment, and the
    # trickle goes on writing into it: wait until the connection is gone, so
    # that those bytes nobody reads are not counted against the next run.
    settled = served_settled(rig, path)
    first = settled - before
    stem_name = stem(rig.url(pkg))
    files = partial_files()
    R.equal(f"{name}: the part and its record are kept", files, [stem_name + ".part", stem_name + ".rec"])
    part = os.path.join(partial_dir(), stem_name + ".part")
    kept = os.path.getsize(part) if os.path.isfile(part) else 0
    print(f"[ INFO ] {name}: killed after {killed.get('at')} bytes served, {killed.get('after')} when the kill "
          f"returned, {first} in all; {kept} bytes kept")
    R.check(f"{name}: the kept bytes are the package's first bytes",
            0 < kept < size and open(part, "rb").read() == open(os.path.join(rig.packages, pkg), "rb").read(kept),
            f"{kept} bytes")
    R.equal(f"{name}: nothing recorded in the ledger", rig.updater.ledger(), {})

    if os.path.isfile(wt.run_log_path()):
        os.remove(wt.run_log_path())
    reqs = rig.run(name, rig.url(pkg), {path: {"file": pkg}})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: one request", len(reqs), 1)
    if reqs:
        R.equal(f"{name}: it asks for the rest", header(reqs[0], "Range"), "bytes=%d-" % kept)
        R.equal(f"{name}: the rest came as 206", response_status(reqs[0]), 206)
    # What the updater took while it lived, then what the next run fetched.
    served_ratio(name, killed.get("after", first) + rig.svc.bytes_served(path) - settled, size)


def served_settled(rig, path, quiet=1.0, limit=30.0):
    """The bytes served for path once no more go out for `quiet` seconds."""
    end = time.monotonic() + limit
    last = rig.svc.bytes_served(path)
    still = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.1)
        now = rig.svc.bytes_served(path)
        if now != last:
            last, still = now, time.monotonic()
        elif time.monotonic() - still >= quiet:
            break
    return last


def range_ignored(rig, pkg, payload, size):
    name = "server that ignores Range"
    rig.reset()
    path = "/packages/" + pkg
    reqs = rig.run(name, rig.url(pkg), {path: [{"file": pkg, "drop_after": size // 2},
                                               {"file": pkg, "ranges": False}]})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: statuses", [response_status(r) for r in reqs], [200, 200])
    if len(reqs) == 2:
        R.equal(f"{name}: the retry asked for the rest", header(reqs[1], "Range"), "bytes=%d-" % (size // 2))


def leave_half(rig, name, pkg, served_file, etag):
    """A run that keeps the first half of served_file under pkg's URL: the
    body drops half way, and every retry drops before a byte of its body."""
    path = "/packages/" + pkg
    headers = {"ETag": etag}
    size = os.path.getsize(os.path.join(rig.packages, served_file))
    reqs = rig.run(name + " (dropped)", rig.url(pkg), {path: [
        {"file": served_file, "drop_after": size // 2, "headers": headers},
        {"file": served_file, "drop_after": 0, "headers": headers}]})
    R.equal(f"{name}: a request and three retries", len(reqs), 4)
    R.equal(f"{name}: nothing recorded in the ledger", rig.updater.ledger(), {})
    rec = os.path.join(partial_dir(), stem(rig.url(pkg)) + ".rec")
    text = open(rec, encoding="utf-8").read() if os.path.isfile(rec) else ""
    R.equal(f"{name}: the record", text, "url=%s\nvalidator=%s\nlength=%d\n" % (rig.url(pkg), etag, size))


def validator_changed(rig, pkg, payload, size):
    name = "validator changed between runs"
    rig.reset()
    path = "/packages/" + pkg
    # The same URL served another file of the same length first.
    old = "old-" + pkg
    with open(os.path.join(rig.packages, old), "wb") as f:
        f.write(os.urandom(size))
    leave_half(rig, name, pkg, old, '"old"')
    reqs = rig.run(name, rig.url(pkg), {path: {"file": pkg, "headers": {"ETag": '"new"'}}})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: one request", len(reqs), 1)
    if reqs:
        R.equal(f"{name}: it asks for the rest of the old file", header(reqs[0], "If-Range"), '"old"')
        R.equal(f"{name}: the whole new file came as 200", response_status(reqs[0]), 200)


def if_range_ignored(rig, pkg, payload, size):
    """A server that honours Range but ignores If-Range serves the rest of
    the new file after the kept half of the old one; the 206 names the new
    file, so the kept half is dropped rather than spliced."""
    name = "If-Range ignored by the server"
    rig.reset()
    path = "/packages/" + pkg
    old = "old-" + pkg
    with open(os.path.join(rig.packages, old), "wb") as f:
        f.write(os.urandom(size))
    leave_half(rig, name, pkg, old, '"old"')
    reqs = rig.run(name, rig.url(pkg), {path: [{"file": pkg, "headers": {"ETag": '"new"'}, "if_range": False},
                                               {"file": pkg, "headers": {"ETag": '"new"'}}]})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: statuses", [response_status(r) for r in reqs], [206, 200])
    rig.check_log(name, r"the kept %d bytes are discarded" % (size // 2))


def wrong_range(rig, pkg, payload, size):
    name = "206 for the wrong range"
    rig.reset()
    path = "/packages/" + pkg
    reqs = rig.run(name, rig.url(pkg), {path: [{"file": pkg, "drop_after": size // 2},
                                               {"file": pkg, "range_from": 0}, {"file": pkg}]})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: statuses", [response_status(r) for r in reqs], [200, 206, 200])
    if len(reqs) == 3:
        R.equal(f"{name}: the start over asks for the whole file", header(reqs[2], "Range"), None)
    rig.check_log(name, r"status 206 with Content-Range \"bytes 0-%d/%d\" does not continue byte %d of %d$"
                  % (size - 1, size, size // 2, size))
    rig.check_log(name, r"the kept %d bytes are discarded" % (size // 2))


def whole_kept(rig, pkg, payload, size):
    name = "kept whole package"
    rig.reset()
    os.makedirs(partial_dir(), exist_ok=True)
    base = os.path.join(partial_dir(), stem(rig.url(pkg)))
    shutil.copy(os.path.join(rig.packages, pkg), base + ".part")
    with open(base + ".rec", "w", newline="") as f:
        f.write("url=%s\nvalidator=\nlength=%d\n" % (rig.url(pkg), size))
    reqs = rig.run(name, rig.url(pkg), {})
    rig.check_installed(name, pkg, payload)
    R.equal(f"{name}: installed without a request", len(reqs), 0)


def swept(rig, pkg, other, size):
    name = "kept files swept"
    rig.reset()
    os.makedirs(partial_dir(), exist_ok=True)
    kept = {}
    for what, url, age_days in (("listed", rig.url(pkg), 0), ("no longer listed", rig.url(other), 0),
                                ("too old", rig.url("old_" + "0" * 32 + ".zip"), PARTIAL_MAX_AGE_DAYS + 1)):
        base = os.path.join(partial_dir(), stem(url))
        with open(base + ".part", "wb") as f:
            f.write(b"x" * 1000)
        with open(base + ".rec", "w", newline="") as f:
            f.write('url=%s\nvalidator="v"\nlength=%d\n' % (url, size))
        if age_days:
            t = time.time() - age_days * 86400
            os.utime(base + ".part", (t, t))
            os.utime(base + ".rec", (t, t))
        kept[what] = stem(url)
    stray = os.path.join(partial_dir(), "0123456789abcdef.part")  # half of a pair
    open(stray, "wb").close()
    # The prompt is declined: the check ran, nothing is fetched.
    sections = ";".join([rig.url(pkg), rig.url("old_" + "0" * 32 + ".zip")])
    reqs = rig.run(name, sections, {}, answers=("2",))
    R.equal(f"{name}: nothing fetched", len(reqs), 0)
    R.equal(f"{name}: only the listed package's files stay", partial_files(),
            [kept["listed"] + ".part", kept["listed"] + ".rec"])


def more_than_cap(rig):
    name = "more packages than one run fetches"
    if PACKAGES_PER_RUN >= CAP_CASE_MAX:
        print(f"[ SKIP ] {name}: a cap of {PACKAGES_PER_RUN} packages is too many for one test run")
        return
    rig.reset()
    names = [ur.make_package(rig.packages, "cap%03d" % i, {"cap/%03d.txt" % i: b"%d\r\n" % i})
             for i in range(PACKAGES_PER_RUN + 2)]
    reqs = rig.run(name, ";".join(rig.url(n) for n in names), {})
    R.equal(f"{name}: the first {PACKAGES_PER_RUN} fetched, in the answer's order",
            [r["path"] for r in reqs], ["/packages/" + n for n in names[:PACKAGES_PER_RUN]])
    R.equal(f"{name}: they are recorded", len(rig.updater.ledger()), PACKAGES_PER_RUN)
    rig.check_log(name, r"2 package\(s\) left for a later run: at most %d are fetched in one run$"
                  % PACKAGES_PER_RUN)
    reqs = rig.run(name + ", next run", ";".join(rig.url(n) for n in names), {})
    R.equal(f"{name}: the next run fetches the rest", [r["path"] for r in reqs],
            ["/packages/" + n for n in names[PACKAGES_PER_RUN:]])


def main():
    work = tempfile.mkdtemp(prefix="resume-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    pkg, payload = big_package(packages, "big", "resume")
    size = os.path.getsize(os.path.join(packages, pkg))
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                       time_limit=1800) as svc:
        rig = Rig(svc, packages)
        drop_resumed_in_run(rig, pkg, payload, size)
        kill_resumed_next_run(rig, pkg, payload, size)
        range_ignored(rig, pkg, payload, size)
        validator_changed(rig, pkg, payload, size)
        if_range_ignored(rig, pkg, payload, size)
        wrong_range(rig, pkg, payload, size)
        whole_kept(rig, pkg, payload, size)
        swept(rig, pkg, "gone_" + "1" * 32 + ".zip", size)
        more_than_cap(rig)
    shutil.rmtree(partial_dir(), ignore_errors=True)
    wt.reset_client_dir()
    shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
