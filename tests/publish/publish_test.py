"""The publisher's tool, autoupdate-publish, built for Linux (as vendors build
it, and under the sanitizers) and as a Windows console program, against the
real updater under Wine.

  - the Linux build folds names as the system does: its fold table is the
    Windows build's (CompareStringOrdinal's), unit for unit;
  - keygen: an owner-only key file; the public key it prints is the private
    key's (Python's own Ed25519) and its key id as docs/signed-packages.md
    defines it;
  - pack: two runs, and the other builds, give the same bytes; the
    signature checks out with Python's Ed25519 over the message of
    docs/signed-packages.md;
    a folder the updater would not install as it stands is refused, each
    file named with its rule, and nothing is written;
  - credentials: the file it writes lets the run's update check pass the
    test service's signature check;
  - one whole run of the updater built with two keys over two packed
    packages and a table of bad packages, one for each rule: the packed
    packages are installed, and for every package the verdict of `verify`
    (both builds) is what the updater did with it.
"""
import hashlib
import io
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

import package_signing as ps
import updaterun as ur
import winetest as wt
from update_service import UpdateService

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

R = wt.Results()


def public_of(private):
    return Ed25519PrivateKey.from_private_bytes(private).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
# The Linux build under the sanitizers, and as a vendor builds it.
NATIVE_TOOL = wt.build_path("native", "autoupdate-publish")
LINUX_TOOL = wt.build_path("publish-linux", "autoupdate-publish")
WINDOWS_TOOL = wt.build_path("publish", "autoupdate-publish.exe")
MAX_ENTRIES = int(wt.cmake_cache("AUTOUPDATE_MAX_PACKAGE_ENTRIES"))
MAX_NAME_BYTES = int(wt.cmake_cache("AUTOUPDATE_MAX_ENTRY_NAME_BYTES"))


def native(*args, cwd=None, env=None):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run([NATIVE_TOOL, *args], cwd=cwd, env=e, capture_output=True, text=True, timeout=300)


def windows(*args, cwd=None):
    proc = wt.run(WINDOWS_TOOL, list(args), cwd=cwd, timeout=300)
    proc.stdout = proc.stdout.decode("utf-8", "replace")
    proc.stderr = proc.stderr.decode("utf-8", "replace")
    return proc


def key_file(folder, name, private):
    """A key file of the tool's form for a raw 32-byte private key."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(private.hex() + "\n")
    return path


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def written(proc):
    """The package file a pack or sign run wrote."""
    for line in proc.stdout.splitlines():
        if line.startswith("wrote "):
            return line.split()[1]
    return None


def zip_of(entries):
    """An archive of (name, data) pairs in order, names stored as given."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)
    return buf.getvalue()


def served_name(section, data):
    return "%s_%s.zip" % (section, hashlib.md5(data).hexdigest())


def check_fold(work):
    """The Linux build folds names as the system does: its table against the
    Windows build's, which is CompareStringOrdinal's."""
    linux_table = os.path.join(work, "fold-linux.bin")
    windows_table = os.path.join(work, "fold-windows.bin")
    subprocess.run([wt.build_path("native", "publish_fold_dump"), linux_table], check=True, timeout=60)
    wt.run(wt.build_path("tests", "publish", "publish_fold_dump.exe"), [wt.to_windows_path(windows_table)],
           check=True, timeout=60)
    a = open(linux_table, "rb").read()
    b = open(windows_table, "rb").read()
    differ = [i // 2 for i in range(0, min(len(a), len(b)), 2) if a[i:i + 2] != b[i:i + 2]]
    R.check("fold: the Linux build folds every UTF-16 unit as the system does",
            len(a) == len(b) == 2 * 65536 and not differ, "%d units differ: %s" % (len(differ),
                                                                                 [hex(u) for u in differ[:20]]))


def check_keygen(work):
    out = native("keygen", "--out", "k.key", cwd=work)
    R.equal("keygen: exit code", out.returncode, 0)
    path = os.path.join(work, "k.key")
    R.equal("keygen: the key file is its owner's alone", stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0)
    private = bytes.fromhex(open(path).read().strip())
    public = public_of(private)
    R.check("keygen: prints the public key of the private one", "public key: " + public.hex() in out.stdout,
            out.stdout)
    R.check("keygen: prints its key id (SHA-256 of the key, first 8 bytes)",
            "key id: " + hashlib.sha256(public).digest()[:8].hex() in out.stdout, out.stdout)
    again = native("keygen", "--out", "k.key", cwd=work)
    R.check("keygen: never overwrites a key file", again.returncode != 0 and open(path).read().strip() == private.hex(),
            again.stderr)
    win = windows("keygen", "--out", "kw.key", cwd=work)
    R.equal("keygen (Windows build): exit code", win.returncode, 0)
    R.check("keygen (Windows build): a key file", len(open(os.path.join(work, "kw.key")).read().strip()) == 64)
    return path


def check_signature_independently(what, path, section, public):
    """The format of docs/signed-packages.md checked with Python alone."""
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    comment = data[end + 22:]
    length = int.from_bytes(data[end + 20:end + 22], "little")
    R.equal(f"{what}: the comment ends the file", length, len(comment))
    fields = comment.decode("ascii").split(" ")
    R.equal(f"{what}: the comment's fields", fields[:2] + [fields[2]], ["autoupdate-signature", "1",
                                                                       hashlib.sha256(public).digest()[:8].hex()])
    unsigned = data[:end + 20] + b"\0\0"
    message = b"autoupdate package 1\n" + section.encode() + b"\n" + hashlib.sha256(unsigned).hexdigest().encode() + b"\n"
    try:
        Ed25519PublicKey.from_public_bytes(public).verify(bytes.fromhex(fields[3]), message)
        ok = True
    except Exception as e:  # noqa: BLE001
        ok = repr(e)
    R.equal(f"{what}: Python's Ed25519 verifies the signature", ok, True)
    R.equal(f"{what}: named for its MD5", os.path.basename(path), served_name(section, data))


def check_pack(work, key1, public1):
    old = os.path.join(work, "client-old")
    new = os.path.join(work, "client-new")
    write_tree(old, {"Corvalindeth.exe": b"old client", "data/kept.txt": b"kept", "data/gone.txt": b"gone",
                     "Docs/Old.TXT": b"old"})
    write_tree(new, {"Corvalindeth.exe": ur.testclient_bytes("testclient"), "data/kept.txt": b"kept",
                     "data/new.txt": b"new\r\n" * 100, "docs/old.txt": b"changed",
                     "skins.zip": ur.zip_bytes({"skins/dark.txt": b"dark\r\n"})})
    outs = []
    for n in (1, 2):
        out_dir = os.path.join(work, "pack%d" % n)
        os.makedirs(out_dir)
        if n == 2:
            # Nothing of the moment enters the bytes: not the files' times,
            # not the time zone, not the umask.
            for root, _, names in os.walk(new):
                for f in names:
                    os.utime(os.path.join(root, f), (1234567890, 1234567890))
        env = {"TZ": "Asia/Kathmandu"} if n == 2 else {"TZ": "UTC"}
        old_umask = os.umask(0o077 if n == 2 else 0o022)
        try:
            outs.append(native("pack", "--name", "core", "--new", new, "--old", old, "--key", key1, "--out-dir",
                               out_dir, env=env))
        finally:
            os.umask(old_umask)
    R.equal("pack: exit code", [o.returncode for o in outs], [0, 0])
    paths = [written(o) for o in outs]
    R.check("pack: wrote a package", all(paths), outs[0].stdout + outs[0].stderr)
    if not all(paths):
        return None
    first = open(paths[0], "rb").read()
    R.check("pack: two runs give the same bytes", first == open(paths[1], "rb").read())
    win_dir = os.path.join(work, "packw")
    os.makedirs(win_dir)
    win = windows("pack", "--name", "core", "--new", wt.to_windows_path(new), "--old", wt.to_windows_path(old),
                  "--key", wt.to_windows_path(key1), "--out-dir", wt.to_windows_path(win_dir))
    linux_dir = os.path.join(work, "packl")
    linux = subprocess.run([LINUX_TOOL, "pack", "--name", "core", "--new", new, "--old", old, "--key", key1,
                            "--out-dir", linux_dir], capture_output=True, text=True, timeout=300)
    R.check("pack (Linux build as vendors build it): the same bytes",
            linux.returncode == 0 and written(linux) and open(written(linux), "rb").read() == first,
            linux.stdout + linux.stderr)
    win_files = os.listdir(win_dir)
    R.check("pack (Windows build): the same bytes as on Linux",
            win.returncode == 0 and len(win_files) == 1 and open(os.path.join(win_dir, win_files[0]), "rb").read() == first,
            win.stdout + win.stderr)
    names = zipfile.ZipFile(paths[0]).namelist()
    R.equal("pack: the new and changed files, in name order", names,
            ["Corvalindeth.exe", "data/new.txt", "docs/old.txt", "skins.zip"])
    R.check("pack: lists what the package cannot remove", "  data/gone.txt" in outs[0].stdout, outs[0].stdout)
    R.check("pack: a renamed case is no removal", "Docs/Old.TXT" not in outs[0].stdout, outs[0].stdout)
    check_signature_independently("pack", paths[0], "core", public1)

    bad = os.path.join(work, "client-bad")
    write_tree(bad, {"ok.txt": b"fine", "update.ini": b"[x]", "data/aux.txt": b"device", "notes.zip.txt": b"junk",
                     "Readme.TXT": b"one", "readme.txt": b"two"})
    bad_dir = os.path.join(work, "packbad")
    os.makedirs(bad_dir)
    refused = native("pack", "--name", "bad", "--new", bad, "--key", key1, "--out-dir", bad_dir)
    R.check("pack: refuses what the updater would not install", refused.returncode == 1, refused.stdout)
    for name, rule in (("update.ini", "keeps for itself"), ("data/aux.txt", "device name"),
                       ("notes.zip.txt", "nested archive"), ("Readme.TXT", "for one name")):
        R.check(f"pack: names {name[:20]} and its rule",
                any(name in line and rule in line for line in refused.stderr.splitlines()), refused.stderr)
    R.check("pack: passes the file that breaks no rule", "ok.txt" not in refused.stderr, refused.stderr)
    R.equal("pack: writes nothing when it refuses", os.listdir(bad_dir), [])
    return paths[0], first


def bad_packages(work, key1, key2, key3, good_data):
    """(case, file name, what the updater does: "installs", "drops" or
    "refuses") for a table of packages, one for each rule, each signed
    correctly unless the signature is the rule."""
    folder = os.path.join(work, "packages")
    cases = []

    def signed(case, section, archive, outcome, key=key1, sign_as=None):
        src = os.path.join(work, "unsigned-" + case.replace(" ", "-") + ".zip")
        with open(src, "wb") as f:
            f.write(archive)
        out = native("sign", "--name", sign_as or section, "--key", key, "--out-dir", folder, src)
        path = written(out)
        if not path:
            raise RuntimeError(f"{case}: sign failed: {out.stdout} {out.stderr}")
        if sign_as:
            data = open(path, "rb").read()
            os.remove(path)
            path = os.path.join(folder, served_name(section, data))
            with open(path, "wb") as f:
                f.write(data)
        cases.append((case, os.path.basename(path), outcome))
        return path

    def raw(case, section, data, outcome, name=None):
        file_name = name or served_name(section, data)
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
        cases.append((case, file_name, outcome))

    ok = [("ok.txt", b"fine")]
    signed("signed by the second key", "second", zip_of(ok + [("second.txt", b"2")]), "installs", key=key2)
    signed("unsafe name", "unsafe", zip_of(ok + [("../evil.txt", b"x")]), "refuses")
    signed("device name", "device", zip_of(ok + [("data/aux.txt", b"x")]), "refuses")
    signed("reserved name", "reserved", zip_of(ok + [("update.ini", b"[x]\r\n")]), "refuses")
    signed("names Windows folds to one", "folded", zip_of(ok + [("Readme.TXT", b"1"), ("readme.txt", b"2")]),
           "drops")
    signed("names Windows folds to one beyond ASCII", "foldedu",
           zip_of(ok + [("d/\u00c4.txt", b"1"), ("d/\u00e4.txt", b"2")]), "drops")
    signed("names Windows keeps apart", "apart", zip_of(ok + [("STRASSE.txt", b"1"), ("stra\u00dfe.txt", b"2")]),
           "installs")
    signed("named like an archive but none", "notzip", zip_of(ok + [("notes.zip.txt", b"junk")]), "drops")
    signed("a file where a folder is needed", "clash", zip_of(ok + [("a", b"file"), ("a/b.txt", b"x")]), "refuses")
    signed("long name segment", "longseg", zip_of(ok + [("s" * 300 + ".txt", b"x")]), "refuses")
    damaged = bytearray(zip_of([("big.txt", b"abcdefgh" * 1000)]))
    at = damaged.find(b"big.txt") + len("big.txt") + 10
    damaged[at] ^= 0xFF
    signed("damaged entry", "damaged", bytes(damaged), "refuses")
    signed("more entries than the cap", "entries",
           zip_of([("e/%05d" % i, b"") for i in range(MAX_ENTRIES + 1)]), "refuses")
    per = 240
    signed("more name bytes than the cap", "names",
           zip_of([("n/%04d" % i + "n" * (per - 6), b"") for i in range(MAX_NAME_BYTES // per + 1)]), "refuses")
    raw("not an archive", "junk", os.urandom(4096), "refuses")
    raw("digest that is not the file's", "digest", good_data, "refuses",
        name="digest_%s.zip" % ("0" * 32))
    raw("no signature", "unsigned", zip_of(ok + [("u.txt", b"u")]), "refuses")
    signed("a key the build does not name", "thirdkey", zip_of(ok + [("t.txt", b"t")]), "refuses", key=key3)
    path = signed("signed as another package", "patch9", zip_of(ok + [("p.txt", b"p")]), "refuses", sign_as="patch3")
    data = open(path, "rb").read()
    one = signed("one byte changed", "changed", zip_of(ok + [("c.txt", b"c")]), "refuses")
    cases.pop()
    changed = bytearray(open(one, "rb").read())
    os.remove(one)
    changed[10] ^= 0x01  # the first entry's time in its local header: no CRC covers it
    raw("one byte changed", "changed", bytes(changed), "refuses")
    after = signed("bytes after the comment", "after", zip_of(ok + [("b.txt", b"b")]), "refuses")
    cases.pop()
    data = open(after, "rb").read() + b"\0"
    os.remove(after)
    raw("bytes after the comment", "after", data, "refuses")
    return folder, cases


# What the run log and verify each say of a case: words of the reason.
REASONS = {
    "unsafe name": ("unsafe or reserved entry name: ../evil.txt", '"../evil.txt": a name the updater will not write'),
    "device name": ("unsafe or reserved entry name: data/aux.txt", "device name"),
    "reserved name": ("unsafe or reserved entry name: update.ini", "keeps for itself"),
    "names Windows folds to one": ("installed", "for one name"),
    "names Windows folds to one beyond ASCII": ("installed", "for one name"),
    "named like an archive but none": ("notes.zip.txt: named like an archive but is none", "the updater skips it"),
    "a file where a folder is needed": ("a file where a folder is", "needs a folder"),
    "long name segment": ("a path segment longer than Windows allows", "UTF-16 units"),
    "damaged entry": ("could not be read whole", "CRC"),
    "more entries than the cap": ("more than the %d entries" % MAX_ENTRIES, "more than the %d entries" % MAX_ENTRIES),
    "more name bytes than the cap": ("more than the %d bytes of entry names" % MAX_NAME_BYTES,
                                     "more than the %d bytes of entry names" % MAX_NAME_BYTES),
    "not an archive": ("signature refused: no signature", "no signature"),
    "digest that is not the file's": ("digest mismatch", "not the digest its name carries"),
    "no signature": ("signature refused: no signature", "no signature"),
    "a key the build does not name": ("signature refused: unknown key", "unknown key"),
    "signed as another package": ("signature does not verify", "signature does not verify"),
    "one byte changed": ("signature does not verify", "signature does not verify"),
    "bytes after the comment": ("bytes after the comment", "bytes after the comment"),
}


def verdicts(output, names):
    """Each package file's verdict in a verify run's output, with the lines
    that follow it."""
    found = {}
    current = None
    for line in output.splitlines():
        head = line.split(": ")[0]
        name = next((n for n in names if head == n or head.endswith("/" + n) or head.endswith("\\" + n)), None)
        if name and not line.startswith(" "):
            current = name
            found[name] = ["the updater installs it" in line, ""]
        elif current:
            found[current][1] += line + "\n"
    return found


def log_blocks(text, names):
    """The run log's lines about each package: from the first line naming
    it to the first line naming the next one."""
    blocks = {}
    current = None
    for line in text.splitlines():
        named = next((n for n in names if "/packages/" + n in line), None)
        if named and named != current:
            current = named
            blocks.setdefault(current, "")
        if current:
            blocks[current] += line + "\n"
    return blocks


def main():
    work = tempfile.mkdtemp(prefix="publish-", dir=wt.build_path())
    # The two keys the test updater names.
    key1 = key_file(work, "test1.key", ps.seed(1))
    key2 = key_file(work, "test2.key", ps.seed(2))
    public1 = ps.public_key(1)
    keys = ps.public_hex(1) + ";" + ps.public_hex(2)

    check_fold(work)
    key3 = check_keygen(work)
    packed = check_pack(work, key1, public1)
    if not packed:
        return R.finish()
    core_path, core_data = packed
    folder, cases = bad_packages(work, key1, key2, key3, core_data)
    core_name = os.path.basename(core_path)
    shutil.copy(core_path, os.path.join(folder, core_name))
    cases.insert(0, ("packed", core_name, "installs"))

    # The tool's verdicts, all packages in one process of each build.
    names = [name for _, name, _ in cases]
    by_native = verdicts(native("verify", "--keys", keys, *names, cwd=folder).stdout, names)
    win = windows("verify", "--keys", keys, *names, cwd=folder)
    by_windows = verdicts(win.stdout, names)

    rig = ur.UpdaterRig("publish")
    shutil.copy(wt.build_path("autoupdate-twokeys.exe"), rig.exe)
    rig.reset_client()
    credentials = native("credentials", "--app-key", ur.APP_KEY, "--sign-secret", ur.SIGN_SECRET,
                         "--out", os.path.join(rig.updater_dir, "autoupdate.ini"))
    R.equal("credentials: exit code", credentials.returncode, 0)
    adk = open(os.path.join(rig.updater_dir, "autoupdate.ini")).read()
    R.check("credentials: a new random AES key", "adk=" + ur.CRED_KEY not in adk, adk)
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=folder, record_path=os.path.join(work, "requests.jsonl"), time_limit=600) as svc:
        rig.trust(svc.ca_file)
        base = svc.url("main")
        svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.3.0",
                "sections": ";".join(f"{base}/packages/{name}" for name in names)}}}})
        offset = os.path.getsize(wt.run_log_path()) if os.path.exists(wt.run_log_path()) else 0
        result = rig.run(env=EN, timeout=240)
        checks = [r.get("check") for r in svc.records() if r.get("kind") == "request" and r.get("check")]
    R.check("run: ended by itself", not result.timed_out)
    R.check("credentials: the update check passed the service's signature check",
            len(checks) == 1 and checks[0].get("ok"), checks)
    with open(wt.run_log_path(), "rb") as f:
        f.seek(offset)
        blocks = log_blocks(f.read().decode("utf-8", "replace"), names)
    ledger = rig.ledger()
    files = set(ur.client_files(rig.client_dir))
    R.check("pack: the packed package installed: its files", {"Corvalindeth.exe", "data/new.txt", "docs/old.txt",
                                                            "skins/dark.txt"} <= files, sorted(files))
    R.equal("pack: the nested archive is unpacked, not written", "skins.zip" in files, False)
    R.check("pack: the client it installed was started", len(rig.wait_launches(1)) == 1)
    for case, name, outcome in cases:
        section, digest = name.split("_", 1)
        digest = digest[:-len(".zip")]
        recorded = ledger.get(section) == digest
        R.equal(f"{case}: the updater {'records' if outcome != 'refuses' else 'refuses'} it", recorded,
                outcome != "refuses")
        native_verdict = by_native.get(name, [None, ""])
        R.equal(f"{case}: verify says whether it installs as it stands", native_verdict[0], outcome == "installs")
        R.equal(f"{case}: verify (Windows build) agrees", by_windows.get(name, [None])[0], outcome == "installs")
        if case in REASONS:
            log_words, verify_words = REASONS[case]
            R.check(f"{case}: the run log gives the reason", log_words in blocks.get(name, ""), blocks.get(name))
            R.check(f"{case}: verify gives the same reason", verify_words in native_verdict[1], native_verdict[1])
    R.check("names Windows folds to one: only one of them is there",
            len([f for f in files if f.lower() == "readme.txt"]) == 1, sorted(files))
    R.equal("named like an archive but none: skipped", "notes.zip.txt" in files, False)
    R.equal("names Windows folds to one beyond ASCII: only the later one is there",
            sorted(f for f in files if f.startswith("d/")), ["d/\u00e4.txt"])
    R.check("names Windows keeps apart: both are there", {"STRASSE.txt", "stra\u00dfe.txt"} <= files, sorted(files))
    shutil.rmtree(work, ignore_errors=True)
    return R.finish()


if __name__ == "__main__":
    sys.exit(main())
