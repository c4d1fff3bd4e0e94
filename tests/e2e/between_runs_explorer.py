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
import os
import random
import shutil
import sys
import tempfile
import time

import clientworld as cw
import explorer_world as ew
import updaterun as ur
import winetest as wt
from explorer_rig import RUN_TIMEOUT, Rig
from faultserver import FaultServer
from update_service import UpdateService

POINTS = ("staging", "backups", "swaps", "commit", "ledger", "cleaning", "undo", "clean-held")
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

    def describe(self):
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
    pairs = [(p, i) for p in POINTS for i in ew.INTERVENTIONS
             if i not in LEFT_OUT.get(p, ()) and p in ONLY_AT.get(i, (p,))]
    order = list(pairs)
    random.Random("%s/round/%d" % (seed, n // len(pairs))).shuffle(order)
    point, intervention = order[n % len(pairs)]
    fraction = random.Random("%s/case/%d" % (seed, n)).random()
    return Case(str(n), point, [intervention], fraction)


def check_safety(rig, pkg, world, label, fail):
    """After every run: the user's files kept, nothing recorded over old
    files, every file whole."""
    aside = {}
    for d in cw.set_aside_folders(rig.client):
        for rel, data in cw.all_files(rig.path(d)).items():
            aside.setdefault(data, []).append(d + "/" + rel)
    for rel, data in sorted(world.user.items()):
        if cw.read(rig.client, rel) != data and data not in aside:
            fail(label, "the user's file %s is lost (neither in place nor set aside)" % rel)
    recorded = rig.recorded(pkg)
    states = {t: rig.state(pkg, world, t) for t in pkg.new}
    if recorded:
        # A file the client rewrote once the transaction committed is the client's.
        stale = [t for t, s in states.items() if s != "new" and not (s == "rewritten" and world.rewrites[t][1])]
        if stale:
            fail(label, "the package is recorded while %d file(s) are not new: %s" % (len(stale), _few(stale, states)))
    broken = [t for t, s in states.items() if s == "other"]
    if broken:
        fail(label, "file(s) neither old, new nor gone: %s" % _few(broken, states))


def check_run_log(rig, pkg, world, run, asides_before, label, fail):
    """Every decision in the run log: what a run set aside, and where; a
    folder left mixed with no journal to finish it says so."""
    for d in cw.set_aside_folders(rig.client):
        if d not in asides_before and d not in run.log:
            fail(label, "%s made, but the run log does not name it" % d)
    states = [rig.state(pkg, world, t) for t in pkg.new]
    mixed = "new" in states and ("old" in states or "missing" in states)
    if mixed and not os.path.exists(rig.path(cw.JOURNAL)) and "mixed" not in run.log:
        fail(label, "the folder is left mixed, but the run log does not say so")


def check_progress(run, label, fail):
    """A run that holds the lock ends by itself and makes the update check."""
    if run.result.timed_out:
        fail(label, "the run did not end within %d s" % RUN_TIMEOUT)
    if run.checks < 1:
        fail(label, "no update check, though the run had the lock%s" % _log_reason(run.log))


def check_squatted(rig, run, before, fail):
    """A run that finds the lock held shows message 5 and leaves the client
    folder as it was."""
    label = "run A (lock squatted)"
    if MESSAGE_5 not in run.log:
        fail(label, "no message 5" + _log_reason(run.log))
    if cw.all_files(rig.client) != before:
        fail(label, "the client folder changed while another held the lock")


def check_final(rig, pkg, world, fail):
    """After the clean run: every file new, the package recorded, nothing of
    the installation left."""
    label = "after the clean run"
    wrong = []
    for t in pkg.new:
        s = rig.state(pkg, world, t)
        # A file the client rewrote after the transaction committed is the client's now.
        if s != "new" and not (s == "rewritten" and world.rewrites[t][1]):
            wrong.append(t)
    if wrong:
        states = {t: rig.state(pkg, world, t) for t in wrong}
        fail(label, "%d file(s) not new: %s" % (len(wrong), _few(wrong, states)))
    if not rig.recorded(pkg):
        fail(label, "the package is not recorded (ledger %r)" % cw.read_ledger(rig.client))
    left = [n for n in cw.LEFTOVERS if os.path.exists(rig.path(n))]
    if left:
        fail(label, "left behind: %s" % ", ".join(left))


def run_case(rig, case):
    """Stop, intervene, run A, run B; returns where the stop left the
    installation, what happened, and what failed."""
    pkg = rig.packages[case.package]
    world = ew.World(pkg)
    failures = []
    trace = []

    def fail(label, text):
        failures.append("%s: %s" % (label, text))

    rig.reset(pkg)
    run, phase = rig.stop(case, pkg, trace, fail)
    trace.append("stopped in: " + phase)
    if run is not None:
        check_progress(run, "the stopped run", fail)
        check_run_log(rig, pkg, world, run, [], "the stopped run", fail)
    check_safety(rig, pkg, world, "after the stop", fail)

    rnd = random.Random("%s/%s" % (case.ident, case.describe()))
    for wanted in case.interventions:
        did = ew.intervene(rig, wanted, pkg, rnd, world)
        if did is None and case.ident in FIXED:
            fail("the stop", "it left nothing for %s to act on (stopped in %s)" % (wanted, phase))
        elif did is None:
            # Nothing to act on where the run stopped: another that is.
            others = [i for i in ew.INTERVENTIONS if i not in ("none", wanted)]
            rnd.shuffle(others)
            for other in others:
                did = ew.intervene(rig, other, pkg, rnd, world)
                if did is not None:
                    did = "(%s: nothing to act on) %s" % (wanted, did)
                    break
        # A fixed case that left nothing is a failure (above), and its line
        # still says so rather than ending the walk.
        trace.append(did if did is not None else "%s: nothing to act on" % wanted)

    before = cw.all_files(rig.client) if world.squatted else None
    asides = cw.set_aside_folders(rig.client)
    if world.offline:
        rig.serve(pkg, down=True)
    run_a = rig.run("run A")
    rig.serve(pkg)
    if world.squatted:
        check_squatted(rig, run_a, before, fail)
    else:
        check_progress(run_a, "run A", fail)
    rig.faults.release_all()
    check_safety(rig, pkg, world, "after run A", fail)
    check_run_log(rig, pkg, world, run_a, asides, "run A", fail)
    asides = cw.set_aside_folders(rig.client)
    if case.ident == "F4":
        check_final(rig, pkg, world, lambda label, text: fail("after run A", text))

    run_b = rig.run("run B")
    check_progress(run_b, "run B (clean)", fail)
    check_safety(rig, pkg, world, "after run B", fail)
    check_run_log(rig, pkg, world, run_b, asides, "run B (clean)", fail)
    check_final(rig, pkg, world, fail)
    if case.ident == "F2" and cw.read(rig.client, "cfg/user.dat") != world.user.get("cfg/user.dat"):
        fail("after the clean run", "cfg/user.dat does not hold its bytes in place")
    for r in (run_a, run_b):
        trace.append("%s: %.1f s, %d update check(s)%s" % (r.label, r.result.seconds, r.checks,
                                                           ", boxes %s" % r.boxes if r.boxes else ""))
    kept = cw.set_aside_folders(rig.client)
    if kept:
        trace.append("set aside: %s" % ", ".join("%s (%d files)" % (d, len(cw.all_files(rig.path(d))))
                                                 for d in kept))
    return phase, trace, failures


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
    rig = None
    failed = []
    counts = {}
    t0 = time.monotonic()
    try:
        rig = Rig(work, svc, faults, packages)
        if not rig.calibrate(packages["main"]):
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
            phase, trace, failures = run_case(rig, case)
            counts[(case.point, phase)] = counts.get((case.point, phase), 0) + 1
            where = "seed=%s case=%s" % (seed, case.ident) if case.ident not in FIXED else "case=%s" % case.ident
            status = "FAIL" if failures else "PASS"
            print("[ %s ] %s (%s%s): %s; %.0f s" % (status, where, case.describe(), ", " + case.title if case.title else "",
                                                   "; ".join(trace), time.monotonic() - c0))
            for f in failures:
                print("         %s" % f)
            sys.stdout.flush()
            if failures:
                failed.append((where, case, failures))
    finally:
        if rig:
            rig.boxes.close()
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
