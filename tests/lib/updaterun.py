"""Whole update runs of the real autoupdate.exe under Wine, for the
end-to-end tests and the demo: an updater folder with its credentials and
trust store, the client folder, packages, the message-box watcher, and what a
run left behind (launches, ledger, files)."""
import configparser
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

import winetest as wt

PRODUCT = "Corvalindeth"
EDITION = "KbMarovistEdition7"
APP_KEY = "kb7-app&key=1"
SIGN_SECRET = "s3cret-sign"
CRED_KEY = "00112233445566778899aabbccddeeff"


def cmake_cache(name):
    return wt.cmake_cache(name, "").strip()


def service_port():
    url = cmake_cache("AUTOUPDATE_SERVICE_URL")
    rest = url.split("://", 1)[1]
    return int(rest.split(":")[1].split("/")[0]) if ":" in rest else 443


def aes_ecb_hex(plain_bytes, key_hex, decrypt=False):
    """AES-128-ECB over zero-padded bytes with OpenSSL's command line."""
    data = plain_bytes
    if not decrypt and len(data) % 16:
        data += b"\0" * (16 - len(data) % 16)
    args = ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key_hex]
    if decrypt:
        args.insert(2, "-d")
    out = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout
    return out


def credentials_ini(appkey=APP_KEY, secret=SIGN_SECRET, key_hex=CRED_KEY):
    enc = lambda text: aes_ecb_hex(text.encode("utf-8"), key_hex).hex()
    return ("[main]\r\nadk=%s\r\n[msg]\r\nadkv1=%s\r\nads=%s\r\n"
            % (key_hex, enc(appkey), enc(secret)))


def decrypt_ticket(ticket_hex):
    """The launch ticket's four fields, decrypted independently."""
    plain = aes_ecb_hex(bytes.fromhex(ticket_hex), cmake_cache("AUTOUPDATE_TICKET_KEY"), decrypt=True)
    return plain.rstrip(b"\0").decode("latin-1").split("|")


def zip_bytes(files):
    """A ZIP archive in memory; files maps entry -> bytes."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in files.items():
            z.writestr(entry, data)
    return buf.getvalue()


def make_package(folder, name, files):
    """A package archive named name_<md5>.zip; files maps entry -> bytes."""
    data = zip_bytes(files)
    file_name = "%s_%s.zip" % (name, hashlib.md5(data).hexdigest())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(data)
    return file_name


def make_stored_package(folder, name, size, seed):
    """name_<md5>.zip holding big.bin: size bytes that do not compress
    (derived from seed), stored. Returns (file name, the payload)."""
    payload = hashlib.shake_256(seed.encode()).digest(size)
    tmp = os.path.join(folder, name + ".tmp")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
        z.writestr("big.bin", payload)
    with open(tmp, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    file_name = "%s_%s.zip" % (name, md5)
    os.replace(tmp, os.path.join(folder, file_name))
    return file_name, payload


def request_header(record, name):
    """A header of a request the test service recorded; None when absent."""
    for k, v in record.get("headers", []):
        if k.lower() == name.lower():
            return v
    return None


def response_status(record):
    """The status the test service answered a recorded request with."""
    return (record.get("response") or {}).get("status")


def run_log_lines():
    """The updater's run log, line by line; empty when there is none."""
    path = wt.run_log_path()
    if not os.path.isfile(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").splitlines()


def partial_dir():
    """Where the updater keeps partly downloaded packages (Unix path)."""
    return os.path.join(wt.local_dir(), wt.CLIENT_FOLDER, "partial")


def partial_stem(url):
    """The stem of a package URL's kept files: FNV-1a 64 of the URL."""
    h = 0xcbf29ce484222325
    for c in url.encode("utf-8"):
        h = ((h ^ c) * 0x100000001b3) % (1 << 64)
    return "%016x" % h


def partial_path(url, extension=".part"):
    return os.path.join(partial_dir(), partial_stem(url) + extension)


def testclient_bytes(variant="testclient"):
    with open(wt.build_path("tests", "tools", "testclient", variant + ".exe"), "rb") as f:
        return f.read()


def read_boxes(watcher, count, timeout=60):
    """The watcher's JSON lines for count boxes (or its timeout line), read
    without waiting for its pipe to close: Wine programs it started may
    still hold it."""
    import select
    boxes, buf = [], b""
    end = time.monotonic() + timeout
    fd = watcher.stdout.fileno()
    while len(boxes) < count and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            if watcher.poll() is not None and not select.select([fd], [], [], 0)[0]:
                break
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if line.strip():
                item = json.loads(line.decode("utf-8", "replace"))
                if item.get("timeout"):
                    return boxes
                if not item.get("ready"):
                    boxes.append(item)
    return boxes


def stop_watcher(watcher):
    if watcher.poll() is None:
        try:
            watcher.wait(timeout=35)
        except subprocess.TimeoutExpired:
            watcher.kill()
            watcher.wait()


class RunResult:
    def __init__(self, returncode, boxes, seconds, timed_out):
        self.returncode = returncode
        self.boxes = boxes
        self.seconds = seconds
        self.timed_out = timed_out


class UpdaterRig:
    """An updater installation inside the Wine prefix, run against a service."""

    def __init__(self, name="e2e", build_exe="autoupdate.exe"):
        """build_exe: the updater build to install (another build of the
        same program, such as the test updater that names package keys),
        always as autoupdate.exe."""
        self.updater_dir = os.path.join(wt.prefix(), "drive_c", "autoupdate-" + name)
        shutil.rmtree(self.updater_dir, ignore_errors=True)
        os.makedirs(self.updater_dir)
        self.exe = os.path.join(self.updater_dir, "autoupdate.exe")
        shutil.copy(wt.build_path(build_exe), self.exe)
        with open(os.path.join(self.updater_dir, "autoupdate.ini"), "w", encoding="utf-8", newline="") as f:
            f.write(credentials_ini())
        self.boxwatch = wt.build_path("tests", "tools", "boxwatch", "boxwatch.exe")

    def trust(self, ca_file):
        shutil.copy(ca_file, os.path.join(self.updater_dir, cmake_cache("AUTOUPDATE_CA_FILE") or "ca.pem"))

    @property
    def client_dir(self):
        return wt.client_dir()

    def reset_client(self, installed=None, ledger=None):
        """Empties the client folder; installed names a test client variant to
        put there as the client executable; ledger maps section -> MD5."""
        d = wt.reset_client_dir()
        if installed or ledger:
            os.makedirs(d, exist_ok=True)
        if installed:
            with open(os.path.join(d, PRODUCT + ".exe"), "wb") as f:
                f.write(testclient_bytes(installed))
        if ledger:
            with open(os.path.join(d, "update.ini"), "w", newline="") as f:
                for section, md5 in ledger.items():
                    f.write("[%s]\r\nMD5=%s\r\n" % (section, md5))
        return d

    def wait_launches(self, count, seconds=15):
        """The launches once count of them arrived (the client writes its log
        a moment after the updater started it), or what there is after a
        short settle when none are expected."""
        end = time.monotonic() + (seconds if count else 2)
        while time.monotonic() < end:
            found = self.launches()
            if count and len(found) >= count:
                break
            time.sleep(0.2)
        return self.launches()

    def launches(self):
        path = os.path.join(self.client_dir, "launches.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def ledger(self):
        path = os.path.join(self.client_dir, "update.ini")
        if not os.path.exists(path):
            return {}
        parser = configparser.RawConfigParser()
        parser.optionxform = str
        with open(path, encoding="latin-1") as f:
            parser.read_file(f)
        return {s: parser.get(s, "MD5", fallback="") for s in parser.sections()}

    def start(self, env=None):
        return wt.start(self.exe, env=env, cwd=self.updater_dir)

    def watch_boxes(self, answers, count=None, timeout=60, env=None, ignore_existing=False):
        """Starts the watcher for the next boxes (its process)."""
        args = ["--answers", ",".join(answers), "--timeout", str(timeout)]
        if ignore_existing:
            args.append("--ignore-existing")
        if count:
            args += ["--count", str(count)]
        proc = wt.start(self.boxwatch, args, env=env)
        if ignore_existing:
            ready = proc.stdout.readline()  # {"ready":true}: the boxes already up are noted
            if b"ready" not in ready:
                raise RuntimeError("box watcher did not start: %r" % ready)
        proc.expected = count or max(len(answers), 1)
        return proc

    def run(self, answers=(), env=None, timeout=120, during=None, ignore_existing=False):
        """One whole run: starts the updater, answers the boxes it shows in
        order, calls during(proc) while it runs, and waits for it to end."""
        t0 = time.monotonic()
        watcher = (self.watch_boxes(list(answers), env=env, ignore_existing=ignore_existing)
                   if answers else None)
        proc = self.start(env=env)
        if during:
            during(proc)
        timed_out = False
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            _diagnose_hang()
            # Killing the loader leaves the Windows process running.
            wt.run("taskkill", ["/F", "/IM", "autoupdate.exe"], timeout=30)
            proc.kill()
            proc.wait()
        boxes = []
        if watcher:
            boxes = read_boxes(watcher, watcher.expected, timeout=10)
            stop_watcher(watcher)
        if not timed_out and proc.returncode != 0:
            _report_exit(proc)
        return RunResult(proc.returncode, boxes, time.monotonic() - t0, timed_out)


def _report_exit(proc):
    """An updater that ended with a failure code: its code and what Wine
    wrote on its error output, so that a run that did nothing says why.
    Read without waiting: a program it started may hold the pipe open."""
    said = b""
    try:
        os.set_blocking(proc.stderr.fileno(), False)
        said = proc.stderr.read() or b""
    except (OSError, ValueError, TypeError):
        pass
    text = said.decode("utf-8", "replace").strip()[-1500:]
    print("[ INFO ] the updater ended with exit code %s%s" % (proc.returncode, (": " + text) if text else ""))
    sys.stdout.flush()


def _diagnose_hang():
    """What was on screen when a run did not end: a screenshot in the build's
    artifacts folder and the names of the top-level windows."""
    folder = wt.build_path("artifacts")
    os.makedirs(folder, exist_ok=True)
    shot = os.path.join(folder, "hang-%d.png" % int(time.time()))
    subprocess.run(["import", "-window", "root", shot], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    names = subprocess.run(["xdotool", "search", "--name", "."], capture_output=True, text=True,
                           timeout=30).stdout.split()
    titles = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True,
                             timeout=10).stdout.strip() for w in names]
    print(f"[ INFO ] run did not end: screenshot {shot}, windows {titles}")


def client_files(client_dir):
    out = []
    for root, _, files in os.walk(client_dir):
        for name in files:
            out.append(os.path.relpath(os.path.join(root, name), client_dir).replace(os.sep, "/"))
    return sorted(out)
