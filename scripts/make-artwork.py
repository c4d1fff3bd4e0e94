#!/usr/bin/python3
"""Draws the skin's pictures and the application icon into ui/skin/.

Run with Debian's python3, PIL (python3-pil) and the DejaVu fonts
(fonts-dejavu-core); the output is committed, so this is only needed when the
artwork changes.

Every picture is drawn for its own display scale: the geometry is computed in
that scale's pixels, rendered SS times larger and box-filtered down, so the
@125..@200 variants are as crisp as the 100 % picture rather than resampled
copies of it. The smallest icon images snap their shapes to whole pixels.
"""

import io
import os
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4  # supersampling factor

SPLASH_SIZES = {100: 150, 125: 188, 150: 225, 175: 263, 200: 300}
BG_SIZES = {100: (476, 247), 125: (595, 309), 150: (715, 371), 175: (833, 432), 200: (952, 494)}
PROGRESS_SIZES = {100: (417, 10), 125: (535, 13), 150: (642, 15), 175: (758, 18), 200: (834, 20)}
ICON_SIZES = (256, 128, 72, 64, 32, 16)

# Palette: deep navy panel, royal blue emblem, sky-blue chart, a warm gold accent.
INK = (6, 14, 34)
NAVY_TOP = (21, 42, 88)
NAVY_BOTTOM = (9, 20, 46)
ROYAL = (52, 116, 238)
ROYAL_DEEP = (12, 32, 86)
SKY = (96, 172, 255)
GOLD = (250, 190, 70)
MIST = (150, 173, 214)
WHITE = (255, 255, 255)

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def variant_name(base, scale):
    stem, ext = os.path.splitext(base)
    return base if scale == 100 else f"{stem}@{scale}{ext}"


# ---------------------------------------------------------------- primitives

def solid(size, rgb, alpha=255):
    return Image.new("RGBA", size, tuple(rgb) + (alpha,))


def blank_mask(size):
    return Image.new("L", size, 0)


def scaled_alpha(mask, factor):
    return mask.point(lambda v: int(v * factor + 0.5))


def paint(base, fill, mask, opacity=1.0):
    """Composites fill (an RGB tuple or an RGBA image) through mask onto base."""
    if isinstance(fill, tuple):
        layer = solid(base.size, fill)
        alpha = mask
    else:
        layer = fill.copy()
        alpha = ImageChops.multiply(fill.getchannel("A"), mask)
    if opacity < 1.0:
        alpha = scaled_alpha(alpha, opacity)
    layer.putalpha(alpha)
    base.alpha_composite(layer)


def band(size, a, b, vertical=True):
    """A mask rising linearly from 0 at pixel a to 255 at pixel b along one axis
    (a > b makes it fall), constant beyond both."""
    n = size[1] if vertical else size[0]
    vals = []
    for i in range(n):
        t = (i - a) / (b - a) if b != a else float(i >= a)
        vals.append(int(255 * min(1.0, max(0.0, t)) + 0.5))
    strip = Image.new("L", (1, n) if vertical else (n, 1))
    strip.putdata(vals)
    return strip.resize(size, Image.NEAREST)


def gradient(size, c0, c1, diagonal=False):
    """Colour c0 at the top (or top left), c1 at the bottom (or bottom right)."""
    w, h = size
    m = band(size, 0, h - 1)
    if diagonal:
        m = ImageChops.add(band(size, 0, w - 1, vertical=False), m, scale=2.0)
    return Image.composite(solid(size, c1), solid(size, c0), m)


def masked(mask, *others):
    for o in others:
        mask = ImageChops.multiply(mask, o)
    return mask


def rounded_mask(size, box, radius):
    m = blank_mask(size)
    ImageDraw.Draw(m).rounded_rectangle(box, radius=radius, fill=255)
    return m


def downsample(img, size):
    """Box-filters a supersampled picture to its final size with premultiplied alpha."""
    return img.convert("RGBa").resize(size, Image.BOX).convert("RGBA")


def font(name, px):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), max(1, int(round(px))))


def odd(n):
    return n if n % 2 else n + 1


# ---------------------------------------------------------------- the emblem

def emblem(size):
    """The product mark: a rounded royal-blue tile with rising candles and a gold
    trend line, drawn for a tile of `size` final pixels. Returns the tile at
    SS times that size, so callers can place it on their own supersampled canvas."""
    u = size * SS
    full = (u, u)
    tiny = size <= 24
    small = size <= 36

    def q(v):
        """A length in tile units as whole final pixels, on the supersampled canvas."""
        return int(round(v * size)) * SS

    img = Image.new("RGBA", full, (0, 0, 0, 0))
    tile = rounded_mask(full, (0, 0, u - 1, u - 1), radius=0.235 * u)

    # Body: light from the top left, deep at the bottom right.
    paint(img, gradient(full, ROYAL, ROYAL_DEEP, diagonal=True), tile)
    # A soft sheen over the upper half.
    sheen = masked(tile, band(full, 0.6 * u, 0.05 * u))
    paint(img, WHITE, sheen, 0.16)
    # Inner rim, brightest at the top, gives the tile an edge on dark and light grounds.
    rim_w = max(SS, int(0.018 * u))
    inner = rounded_mask(full, (rim_w, rim_w, u - 1 - rim_w, u - 1 - rim_w), radius=0.235 * u - rim_w)
    rim = ImageChops.subtract(tile, inner)
    paint(img, WHITE, masked(rim, band(full, 0.9 * u, 0.1 * u)), 0.35)

    marks = blank_mask(full)
    d = ImageDraw.Draw(marks)
    if small:
        # Plain ascending bars on whole pixels read better than candles at icon sizes.
        if tiny:
            bars, bottom = [(0.19, 0.56), (0.44, 0.40), (0.69, 0.22)], 0.81
        else:
            bars, bottom = [(0.19, 0.62), (0.44, 0.50), (0.69, 0.38)], 0.84
        w = q(0.19)
        for x, top in bars:
            d.rectangle((q(x), q(top), q(x) + w - 1, q(bottom) - 1), fill=255)
        paint(img, WHITE, marks)
        if tiny:
            return img
        pts = [(0.13, 0.50), (0.40, 0.33), (0.55, 0.39), (0.80, 0.17)]
    else:
        # Candles: body and wick, each higher than the one before.
        candles = [  # centre x, wick top, body top, body bottom, wick bottom
            (0.28, 0.50, 0.56, 0.76, 0.81),
            (0.47, 0.34, 0.41, 0.64, 0.70),
            (0.66, 0.19, 0.25, 0.50, 0.57),
        ]
        body_w, wick_w = 0.13 * u, 0.035 * u
        for cx, wt, bt, bb, wb in candles:
            x = cx * u
            d.rectangle((x - wick_w / 2, wt * u, x + wick_w / 2, wb * u), fill=255)
            d.rounded_rectangle((x - body_w / 2, bt * u, x + body_w / 2, bb * u), radius=0.02 * u, fill=255)
        paint(img, WHITE, marks, 0.96)
        pts = [(0.14, 0.66), (0.37, 0.52), (0.52, 0.57), (0.84, 0.22)]

    # The gold trend line swings up past the candles to an arrow point.
    line = blank_mask(full)
    ld = ImageDraw.Draw(line)
    lw = int(max(2.2 * SS, 0.055 * u))
    ld.line([(x * u, y * u) for x, y in pts], fill=255, width=lw, joint="curve")
    # A round start.
    (sx, sy), r = pts[0], lw / 2
    ld.ellipse((sx * u - r, sy * u - r, sx * u + r, sy * u + r), fill=255)
    # Arrow head along the last segment's direction.
    (x0, y0), (x1, y1) = pts[-2], pts[-1]
    dxv, dyv = x1 - x0, y1 - y0
    n = (dxv * dxv + dyv * dyv) ** 0.5
    dxv, dyv = dxv / n, dyv / n
    head = 0.17
    tip = (x1 + dxv * 0.05, y1 + dyv * 0.05)
    back = (tip[0] - dxv * head, tip[1] - dyv * head)
    px, py = -dyv, dxv
    ld.polygon([(tip[0] * u, tip[1] * u),
                ((back[0] + px * head * 0.55) * u, (back[1] + py * head * 0.55) * u),
                ((back[0] - px * head * 0.55) * u, (back[1] - py * head * 0.55) * u)], fill=255)

    # A dark keyline around the gold separates it from the white candles.
    keyline = line.filter(ImageFilter.MaxFilter(odd(max(SS + 1, int(0.03 * u)))))
    paint(img, ROYAL_DEEP, ImageChops.multiply(keyline, tile), 0.85)
    paint(img, GOLD, ImageChops.multiply(line, tile))
    return img


def silhouette_shadow(size, box, radius, blur, offset, opacity):
    """A soft shadow of a rounded box, for pictures with transparent surroundings."""
    m = blank_mask(size)
    x0, y0, x1, y1 = box
    ImageDraw.Draw(m).rounded_rectangle((x0, y0 + offset, x1, y1 + offset), radius=radius, fill=255)
    m = m.filter(ImageFilter.GaussianBlur(blur))
    return scaled_alpha(m, opacity)


# ---------------------------------------------------------------- the pictures

def splash(size):
    u = size * SS
    full = (u, u)
    img = Image.new("RGBA", full, (0, 0, 0, 0))
    e = int(round(size * 0.78))
    x0 = (size - e) // 2
    y0 = int(round(size * 0.09))
    box = (x0 * SS, y0 * SS, (x0 + e) * SS, (y0 + e) * SS)
    # The shadows fade out before the picture's edge, so the layered window has
    # no visible border where they would otherwise be cut off.
    edge = 0.06 * u
    inside = masked(band(full, 0, edge), band(full, u - 1, u - 1 - edge),
                    band(full, 0, edge, vertical=False), band(full, u - 1, u - 1 - edge, vertical=False))
    # A faint blue glow and a tighter drop shadow lift the tile off any desktop.
    glow = silhouette_shadow(full, box, 0.235 * e * SS, 0.05 * u, 0, 0.35)
    paint(img, ROYAL, masked(glow, inside))
    drop = silhouette_shadow(full, box, 0.235 * e * SS, 0.03 * u, 0.025 * u, 0.55)
    paint(img, INK, masked(drop, inside))
    img.alpha_composite(emblem(e), (x0 * SS, y0 * SS))
    return downsample(img, (size, size))


def spaced_text(draw, xy, text, fnt, fill, spacing):
    x, y = xy
    for ch in text:
        draw.text((x, y), ch, font=fnt, fill=fill)
        x += draw.textlength(ch, font=fnt) + spacing
    return x


def background(w, h, s):
    """The progress window's panel. At the bottom the layout puts a 16-pixel text
    row (white text, 16 pixels in) and below it the 10-pixel bar, 16 pixels in
    from the left and 46 from the right; the panel keeps that area plain."""
    W, H = w * SS, h * SS
    k = s * SS  # one 100 % pixel on the supersampled canvas
    hair = max(SS, int(round(k)))  # a one-pixel line at this scale
    size = (W, H)
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    radius = 10 * k
    panel = rounded_mask(size, (0, 0, W - 1, H - 1), radius)

    paint(img, gradient(size, NAVY_TOP, NAVY_BOTTOM), panel)

    # A blue glow from the upper right.
    glow = blank_mask(size)
    ImageDraw.Draw(glow).ellipse((W * 0.45, -H * 0.75, W * 1.25, H * 0.55), fill=255)
    glow = glow.filter(ImageFilter.GaussianBlur(60 * k))
    paint(img, ROYAL, masked(glow, panel), 0.42)

    # Chart: a faint grid, and a price line with its glow and a fading area below.
    cx0, cx1 = 0.30 * W, W - 26 * k
    cy0, cy1 = 78 * k, 188 * k
    fade_in = band(size, cx0, cx0 + 0.35 * (cx1 - cx0), vertical=False)
    grid = blank_mask(size)
    gd = ImageDraw.Draw(grid)
    step = 22 * k
    y = cy1
    while y >= cy0 - 1:
        gd.rectangle((cx0, y, cx1, y + hair - 1), fill=255)
        y -= step
    x = cx1
    while x >= cx0:
        gd.rectangle((x, cy0, x + hair - 1, cy1), fill=255)
        x -= step * 2
    paint(img, WHITE, masked(grid, fade_in), 0.07)

    series = [0.10, 0.18, 0.13, 0.27, 0.22, 0.36, 0.31, 0.30, 0.46, 0.41, 0.57, 0.53, 0.66, 0.62, 0.80, 0.92]
    pts = [(cx0 + (cx1 - cx0) * i / (len(series) - 1), cy1 - (cy1 - cy0) * v)
           for i, v in enumerate(series)]

    area = blank_mask(size)
    ImageDraw.Draw(area).polygon(pts + [(cx1, cy1), (cx0, cy1)], fill=255)
    paint(img, SKY, masked(area, band(size, cy1, cy0), fade_in), 0.26)

    line = blank_mask(size)
    ImageDraw.Draw(line).line(pts, fill=255, width=int(2.2 * k), joint="curve")
    line = masked(line, band(size, cx0 - 0.2 * (cx1 - cx0), cx0 + 0.5 * (cx1 - cx0), vertical=False))
    paint(img, SKY, line.filter(ImageFilter.GaussianBlur(5 * k)), 0.9)
    paint(img, SKY, line)

    ex, ey = pts[-1]
    halo = blank_mask(size)
    ImageDraw.Draw(halo).ellipse((ex - 9 * k, ey - 9 * k, ex + 9 * k, ey + 9 * k), fill=255)
    paint(img, GOLD, halo.filter(ImageFilter.GaussianBlur(5 * k)), 0.55)
    dot = blank_mask(size)
    ImageDraw.Draw(dot).ellipse((ex - 3.6 * k, ey - 3.6 * k, ex + 3.6 * k, ey + 3.6 * k), fill=255)
    paint(img, GOLD, dot)

    # Brand: the emblem, the product name and a quiet tagline.
    e = int(round(40 * s))
    ex0, ey0 = int(round(24 * s)), int(round(24 * s))
    paint(img, INK, silhouette_shadow(size, (ex0 * SS, ey0 * SS, (ex0 + e) * SS, (ey0 + e) * SS),
                                      0.235 * e * SS, 3 * k, 1.5 * k, 0.6))
    img.alpha_composite(emblem(e), (ex0 * SS, ey0 * SS))
    d = ImageDraw.Draw(img)
    d.text((76 * k, 22 * k), "Corvalindeth", font=font("DejaVuSans-Bold.ttf", 22 * k), fill=WHITE + (255,))
    spaced_text(d, (77.5 * k, 51 * k), "TRADING CLIENT", font("DejaVuSans.ttf", 9 * k),
                MIST + (255,), 2.2 * k)

    # The status area: a hairline above the text row, fading out to the right.
    sep = blank_mask(size)
    ImageDraw.Draw(sep).rectangle((16 * k, H - 36 * k, W - 16 * k, H - 36 * k + hair - 1), fill=255)
    paint(img, WHITE, masked(sep, band(size, W - 16 * k, 0.3 * W, vertical=False)), 0.16)

    # The bar's rail: a light strip along the bottom edge with a groove where the
    # layout's bar runs, so the dark blue bar stands out against it.
    rail = masked(panel, band(size, H - 10 * k - 1, H - 10 * k))
    paint(img, gradient(size, (222, 230, 243), (236, 241, 249)), rail)
    groove = rounded_mask(size, (16 * k, H - 10 * k, W - 46 * k, H - 1), 5 * k)
    paint(img, (196, 208, 228), groove)

    # Edge: a light inner rim, brightest at the top.
    inner = rounded_mask(size, (hair, hair, W - 1 - hair, H - 1 - hair), radius - hair)
    rim = ImageChops.subtract(panel, inner)
    paint(img, WHITE, masked(rim, band(size, H * 0.7, 0)), 0.22)
    return downsample(img, (w, h))


def progress(w, h):
    W, H = w * SS, h * SS
    size = (W, H)
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    pill = rounded_mask(size, (0, 0, W - 1, H - 1), H / 2)
    paint(img, gradient(size, (72, 140, 246), (23, 55, 122)), pill)
    gloss = rounded_mask(size, (H * 0.25, H * 0.08, W - H * 0.25, H * 0.5), H * 0.2)
    paint(img, WHITE, ImageChops.multiply(gloss, pill), 0.22)
    return downsample(img, (w, h))


# ---------------------------------------------------------------- the icon

def icon_image(size):
    if size <= 32:
        e = size
        img = emblem(e)
        return downsample(img, (size, size))
    u = size * SS
    img = Image.new("RGBA", (u, u), (0, 0, 0, 0))
    margin = max(1, int(round(size * 0.04)))
    e = size - 2 * margin
    box = (margin * SS, margin * SS, (margin + e) * SS, (margin + e) * SS)
    paint(img, INK, silhouette_shadow(img.size, box, 0.235 * e * SS, 0.015 * u, 0.012 * u, 0.5))
    img.alpha_composite(emblem(e), (margin * SS, margin * SS))
    return downsample(img, (size, size))


def bmp_icon_entry(img):
    """A 32-bit DIB icon image: BGRA rows bottom-up, then the 1-bit AND mask."""
    w, h = img.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    px = img.load()
    rows = []
    mask_rows = []
    mask_stride = ((w + 31) // 32) * 4
    for y in range(h - 1, -1, -1):
        row = bytearray()
        bits = bytearray(mask_stride)
        for x in range(w):
            r, g, b, a = px[x, y]
            row += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(bits))
    return header + b"".join(rows) + b"".join(mask_rows)


def write_ico(path, images):
    """Writes an .ico: 32-bit DIB images, the 256-pixel one PNG-compressed."""
    blobs = []
    for img in images:
        if img.size[0] >= 256:
            buf = io.BytesIO()
            img.save(buf, "PNG", optimize=True)
            blobs.append(buf.getvalue())
        else:
            blobs.append(bmp_icon_entry(img))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for img, blob in zip(images, blobs):
        w, h = img.size
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    with open(path, "wb") as f:
        f.write(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "ui", "skin")
    os.makedirs(out, exist_ok=True)

    def save(img, name):
        img.save(os.path.join(out, name), "PNG", optimize=True)
        print(f"{name}: {img.size[0]}x{img.size[1]}")

    for scale, size in SPLASH_SIZES.items():
        save(splash(size), variant_name("SplashScreen.png", scale))
    for scale, (w, h) in BG_SIZES.items():
        save(background(w, h, scale / 100), variant_name("bg.png", scale))
    for scale, (w, h) in PROGRESS_SIZES.items():
        save(progress(w, h), variant_name("progress.png", scale))
    write_ico(os.path.join(out, "autoupdate.ico"), [icon_image(n) for n in ICON_SIZES])
    print("autoupdate.ico: " + ", ".join(str(n) for n in ICON_SIZES))


if __name__ == "__main__":
    main()
