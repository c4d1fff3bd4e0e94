"""Whole runs of the real autoupdate.exe under Wine for a user whose profile
folder the ANSI code page cannot spell: the prefix's roaming and local
application-data folders (User Shell Folders and Shell Folders) are pointed at
C:\\users\\NAME for the run of one row, and put back afterwards.

Rows (system code page, profile name): 1252 with 张伟, 936 with Nguyễn, 950
with 张伟 (Big5 has only 張), and 936 with 张伟 as the control the code page
spells. Each row runs, against the test update service:

- first installation: the package unpacked into the real folder, an entry
  flagged UTF-8 under its Unicode name, the ledger's bytes as every earlier
  updater wrote them (ANSI, no byte-order mark), the client started from
  there with the right ticket, the run log naming the folder as it is;
- update: the prompt in the user's language, then the update;
- kill: a kill once the installation's journal exists, then the next run's
  recovery (every file old or new after the kill, all new after the run);
- resume: a download dropped half way is kept in the local folder and
  continued by the next run with a range request;
- locks: a second updater refused with message 5; and a mutex squatted under
  the name the rule gives for the client path (for a path the code page
  spells, the name every earlier updater gives: its ANSI bytes without the
  backslash bytes) keeps the updater out as well, with no update check made;
- the updater itself in a folder the code page cannot spell (in the control
  row one it spells): the credentials read (the update request is signed
  right), the trust bundle beside it read, and the ticket's first field the
  folder's short form as Wine gives it (GetShortPathNameW, asked of
  context_probe), or its ANSI bytes where the code page spells it.

Usage: unicode_profile_test.py --row cp1252|cp936|cp950|cp936-control"""
import argparse
import getpass
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time

import holders
import updaterun as ur
import winetest as wt
from update_service import UpdateService

ROWS = {
    # name: (locale, Python codec of the ANSI code page, profile name, updater folder's own name)
    "cp1252": ("en_US.UTF-8", "cp1252", "张伟", "autoupdate-张伟"),
    "cp936": ("zh_CN.UTF-8", "gbk", "Nguyễn", "autoupdate-Nguyễn"),
    "cp950": ("zh_TW.UTF-8", "cp950", "张伟", "autoupdate-张伟"),
    "cp936-control": ("zh_CN.UTF-8", "gbk", "张伟", "autoupdate-张伟"),
}
# Message 5 and the prompt (message 8) in the language each locale gives.
TEXTS = {
    "en_US.UTF-8": ("Exit all clients and try later.", "Current Version : %s \r\nlatest Version : %s \r\nUpgrade?"),
    "zh_CN.UTF-8": ("当前程序正在运行，请稍后再试", "当前版本 : %s \r\n最新版本 : %s \r\n是否升级?"),
    "zh_TW.UTF-8": ("當前程序正在運行，請稍後再試", "當前版本 : %s \r\n最新版本 : %s \r\n是否升級?"),
}
PROFILE_NAMES = {row[2] for row in ROWS.values()}
UNICODE_ENTRY = "données/ẞ-Ελληνικά-😀.txt"
JOURNAL = "~autoupdate.journal"
STAGING = "~autoupdate.staging"
OWN_NAMES = (STAGING, JOURNAL, JOURNAL + ".tmp", "update.ini.new", "temp.zip")
FAULTTOOL = wt.build_path("tests", "tools", "faulttool", "faulttool.exe")
SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
USER_SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
MIB = 1024 * 1024

R = wt.Results()


# ------------------------------------------------------------------ the profile
def _reg_line(name, kind, value):
    if kind == "str(2)":
        data = (value + "\0").encode("utf-16-le")
        return '"%s"=hex(2):%s' % (name, ",".join("%02x" % b for b in data))
    return '"%s"="%s"' % (name, value.replace("\\", "\\\\"))


def import_reg(values, env):
    """values: (key, name, kind, text) written with regedit from a .reg file
    (UTF-16, so every name survives the import)."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key in sorted({v[0] for v in values}):
        lines.append("[HKEY_CURRENT_USER\\%s]" % key)
        lines += [_reg_line(n, kind, text) for k, n, kind, text in values if k == key]
        lines.append("")
    path = os.path.join(tempfile.mkdtemp(prefix="reg-", dir=wt.build_path()), "folders.reg")
    with open(path, "w", encoding="utf-16", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    wt.run("regedit", ["/S", wt.to_windows_path(path)], env=env, timeout=60, check=True)
    shutil.rmtree(os.path.dirname(path), ignore_errors=True)


def prefix_user():
    """The prefix's own user: Wine names the profile after the Unix user."""
    users = os.path.join(wt.prefix(), "drive_c", "users")
    name = getpass.getuser()
    if os.path.isdir(os.path.join(users, name)):
        return name
    return sorted(d for d in os.listdir(users) if d != "Public" and d not in PROFILE_NAMES)[0]


class Profile:
    """The user's application-data folders under C:\\users\\NAME for the
    row's runs; Wine's own values for the prefix's user put back at the end
    (user.reg is not read back: the server writes it to disk only now and
    then, so it may still hold an earlier row's values)."""

    def __init__(self, name, env):
        self.name = name
        self.env = env
        self.home = os.path.join(wt.prefix(), "drive_c", "users", name)
        self.roaming = os.path.join(self.home, "AppData", "Roaming")
        self.local = os.path.join(self.home, "AppData", "Local")
        own = "C:\\users\\" + prefix_user() + "\\AppData\\"
        self.saved = [(SHELL_FOLDERS, "AppData", "str", own + "Roaming"),
                      (SHELL_FOLDERS, "Local AppData", "str", own + "Local"),
                      (USER_SHELL_FOLDERS, "AppData", "str(2)", "%USERPROFILE%\\AppData\\Roaming"),
                      (USER_SHELL_FOLDERS, "Local AppData", "str(2)", "%USERPROFILE%\\AppData\\Local")]

    def __enter__(self):
        os.makedirs(self.roaming, exist_ok=True)
        os.makedirs(self.local, exist_ok=True)
        windows = "C:\\users\\" + self.name + "\\AppData\\"
        import_reg([(SHELL_FOLDERS, "AppData", "str", windows + "Roaming"),
                    (SHELL_FOLDERS, "Local AppData", "str", windows + "Local"),
                    (USER_SHELL_FOLDERS, "AppData", "str(2)", windows + "Roaming"),
                    (USER_SHELL_FOLDERS, "Local AppData", "str(2)", windows + "Local")], self.env)
        # The shared helpers find the client folder, the partial downloads and
        # the run log here.
        self._saved_dirs = (wt.roaming_dir, wt.local_dir)
        wt.roaming_dir = lambda: self.roaming
        wt.local_dir = lambda: self.local
        return self

    def __exit__(self, *exc):
        wt.roaming_dir, wt.local_dir = self._saved_dirs
        import_reg(self.saved, self.env)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


# ------------------------------------------------------------------ helpers
def ticket_bytes(line):
    plain = ur.aes_ecb_hex(bytes.fromhex(line.strip()), ur.cmake_cache("AUTOUPDATE_TICKET_KEY"), decrypt=True)
    return plain.rstrip(b"\0").split(b"|")


def expected_mutex_name(client_exe, codec):
    """The rule, computed independently: for a path the code page spells,
    its bytes without the backslash bytes, read back in that code page (what
    CreateMutexA of every earlier updater names); otherwise the Unicode path
    without backslashes."""
    try:
        data = client_exe.encode(codec)
    except UnicodeEncodeError:
        return client_exe.replace("\\", "")
    return data.replace(b"\\", b"").decode(codec, errors="replace")


def wine_short_path(windows_path, env):
    """What GetShortPathNameW gives for the path under this Wine."""
    e = dict(os.environ, **env)
    out = subprocess.run([wt.WINE, wt.build_path("tests", "app", "context_probe.exe")],
                         input=("shortpath-utf8 %s\nquit\n" % windows_path).encode("utf-8"),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=e, timeout=60).stdout
    line = out.decode("utf-8", "replace").splitlines()[0] if out else "{}"
    return json.loads(line).get("result", "")


def spells(text, codec):
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None



class Row:
    def __init__(self, name, svc, packages, work):
        self.row = name
        self.locale, self.codec, self.profile_name, self.updater_name = ROWS[name]
        self.env = {"LC_ALL": self.locale, "LANG": self.locale}
        self.msg5, self.prompt = TEXTS[self.locale]
        self.svc = svc
        self.packages = packages
        self.work = work
        self.version = ur.cmake_cache("AUTOUPDATE_TESTCLIENT_VERSION") or "3.2.1"

    # ---- the rig and the service
    def url(self, file_name):
        return "%s/packages/%s" % (self.svc.url("main"), file_name)

    def serve(self, sections, routes=None):
        self.svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "body_codepage": self.codec,
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}},
            "routes": routes or {}})

    @property
    def client(self):
        return wt.client_dir()

    def windows_client(self):
        return "C:\\users\\%s\\AppData\\Roaming\\%s" % (self.profile_name, wt.CLIENT_FOLDER)

    def fresh(self, rig, installed=None, ledger=None):
        shutil.rmtree(ur.partial_dir(), ignore_errors=True)
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())
        return rig.reset_client(installed=installed, ledger=ledger)

    def log(self):
        return "\n".join(ur.run_log_lines())

    def n(self, what):
        return "%s: %s" % (self.row, what)

    def update_checks(self):
        return self.svc.requests("/client_api/v1/update")

    def check_signed(self, name, before):
        upd = self.update_checks()[before:]
        R.check(self.n(name + ": the update request was signed with the credentials"),
                bool(upd) and upd[-1].get("check", {}).get("ok") is True, str(upd[-1:])[:300])

    # ---- cases
    def first_installation(self, rig, pkg_client):
        name = "first installation"
        self.fresh(rig)
        self.serve(self.url(pkg_client))
        before = len(self.update_checks())
        res = rig.run(env=self.env)
        R.check(self.n(name + ": updater ended by itself"), not res.timed_out)
        R.equal(self.n(name + ": no box"), len(res.boxes), 0)
        files = ur.client_files(self.client)
        for f in ("Corvalindeth.exe", "data/readme.txt", UNICODE_ENTRY):
            R.check(self.n(name + ": %s in the profile's client folder" % f), f in files, str(files))
        digest = pkg_client.split("_")[1][:-4]
        # Byte for byte what the ANSI profile functions of every earlier
        # updater wrote: no byte-order mark, code-page text.
        R.equal(self.n(name + ": update.ini's bytes"), read(os.path.join(self.client, "update.ini")),
                b"[corvalindeth]\r\nMD5=" + digest.encode() + b"\r\n")
        self.check_signed(name, before)
        launches = rig.wait_launches(1)
        R.equal(self.n(name + ": client started once"), len(launches), 1)
        if launches:
            line = launches[0]
            R.check(self.n(name + ": command line is one space and the ticket"),
                    line.startswith(" ") and " " not in line[1:], repr(line))
            fields = ticket_bytes(line[1:])
            R.equal(self.n(name + ": ticket fields"), fields, [
                wt.to_windows_path(rig.updater_dir).encode("ascii"), ur.EDITION.encode(),
                ur.cmake_cache("AUTOUPDATE_SERVICE_URL").split("://", 1)[1].rstrip("/").encode(),
                ur.cmake_cache("AUTOUPDATE_PORTAL_URL").split("://", 1)[1].rstrip("/").encode()])
        R.check(self.n(name + ": the run log names the client folder as it is"),
                ("client folder " + self.windows_client()) in self.log(), self.log()[-2000:])
        R.equal(self.n(name + ": the entry flagged UTF-8 under its Unicode name"),
                read(os.path.join(self.client, *UNICODE_ENTRY.split("/"))), "ünïcödé\r\n".encode("utf-8"))

    def update(self, rig, pkg_client, pkg_patch):
        name = "update"
        d = self.fresh(rig, installed="testclient",
                       ledger={"corvalindeth": pkg_client.split("_")[1][:-4]})
        self.serve(";".join([self.url(pkg_client), self.url(pkg_patch)]))
        res = rig.run(answers=["1"], env=self.env)
        R.check(self.n(name + ": updater ended by itself"), not res.timed_out)
        R.equal(self.n(name + ": the prompt"), [(b.get("text"), b.get("icon")) for b in res.boxes],
                [(self.prompt % (self.version, "3.3.0"), "question")])
        R.check(self.n(name + ": the version of the installed client was read"),
                ("installed client version " + self.version) in self.log(), self.log()[-1500:])
        R.equal(self.n(name + ": patch.txt installed"), read(os.path.join(d, "patch.txt")), b"patch 3.3.0\r\n")
        R.equal(self.n(name + ": update.ini's bytes"), read(os.path.join(d, "update.ini")),
                ("[corvalindeth]\r\nMD5=%s\r\n[patch]\r\nMD5=%s\r\n"
                 % (pkg_client.split("_")[1][:-4], pkg_patch.split("_")[1][:-4])).encode())
        R.equal(self.n(name + ": client started"), len(rig.wait_launches(1)), 1)

    def kill_then_recovery(self, rig, kill_pkg, old, new):
        name = "kill during the commit"
        old_ledger = {"base": "0" * 32}
        landed = False
        for attempt in range(4):
            d = self.fresh(rig, ledger=old_ledger)
            for rel, data in old.items():
                p = os.path.join(d, rel)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
            self.serve(self.url(kill_pkg))
            ready = os.path.join(self.work, "killer.ready")
            result = os.path.join(self.work, "killer.result")
            for p in (ready, result):
                if os.path.exists(p):
                    os.remove(p)
            killer = wt.start(FAULTTOOL, ["kill", "autoupdate.exe", wt.to_windows_path(os.path.join(d, JOURNAL)),
                                          "0", "60000", wt.to_windows_path(ready), wt.to_windows_path(result)],
                              env=self.env)
            if not wt.wait_for(lambda: os.path.exists(ready), 30):
                raise RuntimeError("the kill helper did not start")
            proc = rig.start(env=self.env)
            try:
                killer.wait(timeout=90)
            except subprocess.TimeoutExpired:
                killer.kill()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
                proc.kill()
                proc.wait()
            fields = dict(f.split("=", 1) for f in (read(result) or b"").decode().split() if "=" in f)
            landed = fields.get("killed") == "1" and os.path.exists(os.path.join(d, JOURNAL))
            print("[ INFO ] %s: attempt %d, %s, journal %s" % (self.n(name), attempt + 1, fields,
                                                               os.path.exists(os.path.join(d, JOURNAL))))
            if landed:
                break
        if not R.check(self.n(name + ": a kill landed while the journal stood"), landed):
            return
        section = kill_pkg.split("_")[0]
        mixed = [rel for rel in new if read(os.path.join(d, rel)) not in (new[rel], old.get(rel), None)]
        R.equal(self.n(name + ": after the kill every file old or new"), mixed, [])
        ledger = rig.ledger()
        all_new = all(read(os.path.join(d, rel)) == data for rel, data in new.items())
        R.check(self.n(name + ": the package recorded only when every file is new"),
                section not in ledger or all_new, str(ledger))
        res = rig.run(env=self.env)
        R.check(self.n(name + ": the next run ended by itself"), not res.timed_out)
        wrong = [rel for rel, data in new.items() if read(os.path.join(d, rel)) != data]
        R.equal(self.n(name + ": after the next run every file new"), wrong, [])
        R.equal(self.n(name + ": recorded"), rig.ledger(), dict(old_ledger, **{section: kill_pkg.split("_")[1][:-4]}))
        R.equal(self.n(name + ": nothing of the installation left"),
                [o for o in OWN_NAMES if os.path.exists(os.path.join(d, o))], [])
        R.check(self.n(name + ": the recovery logged"), "recovery:" in self.log(), self.log()[-1500:])

    def resume(self, rig, big_pkg, payload):
        name = "resume across runs"
        self.fresh(rig)
        path = "/packages/" + big_pkg
        size = os.path.getsize(os.path.join(self.packages, big_pkg))
        etag = '"u28"'
        headers = {"ETag": etag, "Accept-Ranges": None}
        self.serve(self.url(big_pkg), {path: [{"file": big_pkg, "drop_after": size // 2, "headers": headers},
                                              {"file": big_pkg, "drop_after": 0, "headers": headers}]})
        res = rig.run(env=self.env)
        R.check(self.n(name + ": the dropped run ended by itself"), not res.timed_out)
        stem = ur.partial_stem(self.url(big_pkg))
        part = os.path.join(ur.partial_dir(), stem + ".part")
        kept = os.path.getsize(part) if os.path.isfile(part) else 0
        R.check(self.n(name + ": half the package kept in the profile's local folder"),
                0 < kept < size and read(part) == read(os.path.join(self.packages, big_pkg))[:kept],
                "%d bytes; %s" % (kept, os.listdir(ur.partial_dir()) if os.path.isdir(ur.partial_dir()) else "-"))
        R.equal(self.n(name + ": nothing recorded yet"), rig.ledger(), {})
        first = len(self.svc.requests(path))
        self.serve(self.url(big_pkg), {path: {"file": big_pkg, "headers": headers}})
        res = rig.run(env=self.env)
        R.check(self.n(name + ": the next run ended by itself"), not res.timed_out)
        reqs = self.svc.requests(path)[first:]
        R.equal(self.n(name + ": one request for the rest"),
                [ur.request_header(r, "Range") for r in reqs], ["bytes=%d-" % kept])
        R.equal(self.n(name + ": the rest came as 206"), [ur.response_status(r) for r in reqs], [206])
        R.check(self.n(name + ": big.bin installed whole"), read(os.path.join(self.client, "big.bin")) == payload)
        R.equal(self.n(name + ": recorded"), rig.ledger(), {"big": big_pkg.split("_")[1][:-4]})

    def locks(self, rig, pkg_patch):
        name = "locks"
        self.fresh(rig, installed="testclient")
        self.serve(self.url(pkg_patch))
        first_watch = rig.watch_boxes(["none"], env=self.env)
        first = rig.start(env=self.env)
        first_boxes = ur.read_boxes(first_watch, 1, timeout=60)
        ur.stop_watcher(first_watch)
        R.check(self.n(name + ": the first updater shows its prompt"),
                bool(first_boxes) and first_boxes[0].get("icon") == "question", str(first_boxes))
        second = rig.run(answers=["1"], env=self.env, ignore_existing=True)
        R.equal(self.n(name + ": the second updater shows message 5"),
                [(b.get("text"), b.get("icon")) for b in second.boxes], [(self.msg5, "warning")])
        cancel = rig.watch_boxes(["2"], env=self.env)
        ur.read_boxes(cancel, 1, timeout=60)
        ur.stop_watcher(cancel)
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
        R.check(self.n(name + ": the first updater ended after its Cancel"), first.poll() is not None)

        # The mutex under the rule's name keeps the updater out by itself.
        client_exe = self.windows_client() + "\\" + ur.PRODUCT + ".exe"
        mutex = expected_mutex_name(client_exe, self.codec)
        print("[ INFO ] %s: mutex name %s (%s)" % (self.n(name), mutex, "the code page's" if spells(
            client_exe, self.codec) else "Unicode"))
        before = len(self.update_checks())
        with holders.hold_object("mutex", mutex, self.work):
            res = rig.run(answers=["1"], env=self.env)
        R.equal(self.n(name + ": a mutex of the rule's name held: message 5"),
                [(b.get("text"), b.get("icon")) for b in res.boxes], [(self.msg5, "warning")])
        R.equal(self.n(name + ": ... and no update check made"), len(self.update_checks()), before)

    def updater_folder(self, svc_ca, pkg_client):
        """The updater in a folder the code page cannot spell (the control
        row: one it spells)."""
        name = "updater in %s" % self.updater_name
        rig = ur.UpdaterRig(self.updater_name[len("autoupdate-"):])
        rig.trust(svc_ca)
        try:
            windows = wt.to_windows_path(rig.updater_dir)
            self.fresh(rig)
            self.serve(self.url(pkg_client))
            before = len(self.update_checks())
            res = rig.run(env=self.env)
            R.check(self.n(name + ": ended by itself"), not res.timed_out)
            R.equal(self.n(name + ": no box (credentials and trust bundle read)"),
                    [b.get("text") for b in res.boxes], [])
            self.check_signed(name, before)
            launches = rig.wait_launches(1)
            R.equal(self.n(name + ": client started"), len(launches), 1)
            field = ticket_bytes(launches[0][1:])[0] if launches else b""
            if spells(windows, self.codec):
                R.equal(self.n(name + ": ticket's first field: the folder in the code page"), field,
                        windows.encode(self.codec))
                return
            short = wine_short_path(windows, self.env)
            print("[ INFO ] %s: Wine's short form of %s is %s" % (self.n(name), windows, short))
            R.check(self.n(name + ": Wine gives a plain short form"),
                    short.isascii() and short.upper() != windows.upper() and "?" not in short, short)
            R.equal(self.n(name + ": ticket's first field: the short form"), field, short.encode("ascii"))
            R.check(self.n(name + ": the run log says the short form is sent and names the folder as it is"),
                    ("the code page cannot spell the updater folder %s, its short form %s is sent"
                     % (windows, short)) in self.log(), self.log()[-1500:])
        finally:
            shutil.rmtree(rig.updater_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--row", choices=sorted(ROWS), required=True)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="unicode-profile-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    client_exe = ur.testclient_bytes("testclient")
    pkg_client = ur.make_package(packages, "corvalindeth", {
        "Corvalindeth.exe": client_exe, "data/readme.txt": b"client data\r\n",
        UNICODE_ENTRY: "ünïcödé\r\n".encode("utf-8")})
    pkg_patch = ur.make_package(packages, "patch", {"patch.txt": b"patch 3.3.0\r\n"})
    # Enough files for a kill to land while the journal stands.
    old = {"data/d%02d/f%02d.bin" % (i // 8, i): b"old %d\r\n" % i * 4096 for i in range(40)}
    new = {rel: hashlib.sha256(rel.encode()).digest() * 4096 for rel in old}
    kill_pkg = ur.make_package(packages, "kill", new)
    big_pkg, payload = ur.make_stored_package(packages, "big", 4 * MIB, "u28")

    locale = ROWS[args.row][0]
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                       time_limit=600) as svc, Profile(ROWS[args.row][2], {"LC_ALL": locale, "LANG": locale}):
        row = Row(args.row, svc, packages, work)
        rig = ur.UpdaterRig("u28-" + args.row)
        rig.trust(svc.ca_file)
        t0 = time.monotonic()
        for case in (lambda: row.first_installation(rig, pkg_client),
                     lambda: row.update(rig, pkg_client, pkg_patch),
                     lambda: row.kill_then_recovery(rig, kill_pkg, old, new),
                     lambda: row.resume(rig, big_pkg, payload),
                     lambda: row.locks(rig, pkg_patch),
                     lambda: row.updater_folder(svc.ca_file, pkg_client)):
            t = time.monotonic()
            case()
            print("[ INFO ] case took %.1f s" % (time.monotonic() - t))
        print("[ INFO ] row %s took %.1f s" % (args.row, time.monotonic() - t0))
        shutil.rmtree(rig.updater_dir, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
