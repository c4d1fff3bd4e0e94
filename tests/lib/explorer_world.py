"""What the world does to the client folder between two runs of the
updater, one intervention at a time: a user cleaning up, the client writing
its own files, a backup or sync tool holding files, a second updater
holding the lock, the service down."""
import os
import shutil

import clientworld as cw
import updaterun as ur
from explorer_rig import COMMIT, UNDO

INTERVENTIONS = ("none", "rm-staging", "rm-journal", "rm-undo", "rm-commit", "rm-backup", "foreign-in-made",
                 "rewrite-swapped", "truncate-journal", "hold-ledger", "hold-journal", "hold-target", "squat-mutex",
                 "squat-mutex-denied", "squat-folder-lock", "squat-partial-lock", "mutex-name-taken", "offline")
HOLDS = {"hold-ledger": "update.ini", "hold-journal": cw.JOURNAL}
# The single-instance lock is a mutex per session and a lock file in the
# client folder and in the folder of the partial downloads.
SQUATS = ("squat-mutex", "squat-mutex-denied", "squat-folder-lock", "squat-partial-lock")
FOLDER_LOCK = "~autoupdate.lock"


class World:
    """What the world did in one case: the user's files (path -> bytes), the
    files it rewrote (target -> (bytes, committed at the time)), whether it
    squats the lock or takes the service down for the next run."""

    def __init__(self, pkg):
        self.user = dict(pkg.user)
        self.rewrites = {}
        self.squatted = False
        self.offline = False


def intervene(rig, name, pkg, rnd, world):
    """Does one thing between the runs; returns what it did, or None when
    the folder gives it nothing to act on. Holds and squats last until the
    next run ends (rig.faults.release_all)."""
    staging = rig.path(cw.STAGING)
    if name == "none":
        return "nothing"
    if name == "rm-staging":
        if not os.path.isdir(staging):
            return None
        shutil.rmtree(staging)
        return "staging folder deleted"
    if name in ("rm-journal", "truncate-journal"):
        p = rig.path(cw.JOURNAL)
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
        if not os.path.isfile(rig.path(mark)):
            return None
        os.remove(rig.path(mark))
        return "%s mark deleted" % os.path.basename(mark)
    if name == "rm-backup":
        backups = sorted(os.path.relpath(os.path.join(base, f), rig.client).replace(os.sep, "/")
                         for base, _, files in os.walk(staging) for f in files
                         if f.startswith("k") or (base == staging and f.startswith("a")))
        if not backups:
            return None
        victim = rnd.choice(backups)
        os.remove(rig.path(victim))
        return "backup %s deleted" % victim
    if name == "foreign-in-made":
        folders = [d for d in pkg.made if os.path.isdir(rig.path(d))]
        if not folders:
            return None
        for d in folders:
            rel = d + "/user.dat"
            data = b"written by the client into %s/ (%d)" % (d.encode(), rnd.getrandbits(32))
            cw.write(rig.client, rel, data)
            world.user[rel] = data
        return "a file of the client's in " + ", ".join(d + "/" for d in folders)
    if name == "rewrite-swapped":
        swapped = [t for t in pkg.new if cw.read(rig.client, t) == pkg.new[t]]
        if not swapped:
            return None
        target = rnd.choice(swapped)
        data = b"rewritten by the client: " + target.encode()
        with open(cw.find(rig.client, target), "wb") as f:
            f.write(data)
        # Once the transaction committed (its mark, or the ledger entry)
        # every file was new: a rewrite since is the client's own.
        committed = rig.recorded(pkg) or (os.path.exists(rig.path(COMMIT)) and
                                           os.path.exists(rig.path(cw.JOURNAL)) and
                                           not os.path.exists(rig.path(UNDO)))
        world.rewrites[target] = (data, committed)
        return "%s rewritten" % target
    if name in HOLDS or name == "hold-target":
        if name == "hold-target":
            there = [t for t in pkg.new if isinstance(cw.read(rig.client, t), bytes)]
            if not there:
                return None
            rel = rnd.choice(sorted(there))
        else:
            rel = HOLDS[name]
        if not os.path.isfile(rig.path(rel)):
            return None
        answer = rig.faults.lock("next-run", cw.find(rig.client, rel))
        if answer != "ok":
            return None
        return "%s held with no sharing during the next run" % rel
    if name == "mutex-name-taken":
        # Not a lock: the mutex cannot be made at all, and the run goes
        # on under the folders' lock files.
        answer = rig.faults.squat_event("squat", rig.mutex_name)
        if answer != "ok":
            raise RuntimeError("the mutex's name could not be taken: " + answer)
        return "the lock mutex's name taken by an event"
    if name == "offline":
        world.offline = True
        return "the service down during the next run (503 to the update check)"
    if name in SQUATS:
        if name.startswith("squat-mutex"):
            answer = rig.faults.squat_mutex("squat", rig.mutex_name, deny=name == "squat-mutex-denied")
            what = "the lock's mutex" + (" (one others cannot open)" if name == "squat-mutex-denied" else "")
        else:
            folder = rig.client if name == "squat-folder-lock" else ur.partial_dir()
            os.makedirs(folder, exist_ok=True)
            answer = rig.faults.hold_file("squat", os.path.join(folder, FOLDER_LOCK))
            what = "the lock file in the %s folder" % ("client" if name == "squat-folder-lock" else "partial")
        if answer != "ok":
            raise RuntimeError("the lock could not be squatted: " + answer)
        world.squatted = True
        return what + " squatted"
    raise ValueError(name)
