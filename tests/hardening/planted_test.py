"""Whole runs of the real autoupdate.exe under Wine with files planted where
it might look and a hostile environment: none of it may change what the
updater loads or whom it trusts.

- An OpenSSL configuration, a certificate bundle and a certificate folder
  planted at every folder the executable names (read from the executable),
  which would make every handshake fail or trust a rogue authority.
- Each variable that OpenSSL or libcurl reads (OPENSSL_CONF, OPENSSL_MODULES,
  OPENSSL_ENGINES, SSLKEYLOGFILE, CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR,
  the proxy variables), set to something hostile.
- A DLL that leaves a mark when loaded, planted beside the updater under the
  name of every DLL it delay-loads (all but kernel32 and msvcrt; version and
  winhttp in any case), with Wine told to prefer a native DLL of that name,
  which is Windows' own search order.
Every case runs the update check against the test service (or, all at once,
the whole first installation) and must end as without them; a service that
presents a certificate of the rogue authority must still be refused."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import updaterun as ur
import winetest as wt
from update_service import UpdateService

R = wt.Results()
EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
RUN_SECONDS = 60

# Every handshake with the test service fails under this configuration: it
# allows TLS 1.3 only, with a suite and a group the service does not offer.
HOSTILE_TLS_CONF = """openssl_conf = hostile
[hostile]
ssl_conf = hostile_ssl
[hostile_ssl]
system_default = hostile_tls
[hostile_tls]
MinProtocol = TLSv1.3
MaxProtocol = TLSv1.3
Ciphersuites = TLS_AES_128_CCM_8_SHA256
Groups = ffdhe8192
"""

# Asks OpenSSL to load a provider module (a DLL) by name: from the folder
# that OPENSSL_MODULES names, or else the one compiled in.
PROVIDER_CONF = """openssl_conf = hostile
[hostile]
providers = hostile_providers
[hostile_providers]
default = default_provider
legacy = planted_provider
[default_provider]
activate = 1
[planted_provider]
activate = 1
"""

# Asks for an engine DLL from the folder that OPENSSL_ENGINES names.
ENGINE_CONF = """openssl_conf = hostile
[hostile]
engines = hostile_engines
[hostile_engines]
planted = planted_engine
[planted_engine]
default_algorithms = ALL
init = 1
"""


def folders_named_by(exe):
    """The folders the executable names for OpenSSL's files, as compiled in."""
    with open(exe, "rb") as f:
        data = f.read()
    found = {}
    for key in ("OPENSSLDIR", "ENGINESDIR", "MODULESDIR"):
        m = re.search(key.encode() + rb': "([^"]*)"', data)
        if m:
            found[key] = m.group(1).decode("latin-1")
    return found


def on_a_drive(windows_path):
    """A path with a drive letter. Windows takes a path without one, such
    as "/usr/local/ssl", from the root of the current drive, where any user
    may create folders (Wine takes it as a path of the host)."""
    return re.match(r"^[A-Za-z]:[\\/]", windows_path) is not None


def in_prefix(windows_path):
    """Where a folder on C: lies in the Wine prefix; None for any other
    path, so that nothing is ever planted outside the prefix."""
    p = windows_path.replace("/", "\\")
    m = re.match(r"^[Cc]:\\(.*)$", p)
    if not m:
        return None
    return os.path.join(wt.prefix(), "drive_c", *[part for part in m.group(1).split("\\") if part])


def subject_hash(pem):
    return subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", pem], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()


def handshake_fails_under(conf_path, port):
    """The independent check that the configuration is hostile: OpenSSL's own
    client, reading it, cannot complete a handshake with the service."""
    env = dict(os.environ, OPENSSL_CONF=conf_path)
    proc = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "localhost",
                           "-brief"], input=b"", env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=30)
    return proc.returncode != 0


class Plant:
    """Files planted for the run, removed again at the end (the prefix is
    shared with the other tests of the build)."""

    def __init__(self):
        self.paths = []
        self.folders = []

    def file(self, path, data):
        folder = os.path.dirname(path)
        if not os.path.exists(folder):
            # The highest folder made here goes at the end, with all below it.
            top = folder
            while not os.path.exists(os.path.dirname(top)):
                top = os.path.dirname(top)
            self.folders.append(top)
            os.makedirs(folder)
        with open(path, "wb") as f:
            f.write(data)
        self.paths.append(path)

    def remove(self):
        for p in self.paths:
            if os.path.exists(p):
                os.remove(p)
        for d in reversed(self.folders):
            shutil.rmtree(d, ignore_errors=True)


def marks(folders):
    """The marks that planted DLLs left: lower-case names."""
    out = []
    for d in folders:
        if os.path.isdir(d):
            out += sorted(os.path.join(os.path.basename(d), n) for n in os.listdir(d) if n.endswith(".loaded"))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--markdll", required=True)
    # A program importing version.dll and winhttp.dll the ordinary way.
    ap.add_argument("--control", required=True)
    ap.add_argument("--delay-loaded", default="")
    # Another build of the updater (to see what the same cases did to it).
    ap.add_argument("--exe", default=wt.build_path("autoupdate.exe"))
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="planted-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    pkg_client = ur.make_package(packages, "corvalindeth", {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"), "data/readme.txt": b"client data\r\n"})
    pkg_patch = ur.make_package(packages, "patch", {"patch.txt": b"patch 3.3.0\r\n"})
    digest = lambda package: package.split("_")[1][:-4]

    rig = ur.UpdaterRig("planted")
    shutil.copy(args.exe, rig.exe)
    certs_dir = os.path.join(wt.build_path(), "test-certs")
    hostile = os.path.join(work, "hostile")
    os.makedirs(hostile)
    win = wt.to_windows_path

    # The hostile files the variables name, outside the folders compiled in.
    tls_conf = os.path.join(hostile, "tls.cnf")
    provider_conf = os.path.join(hostile, "provider.cnf")
    engine_conf = os.path.join(hostile, "engine.cnf")
    for path, text in ((tls_conf, HOSTILE_TLS_CONF), (provider_conf, PROVIDER_CONF), (engine_conf, ENGINE_CONF)):
        with open(path, "w") as f:
            f.write(text)
    modules_dir = os.path.join(hostile, "modules")
    engines_dir = os.path.join(hostile, "engines")
    for d, names in ((modules_dir, ("legacy.dll", "planted.dll")), (engines_dir, ("planted.dll", "libplanted.dll"))):
        os.makedirs(d)
        for name in names:
            shutil.copy(args.markdll, os.path.join(d, name))
    keylog = os.path.join(hostile, "keys.log")

    plant = Plant()
    try:
        with UpdateService(certs_dir=certs_dir, port=ur.service_port(), packages_dir=packages,
                           record_path=os.path.join(work, "requests.jsonl"), time_limit=600) as svc:
            rig.trust(svc.ca_file)
            rogue_ca = svc.certs["rogue-ca.pem"]
            with open(rogue_ca, "rb") as f:
                rogue_pem = f.read()
            rogue_dir = os.path.join(hostile, "rogue-certs")
            os.makedirs(rogue_dir)
            shutil.copy(rogue_ca, os.path.join(rogue_dir, subject_hash(rogue_ca) + ".0"))

            R.check("the hostile configuration fails a handshake with the service (openssl s_client)",
                    handshake_fails_under(tls_conf, ur.service_port()))

            # The folders the executable names, and what is planted in them.
            named = folders_named_by(rig.exe)
            print(f"[ INFO ] folders named by the executable: {named}")
            R.check("the executable names OpenSSL's folder", "OPENSSLDIR" in named)
            planted_folders = []
            for key, folder in named.items():
                R.check(f"{key} is a folder on a drive", on_a_drive(folder), folder)
                where = in_prefix(folder)
                if where is None:
                    print(f"[ INFO ] {key} {folder!r}: not in the Wine prefix, nothing planted there")
                    continue
                planted_folders.append(where)
                plant.file(os.path.join(where, "openssl.cnf"), HOSTILE_TLS_CONF.encode())
                plant.file(os.path.join(where, "cert.pem"), rogue_pem)
                plant.file(os.path.join(where, "certs", subject_hash(rogue_ca) + ".0"), rogue_pem)
                plant.file(os.path.join(where, "ct_log_list.cnf"), b"enabled_logs = planted\n")
                for name in ("legacy.dll", "planted.dll", "libplanted.dll"):
                    with open(args.markdll, "rb") as f:
                        plant.file(os.path.join(where, name), f.read())
            R.check("something was planted at the folders the executable names", bool(planted_folders))

            # The system DLLs it loads that Windows would look for beside it.
            dll_names = sorted({n.strip().lower() for n in args.delay_loaded.split(",") if n.strip()}
                               | {"version", "winhttp"})
            overrides = os.environ.get("WINEDLLOVERRIDES", "")
            dll_overrides = ";".join(([overrides] if overrides else []) + [f"{n}=n,b" for n in dll_names])

            def plant_dlls():
                for n in dll_names:
                    shutil.copy(args.markdll, os.path.join(rig.updater_dir, n + ".dll"))

            def remove_dlls():
                for n in dll_names:
                    for p in (n + ".dll", n + ".dll.loaded"):
                        if os.path.exists(os.path.join(rig.updater_dir, p)):
                            os.remove(os.path.join(rig.updater_dir, p))

            mark_folders = [rig.updater_dir, modules_dir, engines_dir] + planted_folders
            plain_url = svc.url("plain")
            proxy_env = {v: plain_url for v in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                "all_proxy", "ALL_PROXY")}
            proxy_env.update({"no_proxy": "", "NO_PROXY": ""})
            cases = [
                # name, environment, DLLs planted
                ("files at the folders the executable names", {}, False),
                ("OPENSSL_CONF", {"OPENSSL_CONF": win(tls_conf)}, False),
                ("OPENSSL_CONF with OPENSSL_MODULES",
                 {"OPENSSL_CONF": win(provider_conf), "OPENSSL_MODULES": win(modules_dir)}, False),
                ("OPENSSL_CONF with OPENSSL_ENGINES",
                 {"OPENSSL_CONF": win(engine_conf), "OPENSSL_ENGINES": win(engines_dir)}, False),
                ("SSLKEYLOGFILE", {"SSLKEYLOGFILE": win(keylog)}, False),
                ("CURL_CA_BUNDLE", {"CURL_CA_BUNDLE": win(rogue_ca)}, False),
                ("SSL_CERT_FILE and SSL_CERT_DIR", {"SSL_CERT_FILE": win(rogue_ca),
                                                    "SSL_CERT_DIR": win(rogue_dir)}, False),
                ("the proxy variables", proxy_env, False),
                ("DLLs beside the updater", {"WINEDLLOVERRIDES": dll_overrides}, True),
            ]
            svc.set_scenario(_scenario(_answer(f"{svc.url('main')}/packages/{pkg_patch}")))

            # The control: beside a program with ordinary imports, under the
            # same overrides, the planted DLLs are loaded and leave marks.
            plant_dlls()
            control = os.path.join(rig.updater_dir, "static-import-control.exe")
            shutil.copy(args.control, control)
            proc = wt.run(control, env=dict(EN, WINEDLLOVERRIDES=dll_overrides), cwd=rig.updater_dir, timeout=60)
            R.check("control: a program importing version.dll and winhttp.dll beside the planted DLLs ran",
                    proc.returncode == 0, f"exit {proc.returncode}: {proc.stderr.decode(errors='replace')[-500:]}")
            R.equal("control: it loaded the planted version.dll and winhttp.dll", marks([rig.updater_dir]),
                    [os.path.join(os.path.basename(rig.updater_dir), n + ".dll.loaded") for n in ("version", "winhttp")])
            os.remove(control)
            remove_dlls()
            _clear_marks(rig.updater_dir)

            # One case at a time: the update check says the one package is
            # installed, and the client starts without a message.
            for name, env, dlls in cases:
                rig.reset_client("testclient", ledger={"patch": digest(pkg_patch)})
                if dlls:
                    plant_dlls()
                before = len(svc.requests("/client_api/v1/update"))
                plain_before = _plain_connections(svc)
                res = rig.run(env=dict(EN, **env), timeout=RUN_SECONDS)
                R.check(f"{name}: the run ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
                R.equal(f"{name}: the update check reached the service",
                        len(svc.requests("/client_api/v1/update")) - before, 1)
                R.equal(f"{name}: the client started", len(rig.wait_launches(1)), 1)
                R.equal(f"{name}: no planted DLL loaded", marks(mark_folders), [])
                R.check(f"{name}: no TLS key log", not os.path.exists(keylog))
                R.equal(f"{name}: nothing reached the proxy the variables name",
                        _plain_connections(svc) - plain_before, 0)
                remove_dlls()
                for d in mark_folders:
                    _clear_marks(d)
                if os.path.exists(keylog):
                    os.remove(keylog)

            # Every DLL a whole run loads, as Wine's loader reports it, with
            # the DLLs planted beside the updater and in the current folder,
            # which is another folder this time: from the system folder only.
            rig.reset_client("testclient", ledger={"patch": digest(pkg_patch)})
            plant_dlls()
            cwd = os.path.join(rig.updater_dir, "current")
            os.makedirs(cwd, exist_ok=True)
            for n in dll_names:
                shutil.copy(args.markdll, os.path.join(cwd, n + ".dll"))
            trace = _loaded_dlls(rig.exe, cwd, dict(EN, WINEDLLOVERRIDES=dll_overrides, WINEDEBUG="+loaddll"),
                                 os.path.join(work, "loaddll.txt"))
            name = "Wine's load trace of a whole run"
            R.check(f"{name}: the run ended by itself", trace is not None)
            trace = trace or []
            allowed = [wt.to_windows_path(p).lower() + "\\" for p in (rig.updater_dir, rig.client_dir)]
            R.equal(f"{name}: every DLL from the system folder",
                    [p for p in trace if not p.lower().startswith(SYSTEM_FOLDERS)
                     and not any(p.lower().startswith(a) and p.lower().endswith(".exe") for a in allowed)], [])
            R.check(f"{name}: winhttp.dll and version.dll among them",
                    all(f"c:\\windows\\system32\\{n}.dll" in [p.lower() for p in trace] for n in ("winhttp", "version")),
                    str(trace))
            R.equal(f"{name}: no planted DLL loaded", marks(mark_folders + [cwd]), [])
            R.equal(f"{name}: the client started", len(rig.wait_launches(1)), 1)
            shutil.rmtree(cwd)
            remove_dlls()

            # The main job with all of it at once: a first installation.
            rig.reset_client()
            plant_dlls()
            svc.set_scenario(_scenario(_answer(";".join(
                f"{svc.url('main')}/packages/{p}" for p in (pkg_client, pkg_patch)))))
            all_env = dict(EN)
            for _, env, _ in cases:
                all_env.update(env)
            all_env["OPENSSL_CONF"] = win(tls_conf)
            plain_before = _plain_connections(svc)
            res = rig.run(env=all_env, timeout=RUN_SECONDS * 2)
            name = "everything at once, first installation"
            R.check(f"{name}: the run ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
            R.equal(f"{name}: ledger", rig.ledger(),
                    {"corvalindeth": digest(pkg_client), "patch": digest(pkg_patch)})
            files = ur.client_files(rig.client_dir)
            for f in ("Corvalindeth.exe", "data/readme.txt", "patch.txt"):
                R.check(f"{name}: {f} installed", f in files, f"files: {files}")
            R.equal(f"{name}: the client started", len(rig.wait_launches(1)), 1)
            R.equal(f"{name}: no planted DLL loaded", marks(mark_folders), [])
            R.check(f"{name}: no TLS key log", not os.path.exists(keylog))
            R.equal(f"{name}: nothing reached the proxy", _plain_connections(svc) - plain_before, 0)
            remove_dlls()

        # A service that presents a certificate of the rogue authority, whose
        # root is planted everywhere and named by every variable: refused.
        with UpdateService(certs_dir=certs_dir, port=ur.service_port(), packages_dir=packages,
                           record_path=os.path.join(work, "rogue.jsonl"), time_limit=300,
                           certificates={"main": "untrusted"}) as rogue:
            rogue.set_scenario(_scenario(_answer(f"{rogue.url('main')}/packages/{pkg_patch}")))
            rig.reset_client("testclient", ledger={"patch": digest(pkg_patch)})
            env = dict(EN, SSL_CERT_FILE=win(rogue_ca), SSL_CERT_DIR=win(rogue_dir), CURL_CA_BUNDLE=win(rogue_ca))
            res = rig.run(answers=["1"], env=env, timeout=RUN_SECONDS, ignore_existing=True)
            name = "a rogue authority's certificate"
            R.check(f"{name}: the run ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
            R.equal(f"{name}: no request was answered", rogue.requests(), [])
            R.check(f"{name}: the handshake was refused",
                    any(r.get("kind") == "tls_error" for r in rogue.records()), str(rogue.records()[:3]))
            R.equal(f"{name}: the update check failed with message 11",
                    [b.get("text") for b in res.boxes], ["Timeout"])
    finally:
        plant.remove()
    R.finish()


# Where Windows keeps its DLLs (common controls in the side-by-side store).
SYSTEM_FOLDERS = ("c:\\windows\\system32\\", "c:\\windows\\winsxs\\")


def _loaded_dlls(exe, cwd, env, trace_path):
    """The files Wine's loader maps in one run of exe (and of the client it
    starts), from its +loaddll trace; None if the run did not end. The trace
    goes to a file: a process the run leaves behind (the client, a crash's
    debugger) may hold it open."""
    with open(trace_path, "wb") as trace:
        proc = subprocess.Popen([wt.WINE, exe], env=dict(os.environ, **env), cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=trace)
        try:
            proc.wait(timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            wt.run("taskkill", ["/F", "/IM", os.path.basename(exe)], timeout=30)
            proc.kill()
            proc.wait()
            return None
    with open(trace_path, "rb") as f:
        found = re.findall(r'Loaded L"([^"]+)"', f.read().decode("utf-8", errors="replace"))
    return sorted({p.replace("\\\\", "\\") for p in found})


def _answer(sections):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": "2", "ask_tip": "", "last_version": "3.3.0", "sections": sections}}}


def _scenario(update):
    return {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET}, "update": update}


def _plain_connections(svc):
    return sum(1 for r in svc.records() if r.get("kind") == "connection" and r.get("listener") == "plain")


def _clear_marks(folder):
    if os.path.isdir(folder):
        for n in os.listdir(folder):
            if n.endswith(".loaded"):
                os.remove(os.path.join(folder, n))


if __name__ == "__main__":
    main()
