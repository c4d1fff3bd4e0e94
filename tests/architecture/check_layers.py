#!/usr/bin/python3
"""Every product file includes headers of its own folder and of the folders
below it only. The order is read from the "Folder order" picture of
docs/architecture.md, so it is written down once."""
import os
import re
import sys

# The suite's check report, also when this runs on its own (no Wine needed).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from winetest import Results  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import house_figures  # noqa: E402  (the product folders, as the build lists them)

SOURCE_DIR = os.environ.get("AUTOUPDATE_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_levels(page):
    """The picture's lines, top first: each a list of folder names."""
    lines = open(page, encoding="utf-8").read().splitlines()
    start = next(i for i, line in enumerate(lines) if re.fullmatch(r"#+ Folder order", line.strip()))
    levels = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("    ") and "/" in line:
            levels.append(re.findall(r"([a-z]+)/", line))
    return levels


def violations(levels, source_dir=SOURCE_DIR):
    level_of = {folder: i for i, folders in enumerate(levels) for folder in folders}
    found = []
    for folder in level_of:
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                text = open(path, encoding="utf-8", errors="replace").read()
                for header in INCLUDE.findall(text):
                    target = header.split("/", 1)[0] if "/" in header else None
                    if target is None or target == folder or target not in level_of:
                        continue
                    if level_of[target] <= level_of[folder]:
                        found.append(f"{os.path.relpath(path, source_dir)} includes {header}")
    return found


def checker_sees_a_violation(levels):
    """The checker itself: an upward and a sideways include in a scratch tree."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for folder, text in (("base", '#include "net/X.h"\n'), ("commit", '#include "client/Y.h"\n'),
                             ("unpack", '#include "base/Z.h"\n#include <windows.h>\n')):
            os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, folder, "A.cpp"), "w") as f:
                f.write(text)
        return sorted(violations(levels, root)) == [
            "base/A.cpp includes net/X.h", "commit/A.cpp includes client/Y.h"]


def main():
    levels = read_levels(os.path.join(SOURCE_DIR, "docs", "architecture.md"))
    folders = sorted(f for level in levels for f in level)
    expected = sorted(house_figures.product_folders(SOURCE_DIR))
    found = violations(levels)
    checks = [
        ("the architecture page's folder order names every product folder", folders == expected, folders),
        ("the checker sees an upward and a sideways include", checker_sees_a_violation(levels), ""),
        ("no folder includes a header of a folder above or beside it", not found, "\n  ".join(found)),
    ]
    results = Results()
    for what, ok, detail in checks:
        results.check(what, ok, detail)
    results.finish()


if __name__ == "__main__":
    main()
