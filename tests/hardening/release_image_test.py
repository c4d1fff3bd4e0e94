"""The release image as the build leaves it: autoupdate.exe stripped, its
symbols in autoupdate.debug beside it (named by the executable, with the
file's checksum), no path of the build machine in either, a PE time stamp
that is the commit's, a crash address that the symbols file turns into a
function and a line; and a second build of the same tree, copied to other
folders, that gives the same bytes. Prints the sizes."""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

import winetest as wt

R = wt.Results()
IMAGE_FILE_HEADER_OFFSET = 4  # after "PE\0\0"
OPTIONAL_HEADER_OFFSET = 24
BUILD_SECONDS = 900
# The settings a build is configured with, taken from the first build's cache.
COPIED_CACHE_TYPES = ("STRING", "FILEPATH", "PATH", "BOOL")


def pe_facts(path):
    """Time stamp, symbol table, entry point, image base and section names."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    fh = pe + IMAGE_FILE_HEADER_OFFSET
    nsections, stamp, symtab, nsyms, opt_size = struct.unpack_from("<HIIIH", data, fh + 2)
    opt = pe + OPTIONAL_HEADER_OFFSET
    entry = struct.unpack_from("<I", data, opt + 16)[0]
    base = struct.unpack_from("<Q", data, opt + 24)[0]
    sections = {}
    table = opt + opt_size
    strtab = symtab + nsyms * 18
    for i in range(nsections):
        raw = data[table + 40 * i: table + 40 * i + 8].rstrip(b"\0").decode("latin-1")
        if raw.startswith("/") and symtab:  # a long name, in the string table
            off = int(raw[1:])
            raw = data[strtab + off: data.index(b"\0", strtab + off)].decode("latin-1")
        size, offset = struct.unpack_from("<II", data, table + 40 * i + 16)
        sections[raw] = data[offset: offset + size]
    return {"stamp": stamp, "symtab": symtab, "nsyms": nsyms, "entry": entry, "base": base,
            "sections": sections, "data": data}


def differences(first_path, second_path):
    """Where two builds' files differ: the sections whose bytes differ, and
    the symbol table, with the first differing symbol's names."""
    a, b = pe_facts(first_path), pe_facts(second_path)
    found = [name for name in sorted(set(a["sections"]) | set(b["sections"]))
             if a["sections"].get(name) != b["sections"].get(name)]
    table_a = a["data"][a["symtab"]:] if a["symtab"] else b""
    table_b = b["data"][b["symtab"]:] if b["symtab"] else b""
    if table_a != table_b:
        at = next((i for i, (x, y) in enumerate(zip(table_a, table_b)) if x != y), min(len(table_a), len(table_b)))
        found.append(f"symbol table at {at}: {table_a[at:at + 48]!r} / {table_b[at:at + 48]!r}")
    return found


def debuglink(section):
    """The file name and CRC-32 in a .gnu_debuglink section."""
    end = section.index(b"\0")
    name = section[:end].decode("latin-1")
    crc_at = (end + 4) & ~3
    return name, struct.unpack_from("<I", section, crc_at)[0]


def machine_paths():
    """Paths of this machine that a build could leak."""
    paths = {wt.BUILD_DIR, wt.SOURCE_DIR, os.path.realpath(wt.BUILD_DIR), os.path.realpath(wt.SOURCE_DIR),
             os.path.expanduser("~")}
    deps = wt.cmake_cache("AUTOUPDATE_DEPS_DIR", "")
    if deps:
        paths |= {deps, os.path.realpath(deps)}
    return sorted(p for p in paths if p and p != "/")


def leaked(data, paths):
    found = []
    for p in paths:
        for form in (p.encode(), p.encode("utf-16-le"), p.replace("/", "\\").encode(),
                     p.replace("/", "\\").encode("utf-16-le")):
            if form in data:
                found.append(p)
                break
    return found


def addr2line(debug, address):
    out = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-C", "-e", debug, "0x%x" % address],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split("\n")
    return out[0], out[1] if len(out) > 1 else ""


def symbol_address(debug, name):
    out = subprocess.run(["x86_64-w64-mingw32-nm", debug], check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    return None


def copy_tree(src, dst):
    """The tree as it is now (committed or not, not the ignored files), with
    the dependency link beside it."""
    files = subprocess.run(["git", "-C", src, "ls-files", "-co", "--exclude-standard", "-z"], check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for rel in filter(None, files):
        s = os.path.join(src, rel)
        if not os.path.isfile(s):
            continue
        d = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(d), exist_ok=True)
        shutil.copy2(s, d)
    deps = os.path.join(src, ".deps")
    if os.path.exists(deps):
        os.symlink(os.path.realpath(deps), os.path.join(dst, ".deps"))


def cache_settings(build_dir):
    """-D options for every setting of the build's cache that a user can set."""
    options = []
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(AUTOUPDATE_[A-Z0-9_]+|CMAKE_BUILD_TYPE):([A-Z]+)=(.*)$", line.rstrip("\n"))
            if not m or m.group(2) not in COPIED_CACHE_TYPES:
                continue
            name, value = m.group(1), m.group(3)
            if name == "AUTOUPDATE_DEPS_DIR" and value == os.path.join(wt.SOURCE_DIR, ".deps"):
                continue  # the copy's own .deps link
            if name.startswith("AUTOUPDATE_") and ("PYTHON" in name or "BASH" in name or
                                                    "OSSLSIGNCODE" in name or name.endswith("_ZIP")):
                continue  # tools and outputs the copy finds for itself
            options.append(f"-D{name}:{m.group(2)}={value}")
    return options


def main():
    exe = wt.build_path("autoupdate.exe")
    debug = wt.build_path("autoupdate.debug")
    build_type = wt.cmake_cache("CMAKE_BUILD_TYPE", "")
    if build_type == "Debug":
        print("[ SKIP ] a Debug build keeps its symbols in the executable")
        R.finish()
    facts = pe_facts(exe)

    # Stripped, the symbols aside.
    # (The string table stays: it holds the long name ".gnu_debuglink".)
    R.equal("no symbols in the executable", facts["nsyms"], 0)
    R.equal("no debug sections in the executable",
            [n for n in facts["sections"] if n.startswith(".debug")], [])
    R.check("the symbols file exists", os.path.isfile(debug))
    link = facts["sections"].get(".gnu_debuglink")
    if R.check("the executable names its symbols file", link is not None):
        name, crc = debuglink(link)
        R.equal("the symbols file's name", name, "autoupdate.debug")
        with open(debug, "rb") as f:
            R.equal("the symbols file's checksum", crc, zlib.crc32(f.read()) & 0xFFFFFFFF)

    # A crash address read with the symbols file: the entry point, and
    # WinMain's first instruction.
    func, where = addr2line(debug, facts["base"] + facts["entry"])
    R.equal("the entry point's function", func, "AutoupdateEntry")
    R.check("the entry point's file and line", re.match(r"^(\./)?app/StartupHardening\.cpp:\d+$", where), where)
    winmain = symbol_address(debug, "WinMain")
    if R.check("the symbols file has WinMain", winmain is not None):
        func, where = addr2line(debug, winmain)
        R.equal("WinMain's function", func, "WinMain")
        R.check("WinMain's file and line", re.match(r"^(\./)?app/main\.cpp:\d+$", where), where)

    # The time stamp is the commit's.
    with open(wt.build_path("commit-time.txt")) as f:
        commit_time = int(f.read().strip())
    R.equal("the PE time stamp is the one the build took", facts["stamp"], commit_time)
    if "SOURCE_DATE_EPOCH" not in os.environ:
        git = subprocess.run(["git", "-C", wt.SOURCE_DIR, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        if git.returncode == 0:
            R.equal("the PE time stamp is the commit's", facts["stamp"], int(git.stdout.strip()))

    # No path of this machine, in the executable or its symbols.
    paths = machine_paths()
    R.equal("no path of the build machine in the executable", leaked(facts["data"], paths), [])
    with open(debug, "rb") as f:
        R.equal("no path of the build machine in the symbols file", leaked(f.read(), paths), [])

    # A second build in other folders: the tree copied, configured the same.
    copy_root = wt.build_path("second-build")
    shutil.rmtree(copy_root, ignore_errors=True)
    # The copy's .deps link is made longer than the folder it points to:
    # GCC names a header by its symlink-free path whenever that is shorter,
    # and only a build whose include paths are the longer ones shows it.
    deps_real = os.path.realpath(os.path.join(wt.SOURCE_DIR, ".deps"))
    src2 = os.path.join(copy_root, "tree")
    src2 += "-" * max(0, len(deps_real) + 8 - len(os.path.join(src2, ".deps")))
    build2 = os.path.join(copy_root, "out")
    copy_tree(wt.SOURCE_DIR, src2)
    # The copy is no checkout, though it lies inside one (the build folder):
    # its time is 0, not the time of the checkout around it.
    time_file = os.path.join(copy_root, "copy-time.txt")
    subprocess.run(["cmake", f"-DSOURCE_DIR={src2}", f"-DOUTPUT={time_file}", "-P",
                    os.path.join(src2, "cmake", "CommitTime.cmake")], check=True,
                   env={k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"})
    with open(time_file) as f:
        R.equal("the time of a tree that is no checkout, inside a checkout", f.read(), "0")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(commit_time))
    configure = subprocess.run(["cmake", "--preset", "windows-x64", "-S", src2, "-B", build2,
                                *cache_settings(wt.BUILD_DIR)], env=env, cwd=src2,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BUILD_SECONDS)
    built = configure.returncode == 0 and subprocess.run(
        ["cmake", "--build", build2, "--target", "autoupdate", "-j8"], env=env,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BUILD_SECONDS).returncode == 0
    if R.check("the second build succeeded", built, configure.stdout.decode(errors="replace")[-2000:]):
        exe2, debug2 = os.path.join(build2, "autoupdate.exe"), os.path.join(build2, "autoupdate.debug")
        with open(exe, "rb") as a, open(exe2, "rb") as b:
            first, second = a.read(), b.read()
        differing = sum(1 for x, y in zip(first, second) if x != y) + abs(len(first) - len(second))
        R.equal("the second build's executable has the same bytes (bytes differing)", differing, 0)
        with open(debug, "rb") as a, open(debug2, "rb") as b:
            first_debug, second_debug = a.read(), b.read()
        same = first_debug == second_debug
        paths2 = sorted(set(paths) | {src2, build2, deps_real})
        R.equal("no path of the build machine in the second build's symbols file",
                leaked(second_debug, paths2), [])
        # What differs is named, and the second build is kept to be looked at.
        R.check("the second build's symbols file has the same bytes", same,
                "" if same else f"{differences(debug, debug2)}; kept in {build2}")
        if same and differing == 0:
            shutil.rmtree(copy_root, ignore_errors=True)

    print(f"[ INFO ] autoupdate.exe {os.path.getsize(exe):,} bytes (stripped), "
          f"autoupdate.debug {os.path.getsize(debug):,} bytes")
    R.finish()


if __name__ == "__main__":
    main()
