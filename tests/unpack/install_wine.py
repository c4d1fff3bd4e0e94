"""Package installation, the ledger write and package download under Wine.

Every archive is made here with Python's zipfile; install_probe.exe runs all
installation cases in one Wine process, the ledger cases in a second and all
download cases in a third, against the test update service on loopback. The
checks look at the files from the Linux side.
"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

import winetest

PROBE = winetest.build_path("tests", "unpack", "install_probe.exe")


# ---------------------------------------------------------------- archives
def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name or ZipInfo, bytes); names are kept exactly as given."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            info = name
            if not isinstance(info, zipfile.ZipInfo):
                info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
                info.compress_type = compression
            z.writestr(info, data)
    return buf.getvalue()


def stored_info(name):
    info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
    info.compress_type = zipfile.ZIP_STORED
    return info


def damage_entry(archive, name):
    """Flips one data byte of a stored entry, so that its CRC no longer holds."""
    data = bytearray(archive)
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.getinfo(name)
    off = info.header_offset
    name_len = int.from_bytes(data[off + 26:off + 28], "little")
    extra_len = int.from_bytes(data[off + 28:off + 30], "little")
    data[off + 30 + name_len + extra_len] ^= 0xFF
    return bytes(data)


def forge_sizes(archive, size=0xFFFFFFF0):
    """Makes every central-directory record of the archive declare size
    uncompressed bytes: only the declarations change, as a hostile package
    would have them."""
    data = bytearray(archive)
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        data[pos + 24:pos + 28] = size.to_bytes(4, "little")
        pos = data.find(b"PK\x01\x02", pos + 46)
    return bytes(data)


def damage_directory(archive):
    """Makes the end record declare a directory one byte longer, running into
    the end record itself: libzip finds the archive but reports it
    inconsistent (ZIP_ER_INCONS), not as no archive."""
    data = bytearray(archive)
    end = data.rfind(b"PK\x05\x06")
    size = int.from_bytes(data[end + 12:end + 16], "little")
    data[end + 12:end + 16] = (size + 1).to_bytes(4, "little")
    return bytes(data)


def empty_entries(prefix, count, name_length=0):
    """An archive of count empty stored files, names padded to name_length."""
    return make_zip([((prefix + "%06d" % i).ljust(name_length, "n"), b"") for i in range(count)],
                    compression=zipfile.ZIP_STORED)


def with_attributes(name, dos_attributes):
    info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
    info.create_system = 0  # made on DOS/Windows
    info.external_attr = dos_attributes
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


# What the installation keeps for itself in the client folder while it works.
OWN_NAMES = ("~autoupdate.staging", "~autoupdate.journal", "~autoupdate.journal.tmp", "update.ini.new")


def tree(folder):
    """{relative path with "/": bytes or None for a folder} below folder."""
    out = {}
    if not os.path.isdir(folder):
        return out
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                out[os.path.relpath(os.path.join(root, f), folder)] = fh.read()
    return out


def run_probe(probe, script, cwd, timeout):
    """Runs the probe over a command file; returns its result lines. Output goes
    to files, not pipes: Wine's helper processes may inherit the handles and
    hold a pipe open long after the probe has ended."""
    results = script + ".out"
    log = script + ".log"
    with open(log, "wb") as logf:
        subprocess.run([winetest.WINE, probe, winetest.to_windows_path(script),
                        winetest.to_windows_path(results)],
                       stdout=logf, stderr=logf, cwd=cwd, timeout=timeout)
    lines = []
    if os.path.exists(results):
        with open(results, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    return lines, log


def show_log(log):
    with open(log, "rb") as f:
        sys.stderr.write(f.read().decode(errors="replace")[-4000:])


def files_only(t):
    return {k: v for k, v in t.items() if v is not None}


# ---------------------------------------------------------------- extraction
class ExtractCase:
    """One package installed into a fresh client folder (out/). again: more
    probe steps on the same folder afterwards, each ("extract", want result)
    or ("unrecord", section); their result lines are checked in order."""

    def __init__(self, name, archive, want, want_files=None, prepare=None, check=None, record=None,
                 again=(), untouched=False):
        self.name = name
        self.archive = archive        # bytes, or None for a missing archive
        self.want = want              # the probe's result word
        self.want_files = want_files  # exact {path: bytes} of out/, or None
        self.prepare = prepare        # fn(out) before the run
        self.check = check            # fn(case, results) after the run
        self.record = record          # (section, digest) to record, or None
        self.again = list(again)
        self.untouched = untouched    # out/ must be exactly as prepared
        self.before = None
        self.dir = None

    @property
    def out(self):
        return os.path.join(self.dir, "out")

    @property
    def pkg(self):
        return os.path.join(self.dir, "pkg.zip")

    def commands(self):
        record = list(self.record) if self.record else []
        line = lambda: "\t".join(["extract", winetest.to_windows_path(self.pkg),
                                  winetest.to_windows_path(self.out)] + record)
        out = [line()]
        for step in self.again:
            if step[0] == "extract":
                out.append(line())
            else:
                out.append("\t".join(["unrecord", winetest.to_windows_path(self.out), step[1]]))
        return out

    def wanted_lines(self):
        out = ["extract " + self.want]
        for step in self.again:
            out.append("extract " + step[1] if step[0] == "extract" else "unrecord 1")
        return out


def is_read_only(path):
    return not os.stat(path).st_mode & 0o222


def extraction_cases(work):
    cases = []
    evil = b"written outside the target"

    # The updater's own name, at the root only, in any letter case.
    cases.append(ExtractCase("name rule at the root", make_zip([
        ("autoupdate.exe", b"first updater"),
        ("AutoUpdate.EXE", b"second updater"),
        ("bin/autoupdate.exe", b"kept in bin"),
        ("Corvalindeth.exe", b"client"),
    ]), "installed", {"autoupdatecpy.exe": b"second updater", "bin/autoupdate.exe": b"kept in bin",
                      "Corvalindeth.exe": b"client"}))

    inner = make_zip([("z.txt", b"never opened")])
    cases.append(ExtractCase("nested archive one level deep", make_zip([
        ("data.zip", make_zip([("a.txt", b"alpha"), ("inner.zip", inner)])),
    ]), "installed", {"a.txt": b"alpha", "inner.zip": inner}))

    cases.append(ExtractCase("'.zip' anywhere in the name is an archive", make_zip([
        ("notes.zip.txt", make_zip([("n.txt", b"from notes"), ("AUTOUPDATE.exe", b"nested updater"),
                                    ("sub/deep/b.txt", b"nested folder")],
                                   compression=zipfile.ZIP_STORED)),
        ("plain.txt", b"plain"),
    ]), "installed", {"n.txt": b"from notes", "autoupdatecpy.exe": b"nested updater",
                      "sub/deep/b.txt": b"nested folder", "plain.txt": b"plain"}))

    # An entry named like an archive that holds plain text is skipped; the
    # package still counts as installed and is recorded.
    def check_recorded(case, r):
        r.equal(case.name + ": recorded", read_ledger(case.out), {"notes": "0a1b"})

    cases.append(ExtractCase("notes.zip.txt holding plain text", make_zip([
        ("readme.txt", b"read me"), ("notes.zip.txt", b"release notes, plain text\r\n"),
        ("docs/guide.txt", b"guide"),
    ]), "installed", {"readme.txt": b"read me", "docs/guide.txt": b"guide"}, record=("notes", "0a1b"),
        check=check_recorded))

    core = make_zip([("x.txt", b"inside CORE.ZIP")])
    cases.append(ExtractCase("upper-case .ZIP is a file", make_zip([("CORE.ZIP", core)]),
                             "installed", {"CORE.ZIP": core}))

    # A nested archive larger than what is read into memory is read from a
    # spool file in the staging folder, which goes afterwards.
    big_inner = os.urandom(9 * 1024 * 1024)
    spooled = make_zip([("big/inner.bin", big_inner), ("big/small.txt", b"small")],
                       compression=zipfile.ZIP_STORED)
    cases.append(ExtractCase("nested archive past the memory bound", make_zip([
        ("before.txt", b"before"), ("large.zip", spooled), ("after.txt", b"after")],
        compression=zipfile.ZIP_STORED), "installed",
        {"before.txt": b"before", "big/inner.bin": big_inner, "big/small.txt": b"small", "after.txt": b"after"}))

    # Formats, folders, names, times and attributes.
    big = os.urandom(3 * 1024 * 1024 + 123) + b"\0" * (2 * 1024 * 1024)
    dated = zipfile.ZipInfo("dated.txt", (2019, 5, 6, 7, 8, 10))
    unix_ro = zipfile.ZipInfo("unix-ro.txt", (2021, 3, 4, 5, 6, 8))
    unix_ro.create_system = 3
    unix_ro.external_attr = (0o100444 << 16) | 0x01  # Info-ZIP's DOS byte
    formats = [
        ("empty/", b""),
        ("deep/a/b/c.txt", b"deep"),
        ("back\\slash\\d.txt", b"backslashes"),
        ("数据/说明.txt", "中文内容".encode("utf-8")),
        ("big.bin", big),
        (stored_info("stored.bin"), b"stored bytes " * 1000),
        ("zero.bin", b""),
        (dated, b"dated"),
        (with_attributes("ro.txt", 0x21), b"read-only"),  # read-only, archive
        (unix_ro, b"unix read-only"),
        ("old.txt", b"new"),
    ]

    def prepare_formats(out):
        os.makedirs(out)
        with open(os.path.join(out, "old.txt"), "wb") as f:
            f.write(b"an older and longer content")

    def check_formats(case, r):
        t = tree(case.out)
        r.check("formats: empty folder entry makes a folder", t.get("empty", 1) is None)
        r.check("formats: backslash names make folders", os.path.isdir(os.path.join(case.out, "back", "slash")))
        want = time.mktime((2019, 5, 6, 7, 8, 10, 0, 0, -1))
        got = os.stat(os.path.join(case.out, "dated.txt")).st_mtime
        r.equal("formats: stored time applied", got, want)
        for name in ("ro.txt", "unix-ro.txt"):
            r.check("formats: read-only attribute applied to " + name, is_read_only(os.path.join(case.out, name)))
        r.check("formats: ordinary file stays writable", not is_read_only(os.path.join(case.out, "big.bin")))

    want = {"deep/a/b/c.txt": b"deep", "back/slash/d.txt": b"backslashes",
            "数据/说明.txt": "中文内容".encode("utf-8"), "big.bin": big,
            "stored.bin": b"stored bytes " * 1000, "zero.bin": b"", "dated.txt": b"dated",
            "ro.txt": b"read-only", "unix-ro.txt": b"unix read-only", "old.txt": b"new"}
    cases.append(ExtractCase("formats", make_zip(formats), "installed", want,
                             prepare=prepare_formats, check=check_formats))

    # Read-only files: one in the client folder is replaced like any other;
    # a package whose files are read-only installs again over them (the
    # second time after its ledger entry was removed, as the next version
    # or a refetch would).
    def prepare_readonly(out):
        os.makedirs(out)
        p = os.path.join(out, "locked.txt")
        with open(p, "wb") as f:
            f.write(b"old read-only")
        os.chmod(p, 0o444)

    cases.append(ExtractCase("read-only file in the client folder", make_zip([
        ("locked.txt", b"new content"), ("other.txt", b"other")]), "installed",
        {"locked.txt": b"new content", "other.txt": b"other"}, prepare=prepare_readonly))

    def check_twice(case, r):
        r.check(case.name + ": still read-only", is_read_only(os.path.join(case.out, "ro/lib.dll")))
        r.equal(case.name + ": recorded again", read_ledger(case.out), {"ro": "77"})

    cases.append(ExtractCase("read-only package installed twice", make_zip([
        (with_attributes("ro/lib.dll", 0x01), b"read-only library"),
        (with_attributes("ro/hidden.cfg", 0x03), b"read-only hidden")]), "installed",
        {"ro/lib.dll": b"read-only library", "ro/hidden.cfg": b"read-only hidden"}, record=("ro", "77"),
        again=[("unrecord", "ro"), ("extract", "installed")], check=check_twice))

    # File against folder, both ways.
    def prepare_file_in_way(out):
        os.makedirs(out)
        with open(os.path.join(out, "data"), "wb") as f:
            f.write(b"a file where the package has a folder")
        os.makedirs(os.path.join(out, "cfg"))  # an empty folder where it has a file

    cases.append(ExtractCase("a file and an empty folder in the way are replaced", make_zip([
        ("data/x.txt", b"x"), ("cfg", b"config file")]), "installed",
        {"data/x.txt": b"x", "cfg": b"config file"}, prepare=prepare_file_in_way))

    def prepare_full_folder(out):
        os.makedirs(os.path.join(out, "res"))
        with open(os.path.join(out, "res", "keep.txt"), "wb") as f:
            f.write(b"kept")
        with open(os.path.join(out, "first.txt"), "wb") as f:
            f.write(b"old first")

    cases.append(ExtractCase("a folder that is not empty where the package has a file", make_zip([
        ("first.txt", b"new first"), ("res", b"a file named like the folder")]), "refused",
        prepare=prepare_full_folder, untouched=True))

    cases.append(ExtractCase("the package's own file where it needs a folder", make_zip([
        ("lib", b"file"), ("lib/a.dll", b"a")]), "refused", {}))

    # Hostile and reserved names: the whole package is refused and nothing of
    # it reaches the client folder.
    hostile = ["../up.txt", "..\\up.txt", "sub/../../up.txt", "sub\\..\\..\\up.txt", "..",
               "@ABS@/abs.txt", "@ABS@\\abs2.txt", "//server/share/unc.txt",
               "C:\\aup-hostile-drive.txt", "C:/aup-hostile-fwd.txt", "C:aup-hostile-rel.txt",
               "a:b", "ads.txt:stream", "CON", "aux.txt", "nul", "Com1.log", "lpt9", "prn .txt",
               "CONIN$", "x.", "x ", "dir./y.txt", "dir /y.txt", "./dot.txt",
               "~autoupdate.staging/f0", "~AutoUpdate.Journal", "update.ini.new",
               # The ledger, the package being fetched, and 8.3 aliases NTFS
               # would open as one of the reserved names or as the updater.
               "update.ini", "UPDATE.INI", "Temp.Zip", "UPDATE~1.INI", "update~1.new", "TEMP~1.ZIP",
               "AUTOUP~1.EXE", "au3f2a~1.exe", "~AUTOU~1.STA/b0/f0"]
    for name in hostile:
        case = ExtractCase("refused name %r" % name, None, "refused", {})
        case.hostile = name
        cases.append(case)

    def prepare_existing(out):
        os.makedirs(out)
        for name, data in (("ok.txt", b"old ok"), ("keep.txt", b"kept")):
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)

    cases.append(ExtractCase("one unsafe name leaves the client folder untouched", make_zip([
        ("ok.txt", b"new ok"), ("new.txt", b"new"), ("..\\escape.txt", evil), ("last.txt", b"last")]),
        "refused", prepare=prepare_existing, untouched=True, record=("pkg", "1")))

    # A package's own update.ini would replace the ledger: refused, the
    # ledger as it was, nothing recorded.
    def prepare_ledger(out):
        os.makedirs(out)
        with open(os.path.join(out, "update.ini"), "wb") as f:
            f.write(b"[core]\r\nMD5=0123\r\n")

    cases.append(ExtractCase("a package holding update.ini", make_zip([
        ("new.txt", b"new"), ("UPDATE.ini", b"[core]\r\nMD5=forged\r\n[pkg]\r\nMD5=1\r\n")]),
        "refused", prepare=prepare_ledger, untouched=True, record=("pkg", "1")))
    cases.append(ExtractCase("update.ini inside a nested archive", make_zip([
        ("data.zip", make_zip([("n.txt", b"nested"), ("update.ini", b"[core]\r\nMD5=forged\r\n")]))]),
        "refused", prepare=prepare_ledger, untouched=True, record=("pkg", "1")))

    cases.append(ExtractCase("unsafe name inside a nested archive", make_zip([
        ("ok.txt", b"fine"),
        ("data.zip", make_zip([("n-ok.txt", b"nested fine"), ("../nested-up.txt", evil)])),
    ]), "refused", {}))

    # Failures: nothing written.
    cases.append(ExtractCase("not an archive", b"PK\x03\x04 but nothing more" * 10, "not-archive", {}))
    cases.append(ExtractCase("missing archive", None, "not-archive", {}))

    damaged = damage_entry(make_zip([("good.txt", b"good"), (stored_info("bad.txt"), b"data that gets damaged " * 50),
                                     ("later.txt", b"later")]), "bad.txt")

    def prepare_old_bad(out):
        os.makedirs(out)
        with open(os.path.join(out, "bad.txt"), "wb") as f:
            f.write(b"old whole file")

    cases.append(ExtractCase("damaged entry: nothing applied", damaged, "failed",
                             {"bad.txt": b"old whole file"}, prepare=prepare_old_bad))

    nested_damaged = make_zip([("ok.txt", b"fine"), (stored_info("inner.zip"), damage_entry(
        make_zip([(stored_info("in.txt"), b"inner data " * 30)]), "in.txt"))], compression=zipfile.ZIP_STORED)
    cases.append(ExtractCase("damaged entry inside a nested archive", nested_damaged, "failed", {}))

    cases.append(ExtractCase("nested archive that does not open", make_zip([
        ("broken.zip", b"this is not a zip archive"), ("fine.txt", b"fine")]), "installed",
        {"fine.txt": b"fine"}))

    # An archive that libzip finds but cannot read is no "not an archive":
    # the package fails, read from memory or from its spool file.
    cases.append(ExtractCase("nested archive with a damaged directory", make_zip([
        ("fine.txt", b"fine"), (stored_info("inner.zip"), damage_directory(make_zip([("in.txt", b"inner")])))],
        compression=zipfile.ZIP_STORED), "failed", {}))
    cases.append(ExtractCase("spooled nested archive with a damaged directory", make_zip([
        ("fine.txt", b"fine"), (stored_info("large.zip"), damage_directory(make_zip(
            [("big.bin", os.urandom(9 * 1024 * 1024))], compression=zipfile.ZIP_STORED)))],
        compression=zipfile.ZIP_STORED), "failed", {}))

    # The caps count every entry, nested archives' entries too, and the bytes
    # of all names, before anything is staged.
    max_entries = int(winetest.cmake_cache("AUTOUPDATE_MAX_PACKAGE_ENTRIES", "10000"))
    max_name_bytes = int(winetest.cmake_cache("AUTOUPDATE_MAX_ENTRY_NAME_BYTES", "2097152"))
    third = max_entries // 3 + 1
    cases.append(ExtractCase("nested entries past the entry cap", make_zip([
        ("a.zip", empty_entries("a/", third)), ("b.zip", empty_entries("b/", third)),
        ("c.zip", empty_entries("c/", third))]), "refused", {}))
    cases.append(ExtractCase("entries past the entry cap", empty_entries("x", max_entries + 1), "refused", {}))
    long_names = max_name_bytes // 250 + 1
    cases.append(ExtractCase("entry names past their cap", make_zip([
        ("names.zip", empty_entries("n", long_names, 250))]), "refused", {}))

    # Declared sizes beyond the volume's free space, nested ones included.
    huge = forge_sizes(make_zip([("h%03d.bin" % i, b"") for i in range(200)], compression=zipfile.ZIP_STORED))
    cases.append(ExtractCase("declared sizes beyond the free space", huge, "no-space", {}))
    cases.append(ExtractCase("nested declared sizes beyond the free space", make_zip([
        ("ok.txt", b"fine"), ("huge.zip", huge)]), "no-space", {}))

    # A client folder whose paths pass 260 characters, first install and update.
    long_name = "L" * 60 + "/" + "M" * 60 + "/" + "file-" + "N" * 40 + ".txt"
    case = ExtractCase("paths past 260 characters", make_zip([(long_name, b"long path")]), "installed",
                       {long_name: b"long path"}, again=[("extract", "installed")])
    case.deep = True
    cases.append(case)

    for i, case in enumerate(cases):
        case.dir = os.path.join(work, "x%02d" % i)
        if getattr(case, "deep", False):
            case.dir = os.path.join(case.dir, "d" * 100)
        os.makedirs(case.dir)
        if hasattr(case, "hostile"):
            name = case.hostile.replace("@ABS@", case.dir)
            case.archive = make_zip([("ok.txt", b"fine"), (name, evil), ("last.txt", b"last")])
        if case.archive is not None:
            with open(case.pkg, "wb") as f:
                f.write(case.archive)
        if case.prepare:
            case.prepare(case.out)
        case.before = tree(case.out)
    return cases


def check_extraction(cases, lines, r):
    drive_c = os.path.join(winetest.prefix(), "drive_c")
    for case in cases:
        got = lines[:len(case.wanted_lines())]
        del lines[:len(case.wanted_lines())]
        r.equal(case.name + ": result", got, case.wanted_lines())
        after = tree(case.out)
        if case.want_files is not None:
            r.equal(case.name + ": files", {k: v for k, v in files_only(after).items() if k != "update.ini"},
                    case.want_files)
        if case.untouched:
            r.equal(case.name + ": client folder untouched", after, case.before)
        # Nothing beside the target folder, nothing of the installation's own left.
        beside = sorted(os.listdir(case.dir))
        r.check(case.name + ": nothing outside the target", set(beside) <= {"pkg.zip", "out", "d" * 100}, beside)
        left = [p for p in after if os.path.basename(p).startswith("~aup") or p.split(os.sep)[0] in OWN_NAMES]
        r.equal(case.name + ": nothing of the installation left", left, [])
        if case.check:
            case.check(case, r)
    stray = [n for n in os.listdir(drive_c) if n.startswith("aup-hostile")]
    r.equal("hostile drive names: nothing on C:", stray, [])


def run_extraction(work, probe, r):
    cases = extraction_cases(work)
    script = os.path.join(work, "extract.txt")
    with open(script, "w", encoding="utf-8") as f:
        for case in cases:
            f.write("".join(line + "\n" for line in case.commands()))
    lines, log = run_probe(probe, script, work, 300)
    want = sum(len(c.wanted_lines()) for c in cases)
    if not r.equal("extraction probe ran every step", len(lines), want):
        show_log(log)
    check_extraction(cases, lines, r)


# ---------------------------------------------------------------- ledger
def ledger_cases(work):
    """Ledgers each updated once through the copy-and-move: the entry lands,
    every other section stays, and no copy is left."""
    many = "".join("[pkg%03d]\r\nMD5=%032x\r\n" % (i, i) for i in range(600))
    return [
        ("no ledger yet", None, False),
        ("empty ledger", "", False),
        ("600 sections", many, False),
        ("read-only ledger", many, True),
        ("section already there", "[core]\r\nMD5=old\r\n[other]\r\nMD5=1\r\n", True),
    ]


def run_ledger(work, probe, r):
    cases = ledger_cases(work)
    lines = []
    for i, (name, text, read_only) in enumerate(cases):
        d = os.path.join(work, "l%02d" % i)
        os.makedirs(d)
        if text is not None:
            p = os.path.join(d, "update.ini")
            with open(p, "w", newline="") as f:
                f.write(text)
            if read_only:
                os.chmod(p, 0o444)
        lines.append("ledger\t%s\tcore\t%s" % (winetest.to_windows_path(d), "ab" * 16))
    script = os.path.join(work, "ledger.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    out, log = run_probe(probe, script, work, 120)
    if not r.equal("ledger probe ran every case", len(out), len(cases)):
        show_log(log)
    for i, (name, text, read_only) in enumerate(cases):
        d = os.path.join(work, "l%02d" % i)
        r.equal(name + ": written", out[i] if i < len(out) else None, "ledger 1")
        before = {}
        if text:
            for line in text.split("\r\n"):
                if line.startswith("["):
                    section = line[1:-1]
                elif line.startswith("MD5="):
                    before[section] = line[4:]
        before["core"] = "ab" * 16
        got = read_ledger(d)
        r.equal(name + ": every section kept, the entry written", got, before)
        r.equal(name + ": no copy left", sorted(os.listdir(d)), ["update.ini"])


# ---------------------------------------------------------------- recovery
STAGING = "~autoupdate.staging"
JOURNAL = "~autoupdate.journal"
DIGEST = "cd" * 16


def journal_text(lines, version=2):
    """A whole journal, its end line computed here with zlib apart from the
    product's writer."""
    body = "".join(l + "\n" for l in ["autoupdate-journal %d" % version] + lines).encode("utf-8")
    count = body.count(b"\n")
    return body + b"end\t%d\t%08X\n" % (count, zlib.crc32(body))


def file_line(data, staged, target, backup=None):
    fields = ["file", str(len(data)), "%08X" % zlib.crc32(data), staged, target]
    if backup is not None:
        fields.append(backup)
    return "\t".join(fields)


def put(folder, files):
    for rel, data in files.items():
        path = os.path.join(folder, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def recovery_cases():
    """(name, {path: bytes} before, want result, {path: bytes} after below the
    client folder, what is set aside: None, "damaged" (the journal and its
    staging folder whole under ~autoupdate.damaged-...) or {path: bytes}
    under ~autoupdate.set-aside-...). What a kill or a failed clean-up leaves,
    as each interruption leaves it, and what others did since."""
    new, old, mine = b"new file of the package", b"the old file", b"rewritten by the client since"
    old_cfg, user = b"[old cfg file]", b"the client's own settings"
    ledger = ("[core]\r\nMD5=%s\r\n" % DIGEST).encode()
    recorded = journal_text(["record\tcore\t" + DIGEST, file_line(new, "b0/f0", "app.exe", "b0/k0")])
    marked = journal_text(["record\tcore\t" + DIGEST, file_line(new, "b0/f0", "app.exe", "b0/k0")], 3)
    return [
        # Past the ledger write only the clean-up is left: going back would
        # leave the ledger saying installed over old files.
        ("recorded, the journal not deleted, a file since rewritten",
         {"update.ini": ledger, "app.exe": mine, STAGING + "/b0/k0": old, JOURNAL: recorded},
         "rolled-forward", {"update.ini": ledger, "app.exe": mine}, None),
        ("no ledger entry, every file moved, a file since rewritten",
         {"app.exe": mine, STAGING + "/b0/k0": old,
          JOURNAL: journal_text([file_line(new, "b0/f0", "app.exe", "b0/k0")])},
         "rolled-forward", {"app.exe": mine}, None),
        # From the commit mark on only forward: the ledger entry is written
        # when it is missing, whatever the files hold now.
        ("the commit mark, no ledger entry yet, a file since rewritten",
         {"app.exe": mine, STAGING + "/b0/k0": old, STAGING + "/commit": b"commit\n", JOURNAL: marked},
         "rolled-forward", {"app.exe": mine, "update.ini": None}, None),
        # Without it, a journal that marks its commit point is not past it.
        ("every file moved, no commit mark",
         {"app.exe": new, STAGING + "/b0/k0": old, JOURNAL: marked},
         "rolled-forward", {"app.exe": new, "update.ini": None}, None),
        # A target gone between the check and its swap, with no backup taken:
        # placing the new file would leave nothing to tell it from the old.
        ("a target gone before its swap",
         {STAGING + "/b0/f0": new, JOURNAL: journal_text(["record\tcore\t" + DIGEST,
                                                          file_line(new, "b0/f0", "app.exe", "b0/k0")])},
         "rolled-back mixed", {}, None),
        # A created folder that still holds something stays, with what it
        # holds; the rollback still ends.
        ("rolling back, a created folder holds a foreign file",
         {"app.exe": new, "newdir/a.txt": new, "newdir/foreign.txt": mine, STAGING + "/b0/k1": old,
          STAGING + "/undo": b"rollback\n",
          JOURNAL: journal_text(["record\tcore\t" + DIGEST, "created\tnewdir",
                                 file_line(new, "b0/f0", "newdir/a.txt", ""),
                                 file_line(new, "b0/f1", "app.exe", "b0/k1")])},
         "rolled-back", {"app.exe": old, "newdir/foreign.txt": mine}, None),
        # The file "cfg" stood where the package made the folder "cfg"; the
        # client wrote cfg/user.dat there and rewrote app.exe since. Going
        # back sets aside what it cannot place: the rewritten app.exe (its
        # old file goes back) and the old cfg, which cannot go back past the
        # folder that holds the client's own file.
        ("rolling back, the client wrote into a folder the package made",
         {"cfg/a.ini": new, "cfg/user.dat": user, "app.exe": mine, STAGING + "/a0": old_cfg,
          STAGING + "/b0/k1": old,
          JOURNAL: journal_text(["record\tcore\t" + DIGEST, "aside\tcfg\ta0", "created\tcfg",
                                 file_line(new, "b0/f0", "cfg/a.ini", ""),
                                 file_line(new, "b0/f1", "app.exe", "b0/k1")], 3)},
         "rolled-back mixed", {"app.exe": old, "cfg/user.dat": user},
         {"found/app.exe": mine, "old/cfg": old_cfg}),
        # The staging folder deleted after a kill in the middle of the swaps:
        # a.txt was moved in, b.txt not yet, c.txt moved aside (its backup
        # gone with the folder). Neither way can finish: what can go back
        # does, and the rollback ends.
        ("the staging folder deleted in the middle of the swaps",
         {"a.txt": new, "b.txt": old,
          JOURNAL: journal_text(["record\tcore\t" + DIGEST, file_line(new, "b0/f0", "a.txt", ""),
                                 file_line(new, "b0/f1", "b.txt", "b0/k1"),
                                 file_line(new, "b0/f2", "c.txt", "b0/k2")], 3)},
         "rolled-back mixed", {"b.txt": old}, None),
        # The journal deleted in the middle of the swaps: its staging folder's
        # backups are the only copies of old files.
        ("a staging folder with backups, its journal deleted",
         {"app.exe": new, STAGING + "/b0/k0": old, STAGING + "/b0/f1": new},
         "clean mixed", {"app.exe": new}, {"staging/b0/k0": old, "staging/b0/f1": new}),
        ("a committed staging folder with backups, its journal deleted",
         {"app.exe": new, STAGING + "/b0/k0": old, STAGING + "/commit": b"commit\n"},
         "clean", {"app.exe": new}, None),
        # The previous release's journal: forward when every file is whole.
        ("previous release's journal, every file whole",
         {"app.exe": old, STAGING + "/b0/f0": new, STAGING + "/b0/f1": new,
          JOURNAL: journal_text(["record\tcore\t" + DIGEST, "folder\tsub",
                                 file_line(new, "b0/f0", "sub/n.txt"), file_line(new, "b0/f1", "app.exe")], 1)},
         "rolled-forward", {"app.exe": new, "sub/n.txt": new, "update.ini": None}, None),
        ("previous release's journal, a staged file damaged",
         {"app.exe": old, STAGING + "/b0/f0": b"damaged",
          JOURNAL: journal_text(["record\tcore\t" + DIGEST, file_line(new, "b0/f0", "app.exe")], 1)},
         "clean mixed", {"app.exe": old}, "damaged"),
        ("a damaged journal",
         {"app.exe": old, STAGING + "/b0/k0": old, JOURNAL: b"autoupdate-journal 2\ncut short"},
         "clean mixed", {"app.exe": old}, "damaged"),
    ]


def run_recovery(work, probe, r):
    cases = recovery_cases()
    lines = []
    for i, (name, before, _, _, _) in enumerate(cases):
        d = os.path.join(work, "r%02d" % i)
        os.makedirs(d)
        put(d, before)
        lines.append("recover\t%s" % winetest.to_windows_path(d))
    script = os.path.join(work, "recover.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    out, log = run_probe(probe, script, work, 120)
    if not r.equal("recovery probe ran every case", len(out), len(cases)):
        show_log(log)
    for i, (name, before, want, after, set_aside) in enumerate(cases):
        d = os.path.join(work, "r%02d" % i)
        r.equal(name + ": result", out[i] if i < len(out) else None, "recover " + want)
        got = files_only(tree(d))
        aside = sorted(k for k in got if k.startswith(("~autoupdate.damaged-", "~autoupdate.set-aside-")))
        got = {k: v for k, v in got.items() if k not in aside}
        # None: present, whatever it holds (the ledger as written, the journal kept).
        for k, v in after.items():
            if v is None and k in got:
                got[k] = None
        if "update.ini" in after and after["update.ini"] is None:
            r.equal(name + ": recorded", read_ledger(d), {"core": DIGEST})
        r.equal(name + ": files", got, after)
        if set_aside == "damaged":
            # The journal and its staging folder kept whole for support.
            want_aside = {JOURNAL: before[JOURNAL]}
            want_aside.update({k: v for k, v in before.items() if k.startswith(STAGING + "/")})
            kept = {}
            for k in aside:
                parts = k.split("/", 1)[1]
                kept[JOURNAL if parts == "journal" else STAGING + parts[len("staging"):]] = got_aside(d, k)
            r.check(name + ": under the damaged prefix", all(k.startswith("~autoupdate.damaged-") for k in aside),
                    str(aside))
            r.equal(name + ": set aside whole", kept, want_aside)
        elif set_aside:
            # Every file that was not put back is kept, under one dated folder.
            folders = {k.split("/", 1)[0] for k in aside}
            r.check(name + ": one set-aside folder", len(folders) == 1 and
                    all(f.startswith("~autoupdate.set-aside-") for f in folders), str(folders))
            r.equal(name + ": set aside", {k.split("/", 1)[1]: got_aside(d, k) for k in aside}, set_aside)
        else:
            r.equal(name + ": nothing set aside", aside, [])


def got_aside(d, rel):
    with open(os.path.join(d, *rel.split("/")), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- download
USER_AGENT = "CorvalindethKbMarovistEdition7 3.2.1"


def md5(data):
    return hashlib.md5(data).hexdigest()


def read_ledger(client):
    """{section: MD5 value} of client/update.ini, in file order."""
    path = os.path.join(client, "update.ini")
    out = {}
    if not os.path.exists(path):
        return out
    section = None
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                out[section] = None
            elif section is not None and line.startswith("MD5="):
                out[section] = line[4:]
    return out


class DownloadCase:
    def __init__(self, name, packages, want_ledger, want_files=None, prepare=None, limit=None,
                 listener="main", answer=None, **want):
        self.name = name
        self.packages = packages          # (file name, bytes or None for 404) or a bare URL text
        self.want_ledger = want_ledger
        self.want_files = want_files      # {path: bytes} that must be in the client folder
        self.prepare = prepare
        self.limit = limit                # package size limit, or the build setting
        self.listener = listener          # the service listener the URLs name
        self.answer = answer or {}        # how the service sends each package (chunked, ...)
        self.want = want                  # expected probe fields, and "pause"
        self.tag = None
        self.client = None
        self.urls = []


def download_cases():
    good = make_zip([("good.txt", b"good")])
    other = make_zip([("other.txt", b"other")])
    damaged = damage_entry(make_zip([(stored_info("dmg.txt"), b"to be damaged " * 40),
                                     ("dmg-ok.txt", b"fine")]), "dmg.txt")
    locked = make_zip([("locked.txt", b"new"), ("beside.txt", b"beside")])
    digest_ok = make_zip([("checked.txt", b"checked")])
    digest_bad = make_zip([("unchecked.txt", b"must not be unpacked")])
    notes = make_zip([("readme.txt", b"read me"), ("notes.zip.txt", b"release notes, plain text\r\n"),
                      ("docs/guide.txt", b"guide")])

    def prepare_locked(client):
        p = os.path.join(client, "locked.txt")
        with open(p, "wb") as f:
            f.write(b"old")
        os.chmod(p, 0o444)

    sized = make_zip([("sized.bin", os.urandom(4000))], compression=zipfile.ZIP_STORED)
    plain_ok = make_zip([("plain-ok.txt", b"checked after plain http")])
    plain_bare = make_zip([("plain-bare.txt", b"must not be fetched")])

    return [
        DownloadCase("empty list", [], {}, count=0, index=0, failures=0, requests=0, fast=True),
        # The package size limit: a failed transfer like any other, announced
        # or counted while streaming; a package of exactly the limit passes.
        DownloadCase("package at the size limit", [("sized_%s.zip" % md5(sized), sized)],
                     {"sized": md5(sized)}, {"sized.bin": None}, limit=len(sized),
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("package announced over the size limit", [("sized_%s.zip" % md5(sized), sized)], {},
                     limit=len(sized) - 1, count=1, index=0, failures=1, requests=1, pause=True,
                     absent=["sized.bin"]),
        DownloadCase("package streamed over the size limit", [("sized_%s.zip" % md5(sized), sized)], {},
                     limit=len(sized) - 1, answer={"chunked": True}, count=1, index=0, failures=1,
                     requests=1, pause=True, absent=["sized.bin"]),
        # Plain http only with a digest to check; without one nothing is requested.
        DownloadCase("plain http with a digest", [("pok_%s.zip" % md5(plain_ok), plain_ok)],
                     {"pok": md5(plain_ok)}, {"plain-ok.txt": b"checked after plain http"}, listener="plain",
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("plain http without a digest", [("pbare_1.zip", plain_bare), ("pbare.zip", plain_bare)], {},
                     listener="plain", count=2, index=1, failures=2, requests=0, pause=True,
                     absent=["plain-bare.txt"]),
        DownloadCase("ledger names", [
            ("core_abc.zip", make_zip([("core.txt", b"core")])),
            ("a_b_c.zip", make_zip([("abc.txt", b"abc")])),
            ("nounderscore.zip", make_zip([("nu.txt", b"no underscore")])),
            "no-slash-in-this-url",
        ], {"core": "abc", "a": "b_c"}, {"core.txt": b"core", "abc.txt": b"abc", "nu.txt": b"no underscore"},
            count=4, index=2, failures=0, requests=3, pause=False),
        DownloadCase("empty digest", [("a_.zip", good)], {"a": ""}, {"good.txt": b"good"},
                     count=1, index=0, failures=0, requests=1),
        DownloadCase("second of three fails", [
            ("p1_%s.zip" % md5(good), good), ("p2_222.zip", None), ("p3_333.zip", other),
        ], {"p1": md5(good), "p3": "333"}, {"good.txt": b"good", "other.txt": b"other"},
            count=3, index=2, failures=1, requests=3, pause=True),
        DownloadCase("failed transfer pauses", [("gone_1.zip", None)], {},
                     count=1, index=0, failures=1, requests=1, pause=True),
        # A package not installed shows as failed, like a failed transfer.
        DownloadCase("failed extraction is reported and pauses", [("junk_2.zip", b"not an archive at all")], {},
                     count=1, index=0, failures=1, requests=1, pause=True),
        # No bytes at all are no archive, whatever libzip makes of them.
        DownloadCase("empty body is not installed", [("void_2.zip", b"")], {},
                     count=1, index=0, failures=1, requests=1, pause=True),
        DownloadCase("every transfer fails", [("x_1.zip", None), ("y_2.zip", None)], {},
                     count=2, index=1, failures=2, requests=2, pause=True),
        DownloadCase("digest mismatch", [("dig_%s.zip" % md5(b"other bytes"), digest_bad)], {},
                     count=1, index=0, failures=1, requests=1, pause=True, absent=["unchecked.txt"]),
        DownloadCase("digest in upper case", [("dig_%s.zip" % md5(digest_ok).upper(), digest_ok)],
                     {"dig": md5(digest_ok).upper()}, {"checked.txt": b"checked"},
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("damaged entry: nothing applied", [("dmg_%s.zip" % md5(damaged), damaged)], {},
                     count=1, index=0, failures=1, requests=1, pause=True, absent=["dmg.txt", "dmg-ok.txt"]),
        DownloadCase("read-only target file replaced", [("ro_%s.zip" % md5(locked), locked)],
                     {"ro": md5(locked)}, {"locked.txt": b"new", "beside.txt": b"beside"}, prepare=prepare_locked,
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("notes.zip.txt holding plain text", [("notes_%s.zip" % md5(notes), notes)],
                     {"notes": md5(notes)}, {"readme.txt": b"read me", "docs/guide.txt": b"guide"},
                     count=1, index=0, failures=0, requests=1, pause=False, absent=["notes.zip.txt"]),
    ]


def check_download(case, fields, requests, r):
    n = case.name
    r.equal(n + ": window closed by the download thread", fields.get("closed"), "1")
    for key in ("count", "index", "failures"):
        r.equal(n + ": " + key, int(fields.get(key, -1)), case.want[key])
    r.equal(n + ": transfers", len(requests), case.want["requests"])
    agents = {dict(rq["headers"]).get("User-Agent") for rq in requests}
    if requests:
        r.equal(n + ": user agent", agents, {USER_AGENT})
    elapsed = int(fields.get("thread_ms", -1))
    if case.want.get("pause") is True:
        pauses = case.want["failures"]
        r.check(n + ": one-second pause per failed transfer", elapsed >= 950 * pauses, elapsed)
    elif case.want.get("pause") is False:
        # Installing takes a few hundred milliseconds per package under Wine
        # on a loaded machine; a pause is a whole second.
        r.check(n + ": no pause", elapsed < 900 + 400 * max(case.want["requests"] - 1, 0), elapsed)
    if case.want.get("fast"):
        r.check(n + ": closed at once", elapsed < 500, elapsed)
    r.equal(n + ": ledger", read_ledger(case.client), case.want_ledger)
    r.check(n + ": no temp.zip", not os.path.exists(os.path.join(case.client, "temp.zip")))
    left = [p for p in os.listdir(case.client) if p in OWN_NAMES]
    r.equal(n + ": nothing of the installation left", left, [])
    for path, data in (case.want_files or {}).items():
        p = os.path.join(case.client, path)
        if data is None:
            r.check(n + ": " + path, os.path.isfile(p))
            continue
        got = open(p, "rb").read() if os.path.exists(p) else None
        r.equal(n + ": " + path, got, data)
    for path in case.want.get("absent", []):
        r.check(n + ": %s not unpacked" % path, not os.path.exists(os.path.join(case.client, path)))


def run_download(work, probe, r):
    from update_service import UpdateService

    pkgs = os.path.join(work, "packages")
    cases = download_cases()
    with UpdateService(packages_dir=pkgs, certs_dir=os.path.join(work, "certs"), time_limit=240) as svc:
        shutil.copy(svc.ca_file, os.path.join(os.path.dirname(probe), "autoupdate-ca.pem"))
        lines = []
        routes = {}
        for i, case in enumerate(cases):
            case.tag = "c%02d" % i
            case.client = os.path.join(work, case.tag)
            os.makedirs(case.client)
            os.makedirs(os.path.join(pkgs, case.tag))
            if case.prepare:
                case.prepare(case.client)
            for pkg in case.packages:
                if isinstance(pkg, str):
                    case.urls.append(pkg)
                    continue
                name, data = pkg
                if data is not None:
                    with open(os.path.join(pkgs, case.tag, name), "wb") as f:
                        f.write(data)
                if case.answer:
                    routes["/packages/%s/%s" % (case.tag, name)] = dict(case.answer, file="%s/%s" % (case.tag, name))
                case.urls.append("%s/packages/%s/%s" % (svc.url(case.listener), case.tag, name))
            command = ["download"] if case.limit is None else ["download-limited", str(case.limit)]
            lines.append("\t".join(command + [winetest.to_windows_path(case.client), "3.2.1"] + case.urls))
        svc.set_scenario({"routes": routes})
        gone = os.path.join(work, "gone")
        os.makedirs(gone)
        lines.append("\t".join(["download-gone", winetest.to_windows_path(gone),
                                 svc.url() + "/packages/gone/x_1.zip"]))
        script = os.path.join(work, "download.txt")
        with open(script, "w", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")
        out, log = run_probe(probe, script, work, 240)
        requests = svc.requests()
    if not r.equal("download probe ran every case", len(out), len(lines)):
        show_log(log)
    for case, line in zip(cases, out):
        print("probe: %s: %s" % (case.name, line))
        fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
        mine = [rq for rq in requests if rq["path"].startswith("/packages/%s/" % case.tag)]
        check_download(case, fields, mine, r)
    if len(out) == len(lines):
        r.equal("destroyed window: DownloadPackages returns", out[-1], "download-gone returned=0")
    r.equal("destroyed window: nothing fetched",
            [rq["path"] for rq in requests if rq["path"].startswith("/packages/gone/")], [])


def main():
    r = winetest.Results()
    work = tempfile.mkdtemp(prefix="install-wine-")
    # The probe's update context creates the prefix's client folder; other
    # tests expect to find it as they left it.
    client_existed = os.path.isdir(winetest.client_dir())
    try:
        # A copy of the probe, so that its trust store beside it is this run's.
        probe = os.path.join(work, "bin", "install_probe.exe")
        os.makedirs(os.path.dirname(probe))
        shutil.copy(PROBE, probe)
        run_extraction(os.path.join(work, "extract"), probe, r)
        run_ledger(os.path.join(work, "ledger"), probe, r)
        run_recovery(os.path.join(work, "recover"), probe, r)
        run_download(os.path.join(work, "download"), probe, r)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if not client_existed:
            shutil.rmtree(winetest.client_dir(), ignore_errors=True)
    r.finish()


if __name__ == "__main__":
    main()
