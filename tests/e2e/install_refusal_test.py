"""Packages whose entries pass the name rules but cannot all be placed, with
the real autoupdate.exe under Wine against the test update service. Each is
refused before the first move: every file of the client stays old, nothing is
recorded, no journal or staging folder is left, the run log says why, and
the run is not held up (the next run checks for updates and fetches the
package again). With the cause gone, the next run installs.

  - a path segment of 300 characters;
  - a whole path past 32,767 characters;
  - a folder that is a link to another file system (under Wine a host
    symlink out of the drive's folder shows as another volume);
  - a file held open by another process without delete sharing.
"""
import hashlib
import io
import os
import shutil
import tempfile
import time
import zipfile

import install_recovery_test as irt
import updaterun as ur
import winetest as wt
from update_service import UpdateService

R = irt.R
EN = irt.EN


class SmallPackage:
    """A deflated package of the given files; old holds the client's files
    before the run."""

    def __init__(self, folder, section, new, old):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in new.items():
                z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)
        data = buf.getvalue()
        self.digest = hashlib.md5(data).hexdigest()
        self.file_name = "%s_%s.zip" % (section, self.digest)
        with open(os.path.join(folder, self.file_name), "wb") as f:
            f.write(data)
        self.new = dict(new)
        self.old = dict(old)


OLD = {"data/d01/f001.txt": b"old 1", "data/d02/f002.txt": b"old 2", "bin/core.dll": b"old core"}
NEW = {"data/d01/f001.txt": b"new 1" * 50, "data/d02/f002.txt": b"new 2" * 50, "bin/core.dll": b"new core" * 500,
       "data/d03/added.txt": b"added"}
LONG_SEGMENT = "data/" + "s" * 300 + ".txt"
LONG_PATH = "deep/" + ("d" * 200 + "/") * 165 + "f.txt"


def requests_of(svc, pkg):
    return len(svc.requests("/packages/" + pkg.file_name))


def refused_run(rig, name, reason, fetches=1):
    """One run that must refuse the package: all old, nothing left, the
    update check made and the package fetched (fetches=0: installed from the
    verified download an earlier run kept), the reason logged."""
    updates = len(rig.svc.requests("/client_api/v1/update"))
    fetched = requests_of(rig.svc, rig.pkg)
    offset = irt.log_size()
    res = rig.updater.run(env=EN, timeout=120)
    text = irt.log_since(offset)
    R.check(f"{name}: ended by itself", not res.timed_out)
    R.equal(f"{name}: the update check made", len(rig.svc.requests("/client_api/v1/update")), updates + 1)
    R.equal(f"{name}: the package fetched", requests_of(rig.svc, rig.pkg), fetched + fetches)
    rig.check_all_old(name)
    line = next((l for l in text.splitlines() if "package not applied: refused" in l), "")
    R.check(f"{name}: the log gives the reason", reason in line, text[-900:])
    R.check(f"{name}: a long name is shortened inside its log line", len(line) < 700, line[:300])
    return line


def installed_run(rig, name):
    res = rig.updater.run(env=EN, timeout=120)
    R.check(f"{name}: ended by itself", not res.timed_out)
    rig.check_complete(name)


def bad_package_case(rig, packages, name, bad_name, reason):
    """The cause is in the package: refused, and again by the next run;
    a package without it installs."""
    new = dict(NEW)
    new[bad_name] = b"cannot be placed"
    rig.pkg = SmallPackage(packages, "kit", new, OLD)
    rig.reset()
    rig.serve()
    refused_run(rig, name, reason)
    # The refused package was verified: the next run takes it from what the
    # first one kept, without fetching it again, and refuses it the same way.
    refused_run(rig, f"{name}, next run", reason, fetches=0)
    rig.pkg = SmallPackage(packages, "kit", NEW, OLD)
    rig.serve()
    installed_run(rig, f"{name}: without it")


def other_volume_case(rig, packages, elsewhere):
    name = "a folder linked to another file system"
    rig.pkg = SmallPackage(packages, "kit", NEW, OLD)
    rig.reset()
    linked = rig.path("data/d02")
    outside = os.path.join(elsewhere, "d02")
    shutil.rmtree(outside, ignore_errors=True)
    shutil.move(linked, outside)
    os.symlink(outside, linked)
    rig.serve()
    line = refused_run(rig, name, "a folder on another volume")
    R.check(f"{name}: the log names the folder", "data/d02" in line or "data\\\\d02" in line, line)
    R.equal(f"{name}: the file beyond the link is old", irt.read_file(os.path.join(outside, "f002.txt")), b"old 2")
    # The cause gone: a real folder in place of the link.
    os.remove(linked)
    shutil.move(outside, linked)
    installed_run(rig, f"{name}: link replaced by a folder")


def locked_case(rig, packages):
    name = "a file open without delete sharing"
    rig.pkg = SmallPackage(packages, "kit", NEW, OLD)
    rig.reset()
    rig.serve()
    rig.lock("bin/core.dll")
    try:
        started = time.monotonic()
        line = refused_run(rig, name, "a file that cannot be replaced")
        R.check(f"{name}: the log names the file and the sharing violation",
                "core.dll" in line and "(Win32 error 32)" in line, line)
        print("[ INFO ] %s: run took %.1f s (the lock waited out for about 2 s)" % (name, time.monotonic() - started))
    finally:
        rig.release()
    installed_run(rig, f"{name}: lock gone")


def main():
    work = tempfile.mkdtemp(prefix="refusal-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    # Another file system than the build's: tmpfs.
    elsewhere = tempfile.mkdtemp(prefix="autoupdate-other-volume-", dir="/dev/shm")
    port = ur.service_port()
    certs = os.path.join(wt.build_path(), "test-certs")
    svc = UpdateService(certs_dir=certs, port=port, packages_dir=packages, time_limit=900).start()
    try:
        rig = irt.Rig(work, svc, SmallPackage(packages, "kit", NEW, OLD))
        bad_package_case(rig, packages, "a path segment of 300 characters", LONG_SEGMENT,
                         "a path segment longer than Windows allows")
        bad_package_case(rig, packages, "a path past 32,767 characters", LONG_PATH,
                         "a path longer than Windows allows")
        other_volume_case(rig, packages, elsewhere)
        locked_case(rig, packages)
    finally:
        svc.stop()
        wt.reset_client_dir()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(elsewhere, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
