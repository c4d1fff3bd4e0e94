"""What a screen reader learns of a real run of autoupdate.exe under Wine.
One accessibility client process (accwatch) follows three whole runs, in
English, Simplified and Traditional Chinese, reading the windows only as an
accessibility client in another process can: AccessibleObjectFromWindow,
and an out-of-context WinEvent hook for their change events.

Each run installs two packages: the first is missing (its failure text
shows), the second comes slowly enough for the bar to be seen rising. The
client must find the splash and then the progress window with their names,
the status text and the bar with its role and a standard progress value,
the value rising, the failure text announced, the text and the bar
announced at most about once a second, and the object gone with its
window."""
import json
import os
import re
import tempfile
import threading
import time
import zipfile

import updaterun as ur
import winetest as wt
from update_service import DEFAULT_TS, UpdateService

R = wt.Results()
ACCWATCH = wt.build_path("tests", "tools", "accwatch", "accwatch.exe")

# oleacc's roles.
ROLE_SYSTEM_CLIENT = 0x0A
ROLE_SYSTEM_STATICTEXT = 0x29
ROLE_SYSTEM_PROGRESSBAR = 0x30
# What an object answers for a child id that names nothing.
E_INVALIDARG = -2147024809

# The catalogue's texts each language shows in the progress window:
# messages 2 and 3 (around a failed URL), 6 (progress) and 7 (the first text,
# and the window's name).
LANGUAGES = [
    ("English", {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"},
     "Download", "failure", "update %d packages in total,now it's downloading No.%d(%.2lfM/%.2lfM)", "Downloading"),
    ("Simplified Chinese", {"LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8"},
     "下载文件", "失败", "共%d个更新文件,正在下载第%d个文件(%.2lfM/%.2lfM)", "下载中"),
    ("Traditional Chinese", {"LC_ALL": "zh_TW.UTF-8", "LANG": "zh_TW.UTF-8"},
     "下載文件", "失敗", "共%d個更新文件,正在下載第%d個文件(%.2lfM/%.2lfM)", "下載中"),
]

# The slow package: about 4 s at the trickle's 160 KiB/s.
BIG_BYTES = 640 * 1024
TRICKLE = {"bytes": 16384, "interval": 0.1}
# How long the failure text stays before the next package's first report.
NEXT_PACKAGE_DELAY = 1.0
# The pacing the window promises: at most one announcement a second (the
# tick count and the window's timers may differ by a tick or two).
MIN_INTERVAL_MS = 1000 - 50
STEPS_PER_PACKAGE = 11  # 0 %, 10 % ... 100 %


def progress_pattern(fmt):
    """A regular expression for message 6 formatted."""
    pattern = re.escape(fmt).replace("%d", r"\d+").replace(r"%\.2lf", r"\d+\.\d\d")
    return re.compile("^" + pattern + "$")


def percent(value):
    m = re.match(r"^(\d+)%$", value or "")
    return int(m.group(1)) if m else None


class Watcher:
    """accwatch's lines, read as they come."""

    def __init__(self, runs):
        self.proc = wt.start(ACCWATCH, ["--runs", str(runs), "--timeout", "150", "--poll", "50"])
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            if raw.strip():
                try:
                    item = json.loads(raw.decode("utf-8"))
                except ValueError:
                    item = {"unparsed": raw.decode("utf-8", "replace")}
                with self.lock:
                    self.lines.append(item)

    def wait_for(self, cond, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with self.lock:
                found = [item for item in self.lines if cond(item)]
            if found:
                return found[0]
            time.sleep(0.1)
        return None

    def of_run(self, run):
        with self.lock:
            return [item for item in self.lines if item.get("run") == run]

    def stop(self):
        try:
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def stored_package(folder, name, files):
    """name_<md5>.zip with its entries stored (its size is its content's)."""
    import hashlib
    tmp = os.path.join(folder, name + ".tmp")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
        for entry, data in files.items():
            z.writestr(entry, data)
    with open(tmp, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    file_name = "%s_%s.zip" % (name, md5)
    os.replace(tmp, os.path.join(folder, file_name))
    return file_name


def check_run(name, lines, texts, missing_url):
    msg2, msg3, msg6, msg7 = texts
    failure_text = f"{msg2} {missing_url} {msg3}"
    progress_text = progress_pattern(msg6)

    # The splash first, then the progress window.
    windows = [item for item in lines if "window" in item and "event" not in item]
    kinds = [item["window"] for item in windows]
    R.equal(f"{name}: the splash, then the progress window", kinds, ["splash", "progress"])
    splash = next((item for item in windows if item["window"] == "splash"), {})
    R.equal(f"{name}: splash title", splash.get("title"), ur.PRODUCT)
    R.equal(f"{name}: splash name", splash.get("name"), ur.PRODUCT)
    R.equal(f"{name}: splash role", splash.get("role"), ROLE_SYSTEM_CLIENT)
    R.equal(f"{name}: splash has no children", splash.get("children"), [])
    R.check(f"{name}: splash read while it shows", splash.get("visible") is True, str(splash))
    for item in windows:
        R.equal(f"{name}: {item['window']}: ids that name no child are refused", item.get("bad_children"),
                [{"id": len(item.get("children") or []) + 1, "hr": E_INVALIDARG, "text": False},
                 {"id": -1, "hr": E_INVALIDARG, "text": False}])

    window = next((item for item in windows if item["window"] == "progress"), {})
    R.equal(f"{name}: progress window name", window.get("name"), msg7)
    R.equal(f"{name}: progress window title", window.get("title"), msg7)
    R.equal(f"{name}: progress window role", window.get("role"), ROLE_SYSTEM_CLIENT)
    children = window.get("children") or []
    R.equal(f"{name}: status text and bar", [(c.get("id"), c.get("role")) for c in children],
            [(1, ROLE_SYSTEM_STATICTEXT), (2, ROLE_SYSTEM_PROGRESSBAR)])
    if len(children) == 2:
        first = children[0].get("name") or ""
        R.check(f"{name}: status text is one the window shows",
                first in (msg7 + "......", failure_text) or progress_text.match(first), repr(first))
        R.equal(f"{name}: the status text has no value", children[0].get("value"), None)
        R.check(f"{name}: the bar's value is a percentage", percent(children[1].get("value")) is not None,
                repr(children[1].get("value")))

    # What polling the object shows: the failure, then the rising bar. (A
    # poll that finds the window gone reads nothing.)
    polls = [item for item in lines if item.get("poll") and item.get("text") is not None]
    texts_seen = [p.get("text") for p in polls]
    R.check(f"{name}: the failure text is read", failure_text in texts_seen, str(texts_seen[:6]))
    after = texts_seen.index(failure_text) + 1 if failure_text in texts_seen else 0
    values = [percent(p.get("value")) for p in polls[after:] if progress_text.match(p.get("text") or "")]
    R.check(f"{name}: every bar value reads as a percentage",
            all(percent(p.get("value")) is not None for p in polls), str([p.get("value") for p in polls]))
    R.check(f"{name}: the bar rises", len(set(values)) >= 3 and values == sorted(values) and values[-1] >= 50,
            str(values))

    # The events, as a screen reader hears them: it reads the name or value
    # when the event arrives, which may already be a later one.
    events = [item for item in lines if item.get("event") and item.get("window") == "progress"]
    R.check(f"{name}: every event was read", all(e.get("hr") == 0 for e in events),
            str([e for e in events if e.get("hr") != 0][:3]))
    names = [e for e in events if e["event"] == "name"]
    value_events = [e for e in events if e["event"] == "value"]
    R.check(f"{name}: name changes are the status text's",
            all(e.get("child") == 1 and e.get("role") == ROLE_SYSTEM_STATICTEXT for e in names),
            str(names[:3]))
    R.check(f"{name}: value changes are the bar's",
            all(e.get("child") == 2 and e.get("role") == ROLE_SYSTEM_PROGRESSBAR for e in value_events),
            str(value_events[:3]))
    failures = [e for e in names if e.get("name") == failure_text]
    R.check(f"{name}: the failure text is announced", 1 <= len(failures) <= 2, str(len(failures)))
    failed_at = failures[-1]["t"] if failures else 0
    heard = [percent(e.get("value")) for e in value_events if e["t"] > failed_at]
    # The failed package's own last value (its error body counted as
    # progress) may still be heard just after its failure text: the next
    # package's bar is what follows the bar's start over.
    if len(heard) > 1 and None not in heard[:2] and heard[1] < heard[0]:
        heard = heard[1:]
    R.check(f"{name}: the rising bar of the next package is announced",
            len(heard) >= 3 and heard == sorted(heard) and None not in heard, str(heard))
    gaps = [b["t"] - a["t"] for a, b in zip(value_events, value_events[1:])]
    R.check(f"{name}: the bar is announced at most about once a second", all(g >= MIN_INTERVAL_MS for g in gaps),
            str(gaps))
    R.check(f"{name}: the bar is announced at most once a step", len(value_events) <= STEPS_PER_PACKAGE,
            str(len(value_events)))
    # Every announcement of progress tells the text and the bar together;
    # the failure comes on its own.
    R.check(f"{name}: the text is announced with the bar, and the failure",
            len(names) <= len(value_events) + len(failures), f"{len(names)} names, {len(value_events)} values")
    progress_names = [e.get("name") or "" for e in names if e.get("name") != failure_text and e["t"] > failed_at]
    R.check(f"{name}: announced texts are progress texts", all(progress_text.match(n) for n in progress_names),
            str(progress_names[:3]))
    print(f"[ INFO ] {name}: {len(value_events)} value and {len(names)} name events, bar heard at {heard}, "
          f"gaps {gaps} ms")

    # Released with its window: calls on the object fail once it is gone.
    gone = next((item for item in lines if item.get("gone") == "progress"), None)
    R.check(f"{name}: the object is disconnected with its window", gone is not None and gone.get("hr", 0) < 0,
            str(gone))


def main():
    work = tempfile.mkdtemp(prefix="a11y-", dir=wt.build_path())
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    payload = os.urandom(BIG_BYTES)
    big = stored_package(packages, "corvalindeth", {
        "Corvalindeth.exe": ur.testclient_bytes("testclient"), "data/big.bin": payload})

    rig = ur.UpdaterRig("a11y")
    with UpdateService(certs_dir=wt.build_path("test-certs"), port=ur.service_port(), packages_dir=packages,
                       record_path=os.path.join(work, "requests.jsonl"), time_limit=600) as svc:
        rig.trust(svc.ca_file)
        base = svc.url("main")
        missing_url = f"{base}/packages/gone_0123456789abcdef0123456789abcdef.zip"
        answer = {"json": {"code": 0, "ts": "{now}", "data": {
            "ask_type": "2", "ask_tip": "", "last_version": "3.3.0",
            "sections": ";".join([missing_url, f"{base}/packages/{big}"])}}}
        svc.set_scenario({
            "credentials": {"appkey": ur.APP_KEY, "secret": ur.SIGN_SECRET}, "update": answer,
            "routes": {
                # The check takes a moment: the splash shows meanwhile.
                "/client_api/v1/ts": dict(DEFAULT_TS, delay=1.5),
                "/packages/" + big: {"file": big, "delay": NEXT_PACKAGE_DELAY, "trickle": TRICKLE}}})

        watcher = Watcher(len(LANGUAGES))
        ready = watcher.wait_for(lambda item: item.get("ready"), 60)
        R.check("the accessibility client is ready", ready is not None)
        try:
            for run, (name, env, *texts) in enumerate(LANGUAGES, start=1):
                rig.reset_client()
                res = rig.run(env=env, timeout=120)
                R.check(f"{name}: updater ended by itself", not res.timed_out, f"after {res.seconds:.1f} s")
                ended = watcher.wait_for(lambda item, run=run: item.get("run") == run and
                                         (item.get("end") or item.get("timeout")), 30)
                R.check(f"{name}: the client followed the run to its end", ended is not None and ended.get("end"),
                        str(ended))
                R.equal(f"{name}: client launched", len(rig.wait_launches(1)), 1)
                R.equal(f"{name}: the slow package recorded", list(rig.ledger()), ["corvalindeth"])
                check_run(name, watcher.of_run(run), texts, missing_url)
                print(f"[ INFO ] {name}: run took {res.seconds:.1f} s")
        finally:
            watcher.stop()
    R.finish()


if __name__ == "__main__":
    main()
