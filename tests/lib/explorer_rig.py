"""The between-runs explorer's rig: the updater and its client folder, the
test service's answer, one box watcher and one fault server for the whole
exploration, runs with what they logged and how many update checks they
made, and kills aimed at the installation's events."""
import json
import os
import shutil
import subprocess
import threading
import time

import clientworld as cw
import updaterun as ur
import winetest as wt
from update_service import API_UPDATE

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
UNDO = cw.STAGING + "/undo"
COMMIT = cw.STAGING + "/commit"
RUN_TIMEOUT = 90


class Run:
    def __init__(self, label, result, log, checks, boxes):
        self.label = label
        self.result = result
        self.log = log
        self.checks = checks  # update checks the service saw during the run
        self.boxes = boxes


class BoxWatch:
    """One watcher for the whole exploration: it answers every box with OK
    and keeps what each showed."""

    def __init__(self):
        exe = wt.build_path("tests", "tools", "boxwatch", "boxwatch.exe")
        self.proc = wt.start(exe, ["--answers", "1", "--count", "1000000", "--timeout", "1000000"], env=EN)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode("utf-8", "replace").strip())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Rig:
    """The client folder, the service's answer, the runs and the kills of
    one exploration."""

    def __init__(self, work, svc, faults, packages):
        self.work = work
        self.svc = svc
        self.faults = faults
        self.packages = packages
        self.updater = ur.UpdaterRig("explorer")
        self.updater.trust(svc.ca_file)
        self.client = self.updater.client_dir
        appdata = faults.appdata()
        self.mutex_name = (appdata + "\\" + wt.CLIENT_FOLDER + "\\" + ur.PRODUCT + ".exe").replace("\\", "")
        self.boxes = BoxWatch()
        self.spans = {}

    # ------------------------------------------------------------ the folder
    def path(self, rel):
        return os.path.join(self.client, *rel.split("/"))

    def serve(self, pkg, down=False):
        url = "%s/packages/%s" % (self.svc.url("main"), pkg.file_name)
        self.svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": url}}},
            "routes": {API_UPDATE: {"status": 503, "body": "down for maintenance"}} if down else {}})

    def reset(self, pkg):
        self.faults.release_all()
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        if os.path.exists(wt.run_log_path()):
            os.remove(wt.run_log_path())
        self.updater.reset_client()
        os.makedirs(self.client)
        for rel, data in list(pkg.old.items()) + list(pkg.aside.items()) + list(pkg.user.items()):
            cw.write(self.client, rel, data)
        with open(self.path("update.ini"), "w", newline="") as f:
            for section, md5 in cw.OLD_LEDGER.items():
                f.write("[%s]\r\nMD5=%s\r\n" % (section, md5))
        self.serve(pkg)

    def recorded(self, pkg):
        ledger = cw.read_ledger(self.client) or {}
        return any(s.lower() == pkg.section.lower() and v == pkg.digest for s, v in ledger.items())

    def phase(self, pkg):
        recorded = self.recorded(pkg)
        journal = os.path.exists(self.path(cw.JOURNAL))
        undo = os.path.exists(self.path(UNDO))
        staging = os.path.exists(self.path(cw.STAGING))
        if journal and undo:
            return "rollback"
        if recorded:
            return "cleaning" if journal or staging else "finished"
        if journal and os.path.exists(self.path(COMMIT)):
            return "committed"
        if journal:
            staged = any(n.startswith("f") for d in _listdir(self.path(cw.STAGING)) if d.startswith("b")
                         for n in _listdir(os.path.join(self.path(cw.STAGING), d)))
            return "moving" if staged else "ledger"
        if undo:
            return "rollback"
        if staging or os.path.exists(self.path(cw.JOURNAL_TMP)):
            return "staging"
        return "untouched"

    # ------------------------------------------------------------ the runs
    def run(self, label):
        log = wt.run_log_path()
        offset = os.path.getsize(log) if os.path.exists(log) else 0
        checks = len(self.svc.requests(API_UPDATE))
        boxes = len(self.boxes.lines)
        result = self.updater.run(env=EN, timeout=RUN_TIMEOUT)
        return Run(label, result, _read_from(log, offset), len(self.svc.requests(API_UPDATE)) - checks,
                   [_box_text(line) for line in self.boxes.lines[boxes:]])

    def calibrate(self, pkg):
        """One uncounted run watched from here: how long the ledger write
        and the clean-up take, the spans that the kills aimed at them by a
        delay spread over."""
        seen = {}
        done = threading.Event()
        names = {"staging": cw.STAGING, "journal": cw.JOURNAL, "commit": COMMIT, "copy": cw.LEDGER_COPY}

        def watch(t0):
            while not done.is_set():
                now = time.monotonic() - t0
                for key, rel in names.items():
                    there = os.path.exists(self.path(rel))
                    if there and key not in seen:
                        seen[key] = now
                    if not there and key in seen and key + " gone" not in seen:
                        seen[key + " gone"] = now
                time.sleep(0.0005)

        self.reset(pkg)
        t0 = time.monotonic()
        thread = threading.Thread(target=watch, args=(t0,), daemon=True)
        thread.start()
        run = self.run("calibration")
        done.set()
        thread.join()
        ok = not run.result.timed_out and self.recorded(pkg)
        copy = seen.get("copy", 1.0)
        journal_gone = seen.get("journal gone", copy + 0.005)
        staging_gone = seen.get("staging gone", journal_gone + 0.005)
        commit = seen.get("commit", copy)
        self.spans = {"commit": max(copy - commit, 0.001), "ledger": max(journal_gone - copy, 0.001),
                      "cleaning": max(staging_gone - journal_gone, 0.001)}
        print("[ INFO ] calibration: %s; kill spans (ms): %s" % (
            "installed" if ok else "NOT installed", {k: round(v * 1000, 1) for k, v in self.spans.items()}))
        return ok

    def stop(self, case, pkg, trace, fail):
        """The first run, stopped at the case's point. Returns the run (None
        for a kill or no run) and where it stopped."""
        if case.point == "skip":
            return None, "untouched"
        if case.point == "clean-held":
            self.faults.lock_when("clean", self.path(cw.LEDGER_COPY), self.path(cw.JOURNAL))
            run = self.run("stopped run")
            self.faults.release("clean")
            return run, self.phase(pkg)
        steps, delay_us, what = self.aim(case, pkg)
        if case.point == "undo":
            self.faults.lock_when("undo", self.path(cw.JOURNAL), self.path(pkg.late_target))
        self.faults.arm_kill(steps, delay_us)
        checks = len(self.svc.requests(API_UPDATE))
        proc = self.updater.start(env=EN)
        outcome = self.faults.kill_result()
        # Every point is past the update check.
        if len(self.svc.requests(API_UPDATE)) == checks:
            fail("the killed run", "no update check, though the run had the lock")
        if case.point == "undo":
            self.faults.release("undo")
        try:
            proc.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
            proc.kill()
            proc.wait()
        trace.append("kill at %s: %s" % (what, "landed" if outcome.get("killed") else "the run ended first"))
        return None, self.phase(pkg)

    def aim(self, case, pkg):
        """The events a kill waits for, one after the other, and the delay
        after the last. Staging, the backups, the swaps and a rollback are
        aimed at one file, the case's fraction of the way through; the ledger
        write and the clean-up by a delay, a fraction of the span the
        calibration measured."""
        count = len(pkg.staged)

        def at(n):
            return min(int(case.fraction * n), n - 1)

        if case.point == "staging":
            i = at(count)
            return [self.path(cw.staged_name(i))], 0, "staging %s" % pkg.staged[i]
        if case.point == "backups":
            # The files in the way of folders move aside first, then each old file.
            names = ["%s/a%d" % (cw.STAGING, i) for i in range(len(pkg.aside))]
            names += [cw.backup_name(i) for i in pkg.replaced]
            name = names[at(len(names))]
            return [self.path(name)], 0, "%s moved aside" % name
        if case.point == "swaps":
            i = pkg.staged.index(case.at) if case.at else at(count)
            return [("gone", self.path(cw.staged_name(i)))], 0, "%s moved into place" % pkg.staged[i]
        if case.point == "undo":
            # Taken back last first: the file moved before the one held.
            i = at(pkg.staged.index(pkg.late_target))
            return [self.path(UNDO), self.path(cw.staged_name(i))], 0, "%s taken back" % pkg.staged[i]
        delay_us = int(case.fraction * self.spans[case.point] * 1e6)
        if case.point == "commit":
            # The ledger write follows the mark within about a millisecond:
            # the first half of that span lands before it more often.
            delay_us //= 2
            return [self.path(COMMIT)], delay_us, "%d us after the commit mark" % delay_us
        if case.point == "ledger":
            return [self.path(cw.LEDGER_COPY)], delay_us, "%d us after the ledger copy" % delay_us
        return [("gone", self.path(cw.JOURNAL))], delay_us, "%d us after the journal's deletion" % delay_us

    def state(self, pkg, world, target):
        got = cw.read(self.client, target)
        if got == pkg.new[target]:
            return "new"
        if target in world.rewrites and got == world.rewrites[target][0]:
            return "rewritten"
        if got is None:
            return "missing"
        if got == pkg.old.get(target):
            return "old"
        return "other"


def _box_text(line):
    try:
        return json.loads(line).get("text", line)
    except ValueError:
        return line


def _listdir(p):
    try:
        return os.listdir(p)
    except OSError:
        return []


def _read_from(path, offset):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        f.seek(offset if os.path.getsize(path) >= offset else 0)
        return f.read().decode("utf-8", "replace")
