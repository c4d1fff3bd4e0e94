"""The language decision under Wine's real UI languages: each locale starts
msgshow (without boxes), which prints the UI language, the decided language
code and the ANSI code page."""
import os
import re

import winetest

# locale -> (language code, ANSI code page or None when it does not matter)
CASES = [
    ("zh_CN.UTF-8", 2, 936),
    ("zh_TW.UTF-8", 3, 950),
    ("zh_SG.UTF-8", 3, None),
    ("zh_HK.UTF-8", 3, None),
    ("de_DE.UTF-8", 1, None),
    ("en_US.UTF-8", 1, None),
]


def locale_env(locale):
    env = {"LC_ALL": locale, "LANG": locale}
    return env


def main():
    results = winetest.Results()
    exe = winetest.build_path("tests", "crypto", "msgshow.exe")
    os.environ.pop("LANGUAGE", None)
    procs = [(locale, lang, acp, winetest.start(exe, env=locale_env(locale)))
             for locale, lang, acp in CASES]
    for locale, lang, acp, proc in procs:
        out, err = proc.communicate(timeout=120)
        m = re.search(r"acp=(\d+) uilang=0x([0-9a-f]{4}) language=(\d+)", out.decode())
        if not results.check(f"{locale}: probe ran", m is not None, out.decode() + err.decode()):
            continue
        got_acp, uilang, got_lang = int(m.group(1)), int(m.group(2), 16), int(m.group(3))
        results.equal(f"{locale}: UI language 0x{uilang:04x} gives language", got_lang, lang)
        if acp is not None:
            results.equal(f"{locale}: ANSI code page", got_acp, acp)
    results.finish()


if __name__ == "__main__":
    main()
