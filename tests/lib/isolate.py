"""Runs one test in a world of its own, so that any number of tests, and the
suites of several checkouts, run side by side on one machine:

    python3 isolate.py --name TEST -- COMMAND...        (how ctest starts every test)
    python3 isolate.py --make-template                  (the fixture made once per build folder)

The test gets
- a private network namespace with only its loopback: the build's service
  URL (a fixed port on localhost, compiled in) reaches the test's own
  service and nobody else's; every other port a test opens is asked of the
  system (port 0);
- a private mount namespace: what the test mounts (a small file system to
  fill, the named network namespaces of ip netns under /run/netns) is its
  own and ends with it;
- its own Wine prefix, a copy of the build folder's template prefix (wineboot
  takes half a minute; a copy well under a second: the big system images are
  hard links, everything Wine writes is a copy of its own), with its own Wine
  server;
- its own X display (a number claimed through the X lock files);
- its own work folder, <build>/test-runs/TEST.PID, in AUTOUPDATE_TEST_DIR,
  removed when the test passes and kept for reading when it fails.

Everything the test starts is ended when it ends, also when ctest kills it at
its timeout: a watcher process outside the test's session and namespace waits
for the launcher's end and then ends the prefix's Wine servers and every
process in the test's namespace or carrying its mark (AUTOUPDATE_ISOLATION in
the environment: also processes a test moved into a namespace of its own).
"""
import argparse
import ctypes
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLONE_NEWNET = 0x40000000
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
NETNS_RUN_DIR = "/run/netns"
MARK = "AUTOUPDATE_ISOLATION"
TEMPLATE_NAME = "wineprefix-template"
RUNS_NAME = "test-runs"
SCREEN = "1280x1024x24"
# Test displays from here on, clear of the numbers people use by hand.
FIRST_DISPLAY = 200
# Wine's system images, never written after wineboot: shared by hard link.
# Everything else (registry, ini files, the users' folders) is copied.
SHARED_SUFFIXES = (".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".ax", ".ds", ".tlb",
                   ".msstyles", ".nls", ".ttf", ".fon", ".mui")
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win64"}
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

_libc = ctypes.CDLL(None, use_errno=True)


def build_dir():
    return os.environ["AUTOUPDATE_BUILD_DIR"]


def template_dir():
    return os.path.join(build_dir(), TEMPLATE_NAME)


def wine_env(prefix):
    env = dict(os.environ)
    for k, v in WINE_ENV.items():
        env.setdefault(k, v)
    env["WINEPREFIX"] = prefix
    return env


def copy_prefix(template, dest):
    """A Wine prefix of its own at dest, from the template."""
    def copy(src, dst):
        if src.lower().endswith(SHARED_SUFFIXES):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)
    shutil.copytree(template, dest, symlinks=True, copy_function=copy)


def prefixes_in(folder):
    """The Wine prefixes a run folder holds (the test's and any a test made)."""
    found = []
    for root, dirs, files in os.walk(folder):
        if "system.reg" in files:
            found.append(root)
            dirs[:] = []
        elif root.count(os.sep) - folder.count(os.sep) >= 2:
            dirs[:] = []
    return found


# ---------------------------------------------------------------- template
def template_stamp():
    """What the template depends on: Wine's version and its setup file, and
    how this file and the proxy settings make it."""
    version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout.strip()
    parts = [version]
    for path in ("/usr/share/wine/wine.inf", "/usr/lib/wine/wine.inf",
                 os.path.join(HERE, "isolate.py"), os.path.join(HERE, "proxysettings.py")):
        if os.path.exists(path):
            parts.append("%s %d" % (os.path.basename(path), os.stat(path).st_mtime_ns))
    return "\n".join(parts) + "\n"


def make_template():
    """The build folder's template prefix, made when missing or stale."""
    dest = template_dir()
    stamp_path = os.path.join(dest, ".template-stamp")
    stamp = template_stamp()
    with open(dest + ".lock", "w") as lock:
        # One maker at a time; a second waits and finds it made.
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isfile(stamp_path) and open(stamp_path).read() == stamp:
            print("[isolate] template prefix up to date")
            return 0
        t0 = time.monotonic()
        work = "%s.new.%d" % (dest, os.getpid())
        shutil.rmtree(work, ignore_errors=True)
        env = wine_env(work)
        env.pop("DISPLAY", None)
        try:
            subprocess.run(["wineboot", "-i"], env=env, timeout=600, **QUIET)
            subprocess.run(["wineserver", "-w"], env=env, timeout=600, **QUIET)
            if not os.path.isfile(os.path.join(work, "system.reg")):
                print("[isolate] wineboot made no prefix")
                return 1
            # The current user's network settings: explicit direct
            # connections, so that no test meets Windows' default
            # auto-detection by chance. The proxy tests write their own.
            done = subprocess.run([sys.executable, os.path.join(HERE, "proxysettings.py"), "direct"],
                                  env=dict(env, PYTHONPATH=HERE), timeout=300,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            # Its server saves the registry as it ends (idle a few seconds).
            subprocess.run(["wineserver", "-w"], env=env, timeout=600, **QUIET)
            if done.returncode != 0:
                print("[isolate] writing the network settings failed:\n" + done.stdout)
                return 1
            with open(os.path.join(work, ".template-stamp"), "w") as f:
                f.write(stamp)
            shutil.rmtree(dest, ignore_errors=True)
            os.rename(work, dest)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, timeout=60, **QUIET)
            shutil.rmtree(work, ignore_errors=True)
        print("[isolate] template prefix made in %.1f s" % (time.monotonic() - t0))
        return 0


# ---------------------------------------------------------------- clean-up
def _netns_inode(pid="self"):
    try:
        return os.stat("/proc/%s/ns/net" % pid).st_ino
    except OSError:
        return None


def _marked(pid, mark):
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            return mark in f.read().split(b"\0")
    except OSError:
        return False


def end_everything(run_dir, netns, spare):
    """Ends the Wine servers of the run's prefixes, then every process in
    the test's namespace or carrying its mark (but those in spare)."""
    for prefix in prefixes_in(run_dir):
        try:
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix), timeout=30, **QUIET)
        except subprocess.TimeoutExpired:
            pass
    mark = ("%s=%s" % (MARK, run_dir)).encode()
    for _ in range(50):
        found = 0
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) in spare:
                continue
            if (netns is not None and _netns_inode(name) == netns) or _marked(name, mark):
                try:
                    os.kill(int(name), signal.SIGKILL)
                    found += 1
                except OSError:
                    pass
        if not found:
            return
        time.sleep(0.1)


def pin_netns(launcher, line):
    """Holds the launcher's network namespace open while the watcher lives,
    when it is the one the launcher named; the descriptor, or -1."""
    try:
        fd = os.open("/proc/%d/ns/net" % launcher, os.O_RDONLY)
    except OSError:
        return -1
    if line.isdigit() and os.fstat(fd).st_ino == int(line):
        return fd
    os.close(fd)
    return -1


def watch(read_fd, launcher, run_dir):
    """The watcher: waits for the launcher's end; cleans up when it ended
    without saying it had."""
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    data = b""
    pinned = None
    while True:
        chunk = os.read(read_fd, 4096)
        if not chunk:
            break
        data += chunk
        if pinned is None and b"\n" in data:
            pinned = pin_netns(launcher, data.split(b"\n", 1)[0])
    lines = data.decode().splitlines()
    if "done" in lines:
        os._exit(0)
    # Only a namespace held open here is surely the test's own: a freed one's
    # number goes to the next namespace made, another test's.
    netns = int(lines[0]) if pinned is not None and pinned >= 0 else None
    end_everything(run_dir, netns, {os.getpid(), launcher})
    for line in lines:
        if line.startswith("display "):
            release_display(int(line.split()[1]))
    os._exit(0)


def remove_stale_runs(runs, name):
    """Folders an earlier run of this test left (it failed, or was killed)."""
    if not os.path.isdir(runs):
        return
    for entry in os.listdir(runs):
        stem, _, pid = entry.rpartition(".")
        if stem != name or not pid.isdigit():
            continue
        if os.path.exists("/proc/" + pid) and _marked_run(int(pid), os.path.join(runs, entry)):
            continue
        path = os.path.join(runs, entry)
        end_everything(path, None, {os.getpid()})
        shutil.rmtree(path, ignore_errors=True)


def _marked_run(pid, path):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"isolate.py" in f.read()
    except OSError:
        return False


# ---------------------------------------------------------------- a test
def claim_display():
    """A display number of the test's own, claimed the way X servers claim
    theirs: an X lock file made exclusively, holding a live process id (this
    launcher's). The test's namespace has its own abstract sockets, so an X
    server there cannot see that another one has its number; the lock file,
    shared by all, can."""
    for n in range(FIRST_DISPLAY, FIRST_DISPLAY + 2000):
        lock = "/tmp/.X%d-lock" % n
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        with os.fdopen(fd, "w") as f:
            f.write("%10d\n" % os.getpid())
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            # A server that runs without a lock file: leave its number.
            os.remove(lock)
            continue
        return n
    raise RuntimeError("no free X display number")


def release_display(n):
    for path in ("/tmp/.X%d-lock" % n, "/tmp/.X11-unix/X%d" % n):
        try:
            os.remove(path)
        except OSError:
            pass


def start_display(n, env):
    # -nolock: the number is claimed already (claim_display).
    xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", SCREEN, "-nolisten", "tcp", "-nolock"],
                            env=env, **QUIET)
    # The socket's file is there once Xvfb has bound it, a moment before it
    # listens: a client that comes in between is refused, and a Windows
    # program whose first window finds no display ends at once, silently
    # under WINEDEBUG=-all. Ready means a connection is taken.
    path = "/tmp/.X11-unix/X%d" % n
    deadline = time.monotonic() + 30
    while not _accepts(path):
        if xvfb.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("Xvfb did not start on :%d" % n)
        time.sleep(0.05)
    return xvfb


def _accepts(path):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def _mount(source, target, fstype, flags, data):
    if _libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None, flags,
                   data.encode() if data else None) != 0:
        raise OSError(ctypes.get_errno(), "mount " + target)


def private_mounts():
    """The test's mounts are its own (in its own mount namespace): nothing it
    mounts is seen outside or outlives it, and the named network namespaces
    (ip netns add NAME, kept under /run/netns) are the test's own, so two
    tests may use one name."""
    _mount("none", "/", None, MS_REC | MS_PRIVATE, None)
    os.makedirs(NETNS_RUN_DIR, exist_ok=True)
    _mount("tmpfs", NETNS_RUN_DIR, "tmpfs", 0, "mode=0755")


def run_test(name, argv):
    runs = os.path.join(build_dir(), RUNS_NAME)
    os.makedirs(runs, exist_ok=True)
    remove_stale_runs(runs, name)
    run_dir = os.path.join(runs, "%s.%d" % (name, os.getpid()))
    os.makedirs(run_dir)

    read_fd, write_fd = os.pipe()
    launcher = os.getpid()
    if os.fork() == 0:
        os.close(write_fd)
        watch(read_fd, launcher, run_dir)
    os.close(read_fd)

    if _libc.unshare(CLONE_NEWNET | CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET | CLONE_NEWNS): tests run as root")
    os.write(write_fd, b"%d\n" % _netns_inode())
    private_mounts()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    prefix = os.path.join(run_dir, "wineprefix")
    env = wine_env(prefix)
    env[MARK] = run_dir
    env["AUTOUPDATE_TEST_DIR"] = run_dir
    env["AUTOUPDATE_WINEPREFIX_TEMPLATE"] = template_dir()
    display = claim_display()
    os.write(write_fd, b"display %d\n" % display)
    xvfb = start_display(display, env)
    env["DISPLAY"] = ":%d" % display
    copy_prefix(template_dir(), prefix)
    # A persistent server for the whole test: otherwise the first Windows
    # program starts one, which inherits that program's stdout and keeps the
    # pipe open until the server exits. Likewise the prefix's background
    # programs (services, the desktop window's process) start with the first
    # program that needs them: start them here, with no output to keep.
    subprocess.run(["wineserver", "-p"], env=env, timeout=60, **QUIET)
    warm = subprocess.run(["wine", "rundll32.exe", "user32.dll,GetDesktopWindow"], env=env, timeout=120, **QUIET)
    if warm.returncode != 0:
        print("[isolate] %s: the desktop's first start exited with %d" % (name, warm.returncode), flush=True)

    child = subprocess.Popen(argv, env=env)

    def forward(sig, frame):
        try:
            child.send_signal(sig)
        except OSError:
            pass
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    rc = child.wait()

    end_everything(run_dir, _netns_inode(), {os.getpid(), launcher})
    xvfb.wait()
    release_display(display)
    os.write(write_fd, b"done\n")
    os.close(write_fd)
    if rc == 0:
        shutil.rmtree(run_dir, ignore_errors=True)
    else:
        print("[isolate] %s failed; its folder (prefix, run files) is kept: %s" % (name, run_dir))
    return rc if rc >= 0 else 128 - rc


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--make-template", action="store_true")
    ap.add_argument("--name")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    if args.make_template:
        return make_template()
    argv = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not args.name or not argv:
        ap.error("--name TEST -- COMMAND...")
    sys.stdout.flush()
    return run_test(args.name, argv)


if __name__ == "__main__":
    sys.exit(main())
