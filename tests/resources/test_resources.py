#!/usr/bin/python3
"""The resources of autoupdate.exe as Windows reads them (resdump under Wine),
the skin archive among them read back with zipfile and PIL, and the version
resource as GetFileVersionInfoW and VerQueryValueW give it."""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

from PIL import Image

import winetest

SKIN_DIR = os.path.join(winetest.SOURCE_DIR, "ui", "skin")
PACKED = winetest.build_path("skin", "autoupdate-skin.zip")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = "3", "14", "16", "24"
VS_VERSION_INFO = "1"
# VS_FIXEDFILEINFO values from the Windows headers.
VS_FFI_FILEFLAGSMASK, VS_FF_DEBUG, VOS_NT_WINDOWS32, VFT_APP, VFT2_UNKNOWN = 0x3F, 0x1, 0x40004, 0x1, 0x0
# English (US) and UTF-16, as a string block's name.
VERSION_BLOCK = "040904b0"
WINDOWS_VERSION_PARTS = 4
CHINESE_PRC, ENGLISH_US = 2052, 1033

SCALES = (100, 125, 150, 175, 200)
PICTURES = {  # base name -> pixel sizes at 100, 125, 150, 175 and 200 %
    "SplashScreen": [(150, 150), (188, 188), (225, 225), (263, 263), (300, 300)],
    "bg": [(476, 247), (595, 309), (715, 371), (833, 432), (952, 494)],
    "progress": [(417, 10), (535, 13), (642, 15), (758, 18), (834, 20)],
}
ICON_SIZES = [256, 128, 72, 64, 32, 16]


def picture_name(base, scale):
    return f"{base}.png" if scale == 100 else f"{base}@{scale}.png"


EXPECTED_ENTRIES = {"ShowStart.xml", "DownLoad.xml", "autoupdate.ico"} | {
    picture_name(base, scale) for base in PICTURES for scale in SCALES}


def run_resdump(out_dir):
    exe = winetest.build_path("autoupdate.exe")
    tool = winetest.build_path("tests", "resources", "resdump.exe")
    proc = winetest.run(tool, [winetest.to_windows_path(exe), winetest.to_windows_path(out_dir)], timeout=90)
    facts = [line.split("\t") for line in proc.stdout.decode(errors="replace").splitlines() if line.strip()]
    return proc.returncode, facts


def luminance(rgb):
    """WCAG relative luminance of an sRGB colour."""
    def lin(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(l1, l2):
    hi, lo = max(l1, l2), min(l1, l2)
    return (hi + 0.05) / (lo + 0.05)


def over(fg, alpha, bg):
    return tuple(fg[i] * alpha + bg[i] * (1 - alpha) for i in range(3))


def check_resources(r, code, facts):
    r.equal("resdump found every resource", code, 0)
    languages = {}
    for f in facts:
        if f[0] == "RES":
            languages.setdefault((f[1], f[2]), []).append(int(f[3]))
    r.equal("skin archive ZIPRES/104 only in Chinese (PRC)", languages.get(("ZIPRES", "104")), [CHINESE_PRC])
    r.equal("icon group 102 only in Chinese (PRC)", languages.get((RT_GROUP_ICON, "102")), [CHINESE_PRC])
    r.equal("manifest 1 only in English (US)", languages.get((RT_MANIFEST, "1")), [ENGLISH_US])
    r.equal("one manifest, one icon group, one archive",
            sorted(k for k in languages if k[0] in (RT_MANIFEST, RT_GROUP_ICON, "ZIPRES")),
            sorted([(RT_MANIFEST, "1"), (RT_GROUP_ICON, "102"), ("ZIPRES", "104")]))
    icon_langs = {lang for (t, _), langs in languages.items() if t == RT_ICON for lang in langs}
    r.equal("icon images in Chinese (PRC)", icon_langs, {CHINESE_PRC})


def check_version(r, facts):
    """The version resource against the project version the build was configured with."""
    project = winetest.cmake_cache("CMAKE_PROJECT_VERSION")
    parts = project.split(".")
    # Windows versions have four parts; the project gives three and the fourth is 0.
    windows_version = ".".join(parts + ["0"] * (WINDOWS_VERSION_PARTS - len(parts)))
    debug = winetest.cmake_cache("CMAKE_BUILD_TYPE", "") == "Debug"

    languages = [int(f[3]) for f in facts if f[0] == "RES" and f[1:3] == [RT_VERSION, VS_VERSION_INFO]]
    r.equal("one version resource, in English (US)", languages, [ENGLISH_US])
    fixed = [f[1:] for f in facts if f[0] == "FIXED"]
    r.equal("fixed file and product versions are the project version", [f[:2] for f in fixed],
            [[windows_version, windows_version]])
    r.equal("fixed flags: the usual mask, debug only in a debug build, a Windows NT application",
            [[int(v, 16) for v in f[2:]] for f in fixed],
            [[VS_FFI_FILEFLAGSMASK, VS_FF_DEBUG if debug else 0, VOS_NT_WINDOWS32, VFT_APP, VFT2_UNKNOWN]])
    r.equal("one translation: English (US), Unicode", [f[1:] for f in facts if f[0] == "TRANSLATION"],
            [[VERSION_BLOCK]])
    strings = {f[2]: f[3] for f in facts if f[0] == "STRING" and f[1] == VERSION_BLOCK}
    r.equal("version strings", strings, {
        "FileDescription": "Corvalindeth updater",
        "FileVersion": project,
        "InternalName": "autoupdate",
        "OriginalFilename": "autoupdate.exe",
        "ProductName": "Corvalindeth",
        "ProductVersion": project,
    })


def check_icon_group(r, facts, out_dir, ico_bytes):
    entries = [f for f in facts if f[0] == "ICON"]
    r.equal("icon group sizes", [int(e[2]) for e in entries], ICON_SIZES)
    r.check("icon group: square, one plane, 32 bits each",
            all(e[2] == e[3] and e[4] == "1" and e[5] == "32" for e in entries), str(entries))
    decoded = {f[1]: (int(f[2]), int(f[3])) for f in facts if f[0] == "DECODED"}
    r.equal("Windows decodes every icon image at its size",
            [decoded.get(e[7]) for e in entries], [(n, n) for n in ICON_SIZES])
    best = {int(f[1]): f[2] for f in facts if f[0] == "BEST"}
    by_size = {int(e[2]): e[7] for e in entries}
    r.equal("Windows picks the exact image for 16, 32 and 256 pixels",
            best, {16: by_size.get(16), 32: by_size.get(32), 256: by_size.get(256)})

    # The archive's icon file holds the same six images as the group.
    _, kind, count = struct.unpack_from("<HHH", ico_bytes, 0)
    r.equal("autoupdate.ico is an icon file with six images", (kind, count), (1, len(ICON_SIZES)))
    same = []
    for i in range(count):
        w, h, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico_bytes, 6 + 16 * i)
        image = ico_bytes[offset:offset + size]
        if image.startswith(b"\x89PNG"):
            png = Image.open(io.BytesIO(image))
            depth_ok = png.mode == "RGBA"
        else:
            depth_ok = struct.unpack_from("<H", image, 14)[0] == 32
        group_image = None
        if i < len(entries):
            with open(os.path.join(out_dir, f"icon-{entries[i][7]}.bin"), "rb") as f:
                group_image = f.read()
        same.append((w or 256, h or 256, planes, bits, depth_ok, image == group_image))
    r.equal("autoupdate.ico images: sizes, 32 bits, identical to the group's",
            same, [(n, n, 1, 32, True, True) for n in ICON_SIZES])


def check_archive(r, zip_bytes):
    with open(PACKED, "rb") as f:
        r.check("the resource is the archive the build packed", zip_bytes == f.read())
    z = zipfile.ZipFile(io.BytesIO(zip_bytes))
    infos = z.infolist()
    names = [i.filename for i in infos]
    r.equal("18 entries with the exact names", (len(names), set(names)), (18, EXPECTED_ENTRIES))
    r.check("entries at the root", all("/" not in n and "\\" not in n for n in names), str(names))
    r.check("every entry deflated", all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos))
    r.check("no entry encrypted", all(not i.flag_bits & 1 for i in infos))
    r.equal("no archive comment", z.comment, b"")
    r.equal("every entry's checksum holds", z.testzip(), None)
    changed = []
    for name in names:
        with open(os.path.join(SKIN_DIR, name), "rb") as f:
            if z.read(name) != f.read():
                changed.append(name)
    r.equal("entries are the skin folder's files", changed, [])
    return z


def check_pictures(r, z):
    wrong = []
    for base, sizes in PICTURES.items():
        for scale, size in zip(SCALES, sizes):
            name = picture_name(base, scale)
            img = Image.open(io.BytesIO(z.read(name)))
            if img.format != "PNG" or img.size != size or img.mode != "RGBA":
                wrong.append((name, img.format, img.size, img.mode))
    r.equal("pictures: PNG, exact sizes, RGBA", wrong, [])

    # The window shapes come from the alpha channel: transparent corners, opaque middle.
    shaped = []
    for base in ("SplashScreen", "bg"):
        for scale in SCALES:
            img = Image.open(io.BytesIO(z.read(picture_name(base, scale)))).convert("RGBA")
            w, h = img.size
            a = img.getchannel("A")
            shaped.append(a.getpixel((0, 0)) == 0 and a.getpixel((w - 1, h - 1)) == 0
                          and a.getpixel((w // 2, h // 2)) == 255 and a.getextrema()[0] == 0)
    r.check("splash and panel pictures are shaped by their alpha", all(shaped), str(shaped))

    # The progress window draws white text on the row above the bar and the bar
    # (#17377A at alpha 0xBF) along the bottom: both must stand out on the panel.
    text_ok, bar_ok = [], []
    for scale in SCALES:
        img = Image.open(io.BytesIO(z.read(picture_name("bg", scale)))).convert("RGBA")
        w, h = img.size
        s = scale / 100
        row = img.crop((int(16 * s), int(h - 26 * s), int(w - 46 * s), int(h - 10 * s)))
        opaque = row.getchannel("A").getextrema()[0] == 255
        brightest = max(luminance(p) for p in row.getdata())
        text_ok.append(opaque and contrast(1.0, brightest) >= 7.0)
        groove = img.crop((int(21 * s), int(h - 8 * s), int(w - 51 * s), int(h - 2 * s))).convert("RGB")
        under = [sum(c) / len(c) for c in zip(*groove.getdata())]
        bar = over((0x17, 0x37, 0x7A), 0xBF / 255, under)
        bar_ok.append(contrast(luminance(bar), luminance(under)) >= 3.0)
    r.check("white status text reads on the panel (contrast 7:1) at every scale", all(text_ok), str(text_ok))
    r.check("the bar stands out from its rail (contrast 3:1) at every scale", all(bar_ok), str(bar_ok))


def check_packing_is_reproducible(r, z):
    """Packing the same files with other modification times gives the same bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        copies = []
        for i, name in enumerate(z.namelist()):
            dst = os.path.join(tmp, name)
            shutil.copyfile(os.path.join(SKIN_DIR, name), dst)
            os.utime(dst, (1000000000 + i * 7919, 1000000000 + i * 7919))
            copies.append(dst)
        out = os.path.join(tmp, "again.zip")
        subprocess.run([sys.executable, os.path.join(winetest.SOURCE_DIR, "scripts", "pack-skin.py"), out, *copies],
                       check=True)
        with open(out, "rb") as a, open(PACKED, "rb") as b:
            r.check("packing again with other file times gives identical bytes", a.read() == b.read())


def check_manifest(r, data):
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
          "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    root = ET.fromstring(data)
    r.equal("manifest root", (root.tag, root.get("manifestVersion")), ("{%s}assembly" % ns["v1"], "1.0"))
    ident = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    r.equal("common controls 6 for amd64", ident.attrib if ident is not None else None, {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "amd64", "publicKeyToken": "6595b64144ccf1df", "language": "*"})
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    r.equal("runs as invoker", level.attrib if level is not None else None,
            {"level": "asInvoker", "uiAccess": "false"})
    aware = root.find("v3:application/v3:windowsSettings/ws2005:dpiAware", ns)
    awareness = root.find("v3:application/v3:windowsSettings/ws2016:dpiAwareness", ns)
    r.equal("per-monitor DPI awareness",
            (aware.text if aware is not None else None, awareness.text if awareness is not None else None),
            ("Per Monitor", "PerMonitorV2,PerMonitor"))


def main():
    r = winetest.Results()
    with tempfile.TemporaryDirectory() as out_dir:
        code, facts = run_resdump(out_dir)
        check_resources(r, code, facts)
        check_version(r, facts)
        zip_bytes = b""
        if os.path.exists(os.path.join(out_dir, "skin.zip")):
            with open(os.path.join(out_dir, "skin.zip"), "rb") as f:
                zip_bytes = f.read()
        if r.check("skin archive dumped", bool(zip_bytes)):
            z = check_archive(r, zip_bytes)
            check_pictures(r, z)
            check_packing_is_reproducible(r, z)
            if "autoupdate.ico" in z.namelist():
                check_icon_group(r, facts, out_dir, z.read("autoupdate.ico"))
        manifest = os.path.join(out_dir, "manifest.xml")
        if r.check("manifest dumped", os.path.exists(manifest)):
            with open(manifest, "rb") as f:
                check_manifest(r, f.read())
    r.finish()


if __name__ == "__main__":
    main()
