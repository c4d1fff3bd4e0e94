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


def section(title):
    print("\n== " + title)


def main():
    out_dir = os.path.join(wt.SOURCE_DIR or ".", "artifacts", "demo")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    work = tempfile.mkdtemp(prefix="demo-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    client = ur.make_package(packages, "corvalindeth", {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"),
        "data/readme.txt": b"Corvalindeth client data\r\n",
        # Market data that does not compress, so the download takes a while.
        "data/quotes.bin": os.urandom(6 * 1024 * 1024)})
    res = ur.make_package(packages, "res", {
        "skins.zip": ur.zip_bytes({"skins/dark.txt": b"dark skin\r\n", "skins/light.txt": b"light skin\r\n"}),
        "autoupdate.exe": b"a newer updater would be here"})
    patch = ur.make_package(packages, "patch", {"patch.txt": b"3.3.0 patch\r\n"})

    rig = ur.UpdaterRig("demo")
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
