"""autoupdate.exe must be one self-contained 64-bit GUI file: a PE32+ x86-64
image of the Windows GUI subsystem that imports only DLLs every Windows
system has (no C++ runtime, libgcc or winpthread DLL beside it). Only
kernel32 and msvcrt are imported statically: every other DLL is
delay-loaded, after the entry point has restricted the DLL search to
System32 (cmake/SystemDlls.cmake)."""
import re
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


def is_system_dll(name):
    n = name.lower()
    return n in SYSTEM_DLLS or n.startswith("api-ms-win-crt-") or n.startswith("api-ms-win-core-")


def main():
    r = wt.Results()
    exe = sys.argv[1]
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
    r.finish()


if __name__ == "__main__":
    main()
