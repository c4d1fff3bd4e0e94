"""The current user's proxy settings in the test's Wine prefix, written as
Windows' Internet Options writes them: the values under Internet Settings
and the connection blob under Internet Settings\\Connections. Wine 8's
WinHttpGetIEProxyConfigForCurrentUser reads only the blob
(DefaultConnectionSettings); the values are written too, as Windows keeps
both. Without any of it Wine reports auto-detection on, as Windows does by
default.

    python3 proxysettings.py direct     # explicit direct connections
"""
import os
import struct
import sys
import tempfile

import winetest as wt

KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# The blob: a version word, a change counter, the flags, then the proxy list,
# the bypass list and the script URL, each a length and ANSI text, then the
# auto-detection results (zeros: none remembered).
BLOB_VERSION = 0x46
FLAG_DIRECT, FLAG_PROXY, FLAG_SCRIPT, FLAG_AUTO_DETECT = 0x1, 0x2, 0x4, 0x8
DETECTION_RESULTS_BYTES = 32

_counter = [int.from_bytes(os.urandom(2), "little")]


def connection_blob(proxy=None, bypass=None, script=None, auto_detect=False):
    flags = FLAG_DIRECT
    if proxy:
        flags |= FLAG_PROXY
    if script:
        flags |= FLAG_SCRIPT
    if auto_detect:
        flags |= FLAG_AUTO_DETECT
    _counter[0] += 1
    blob = struct.pack("<III", BLOB_VERSION, _counter[0], flags)
    for text in (proxy or "", bypass or "", script or ""):
        data = text.encode("ascii")
        blob += struct.pack("<I", len(data)) + data
    return blob + b"\0" * DETECTION_RESULTS_BYTES


def _string(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def reg_text(proxy=None, bypass=None, script=None, auto_detect=False):
    blob = connection_blob(proxy, bypass, script, auto_detect)
    hexed = ",".join("%02x" % b for b in blob)
    lines = ["Windows Registry Editor Version 5.00", "",
             "[%s]" % KEY,
             '"ProxyEnable"=dword:%08x' % (1 if proxy else 0),
             '"ProxyServer"=%s' % (_string(proxy) if proxy else "-"),
             '"ProxyOverride"=%s' % (_string(bypass) if bypass else "-"),
             '"AutoConfigURL"=%s' % (_string(script) if script else "-"),
             "",
             "[%s\\Connections]" % KEY,
             '"DefaultConnectionSettings"=hex:%s' % hexed,
             '"SavedLegacySettings"=hex:%s' % hexed,
             ""]
    return "\r\n".join(lines)


def write(proxy=None, bypass=None, script=None, auto_detect=False):
    """Imports the settings into the prefix (one Wine process)."""
    fd, path = tempfile.mkstemp(suffix=".reg")
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="") as f:
            f.write(reg_text(proxy, bypass, script, auto_detect))
        proc = wt.run("reg", ["import", wt.to_windows_path(path)], timeout=60)
        if proc.returncode != 0:
            raise RuntimeError("reg import failed: %r" % proc.stderr[-500:])
    finally:
        os.remove(path)


def write_direct():
    """Direct connections, auto-detection off: what every test that needs no
    proxy runs with."""
    write()


class Settings:
    """Settings for a block of a test; direct connections again after it."""

    def __init__(self, **settings):
        self.settings = settings

    def __enter__(self):
        write(**self.settings)
        return self

    def __exit__(self, *exc):
        write_direct()
        return False


if __name__ == "__main__":
    if sys.argv[1:] != ["direct"]:
        sys.exit("usage: proxysettings.py direct")
    write_direct()
