"""Start-up of the real autoupdate.exe under Wine: the splash window appears
centred with no taskbar button, can be dragged by its picture, command-line
arguments change nothing, and closing the splash with the system close
command ends the process at once."""
import json
import subprocess

import os
import shutil

import uitest as ui
import updaterun as ur
import winetest as wt
from update_service import UpdateService

R = wt.Results()
EXE = wt.build_path("autoupdate.exe")
PROBE = wt.build_path("tests", "ui", "winprobe.exe")


def drag(x, y, dx, dy):
    """A mouse drag on the X display, in a few steps as a hand makes it."""
    steps = ["mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "1", "sleep", "0.2"]
    for i in (1, 2, 3, 4):
        steps += ["mousemove", str(x + dx * i // 4), str(y + dy * i // 4), "sleep", "0.1"]
    subprocess.run(["xdotool", *steps, "sleep", "0.2", "mouseup", "1"], check=True, timeout=30)


def start_and_close(args, env, drag_by=None):
    """Starts the program and lets the probe find its splash (and, with
    drag_by, drag it by its picture), then close it with the system close
    command. Returns the probe's last report, the exit code and the move."""
    proc = wt.start(EXE, args, env=env)
    moved = None
    try:
        probe_args = ["ShowStartWnd", "20000"] + (["pause"] if drag_by else []) + ["sysclose"]
        probe = subprocess.Popen([wt.WINE, PROBE, *probe_args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        first = json.loads(probe.stdout.readline() or "{}")
        if drag_by and first.get("found"):
            l, t, r, b = first["rect"]
            drag((l + r) // 2, (t + b) // 2, *drag_by)
            probe.stdin.write("\n")
            probe.stdin.flush()
        rest, _ = probe.communicate(timeout=60)
        lines = [line for line in rest.splitlines() if line.strip()]
        seen = json.loads(lines[-1]) if lines else first
        if drag_by and first.get("found") and seen.get("found"):
            moved = (seen["rect"][0] - first["rect"][0], seen["rect"][1] - first["rect"][1])
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return seen, proc.returncode, moved


def check_run(name, seen, code, size, centred=True):
    if not R.check(f"{name}: splash window shown", seen.get("found"), str(seen)):
        return
    l, t, r, b = seen["rect"]
    wl, wt_, wr, wb = seen["work"]
    R.equal(f"{name}: splash size", (r - l, b - t), size)
    if centred:
        R.equal(f"{name}: splash centred", (l, t), (wl + (wr - wl - (r - l)) // 2, wt_ + (wb - wt_ - (b - t)) // 2))
    ex = seen["exstyle"]
    R.check(f"{name}: no taskbar button, shaped by the picture",
            ex & ui.WS_EX_TOOLWINDOW and ex & ui.WS_EX_LAYERED and not ex & ui.WS_EX_APPWINDOW, f"{ex:#x}")
    print(f"[ INFO ] {name}: the process ended {seen.get('exitMs')} ms after the close command")
    # The system close command ends the program at once, whatever its flow
    # thread is doing (it keeps the splash up for far longer than this).
    R.check(f"{name}: closing the splash ends the process at once",
            seen.get("closePosted") and seen.get("exited") and seen.get("exitMs", 99999) < 1500, str(seen))
    R.equal(f"{name}: exit code", code, 0)


def main():
    # A service that answers nothing for a while keeps the flow in its update
    # check, so the splash is the only window while it is examined.
    svc = UpdateService(certs_dir=wt.build_path("test-certs"), port=ur.service_port(), time_limit=600,
                        scenario={"routes": {"/client_api/v1/ts": {"delay": 120},
                                             "/client_api/v1/update": {"delay": 120}}})
    svc.start()
    shutil.copy(svc.ca_file, os.path.join(os.path.dirname(EXE), ur.cmake_cache("AUTOUPDATE_CA_FILE") or "ca.pem"))
    ui.set_display(96)
    try:
        env = {"LC_ALL": "en_US.UTF-8"}
        seen, code, _ = start_and_close([], env)
        check_run("plain start", seen, code, (150, 150))
        seen, code, _ = start_and_close(["--silent", "/update", "C:\\x y.zip", "-n", "5"],
                                        {"LC_ALL": "zh_SG.UTF-8", "LANG": "zh_SG.UTF-8"})
        check_run("with arguments", seen, code, (150, 150))
        seen, code, moved = start_and_close([], env, drag_by=(100, 50))
        R.equal("the splash is dragged by its picture", moved, (100, 50))
        check_run("after a drag", seen, code, (150, 150), centred=False)
        ui.set_display(144)
        seen, code, _ = start_and_close([], env)
        check_run("144 DPI", seen, code, (225, 225))
    finally:
        ui.restore_display()
        svc.stop()
    R.finish()


main()
