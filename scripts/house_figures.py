#!/usr/bin/python3
"""The house's size figures: the C++ lines of each product folder and its
share, the ten longest product files and the ten longest product functions.

    python3 scripts/house_figures.py [tree]

The tree defaults to the repository this script lives in. Functions are found
by a brace-matching scan that skips comments, strings, character literals and
preprocessor lines; a function is a brace block at file, namespace or class
level whose header ends with ")" plus optional qualifiers (const, override,
noexcept, a trailing return type) or a constructor's initialiser list. Lambdas
and nested blocks count inside their enclosing function. A function's length
runs from its signature's first line to its closing brace."""
import os
import re
import sys


def product_folders(tree):
    """The folders the top CMakeLists.txt builds, the tests aside."""
    text = open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8").read()
    return sorted(f for f in re.findall(r"^add_subdirectory\((\w+)\)", text, re.MULTILINE) if f != "tests")

SOURCE_SUFFIXES = (".cpp", ".h")
TOP_COUNT = 10

QUALIFIERS = re.compile(
    r"\)\s*(?:(?:const|volatile|override|final|noexcept(?:\s*\([^()]*\))?|throw\s*\(\s*\)|&&|&)\s*)*"
    r"(?:->\s*[\w:<>,\s*&]+?\s*)?(?:(?:override|final)\s*)*$")
ACCESS_LABEL = re.compile(r"^\s*(?:(?:public|private|protected)\s*:(?!:)\s*)+")
CONTROL = re.compile(r"^\s*(?:if|for|while|switch|catch|do|else)\b")
NAME_BEFORE_PARAMS = re.compile(r"((?:[\w~]+\s*::\s*)*(?:operator\s*[^\s\w(]+|operator\s+\w+|~?\w+))\s*$")


def blank_code(text):
    """The text with comments, string and character literals and preprocessor
    lines replaced by spaces; newlines are kept so line numbers stay true."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True  # only whitespace since the last newline

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                if text.startswith("/*", j):
                    end = text.find("*/", j + 2)
                    j = n if end < 0 else end + 2
                    continue
                j += 1
            blank(i, j)
            i = j
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"':
            raw = re.search(r"(?:^|[^\w])(?:u8|u|U|L)?R$", text[max(0, i - 4):i])
            if raw:
                open_paren = text.find("(", i)
                delimiter = ")" + text[i + 1:open_paren] + '"'
                end = text.find(delimiter, open_paren)
                j = n if end < 0 else end + len(delimiter)
            else:
                j = end_of_quoted(text, i)
            blank(i, j)
            i = j
        elif c == "'":
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            if k < i and text[k].isdigit():  # a digit separator: 1'000
                i += 1
                continue
            j = end_of_quoted(text, i)
            blank(i, j)
            i = j
        else:
            i += 1
    return "".join(out)


def end_of_quoted(text, i):
    """Where the string or character literal opening at i ends (its line's
    end at the latest), escapes skipped."""
    n = len(text)
    j = i + 1
    while j < n and text[j] != text[i] and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return min(j + 1, n)


def without_parens(header):
    """The header with the contents of every parenthesis group
    removed, so only its outer shape is left: "f(a = 1) const" -> "f() const"."""
    out, depth = [], 0
    for c in header:
        if c == "(":
            if depth == 0:
                out.append(c)
            depth += 1
        elif c == ")":
            depth = max(depth - 1, 0)
            if depth == 0:
                out.append(c)
        elif depth == 0:
            out.append(c)
    return "".join(out)


def has_initialiser_colon(shape):
    """A constructor's initialiser list: a single ":" after the parameters."""
    return re.search(r"\)\s*(?:noexcept\s*)?:(?!:)", shape.replace("::", "  ")) is not None


def classify(header):
    """What the block opened after this header is: "function", "scope"
    (namespace, class or extern block: functions may stand inside it),
    "initialiser" (a member's braces inside a constructor's initialiser list)
    or "other"."""
    shape = without_parens(ACCESS_LABEL.sub("", header)).strip()
    if CONTROL.match(shape):
        return "other"
    if has_initialiser_colon(shape):
        if re.search(r"[\w>]$", shape):
            return "initialiser"
        return "function" if re.search(r"[)}]$", shape) else "other"
    if QUALIFIERS.search(shape):
        if re.search(r"(?<![=!<>])=(?!=)", shape) and "operator" not in shape:
            return "other"  # a lambda or a call initialising a variable
        return "function"
    if re.search(r"\b(?:namespace|extern)\b", shape):
        return "scope"
    if re.search(r"\b(?:class|struct|union)\b", shape) and "=" not in shape:
        return "scope"
    return "other"


def function_name(header):
    shape = without_parens(ACCESS_LABEL.sub("", header))
    flat = shape.replace("::", "\0")
    if ":" in flat:  # drop a constructor's initialiser list
        shape = flat.split(":", 1)[0].replace("\0", "::")
    before = shape[:shape.rfind("(")] if "(" in shape else shape
    match = NAME_BEFORE_PARAMS.search(before)
    return re.sub(r"\s*::\s*", "::", re.sub(r"\s+", " ", match.group(1))) if match else "?"


def functions(text):
    """(name, first line, length in lines) of every function in the text."""
    code = blank_code(text)
    found = []
    # Each open block: (kind, first line of its header, header). The header of
    # the next block at file, namespace or class level starts after the last
    # ";", "{" or "}" there.
    stack = []
    header_start = 0
    line = 1
    line_of = []
    for c in code:
        line_of.append(line)
        if c == "\n":
            line += 1
    for i, c in enumerate(code):
        if c not in "{};":
            continue
        inside = stack[-1][0] if stack else "scope"
        if c == ";":
            if inside == "scope":
                header_start = i + 1
            continue
        if c == "{":
            if inside in ("initialiser", "initialiser-nested"):
                stack.append(("initialiser-nested",))
                continue
            if inside != "scope":
                stack.append(("nested",))
                continue
            header = code[header_start:i]
            kind = classify(header)
            stripped = ACCESS_LABEL.sub("", header)
            offset = header_start + (len(header) - len(stripped)) + (len(stripped) - len(stripped.lstrip()))
            stack.append((kind, line_of[min(offset, i)], header))
            if kind != "initialiser":
                header_start = i + 1
            continue
        if not stack:
            header_start = i + 1
            continue
        entry = stack.pop()
        kind = entry[0]
        if kind == "function":
            found.append((function_name(entry[2]), entry[1], line_of[i] - entry[1] + 1))
        if kind in ("initialiser", "initialiser-nested", "nested"):
            continue  # a constructor's header goes on; nested blocks end nothing
        header_start = i + 1
    return found


def product_files(tree):
    for folder in product_folders(tree):
        for root, dirs, files in os.walk(os.path.join(tree, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(root, name)
                    yield folder, os.path.relpath(path, tree)


def figures(tree):
    lines_of_folder = {folder: 0 for folder in product_folders(tree)}
    files, funcs = [], []
    for folder, rel in product_files(tree):
        text = open(os.path.join(tree, rel), encoding="utf-8", errors="replace").read()
        count = len(text.splitlines())
        lines_of_folder[folder] += count
        files.append((count, rel))
        funcs.extend((length, "%s:%d" % (rel, first), name) for name, first, length in functions(text))
    return lines_of_folder, files, funcs


def main(argv):
    tree = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines_of_folder, files, funcs = figures(tree)
    total = sum(lines_of_folder.values()) or 1
    print("Product C++ lines (.cpp/.h)")
    for folder in sorted(lines_of_folder):
        print("  %-8s %7d  %5.1f %%" % (folder, lines_of_folder[folder], 100.0 * lines_of_folder[folder] / total))
    print("  %-8s %7d" % ("total", total))
    largest = max(lines_of_folder, key=lambda f: lines_of_folder[f])
    print("Largest share: %s %.1f %%" % (largest, 100.0 * lines_of_folder[largest] / total))
    print()
    print("The %d longest product files:" % TOP_COUNT)
    for count, rel in sorted(files, key=lambda f: (-f[0], f[1]))[:TOP_COUNT]:
        print("  %5d  %s" % (count, rel))
    print()
    print("The %d longest product functions:" % TOP_COUNT)
    for length, where, name in sorted(funcs, key=lambda f: (-f[0], f[1]))[:TOP_COUNT]:
        print("  %5d  %s  %s" % (length, where, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
