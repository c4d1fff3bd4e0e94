"""autoupdate.exe must be one self-contained 64-bit GUI file: a PE32+ x86-64
image of the Windows GUI subsystem that imports only DLLs every Windows
system has (no C++ runtime, libgcc or winpthread DLL beside it). Only
kernel32 and msvcrt are imported statically: every other DLL is
delay-loaded, after the entry point has restricted the DLL search to
System32 (cmake/SystemDlls.cmake).

No ANSI function that takes a path or a file name: the import table and the
delay-load tables are read from the file itself, and every ANSI function
found (a Win32 name ending in "A", or a C runtime function that takes a
narrow path) must be one of ALLOWED_ANSI, each with the reason it may stay.
A path in the ANSI code page turns every character the code page cannot
spell into "?", and the user's folders can hold such characters.

The list is matched by name, so our own code is read as well: the object
files of every folder and of the entry point (the arguments after the
image) may not call any ANSI function, allowed or not, nor open a C++ file
stream by a narrow name."""
import re
import struct
import subprocess
import sys

import winetest as wt

# Lower-case DLL names every supported Windows system (Windows 10 and later,
# the build's _WIN32_WINNT) ships.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "shlwapi.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll",
    "gdiplus.dll", "version.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll",
    "wldap32.dll", "msimg32.dll", "psapi.dll", "msvcrt.dll", "ucrtbase.dll",
    "ntdll.dll", "secur32.dll", "normaliz.dll", "iphlpapi.dll", "userenv.dll",
    "imm32.dll", "uxtheme.dll", "winmm.dll", "rpcrt4.dll", "dbghelp.dll",
    "shcore.dll", "dwmapi.dll", "ncrypt.dll", "dnsapi.dll", "winhttp.dll", "oleacc.dll",
}


# The DLLs the loader maps before the program's first instruction. Both are
# KnownDLLs (Windows maps its own copies), and the C runtime's start-up needs
# them before anything could be loaded later.
STATIC_IMPORTS = {"kernel32.dll", "msvcrt.dll"}


# Every ANSI function the image may import, and why. None of them is handed
# one of the user's paths.
ALLOWED_ANSI = {
    # Names that are not paths, or no name at all.
    "CreateEventA": "winpthread's condition variables and once-locks: unnamed events",
    "CreateSemaphoreA": "winpthread's semaphores: unnamed",
    "CryptAcquireContextA": "random numbers (libcurl, libzip, Crypto++): no container, the default provider",
    "CertOpenSystemStoreA": "libcurl's system trust store option: the store name \"ROOT\" (the build uses its own bundle)",
    "FormatMessageA": "libstdc++'s text of a system error code: takes no name",
    "GetEnvironmentVariableA": "libcurl's look-up of variable names; the hostile-environment test covers their values",
    "GetStartupInfoA": "the C runtime's start-up: takes no name",
    "OutputDebugStringA": "debugger text (Crypto++, winpthread)",
    "ReadConsoleA": "OpenSSL's pass-phrase prompt: console input, and the program has no console",
    # File names, but only Windows' own, fixed in the code.
    "GetModuleHandleA": "fixed system DLL names (kernel32, ntdll) looked up among the loaded modules, never on disk "
                        "(libcurl, Crypto++, winpthread, the C runtime)",
    "LoadLibraryA": "the delay-load helper and libcurl's loader: system DLLs by their fixed ASCII names, from "
                    "System32 only (the entry point restricts the search)",
    "GetSystemDirectoryA": "libcurl's loader asks where System32 is: a folder Windows names, never the user's",
    # Paths, in code the updater never reaches with one of its paths.
    "MoveFileExA": "libcurl's rename of the cookie, HSTS and alt-svc files it saves, and libzip's of archives it "
                   "writes: the updater has libcurl save none and only reads archives",
    "fopen": "OpenSSL's file BIO falls back to it for a name that is not UTF-8; the updater hands OpenSSL only the "
             "trust bundle, in UTF-8, which it opens through _wfopen. libcurl's cookie and netrc files: none set",
    "_open": "the C runtime's and libcurl's file:// and upload sources: the updater fetches https:// only",
    "_access": "libcurl's lookup of its own home files (.curlrc, .netrc): not used by the easy interface here",
    "_stat64": "OpenSSL's certificate folders and libcurl's file:// and upload sources: the updater names neither",
    "_unlink": "the C runtime's temporary files: none made",
}

# C runtime functions that take a narrow path (the ANSI code page's bytes).
CRT_NARROW_PATH = re.compile(
    r"^(fopen|freopen|_fsopen|_open|_sopen|_sopen_s|_access|_access_s|_stat|_stat32|_stat64|_stati64|_stat32i64|"
    r"_stat64i32|_unlink|remove|rename|_mkdir|_rmdir|_chdir|_chmod|_findfirst|_findfirst32|_findfirst64|"
    r"_findfirsti64|_fullpath|_utime|_utime32|_utime64|_spawn\w*|_exec\w*|system|_popen|tmpnam|_tempnam|_mktemp|"
    r"_creat|_getcwd|_getdcwd|_splitpath|_makepath|_searchenv|LoadLibrary)$")


def is_ansi(function):
    """A Win32 ANSI function (its name ends in "A", as CreateFileA, or "AEx")
    or a C runtime function that takes a narrow path."""
    return re.search(r"[a-z0-9]A$", function) is not None or CRT_NARROW_PATH.match(function) is not None


class Image:
    """The import table and the delay-load tables of a PE32+ file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count = struct.unpack_from("<H", self.data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", self.data, pe + 20)[0]
        self.optional = pe + 24
        self.sections = []
        for i in range(count):
            o = self.optional + optional_size + 40 * i
            virtual_size, va, raw_size, raw = struct.unpack_from("<IIII", self.data, o + 8)
            self.sections.append((va, max(virtual_size, raw_size), raw, raw_size))

    def offset(self, rva):
        for va, size, raw, raw_size in self.sections:
            if va <= rva < va + size and rva - va < raw_size:
                return raw + rva - va
        return None

    def text(self, rva):
        o = self.offset(rva)
        if o is None:
            return None
        end = self.data.find(b"\0", o)
        return self.data[o:end].decode("latin-1") if end >= 0 else None

    def names(self, table_rva):
        """The function names of a 64-bit name table (ordinals as #N)."""
        out = []
        o = self.offset(table_rva)
        while o is not None and o + 8 <= len(self.data):
            entry = struct.unpack_from("<Q", self.data, o)[0]
            if entry == 0:
                return out
            if entry >> 63:
                out.append("#%d" % (entry & 0xFFFF))
            else:
                name = self.text((entry & 0x7FFFFFFF) + 2)
                if name is None:
                    return None
                out.append(name)
            o += 8
        return None

    def imports(self):
        """DLL -> functions of the ordinary import table."""
        rva = struct.unpack_from("<I", self.data, self.optional + 112 + 8)[0]
        o = self.offset(rva)
        found = {}
        while o is not None:
            lookup, _, _, name, iat = struct.unpack_from("<IIIII", self.data, o)
            if name == 0:
                break
            found.setdefault(self.text(name).lower(), set()).update(self.names(lookup or iat) or [])
            o += 20
        return found

    def delay_imports(self):
        """DLL -> functions of the delay-load descriptors. binutils' ld writes
        no delay-import directory entry (the thunks reach their descriptor
        directly), so the descriptors are found by their form: attributes 1
        (addresses are RVAs), then RVAs of a DLL name, the module handle,
        the address table and a name table that all resolve."""
        found = {}
        for va, size, raw, raw_size in self.sections:
            for o in range(raw, raw + raw_size - 32, 4):
                attributes, dll, module, iat, table = struct.unpack_from("<5I", self.data, o)
                if attributes != 1 or 0 in (dll, module, iat, table):
                    continue
                if self.offset(module) is None or self.offset(iat) is None:
                    continue
                name = self.text(dll)
                if name is None or not re.fullmatch(r"[A-Za-z0-9_.-]+\.dll", name, re.I):
                    continue
                functions = self.names(table)
                if functions:
                    found.setdefault(name.lower(), set()).update(functions)
        return found


# A C++ file stream opened by a narrow name: libstdc++ hands it to fopen.
NARROW_STREAM = re.compile(
    r"std::basic_(?:i|o|)f(?:stream|ilebuf)<.*?>::(?:basic_\w+|open)\((?:char const\*|std::__cxx11::basic_string<char,)")


def own_calls(files):
    """(file, symbol) of every ANSI function or narrow stream our own
    objects call, read from their undefined symbols."""
    found = []
    for demangle in (False, True):
        out = subprocess.run(["x86_64-w64-mingw32-nm", "-u", "-A"] + (["-C"] if demangle else []) + files,
                             check=True, stdout=subprocess.PIPE).stdout.decode(errors="replace")
        for line in out.splitlines():
            where, _, symbol = line.partition(": ")
            symbol = symbol.split(None, 1)[-1] if symbol else ""
            if demangle:
                if NARROW_STREAM.search(symbol):
                    found.append((where, symbol))
            else:
                name = symbol[len("__imp_"):] if symbol.startswith("__imp_") else symbol
                if is_ansi(name):
                    found.append((where, symbol))
    return found


def is_system_dll(name):
    n = name.lower()
    return n in SYSTEM_DLLS or n.startswith("api-ms-win-crt-") or n.startswith("api-ms-win-core-")


def main():
    r = wt.Results()
    exe = sys.argv[1]
    # CMake hands the entry point's objects over as one ";" list, its
    # resource file among them.
    own = [f for arg in sys.argv[2:] for f in arg.split(";") if f.endswith((".obj", ".a"))]
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                         stdout=subprocess.PIPE).stdout.decode(errors="replace")

    r.check("x86-64 image", re.search(r"file format pei-x86-64", out) is not None)
    r.check("PE32+ optional header", re.search(r"^Magic\s+020b\s+\(PE32\+\)", out, re.M) is not None)
    r.check("Windows GUI subsystem",
            re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", out, re.M) is not None)

    dlls = re.findall(r"^\s*DLL Name:\s*(\S+)", out, re.M)
    r.check("imports kernel32", any(d.lower() == "kernel32.dll" for d in dlls), str(dlls))
    foreign = [d for d in dlls if not is_system_dll(d)]
    r.equal("every imported DLL is a system DLL", foreign, [])
    r.equal("only kernel32 and msvcrt are loaded before the entry point",
            sorted(d.lower() for d in dlls if d.lower() not in STATIC_IMPORTS), [])
    print("imports: " + ", ".join(sorted(set(dlls), key=str.lower)))

    image = Image(exe)
    static = image.imports()
    delayed = image.delay_imports()
    r.equal("the import table read from the file names the DLLs objdump names",
            sorted(static), sorted(d.lower() for d in dlls))
    # The delay-loaded functions are found at all: the folders, the version
    # resource and the windows come from these DLLs.
    for dll in ("shell32.dll", "version.dll", "user32.dll"):
        r.check(f"delay-load table of {dll} found", bool(delayed.get(dll)), str(sorted(delayed)))
    foreign_delayed = [d for d in delayed if not is_system_dll(d)]
    r.equal("every delay-loaded DLL is a system DLL", foreign_delayed, [])
    print("delay-loaded: " + ", ".join(sorted(delayed)))

    ansi = sorted({(dll, f) for table in (static, delayed) for dll, functions in table.items()
                   for f in functions if is_ansi(f)}, key=lambda x: (x[1].lower(), x[0]))
    not_allowed = ["%s!%s" % (dll, f) for dll, f in ansi if f not in ALLOWED_ANSI]
    r.equal("no ANSI function but the allowed ones (a path or file name goes through the wide form)",
            not_allowed, [])
    print("ANSI functions still imported, and why each may stay:")
    for dll, f in ansi:
        print("  %s!%s: %s" % (dll, f, ALLOWED_ANSI.get(f, "NOT ALLOWED")))
    for f in ("CreateFileA", "SHGetFolderPathA", "GetModuleFileNameA", "GetPrivateProfileStringA",
              "WritePrivateProfileStringA", "CreateProcessA", "GetFileVersionInfoA", "CreateMutexA"):
        r.check(f"{f} not imported", all(f not in t for table in (static, delayed) for t in table.values()))

    r.check("our own objects are given", len(own) > 1, str(own))
    r.equal("our own code calls no ANSI function and opens no stream by a narrow name", own_calls(own), [])
    r.finish()


if __name__ == "__main__":
    main()
