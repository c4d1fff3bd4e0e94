"""A hostile or broken update service against the real autoupdate.exe under
Wine and Xvfb: downgrades to plain HTTP, plain-HTTP packages with and without
a digest in their names, answers that never end or inflate to a gigabyte,
package bodies that never end or announce more than the package size limit,
a package holding a 300 MiB stored nested archive, a deflated nested archive
that inflates past a small volume (declared honestly, and declared small),
many empty files on a small volume, packages past and at the entry caps.

For each run: the boxes the user sees and the client's launch, that nothing
reached the plain-HTTP listener where it must not, that nothing was installed
or recorded where it must not, the refusal's line in the run log, and the
updater's peak memory, read from outside the process, below a safety bound.
"""
import os
import re
import shutil
import subprocess
import tempfile
import threading

import peakmem
import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
MiB = 1024 * 1024
# Far above what a run needs (the benchmark's goal for a whole download stage
# is 64 MiB), far below what an unbounded answer or package reaches.
MEMORY_BOUND = 128 * MiB
# The updater keeps this much of the client folder's volume free.
FREE_SPACE_MARGIN = 64 * MiB
# The volume the never-ending package is written to.
SMALL_VOLUME = 100 * MiB
# A stalled transfer ends at the low-speed limit (30 s by default); a length
# announced over the limit must end it long before.
ANNOUNCED_REFUSAL_MS = 10000
ONE_GIB = 1024 * MiB
NESTED_BYTES = 300 * MiB
# The goal for peak memory of any package up to the entry caps.
CAPS_MEMORY_BOUND = 64 * MiB
# The volume of the nested-archive bomb and of the many empty files, and what
# a bomb that declares less than it inflates to declares.
BOMB_VOLUME = 120 * MiB
BOMB_DECLARED = 20 * MiB
# What the updater counts for each file besides its bytes.
DISK_BYTES_PER_ENTRY = 4096 + 1024
# The staging folder and journal take a little room besides what is counted.
DISK_SLACK = 2 * MiB
# Files in the client folder when nothing was installed: the client and the
# log it writes when started.
NOTHING_INSTALLED = 2

PROMPT = "Current Version : 3.2.1 \r\nlatest Version : 3.3.0 \r\nUpgrade?"
TIMEOUT_TEXT = "Timeout"

R = wt.Results()


def update_answer(sections=""):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}}


class Case:
    def __init__(self, name, answer=None, routes=None, ts=None, boxes=(), ledger=None,
                 present=(), absent=(), plain=(), log=(), volume=None, sizes=None, memory=MEMORY_BOUND,
                 disk=None, files=None):
        self.name = name
        self.answer = answer or update_answer()
        self.routes = routes or {}
        self.ts = ts
        self.boxes = list(boxes)          # texts of the boxes, each answered with its first button
        self.ledger = ledger or {}        # the ledger after the run
        self.present = present            # files the run must leave in the client folder
        self.absent = absent              # files it must not
        self.plain = plain                # request paths the plain listener may see
        self.log = log                    # patterns of run log lines
        self.volume = volume              # bytes of a volume of its own for the client folder
        self.sizes = sizes or {}          # sizes of files the run must leave
        self.memory = memory              # bound of the updater's peak memory
        self.disk = disk                  # most bytes the run may take on its volume
        self.files = files                # number of files the client folder must hold afterwards


def md5_of(file_name):
    return file_name.rsplit("_", 1)[1][:-4]


def nested_package(packages):
    """name_md5.zip holding big.zip, stored, which holds payload.bin, stored:
    NESTED_BYTES of bytes that do not compress. Written piece by piece, never
    held whole."""
    import hashlib
    import zipfile
    block = os.urandom(4 * MiB)
    inner = os.path.join(packages, "inner.tmp")
    with zipfile.ZipFile(inner, "w") as z:
        with z.open(zipfile.ZipInfo("payload.bin"), "w", force_zip64=True) as f:
            for _ in range(NESTED_BYTES // len(block)):
                f.write(block)
    outer = os.path.join(packages, "outer.tmp")
    with zipfile.ZipFile(outer, "w") as z:
        z.write(inner, "big.zip", compress_type=zipfile.ZIP_STORED)
    os.remove(inner)
    md5 = hashlib.md5()
    with open(outer, "rb") as f:
        for chunk in iter(lambda: f.read(16 * MiB), b""):
            md5.update(chunk)
    name = "nested_%s.zip" % md5.hexdigest()
    os.replace(outer, os.path.join(packages, name))
    return name


def md5_named(packages, name, path):
    """Renames the archive at path to name_<md5>.zip in packages."""
    import hashlib
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(16 * MiB), b""):
            md5.update(chunk)
    file_name = "%s_%s.zip" % (name, md5.hexdigest())
    os.replace(path, os.path.join(packages, file_name))
    return file_name


def bomb_package(packages, name, declared=None):
    """name_md5.zip holding bomb.zip, deflated: a nested archive of
    NESTED_BYTES stored zeros, which deflate to a few hundred kilobytes. With
    declared, the package's directory declares that size for bomb.zip."""
    import zipfile
    inner = os.path.join(packages, name + ".inner")
    block = b"\0" * (4 * MiB)
    with zipfile.ZipFile(inner, "w") as z:
        with z.open(zipfile.ZipInfo("zeros.bin"), "w", force_zip64=True) as f:
            for _ in range(NESTED_BYTES // len(block)):
                f.write(block)
    outer = os.path.join(packages, name + ".outer")
    with zipfile.ZipFile(outer, "w") as z:
        z.write(inner, "bomb.zip", compress_type=zipfile.ZIP_DEFLATED)
    os.remove(inner)
    if declared is not None:
        with open(outer, "r+b") as f:
            data = bytearray(f.read())
            at = data.rfind(b"PK\x01\x02")
            data[at + 24:at + 28] = declared.to_bytes(4, "little")
            f.seek(0)
            f.write(data)
    return md5_named(packages, name, outer)


def empty_files_package(packages, name, archives, per_archive, name_length=0, folder=None):
    """name_md5.zip of empty stored files: with archives, that many nested
    archives (the same bytes) of per_archive files each; without, the files
    directly, in folders of 200, their names padded to name_length bytes."""
    import io
    import zipfile

    def names(count):
        for i in range(count):
            entry = "d%03d/f%06d" % (i // 200, i) if folder else "f%06d" % i
            yield entry.ljust(name_length, "n")

    outer = os.path.join(packages, name + ".outer")
    if archives:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            for entry in names(per_archive):
                z.writestr(entry, b"")
        inner = buf.getvalue()
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(archives):
                z.writestr("part%02d.zip" % i, inner)
    else:
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_STORED) as z:
            for entry in names(per_archive):
                z.writestr(entry, b"")
    return md5_named(packages, name, outer)


def cases(svc, packages, limit):
    main, plain = svc.url("main"), svc.url("plain")
    pkg = lambda origin, name: "%s/packages/%s" % (origin, name)
    checked = ur.make_package(packages, "checked", {"checked.txt": b"came over plain http\r\n"})
    moved = ur.make_package(packages, "moved", {"moved.txt": b"must not arrive\r\n"})
    bare = ur.make_package(packages, "bare", {"bare.txt": b"must not arrive\r\n"})
    shutil.copy(os.path.join(packages, bare), os.path.join(packages, "bare_1234.zip"))
    shutil.copy(os.path.join(packages, bare), os.path.join(packages, "bare.zip"))
    endless = "endless_" + "e" * 32 + ".zip"
    huge = "huge_" + "f" * 32 + ".zip"
    nested = nested_package(packages)
    update_path = "/client_api/v1/update"
    too_big = r"refused, the answer passed 1048576 bytes"
    bomb = bomb_package(packages, "bomb")
    liar = bomb_package(packages, "liar", declared=BOMB_DECLARED)
    max_entries = int(ur.cmake_cache("AUTOUPDATE_MAX_PACKAGE_ENTRIES") or 10000)
    max_name_bytes = int(ur.cmake_cache("AUTOUPDATE_MAX_ENTRY_NAME_BYTES") or 2 * MiB)
    # More empty files than the small volume has room for at their cost each,
    # fewer than the entry cap.
    empties = empty_files_package(packages, "empties", 0,
                                  (SMALL_VOLUME - FREE_SPACE_MARGIN) // DISK_BYTES_PER_ENTRY + 100)
    # Thirty nested archives of 80,000 empty entries each (2.4 million).
    swarm = empty_files_package(packages, "swarm", 30, 80000)
    # Exactly at both caps: every name as long as the name cap allows.
    at_caps = empty_files_package(packages, "atcaps", 0, max_entries, max_name_bytes // max_entries, folder=True)
    not_applied = r"package not applied: "
    return [
        Case("deflated nested archive inflating past a small volume",
             answer=update_answer(pkg(main, bomb)), boxes=[PROMPT], volume=BOMB_VOLUME,
             disk=os.path.getsize(os.path.join(packages, bomb)) + DISK_SLACK, files=NOTHING_INSTALLED,
             log=[not_applied + r"refused, not enough free space: bomb\.zip: \d+ bytes needed",
                  r"package \S+/%s: no-space" % re.escape(bomb)]),
        Case("deflated nested archive declaring less than it inflates to",
             answer=update_answer(pkg(main, liar)), boxes=[PROMPT], volume=BOMB_VOLUME,
             disk=os.path.getsize(os.path.join(packages, liar)) + BOMB_DECLARED + 1 * MiB + DISK_SLACK, files=NOTHING_INSTALLED,
             log=[not_applied + r"an entry could not be read whole or not be staged: bomb\.zip",
                  r"package \S+/%s: failed" % re.escape(liar)]),
        Case("empty files past a small volume at their cost each",
             answer=update_answer(pkg(main, empties)), boxes=[PROMPT], volume=SMALL_VOLUME,
             disk=os.path.getsize(os.path.join(packages, empties)) + DISK_SLACK, files=NOTHING_INSTALLED,
             log=[not_applied + r"refused, not enough free space: \d+ bytes needed \(5120 for each file",
                  r"package \S+/%s: no-space" % re.escape(empties)]),
        Case("2.4 million empty entries in 30 nested archives",
             answer=update_answer(pkg(main, swarm)), boxes=[PROMPT], memory=CAPS_MEMORY_BOUND, files=NOTHING_INSTALLED,
             log=[not_applied + r"refused, too many entries or too long entry names: part00\.zip: more than "
                  r"the %d entries a package may hold$" % max_entries,
                  r"package \S+/%s: refused" % re.escape(swarm)]),
        Case("a package at both entry caps",
             answer=update_answer(pkg(main, at_caps)), boxes=[PROMPT], memory=CAPS_MEMORY_BOUND,
             ledger={"atcaps": md5_of(at_caps)}, files=NOTHING_INSTALLED + 1 + max_entries,
             log=[r"package \S+/%s: installed, digest verified, %d entries written"
                  % (re.escape(at_caps), max_entries)]),
        Case("package holding a 300 MiB stored nested archive",
             answer=update_answer(pkg(main, nested)),
             boxes=[PROMPT], ledger={"nested": md5_of(nested)}, present=["payload.bin"], absent=["big.zip"],
             sizes={"payload.bin": NESTED_BYTES},
             log=[r"package \S+/%s: installed, digest verified" % re.escape(nested)]),
        Case("update request redirected to plain http",
             routes={update_path: {"redirect": plain + update_path, "status": 307}},
             boxes=[TIMEOUT_TEXT],
             log=[r"POST https://\S+/client_api/v1/update: refused, redirect to http://localhost:\d+"
                  r"/client_api/v1/update \(allowed: https\)$",
                  r"update check: the request failed$"]),
        Case("package redirected to plain http",
             answer=update_answer(pkg(main, moved)),
             routes={"/packages/" + moved: {"redirect": pkg(plain, moved), "status": 302}},
             boxes=[PROMPT], absent=["moved.txt"],
             log=[r"GET https://\S+/%s: refused, redirect to http://\S+ \(allowed: https\)$" % re.escape(moved),
                  r"package \S+: not installed, the transfer failed$"]),
        Case("plain-http package with a digest",
             answer=update_answer(pkg(plain, checked)),
             boxes=[PROMPT], ledger={"checked": md5_of(checked)}, present=["checked.txt"],
             plain=["/packages/" + checked],
             log=[r"package http://\S+: installed, digest verified"]),
        Case("plain-http packages without a digest",
             answer=update_answer(";".join([pkg(plain, "bare_1234.zip"), pkg(plain, "bare.zip")])),
             boxes=[PROMPT], absent=["bare.txt"],
             log=[r"package http://\S+/bare_1234\.zip: refused, plain http without a 32-hex digest",
                  r"package http://\S+/bare\.zip: refused, plain http without a 32-hex digest"]),
        Case("update answer that never ends",
             routes={update_path: {"endless": True}},
             boxes=[TIMEOUT_TEXT],
             log=[r"POST \S+/client_api/v1/update: " + too_big, r"update check: the request failed$"]),
        Case("update answer inflating to 1 GiB",
             routes={update_path: {"gzip_zeros": ONE_GIB}},
             boxes=[TIMEOUT_TEXT],
             log=[r"POST \S+/client_api/v1/update: " + too_big, r"update check: the request failed$"]),
        Case("server time that never ends",
             ts={"endless": True},
             log=[r"GET \S+/client_api/v1/ts: " + too_big, r"server time unavailable"]),
        Case("package body that never ends",
             answer=update_answer(pkg(main, endless)),
             routes={"/packages/" + endless: {"endless": True}},
             boxes=[PROMPT], volume=SMALL_VOLUME,
             log=[r"package \S+/%s: not installed, more than \d+ bytes received, the free space of the "
                  r"client folder's volume \(\d+ bytes\) less a margin of %d bytes$"
                  % (re.escape(endless), FREE_SPACE_MARGIN)]),
        Case("package announcing more than the size limit",
             answer=update_answer(pkg(main, huge)),
             routes={"/packages/" + huge: {"body": "x" * 1000, "stall": 60,
                                           "headers": {"Content-Length": str(limit + 1)}}},
             boxes=[PROMPT],
             log=[r"package \S+/%s: not installed, %d bytes announced, more than the package size limit "
                  r"of %d bytes$" % (re.escape(huge), limit + 1, limit)]),
    ]


class SmallVolume:
    """A tmpfs of its own at the client folder; its least free space is
    watched while the run goes on."""

    def __init__(self, folder, size):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0777" % size, "tmpfs", folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        self.least_free = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        if self.mounted:
            self._thread.start()

    def _poll(self):
        while not self._stop.is_set():
            st = os.statvfs(self.folder)
            free = st.f_bavail * st.f_frsize
            self.least_free = free if self.least_free is None else min(self.least_free, free)
            self._stop.wait(0.02)

    def close(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()
        if self.mounted:
            if subprocess.run(["umount", self.folder], stderr=subprocess.DEVNULL).returncode:
                subprocess.run(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)
            self.mounted = False


log_lines = ur.run_log_lines


def run_case(rig, svc, case):
    n = case.name
    installed = ur.testclient_bytes("testclient")
    rig.reset_client()
    volume = None
    if case.volume:
        volume = SmallVolume(rig.client_dir, case.volume)
        if not volume.mounted:
            print(f"[ SKIP ] {n}: no permission to mount a small file system")
            volume.close()
            return
    try:
        os.makedirs(rig.client_dir, exist_ok=True)
        with open(os.path.join(rig.client_dir, ur.PRODUCT + ".exe"), "wb") as f:
            f.write(installed)
        if volume:
            st = os.statvfs(rig.client_dir)
            free_at_start = st.f_bavail * st.f_frsize
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())
        scenario = {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
                    "update": case.answer, "routes": case.routes}
        if case.ts:
            scenario["ts"] = case.ts
        svc.set_scenario(scenario)
        first_record = len(svc.records())

        watch = peakmem.PeakWatch(os.path.basename(rig.updater_dir)).start()
        try:
            result = rig.run(answers=["1"] * len(case.boxes), env=EN, timeout=240)
        finally:
            peak = watch.stop()

        R.check(f"{n}: updater ended by itself", not result.timed_out, f"after {result.seconds:.1f} s")
        R.equal(f"{n}: boxes", [b.get("text") for b in result.boxes], case.boxes)
        R.equal(f"{n}: client launched", len(rig.wait_launches(1)), 1)
        print(f"[ INFO ] {n}: peak memory {peak / MiB:.1f} MiB, run {result.seconds:.1f} s")
        R.check(f"{n}: peak memory seen", watch.seen and peak > 0)
        R.check(f"{n}: peak memory below {case.memory // MiB} MiB", peak < case.memory,
                f"{peak / MiB:.1f} MiB")

        plain = [r for r in svc.records()[first_record:] if r["listener"] == "plain"]
        paths = [r["path"] for r in plain if r["kind"] == "request"]
        R.equal(f"{n}: requests over plain http", paths, list(case.plain))
        if not case.plain:
            R.equal(f"{n}: no connection to the plain-http listener", len(plain), 0)

        R.equal(f"{n}: ledger", rig.ledger(), case.ledger)
        files = ur.client_files(rig.client_dir)
        R.check(f"{n}: no temp.zip left", "temp.zip" not in files, str(files))
        for name in case.present:
            R.check(f"{n}: {name} installed", name in files, str(files))
        for name in case.absent:
            R.check(f"{n}: {name} not installed", name not in files, str(files))
        if case.files is not None:
            R.equal(f"{n}: files in the client folder", len(files), case.files)
        for name, size in case.sizes.items():
            path = os.path.join(rig.client_dir, name)
            R.equal(f"{n}: {name} size", os.path.getsize(path) if os.path.isfile(path) else None, size)

        lines = log_lines()
        for pattern in case.log:
            R.check(f"{n}: run log has {pattern!r}", any(re.search(pattern, l) for l in lines),
                    "\n" + "\n".join(lines[-20:]))
        if volume:
            least = volume.least_free or 0
            print(f"[ INFO ] {n}: least free space on the client folder's volume {least / MiB:.1f} MiB")
            R.check(f"{n}: the margin stayed free", least >= FREE_SPACE_MARGIN - MiB, f"{least / MiB:.1f} MiB")
            if case.disk is not None:
                used = free_at_start - least
                print(f"[ INFO ] {n}: most taken on the client folder's volume {used / MiB:.1f} MiB")
                R.check(f"{n}: at most {case.disk / MiB:.1f} MiB taken on the volume", used <= case.disk,
                        f"{used / MiB:.1f} MiB")
        return lines
    finally:
        if volume:
            volume.close()


def check_announced_at_once(lines, huge_name):
    """The transfer of the package that announced too much ended at once,
    not at the low-speed limit."""
    times = [int(m.group(1)) for m in (re.search(r"GET \S+/%s: .* (\d+) ms$" % re.escape(huge_name), l)
                                        for l in lines) if m]
    R.check("package announcing more than the size limit: refused at once",
            bool(times) and times[0] < ANNOUNCED_REFUSAL_MS, f"transfer lines {times}")


def main():
    work = tempfile.mkdtemp(prefix="hostile-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    limit = int(ur.cmake_cache("AUTOUPDATE_MAX_PACKAGE_BYTES") or 4 * 1024 * MiB)
    rig = ur.UpdaterRig("hostile")
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                       time_limit=1200) as svc:
        rig.trust(svc.ca_file)
        for case in cases(svc, packages, limit):
            lines = run_case(rig, svc, case)
            if lines is not None and case.name.startswith("package announcing"):
                check_announced_at_once(lines, "huge_" + "f" * 32 + ".zip")
    wt.reset_client_dir()
    shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
