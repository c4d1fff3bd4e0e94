"""Shared parts of the window tests: the driver program, pixel dumps, Wine's
DPI setting and the skin archives the cases need."""
import io
import json
import os
import struct
import subprocess
import zipfile

from PIL import Image, ImageChops, ImageStat

import winetest as wt

HTCAPTION = 2
WS_EX_TOOLWINDOW = 0x80
WS_EX_LAYERED = 0x80000
WS_EX_APPWINDOW = 0x40000

# The test's own: the window tests run side by side.
WORK = wt.test_dir("ui-test")
ARTIFACTS = wt.build_path("artifacts")
SCREENSHOTS = os.path.join(wt.SOURCE_DIR, "docs", "screenshots")


def _import_registry(name, text):
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, name + ".reg")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\n\n" + text)
    wt.run("reg", ["import", wt.to_windows_path(path)], check=True)


def set_display(dpi):
    """Sets the prefix's display DPI for programs started afterwards, and
    leaves windows to Wine alone: with no window manager on the X display,
    Wine otherwise waits 2 s for one whenever a window is destroyed."""
    _import_registry("display", f"""[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:{dpi:08x}

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"
""")


def restore_display():
    """The prefix's defaults again: 96 DPI, windows managed."""
    _import_registry("display-default", """[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:00000060

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"=-
""")


def run_driver(name, commands, env=None, timeout=180):
    """Runs the driver with the commands; returns its answers in order."""
    os.makedirs(WORK, exist_ok=True)
    cmd_file = os.path.join(WORK, name + ".cmd")
    out_file = os.path.join(WORK, name + ".out")
    with open(cmd_file, "w", encoding="utf-8") as f:
        f.write("\n".join(commands) + "\n")
    if os.path.exists(out_file):
        os.remove(out_file)
    proc = wt.run(wt.build_path("tests", "ui", "uidriver.exe"),
                  [wt.to_windows_path(cmd_file), wt.to_windows_path(out_file)], timeout=timeout, env=env)
    answers = []
    if os.path.exists(out_file):
        with open(out_file, encoding="utf-8") as f:
            answers = [json.loads(line) for line in f if line.strip()]
    if proc.returncode != 0:
        raise RuntimeError(f"uidriver exited with {proc.returncode}: {proc.stderr.decode(errors='replace')[-2000:]}")
    return answers


def dump_path(name):
    return os.path.join(WORK, name)


def snap_command(name):
    return "snap " + wt.to_windows_path(dump_path(name))


def load_dump(name):
    """The window's own frame as an RGBA image (alpha kept, not premultiplied)."""
    with open(dump_path(name) + ".bgra", "rb") as f:
        data = f.read()
    assert data[:4] == b"BGRA", name
    w, h = struct.unpack("<II", data[4:12])
    return Image.frombuffer("RGBA", (w, h), data[12:], "raw", "BGRa", 0, 1).copy()


def load_screen(name):
    path = dump_path(name) + ".screen.bgra"
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    w, h = struct.unpack("<II", data[4:12])
    return Image.frombuffer("RGBA", (w, h), data[12:], "raw", "BGRA", 0, 1).convert("RGB")


def save_screenshot(image, filename, docs=True):
    """Keeps a picture as a build artefact and, when docs, for the README."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    image.save(os.path.join(ARTIFACTS, filename))
    if docs and os.path.isdir(os.path.dirname(SCREENSHOTS)):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        image.save(os.path.join(SCREENSHOTS, filename))


def on_backdrop(image):
    """The window over a plain desktop colour, as a person would see it."""
    backdrop = Image.new("RGBA", (image.width + 48, image.height + 48), (58, 110, 165, 255))
    backdrop.alpha_composite(image, (24, 24))
    return backdrop.convert("RGB")


def _premultiplied_difference(a, b):
    assert a.size == b.size, (a.size, b.size)
    # Compared premultiplied: colour under zero alpha does not count.
    return ImageChops.difference(a.convert("RGBa"), b.convert("RGBa"))


def max_difference(a, b):
    """Largest channel difference between two equally sized RGBA images."""
    return max(high for _, high in _premultiplied_difference(a, b).getextrema())


def mean_difference(a, b):
    return sum(ImageStat.Stat(_premultiplied_difference(a, b)).mean) / 4


def filled_run(empty, filled, bar):
    """Width of the filled part of the bar: from the bar's left edge to the
    last pixel of its middle row that differs from the empty bar. The fill
    must start at the edge (the rounded end may leave its first pixel out)."""
    left, top, right, bottom = bar
    y = (top + bottom) // 2
    xs = [x for x in range(left, right)
          if max(abs(p - q) for p, q in zip(empty.getpixel((x, y)), filled.getpixel((x, y)))) > 8]
    if not xs:
        return 0
    assert xs[0] <= left + 1, f"fill starts at {xs[0]}, not {left}"
    return xs[-1] - left + 1


def rewrite_archive(source, target, replace=None, drop=()):
    """A copy of a ZIP archive with some entries replaced or left out."""
    replace = replace or {}
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.filename in drop:
                continue
            data = replace.get(info.filename, zin.read(info.filename))
            zout.writestr(info.filename, data)
        for name, data in replace.items():
            if name not in zin.namelist():
                zout.writestr(name, data)


def solid_png(size, colour):
    buf = io.BytesIO()
    Image.new("RGBA", size, colour).save(buf, "PNG")
    return buf.getvalue()


def read_entry(archive, name):
    with zipfile.ZipFile(archive) as z:
        return z.read(name)


def entry_image(archive, name):
    return Image.open(io.BytesIO(read_entry(archive, name))).convert("RGBA")
