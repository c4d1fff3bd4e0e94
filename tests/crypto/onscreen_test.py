"""Catalogue texts on screen: msgshow puts them into message boxes through the
wide functions (relabelling the prompt's Cancel button from a CBT hook) and
boxwatch reads title, text, icon and buttons back from the other process.
Both Chinese languages are shown under both Chinese ANSI code pages."""
import json

import winetest

TITLE = "Corvalindeth"

PROMPT = {
    1: "Current Version : 1.2 \r\nlatest Version : 1.3 \r\nUpgrade?",
    2: "当前版本 : 1.2 \r\n最新版本 : 1.3 \r\n是否升级?",
    3: "當前版本 : 1.2 \r\n最新版本 : 1.3 \r\n是否升級?",
}
EXIT_LABEL = {1: "Exit", 2: "取消并退出", 3: "取消並退出"}

# (msgshow argument, boxwatch answer, expected text, icon, Cancel label or
# None, owned, expected MessageBox result)
CHINESE_BOXES = [
    ("prompt:2:8", "2", PROMPT[2], "question", EXIT_LABEL[2], False, 2),
    ("prompt:3:8", "sysclose", PROMPT[3], "question", EXIT_LABEL[3], False, 2),
    ("warning:2:5", "1", "当前程序正在运行，请稍后再试", "warning", None, False, 1),
    ("warning:3:5", "1", "當前程序正在運行，請稍後再試", "warning", None, False, 1),
]
# The other icons, an owned box and the other answers need one code page only.
MORE_BOXES = [
    ("prompt:1:8", "close", PROMPT[1], "question", EXIT_LABEL[1], False, 2),
    ("information:3:12", "1", "後臺數據錯誤,解析失敗", "information", None, False, 1),
    ("error:2:11", "1", "后台连接失败", "error", None, False, 1),
    ("plain:3:6", "1", "共%d個更新文件,正在下載第%d個文件(%.2lfM/%.2lfM)", "none", None, False, 1),
    ("owned:2:4", "1", "请先关闭客户端再升级", "none", None, True, 1),
]

LOCALES = [("zh_CN.UTF-8", 936, CHINESE_BOXES + MORE_BOXES), ("zh_TW.UTF-8", 950, CHINESE_BOXES)]


def run_locale(results, locale, acp, boxes_shown):
    env = {"LC_ALL": locale, "LANG": locale}
    watcher = winetest.start(winetest.build_path("tests", "tools", "boxwatch", "boxwatch.exe"),
                             ["--answers", ",".join(b[1] for b in boxes_shown), "--timeout", "60"], env=env)
    shower = winetest.start(winetest.build_path("tests", "crypto", "msgshow.exe"),
                            [b[0] for b in boxes_shown], env=env)
    show_out, show_err = shower.communicate(timeout=240)
    watch_out, watch_err = watcher.communicate(timeout=240)
    show_lines = show_out.decode().splitlines()
    results.check(f"{locale}: ANSI code page {acp}", bool(show_lines) and show_lines[0].startswith(f"acp={acp} "),
                  show_out.decode() + show_err.decode())
    results.equal(f"{locale}: boxwatch exit status", watcher.returncode, 0)
    boxes = [json.loads(line) for line in watch_out.decode("utf-8").splitlines() if line.strip()]
    if not results.equal(f"{locale}: boxes seen", len(boxes), len(boxes_shown)):
        print(watch_out.decode("utf-8", "replace"), watch_err.decode("utf-8", "replace"))
        return
    for (arg, _, text, icon, cancel, owned, _), box in zip(boxes_shown, boxes):
        name = f"{locale} {arg}"
        results.equal(f"{name}: title", box["title"], TITLE)
        results.equal(f"{name}: text", box["text"], text)
        results.equal(f"{name}: icon", box["icon"], icon)
        results.equal(f"{name}: owner window", box["owner"], owned)
        ids = [b["id"] for b in box["buttons"]]
        results.equal(f"{name}: button ids", ids, [1, 2] if cancel else [1])
        if cancel:
            results.equal(f"{name}: Cancel label", box["buttons"][1]["text"], cancel)
    want = "results=" + ",".join(str(b[6]) for b in boxes_shown)
    results.equal(f"{locale}: answers reached the boxes", show_lines[-1] if show_lines else "", want)


def main():
    results = winetest.Results()
    for locale, acp, boxes_shown in LOCALES:
        run_locale(results, locale, acp, boxes_shown)
    results.finish()


if __name__ == "__main__":
    main()
