"""The update context, the single-instance lock, the running-client check and
the client launch, run for real under Wine.

Two context_probe processes drive the context (the lock needs two); the test
clients are started by the probe (and by LaunchClient itself) and record their
command lines; the launch ticket is decrypted with OpenSSL's command line."""
import argparse
import json
import os
import select
import shutil
import subprocess
import time
import urllib.parse

import holders
import winetest as wt

EDITION = "KbMarovistEdition7"
CLIENT_NAME = "Corvalindeth.exe"


class Probe:
    """One context_probe process: a command line in, one JSON line out."""

    def __init__(self):
        exe = wt.build_path("tests", "app", "context_probe.exe")
        self.proc = subprocess.Popen([wt.WINE, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.pending = b""

    def ask(self, line, timeout=60):
        self.proc.stdin.write(line.encode("latin-1") + b"\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            if not ready:
                raise RuntimeError(f"context_probe gave no answer to {line!r}")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"context_probe ended during {line!r}")
            self.pending += chunk
        answer, self.pending = self.pending.split(b"\n", 1)
        reply = json.loads(answer.decode("latin-1"))
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return reply

    def close(self):
        if self.proc.poll() is None:
            try:
                self.ask("quit", timeout=5)
            except (RuntimeError, BrokenPipeError):
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for_lines(path, count, timeout=20):
    """The first `count` lines of a test client's launches.log, or what is there at the timeout."""
    deadline = time.monotonic() + timeout
    lines = []
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as f:
                lines = f.read().decode("utf-8").splitlines()
            if len(lines) >= count:
                break
        time.sleep(0.1)
    return lines


def openssl_decrypt(key_hex, cipher):
    return subprocess.run(["openssl", "enc", "-d", "-aes-128-ecb", "-nopad", "-K", key_hex],
                          input=cipher, stdout=subprocess.PIPE, check=True).stdout


def install_client(folder, name=CLIENT_NAME, stay=False):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(wt.build_path("tests", "tools", "testclient", "testclient.exe"), os.path.join(folder, name))
    if stay:
        open(os.path.join(folder, "stay-running"), "w").close()


def remove(*paths):
    for p in paths:
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.exists(p):
            os.remove(p)


def check_context_and_versions(r, a, client_dir, args):
    remove(client_dir)
    ctx = a.ask("context")
    probe_dir = wt.build_path("tests", "app")
    want_client_dir = wt.to_windows_path(wt.roaming_dir()) + "\\Corvalindeth_" + EDITION
    r.equal("updater folder is the probe's folder", ctx["updaterDir"], wt.to_windows_path(probe_dir))
    r.equal("client folder under roaming AppData", ctx["clientDir"], want_client_dir)
    r.equal("client executable path", ctx["clientExe"], want_client_dir + "\\" + CLIENT_NAME)
    r.check("missing client folder is created", os.path.isdir(client_dir))
    r.equal("initial fields",
            {k: ctx[k] for k in ("curVersion", "status", "lastVersion", "askType", "askTip", "packages", "mutexSet")},
            {"curVersion": "", "status": 4, "lastVersion": "", "askType": "0", "askTip": "", "packages": 0,
             "mutexSet": False})

    not_pe = os.path.join(client_dir, "notes.exe")
    with open(not_pe, "w") as f:
        f.write("not an executable\n")
    tools = wt.build_path("tests", "tools", "testclient")
    cases = [
        ("080404b0 version", os.path.join(tools, "testclient.exe"), args.testclient_version),
        ("040904b0-only version", os.path.join(tools, "testclient_en.exe"), "1.101"),
        ("missing file", os.path.join(client_dir, CLIENT_NAME), "1.101"),
        ("file without version resource", not_pe, "1.101"),
    ]
    for name, path, want in cases:
        r.equal(f"ReadClientVersion: {name}", a.ask("version " + wt.to_windows_path(path))["result"], want)
    remove(not_pe)
    return ctx


def check_single_instance(r, a, client_dir, ctx):
    r.equal("first updater takes the lock", a.ask("lock")["result"], True)
    remove(client_dir)
    b = Probe()
    try:
        b.ask("context")
        r.check("a second updater recreates the client folder", os.path.isdir(client_dir))
        r.equal("second updater is refused", b.ask("lock")["result"], False)
        name = ctx["clientExe"].replace("\\", "")
        r.equal("the lock is the mutex named after the client path without backslashes",
                b.ask("mutex-exists " + name)["result"], True)
        r.equal("the mutex is not in the global namespace",
                b.ask("mutex-exists Global\\" + name)["result"], False)
        b.ask("drop")
        a.ask("drop")
        b.ask("context")
        r.equal("the lock is free once the holder's context is gone", b.ask("lock")["result"], True)
    finally:
        b.close()


def check_locks_held_elsewhere(r, a, client_dir, ctx):
    """What else holds the lock: a mutex that exists but cannot be opened
    counts as held, one that cannot be made for another reason does not; the
    lock files of the client folder and of the partial downloads, held by
    another process, count as held too. Each lock file is gone once the run
    that held it ends."""
    work = wt.build_path()
    name = holders.mutex_name(ctx["clientExe"])
    lock_file = os.path.join(client_dir, "~autoupdate.lock")
    partial_lock = os.path.join(wt.local_dir(), "Corvalindeth_" + EDITION, "partial", "~autoupdate.lock")
    a.ask("drop")
    for kind, want, what in (("denied-mutex", False, "a mutex that exists but cannot be opened"),
                             ("mutex", False, "a mutex another process made"),
                             ("event", True, "an event of the mutex's name (no mutex can be made)")):
        with holders.hold_object(kind, name, work) as held:
            r.equal(f"{what}: made by the holder", held.answer, "error=0")
            a.ask("context")
            r.equal(f"{what}: the lock is {'taken' if want else 'refused'}", a.ask("lock")["result"], want)
            if want:
                r.check(f"{what}: the client folder's lock file is held", os.path.exists(lock_file))
            a.ask("drop")
        r.check(f"{what}: no lock file left", not os.path.exists(lock_file) and not os.path.exists(partial_lock))
    for path, what in ((lock_file, "the client folder's lock file"), (partial_lock, "the partial downloads' lock file")):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()
        with holders.hold_file(path, work):
            a.ask("context")
            r.equal(f"{what} held by another process: the lock is refused", a.ask("lock")["result"], False)
            a.ask("drop")
        a.ask("context")
        r.equal(f"{what} let go: the lock is taken", a.ask("lock")["result"], True)
        a.ask("drop")
        r.check(f"{what} let go: gone with the run that held it", not os.path.exists(path))
    # A read-only lock file some program left: opened all the same.
    open(lock_file, "w").close()
    os.chmod(lock_file, 0o444)
    a.ask("context")
    r.equal("a read-only lock file left behind: the lock is taken", a.ask("lock")["result"], True)
    a.ask("drop")
    if os.path.exists(lock_file):
        os.chmod(lock_file, 0o644)
        remove(lock_file)


def check_running_elsewhere(r, a, client_dir):
    """The running-client check against real processes: a look-alike in
    another folder does not count; the client file started through a path of
    another letter case, or through its 8.3 alias, does."""
    elsewhere = os.path.join(wt.roaming_dir(), "Corvalindeth_elsewhere")
    install_client(elsewhere, stay=True)
    a.ask("context")
    r.equal("start Corvalindeth.exe from another folder",
            a.ask("start " + wt.to_windows_path(os.path.join(elsewhere, CLIENT_NAME)))["result"], True)
    r.check("the look-alike is running", bool(wait_for_lines(os.path.join(elsewhere, "launches.log"), 1)))
    r.equal("Corvalindeth.exe of another folder does not count", a.ask("running")["result"], False)

    # The test's folders are on a case-sensitive file system: the client's
    # file itself carries the other case, as it may on Windows.
    upper = "CORVALINDETH.EXE"
    install_client(client_dir, name=upper, stay=True)
    r.equal("start CORVALINDETH.EXE in the client folder",
            a.ask("start " + wt.to_windows_path(os.path.join(client_dir, upper)))["result"], True)
    r.check("CORVALINDETH.EXE is running", bool(wait_for_lines(os.path.join(client_dir, "launches.log"), 1)))
    r.equal("the client file named in another case counts", a.ask("running")["result"], True)
    remove(os.path.join(client_dir, "stay-running"))
    wait_until_not_running(a)
    remove(os.path.join(client_dir, upper), os.path.join(client_dir, "launches.log"))

    install_client(client_dir, stay=True)
    windows_dir = wt.to_windows_path(client_dir)
    starts = [("a folder path of another case", windows_dir.upper() + "\\" + CLIENT_NAME.lower())]
    short = a.ask("shortpath " + windows_dir + "\\" + CLIENT_NAME)["result"]
    if short and short.lower() != (windows_dir + "\\" + CLIENT_NAME).lower():
        starts.append(("its 8.3 alias " + short, short))
    else:
        print(f"[ SKIP ] no 8.3 alias of the client path ({short!r})")
    for what, path in starts:
        log = os.path.join(client_dir, "launches.log")
        remove(log)
        open(os.path.join(client_dir, "stay-running"), "w").close()
        r.equal(f"start through {what}", a.ask("start " + path)["result"], True)
        r.check(f"started through {what}", bool(wait_for_lines(log, 1)))
        r.equal(f"the client started through {what} counts", a.ask("running")["result"], True)
        remove(os.path.join(client_dir, "stay-running"))
        wait_until_not_running(a)
        r.equal(f"the client started through {what} ended", a.ask("running")["result"], False)
    remove(os.path.join(elsewhere, "stay-running"))
    r.equal("look-alikes ended", a.ask("wait")["result"], True)
    remove(elsewhere, os.path.join(client_dir, CLIENT_NAME), os.path.join(client_dir, "launches.log"))


def wait_until_not_running(a, timeout=20):
    deadline = time.monotonic() + timeout
    while a.ask("running")["result"] and time.monotonic() < deadline:
        time.sleep(0.2)


def check_launch(r, a, client_dir, ctx, args):
    log = os.path.join(client_dir, "launches.log")
    remove(os.path.join(client_dir, CLIENT_NAME), log)
    # A message box would block LaunchClient until dismissed: an answer means nothing was shown.
    r.equal("launch without a client executable returns normally", a.ask("launch")["result"], True)
    time.sleep(0.5)
    r.check("nothing was started", not os.path.exists(log))

    install_client(client_dir, stay=True)
    r.equal("launch returns true", a.ask("launch")["result"], True)
    lines = wait_for_lines(log, 1)
    r.equal("the client was started once", len(lines), 1)
    if not lines:
        return
    r.equal("the running client counts", a.ask("running")["result"], True)

    line = lines[0]
    r.check("command line is one space and the ticket", line.startswith(" ") and line.count(" ") == 1, repr(line))
    ticket = line[1:]
    r.check("ticket is uppercase hexadecimal in whole blocks",
            ticket != "" and all(c in "0123456789ABCDEF" for c in ticket) and len(ticket) % 32 == 0, ticket)
    plain = openssl_decrypt(args.ticket_key, bytes.fromhex(ticket))
    text = plain.rstrip(b"\0")
    r.check("1 to 16 zero bytes of padding", 1 <= len(plain) - len(text) <= 16, repr(plain))
    host = lambda url: urllib.parse.urlsplit(url).netloc
    r.equal("ticket fields", text.decode("latin-1").split("|"),
            [ctx["updaterDir"], EDITION, host(args.service_url), host(args.portal_url)])

    remove(os.path.join(client_dir, "stay-running"))
    wait_until_not_running(a)
    r.equal("an ended client no longer counts", a.ask("running")["result"], False)


def check_cipher(r, a, args):
    """AesEncryptHex padding and block order, against OpenSSL."""
    for n in (0, 1, 15, 16, 17, 31, 32, 47):
        text = bytes(0x41 + (i % 26) for i in range(n))
        hex_text = a.ask("aeshex " + text.hex())["result"]
        plain = openssl_decrypt(args.ticket_key, bytes.fromhex(hex_text))
        r.equal(f"AesEncryptHex of {n} bytes is the text and {16 - n % 16} zero bytes",
                plain, text + b"\0" * (16 - n % 16))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--testclient-version", required=True)
    parser.add_argument("--ticket-key", required=True)
    parser.add_argument("--service-url", required=True)
    parser.add_argument("--portal-url", required=True)
    args = parser.parse_args()

    r = wt.Results()
    client_dir = wt.client_dir()
    a = Probe()
    try:
        ctx = check_context_and_versions(r, a, client_dir, args)
        check_single_instance(r, a, client_dir, ctx)
        check_locks_held_elsewhere(r, a, client_dir, ctx)
        check_running_elsewhere(r, a, client_dir)
        check_launch(r, a, client_dir, ctx, args)
        check_cipher(r, a, args)
    finally:
        a.close()
        remove(client_dir)
    r.finish()


if __name__ == "__main__":
    main()
