"""What others do to the client folder between two runs, under Wine, with
the real autoupdate.exe against the test update service. Each case ends,
within two runs of the updater after what was done (for a held lock, one run
after it is let go), with every file of the package new and the package
recorded; every run that gets the locks makes the update check.

1. The staging folder deleted after a kill in the middle of the swaps: the
   next run takes back what it can, says the folder is mixed, and installs
   the package over it.
2. A kill in the middle of the swaps, then the client writes cfg/user.dat
   into the folder the package made where the old file "cfg" stood, and
   rewrites a file already swapped in: the rollback sets aside the old cfg
   and the rewritten file, keeps cfg/user.dat in place, and the package
   installs; cfg/user.dat keeps its bytes.
3. The journal held by another program when it is to be deleted after the
   ledger write, then update.ini held during the next run: nothing is taken
   back, the entry stays, and the next run only cleans.
4. Two entries whose names NTFS folds to one beyond ASCII (d/Ä.txt, d/ä.txt):
   the later one is installed, at once; STRASSE.txt and straße.txt are two.
5. The single-instance mutex made by another program that keeps this one out
   (ERROR_ACCESS_DENIED), then the client folder's and the partial downloads'
   lock files held: message 5, nothing installed, no update check; one run
   after the holder lets go installs. A mutex that cannot be made at all (an
   event of its name) does not stop the run.
"""
import glob
import hashlib
import io
import os
import random
import shutil
import tempfile
import time
import zipfile

import holders
import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
FAULTTOOL = wt.build_path("tests", "tools", "faulttool", "faulttool.exe")
STAGING = "~autoupdate.staging"
JOURNAL = "~autoupdate.journal"
OWN_NAMES = (STAGING, JOURNAL, "~autoupdate.journal.tmp", "update.ini.new", "temp.zip", "~autoupdate.lock")
OLD_LEDGER = {"base": "0" * 32}
MESSAGE_5 = "Exit all clients and try later."
UPDATE = "/client_api/v1/update"

R = wt.Results()


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)
    return buf.getvalue()


class Package:
    """A package archive in folder; entries in order, the old client's files
    (old, {path: bytes}) and what every target holds once it is installed."""

    def __init__(self, folder, name, entries, old):
        data = zip_bytes(entries)
        self.digest = hashlib.md5(data).hexdigest()
        self.section = name
        self.file_name = "%s_%s.zip" % (name, self.digest)
        with open(os.path.join(folder, self.file_name), "wb") as f:
            f.write(data)
        self.entries = entries
        self.new = {}
        for entry, content in entries:
            self.new[entry] = content
        self.old = old


def main_package(folder):
    """cfg/ where the old client had the file cfg, then files of which every
    other one replaces an old file; the swaps take long enough for a kill
    a third of the way in."""
    rnd = random.Random(23)
    entries = [("cfg/a.ini", b"[new a]\r\n"), ("cfg/b.ini", b"[new b]\r\n")]
    for i in range(150):
        entries.append(("data/d%02d/f%03d.txt" % (i % 10, i), (b"new %03d " % i) * rnd.randint(10, 80)))
    old = {"cfg": b"[old cfg as one file]\r\n"}
    for i, (name, _) in enumerate(entries[2:]):
        if i % 2 == 0:
            old[name] = b"old " + name.encode()
    return Package(folder, "kit", entries, old)


def folding_package(folder):
    entries = [("d/\u00c4.txt", b"earlier entry"), ("d/\u00e4.txt", b"later entry, the one installed"),
               ("STRASSE.txt", b"upper"), ("stra\u00dfe.txt", b"sharp s"), ("other.txt", b"other")]
    pkg = Package(folder, "fold", entries, {"d/\u00c4.txt": b"old A umlaut", "other.txt": b"old other"})
    # What the client folder holds once installed: one file of the two.
    pkg.new = {"d/\u00e4.txt": b"later entry, the one installed", "STRASSE.txt": b"upper",
               "stra\u00dfe.txt": b"sharp s", "other.txt": b"other"}
    return pkg


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None



def _end(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


class Rig:
    def __init__(self, work, svc):
        self.work = work
        self.svc = svc
        self.updater = ur.UpdaterRig("between")
        self.updater.trust(svc.ca_file)
        self.client = self.updater.client_dir
        self.pkg = None

    def path(self, name):
        return os.path.join(self.client, *name.split("/"))

    def url(self):
        return "%s/packages/%s" % (self.svc.url("main"), self.pkg.file_name)

    def serve(self):
        self.svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": self.url()}}}})

    def reset(self, pkg):
        """The old client (no client executable: a first installation, no
        prompt), its ledger, and nothing kept of earlier downloads."""
        self.pkg = pkg
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        d = self.updater.reset_client()
        os.makedirs(d)
        for name, data in pkg.old.items():
            p = self.path(name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        with open(self.path("update.ini"), "w", newline="") as f:
            for section, md5 in OLD_LEDGER.items():
                f.write("[%s]\r\nMD5=%s\r\n" % (section, md5))
        self.serve()

    def updates(self):
        return len(self.svc.requests(UPDATE))

    def log_size(self):
        p = wt.run_log_path()
        return os.path.getsize(p) if os.path.exists(p) else 0

    def log_since(self, offset):
        p = wt.run_log_path()
        if not os.path.exists(p):
            return ""
        with open(p, "rb") as f:
            f.seek(offset if os.path.getsize(p) >= offset else 0)
            return f.read().decode("utf-8", "replace")

    def run(self, name, locked_out=False, answers=()):
        """One run; checks that it made the update check (or, locked out,
        showed message 5 and did nothing). Returns its log."""
        before = self.updates()
        offset = self.log_size()
        res = self.updater.run(answers=list(answers) or (["1"] if locked_out else []), env=EN, timeout=120)
        text = self.log_since(offset)
        R.check(f"{name}: ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
        if locked_out:
            R.equal(f"{name}: message 5", [b.get("text") for b in res.boxes], [MESSAGE_5])
            R.equal(f"{name}: no update check", self.updates(), before)
            R.check(f"{name}: the log says which lock", "lock refused" in text, text[-600:])
        else:
            R.equal(f"{name}: the update check made", self.updates(), before + 1)
            R.check(f"{name}: no lock file left", not os.path.exists(self.path("~autoupdate.lock")))
        return text

    def backup_of(self, index):
        """The backup path of the index-th staged file."""
        return "%s/b%d/k%d" % (STAGING, index // 64, index)

    def killed_mid_swap(self, name):
        """A run killed a third of the way through the swaps; True when the
        kill left a journal with files still staged."""
        olds = [i for i, (entry, _) in enumerate(self.pkg.entries) if entry in self.pkg.old]
        trigger = self.backup_of(olds[len(olds) // 3])
        for attempt in range(3):
            self.reset(self.pkg)
            ready = os.path.join(self.work, "killer.ready")
            result = os.path.join(self.work, "killer.result")
            for p in (ready, result):
                if os.path.exists(p):
                    os.remove(p)
            killer = wt.start(FAULTTOOL, ["kill", "autoupdate.exe", wt.to_windows_path(self.path(trigger)), "0",
                                          "60000", wt.to_windows_path(ready), wt.to_windows_path(result)])
            if not wt.wait_for(lambda: os.path.exists(ready), 30, 0.02):
                raise RuntimeError("the kill helper did not start")
            proc = self.updater.start(env=EN)
            try:
                killer.wait(timeout=90)
            finally:
                _end(killer)
            try:
                proc.wait(timeout=60)
            except Exception:
                wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
                _end(proc)
            staged = glob.glob(os.path.join(self.path(STAGING), "b*", "f*"))
            if os.path.exists(self.path(JOURNAL)) and staged and not os.path.exists(self.path(STAGING + "/commit")):
                print(f"[ INFO ] {name}: killed with {len(staged)} file(s) still staged (attempt {attempt + 1})")
                return True
        return R.check(f"{name}: a kill landed in the middle of the swaps", False)

    def check_complete(self, name):
        wrong = [t for t, data in self.pkg.new.items() if read_file(self.path(t)) != data]
        R.equal(f"{name}: every file new", wrong[:5], [])
        want = dict(OLD_LEDGER)
        want[self.pkg.section] = self.pkg.digest
        R.equal(f"{name}: the package recorded", self.updater.ledger(), want)
        left = [n for n in OWN_NAMES if os.path.exists(self.path(n))]
        R.equal(f"{name}: nothing of the installation left", left, [])

    def set_aside(self):
        """{relative path: bytes} of everything under the set-aside folders."""
        kept = {}
        for folder in glob.glob(self.path("~autoupdate.set-aside-*")):
            for root, _, files in os.walk(folder):
                for f in files:
                    p = os.path.join(root, f)
                    kept[os.path.relpath(p, folder).replace(os.sep, "/")] = read_file(p)
        return kept

    def swapped_in(self):
        """The entries with an old file whose new file is in place now."""
        return [e for e, _ in self.pkg.entries if e in self.pkg.old and read_file(self.path(e)) == self.pkg.new[e]]


def staging_deleted(rig, pkg):
    name = "staging folder deleted after a kill"
    rig.pkg = pkg
    if not rig.killed_mid_swap(name):
        return
    shutil.rmtree(rig.path(STAGING))
    text = rig.run(f"{name}, run 1")
    R.check(f"{name}, run 1: the rollback went as far as it could, the folder said mixed",
            "recovery: the client folder is mixed" in text, text[-1500:])
    R.check(f"{name}, run 1: the package installed over it", "installed, digest verified" in text, text[-800:])
    rig.run(f"{name}, run 2")
    rig.check_complete(name)


def client_wrote_into_a_new_folder(rig, pkg):
    name = "client wrote into a folder the package made"
    rig.pkg = pkg
    if not rig.killed_mid_swap(name):
        return
    R.check(f"{name}: cfg is the package's folder now", os.path.isdir(rig.path("cfg")))
    user = b"the client's own settings \x00\x01\xfe"
    with open(rig.path("cfg/user.dat"), "wb") as f:
        f.write(user)
    swapped = rig.swapped_in()
    if not R.check(f"{name}: a file already swapped in", bool(swapped)):
        return
    rewritten = swapped[0]
    mine = b"rewritten by the client after the kill"
    with open(rig.path(rewritten), "wb") as f:
        f.write(mine)
    text = rig.run(f"{name}, run 1")
    R.check(f"{name}, run 1: went back, setting aside what it could not place",
            "recovery: installation rolled back as far as the folder allows" in text and
            "set aside in ~autoupdate.set-aside-" in text, text[-1500:])
    rig.run(f"{name}, run 2")
    rig.check_complete(name)
    R.equal(f"{name}: cfg/user.dat keeps its bytes", read_file(rig.path("cfg/user.dat")), user)
    kept = rig.set_aside()
    R.equal(f"{name}: the old cfg set aside", kept.get("old/cfg"), pkg.old["cfg"])
    R.equal(f"{name}: the rewritten file set aside", kept.get("found/" + rewritten), mine)


def committed_then_ledger_held(rig, pkg):
    name = "journal held at its deletion, then update.ini held"
    rig.reset(pkg)
    ready = os.path.join(rig.work, "lockwhen.ready")
    release = os.path.join(rig.work, "lockwhen.release")
    for p in (ready, release):
        if os.path.exists(p):
            os.remove(p)
    journal = wt.to_windows_path(rig.path(JOURNAL))
    locker = wt.start(FAULTTOOL, ["lock-when", journal, journal, wt.to_windows_path(ready),
                                  wt.to_windows_path(release), "300000"])
    if not wt.wait_for(lambda: os.path.exists(ready), 30, 0.02):
        raise RuntimeError("the lock helper did not start")
    try:
        text = rig.run(f"{name}, run A")
    finally:
        open(release, "w").close()
        locker.wait(timeout=30)
    R.check(f"{name}, run A: the journal could not be deleted",
            "the install journal could not be deleted (Win32 error 32)" in text, text[-800:])
    R.check(f"{name}, run A: the journal and the commit mark stay",
            os.path.exists(rig.path(JOURNAL)) and os.path.exists(rig.path(STAGING + "/commit")))
    with holders.hold_file(rig.path("update.ini"), rig.work):
        text = rig.run(f"{name}, run B")
        R.check(f"{name}, run B: committed, only forward", "past its commit point" in text and
                "rolled back" not in text, text[-1200:])
    wrong = [t for t, data in pkg.new.items() if read_file(rig.path(t)) != data]
    R.equal(f"{name}, run B: nothing taken back", wrong[:5], [])
    text = rig.run(f"{name}, run C")
    R.check(f"{name}, run C: only cleaned", "recovery: installation already recorded, only cleaned up" in text,
            text[-800:])
    rig.check_complete(name)


def names_folded_beyond_ascii(rig, pkg):
    name = "names folded beyond ASCII"
    rig.reset(pkg)
    text = rig.run(f"{name}, run 1")
    R.check(f"{name}, run 1: installed at once", "installed, digest verified" in text and "rolled back" not in text,
            text[-800:])
    R.equal(f"{name}: one file of the two folded names", sorted(os.listdir(rig.path("d"))), ["\u00e4.txt"])
    rig.run(f"{name}, run 2")
    rig.check_complete(name)


def locks_held(rig, pkg):
    exe = wt.to_windows_path(wt.client_dir()) + "\\" + ur.PRODUCT + ".exe"
    mutex = holders.mutex_name(exe)
    partial_lock = os.path.join(ur.partial_dir(), "~autoupdate.lock")
    cases = [("the mutex kept from this updater", lambda: holders.hold_object("denied-mutex", mutex, rig.work)),
             ("the client folder's lock file held", lambda: hold_lock_file(rig, rig.path("~autoupdate.lock"))),
             ("the partial downloads' lock file held", lambda: hold_lock_file(rig, partial_lock))]
    for name, hold in cases:
        rig.reset(pkg)
        with hold():
            text = rig.run(f"{name}, while held", locked_out=True)
            R.equal(f"{name}: nothing installed", rig.updater.ledger(), OLD_LEDGER)
            R.check(f"{name}: the client not started", "client started" not in text and
                    "client not started" not in text, text[-600:])
        rig.run(f"{name}, once let go")
        rig.check_complete(name)
    name = "an event of the mutex's name"
    rig.reset(pkg)
    with holders.hold_object("event", mutex, rig.work):
        text = rig.run(name)
    R.check(f"{name}: the run went on without the mutex", "going on without it" in text, text[-600:])
    rig.check_complete(name)


class hold_lock_file:
    """A lock file made and held by another process (the file must exist to be held)."""

    def __init__(self, rig, path):
        self.rig = rig
        self.path = path
        self.held = None

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        open(self.path, "w").close()
        self.held = holders.hold_file(self.path, self.rig.work).__enter__()
        return self

    def __exit__(self, *exc):
        self.held.__exit__(*exc)
        if os.path.exists(self.path):
            os.remove(self.path)
        return False


def main():
    work = tempfile.mkdtemp(prefix="between-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    kit = main_package(packages)
    fold = folding_package(packages)
    certs = os.path.join(wt.build_path(), "test-certs")
    svc = UpdateService(certs_dir=certs, port=ur.service_port(), packages_dir=packages, time_limit=900).start()
    t0 = time.monotonic()
    try:
        rig = Rig(work, svc)
        staging_deleted(rig, kit)
        client_wrote_into_a_new_folder(rig, kit)
        committed_then_ledger_held(rig, kit)
        names_folded_beyond_ascii(rig, fold)
        locks_held(rig, kit)
        print("[ INFO ] %.0f s" % (time.monotonic() - t0))
    finally:
        svc.stop()
        wt.reset_client_dir()
        shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
