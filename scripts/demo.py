"""The main job: a whole first-installation run of autoupdate.exe under Wine
against the local test update service, then a second run that stops at the
confirmation prompt. Prints what happened and saves screenshots."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import package_signing as ps
import updaterun as ur
import winetest as wt
from update_service import UpdateService

ENV = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}


def screenshot(path):
    subprocess.run(["import", "-window", "root", "-display", os.environ["DISPLAY"], path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return os.path.exists(path)


def crop_to_content(path):
    """Trims the empty desktop around the windows, for the README."""
    try:
        from PIL import Image, ImageChops
    except ImportError:
        return
    img = Image.open(path).convert("RGB")
    bg = Image.new("RGB", img.size, img.getpixel((0, 0)))
    box = ImageChops.difference(img, bg).getbbox()
    if box:
        l, t, r, b = box
        img.crop((max(l - 24, 0), max(t - 24, 0), min(r + 24, img.width), min(b + 24, img.height))).save(path)


class Snapper(threading.Thread):
    """Takes a screenshot whenever a window of interest is up."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder = folder
        self.stop = threading.Event()
        self.shots = []

    def run(self):
        n = 0
        while not self.stop.is_set():
            path = os.path.join(self.folder, "frame-%03d.png" % n)
            if screenshot(path):
                self.shots.append((time.monotonic(), path))
                n += 1
            self.stop.wait(0.4)


PUBLISH = wt.build_path("publish", "autoupdate-publish.exe")


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def publish(*args):
    """Runs the publisher's tool, prints what it said, and returns the file
    name of the package it wrote, if any. Paths are given as Wine sees them."""
    shown = [os.path.basename(a) if os.path.isabs(a) else a for a in args]
    print("$ autoupdate-publish " + " ".join(shown))
    win_args = [wt.to_windows_path(a) if os.path.isabs(a) else a for a in args]
    proc = wt.run(PUBLISH, win_args, timeout=300)
    text = (proc.stdout + proc.stderr).decode("utf-8", "replace")
    wrote = None
    for line in text.splitlines():
        print("  " + line)
        if line.startswith("wrote "):
            wrote = line.split()[1].replace("\\", "/").rsplit("/", 1)[-1]
    if proc.returncode != 0:
        raise SystemExit(f"autoupdate-publish {args[0]} failed ({proc.returncode})")
    return wrote


def section(title):
    print("\n== " + title)


def main():
    out_dir = os.path.join(wt.SOURCE_DIR or ".", "artifacts", "demo")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    work = tempfile.mkdtemp(prefix="demo-", dir=wt.build_path())
    packages = os.path.join(work, "packages")

    section("Publishing the packages with autoupdate-publish (the Windows console build, under Wine)")
    # The demo's key is the first test key: the demo's updater,
    # autoupdate-twokeys.exe, is built naming it (and a second one).
    key = os.path.join(work, "demo.key")
    with open(key, "w") as f:
        f.write(ps.seed(1).hex() + "\n")
    print(f"signing key: {os.path.basename(key)}, key id {ps.key_id(1)}; the updater names "
          f"AUTOUPDATE_PACKAGE_KEYS={ps.public_hex(1)};{ps.public_hex(2)}")
    client_v1 = os.path.join(work, "client-3.2.1")
    client_v2 = os.path.join(work, "client-3.3.0")
    write_tree(client_v1, {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"),
        "data/readme.txt": b"Corvalindeth client data\r\n",
        # Market data that does not compress, so the download takes a while.
        "data/quotes.bin": os.urandom(6 * 1024 * 1024)})
    write_tree(client_v2, {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"),
        "data/readme.txt": b"Corvalindeth client data\r\n",
        "patch.txt": b"3.3.0 patch\r\n"})
    resources = os.path.join(work, "resources")
    write_tree(resources, {
        "skins.zip": ur.zip_bytes({"skins/dark.txt": b"dark skin\r\n", "skins/light.txt": b"light skin\r\n"}),
        "autoupdate.exe": b"a newer updater would be here"})
    client = publish("pack", "--name", "corvalindeth", "--new", client_v1, "--key", key, "--out-dir", packages)
    res = publish("pack", "--name", "res", "--new", resources, "--key", key, "--out-dir", packages)
    # The update for run 2: what changed between the two client folders.
    patch = publish("pack", "--name", "patch", "--new", client_v2, "--old", client_v1, "--key", key,
                    "--out-dir", packages)
    publish("verify", "--keys", ps.public_hex(1) + ";" + ps.public_hex(2), *[os.path.join(packages, p)
                                                                             for p in (client, res, patch)])

    rig = ur.UpdaterRig("demo")
    # The updater built with the demo's key, and its credentials file as the
    # tool writes it (a new random AES key).
    shutil.copy(wt.build_path("autoupdate-twokeys.exe"), rig.exe)
    publish("credentials", "--app-key", ur.APP_KEY, "--sign-secret", ur.SIGN_SECRET,
            "--out", os.path.join(rig.updater_dir, "autoupdate.ini"))
    rig.reset_client()
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=ur.service_port(),
                       packages_dir=packages, record_path=os.path.join(out_dir, "requests.jsonl"),
                       time_limit=600) as svc:
        rig.trust(svc.ca_file)
        base = svc.url("main")
        slow = {"bytes": 65536, "interval": 0.05}
        svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "ask_tip": "", "last_version": "3.2.1",
                "sections": f"{base}/packages/{client};{base}/packages/{res}"}}},
            # Slow enough that the progress window can be seen.
            "routes": {f"/packages/{client}": {"file": client, "trickle": slow},
                       f"/packages/{res}": {"file": res, "trickle": slow}}})

        # The run log of this demo alone.
        if os.path.isfile(wt.run_log_path()):
            os.remove(wt.run_log_path())
        section("Run 1: first installation (no client installed yet)")
        print("updater folder :", wt.to_windows_path(rig.updater_dir))
        print("client folder  :", wt.to_windows_path(rig.client_dir))
        snapper = Snapper(out_dir)
        snapper.start()
        result = rig.run(env=ENV, timeout=180)
        snapper.stop.set()
        snapper.join()
        print(f"updater ended after {result.seconds:.1f} s (exit code {result.returncode})")

        section("Requests the service received")
        for r in svc.records():
            if r.get("kind") != "request":
                continue
            line = f"{r['method']:4} {r['path']}"
            if r.get("check"):
                c = r["check"]
                line += f"  appkey={c.get('appkey')!r} version={c.get('version')!r} signature {'ok' if c.get('ok') else 'WRONG'}"
            ua = dict((k.lower(), v) for k, v in r.get("headers", []))
            print(line)
            print(f"     user agent: {ua.get('user-agent')}")

        section("Package signatures the updater checked (run log)")
        if os.path.isfile(wt.run_log_path()):
            with open(wt.run_log_path(), encoding="utf-8") as f:
                for line in f:
                    if "signature" in line:
                        print("  " + line.rstrip().split("] ", 1)[-1])

        section("What the windows showed")
        kept = _keep_distinct(snapper.shots, out_dir)
        for name in kept:
            print("screenshot:", os.path.relpath(os.path.join(out_dir, name), wt.SOURCE_DIR or "."))

        section("Files unpacked into the client folder")
        for f in ur.client_files(rig.client_dir):
            print("  " + f)

        section("Ledger update.ini")
        with open(os.path.join(rig.client_dir, "update.ini"), encoding="latin-1") as f:
            print(f.read().strip())

        section("Client launch")
        for line in rig.launches():
            print(f"command line: {line!r}")
            print("decrypted ticket fields:", ur.decrypt_ticket(line.strip()))

        section("Run 2: an update for the installed client; the prompt is answered Exit")
        svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
            "update": {"json": {"code": 0, "ts": "{now}", "data": {
                "ask_type": "2", "last_version": "3.3.0", "sections": f"{base}/packages/{patch}"}}}})
        prompt_shot = os.path.join(out_dir, "prompt.png")

        # Wait for the prompt, photograph it, then answer it.
        watcher = rig.watch_boxes(["none"], env=ENV, timeout=60)
        second = rig.start(env=ENV)
        boxes = ur.read_boxes(watcher, 1, timeout=90)
        ur.stop_watcher(watcher)
        time.sleep(0.5)
        screenshot(prompt_shot)
        crop_to_content(prompt_shot)
        answer = rig.watch_boxes(["2"], env=ENV, timeout=60)
        ur.read_boxes(answer, 1, timeout=60)
        ur.stop_watcher(answer)
        second.wait(timeout=60)
        for box in boxes:
            print("message box:", json.dumps({k: box.get(k) for k in ("title", "text", "icon", "buttons")},
                                             ensure_ascii=False))
        print("screenshot:", os.path.relpath(prompt_shot, wt.SOURCE_DIR or "."))
        print("client launches in total:", len(rig.launches()), "(the prompt was declined: no second launch)")

        section("The run log support reads: " + wt.to_windows_path(wt.run_log_path()))
        if os.path.isfile(wt.run_log_path()):
            with open(wt.run_log_path(), encoding="utf-8") as f:
                print(f.read().rstrip())


def _keep_distinct(shots, out_dir):
    """Keeps a few frames that differ, named for what they show."""
    try:
        from PIL import Image, ImageChops
    except ImportError:
        return [os.path.basename(p) for _, p in shots]
    kept, last = [], None
    for _, path in shots:
        img = Image.open(path).convert("RGB")
        blank = ImageChops.difference(img, Image.new("RGB", img.size, img.getpixel((0, 0)))).getbbox() is None
        if blank or (last is not None and ImageChops.difference(img, last).getbbox() is None):
            os.remove(path)
            continue
        last = img
        crop_to_content(path)
        kept.append(os.path.basename(path))
    return kept


if __name__ == "__main__":
    main()
