"""Whole update runs of the real autoupdate.exe under Wine and Xvfb against the
test update service: one run per state of the update flow, each also checking
what must not happen (no temp.zip, no ledger entry for a failed package, no
launch where the run stops early, never a second launch)."""
import json
import os
import subprocess
import sys
import tempfile
import time

import updaterun as ur
import winetest as wt
from update_service import UpdateService

EN = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
ZH_CN = {"LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8"}
ZH_TW = {"LC_ALL": "zh_TW.UTF-8", "LANG": "zh_TW.UTF-8"}

R = wt.Results()


def update_answer(sections, ask_type="2", last_version="3.3.0", ask_tip=""):
    return {"json": {"code": 0, "ts": "{now}", "data": {
        "ask_type": ask_type, "ask_tip": ask_tip, "last_version": last_version,
        "sections": sections}}}


def scenario(update, routes=None, ts=None):
    s = {"credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET},
         "update": update, "routes": routes or {}}
    if ts:
        s["ts"] = ts
    return s


def box_summary(box):
    return {"title": box.get("title"), "text": box.get("text"), "icon": box.get("icon"),
            "buttons": [b.get("text") for b in box.get("buttons", [])]}


def expect_box(name, result, index, text, icon, buttons=None):
    if not R.check(f"{name}: box {index + 1} shown", len(result.boxes) > index,
                   f"boxes: {result.boxes}"):
        return
    box = result.boxes[index]
    R.equal(f"{name}: box {index + 1} title", box.get("title"), ur.PRODUCT)
    R.equal(f"{name}: box {index + 1} text", box.get("text"), text)
    R.equal(f"{name}: box {index + 1} icon", box.get("icon"), icon)
    if buttons is not None:
        R.equal(f"{name}: box {index + 1} buttons", [b.get("text") for b in box.get("buttons", [])], buttons)


def expect_end(name, result, rig, launches, boxes=None):
    R.check(f"{name}: updater ended by itself", not result.timed_out, f"after {result.seconds:.1f} s")
    if boxes is not None:
        R.equal(f"{name}: number of boxes", len(result.boxes), boxes)
    R.equal(f"{name}: client launches", len(rig.wait_launches(launches)), launches)
    R.check(f"{name}: no temp.zip left", not os.path.exists(os.path.join(rig.client_dir, "temp.zip")))


def package_requests(svc):
    return [r for r in svc.records() if r.get("path", "").startswith("/packages/")]


def main():
    work = tempfile.mkdtemp(prefix="e2e-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    client_exe = ur.testclient_bytes("testclient")
    pkg_client = ur.make_package(packages, "corvalindeth", {
        "Corvalindeth.exe": client_exe, "data/readme.txt": b"client data\r\n"})
    pkg_res = ur.make_package(packages, "res", {
        "extra.zip": ur.zip_bytes({"res/a.txt": b"nested\r\n"}), "autoupdate.exe": b"new updater"})
    pkg_patch = ur.make_package(packages, "patch", {"patch.txt": b"patch 3.3.0\r\n"})
    pkg_patch10 = ur.make_package(packages, "patch10", {"patch10.txt": b"patch 10\r\n"})

    rig = ur.UpdaterRig("e2e")
    port = ur.service_port()
    with UpdateService(certs_dir=os.path.join(wt.build_path(), "test-certs"), port=port,
                       packages_dir=packages, record_path=os.path.join(work, "requests.jsonl"),
                       time_limit=900) as svc:
        rig.trust(svc.ca_file)
        main_url = svc.url("main")
        url = lambda name: f"{main_url}/packages/{name}"
        missing = url("gone_0123456789abcdef0123456789abcdef.zip")

        # First installation: no prompt, both packages unpacked and recorded,
        # the missing one neither, and the client started with its ticket.
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(";".join([url(pkg_client), missing, url(pkg_res)]))))
        res = rig.run(env=EN)
        name = "first installation"
        expect_end(name, res, rig, launches=1, boxes=0)
        R.equal(f"{name}: ledger", rig.ledger(), {
            "corvalindeth": pkg_client.split("_")[1][:-4], "res": pkg_res.split("_")[1][:-4]})
        files = ur.client_files(rig.client_dir)
        for f in ("Corvalindeth.exe", "data/readme.txt", "res/a.txt", "autoupdatecpy.exe"):
            R.check(f"{name}: {f} unpacked", f in files, f"files: {files}")
        R.check(f"{name}: nested archive not written", "extra.zip" not in files)
        launches = rig.launches()
        if launches:
            line = launches[0]
            R.check(f"{name}: command line is one space and the ticket",
                    line.startswith(" ") and " " not in line[1:] and len(line) > 1, repr(line))
            fields = ur.decrypt_ticket(line[1:])
            R.equal(f"{name}: ticket fields", fields, [
                wt.to_windows_path(rig.updater_dir), ur.EDITION,
                ur.cmake_cache("AUTOUPDATE_SERVICE_URL").split("://", 1)[1].rstrip("/"),
                ur.cmake_cache("AUTOUPDATE_PORTAL_URL").split("://", 1)[1].rstrip("/")])
        upd = svc.requests("/client_api/v1/update")
        R.check(f"{name}: the update request was signed correctly",
                bool(upd) and upd[-1].get("check", {}).get("ok") is True, json.dumps(upd[-1:])[:400])

        # Everything recorded: nothing to fetch, no message, the client starts.
        # A package is known by its whole name in any letter case: [patch1]
        # before [patch10] says nothing of patch10_..., [Corvalindeth]
        # records corvalindeth_...
        digest = lambda package: package.split("_")[1][:-4]
        rig.reset_client("testclient", ledger={
            "patch1": "0" * 32, "Corvalindeth": digest(pkg_client), "patch10": digest(pkg_patch10),
            "res": digest(pkg_res)})
        before = len(package_requests(svc))
        svc.set_scenario(scenario(update_answer(";".join([url(pkg_client), url(pkg_res), url(pkg_patch10)]))))
        res = rig.run(env=EN)
        expect_end("nothing to fetch", res, rig, launches=1, boxes=0)
        R.equal("nothing to fetch: no package requested", len(package_requests(svc)), before)

        # The update request fails: message 11, then the client starts.
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_patch)),
                                  routes={"/client_api/v1/update": {"status": 500}}))
        res = rig.run(answers=["1"], env=EN)
        expect_box("request failed", res, 0, "Timeout", "warning", ["OK"])
        expect_end("request failed", res, rig, launches=1, boxes=1)

        # The same under a Singapore UI language: Traditional Chinese texts.
        rig.reset_client("testclient")
        res = rig.run(answers=["1"], env={"LC_ALL": "zh_SG.UTF-8", "LANG": "zh_SG.UTF-8"})
        expect_box("request failed zh_SG", res, 0, "後臺連接失敗", "warning")
        expect_end("request failed zh_SG", res, rig, launches=1, boxes=1)

        # An unusable answer (no ts): message 12, then the client starts.
        rig.reset_client("testclient")
        svc.set_scenario(scenario({"json": {"code": 0, "data": {"ask_type": "2", "sections": url(pkg_patch)}}}))
        res = rig.run(answers=["1"], env=EN)
        expect_box("unusable answer", res, 0, "Data analysis error", "warning", ["OK"])
        expect_end("unusable answer", res, rig, launches=1, boxes=1)

        # Packages pending while the client runs: message 4, nothing fetched,
        # no launch (the one launch is the client started by the test). The
        # client counts however the path it was started through was written.
        svc.set_scenario(scenario(update_answer(url(pkg_patch))))
        for how in ("its own path", "a path of another letter case", "its 8.3 alias"):
            name = f"client running, started through {how}"
            d = rig.reset_client("testclient")
            exe = wt.to_windows_path(os.path.join(d, "Corvalindeth.exe"))
            path = {"its own path": exe, "a path of another letter case": exe.swapcase(),
                    "its 8.3 alias": short_path(exe)}[how]
            if not path or (how == "its 8.3 alias" and path.lower() == exe.lower()):
                print(f"[ SKIP ] {name}: no such path ({path!r})")
                continue
            open(os.path.join(d, "stay-running"), "w").close()
            client = wt.start(path, env=EN, cwd=d)
            R.check(f"{name}: the client started", wt.wait_for(lambda: len(rig.launches()) == 1, 20, 0.1), path)
            before = len(package_requests(svc))
            res = rig.run(answers=["1"], env=EN)
            expect_box(name, res, 0, "Exit all clients before upgrade.", "warning", ["OK"])
            expect_end(name, res, rig, launches=1, boxes=1)
            R.equal(f"{name}: nothing fetched", len(package_requests(svc)), before)
            os.remove(os.path.join(d, "stay-running"))
            client.wait(timeout=20)

        # The prompt: OK fetches and launches (English labels).
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_patch), last_version="3.3.0")))
        res = rig.run(answers=["1"], env=EN)
        expect_box("prompt OK", res, 0, "Current Version : 3.2.1 \r\nlatest Version : 3.3.0 \r\nUpgrade?",
                   "question", ["OK", "Exit"])
        expect_end("prompt OK", res, rig, launches=1, boxes=1)
        R.equal("prompt OK: patch recorded", rig.ledger(), {"patch": pkg_patch.split("_")[1][:-4]})
        R.check("prompt OK: patch unpacked", os.path.exists(os.path.join(rig.client_dir, "patch.txt")))

        # Cancel (Simplified Chinese) and closing the box (Traditional
        # Chinese): nothing fetched, no launch.
        for name, env, answer, label, text in (
                ("prompt Cancel zh_CN", ZH_CN, "2", "取消并退出",
                 "当前版本 : 3.2.1 \r\n最新版本 : 3.3.0 \r\n是否升级?"),
                ("prompt closed zh_TW", ZH_TW, "close", "取消並退出",
                 "當前版本 : 3.2.1 \r\n最新版本 : 3.3.0 \r\n是否升級?")):
            rig.reset_client("testclient")
            before = len(package_requests(svc))
            res = rig.run(answers=[answer], env=env)
            expect_box(name, res, 0, text, "question")
            if res.boxes:
                R.equal(f"{name}: Cancel label", [b.get("text") for b in res.boxes[0].get("buttons", [])
                                                  if b.get("id") == 2], [label])
            expect_end(name, res, rig, launches=0, boxes=1)
            R.equal(f"{name}: nothing fetched", len(package_requests(svc)), before)
            R.equal(f"{name}: nothing recorded", rig.ledger(), {})

        # Versions equal: "(new)" after the second version; Cancel.
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_patch), last_version="3.2.1")))
        res = rig.run(answers=["2"], env=EN)
        expect_box("versions equal", res, 0,
                   "Current Version : 3.2.1 \r\nlatest Version : 3.2.1(new) \r\nUpgrade?", "question",
                   ["OK", "Exit"])
        expect_end("versions equal", res, rig, launches=0, boxes=1)

        # A notice: information icon, the service's text, no launch.
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_patch), ask_type="1",
                                                ask_tip="Service maintenance until 18:00.")))
        res = rig.run(answers=["1"], env=EN)
        expect_box("notice", res, 0, "Service maintenance until 18:00.", "information", ["OK"])
        expect_end("notice", res, rig, launches=0, boxes=1)

        # A second updater while the first shows its prompt: message 5 for
        # the second; the first is unaffected and is then cancelled.
        rig.reset_client("testclient")
        svc.set_scenario(scenario(update_answer(url(pkg_patch))))
        first_watch = rig.watch_boxes(["none"], env=EN)
        first = rig.start(env=EN)
        first_boxes = ur.read_boxes(first_watch, 1, timeout=60)
        ur.stop_watcher(first_watch)
        R.check("second updater: first one shows its prompt",
                bool(first_boxes) and first_boxes[0].get("icon") == "question", str(first_boxes))
        second = rig.run(answers=["1"], env=EN, ignore_existing=True)
        expect_box("second updater", second, 0, "Exit all clients and try later.", "warning", ["OK"])
        R.check("second updater: ended by itself", not second.timed_out)
        R.check("second updater: first one still running", first.poll() is None)
        cancel = rig.watch_boxes(["2"], env=EN)
        ur.read_boxes(cancel, 1, timeout=60)
        ur.stop_watcher(cancel)
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
        R.check("second updater: first one ended after its Cancel", first.poll() is not None)
        R.equal("second updater: no launch by either", len(rig.wait_launches(0)), 0)

        # The system close command on the progress window: the flow still
        # waits for the downloads before it starts the client.
        rig.reset_client()
        svc.set_scenario(scenario(update_answer(url(pkg_client)), routes={
            "/packages/" + pkg_client: {"file": pkg_client, "trickle": {"bytes": 16384, "interval": 0.1}}}))
        probe = wt.build_path("tests", "ui", "winprobe.exe")
        closed = {}

        def close_window(proc):
            out = wt.run(probe, ["DownLoadWnd", "30000", "sysclose"], env=EN, timeout=60).stdout
            closed.update(json.loads(out.decode() or "{}"))

        res = rig.run(env=EN, during=close_window)
        R.check("download window close: window was shown", closed.get("found") is True, str(closed))
        expect_end("download window close", res, rig, launches=1, boxes=0)
        R.equal("download window close: package recorded", list(rig.ledger()), ["corvalindeth"])
    R.finish()


def short_path(windows_path):
    """The 8.3 alias of a file as Windows gives it (GetShortPathNameA)."""
    probe = wt.build_path("tests", "app", "context_probe.exe")
    out = subprocess.run([wt.WINE, probe], input=f"shortpath {windows_path}\nquit\n".encode("latin-1"),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
    return json.loads(out.decode("latin-1").splitlines()[0])["result"]



if __name__ == "__main__":
    main()
