#!/usr/bin/env python3
"""Draws the main page's pictures and the application icon.

Writes into res/img/: background.jpg, the fifteen button looks, spacer.gif and
labels.json (where the background's option labels are);
into res/: icon128.ico and icon128.png. Needs Pillow (Debian python3-pil) and
the DejaVu fonts (fonts-dejavu-core). The output is byte-for-byte the same on
every run, so the committed files can be checked against a fresh run.

    make_images.py [--out-img DIR] [--out-res DIR]
"""

import argparse
import io
import json
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# Page geometry the artwork follows (table1 and its two cells).
PAGE_W, PAGE_H = 300, 250
LEFT_W = 175
BUTTON_W, BUTTON_H = 148, 38

# Where the page puts its inputs, as Chromium lays the stored page out in
# 300 x 250 pixels: the interval box spans x 175..221, the check boxes
# 205..218. The labels start right of the widest input and are centred on
# each input's middle line; labels.json tells the browser test where they are.
LABEL_X = 226
INTERVAL_MID_Y = 117
AUTORESUME_MID_Y = 152
AUTORUN_MID_Y = 190
RUNATSTART_MID_Y = 225

NAVY_TOP = (14, 27, 52)
NAVY = (22, 41, 74)
PANEL = (236, 241, 247)
PANEL_EDGE = (190, 202, 220)
INK = (24, 38, 64)
ACCENT = (255, 176, 58)

BUTTONS = [
    ("speedup", "Speed up"),
    ("stop", "Stop"),
    ("start", "Start Ravelink"),
    ("minim", "Minimize to tray"),
    ("close", "Close"),
]
LOOKS = ("normal", "over", "down")


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def vgradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    px = img.load()
    for y in range(h):
        t = y / max(h - 1, 1)
        c = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        for x in range(w):
            px[x, y] = c
    return img


LABEL_BOXES = {}


def draw_label(draw, key, lines, mid_y, fnt):
    """Lines of a label, as a block centred vertically on mid_y; its inked box is kept under key."""
    line_h = fnt.size + 2
    y = mid_y - (line_h * len(lines)) // 2
    box = None
    for line in lines:
        draw.text((LABEL_X, y), line, font=fnt, fill=INK)
        b = draw.textbbox((LABEL_X, y), line, font=fnt)
        box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]), max(box[3], b[3]))
        y += line_h
    LABEL_BOXES[key] = list(box)


def make_background():
    img = Image.new("RGB", (PAGE_W, PAGE_H), NAVY)

    # Left: title band over a plain field, so the buttons' edges blend wherever they land.
    img.paste(vgradient((LEFT_W, 56), NAVY_TOP, NAVY), (0, 0))
    d = ImageDraw.Draw(img)
    d.text((12, 8), "Ravelink", font=font("DejaVuSans-Bold.ttf", 21), fill=(255, 255, 255))
    d.text((13, 34), "Acceleration Patch", font=font("DejaVuSans.ttf", 11), fill=(160, 195, 240))
    d.line([(12, 50), (162, 50)], fill=ACCENT, width=1)

    # Right: light options panel.
    d.rectangle([LEFT_W, 0, PAGE_W - 1, PAGE_H - 1], fill=PANEL)
    d.line([(LEFT_W, 0), (LEFT_W, PAGE_H - 1)], fill=PANEL_EDGE)
    d.line([(LEFT_W + 1, 0), (LEFT_W + 1, PAGE_H - 1)], fill=(255, 255, 255))

    tile = icon_rgba(32)
    img.paste(tile, (LEFT_W + (PAGE_W - LEFT_W - 32) // 2, 30), tile)

    heading = font("DejaVuSans-Bold.ttf", 10)
    d.text((LEFT_W + 10, 80), "Options", font=heading, fill=INK)
    d.line([(LEFT_W + 10, 94), (PAGE_W - 10, 94)], fill=PANEL_EDGE)

    label = font("DejaVuSansCondensed.ttf", 10)
    draw_label(d, "IDC_EDIT2", ["min. between", "restarts"], INTERVAL_MID_Y, label)
    draw_label(d, "ID_DNLDOPTIONS_AUTORESUME", ["Auto-resume", "downloads"], AUTORESUME_MID_Y, label)
    draw_label(d, "ID_AUTORUN_APP", ["Run Ravelink", "at start"], AUTORUN_MID_Y, label)
    draw_label(d, "ID_RUNATSTART", ["Run at login"], RUNATSTART_MID_Y, label)

    out = io.BytesIO()
    img.save(out, "JPEG", quality=92, subsampling=0, optimize=False, progressive=False)
    return out.getvalue()


# Button looks: body gradient, edge colour, text colour, glyph colour, pressed offset.
LOOK_STYLE = {
    "normal": dict(top=(74, 122, 190), bottom=(36, 72, 128), edge=(10, 20, 40),
                   hi=(140, 180, 235), text=(255, 255, 255), glyph=(200, 222, 255), shift=0),
    "over": dict(top=(104, 158, 232), bottom=(52, 100, 170), edge=ACCENT,
                 hi=(190, 215, 250), text=(255, 255, 255), glyph=ACCENT, shift=0),
    "down": dict(top=(22, 44, 82), bottom=(44, 84, 146), edge=(6, 12, 26),
                 hi=None, text=(210, 226, 250), glyph=ACCENT, shift=1),
}

SCALE = 4  # buttons are drawn large and reduced, for smooth edges


def glyph(d, name, cx, cy, s, colour):
    """The small sign at a button's left, centred on (cx, cy); s is the scale."""
    if name == "speedup":
        for dx in (-5, 1):
            d.polygon([(cx + (dx - 1) * s, cy - 6 * s), (cx + (dx + 4) * s, cy),
                       (cx + (dx - 1) * s, cy + 6 * s)], fill=colour)
    elif name == "stop":
        d.rectangle([cx - 5 * s, cy - 5 * s, cx + 5 * s, cy + 5 * s], fill=colour)
    elif name == "start":
        d.polygon([(cx - 4 * s, cy - 6 * s), (cx + 6 * s, cy), (cx - 4 * s, cy + 6 * s)], fill=colour)
    elif name == "minim":
        d.rectangle([cx - 6 * s, cy + 3 * s, cx + 6 * s, cy + 6 * s], fill=colour)
        d.polygon([(cx - 4 * s, cy - 6 * s), (cx + 4 * s, cy - 6 * s), (cx, cy)], fill=colour)
    elif name == "close":
        w = 2 * s
        d.line([(cx - 5 * s, cy - 5 * s), (cx + 5 * s, cy + 5 * s)], fill=colour, width=w)
        d.line([(cx - 5 * s, cy + 5 * s), (cx + 5 * s, cy - 5 * s)], fill=colour, width=w)


def make_button(name, text, look):
    st = LOOK_STYLE[look]
    s = SCALE
    w, h = BUTTON_W * s, BUTTON_H * s
    img = Image.new("RGB", (w, h), NAVY)

    body = vgradient((w, h), st["top"], st["bottom"])
    mask = Image.new("L", (w, h), 0)
    md = ImageDraw.Draw(mask)
    md.rounded_rectangle([s, s, w - 1 - s, h - 1 - s], radius=6 * s, fill=255)
    img.paste(body, (0, 0), mask)

    d = ImageDraw.Draw(img)
    d.rounded_rectangle([s, s, w - 1 - s, h - 1 - s], radius=6 * s, outline=st["edge"], width=s)
    if st["hi"]:
        # Raised: a light line under the top edge.
        d.line([(8 * s, 3 * s), (w - 8 * s, 3 * s)], fill=st["hi"], width=s)
    else:
        # Sunken: a shadow under the top edge.
        d.line([(7 * s, 3 * s), (w - 7 * s, 3 * s)], fill=(0, 0, 0), width=2 * s)

    off = st["shift"] * s
    glyph(d, name, 20 * s + off, h // 2 + off, s, st["glyph"])

    fnt = font("DejaVuSansCondensed-Bold.ttf", 12 * s)
    left, top, right, bottom = d.textbbox((0, 0), text, font=fnt)
    tx = 34 * s + ((w - 40 * s) - (right - left)) // 2 - left + off
    ty = (h - (bottom - top)) // 2 - top + off
    d.text((tx + s, ty + s), text, font=fnt, fill=(8, 16, 32))
    d.text((tx, ty), text, font=fnt, fill=st["text"])

    small = img.resize((BUTTON_W, BUTTON_H), Image.Resampling.LANCZOS)
    pal = small.quantize(colors=128, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    out = io.BytesIO()
    pal.save(out, "GIF", optimize=False)
    return out.getvalue()


def make_spacer():
    img = Image.new("P", (1, 1), 0)
    img.putpalette([0, 0, 0] * 2)
    out = io.BytesIO()
    img.save(out, "GIF", transparency=0, optimize=False)
    return out.getvalue()


# --- icon 128 -----------------------------------------------------------------

def icon_rgba(size):
    """The icon at one size: a navy tile with an amber bolt."""
    s = 16  # drawn large, then reduced
    big = size * s
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    u = big / 48.0  # design units on a 48 grid
    d.rounded_rectangle([1 * u, 1 * u, 47 * u, 47 * u], radius=9 * u,
                        fill=NAVY + (255,), outline=(120, 165, 230, 255), width=max(1, round(2 * u)))
    bolt = [(28, 5), (12, 27), (22, 27), (18, 43), (36, 19), (25, 19), (30, 5)]
    d.polygon([(x * u, y * u) for x, y in bolt], fill=ACCENT + (255,))
    return img.resize((size, size), Image.Resampling.LANCZOS)


def dib_and_mask(rgba, opaque):
    """AND mask rows, bottom-up, 1 bit per pixel, padded to 32 bits; 1 = transparent."""
    w, h = rgba.size
    stride = ((w + 31) // 32) * 4
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if not opaque(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)


def dib_header(w, h, bits, image_size):
    # BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
    return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, image_size, 0, 0, 0, 0)


def dib32(rgba):
    w, h = rgba.size
    px = rgba.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    mask = dib_and_mask(rgba, lambda x, y: px[x, y][3] >= 128)
    return dib_header(w, h, 32, len(xor) + len(mask)) + bytes(xor) + mask


def dib8(rgba):
    w, h = rgba.size
    px = rgba.load()
    opaque = lambda x, y: px[x, y][3] >= 128
    # 255 colours for the opaque pixels; index 0 stays black for the transparent
    # ones, so that the XOR image leaves the screen unchanged there.
    rgb = Image.new("RGB", (w, h), (0, 0, 0))
    rgb.paste(rgba.convert("RGB"), (0, 0), rgba.split()[3].point(lambda a: 255 if a >= 128 else 0))
    q = rgb.quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = q.getpalette()[: 255 * 3]
    pal += [0] * (255 * 3 - len(pal))
    palette = bytearray(b"\0\0\0\0")
    for i in range(255):
        r, g, b = pal[3 * i: 3 * i + 3]
        palette += bytes((b, g, r, 0))
    qp = q.load()
    stride = (w + 3) & ~3
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            row[x] = qp[x, y] + 1 if opaque(x, y) else 0
        xor += row
    mask = dib_and_mask(rgba, opaque)
    return dib_header(w, h, 8, len(xor) + len(mask)) + bytes(palette) + bytes(xor) + mask


def make_icon():
    images = []
    for bits in (8, 32):
        for size in (48, 32, 16):
            rgba = icon_rgba(size)
            images.append((size, bits, dib8(rgba) if bits == 8 else dib32(rgba)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, bits, blob in images:
        # Colour count 0: 256 colours or more.
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return head + entries + blobs


def make_icon_png():
    out = io.BytesIO()
    icon_rgba(48).save(out, "PNG", optimize=False)
    return out.getvalue()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out-img", default=HERE)
    ap.add_argument("--out-res", default=os.path.dirname(HERE))
    args = ap.parse_args(argv)
    os.makedirs(args.out_img, exist_ok=True)
    os.makedirs(args.out_res, exist_ok=True)

    write(os.path.join(args.out_img, "background.jpg"), make_background())
    for name, text in BUTTONS:
        for look in LOOKS:
            write(os.path.join(args.out_img, f"{name}_{look}.gif"), make_button(name, text, look))
    write(os.path.join(args.out_img, "spacer.gif"), make_spacer())
    labels = json.dumps({"width": PAGE_W, "height": PAGE_H, "labels": LABEL_BOXES}, indent=1, sort_keys=True)
    write(os.path.join(args.out_img, "labels.json"), (labels + "\n").encode())
    write(os.path.join(args.out_res, "icon128.ico"), make_icon())
    write(os.path.join(args.out_res, "icon128.png"), make_icon_png())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
