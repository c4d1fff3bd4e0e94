"""Start-up of the real autoupdate.exe under Wine: the splash window appears
centred with no taskbar button, command-line arguments change nothing, and
closing the splash with the system close command ends the process at once."""
import json

import uitest as ui
import winetest as wt

R = wt.Results()
EXE = wt.build_path("app", "autoupdate.exe")
PROBE = wt.build_path("tests", "ui", "winprobe.exe")


def start_and_close(args, env):
    """Starts the program, lets the probe find its splash and close it."""
    proc = wt.start(EXE, args, env=env)
    try:
        probe = wt.run(PROBE, ["ShowStartWnd", "20000", "sysclose"], timeout=60)
        seen = json.loads(probe.stdout.decode().strip().splitlines()[-1]) if probe.stdout.strip() else {}
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return seen, proc.returncode


def check_run(name, seen, code, size):
    if not R.check(f"{name}: splash window shown", seen.get("found"), str(seen)):
        return
    l, t, r, b = seen["rect"]
    wl, wt_, wr, wb = seen["work"]
    R.equal(f"{name}: splash size", (r - l, b - t), size)
    R.equal(f"{name}: splash centred", (l, t), (wl + (wr - wl - (r - l)) // 2, wt_ + (wb - wt_ - (b - t)) // 2))
    ex = seen["exstyle"]
    R.check(f"{name}: no taskbar button, shaped by the picture",
            ex & ui.WS_EX_TOOLWINDOW and ex & ui.WS_EX_LAYERED and not ex & ui.WS_EX_APPWINDOW, f"{ex:#x}")
    # The system close command ends the program at once, whatever its flow
    # thread is doing (it keeps the splash up for far longer than this).
    R.check(f"{name}: closing the splash ends the process at once",
            seen.get("closePosted") and seen.get("exited") and seen.get("exitMs", 99999) < 1500, str(seen))
    R.equal(f"{name}: exit code", code, 0)


def main():
    ui.set_display(96)
    try:
        env = {"LC_ALL": "en_US.UTF-8"}
        seen, code = start_and_close([], env)
        check_run("plain start", seen, code, (150, 150))
        seen, code = start_and_close(["--silent", "/update", "C:\\x y.zip", "-n", "5"],
                                     {"LC_ALL": "zh_SG.UTF-8", "LANG": "zh_SG.UTF-8"})
        check_run("with arguments", seen, code, (150, 150))
        ui.set_display(144)
        seen, code = start_and_close([], env)
        check_run("144 DPI", seen, code, (225, 225))
    finally:
        ui.restore_display()
    R.finish()


main()
