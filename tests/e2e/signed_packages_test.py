"""Signed packages, whole runs of the real updater under Wine against the
test update service. The test updater (autoupdate-twokeys.exe: the same
libraries as autoupdate.exe, with two test package keys) installs what
either key signed for the package's name and refuses everything else before
staging, while the next package of the same run still installs:

  - one run of small packages, each refusal between two that install: no
    signature, a third key, one byte changed (the file name's MD5 made right
    again, as a hostile service would), signed as another name, bytes after
    the comment, another comment; one of those installed is signed with
    OpenSSL's command line alone, the others with Python's cryptography;
  - a large package over parallel ranges (the signature's digest taken in
    order as the ranges land), the same package with one byte changed
    (refused, nothing kept for resuming), and a dropped transfer continued
    from its kept bytes in the same run;
  - a verified package the installation refused, kept whole and checked
    again by the next run from the one read of its kept bytes;
  - autoupdate.exe, built without keys, installs unsigned packages as before
    (and signed ones: the comment is nothing to it).
"""
import hashlib
import io
import os
import re
import shutil
import tempfile
import zipfile
from datetime import datetime

import package_signing as ps
import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
MiB = 1024 * 1024
MIN_BYTES = int(ur.cmake_cache("AUTOUPDATE_PARALLEL_MIN_BYTES") or 8 * MiB)
# As in the parallel-range test: a first answer slow on loopback, so the rest
# is handed over to ranges.
SLOW_FIRST = {"bytes": 65536, "interval": 0.05}
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ")

R = wt.Results()


def archive(files, stored=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)
    return buf.getvalue()


def small(section):
    """An unsigned package of one stored file, section/file.txt."""
    return archive({f"{section}/file.txt": f"the {section} package\n".encode() * 20}, stored=True)


def flip_inside(data, marker):
    """data with one byte of the first occurrence of marker changed."""
    at = data.index(marker)
    return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]


def update_answer(urls):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": ";".join(urls)}}}


def log_since(count):
    return ur.run_log_lines()[count:]


def stamp(line):
    m = STAMP.match(line)
    return datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f") if m else None


class Rig:
    def __init__(self, svc, packages, build_exe, name):
        self.svc = svc
        self.packages = packages
        self.updater = ur.UpdaterRig(name, build_exe=build_exe)
        self.updater.trust(svc.ca_file)

    def url(self, file_name):
        return "%s/packages/%s" % (self.svc.url("main"), file_name)

    def run(self, name, file_names, routes=None):
        """One first installation (no prompt) of the packages, in order."""
        self.updater.reset_client()
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        self.svc.set_scenario({"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
                               "update": update_answer([self.url(f) for f in file_names]),
                               "routes": routes or {}})
        before = len(ur.run_log_lines())
        result = self.updater.run(env=EN, timeout=300)
        R.check(f"{name}: the run ended by itself", not result.timed_out, f"after {result.seconds:.1f} s")
        print(f"[ INFO ] {name}: run took {result.seconds:.1f} s")
        return log_since(before)

    def file_of(self, section):
        p = os.path.join(self.updater.client_dir, section, "file.txt")
        return open(p, "rb").read() if os.path.isfile(p) else None

    def kept(self):
        d = ur.partial_dir()
        return sorted(os.listdir(d)) if os.path.isdir(d) else []


def line_of(lines, file_name, text):
    return next((l for l in lines if file_name in l and text in l), None)


def refusals_between_installs(rig):
    """name -> (package bytes, served under section, expected log text or None)."""
    p = rig.packages
    kid1, kid2, kid3 = ps.key_id(1), ps.key_id(2), ps.key_id(3)
    other = ps.sign(small("patch3"), "patch3", 1)
    cases = [
        ("one", ps.sign(small("one"), "one", 1), "one", None),
        ("nosig", small("nosig"), "nosig", "signature refused: no signature"),
        ("two", ps.sign(small("two"), "two", 2), "two", None),
        ("third", ps.sign(small("third"), "third", 3), "third", f"signature refused: unknown key (key {kid3})"),
        ("ossl", ps.sign_with_openssl(small("ossl"), "ossl", 1), "ossl", None),
        ("changed", flip_inside(ps.sign(small("changed"), "changed", 1), b"the changed package"), "changed",
         f"signature refused: signature does not verify (key {kid1})"),
        ("four", ps.sign(small("four"), "four", 2), "four", None),
        ("patch9", other, "patch9", f"signature refused: signature does not verify (key {kid1})"),
        ("five", ps.sign(small("five"), "five", 1), "five", None),
        ("after", ps.sign(small("after"), "after", 1) + b"appended", "after",
         f"signature refused: bytes after the comment (key {kid1})"),
        ("six", ps.sign(small("six"), "six", 2), "six", None),
        ("comment", ps.with_comment(small("comment"), b"packed by hand"), "comment",
         "signature refused: other comment"),
        ("seven", ps.sign(small("seven"), "seven", 1), "seven", None),
    ]
    files = [(name, ps.write_package(p, section, data), section, text) for name, data, section, text in cases]
    name = "two keys, a run of refusals between installs"
    lines = rig.run(name, [f for _, f, _, _ in files])
    ledger = {k.lower(): v for k, v in rig.updater.ledger().items()}
    want = {s: f.split("_", 1)[1][:-4] for _, f, s, t in files if t is None}
    R.equal(f"{name}: the ledger names exactly the signed packages", ledger, want)
    R.check(f"{name}: the run log says signatures are required by one of 2 keys",
            any("package signatures: required, by one of 2 key(s)" in l for l in lines), "\n".join(lines[:8]))
    for case, file_name, section, text in files:
        if text is None:
            R.check(f"{name}: {case} installed", rig.file_of(section) is not None)
            kid = kid2 if case in ("two", "four", "six") else kid1
            R.check(f"{name}: {case}: the log names the key that signed it",
                    line_of(lines, file_name, f"signature checked, signed as {section} by key {kid}") is not None,
                    "\n".join(l for l in lines if file_name in l))
            continue
        R.check(f"{name}: {case} not unpacked", rig.file_of(section) is None and rig.file_of("patch3") is None)
        refused = line_of(lines, file_name, "not installed, " + text)
        R.check(f"{name}: {case}: the log says {text!r}", refused is not None,
                "\n".join(l for l in lines if file_name in l))
        # The next package waits the pause of a failed transfer.
        if refused:
            after = lines[lines.index(refused) + 1:]
            nxt = next((l for l in after if "GET " in l and "/packages/" in l), None)
            gap = (stamp(nxt) - stamp(refused)).total_seconds() if nxt else 0
            R.check(f"{name}: {case}: the pause of a failed transfer before the next package", gap >= 0.95,
                    f"{gap:.3f} s")
        R.check(f"{name}: {case}: nothing of it staged",
                not any(file_name in l and ("staged" in l or "installed" in l.split("not installed")[-1])
                        for l in lines), "")
    R.equal(f"{name}: nothing kept for resuming", rig.kept(), [])
    R.equal(f"{name}: no temp.zip", os.path.exists(os.path.join(rig.updater.client_dir, "temp.zip")), False)


def big_package(rig, seed, size):
    payload = hashlib.shake_256(seed.encode()).digest(size)
    unsigned = archive({"big/big.bin": payload}, stored=True)
    return payload, ps.sign(unsigned, "big", 1)


def large_over_ranges(rig):
    name = "a large signed package over parallel ranges"
    payload, signed = big_package(rig, "signed-ranges", MIN_BYTES + 4 * MiB)
    f = ps.write_package(rig.packages, "big", signed)
    path = "/packages/" + f
    lines = rig.run(name, [f], {path: [{"file": f, "keep_open": 30, "trickle": SLOW_FIRST},
                                       {"file": f, "keep_open": 30}]})
    R.check(f"{name}: over parallel ranges", any("parallel ranges" in l for l in lines),
            "\n".join(lines[-15:]))
    R.check(f"{name}: ranges asked", any(ur.request_header(r, "Range") for r in rig.svc.requests(path)))
    R.check(f"{name}: signature checked", line_of(lines, f, "signature checked, signed as big by key") is not None,
            "\n".join(lines[-15:]))
    got = os.path.join(rig.updater.client_dir, "big", "big.bin")
    R.check(f"{name}: installed whole", os.path.isfile(got) and open(got, "rb").read() == payload)
    R.equal(f"{name}: recorded", rig.updater.ledger().get("big"), f.split("_", 1)[1][:-4])

    name = "a large package with one byte changed, over parallel ranges"
    changed = signed[:5 * MiB] + bytes([signed[5 * MiB] ^ 1]) + signed[5 * MiB + 1:]
    f = ps.write_package(rig.packages, "big", changed)
    path = "/packages/" + f
    lines = rig.run(name, [f], {path: [{"file": f, "keep_open": 30, "trickle": SLOW_FIRST},
                                       {"file": f, "keep_open": 30}]})
    R.check(f"{name}: over parallel ranges", any("parallel ranges" in l for l in lines))
    R.check(f"{name}: refused", line_of(lines, f, "signature refused: signature does not verify") is not None,
            "\n".join(lines[-15:]))
    R.check(f"{name}: not unpacked", not os.path.exists(os.path.join(rig.updater.client_dir, "big")))
    R.equal(f"{name}: the part file discarded, not kept for resuming", rig.kept(), [])


def dropped_and_continued(rig):
    name = "a signed package dropped mid-way, continued from its kept bytes"
    payload, signed = big_package(rig, "signed-drop", 3 * MiB)
    f = ps.write_package(rig.packages, "big", signed)
    path = "/packages/" + f
    lines = rig.run(name, [f], {path: [{"file": f, "drop_after": 1536 * 1024}, {"file": f}]})
    R.check(f"{name}: resumed", any("resuming at byte" in l for l in lines), "\n".join(lines[-15:]))
    R.check(f"{name}: signature checked", line_of(lines, f, "signature checked, signed as big by key") is not None,
            "\n".join(lines[-15:]))
    got = os.path.join(rig.updater.client_dir, "big", "big.bin")
    R.check(f"{name}: installed whole", os.path.isfile(got) and open(got, "rb").read() == payload)


def kept_whole_package(rig):
    """A signed package refused by the installation (one path segment too
    long) is kept whole; the next run installs nothing from it but checks its
    signature again over the one read of the kept file, not fetching it."""
    name = "a kept whole signed package, read back by the next run"
    bad = archive({"kept/file.txt": b"kept\n", "kept/" + "s" * 300 + ".txt": b"too long\n"}, stored=True)
    f = ps.write_package(rig.packages, "kept", ps.sign(bad, "kept", 2))
    path = "/packages/" + f
    lines = rig.run(name, [f])
    R.check(f"{name}: first run: signature checked", line_of(lines, f, "signature checked, signed as kept by key")
            is not None, "\n".join(lines[-15:]))
    R.check(f"{name}: first run: kept for the next run", line_of(lines, f, "verified download is kept") is not None,
            "\n".join(lines[-15:]))
    fetched = len(rig.svc.requests(path))
    before = len(ur.run_log_lines())
    result = rig.updater.run(env=EN, timeout=300)
    R.check(f"{name}: next run ended by itself", not result.timed_out)
    lines = log_since(before)
    R.equal(f"{name}: next run: not fetched again", len(rig.svc.requests(path)), fetched)
    R.check(f"{name}: next run: taken from the kept file", line_of(lines, f, "installed without fetching") is not None,
            "\n".join(lines[-15:]))
    R.check(f"{name}: next run: its signature checked over the kept bytes",
            line_of(lines, f, f"signature checked, signed as kept by key {ps.key_id(2)}") is not None,
            "\n".join(lines[-15:]))
    R.check(f"{name}: next run: not unpacked", rig.file_of("kept") is None)


def without_keys(svc, packages):
    rig = Rig(svc, packages, "autoupdate.exe", "unsigned")
    name = "a build without keys"
    plain = ps.write_package(packages, "plain", small("plain"))
    signed = ps.write_package(packages, "signed", ps.sign(small("signed"), "signed", 3))
    lines = rig.run(name, [plain, signed])
    R.check(f"{name}: signatures not checked",
            any("package signatures: not checked, the build names no package key" in l for l in lines))
    R.check(f"{name}: an unsigned package installed as before", rig.file_of("plain") is not None)
    R.check(f"{name}: a signed one too", rig.file_of("signed") is not None)
    R.equal(f"{name}: both recorded", sorted(k.lower() for k in rig.updater.ledger()), ["plain", "signed"])


def main():
    work = tempfile.mkdtemp(prefix="signed-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    certs = os.path.join(wt.build_path(), "test-certs")
    try:
        with UpdateService(certs_dir=certs, port=ur.service_port(), packages_dir=packages,
                           record_path=os.path.join(work, "requests.jsonl"), time_limit=900) as svc:
            rig = Rig(svc, packages, "autoupdate-twokeys.exe", "twokeys")
            refusals_between_installs(rig)
            large_over_ranges(rig)
            dropped_and_continued(rig)
            kept_whole_package(rig)
            without_keys(svc, packages)
    finally:
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        wt.reset_client_dir()
        shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
