"""Figures of the package installation, each beside a reference measured in
the same run (run through scripts/bench.sh, which provides Wine and a display):

1. download time of a 1 GiB package over HTTPS from nginx on loopback, each
   taken from nginx's own request time so that every client is timed the
   same way: our download path (HttpClient with the progress window and the
   running digest, under Wine) against a floor program that uses OpenSSL
   directly (tls_floor, under the same Wine), curl.exe built from the same
   libcurl with our patch and without it (under the same Wine) and the
   machine's native curl; the CPU time of our download thread per GiB, and
   of the progress window's thread (during the transfers, and over a longer
   feed of the download path's reports without a transfer);
2. peak memory of downloading and unpacking that package (the download
   stage as the updater runs it: progress window, download thread, ledger);
3. installation time of a package of 5,000 files and 200 MB (staged, journal,
   moved into place), with and without flushing each staged file, against a
   floor program that makes the same file-system calls in the same order with
   the contents already in memory (file_floor, under the same Wine, with two
   writing threads as the updater has, and with one), against
   unzip(1) and, when --previous-tool names an install_bench.exe built from
   older code, against that code.
"""
import argparse
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))

import package_signing  # noqa: E402
import testcerts  # noqa: E402
import winetest   # noqa: E402

MIB = 1024 * 1024
MINGW_LIB = "/usr/x86_64-w64-mingw32/lib"
# nginx and every Windows program started here end by themselves after this.
SELF_STOP_SECONDS = 3600
WINDOW_FEED_SECONDS = 20


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- packages
def make_big_package(folder, size):
    """One stored entry of size bytes, signed with the first test package key
    as package big; named name_md5.zip like a real package."""
    block = os.urandom(64 * MIB)
    tmp = os.path.join(folder, "big.tmp")
    info = zipfile.ZipInfo("payload/big.bin", (2024, 1, 2, 3, 4, 6))
    info.compress_type = zipfile.ZIP_STORED
    with zipfile.ZipFile(tmp, "w") as z:
        with z.open(info, "w", force_zip64=True) as f:
            left = size
            while left > 0:
                piece = block[:min(left, len(block))]
                f.write(piece)
                left -= len(piece)
    package_signing.sign_file(tmp, "big", 1)
    md5 = hashlib.md5()
    with open(tmp, "rb") as f:
        for chunk in iter(lambda: f.read(16 * MIB), b""):
            md5.update(chunk)
    name = "big_%s.zip" % md5.hexdigest()
    os.replace(tmp, os.path.join(folder, name))
    return name


def make_many_files_package(path, count, total):
    """count files in 50 folders, total bytes, half random, half text-like."""
    rng = os.urandom(4 * MIB)
    words = b" ".join(b"word%d" % i for i in range(4000)) + b"\n"
    per = total // count
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(count):
            size = per // 2 + (i * 7919) % per  # sizes from per/2 to 3*per/2
            if i % 2:
                start = (i * 104729) % (len(rng) - size)
                data = rng[start:start + size]
            else:
                data = (words * (size // len(words) + 1))[:size]
            info = zipfile.ZipInfo("dir%02d/file%05d.dat" % (i % 50, i), (2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def write_manifest(package, path):
    """The file floor's input: "<size>\t<target>" per file, in package order."""
    with zipfile.ZipFile(package) as z, open(path, "w", encoding="utf-8", newline="\n") as m:
        for info in z.infolist():
            if not info.is_dir():
                m.write("%d\t%s\n" % (info.file_size, info.filename))


def package_size(path):
    with zipfile.ZipFile(path) as z:
        return len(z.infolist()), sum(i.file_size for i in z.infolist())


# ---------------------------------------------------------------- nginx
class Nginx:
    """A private nginx instance: its own prefix, config, logs and port."""

    def __init__(self, work, www, certs, address="127.0.0.1", port=None, launcher=(), log_format=None,
                 certificate=None):
        """launcher: argv put before nginx's (a namespace to run it in);
        certificate: (pem, key) instead of the localhost one."""
        self.address = address
        self.port = port or free_port()
        self.launcher = list(launcher)
        self.prefix = os.path.join(work, "nginx")
        for sub in ("logs", "tmp"):
            os.makedirs(os.path.join(self.prefix, sub), exist_ok=True)
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        pem, key = certificate or (certs["server.pem"], certs["server.key"])
        log_format = log_format or "$request_uri $request_time $body_bytes_sent $msec"
        conf = f"""
{user}
worker_processes 1;
daemon off;
pid {self.prefix}/nginx.pid;
error_log {self.prefix}/logs/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format timing '{log_format}';
    access_log {self.prefix}/logs/timing.log timing;
    sendfile on;
    client_body_temp_path {self.prefix}/tmp/body;
    proxy_temp_path {self.prefix}/tmp/proxy;
    fastcgi_temp_path {self.prefix}/tmp/fastcgi;
    uwsgi_temp_path {self.prefix}/tmp/uwsgi;
    scgi_temp_path {self.prefix}/tmp/scgi;
    types {{ application/zip zip; }}
    default_type application/octet-stream;
    server {{
        listen {self.address}:{self.port} ssl;
        server_name localhost;
        ssl_certificate {pem};
        ssl_certificate_key {key};
        root {www};
    }}
}}
"""
        self.conf = os.path.join(self.prefix, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None

    def start(self):
        # nginx writes its pid file once it listens.
        pid_file = os.path.join(self.prefix, "nginx.pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        self.proc = subprocess.Popen(
            self.launcher + ["timeout", str(SELF_STOP_SECONDS), "nginx", "-p", self.prefix, "-c", self.conf,
             "-e", os.path.join(self.prefix, "logs", "error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("nginx ended: " + self.proc.stderr.read().decode(errors="replace"))
            if os.path.exists(pid_file):
                return self
            time.sleep(0.1)
        raise RuntimeError("nginx did not start listening")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def url(self, name):
        host = "localhost" if self.address == "127.0.0.1" else self.address
        return "https://%s:%d/%s" % (host, self.port, name)

    def request_time(self, uri, requests=1):
        """nginx's time for the requests of this URI (seconds from the first
        one's first byte read to the last one's last byte sent) and the body
        bytes sent, once it has logged the number of requests asked for; with
        requests=0, as many as it has logged within a moment of the first."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(os.path.join(self.prefix, "logs", "timing.log")) as f:
                rows = [line.split() for line in f]
            rows = [(float(p[1]), int(p[2]), float(p[3])) for p in rows if len(p) == 4 and p[0] == uri]
            if rows and (len(rows) >= requests if requests else time.monotonic() + 9 < deadline):
                start = min(end - took for took, _, end in rows)
                return max(end for _, _, end in rows) - start, sum(n for _, n, _ in rows)
            time.sleep(0.1)
        raise RuntimeError("nginx logged no request for " + uri)


# ---------------------------------------------------------------- measurements
def parse_fields(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))


def run_to_file(cmd, timeout=SELF_STOP_SECONDS):
    """Runs cmd with its output in a file, not a pipe: Wine's helper processes
    may inherit the handles and hold a pipe open after the program has ended.
    Returns (exit code, stdout text, stderr text)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, stdout=out, stderr=err, timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode(errors="replace"), err.read().decode(errors="replace")


def run_bench_tool(tool, args, timeout=SELF_STOP_SECONDS):
    code, out, err = run_to_file([winetest.WINE, tool] + args, timeout)
    if code != 0:
        raise RuntimeError("install_bench %s failed (%d): %s %s" % (args[0], code, out, err[-2000:]))
    return parse_fields(out)


def curl_time(cmd):
    """Runs curl with -w and returns (seconds, bytes) as curl measured them."""
    code, out, err = run_to_file(cmd + ["-s", "-S", "-w",
                                        "time=%{time_total} bytes=%{size_download} code=%{http_code}"])
    fields = parse_fields(out)
    if code != 0 or fields.get("code") != "200":
        raise RuntimeError("curl failed: %s %s" % (out, err))
    return float(fields["time"]), int(fields["bytes"])


def settle(path):
    """Removes what a way wrote and lets the disk write back everything
    pending, so that the next way does not pay for the one before."""
    remove(path)
    os.sync()
    time.sleep(1)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.exists(path):
        os.remove(path)


def measure_download(args, work, www, certs, tool, curl_exes, floor_exe, ca_win):
    """The download and peak-memory figures; nginx is handed back to be stopped."""
    log("making a %d MiB package ..." % args.size_mib)
    big = make_big_package(www, args.size_mib * MIB)
    os.chmod(os.path.join(www, big), 0o644)
    big_bytes = os.path.getsize(os.path.join(www, big))
    nginx = Nginx(work, www, certs).start()
    url = nginx.url(big)
    out = os.path.join(work, "download.bin")

    # Warm the page cache and the Wine prefix once, uncounted.
    curl_time(["curl", "--cacert", certs["ca.pem"], "-o", "/dev/null", url])

    big_md5 = big.split("_")[1][:-4]
    fetched = [0]

    def tagged(kind):
        """A URI of its own for each fetch, so nginx's log tells them apart."""
        fetched[0] += 1
        return "/%s?run=%s-%d" % (big, kind, fetched[0])

    def nginx_time(uri):
        t, n = nginx.request_time(uri)
        if n != big_bytes:
            raise RuntimeError("%s: nginx sent %d bytes" % (uri, n))
        return t

    kept_served = []

    def nginx_time_of_ranges(uri):
        t, n = nginx.request_time(uri, requests=0)
        if n < big_bytes:
            raise RuntimeError("%s: nginx sent %d bytes" % (uri, n))
        kept_served.append(n / big_bytes)
        return t

    def fetch_curl_exe(curl_exe):
        uri = tagged("curl-exe")
        curl_time([winetest.WINE, curl_exe, "--cacert", ca_win, "-o", winetest.to_windows_path(out),
                   nginx.url(uri[1:])])
        return nginx_time(uri)

    window_cpu, window_transfer_cpu, thread_cpu = [], [], []
    kept_window_transfer_cpu = []

    def fetch_ours(command):
        uri = tagged(command)
        got = run_bench_tool(tool, [command, nginx.url(uri[1:]), winetest.to_windows_path(out)])
        if got.get("ok") != "1" or int(got["bytes"]) != big_bytes or got.get("md5") != big_md5:
            raise RuntimeError("our download failed: %r" % got)
        if command == "download":
            window_cpu.append(float(got["window_cpu"]))
            window_transfer_cpu.append(float(got["window_transfer_cpu"]))
            thread_cpu.append(float(got["thread_cpu"]))
        if command in ("download-kept", "download-kept-signed"):
            if command == "download-kept":
                kept_window_transfer_cpu.append(float(got["window_transfer_cpu"]))
            return nginx_time_of_ranges(uri)
        return nginx_time(uri)

    def fetch_floor():
        uri = tagged("floor")
        got = parse_fields(run_to_file([winetest.WINE, floor_exe, "localhost", str(nginx.port), uri, ca_win,
                                        winetest.to_windows_path(out)])[1])
        if got.get("ok") != "1" or int(got["bytes"]) != big_bytes or got.get("md5") != big_md5:
            raise RuntimeError("the floor program failed: %r" % got)
        return nginx_time(uri)

    def fetch_native():
        uri = tagged("native")
        curl_time(["curl", "--cacert", certs["ca.pem"], "-o", out, nginx.url(uri[1:])])
        return nginx_time(uri)

    # The machine's load moves single figures a lot: every way is run in
    # each round, alternating, and the best of the rounds is kept.
    runs = {"floor": [], "ours": [], "signed": [], "kept": [], "kept_signed": [], "bare": [], "curl_exe": [],
            "curl_unpatched": [], "native": []}
    for rnd in range(args.rounds):
        log("download round %d of %d: floor, curl.exe patched and not, HttpClient with window, a kept package's"
            " download with window, HttpClient without, native curl ..." % (
            rnd + 1, args.rounds))
        for key, fetch in (("floor", fetch_floor), ("curl_exe", lambda: fetch_curl_exe(curl_exes[0])),
                           ("curl_unpatched", lambda: fetch_curl_exe(curl_exes[1])),
                           ("ours", lambda: fetch_ours("download")),
                           ("signed", lambda: fetch_ours("download-signed")),
                           ("kept", lambda: fetch_ours("download-kept")),
                           ("kept_signed", lambda: fetch_ours("download-kept-signed")),
                           ("bare", lambda: fetch_ours("download-bare")), ("native", fetch_native)):
            runs[key].append(fetch())
            remove(out)
    best = {key: min(values) for key, values in runs.items()}

    # GetThreadTimes counts in 10 ms ticks under Wine, a few ticks of a
    # transfer: the window is also fed the download path's reports for
    # longer, without a transfer, at the throughput just measured.
    log("the progress window fed reports for %d s ..." % WINDOW_FEED_SECONDS)
    feed = run_bench_tool(tool, ["reports", str(WINDOW_FEED_SECONDS), str(int(big_bytes / best["ours"]))])

    log("downloading and unpacking as the updater's download stage does ...")
    client = os.path.join(work, "client")
    os.makedirs(client, exist_ok=True)
    stage = run_bench_tool(tool, ["install", url, winetest.to_windows_path(client)])
    unpacked = os.path.join(client, "payload", "big.bin")
    stage_ok = (stage.get("recorded") == "1" and os.path.isfile(unpacked)
                and os.path.getsize(unpacked) == args.size_mib * MIB)
    remove(client)
    return dict(nginx=nginx, best=best, runs=runs, window_cpu=window_cpu, window_transfer_cpu=window_transfer_cpu,
                kept_window_transfer_cpu=kept_window_transfer_cpu, kept_served=kept_served,
                window_feed=float(feed["window_cpu_per_second"]),
                thread_cpu=thread_cpu, stage=stage,
                stage_ok=stage_ok, big_bytes=big_bytes)


def print_download(args, f):
    mb = f["big_bytes"] / 1e6
    runs = f["runs"]

    best = f["best"]

    def row(label, key):
        log("  %-46s %7.2f s  %7.1f MB/s   (rounds: %s)" % (
            label, best[key], mb / best[key], ", ".join("%.2f" % x for x in runs[key])))

    log("== download: %d MiB package over HTTPS from nginx on loopback, nginx's request time, best of %d ==" % (
        args.size_mib, args.rounds))
    row("floor: OpenSSL directly + MD5 (Wine)", "floor")
    row("HttpClient + progress window + MD5 (Wine)", "ours")
    row("the same + signature check (SHA-256, Ed25519)", "signed")
    row("a kept package's download + window + MD5 (Wine)", "kept")
    row("the same + signature check (SHA-256, Ed25519)", "kept_signed")
    row("HttpClient + MD5, no progress receiver (Wine)", "bare")
    row("curl.exe, same libcurl, patched (Wine)", "curl_exe")
    row("curl.exe, same libcurl without the patch (Wine)", "curl_unpatched")
    row("curl, native", "native")
    log("  ratio ours / floor (time, goal <= 1.3):                  %.2f" % (best["ours"] / best["floor"]))
    log("  ratio kept package's download / floor (time, goal <= 1.2): %.2f   (over parallel ranges where its first"
        " stream is slow; nginx sent %s x the package)" % (
            best["kept"] / best["floor"], ", ".join("%.3f" % x for x in f["kept_served"])))
    log("  ratio with signatures on / floor (time, goal <= 1.2):    %.2f   (off: %.2f)" % (
        best["signed"] / best["floor"], best["ours"] / best["floor"]))
    log("  ratio kept package's, signatures on / floor (time):      %.2f   (off: %.2f)" % (
        best["kept_signed"] / best["floor"], best["kept"] / best["floor"]))
    log("  ratio ours / curl.exe patched (throughput):              %.2f" % (best["curl_exe"] / best["ours"]))
    log("  ratio ours / curl.exe without the patch (throughput):    %.2f" % (best["curl_unpatched"] / best["ours"]))
    log("  ratio ours / native curl (throughput):                   %.3f" % (best["native"] / best["ours"]))
    log("  ratio with / without the progress window (time):         %.3f   (window thread CPU: %s s)" % (
        best["ours"] / best["bare"], ", ".join("%.2f" % x for x in f["window_cpu"])))
    gib = f["big_bytes"] / (1024.0 * MIB)
    log("  download thread CPU per GiB: %s s" % ", ".join("%.2f" % (x / gib) for x in f["thread_cpu"]))
    log("  window thread CPU per GiB while the transfer runs (goal < 0.1): %s s" % ", ".join(
        "%.3f" % (x / gib) for x in f["window_transfer_cpu"]))
    log("  window thread CPU per GiB, the kept package's download: %s s" % ", ".join(
        "%.3f" % (x / gib) for x in f["kept_window_transfer_cpu"]))
    log("  window thread fed the reports for %d s: %.1f ms CPU per second, so %.3f s per GiB at %.0f MB/s" % (
        WINDOW_FEED_SECONDS, f["window_feed"] * 1000, f["window_feed"] * best["ours"] / gib, mb / best["ours"]))
    stage = f["stage"]
    log("== peak memory: download + install of the %d MiB package (download stage) ==" % args.size_mib)
    log("  installed and recorded: %s   stage time: %s s" % ("yes" if f["stage_ok"] else "NO", stage["seconds"]))
    log("  peak working set: %.1f MiB   peak private bytes: %.1f MiB   (before the stage: %.1f MiB)" % (
        int(stage["peak_working_set"]) / MIB, int(stage["peak_private"]) / MIB,
        int(stage["start_working_set"]) / MIB))
    log("  ratio peak working set / 64 MiB goal: %.2f" % (int(stage["peak_working_set"]) / (64 * MIB)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--curl-exe", required=True)
    ap.add_argument("--curl-unpatched-exe", required=True, help="the same curl.exe built without our libcurl patch")
    ap.add_argument("--size-mib", type=int, default=1024, help="size of the big package")
    ap.add_argument("--rounds", type=int, default=3, help="download rounds (best kept)")
    ap.add_argument("--unpack-rounds", type=int, default=5,
                    help="installation rounds (best kept): flushing makes single figures move more")
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--files-mb", type=int, default=200)
    ap.add_argument("--work", help="working folder (default: a temporary one, removed at the end)")
    ap.add_argument("--only-unpack", action="store_true", help="measure the installation figures only")
    ap.add_argument("--only-download", action="store_true", help="measure the download figures only")
    ap.add_argument("--previous-tool", help="install_bench.exe built from older code, measured beside")
    args = ap.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="autoupdate-bench-")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    os.chmod(www, 0o755)
    nginx = None
    try:
        certs = testcerts.ensure_certs(os.path.join(work, "certs"))
        # The tool reads its trust store beside itself, as the updater does.
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir, exist_ok=True)
        tool = os.path.join(bindir, "install_bench.exe")
        shutil.copy(os.path.join(args.build_dir, "tests", "unpack", "install_bench.exe"), tool)
        shutil.copy(certs["ca.pem"], os.path.join(bindir, "autoupdate-ca.pem"))
        floor_exe = os.path.join(bindir, "tls_floor.exe")
        shutil.copy(os.path.join(args.build_dir, "tests", "net", "tls_floor.exe"), floor_exe)
        file_floor_exe = os.path.join(bindir, "file_floor.exe")
        shutil.copy(os.path.join(args.build_dir, "tests", "unpack", "file_floor.exe"), file_floor_exe)
        curl_exes = [os.path.join(bindir, "curl.exe"), os.path.join(bindir, "curl-unpatched.exe")]
        shutil.copy(args.curl_exe, curl_exes[0])
        shutil.copy(args.curl_unpatched_exe, curl_exes[1])
        # curl.exe may import the toolchain's thread and zlib DLLs; they go beside it.
        for dll in ("libwinpthread-1.dll", "zlib1.dll"):
            path = os.path.join(MINGW_LIB, dll)
            if os.path.exists(path):
                shutil.copy(path, bindir)
        ca_win = winetest.to_windows_path(certs["ca.pem"])

        if not args.only_unpack:
            figures = measure_download(args, work, www, certs, tool, curl_exes, floor_exe, ca_win)
            nginx = figures.pop("nginx")
        if args.only_download:
            log("")
            print_download(args, figures)
            return 0 if figures["stage_ok"] else 1
        log("making a package of %d files and %d MB ..." % (args.files, args.files_mb))
        many = os.path.join(work, "many.zip")
        make_many_files_package(many, args.files, args.files_mb * 1000 * 1000)
        count, total = package_size(many)
        dir_ours = os.path.join(work, "unpack-ours")
        dir_unzip = os.path.join(work, "unpack-unzip")
        # Read once so that both start from the page cache.
        with open(many, "rb") as f:
            while f.read(16 * MIB):
                pass
        # The previous code unpacked straight into the folder; its tool keeps
        # its trust store and prefix like ours.
        previous = None
        if args.previous_tool:
            previous = os.path.join(bindir, "install_bench_previous.exe")
            shutil.copy(args.previous_tool, previous)
        manifest = os.path.join(work, "many.manifest")
        write_manifest(many, manifest)
        ways = [("floor", file_floor_exe, [winetest.to_windows_path(manifest)], []),
                ("floor_1", file_floor_exe, [winetest.to_windows_path(manifest)], ["threads=1"]),
                ("staged", tool, ["extract", winetest.to_windows_path(many)], []),
                ("floor_noflush", file_floor_exe, [winetest.to_windows_path(manifest)], ["noflush"]),
                ("noflush", tool, ["extract-noflush", winetest.to_windows_path(many)], []),
                # An update: every target there already, renamed aside as a backup first.
                ("floor_update", file_floor_exe, [winetest.to_windows_path(manifest)], ["backups"]),
                ("update", tool, ["extract", winetest.to_windows_path(many)], [])]
        # The ways that start from an installed copy of the package (unpacked
        # natively, settled, outside the time).
        over_installed = ("floor_update", "update")
        if previous:
            ways.append(("previous", previous, ["extract", winetest.to_windows_path(many)], []))
        runs_of = {key: [] for key, _, _, _ in ways}
        runs_of["unzip"] = []
        same = True
        for rnd in range(args.unpack_rounds):
            log("unpacking round %d of %d: unzip(1), file floor and staged install flushed, both not flushed%s ..." % (
                rnd + 1, args.unpack_rounds, ", the older code" if previous else ""))
            start = time.monotonic()
            subprocess.run(["unzip", "-q", "-o", many, "-d", dir_unzip], check=True)
            runs_of["unzip"].append(time.monotonic() - start)
            settle(dir_unzip)
            for key, exe, before_folder, after_folder in ways:
                if key in over_installed:
                    subprocess.run(["unzip", "-q", "-o", many, "-d", dir_ours], check=True)
                    os.sync()
                    time.sleep(1)
                code, out, err = run_to_file([winetest.WINE, exe] + before_folder +
                                             [winetest.to_windows_path(dir_ours)] + after_folder)
                ext = parse_fields(out)
                if code != 0 or ext.get("ok") != "1":
                    raise RuntimeError("%s failed (%d): %s %s" % (key, code, out, err[-2000:]))
                runs_of[key].append(float(ext["seconds"]))
                same = same and sum(len(f) for _, _, f in os.walk(dir_ours)) == count
                settle(dir_ours)
        best = {key: min(values) for key, values in runs_of.items()}

        log("")
        if not args.only_unpack:
            print_download(args, figures)
        log("== installing: %d files, %.0f MB (deflated archive of %.0f MB), best of %d ==" % (
            count, total / 1e6, os.path.getsize(many) / 1e6, args.unpack_rounds))

        def unpack_row(label, key):
            log("  %-56s %7.2f s   (rounds: %s)" % (label, best[key], ", ".join("%.2f" % x for x in runs_of[key])))

        unpack_row("file floor: the install order's file calls (Wine)", "floor")
        unpack_row("file floor, one writing thread (Wine)", "floor_1")
        unpack_row("staged install, staged files flushed (Wine)", "staged")
        unpack_row("file floor, not flushed (Wine)", "floor_noflush")
        unpack_row("staged install, staged files not flushed (Wine)", "noflush")
        unpack_row("file floor over an installed copy, backups (Wine)", "floor_update")
        unpack_row("staged install over an installed copy, backups (Wine)", "update")
        if previous:
            unpack_row("the older code's install (--previous-tool, Wine)", "previous")
        unpack_row("unzip(1), native", "unzip")
        log("  ratio staged install / file floor (time, goal <= 1.1):   %.2f%s" % (
            best["staged"] / best["floor"], "" if same else "  (INCOMPLETE)"))
        log("  ratio the same, neither flushed:                         %.2f" % (best["noflush"] / best["floor_noflush"]))
        log("  ratio over an installed copy, backups (goal <= 1.1):     %.2f" % (best["update"] / best["floor_update"]))
        log("  ratio staged install / file floor, one writing thread:   %.2f" % (best["staged"] / best["floor_1"]))
        log("  ratio staged install / unzip(1):                         %.2f" % (best["staged"] / best["unzip"]))
        log("  cost of flushing staged files (flushed / not flushed):   %.2f" % (best["staged"] / best["noflush"]))
        if previous:
            log("  ratio staged install / the older code's:                 %.2f" % (best["staged"] / best["previous"]))
        return 0 if (args.only_unpack or figures["stage_ok"]) and same else 1
    finally:
        if nginx:
            nginx.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
