"""The entry when the flow thread cannot be created: the splash window is
closed and its message loops end, so the process ends by itself, and the run
log says why. Runs the entry's own start-up code under Wine with a thread
creator that fails."""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import time

import winetest as wt

PROBE = wt.build_path("tests", "ui", "flowstart_probe.exe")
# Ending takes a few window messages; the splash left up would never end.
END_WITHIN_MS = 10000
HANG_LIMIT_S = 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--skin", required=True)
    args = ap.parse_args()
    R = wt.Results()
    work = tempfile.mkdtemp(prefix="flowstart-", dir=wt.build_path())
    result = os.path.join(work, "result.txt")
    started = time.monotonic()
    proc = subprocess.Popen([wt.WINE, PROBE, wt.to_windows_path(args.skin), wt.to_windows_path(work),
                             wt.to_windows_path(result)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=HANG_LIMIT_S)
        hung = False
    except subprocess.TimeoutExpired:
        hung = True
        wt.run("taskkill", ["/F", "/IM", "flowstart_probe.exe"], timeout=30)
        proc.kill()
        proc.wait()
    R.check("flow thread not created: the process ends by itself", not hung,
            "still running after %d s" % HANG_LIMIT_S)
    text = open(result).read() if os.path.exists(result) else ""
    fields = dict(f.split("=", 1) for f in text.split()[1:] if "=" in f)
    R.equal("flow thread not created: the splash window had been created", fields.get("splash"), "1")
    ms = int(fields.get("ms", "-1"))
    R.check("flow thread not created: the splash's loops end promptly", 0 <= ms < END_WITHIN_MS,
            "after %d ms (%.1f s in all)" % (ms, time.monotonic() - started))
    log_path = os.path.join(work, "autoupdate.log")
    log = open(log_path, encoding="utf-8").read() if os.path.exists(log_path) else ""
    R.check("flow thread not created: the run log says so",
            re.search(r"flow thread not started: Win32 error 8; the run ends$", log, re.M), repr(log))
    shutil.rmtree(work, ignore_errors=True)
    R.finish()


if __name__ == "__main__":
    main()
