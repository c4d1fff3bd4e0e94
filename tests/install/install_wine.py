"""Package extraction and package download under Wine.

Every archive is made here with Python's zipfile; install_probe.exe runs all
extraction cases in one Wine process, and all download cases in a second one
against the test update service on loopback. The checks look at the files
from the Linux side.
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

import winetest

PROBE = winetest.build_path("tests", "install", "install_probe.exe")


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
    def __init__(self, name, archive, want_ok, want_files=None, prepare=None, check=None):
        self.name = name
        self.archive = archive        # bytes, or None for a missing archive
        self.want_ok = want_ok
        self.want_files = want_files  # exact {path: bytes} of out/, or None
        self.prepare = prepare        # fn(out) before the run
        self.check = check            # fn(case, results) after the run
        self.dir = None

    @property
    def out(self):
        return os.path.join(self.dir, "out")

    @property
    def pkg(self):
        return os.path.join(self.dir, "pkg.zip")


def extraction_cases(work):
    cases = []
    evil = b"written outside the target"

    # The updater's own name, at the root only, in any letter case.
    cases.append(ExtractCase("name rule at the root", make_zip([
        ("autoupdate.exe", b"first updater"),
        ("AutoUpdate.EXE", b"second updater"),
        ("bin/autoupdate.exe", b"kept in bin"),
        ("Corvalindeth.exe", b"client"),
    ]), True, {"autoupdatecpy.exe": b"second updater", "bin/autoupdate.exe": b"kept in bin",
               "Corvalindeth.exe": b"client"}))

    inner = make_zip([("z.txt", b"never opened")])
    cases.append(ExtractCase("nested archive one level deep", make_zip([
        ("data.zip", make_zip([("a.txt", b"alpha"), ("inner.zip", inner)])),
    ]), True, {"a.txt": b"alpha", "inner.zip": inner}))

    cases.append(ExtractCase("'.zip' anywhere in the name is an archive", make_zip([
        ("notes.zip.txt", make_zip([("n.txt", b"from notes"), ("AUTOUPDATE.exe", b"nested updater"),
                                    ("sub/deep/b.txt", b"nested folder")],
                                   compression=zipfile.ZIP_STORED)),
        ("plain.txt", b"plain"),
    ]), True, {"n.txt": b"from notes", "autoupdatecpy.exe": b"nested updater",
               "sub/deep/b.txt": b"nested folder", "plain.txt": b"plain"}))

    core = make_zip([("x.txt", b"inside CORE.ZIP")])
    cases.append(ExtractCase("upper-case .ZIP is a file", make_zip([("CORE.ZIP", core)]),
                             True, {"CORE.ZIP": core}))

    # Formats, folders, names, times and attributes.
    big = os.urandom(3 * 1024 * 1024 + 123) + b"\0" * (2 * 1024 * 1024)
    dated = zipfile.ZipInfo("dated.txt", (2019, 5, 6, 7, 8, 10))
    readonly = zipfile.ZipInfo("ro.txt", (2021, 3, 4, 5, 6, 8))
    readonly.create_system = 0           # made on DOS/Windows
    readonly.external_attr = 0x21        # read-only, archive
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
        (readonly, b"read-only"),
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
            mode = os.stat(os.path.join(case.out, name)).st_mode
            r.check("formats: read-only attribute applied to " + name, not mode & 0o222, oct(mode))
        mode = os.stat(os.path.join(case.out, "big.bin")).st_mode
        r.check("formats: ordinary file stays writable", mode & 0o200, oct(mode))

    want = {"deep/a/b/c.txt": b"deep", "back/slash/d.txt": b"backslashes",
            "数据/说明.txt": "中文内容".encode("utf-8"), "big.bin": big,
            "stored.bin": b"stored bytes " * 1000, "zero.bin": b"", "dated.txt": b"dated",
            "ro.txt": b"read-only", "unix-ro.txt": b"unix read-only", "old.txt": b"new"}
    cases.append(ExtractCase("formats", make_zip(formats), True, want,
                             prepare=prepare_formats, check=check_formats))

    # Hostile names: the entry is refused, the rest goes on, the result says so.
    hostile = ["../up.txt", "..\\up.txt", "sub/../../up.txt", "sub\\..\\..\\up.txt", "..",
               "@ABS@/abs.txt", "@ABS@\\abs2.txt", "//server/share/unc.txt",
               "C:\\aup-hostile-drive.txt", "C:/aup-hostile-fwd.txt", "C:aup-hostile-rel.txt",
               "a:b", "ads.txt:stream", "CON", "aux.txt", "nul", "Com1.log", "lpt9", "prn .txt",
               "CONIN$", "x.", "x ", "dir./y.txt", "dir /y.txt", "./dot.txt"]
    for name in hostile:
        case = ExtractCase("hostile name %r" % name, None, False, {"ok.txt": b"fine"})
        case.hostile = name
        cases.append(case)

    cases.append(ExtractCase("hostile name inside a nested archive", make_zip([
        ("data.zip", make_zip([("../nested-up.txt", evil), ("n-ok.txt", b"nested fine")])),
        ("ok.txt", b"fine"),
    ]), False, {"ok.txt": b"fine", "n-ok.txt": b"nested fine"}))

    # Failures.
    cases.append(ExtractCase("not an archive", b"PK\x03\x04 but nothing more" * 10, False, {}))
    cases.append(ExtractCase("missing archive", None, False, {}))

    damaged = damage_entry(make_zip([(stored_info("bad.txt"), b"data that gets damaged " * 50),
                                     ("good.txt", b"good")]), "bad.txt")

    def prepare_old_bad(out):
        os.makedirs(out)
        with open(os.path.join(out, "bad.txt"), "wb") as f:
            f.write(b"old whole file")

    cases.append(ExtractCase("damaged entry keeps the old file", damaged, False,
                             {"bad.txt": b"old whole file", "good.txt": b"good"},
                             prepare=prepare_old_bad))

    def prepare_readonly(out):
        os.makedirs(out)
        p = os.path.join(out, "locked.txt")
        with open(p, "wb") as f:
            f.write(b"old read-only")
        os.chmod(p, 0o444)

    cases.append(ExtractCase("read-only target file", make_zip([
        ("locked.txt", b"new content"), ("other.txt", b"other")]), False,
        {"locked.txt": b"old read-only", "other.txt": b"other"}, prepare=prepare_readonly))

    cases.append(ExtractCase("nested archive that does not open", make_zip([
        ("broken.zip", b"this is not a zip archive"), ("fine.txt", b"fine")]), False,
        {"fine.txt": b"fine"}))

    for i, case in enumerate(cases):
        case.dir = os.path.join(work, "x%02d" % i)
        os.makedirs(case.dir)
        if hasattr(case, "hostile"):
            name = case.hostile.replace("@ABS@", case.dir)
            case.archive = make_zip([(name, evil), ("ok.txt", b"fine")])
        if case.archive is not None:
            with open(case.pkg, "wb") as f:
                f.write(case.archive)
        if case.prepare:
            case.prepare(case.out)
    return cases


def check_extraction(cases, lines, r):
    drive_c = os.path.join(winetest.prefix(), "drive_c")
    for case, line in zip(cases, lines):
        r.equal(case.name + ": result", line, "extract %d" % (1 if case.want_ok else 0))
        if case.want_files is not None:
            r.equal(case.name + ": files", files_only(tree(case.out)), case.want_files)
        # Nothing beside the target folder, no part files left anywhere.
        beside = sorted(os.listdir(case.dir))
        r.check(case.name + ": nothing outside the target", set(beside) <= {"pkg.zip", "out"}, beside)
        left = [p for p in tree(case.dir) if os.path.basename(p).startswith("~aup")]
        r.equal(case.name + ": no part files left", left, [])
        if case.check:
            case.check(case, r)
    stray = [n for n in os.listdir(drive_c) if n.startswith("aup-hostile")]
    r.equal("hostile drive names: nothing on C:", stray, [])


def run_extraction(work, probe, r):
    cases = extraction_cases(work)
    script = os.path.join(work, "extract.txt")
    with open(script, "w", encoding="ascii") as f:
        for case in cases:
            f.write("extract\t%s\t%s\n" % (winetest.to_windows_path(case.pkg),
                                           winetest.to_windows_path(case.out)))
    lines, log = run_probe(probe, script, work, 300)
    if not r.equal("extraction probe ran every case", len(lines), len(cases)):
        show_log(log)
    check_extraction(cases, lines, r)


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
        DownloadCase("failed extraction does not pause", [("junk_2.zip", b"not an archive at all")], {},
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("every transfer fails", [("x_1.zip", None), ("y_2.zip", None)], {},
                     count=2, index=1, failures=2, requests=2, pause=True),
        DownloadCase("digest mismatch", [("dig_%s.zip" % md5(b"other bytes"), digest_bad)], {},
                     count=1, index=0, failures=1, requests=1, pause=True, absent=["unchecked.txt"]),
        DownloadCase("digest in upper case", [("dig_%s.zip" % md5(digest_ok).upper(), digest_ok)],
                     {"dig": md5(digest_ok).upper()}, {"checked.txt": b"checked"},
                     count=1, index=0, failures=0, requests=1, pause=False),
        DownloadCase("damaged entry", [("dmg_%s.zip" % md5(damaged), damaged)], {}, {"dmg-ok.txt": b"fine"},
                     count=1, index=0, failures=0, requests=1, pause=False, absent=["dmg.txt"]),
        DownloadCase("read-only target file", [("ro_%s.zip" % md5(locked), locked)], {},
                     {"locked.txt": b"old", "beside.txt": b"beside"}, prepare=prepare_locked,
                     count=1, index=0, failures=0, requests=1, pause=False),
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
        r.check(n + ": no pause", elapsed < 900, elapsed)
    if case.want.get("fast"):
        r.check(n + ": closed at once", elapsed < 500, elapsed)
    r.equal(n + ": ledger", read_ledger(case.client), case.want_ledger)
    r.check(n + ": no temp.zip", not os.path.exists(os.path.join(case.client, "temp.zip")))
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
        run_download(os.path.join(work, "download"), probe, r)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if not client_existed:
            shutil.rmtree(winetest.client_dir(), ignore_errors=True)
    r.finish()


if __name__ == "__main__":
    main()
