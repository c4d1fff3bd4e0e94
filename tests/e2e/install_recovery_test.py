"""Installation that survives a kill at any instant, under Wine, with the
real autoupdate.exe against the test update service.

1. Kills at many moments spread over download, staging, the backup renames
   and moves, the ledger write, and a rollback (TerminateProcess from a
   Windows helper, so no clean-up runs; the rollback made by a file that a
   second helper locks once the journal appears, after the check). After
   every kill each file the package holds is its old or its new content,
   whole, and the ledger is readable and names the package only when every
   file is new; a second run then finishes the installation, or goes on
   rolling back and installs the package again, and leaves no staging
   folder, journal, part file or temp.zip.
2. A kill between the journal and the ledger entry, then a run with the
   service down: the files are all new, the ledger names the package, and the
   client is started after message 11.
3. A journal left by a kill: with the client running, message 4 and nothing
   done; held open by another process, it stays with its staging folder, the
   run still makes the update check but installs nothing, starts the client
   and logs why; damaged, it is set aside with its staging folder under a
   dated name and the run installs.
4. A locked update.ini: the installation is rolled back, every file old, not
   recorded, no journal left; the next run is not held up (it checks for
   updates and tries again); once the lock is gone a run installs.
"""
import argparse
import glob
import hashlib
import io
import os
import random
import shutil
import tempfile
import threading
import time
import zipfile

import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
MIB = 1024 * 1024
FAULTTOOL = wt.build_path("tests", "tools", "faulttool", "faulttool.exe")
STAGING = "~autoupdate.staging"
JOURNAL = "~autoupdate.journal"
JOURNAL_TMP = "~autoupdate.journal.tmp"
LEDGER_COPY = "update.ini.new"
OWN_NAMES = (STAGING, JOURNAL, JOURNAL_TMP, LEDGER_COPY, "temp.zip")
STRAY_PART = "data/d03/~aup1f2e-7.part"  # left by an older updater's kill
OLD_LEDGER = {"base": "0" * 32, "skin": "1" * 32}
UNDO_MARK = STAGING + "/undo"
# The package's partial file, where it is downloaded (outside the client folder).
PART = "(partial file)"
# Where the kills are aimed, and how many in each; "start" is a delay from
# the process start, "backup" the first backup of an old file, "undo" the
# mark a rollback writes before its first step (those runs roll back: a
# file is locked once the journal appears). The phase a kill landed in is
# read from what it left.
AIMS = [(PART, 5), (STAGING, 6), (JOURNAL, 7), ("backup", 4), (LEDGER_COPY, 3), ("start", 1), ("undo", 5)]
PHASES = ["download", "staging", "moving", "ledger", "cleaning", "rollback", "finished"]

R = wt.Results()


def log_path():
    for d in glob.glob(os.path.join(wt.prefix(), "drive_c", "users", "*", "AppData", "Local")):
        if "/Public/" not in d:
            return os.path.join(d, wt.CLIENT_FOLDER, "autoupdate.log")
    raise RuntimeError("no local application-data folder in the Wine prefix")


def log_size():
    p = log_path()
    return os.path.getsize(p) if os.path.exists(p) else 0


def log_since(offset):
    p = log_path()
    if not os.path.exists(p):
        return ""
    with open(p, "rb") as f:
        f.seek(offset if os.path.getsize(p) >= offset else 0)
        return f.read().decode("utf-8", "replace")


def stored_zip(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)
    return buf.getvalue()


class Package:
    """Several hundred small files, a few large ones and a nested archive;
    about half the targets exist beforehand with old content."""

    def __init__(self, folder):
        rnd = random.Random(12)
        outer = {}
        for i in range(300):
            outer["data/d%02d/f%03d.txt" % (i % 20, i)] = (b"new %03d " % i) * rnd.randint(20, 200)
        for i in range(3):
            outer["bin/large%d.dll" % i] = os.urandom(MIB)
        nested = {"res/r%02d.txt" % i: (b"nested %02d " % i) * 100 for i in range(20)}
        nested["res/big.bin"] = os.urandom(MIB // 2)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in outer.items():
                z.writestr(name, data)
            z.writestr(zipfile.ZipInfo("res.zip", (2024, 1, 2, 3, 4, 6)), stored_zip(nested))
        data = buf.getvalue()
        self.digest = hashlib.md5(data).hexdigest()
        self.file_name = "kit_%s.zip" % self.digest
        with open(os.path.join(folder, self.file_name), "wb") as f:
            f.write(data)
        self.new = dict(outer)
        self.new.update(nested)
        self.old = {name: b"old " + name.encode() for i, name in enumerate(sorted(self.new)) if i % 2 == 0}
        # Staged in package order, nested entries after the outer ones; the
        # backup of the i-th staged file is "b<i/64>/k<i>".
        staged_order = list(outer) + list(nested)
        first = next(i for i, name in enumerate(staged_order) if name in self.old)
        self.first_backup = "%s/b%d/k%d" % (STAGING, first // 64, first)
        # Locked after the check to make a run roll back: the last file moved
        # that replaces an old one (the lock needs a file to open).
        self.late_target = next(name for name in reversed(staged_order) if name in self.old)


def write_ledger(client, sections):
    with open(os.path.join(client, "update.ini"), "w", newline="") as f:
        for section, md5 in sections.items():
            f.write("[%s]\r\nMD5=%s\r\n" % (section, md5))


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Rig:
    def __init__(self, work, svc, pkg):
        self.work = work
        self.svc = svc
        self.pkg = pkg
        self.updater = ur.UpdaterRig("recovery")
        self.updater.trust(svc.ca_file)
        self.client = self.updater.client_dir

    def url(self):
        return "%s/packages/%s" % (self.svc.url("main"), self.pkg.file_name)

    def serve(self, trickle=False, routes=None):
        routes = dict(routes or {})
        if trickle:
            routes["/packages/" + self.pkg.file_name] = {
                "file": self.pkg.file_name, "trickle": {"bytes": 128 * 1024, "interval": 0.02}}
        self.svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": self.url()}}},
            "routes": routes})

    def reset(self, client_exe=False):
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        d = self.updater.reset_client()
        os.makedirs(d)
        for name, data in self.pkg.old.items():
            p = os.path.join(d, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        write_ledger(d, OLD_LEDGER)
        if client_exe:
            self.install_client()

    def leave_stray_part_file(self):
        p = self.path(STRAY_PART)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(b"half a file")

    def install_client(self):
        with open(os.path.join(self.client, ur.PRODUCT + ".exe"), "wb") as f:
            f.write(ur.testclient_bytes("testclient"))

    def path(self, name):
        if name == PART:
            return ur.partial_path(self.url())
        return os.path.join(self.client, name)

    def start_killer(self, trigger, delay_us):
        """The kill helper, ready before the updater starts."""
        ready = os.path.join(self.work, "killer.ready")
        self.killer_result = os.path.join(self.work, "killer.result")
        for p in (ready, self.killer_result):
            if os.path.exists(p):
                os.remove(p)
        trigger = {"backup": self.pkg.first_backup, "undo": UNDO_MARK}.get(trigger, trigger)
        target = "-" if trigger == "start" else wt.to_windows_path(self.path(trigger))
        proc = wt.start(FAULTTOOL, ["kill", "autoupdate.exe", target, str(int(delay_us)), "60000",
                                    wt.to_windows_path(ready), wt.to_windows_path(self.killer_result)])
        if not wt.wait_for(lambda: os.path.exists(ready), 30, 0.02):
            raise RuntimeError("the kill helper did not start")
        return proc

    def killed_run(self, trigger, delay_us):
        """One run killed as aimed; True when the kill landed. Aimed at a
        rollback, a file is locked once the journal appears, so that its move
        fails after the check."""
        if trigger == "undo":
            self.lock(self.pkg.late_target, when=JOURNAL)
        killer = self.start_killer(trigger, delay_us)
        proc = self.updater.start(env=EN)
        try:
            killer.wait(timeout=90)
        finally:
            _end(killer)
            if trigger == "undo":
                self.release()
        try:
            proc.wait(timeout=60)
        except Exception:
            wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
            _end(proc)
        fields = dict(f.split("=", 1) for f in (read_file(self.killer_result) or b"").decode().split())
        return fields.get("killed") == "1"

    def lock(self, name, when=None):
        """Holds a client-folder file open with no sharing until release();
        with when, only from the moment that path appears."""
        ready = os.path.join(self.work, "lock.ready")
        self.release_flag = os.path.join(self.work, "lock.release")
        for p in (ready, self.release_flag):
            if os.path.exists(p):
                os.remove(p)
        args = ["lock", wt.to_windows_path(self.path(name))]
        if when:
            args = ["lock-when", wt.to_windows_path(self.path(when)), wt.to_windows_path(self.path(name))]
        self.locker = wt.start(FAULTTOOL, args + [wt.to_windows_path(ready), wt.to_windows_path(self.release_flag),
                                                  "300000"])
        if not wt.wait_for(lambda: os.path.exists(ready), 30, 0.02):
            raise RuntimeError("the lock helper did not start")

    def release(self):
        open(self.release_flag, "w").close()
        try:
            self.locker.wait(timeout=30)
        finally:
            _end(self.locker)

    # ------------------------------------------------------------ what a run left
    def phase(self):
        """The phase a kill landed in, from what it left behind."""
        recorded = self.pkg.file_name.split("_")[0] in self.updater.ledger()
        journal = os.path.exists(self.path(JOURNAL))
        if journal and os.path.exists(self.path(UNDO_MARK)):
            return "rollback"
        if recorded:
            return "cleaning" if journal or os.path.exists(self.path(STAGING)) else "finished"
        if journal:
            staged = glob.glob(os.path.join(self.path(STAGING), "b*", "f*"))
            return "moving" if staged else "ledger"
        if os.path.exists(self.path(UNDO_MARK)):
            return "rollback"  # the journal gone, the rest of the clean-up not yet
        if os.path.exists(self.path(STAGING)) or os.path.exists(self.path(JOURNAL_TMP)):
            return "staging"
        return "download"

    def check_consistent(self, name):
        """Every file of the package old or new, whole (or, between the two
        renames of its swap or of its undo, missing with its old content
        whole as a backup in the staging folder); the ledger readable and
        naming the package only when every file is new."""
        mixed = []
        all_new = True
        backups = {read_file(p) for p in glob.glob(os.path.join(self.path(STAGING), "b*", "k*"))}
        for target, new in self.pkg.new.items():
            got = read_file(self.path(target))
            if got != new:
                all_new = False
            between = got is None and target in self.pkg.old and self.pkg.old[target] in backups
            if got not in (new, self.pkg.old.get(target)) and not between:
                mixed.append(target)
        ok = R.equal(f"{name}: every file old or new, whole", mixed[:5], [])
        try:
            ledger = self.updater.ledger()
        except Exception as e:  # unreadable
            ledger = {"unreadable": str(e)}
        section = self.pkg.file_name.split("_")[0]
        want = dict(OLD_LEDGER)
        if section in ledger:
            want[section] = self.pkg.digest
        ok = R.equal(f"{name}: ledger readable, old entries kept", ledger, want) and ok
        ok = R.check(f"{name}: the package recorded only when every file is new",
                     section not in ledger or all_new) and ok
        return ok

    def check_all_old(self, name):
        """Every file as before the run, nothing recorded, nothing of the
        installation left behind."""
        changed = [t for t in self.pkg.new if read_file(self.path(t)) != self.pkg.old.get(t)]
        ok = R.equal(f"{name}: every file old", changed[:5], [])
        ok = R.equal(f"{name}: ledger unchanged", self.updater.ledger(), OLD_LEDGER) and ok
        left = [n for n in OWN_NAMES if os.path.exists(self.path(n))]
        return R.equal(f"{name}: no staging folder, journal, ledger copy or temp.zip", left, []) and ok

    def check_complete(self, name, answered=True):
        """answered: the run had the service's answer; without one, the kept
        download of a package the roll-forward finished stays until an
        answer no longer lists it as pending."""
        ok = True
        wrong = [t for t, data in self.pkg.new.items() if read_file(self.path(t)) != data]
        ok = R.equal(f"{name}: every file new", wrong[:5], []) and ok
        want = dict(OLD_LEDGER)
        want[self.pkg.file_name.split("_")[0]] = self.pkg.digest
        ok = R.equal(f"{name}: ledger names the package", self.updater.ledger(), want) and ok
        left = [n for n in OWN_NAMES if os.path.exists(self.path(n))]
        left += [os.path.relpath(p, self.client) for p in glob.glob(os.path.join(self.client, "**", "~aup*.part"),
                                                                    recursive=True)]
        ok = R.equal(f"{name}: no staging folder, journal, ledger copy, temp.zip or part file", left, []) and ok
        kept = [p for p in (self.path(PART), ur.partial_path(self.url(), ".rec")) if os.path.exists(p)]
        if answered:
            ok = R.equal(f"{name}: nothing of the download kept", kept, []) and ok
        return ok


def _end(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()



def measure_phases(rig):
    """One uncounted run, watched from here: when temp.zip, the staging
    folder, the journal, the first backup and the ledger copy first appear,
    in seconds from the start. The kill delays are spread over these spans; a
    rollback takes about as long as the moves."""
    seen = {}
    done = threading.Event()

    def watch(t0):
        while not done.is_set():
            now = time.monotonic() - t0
            for name in (PART, STAGING, JOURNAL, rig.pkg.first_backup, LEDGER_COPY):
                if name not in seen and os.path.exists(rig.path(name)):
                    seen[name] = now
            time.sleep(0.0005)

    rig.reset()
    rig.serve(trickle=True)
    t0 = time.monotonic()
    thread = threading.Thread(target=watch, args=(t0,), daemon=True)
    thread.start()
    res = rig.updater.run(env=EN, timeout=120)
    seen["end"] = time.monotonic() - t0
    done.set()
    thread.join()
    R.check("calibration run: installed", not res.timed_out and rig.check_complete("calibration run"))
    start = seen.get(PART, 1.0)
    staging = seen.get(STAGING, start + 1.0)
    journal = seen.get(JOURNAL, staging + 0.5)
    copy = seen.get(LEDGER_COPY, journal + 0.2)
    backup = seen.get(rig.pkg.first_backup, journal)
    spans = {"start": (0.0, max(staging, 0.5)), PART: (0.0, max(staging - start, 0.05)),
             STAGING: (0.0, max(journal - staging, 0.02)), JOURNAL: (0.0, max(copy - journal, 0.005)),
             "backup": (0.0, max(copy - backup, 0.005)), LEDGER_COPY: (0.0, 0.0),
             "undo": (0.0, max(0.8 * (copy - journal), 0.01))}
    print("[ INFO ] phases seen (s from start): %s" % {k: round(v, 3) for k, v in seen.items()})
    return spans


def kill_at_any_instant(rig):
    spans = measure_phases(rig)
    rnd = random.Random(2024)
    landed = {p: 0 for p in PHASES}
    missed = 0
    for trigger, count in AIMS:
        low, high = spans[trigger]
        for k in range(count):
            # Spread over the span, each in its own slice, jittered.
            frac = (k + rnd.random()) / count
            delay_us = int((low + (high - low) * frac) * 1e6)
            name = "kill %s+%dus" % (trigger, delay_us)
            rig.reset()
            rig.serve(trickle=True)
            if not rig.killed_run(trigger, delay_us):
                missed += 1
                print(f"[ INFO ] {name}: the run ended before the kill")
                continue
            phase = rig.phase()
            landed[phase] += 1
            print(f"[ INFO ] {name}: landed in {phase}")
            rig.check_consistent(name)
            # The next run finishes the installation (or goes on rolling
            # back and installs the package again), and clears what an older
            # updater's kill left.
            rig.leave_stray_part_file()
            offset = log_size()
            rig.serve()
            res = rig.updater.run(env=EN, timeout=120)
            R.check(f"{name}: next run ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
            rig.check_complete(f"{name}: next run")
            text = log_since(offset)
            R.check(f"{name}: next run logged removing the stray part file",
                    "recovery: 1 stray part file(s) removed" in text, text[-600:])
            if phase in ("moving", "ledger"):
                R.check(f"{name}: next run logged finishing the installation",
                        "recovery: installation finished and recorded" in text, text[-600:])
            if phase == "rollback" and trigger == "undo" and "recovery: resolving" in text:
                R.check(f"{name}: next run went on rolling back", "recovery: installation rolled back" in text
                        and "a rollback had begun" in text, text[-900:])
    total = sum(landed.values())
    print("[ INFO ] kills landed per phase: %s; %d run(s) ended before their kill" % (
        ", ".join("%s %d" % (p, landed[p]) for p in PHASES), missed))
    R.check("at least 20 kills landed", total >= 20, f"{total}")
    for phase in ("download", "staging", "moving", "rollback"):
        R.check(f"kills landed in {phase}", landed[phase] >= 1, str(landed))


def kill_then_service_down(rig, restart_service):
    """A kill after the journal and every move, before the ledger entry."""
    name = "kill before the ledger entry"
    for attempt in range(4):
        rig.reset()
        rig.serve()
        if rig.killed_run(LEDGER_COPY, 0) and rig.phase() == "ledger":
            break
    else:
        R.check(f"{name}: a kill landed between the journal and the ledger entry", False)
        return
    R.check(f"{name}: journal left", os.path.exists(rig.path(JOURNAL)))
    rig.check_consistent(name)
    rig.install_client()
    svc_port = rig.svc.ports["main"]
    rig.svc.stop()  # the service is down today
    before = len(rig.updater.launches())
    offset = log_size()
    res = rig.updater.run(answers=["1"], env=EN, timeout=120)
    name = "service down after the kill"
    R.check(f"{name}: ended by itself", not res.timed_out)
    R.equal(f"{name}: message 11 first", [b.get("text") for b in res.boxes], ["Timeout"])
    R.equal(f"{name}: client started", len(rig.updater.wait_launches(before + 1)), before + 1)
    rig.check_complete(name, answered=False)
    R.check(f"{name}: the roll-forward logged", "recovery: installation finished and recorded" in log_since(offset))
    restart_service(svc_port)


def kill_before_ledger(rig):
    """A run killed after the journal and every move, before the ledger entry."""
    for attempt in range(4):
        rig.reset()
        rig.serve()
        if rig.killed_run(LEDGER_COPY, 0) and rig.phase() == "ledger":
            return True
    return False


def journal_left_waiting(rig):
    name = "journal left by a kill"
    if not R.check(f"{name}: a kill landed between the journal and the ledger entry", kill_before_ledger(rig)):
        return
    rig.install_client()
    updates = len(rig.svc.requests("/client_api/v1/update"))
    before = len(rig.updater.launches())

    # The client runs while the journal waits: message 4, nothing else.
    stay = rig.path("stay-running")
    open(stay, "w").close()
    client = wt.start(rig.path(ur.PRODUCT + ".exe"), env=EN, cwd=rig.client)
    wt.wait_for(lambda: len(rig.updater.launches()) == before + 1, 20, 0.02)
    res = rig.updater.run(answers=["1"], env=EN, timeout=120)
    name = "client running while a journal waits"
    R.equal(f"{name}: message 4", [b.get("text") for b in res.boxes], ["Exit all clients before upgrade."])
    R.equal(f"{name}: no update check", len(rig.svc.requests("/client_api/v1/update")), updates)
    R.check(f"{name}: the journal stays", os.path.exists(rig.path(JOURNAL)))
    R.equal(f"{name}: no launch", len(rig.updater.wait_launches(0)), before + 1)
    os.remove(stay)
    client.wait(timeout=20)

    # Held open by another process: it stays with its staging folder, the
    # run still makes the update check, installs nothing, starts the client
    # and says why.
    rig.lock(JOURNAL)
    try:
        offset = log_size()
        res = rig.updater.run(env=EN, timeout=120)
        name = "journal in use"
        text = log_since(offset)
        R.check(f"{name}: ended by itself, no message", not res.timed_out and not res.boxes)
        R.equal(f"{name}: the update check made", len(rig.svc.requests("/client_api/v1/update")), updates + 1)
        R.equal(f"{name}: client started", len(rig.updater.wait_launches(before + 2)), before + 2)
        R.check(f"{name}: the log says why", "recovery: the install journal cannot be read" in text and
                "nothing is installed in this run" in text and "left for a later run" in text, text[-800:])
        R.check(f"{name}: journal and staging folder stay",
                os.path.exists(rig.path(JOURNAL)) and os.path.isdir(rig.path(STAGING)))
        rig.check_consistent(name)
    finally:
        rig.release()

    # Damaged after it was written whole: set aside for support, and the
    # package installed anew.
    with open(rig.path(JOURNAL), "r+b") as f:
        f.seek(30)
        byte = f.read(1)
        f.seek(30)
        f.write(bytes([byte[0] ^ 0x20]))
    updates = len(rig.svc.requests("/client_api/v1/update"))
    offset = log_size()
    res = rig.updater.run(answers=["1"], env=EN, timeout=120)  # the prompt: OK
    name = "damaged journal"
    text = log_since(offset)
    R.check(f"{name}: ended by itself", not res.timed_out)
    aside = glob.glob(rig.path("~autoupdate.damaged-*"))
    R.check(f"{name}: set aside with its staging folder under a dated name", len(aside) == 1 and
            os.path.isfile(os.path.join(aside[0], "journal")) and os.path.isdir(os.path.join(aside[0], "staging")),
            str(aside))
    R.check(f"{name}: the log says so", "set aside as ~autoupdate.damaged-" in text, text[-800:])
    R.equal(f"{name}: the update check made", len(rig.svc.requests("/client_api/v1/update")), updates + 1)
    rig.check_complete(name)
    R.equal(f"{name}: client started", len(rig.updater.wait_launches(before + 3)), before + 3)


def locked_ledger(rig):
    """update.ini locked: the installation goes back, and no run is held up."""
    name = "locked update.ini"
    rig.reset()
    rig.serve()
    rig.lock("update.ini")
    try:
        for attempt in (1, 2):
            updates = len(rig.svc.requests("/client_api/v1/update"))
            offset = log_size()
            res = rig.updater.run(env=EN, timeout=120)
            text = log_since(offset)
            run = f"{name}, run {attempt}"
            R.check(f"{run}: ended by itself", not res.timed_out)
            R.equal(f"{run}: the update check made", len(rig.svc.requests("/client_api/v1/update")), updates + 1)
            rig.check_all_old(run)
            R.check(f"{run}: the log says why", "package rolled back" in text and "update.ini: not written" in text,
                    text[-800:])
    finally:
        rig.release()
    res = rig.updater.run(env=EN, timeout=120)
    name = "lock gone"
    R.check(f"{name}: ended by itself", not res.timed_out)
    rig.check_complete(name)


def locked_after_check(rig):
    """A file locked after the check, before its move: every file already
    moved is put back; the next run installs."""
    name = "file locked after the check"
    rig.reset()
    rig.serve()
    rig.lock(rig.pkg.late_target, when=JOURNAL)
    try:
        offset = log_size()
        res = rig.updater.run(env=EN, timeout=120)
        text = log_since(offset)
        R.check(f"{name}: ended by itself", not res.timed_out)
        rig.check_all_old(name)
        R.check(f"{name}: the log says why", "package rolled back" in text and "not moved" in text and
                "(Win32 error 32)" in text, text[-800:])
    finally:
        rig.release()
    res = rig.updater.run(env=EN, timeout=120)
    rig.check_complete(f"{name}: next run")


def parse_args(argv):
    ap = argparse.ArgumentParser(description="Installation that survives a kill at any instant.")
    # The kills at any instant take most of the time and need nothing of the
    # rest: ctest runs the two groups side by side.
    ap.add_argument("--group", choices=("all", "kills", "faults"), default="all",
                    help="kills: 1 (the kills at any instant); faults: 2 to 4; all: both")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    work = tempfile.mkdtemp(prefix="recovery-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    pkg = Package(packages)
    port = ur.service_port()
    certs = os.path.join(wt.build_path(), "test-certs")
    services = [UpdateService(certs_dir=certs, port=port, packages_dir=packages, time_limit=1200).start()]
    try:
        rig = Rig(work, services[0], pkg)
        t0 = time.monotonic()
        if args.group in ("all", "kills"):
            kill_at_any_instant(rig)

        def restart(p):
            services.append(UpdateService(certs_dir=certs, port=p, packages_dir=packages, time_limit=1200).start())
            rig.svc = services[-1]

        if args.group in ("all", "faults"):
            kill_then_service_down(rig, restart)
            journal_left_waiting(rig)
            locked_ledger(rig)
            locked_after_check(rig)
        print("[ INFO ] %.0f s" % (time.monotonic() - t0))
    finally:
        for svc in services:
            svc.stop()
        wt.reset_client_dir()
        shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
