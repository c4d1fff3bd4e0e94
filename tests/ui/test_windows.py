"""The splash and download progress windows under Wine: geometry, pixels,
texts, the handling of download reports and the screenshots for the README.

Each Wine process runs many cases (see uidriver.cpp for the commands)."""
import argparse
import os
import re
import shutil
import subprocess

import uitest as ui
import winetest as wt

MIB = 1048576
PROGRESS_EN = "update 2 packages in total,now it's downloading No.1(1.50M/3.00M)"

parser = argparse.ArgumentParser()
parser.add_argument("--skin", required=True, help="the packed skin archive")
SKIN = parser.parse_args().skin
R = wt.Results()
W = wt.to_windows_path


def fixtures():
    """Skin archives for the cases: layouts without the label or the bar,
    pictures whose variants differ in colour, and a folder of plain files."""
    os.makedirs(ui.WORK, exist_ok=True)
    layout = ui.read_entry(SKIN, "DownLoad.xml").decode("utf-8")
    lines = layout.splitlines(keepends=True)
    no_label = "".join(l for l in lines if "<Label" not in l)
    no_bar = "".join(l for l in lines if "<Progress" not in l)
    assert no_label != layout and no_bar != layout
    paths = {name: os.path.join(ui.WORK, name + ".zip") for name in ("nolabel", "nobar", "variants")}
    ui.rewrite_archive(SKIN, paths["nolabel"], {"DownLoad.xml": no_label.encode("utf-8")})
    ui.rewrite_archive(SKIN, paths["nobar"], {"DownLoad.xml": no_bar.encode("utf-8")})
    colours = {"": (220, 30, 30, 255), "@125": (30, 30, 220, 255), "@150": (30, 200, 30, 255),
               "@175": (200, 200, 30, 255), "@200": (30, 200, 200, 255)}
    sizes = {"": 150, "@125": 188, "@150": 225, "@175": 263, "@200": 300}
    ui.rewrite_archive(SKIN, paths["variants"],
                       {f"SplashScreen{k}.png": ui.solid_png((sizes[k], sizes[k]), c) for k, c in colours.items()})
    plain = os.path.join(ui.WORK, "plain")
    shutil.rmtree(plain, ignore_errors=True)
    os.makedirs(plain)
    for name in ("ShowStart.xml", "SplashScreen.png"):
        with open(os.path.join(plain, name), "wb") as f:
            f.write(ui.read_entry(SKIN, name))
    paths["plain"] = plain
    # The same skin with every entry encrypted under the build's password.
    paths["encrypted"] = os.path.join(ui.WORK, "encrypted.zip")
    if os.path.exists(paths["encrypted"]):
        os.remove(paths["encrypted"])
    subprocess.run(["zip", "-q", "-j", "-P", skin_password(), paths["encrypted"],
                    os.path.join(plain, "ShowStart.xml"), os.path.join(plain, "SplashScreen.png")], check=True)
    return paths


def skin_password():
    """The archive password the build was configured with."""
    with open(wt.build_path("generated", "BuildConfig.h"), encoding="utf-8") as f:
        return re.search(r'kSkinPassword\[\] = "([^"]*)"', f.read()).group(1)


def size_of(state):
    l, t, r, b = state["rect"]
    return r - l, b - t


def check_centred(name, state):
    l, t, r, b = state["rect"]
    wl, wt_, wr, wb = state["work"]
    R.equal(f"{name}: centred on the work area", (l, t), (wl + (wr - wl - (r - l)) // 2, wt_ + (wb - wt_ - (b - t)) // 2))


def check_window_styles(name, state):
    ex = state["exstyle"]
    R.check(f"{name}: tool window (no taskbar button), layered, visible",
            ex & ui.WS_EX_TOOLWINDOW and ex & ui.WS_EX_LAYERED and not ex & ui.WS_EX_APPWINDOW and state["visible"],
            f"exstyle {ex:#x}, visible {state['visible']}")
    R.equal(f"{name}: the whole window is client area", state["client"], [0, 0] + list(size_of(state)))


def answers_by_key(answers):
    return {k: a for a in answers for k in a}


def labelled(answers, labels):
    """Pairs the driver's answers with the labels of the commands that gave them."""
    assert len(answers) == len(labels), (len(answers), labels, answers)
    return dict(zip(labels, answers))


def case_96_dpi(paths):
    ui.set_display(96)
    cmds, labels = [], []

    def ask(cmd, label=None):
        cmds.append(cmd)
        if label:
            labels.append(label)

    ask("lang 1", "lang")
    ask("skinzip " + W(SKIN), "skin")
    ask("open splash", "splash")
    for x, y in ((0, 0), (75, 75), (149, 149), (149, 0)):
        ask(f"hittest {x} {y}", f"hit{x},{y}")
    ask(ui.snap_command("splash96"), "snap-splash")
    ask("close", "splash-closed")

    ask("open download", "dl-open")
    ask(ui.snap_command("dl0"), "snap0")
    ask("count 2 0")
    ask(f"report {3 * MIB} {1.5 * MIB}")
    ask("pump 300")
    ask("state", "dl50")
    ask(ui.snap_command("dl50"), "snap50")
    ask("count 1 0")
    ask("report 100 29")
    ask("pump 300")
    ask("state", "dl28")
    ask(ui.snap_command("dl28"), "snap28")
    ask("report 0 5000")
    ask("pump 300")
    ask("state", "total0")
    ask("fail https://cdn.example.com/files/pkg_77.zip")
    ask("pump 300")
    ask("state", "fail-whole")
    ask(ui.snap_command("dlfail"), "snapfail")
    ask("fail https://cdn.example.com/update/pkg_77.zip")
    ask("pump 300")
    ask("state", "fail-tail")
    for key in ("key 13", "key 27", "altf4", "sysclose"):
        ask(key)
    ask("pump 200")
    ask("state", "after-keys")
    ask("hittest 300 20", "dl-hit")
    # A flood of reports, as libcurl makes them at download speed.
    ask("count 2 1")
    ask(f"flood 200000 {3 * MIB}", "flood")
    ask("state", "after-flood")
    ask("modalquit", "modalquit")
    ask(f"modal {2 * MIB} {2 * MIB}", "modal")
    ask("afterclose 200000", "afterclose")
    ask("destroyobject", "destroyed")

    for name in ("nolabel", "nobar"):
        ask("skinzip " + W(paths[name]), f"{name}-skin")
        ask("open download", f"{name}-open")
        ask("count 1 0")
        ask(f"report {2 * MIB} {MIB}")
        ask(f"fail https://h/update/{name}.zip")
        ask("pump 300")
        ask("state", f"{name}-state")
        ask("close", f"{name}-closed")

    ask("skindir " + W(paths["plain"]) + "\\", "plain-skin")
    ask("open splash", "plain-splash")
    ask(ui.snap_command("plain96"), "snap-plain")
    ask("close", "plain-closed")
    ask("skinzip " + W(paths["encrypted"]), "encrypted-skin")
    ask("open splash", "encrypted-splash")
    ask(ui.snap_command("encrypted96"), "snap-encrypted")
    ask("close", "encrypted-closed")
    ask("skinzip " + W(paths["variants"]), "variants-skin")
    ask("open splash", "variants-splash")
    ask(ui.snap_command("variants96"), "snap-variants")
    ask("close", "variants-closed")

    a = labelled(ui.run_driver("dpi96", cmds, env={"LC_ALL": "en_US.UTF-8"}), labels)

    # Splash window.
    splash = a["splash"]
    R.equal("splash: class", splash.get("class"), "ShowStartWnd")
    R.equal("splash: 150x150 at 96 DPI", size_of(splash), (150, 150))
    check_centred("splash", splash)
    check_window_styles("splash", splash)
    R.check("splash: every point of the picture drags the window",
            all(a[f"hit{x},{y}"]["hit"] == ui.HTCAPTION for x, y in ((0, 0), (75, 75), (149, 149), (149, 0))))
    picture = ui.entry_image(SKIN, "SplashScreen.png")
    shown = ui.load_dump("splash96")
    # GDI+ premultiplies the picture when decoding it, so channels may round by 2.
    R.check("splash: the picture is drawn with its alpha, pixel for pixel",
            ui.max_difference(shown, picture) <= 2, f"max difference {ui.max_difference(shown, picture)}")
    ui.save_screenshot(shown, "splash.png")
    R.check("splash: closing it destroys it and ends the message loop",
            a["splash-closed"]["closed"] and a["splash-closed"]["quitPosted"])

    # Download window at 0 %.
    dl = a["dl-open"]
    R.equal("download: class", dl.get("class"), "DownLoadWnd")
    R.equal("download: 476x247 at 96 DPI", size_of(dl), (476, 247))
    check_centred("download", dl)
    check_window_styles("download", dl)
    R.equal("download: first text", dl.get("text"), "Downloading......")
    R.equal("download: bar starts at 0", dl.get("value"), 0)
    R.equal("download: bar sits at the bottom, inside its padding", dl.get("bar"), [16, 237, 430, 247])
    R.equal("download: text row above the bar", dl.get("label"), [0, 221, 476, 237])
    empty = ui.load_dump("dl0")
    ui.save_screenshot(empty, "download-0.png")
    bg = ui.entry_image(SKIN, "bg.png")
    R.check("download: the background is drawn with its alpha",
            ui.max_difference(empty.crop((0, 0, 476, 200)), bg.crop((0, 0, 476, 200))) <= 2)
    label_box = (16, 221, 300, 237)
    text_pixels = sum(1 for p in empty.crop(label_box).getdata() if min(p[:3]) > 200 and p[3] > 200)
    R.check("download: the text is drawn in white", text_pixels > 100, f"{text_pixels} white pixels")

    # Progress reports.
    R.equal("progress 1.5 of 3 MiB: English text", a["dl50"].get("text"), PROGRESS_EN)
    R.equal("progress 1.5 of 3 MiB: value", a["dl50"].get("value"), 50)
    half = ui.load_dump("dl50")
    ui.save_screenshot(half, "download-50.png")
    R.equal("progress 1.5 of 3 MiB: filled width", ui.filled_run(empty, half, dl["bar"]), 414 * 50 // 100)
    R.equal("progress 29 of 100 bytes: value 28", a["dl28"].get("value"), 28)
    R.equal("progress 29 of 100 bytes: filled width", ui.filled_run(empty, ui.load_dump("dl28"), dl["bar"]),
            414 * 28 // 100)
    R.check("a report with total 0 changes nothing",
            (a["total0"]["text"], a["total0"]["value"]) == (a["dl28"]["text"], a["dl28"]["value"]))
    R.equal("failure without /update/: the whole URL", a["fail-whole"].get("text"),
            "Download https://cdn.example.com/files/pkg_77.zip failure")
    R.equal("failure: the bar keeps its value", a["fail-whole"].get("value"), 28)
    ui.save_screenshot(ui.load_dump("dlfail"), "download-failure.png")
    R.equal("failure with /update/: the part after it", a["fail-tail"].get("text"), "Download pkg_77.zip failure")
    after = a["after-keys"]
    R.check("Enter, Escape, Alt+F4 and the system close command change nothing",
            after["alive"] and after["visible"] and after["text"] == a["fail-tail"]["text"] and after["value"] == 28)
    R.equal("download: dragged by any point", a["dl-hit"]["hit"], ui.HTCAPTION)

    flood = a["flood"]
    print(f"[ INFO ] flood: {flood['flood']} reports fed in {flood['feedMs']} ms, "
          f"{flood['updates']} window updates in {flood['elapsedMs']} ms")
    R.check("flood: at most about 20 updates a second",
            flood["updates"] <= flood["elapsedMs"] // 50 + 2, str(flood))
    R.check("flood: the window keeps showing progress", flood["updates"] >= 2 or flood["feedMs"] < 100, str(flood))
    R.check("flood: the last report is the one shown",
            a["after-flood"]["text"] == "update 2 packages in total,now it's downloading No.2(3.00M/3.00M)"
            and a["after-flood"]["value"] == 100, str(a["after-flood"]))
    R.check("modal loop: a quit message ends it and is passed on",
            a["modalquit"]["alive"] and a["modalquit"]["passedOn"], str(a["modalquit"]))
    modal = a["modal"]
    R.check("modal loop: shows the reports and ends when the download thread posts WM_CLOSE",
            not modal["alive"] and modal["value"] == 100 and modal["text"].endswith("No.2(2.00M/2.00M)"), str(modal))
    late = a["afterclose"]
    print(f"[ INFO ] {late['afterclose']} reports after the window closed: memory grew by {late['growthKiB']} KiB")
    R.check("reports after the window is gone change nothing and keep nothing",
            late["unchanged"] and late["growthKiB"] < 1024, str(late))

    for name, text_bound, bar_bound in (("nolabel", False, True), ("nobar", True, False)):
        s = a[f"{name}-state"]
        R.check(f"layout without the {'label' if name == 'nolabel' else 'bar'}: the window works",
                a[f"{name}-open"]["alive"] and s["alive"] and s["textBound"] == text_bound and
                s["barBound"] == bar_bound and a[f"{name}-closed"]["closed"], str(s))
        if bar_bound:
            R.equal(f"{name}: the bar follows the reports", s.get("value"), 50)
        if text_bound:
            R.equal(f"{name}: the text follows the reports", s.get("text"), f"Download {name}.zip failure")

    R.check("without an archive, layouts and pictures come from plain files",
            size_of(a["plain-splash"]) == (150, 150) and ui.max_difference(ui.load_dump("plain96"), picture) <= 2)
    R.check("an archive packed with the build's password opens",
            a["encrypted-skin"]["skinzip"] and ui.max_difference(ui.load_dump("encrypted96"), picture) <= 2)
    R.equal("variants at 100 %: the plain picture", ui.load_dump("variants96").getpixel((75, 75)), (220, 30, 30, 255))


def case_chinese_singapore():
    cmds = ["lang auto", "skinzip " + W(SKIN), "open download", "count 2 0", f"report {3 * MIB} {1.5 * MIB}",
            "pump 300", "state", ui.snap_command("dlzh"), "fail https://h/update/p.zip", "pump 300", "state", "close"]
    lang, _, opened, progress, _, failed, _ = ui.run_driver("zh_sg", cmds, env={"LC_ALL": "zh_SG.UTF-8", "LANG": "zh_SG.UTF-8"})
    R.equal("Chinese (Singapore): UI language 0x1004", lang["langid"], 0x1004)
    R.equal("Chinese (Singapore): Traditional Chinese", lang["lang"], 3)
    R.equal("Chinese (Singapore): first text", opened.get("text"), "\u4e0b\u8f09\u4e2d......")
    R.equal("Chinese (Singapore): progress text", progress.get("text"),
            "\u5171" "2\u500b\u66f4\u65b0\u6587\u4ef6,\u6b63\u5728\u4e0b\u8f09\u7b2c" "1\u500b\u6587\u4ef6(1.50M/3.00M)")
    R.equal("Chinese (Singapore): failure text", failed.get("text"), "\u4e0b\u8f09\u6587\u4ef6 p.zip \u5931\u6557")
    ui.save_screenshot(ui.load_dump("dlzh"), "download-50-zh-sg.png")


def case_144_dpi(paths):
    ui.set_display(144)
    cmds = ["lang 1", "skinzip " + W(SKIN), "open splash", ui.snap_command("splash144"), "close",
            "open download", ui.snap_command("dl144-0"), "count 2 0", f"report {3 * MIB} {1.5 * MIB}", "pump 300",
            "state", ui.snap_command("dl144-50"), "close",
            "skinzip " + W(paths["variants"]), "open splash", ui.snap_command("variants144"), "close"]
    _, _, splash, _, _, dl, _, half, _, _, _, variants, _, _ = ui.run_driver("dpi144", cmds)
    R.equal("144 DPI: scale 150 %", (splash.get("dpi"), splash.get("scale")), (144, 150))
    R.equal("144 DPI: splash 225x225", size_of(splash), (225, 225))
    check_centred("144 DPI splash", splash)
    shown = ui.load_dump("splash144")
    picture = ui.entry_image(SKIN, "SplashScreen@150.png")
    R.check("144 DPI: the 150 % picture, pixel for pixel", ui.max_difference(shown, picture) <= 2,
            f"max difference {ui.max_difference(shown, picture)}")
    ui.save_screenshot(shown, "splash-150.png", docs=False)
    R.equal("144 DPI: download window 714x371", size_of(dl), (714, 371))
    check_centred("144 DPI download", dl)
    R.equal("144 DPI: bar at the bottom, padding scaled", half.get("bar"), [24, 356, 645, 371])
    R.equal("144 DPI: half a bar", ui.filled_run(ui.load_dump("dl144-0"), ui.load_dump("dl144-50"), half["bar"]),
            621 * 50 // 100)
    ui.save_screenshot(ui.load_dump("dl144-50"), "download-50-150.png", docs=False)
    R.equal("144 DPI: variants: the @150 picture", ui.load_dump("variants144").getpixel((112, 112)), (30, 200, 30, 255))


def case_110_percent(paths):
    ui.set_display(106)
    cmds = ["lang 1", "skinzip " + W(paths["variants"]), "open splash", ui.snap_command("variants110"), "close",
            "skinzip " + W(SKIN), "open splash", ui.snap_command("splash110"), "close"]
    _, _, variants, _, _, _, splash, _, _ = ui.run_driver("dpi106", cmds)
    R.equal("110 %: splash 165x165", size_of(variants), (165, 165))
    R.equal("110 %: no variant, so the 100 % picture scaled", ui.load_dump("variants110").getpixel((82, 82)),
            (220, 30, 30, 255))
    scaled = ui.entry_image(SKIN, "SplashScreen.png").resize((165, 165), resample=3)
    diff = ui.mean_difference(ui.load_dump("splash110"), scaled)
    R.check("110 %: the real splash is its 100 % picture scaled", diff < 4, f"mean difference {diff:.2f}")


# Reports that change what the download window shows: only the changed area
# is drawn again, over the pictures kept from the first frame. Each step must
# leave the same frame, and the same screen, as drawing the whole window anew:
# a longer text replaced by a shorter one, a full bar by a nearly empty one, a
# text cut with an ellipsis, a failure text.
CHANGED_AREA_STEPS = (
    ("long text, bar nearly full", ["count 2 0", f"report {3 * MIB} {2.9 * MIB}"]),
    ("next package, bar nearly empty", ["count 2 1", f"report {3 * MIB} {0.1 * MIB}"]),
    ("shorter failure text, bar kept", ["fail https://h/update/p.zip"]),
    ("text cut with an ellipsis", ["count 123456789 123456788", f"report {3000 * MIB} {1234.5 * MIB}"]),
    ("the same report again", [f"report {3000 * MIB} {1234.5 * MIB}"]),
)


def case_changed_areas(dpi):
    ui.set_display(dpi)
    cmds = ["lang 1", "skinzip " + W(SKIN), "open download", "pump 300"]
    for i, (_, step) in enumerate(CHANGED_AREA_STEPS):
        cmds += step + ["pump 300", ui.snap_command(f"area{dpi}-{i}"), "redraw", ui.snap_command(f"area{dpi}-{i}-whole")]
    cmds.append("close")
    ui.run_driver(f"areas{dpi}", cmds)
    for i, (name, _) in enumerate(CHANGED_AREA_STEPS):
        own, whole = ui.load_dump(f"area{dpi}-{i}"), ui.load_dump(f"area{dpi}-{i}-whole")
        R.equal(f"{dpi} DPI, {name}: the frame drawn in part equals the whole frame drawn anew",
                ui.max_difference(own, whole), 0)
        seen, seen_whole = ui.load_screen(f"area{dpi}-{i}"), ui.load_screen(f"area{dpi}-{i}-whole")
        R.check(f"{dpi} DPI, {name}: the screen shows the same",
                seen is not None and seen_whole is not None and
                ui.max_difference(seen.convert("RGBA"), seen_whole.convert("RGBA")) == 0)


def main():
    paths = fixtures()
    try:
        case_96_dpi(paths)
        case_chinese_singapore()
        case_144_dpi(paths)
        case_110_percent(paths)
        case_changed_areas(96)
        case_changed_areas(144)
    finally:
        ui.restore_display()
    R.finish()


main()
