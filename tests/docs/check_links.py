#!/usr/bin/python3
"""Every relative link of README.md and docs/*.md leads somewhere: the file
exists, and an #anchor (in the page or in another) is the GitHub-style name
of one of the target page's headings. Repository paths named in backticks
(`scripts/demo.sh`, `tests/lib/isolate.py`) exist too, so that a file moved
or renamed is not left described under its old name. Links to http(s) are
not fetched: the tests stay on this machine."""
import os
import re
import sys
import tempfile

# The suite's check report, also when this runs on its own (no Wine needed).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from winetest import Results  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import house_figures  # noqa: E402  (the product folders, as the build lists them)

SOURCE_DIR = os.environ.get("AUTOUPDATE_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))

# A backticked token is taken for a repository path only when it starts with
# one of these folders: build outputs (build/..., DIR/...), paths on the
# user's machine and names inside a package stay out of it.
TOP_FOLDERS = tuple(house_figures.product_folders(SOURCE_DIR)) + ("tests", "scripts", "cmake", "docs")
PATH_TOKEN = re.compile(r"[A-Za-z0-9_.@-]+(?:/[A-Za-z0-9_.@-]+)*/?")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.DOTALL)
LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.+?)\s*#*\s*$")
EXTERNAL = ("http://", "https://", "mailto:")


def pages(source_dir):
    """README.md and every page under docs/, as paths relative to the tree."""
    found = ["README.md"] if os.path.isfile(os.path.join(source_dir, "README.md")) else []
    docs = os.path.join(source_dir, "docs")
    for root, _, files in os.walk(docs):
        found += [os.path.relpath(os.path.join(root, f), source_dir) for f in files if f.endswith(".md")]
    return sorted(found)


def paragraphs(text):
    """(first line number, text) of each run of prose lines, code blocks left out.

    A fenced block is code; so is a line indented by four spaces that follows a
    blank line or another such line (a list item's continuation follows text)."""
    result, block, start = [], [], 0
    fence = None
    previous_blank, in_indented = True, False
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if fence:
            if stripped.startswith(fence):
                fence = None
            previous_blank = False
            continue
        if stripped.startswith(("```", "~~~")):
            fence = stripped[:3]
        elif line.startswith(("    ", "\t")) and (previous_blank or in_indented):
            in_indented = True
        elif stripped:
            in_indented = False
            if not block:
                start = number
            block.append(line)
            previous_blank = False
            continue
        else:
            in_indented = False
        if block:
            result.append((start, "\n".join(block)))
            block = []
        previous_blank = not stripped
    if block:
        result.append((start, "\n".join(block)))
    return result


def slug(heading):
    """The anchor GitHub gives a heading: inline markup dropped, lower case,
    punctuation removed, spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"[^\w\- ]", "", text.replace("`", "").lower())
    return text.replace(" ", "-")


def anchors(text):
    """Every heading's anchor, a repeated one numbered as GitHub numbers it."""
    seen, result = {}, set()
    for _, block in paragraphs(text):
        for line in block.splitlines():
            match = HEADING.match(line)
            if not match:
                continue
            name = slug(match.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            result.add(name if count == 0 else f"{name}-{count}")
    return result


def problems(source_dir=SOURCE_DIR):
    """Each broken link or path as 'page:line: what'."""
    found = []
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            anchor_cache[path] = anchors(open(path, encoding="utf-8").read())
        return anchor_cache[path]

    for page in pages(source_dir):
        page_path = os.path.join(source_dir, page)
        for start, block in paragraphs(open(page_path, encoding="utf-8").read()):
            def where(offset):
                return f"{page}:{start + block[:offset].count(chr(10))}"
            for match in CODE_SPAN.finditer(block):
                token = match.group(2).strip()
                if (PATH_TOKEN.fullmatch(token) and "/" in token and token.split("/", 1)[0] in TOP_FOLDERS
                        and not os.path.exists(os.path.join(source_dir, token))):
                    found.append(f"{where(match.start())}: `{token}`: no such file or folder in the tree")
            prose = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), block)
            for match in LINK.finditer(prose):
                target = match.group(2)
                if target.startswith(EXTERNAL):
                    continue
                path_part, _, anchor = target.partition("#")
                if path_part.startswith("/"):
                    found.append(f"{where(match.start())}: {target}: an absolute path, not a link within the tree")
                    continue
                resolved = os.path.normpath(os.path.join(os.path.dirname(page_path), path_part)) if path_part \
                    else page_path
                if not os.path.exists(resolved):
                    found.append(f"{where(match.start())}: {target}: no such file")
                elif anchor and not resolved.endswith(".md"):
                    found.append(f"{where(match.start())}: {target}: an anchor on a file that is not a page")
                elif anchor and anchor not in anchors_of(resolved):
                    found.append(f"{where(match.start())}: {target}: no heading with that anchor")
    return found


SCRATCH_README = """# Scratch

## Commands

See [the page](docs/a.md), [its heading](docs/a.md#good-heading), [the second
one](docs/a.md#good-heading-1), [this page's](#commands), [a site](https://example.invalid/x),
![a picture](docs/shot.png), [gone](docs/missing.md), [no anchor](docs/a.md#no-such-heading).
`scripts/run.sh` is there, `scripts/gone.sh` is not; `build/out/x.exe`, `DIR/a/b` and `d/Ä.txt`
are no paths of the tree, and `[x](nowhere.md)` is code.

    [indented](code-too.md) `scripts/code.sh`

```
[fenced](code-as-well.md)
```
"""

SCRATCH_PAGE = """# A page

## Good heading

## Good heading

Back to [the start](../README.md#commands), [wrongly](../README.md#command), and a
link whose text spans [two
lines](b.md).
"""


def checker_sees_broken_links():
    """The checker itself, on a scratch tree with known faults."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in (("README.md", SCRATCH_README), ("docs/a.md", SCRATCH_PAGE), ("docs/shot.png", ""),
                           ("scripts/run.sh", "")):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        got = sorted(problems(root))
        want = sorted([
            "README.md:7: docs/missing.md: no such file",
            "README.md:7: docs/a.md#no-such-heading: no heading with that anchor",
            "README.md:8: `scripts/gone.sh`: no such file or folder in the tree",
            "docs/a.md:7: ../README.md#command: no heading with that anchor",
            "docs/a.md:8: b.md: no such file",
        ])
        if got != want:
            print("  the checker found:\n    " + "\n    ".join(got))
        return got == want


def main():
    found = problems()
    missing_top = [f for f in TOP_FOLDERS if not os.path.isdir(os.path.join(SOURCE_DIR, f))]
    checks = [
        ("the checker sees broken links, anchors and paths in a scratch tree", checker_sees_broken_links(), ""),
        ("the folders a path may start with are the tree's", not missing_top, ", ".join(missing_top)),
        ("README.md and docs/ are found", "README.md" in pages(SOURCE_DIR) and len(pages(SOURCE_DIR)) > 1, ""),
        ("every link, anchor and backticked path of README.md and docs/ resolves", not found, "\n  ".join(found)),
    ]
    results = Results()
    for what, ok, detail in checks:
        results.check(what, ok, detail)
    results.finish()


if __name__ == "__main__":
    main()
