"""Between runs: what the world does to the client folder between two runs
of the real autoupdate.exe under Wine, and whether every run still makes
progress.

Each case stops a run at one point: a kill while a chosen file is staged,
right after a chosen backup or swap, after the commit mark, during the
ledger write, the clean-up or a rollback (one chosen file taken back); or a
run whose clean-up meets its journal held by another program. Then it does
one thing a user, the client or another program does: deletes the staging
folder, the journal, a mark or one backup; writes a file into each folder the
package made; rewrites a file already swapped in; cuts the journal short;
holds update.ini, the journal or a target with no sharing during the next
run; squats the lock (the mutex, as another updater or as one that cannot be
opened, or a folder's lock file), or takes the mutex's name with an event
(the run goes on without the mutex); takes the service down for the next run.
Then a run with the service still listing the package, and one clean run.
It checks:

  Progress: every run that gets the lock makes the update check (the test
    service's record); after the clean run every file of the package is new,
    the package is recorded and nothing of the installation is left; with
    the lock squatted, the run after the squatter lets go gets there.
  Exclusion: a run that finds the lock held shows message 5 and changes
    nothing in the client folder.
  Safety, after every run: the user's files (none of them in the journal)
    are where they were, or in a folder recovery set aside, found by their
    bytes; no package is recorded while any file of it is not new; every
    file is old, new or gone, never anything else.
  The run log names every folder a run set aside, and says so when a run
    leaves the folder mixed with no journal to finish it.

The cases are six fixed ones (F1 to F5: the five faults the explorer was
built for; F6: the first with the service down the next run) and a seeded
walk over stop point x intervention pairs, in rounds that take every pair
once, each round in its own order, so that a short walk still spreads over
them. A failure names its seed and case; one case runs again alone with
--seed S --case N (or --case F2). A kill is aimed at an event (a file staged,
moved aside, moved into place, taken back) a fraction of the way through the
files, or by a delay that is a fraction of a span a calibration run
measures; each case prints where its kill landed.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import clientworld as cw
import updaterun as ur
import winetest as wt
from faultserver import FaultServer
from update_service import API_UPDATE, UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
UNDO = cw.STAGING + "/undo"
COMMIT = cw.STAGING + "/commit"
POINTS = ("staging", "backups", "swaps", "commit", "ledger", "cleaning", "undo", "clean-held")
INTERVENTIONS = ("none", "rm-staging", "rm-journal", "rm-undo", "rm-commit", "rm-backup", "foreign-in-made",
                 "rewrite-swapped", "truncate-journal", "hold-ledger", "hold-journal", "hold-target", "squat-mutex",
                 "squat-mutex-denied", "squat-folder-lock", "squat-partial-lock", "mutex-name-taken", "offline")
HOLDS = {"hold-ledger": "update.ini", "hold-journal": cw.JOURNAL}
# The single-instance lock is a mutex per session and a lock file in the
# client folder and in the folder of the partial downloads.
SQUATS = ("squat-mutex", "squat-mutex-denied", "squat-folder-lock", "squat-partial-lock")
FOLDER_LOCK = "~autoupdate.lock"
# What a stop point leaves nothing for: no journal while staging or once the
# clean-up began, no rollback mark but in a rollback, nothing swapped in yet
# while staging. The walk leaves those pairs out; a kill that lands
# elsewhere than aimed takes another intervention instead.
NEEDS_JOURNAL = ("rm-journal", "truncate-journal", "hold-journal")
LEFT_OUT = {"staging": NEEDS_JOURNAL + ("rm-undo", "rm-backup", "foreign-in-made", "rewrite-swapped"),
            "cleaning": NEEDS_JOURNAL + ("rm-undo",)}
# The marks: the rollback's only in a rollback, the commit's (after the last
# move, before the ledger write) only between the two.
ONLY_AT = {"rm-undo": ("undo",), "rm-commit": ("commit", "ledger", "clean-held")}
RUN_TIMEOUT = 90
MESSAGE_5 = "message 5 shown"


class Case:
    def __init__(self, ident, point, interventions, fraction=0.5, package="main", title="", at=None):
        self.ident = ident
        self.at = at  # the swaps: the kill right after this file is moved into place
        self.point = point
        self.interventions = list(interventions)
        self.fraction = fraction
        self.package = package
        self.title = title

    def spec(self):
        return "%s/%s f=%.2f%s" % (self.point, "+".join(self.interventions), self.fraction,
                                   "" if self.package == "main" else " package=" + self.package)


FIXED = {
    "F1": Case("F1", "swaps", ["rm-staging"], title="the staging folder deleted after a kill mid-swap"),
    "F2": Case("F2", "swaps", ["foreign-in-made", "rewrite-swapped"], at="cfg/skin/default.ini",
               title="the client writes into a folder the package made and rewrites a file swapped in"),
    "F3": Case("F3", "clean-held", ["hold-ledger"],
               title="the journal held at the clean-up, then update.ini held during the next run"),
    "F4": Case("F4", "skip", ["none"], package="folded", title="two names that Windows folds to one beyond ASCII"),
    "F5": Case("F5", "skip", ["squat-mutex-denied"], title="the lock exists but cannot be opened"),
    "F6": Case("F6", "swaps", ["rm-staging", "offline"],
               title="the staging folder deleted after a kill mid-swap, and the service down the next run"),
}


def walk_case(seed, n):
    """The n-th case of a seed's walk: rounds over every point x intervention
    pair, each round in its own seeded order."""
    pairs = [(p, i) for p in POINTS for i in INTERVENTIONS
             if i not in LEFT_OUT.get(p, ()) and p in ONLY_AT.get(i, (p,))]
    order = list(pairs)
    random.Random("%s/round/%d" % (seed, n // len(pairs))).shuffle(order)
    point, intervention = order[n % len(pairs)]
    fraction = random.Random("%s/case/%d" % (seed, n)).random()
    return Case(str(n), point, [intervention], fraction)


class Run:
    def __init__(self, label, result, log, checks, boxes):
        self.label = label
        self.result = result
        self.log = log
        self.checks = checks
        self.boxes = boxes


class BoxWatch:
    """One watcher for the whole exploration: it answers every box with OK
    and its lines are kept with the time they came."""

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


class Explorer:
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

    # ------------------------------------------------------------ the world
    def intervene(self, name, pkg, rnd, world):
        """Does one thing between the runs; returns what it did, or None when
        the folder gives it nothing to act on."""
        staging = self.path(cw.STAGING)
        if name == "none":
            return "nothing"
        if name == "rm-staging":
            if not os.path.isdir(staging):
                return None
            shutil.rmtree(staging)
            return "staging folder deleted"
        if name in ("rm-journal", "truncate-journal"):
            p = self.path(cw.JOURNAL)
            if not os.path.isfile(p):
                return None
            if name == "rm-journal":
                os.remove(p)
                return "journal deleted"
            size = os.path.getsize(p)
            with open(p, "r+b") as f:
                f.truncate(size // 2)
            return "journal cut from %d to %d bytes" % (size, size // 2)
        if name in ("rm-undo", "rm-commit"):
            mark = UNDO if name == "rm-undo" else COMMIT
            if not os.path.isfile(self.path(mark)):
                return None
            os.remove(self.path(mark))
            return "%s mark deleted" % os.path.basename(mark)
        if name == "rm-backup":
            backups = sorted(os.path.relpath(os.path.join(base, f), self.client).replace(os.sep, "/")
                             for base, _, files in os.walk(staging) for f in files
                             if f.startswith("k") or (base == staging and f.startswith("a")))
            if not backups:
                return None
            victim = rnd.choice(backups)
            os.remove(self.path(victim))
            return "backup %s deleted" % victim
        if name == "foreign-in-made":
            folders = [d for d in pkg.made if os.path.isdir(self.path(d))]
            if not folders:
                return None
            for d in folders:
                rel = d + "/user.dat"
                data = b"written by the client into %s/ (%d)" % (d.encode(), rnd.getrandbits(32))
                cw.write(self.client, rel, data)
                world.user[rel] = data
            return "a file of the client's in " + ", ".join(d + "/" for d in folders)
        if name == "rewrite-swapped":
            swapped = [t for t in pkg.new if cw.read(self.client, t) == pkg.new[t]]
            if not swapped:
                return None
            target = rnd.choice(swapped)
            data = b"rewritten by the client: " + target.encode()
            with open(cw.find(self.client, target), "wb") as f:
                f.write(data)
            # Once the transaction committed (its mark, or the ledger entry)
            # every file was new: a rewrite since is the client's own.
            committed = self.recorded(pkg) or (os.path.exists(self.path(COMMIT)) and
                                               os.path.exists(self.path(cw.JOURNAL)) and
                                               not os.path.exists(self.path(UNDO)))
            world.rewrites[target] = (data, committed)
            return "%s rewritten" % target
        if name in HOLDS or name == "hold-target":
            if name == "hold-target":
                there = [t for t in pkg.new if isinstance(cw.read(self.client, t), bytes)]
                if not there:
                    return None
                rel = rnd.choice(sorted(there))
            else:
                rel = HOLDS[name]
            if not os.path.isfile(self.path(rel)):
                return None
            answer = self.faults.lock("next-run", cw.find(self.client, rel))
            if answer != "ok":
                return None
            return "%s held with no sharing during the next run" % rel
        if name == "mutex-name-taken":
            # Not a lock: the mutex cannot be made at all, and the run goes
            # on under the folders' lock files.
            answer = self.faults.squat_event("squat", self.mutex_name)
            if answer != "ok":
                raise RuntimeError("the mutex's name could not be taken: " + answer)
            return "the lock mutex's name taken by an event"
        if name == "offline":
            world.offline = True
            return "the service down during the next run (503 to the update check)"
        if name in SQUATS:
            if name.startswith("squat-mutex"):
                answer = self.faults.squat_mutex("squat", self.mutex_name, deny=name == "squat-mutex-denied")
                what = "the lock's mutex" + (" (one others cannot open)" if name == "squat-mutex-denied" else "")
            else:
                folder = self.client if name == "squat-folder-lock" else ur.partial_dir()
                os.makedirs(folder, exist_ok=True)
                answer = self.faults.hold_file("squat", os.path.join(folder, FOLDER_LOCK))
                what = "the lock file in the %s folder" % ("client" if name == "squat-folder-lock" else "partial")
            if answer != "ok":
                raise RuntimeError("the lock could not be squatted: " + answer)
            world.squatted = True
            return what + " squatted"
        raise ValueError(name)

    # ------------------------------------------------------------ the checks
    def check_safety(self, pkg, world, label, fail):
        """After every run: the user's files kept, nothing recorded over old
        files, every file whole."""
        aside = {}
        for d in cw.set_aside_folders(self.client):
            for rel, data in cw.all_files(self.path(d)).items():
                aside.setdefault(data, []).append(d + "/" + rel)
        for rel, data in sorted(world.user.items()):
            if cw.read(self.client, rel) != data and data not in aside:
                fail(label, "the user's file %s is lost (neither in place nor set aside)" % rel)
        recorded = self.recorded(pkg)
        states = {t: self.state(pkg, world, t) for t in pkg.new}
        if recorded:
            # A file the client rewrote once the transaction committed is the client's.
            stale = [t for t, s in states.items() if s != "new" and not (s == "rewritten" and world.rewrites[t][1])]
            if stale:
                fail(label, "the package is recorded while %d file(s) are not new: %s" % (len(stale), _few(stale, states)))
        broken = [t for t, s in states.items() if s == "other"]
        if broken:
            fail(label, "file(s) neither old, new nor gone: %s" % _few(broken, states))

    def check_run_log(self, pkg, world, run, asides_before, label, fail):
        """Every decision in the run log: what a run set aside, and where; a
        folder left mixed with no journal to finish it says so."""
        for d in cw.set_aside_folders(self.client):
            if d not in asides_before and d not in run.log:
                fail(label, "%s made, but the run log does not name it" % d)
        states = [self.state(pkg, world, t) for t in pkg.new]
        mixed = "new" in states and ("old" in states or "missing" in states)
        if mixed and not os.path.exists(self.path(cw.JOURNAL)) and "mixed" not in run.log:
            fail(label, "the folder is left mixed, but the run log does not say so")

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

    def check_progress(self, run, label, fail):
        if run.result.timed_out:
            fail(label, "the run did not end within %d s" % RUN_TIMEOUT)
        if run.checks < 1:
            fail(label, "no update check, though the run had the lock%s" % _log_reason(run.log))

    def check_final(self, pkg, world, fail):
        label = "after the clean run"
        wrong = []
        for t in pkg.new:
            s = self.state(pkg, world, t)
            # A file the client rewrote after the transaction committed is the client's now.
            if s != "new" and not (s == "rewritten" and world.rewrites[t][1]):
                wrong.append(t)
        if wrong:
            states = {t: self.state(pkg, world, t) for t in wrong}
            fail(label, "%d file(s) not new: %s" % (len(wrong), _few(wrong, states)))
        if not self.recorded(pkg):
            fail(label, "the package is not recorded (ledger %r)" % cw.read_ledger(self.client))
        left = [n for n in cw.LEFTOVERS if os.path.exists(self.path(n))]
        if left:
            fail(label, "left behind: %s" % ", ".join(left))

    # ------------------------------------------------------------ one case
    def run_case(self, case):
        pkg = self.packages[case.package]
        world = World(pkg)
        failures = []
        trace = []

        def fail(label, text):
            failures.append("%s: %s" % (label, text))

        self.reset(pkg)
        run, phase = self.stop(case, pkg, trace, fail)
        trace.append("stopped in: " + phase)
        if run is not None:
            self.check_progress(run, "the stopped run", fail)
            self.check_run_log(pkg, world, run, [], "the stopped run", fail)
        self.check_safety(pkg, world, "after the stop", fail)

        rnd = random.Random("%s/%s" % (case.ident, case.spec()))
        for wanted in case.interventions:
            did = self.intervene(wanted, pkg, rnd, world)
            if did is None and case.ident in FIXED:
                fail("the stop", "it left nothing for %s to act on (stopped in %s)" % (wanted, phase))
            elif did is None:
                # Nothing to act on where the run stopped: another that is.
                others = [i for i in INTERVENTIONS if i not in ("none", wanted)]
                rnd.shuffle(others)
                for other in others:
                    did = self.intervene(other, pkg, rnd, world)
                    if did is not None:
                        did = "(%s: nothing to act on) %s" % (wanted, did)
                        break
            trace.append(did)

        before = cw.all_files(self.client) if world.squatted else None
        asides = cw.set_aside_folders(self.client)
        if world.offline:
            self.serve(pkg, down=True)
        run_a = self.run("run A")
        self.serve(pkg)
        if world.squatted:
            if MESSAGE_5 not in run_a.log:
                fail("run A (lock squatted)", "no message 5" + _log_reason(run_a.log))
            if cw.all_files(self.client) != before:
                fail("run A (lock squatted)", "the client folder changed while another held the lock")
        else:
            self.check_progress(run_a, "run A", fail)
        self.faults.release_all()
        self.check_safety(pkg, world, "after run A", fail)
        self.check_run_log(pkg, world, run_a, asides, "run A", fail)
        asides = cw.set_aside_folders(self.client)
        if case.ident == "F4":
            self.check_final(pkg, world, lambda label, text: fail("after run A", text))

        run_b = self.run("run B")
        self.check_progress(run_b, "run B (clean)", fail)
        self.check_safety(pkg, world, "after run B", fail)
        self.check_run_log(pkg, world, run_b, asides, "run B (clean)", fail)
        self.check_final(pkg, world, fail)
        if case.ident == "F2" and cw.read(self.client, "cfg/user.dat") != world.user.get("cfg/user.dat"):
            fail("after the clean run", "cfg/user.dat does not hold its bytes in place")
        for r in (run_a, run_b):
            trace.append("%s: %.1f s, %d update check(s)%s" % (r.label, r.result.seconds, r.checks,
                                                               ", boxes %s" % r.boxes if r.boxes else ""))
        kept = cw.set_aside_folders(self.client)
        if kept:
            trace.append("set aside: %s" % ", ".join("%s (%d files)" % (d, len(cw.all_files(self.path(d))))
                                                     for d in kept))
        return phase, trace, failures, (run_a, run_b)


class World:
    """What the world did in one case: the user's files (path -> bytes), the
    files it rewrote (target -> (bytes, committed at the time)), whether it
    squats the lock or takes the service down for the next run."""

    def __init__(self, pkg):
        self.user = dict(pkg.user)
        self.rewrites = {}
        self.squatted = False
        self.offline = False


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


def _few(names, states):
    shown = ", ".join("%s (%s)" % (n, states.get(n, "?")) for n in sorted(names)[:4])
    return shown + (", ..." if len(names) > 4 else "")


def _log_reason(log):
    lines = [l.split("] ", 1)[-1] for l in log.splitlines() if "recovery:" in l or "update check" in l or
             "lock" in l]
    return ("; the run log: " + " | ".join(lines[-4:])) if lines else ""


def parse_args(argv):
    ap = argparse.ArgumentParser(description="The between-runs explorer.")
    ap.add_argument("--seed", default=None, help="the walk's seed (default: a new one, printed)")
    ap.add_argument("--seconds", type=float, default=None,
                    help="start walk cases until this many seconds have passed")
    ap.add_argument("--cases", type=int, default=None, help="at most this many walk cases")
    ap.add_argument("--case", action="append", default=[],
                    help="run only this case: a walk index of --seed, or F1 to F6 (may repeat)")
    ap.add_argument("--no-fixed", action="store_true", help="leave out the fixed cases")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    seed = args.seed if args.seed is not None else str(random.SystemRandom().randrange(1, 10 ** 6))
    if args.case:
        cases = [FIXED[c] if c in FIXED else walk_case(seed, int(c)) for c in args.case]
        walk = iter(())
    else:
        cases = [] if args.no_fixed else list(FIXED.values())
        limit = args.cases if args.cases is not None else (10 ** 9 if args.seconds else 0)
        walk = (walk_case(seed, n) for n in range(limit))
    budget = args.seconds

    work = tempfile.mkdtemp(prefix="explorer-", dir=wt.build_path())
    folder = os.path.join(work, "packages")
    os.makedirs(folder)
    packages = {"main": cw.main_package(folder), "folded": cw.folded_package(folder)}
    certs = os.path.join(wt.build_path(), "test-certs")
    svc = UpdateService(certs_dir=certs, port=ur.service_port(), packages_dir=folder, time_limit=24 * 3600).start()
    faults = FaultServer()
    explorer = None
    failed = []
    counts = {}
    t0 = time.monotonic()
    try:
        explorer = Explorer(work, svc, faults, packages)
        if not explorer.calibrate(packages["main"]):
            print("[ FAIL ] the calibration run did not install the package")
            failed.append(("calibration", None, []))
        print("[ INFO ] seed %s" % seed)

        def cases_to_run():
            yield from cases
            for case in walk:
                if budget is not None and time.monotonic() - t0 > budget:
                    return
                yield case

        for case in cases_to_run():
            c0 = time.monotonic()
            phase, trace, failures, _ = explorer.run_case(case)
            counts[(case.point, phase)] = counts.get((case.point, phase), 0) + 1
            where = "seed=%s case=%s" % (seed, case.ident) if case.ident not in FIXED else "case=%s" % case.ident
            status = "FAIL" if failures else "PASS"
            print("[ %s ] %s (%s%s): %s; %.0f s" % (status, where, case.spec(), ", " + case.title if case.title else "",
                                                   "; ".join(trace), time.monotonic() - c0))
            for f in failures:
                print("         %s" % f)
            sys.stdout.flush()
            if failures:
                failed.append((where, case, failures))
    finally:
        if explorer:
            explorer.boxes.close()
        faults.close()
        svc.stop()
        wt.reset_client_dir()
        shutil.rmtree(work, ignore_errors=True)
    ran = sum(counts.values())
    print("[ INFO ] %d case(s) in %.0f s; stop point -> where it stopped: %s" % (
        ran, time.monotonic() - t0, ", ".join("%s->%s %d" % (p, w, n) for (p, w), n in sorted(counts.items()))))
    for where, case, failures in failed:
        if case is not None:
            seed_arg = "" if case.ident in FIXED else " --seed %s" % seed
            print("[ FAIL ] %s: %d failed propert%s; again alone: bash scripts/explore.sh%s --case %s" % (
                where, len(failures), "y" if len(failures) == 1 else "ies", seed_arg, case.ident))
    print("%d case(s) passed, %d failed" % (ran - len([f for f in failed if f[1] is not None]),
                                            len([f for f in failed if f[1] is not None])))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
