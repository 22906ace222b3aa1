#!/usr/bin/python3
"""Draws every PNG under Resources/ (Icons/, Converter/, Help/).

Run it from anywhere with a Python that has Pillow (Debian's python3-pil):

    /usr/bin/python3 Resources/draw_resources.py

Each picture is drawn at SCALE times its size and shrunk with a Lanczos filter,
which gives smooth edges without any hand-tuned anti-aliasing. The output is
deterministic: running the script twice gives byte-identical files. The build
does not run this script; the PNGs it writes are committed next to it.

The program loads every .png of a folder, so this script writes exactly the
files the program expects and nothing else into those folders.
"""

import math
import os
import struct
import sys
import zlib

from PIL import Image, ImageChops, ImageDraw

SCALE = 4

# The program's palette.
PAGE = (0x22, 0x27, 0x2B)
DARK = (0x10, 0x13, 0x15)
BORDER = (0x3A, 0x42, 0x4A)
GLYPH = (0x6A, 0x75, 0x80)
TRACE = (0x2E, 0x35, 0x3B)
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0xC3, 0xC3, 0xC3)
LIGHT = (0xF2, 0xF2, 0xF2)
LIGHT_BORDER = (0xC4, 0xC9, 0xCE)
LIGHT_GLYPH = (0x4A, 0x53, 0x5C)

# One accent for everything interactive (outlines, the tick, the switch).
ACCENT = (0x4F, 0xB0, 0xC6)

# Muted channel colours. Their sum clips to near white, so the discs of the
# mark add up to white in the middle, which is what packing means here.
RED = (0xE2, 0x5B, 0x5B)
GREEN = (0x5B, 0xC2, 0x73)
BLUE = (0x4F, 0x8A, 0xE6)
CHANNELS = (RED, GREEN, BLUE)

HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- helpers ---

def canvas(w, h, fill=(0, 0, 0, 0)):
    """An RGBA drawing surface of w x h final pixels, at SCALE."""
    if len(fill) == 3:
        fill = fill + (255,)
    return Image.new("RGBA", (w * SCALE, h * SCALE), fill)


def s(v):
    """Final-pixel coordinate to drawing coordinate."""
    return v * SCALE


def box(x0, y0, x1, y1):
    """A rectangle in final pixels, as drawing coordinates. Edges lie on
    pixel boundaries, so box(0, 0, w, h) covers the whole picture."""
    return (s(x0), s(y0), s(x1) - 1, s(y1) - 1)


def finish(img, mode):
    """Shrinks a drawing to its final size; mode "RGB" drops the alpha."""
    w, h = img.width // SCALE, img.height // SCALE
    small = img.resize((w, h), Image.LANCZOS)
    return small.convert(mode) if mode != "RGBA" else small


def plain_from(img, row):
    """Paints the rows from row down in the page colour, exactly: another
    widget lies over them, and the shrinking filter's faint ringing must not
    reach under it."""
    img.paste(PAGE, (0, row, img.width, img.height))
    return img


def layer(img):
    """A transparent layer the size of img, with a drawing context."""
    lay = Image.new("RGBA", img.size, (0, 0, 0, 0))
    return lay, ImageDraw.Draw(lay)


def over(img, lay):
    img.alpha_composite(lay)


def rounded(img, rect, radius, fill=None, outline=None, width=0):
    """Rounded rectangle in final pixels; width is in final pixels and lies
    inside rect, so neighbouring pictures line up."""
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(box(*rect), radius=s(radius), fill=fill,
                        outline=outline, width=int(round(s(width))))


def rounded_path(rect, radius, step=0.25):
    """Points along the middle of a rounded rectangle's border, clockwise
    from the top edge, in drawing coordinates."""
    x0, y0, x1, y1 = (s(v) for v in rect)
    r = s(radius)
    corners = ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0),
               (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180))
    arcs = []
    for cx, cy, a0 in corners:
        n = max(2, int(r * math.pi / 2 / s(step)))
        arcs.append([(cx + r * math.cos(math.radians(a0 + 90 * i / n)),
                      cy + r * math.sin(math.radians(a0 + 90 * i / n)))
                     for i in range(n + 1)])
    pts = []
    for k, arc in enumerate(arcs):
        pts.extend(arc)
        # The straight edge up to the next corner, in short steps so a
        # dash pattern can switch on and off along it.
        (ax, ay), (bx, by) = arc[-1], arcs[(k + 1) % 4][0]
        n = max(1, int(math.hypot(bx - ax, by - ay) / s(step)))
        pts.extend((ax + (bx - ax) * i / n, ay + (by - ay) * i / n)
                   for i in range(1, n))
    pts.append(pts[0])
    return pts


def dashed(img, rect, radius, color, width, dash, gap):
    """A dashed rounded-rectangle border; rect is the border's centre line
    in final pixels, dash and gap are lengths in final pixels."""
    pts = rounded_path(rect, radius)
    d = ImageDraw.Draw(img)
    seg = []
    pos = 0.0
    period = s(dash + gap)
    # Start half a dash before the top-left corner ends so the pattern is
    # symmetric left to right.
    offset = s(dash) / 2
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        length = math.hypot(bx - ax, by - ay)
        on = ((pos + offset) % period) < s(dash)
        if on:
            if not seg:
                seg.append((ax, ay))
            seg.append((bx, by))
        elif seg:
            d.line(seg, fill=color, width=int(s(width)), joint="curve")
            seg = []
        pos += length
    if seg:
        d.line(seg, fill=color, width=int(s(width)), joint="curve")


def polyline(draw, pts, color, width):
    """A line through points in final pixels with round joints and caps."""
    p = [(s(x), s(y)) for x, y in pts]
    w = s(width)
    draw.line(p, fill=color, width=int(round(w)), joint="curve")
    r = w / 2
    for x, y in (p[0], p[-1]):
        draw.ellipse((x - r, y - r, x + r, y + r), fill=color)


def disc(draw, cx, cy, r, fill=None, outline=None, width=0):
    draw.ellipse((s(cx - r), s(cy - r), s(cx + r), s(cy + r)), fill=fill,
                 outline=outline, width=int(round(s(width))))


def mix(a, b, t):
    """Colour between a (t=0) and b (t=1)."""
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# Colour of each overlap of the three discs, indexed by a bit set of the
# channels present (1 red, 2 green, 4 blue): what adding those channels
# gives, toned down to match the muted channel colours.
MIXES = {
    1: RED, 2: GREEN, 4: BLUE,
    3: (0xE8, 0xCB, 0x5C),   # red + green: yellow
    6: (0x5E, 0xCB, 0xDB),   # green + blue: cyan
    5: (0xC0, 0x6E, 0xD6),   # red + blue: magenta
    7: (0xF6, 0xF6, 0xF6),   # all three: white
}


def channel_discs(img, cx, cy, r, spread, strength=1.0, gap=0.0,
                  gap_color=DARK):
    """Three discs of the channel colours around (cx, cy) in final pixels,
    red on top, green bottom right, blue bottom left; their overlaps take
    the colours the channels add up to, the middle white. strength blends
    every colour towards what is underneath (for faint versions); gap draws
    thin rings of gap_color that keep the regions apart."""
    centres = []
    masks = []
    for i in range(3):
        a = math.radians(-90 + 120 * i)
        x, y = cx + spread * math.cos(a), cy + spread * math.sin(a)
        centres.append((x, y))
        m = Image.new("1", img.size, 0)
        disc(ImageDraw.Draw(m), x, y, r, fill=1)
        masks.append(m)
    under = img.convert("RGB")
    out = img.copy()
    full = Image.new("1", img.size, 1)
    for code, color in MIXES.items():
        region = full
        for bit in range(3):
            m = masks[bit]
            region = ImageChops.logical_and(
                region, m if code & (1 << bit) else ImageChops.invert(m))
        if strength >= 1.0:
            fill = Image.new("RGBA", img.size, color + (255,))
        else:
            # Faint colours keep a hint of what is below.
            paint = Image.new("RGB", img.size, color)
            fill = Image.blend(under, paint, strength).convert("RGBA")
        out.paste(fill, (0, 0), region)
    if gap > 0:
        d = ImageDraw.Draw(out)
        for x, y in centres:
            disc(d, x, y, r + gap / 2, outline=gap_color + (255,), width=gap)
    img.paste(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def save(img, rel):
    """Writes an 8-bit RGB or RGBA PNG with every row unfiltered.

    The program decodes all of its artwork before its window first shows;
    rows without a filter cost the decoder a third of what Pillow's adaptive
    filters do, and these flat pictures compress as well either way. Only
    IHDR, IDAT and IEND are written, so the bytes are reproducible.
    """
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    colour_type = {"RGB": 2, "RGBA": 6}[img.mode]
    w, h = img.size
    stride = w * len(img.mode)
    raw = img.tobytes()
    rows = b"".join(b"\x00" + raw[y * stride:(y + 1) * stride] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)))
        f.write(png_chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(png_chunk(b"IEND", b""))
    return path


# ---------------------------------------------------------------- the mark --

def mark(size, detailed):
    """The application mark: a dark rounded tile carrying three channel
    discs that add up to white where all three overlap. Transparent
    outside the tile."""
    img = canvas(size, size)
    if size <= 16:
        # At 16 px only the tile and three big discs stay readable.
        rounded(img, (0, 0, 16, 16), 3.5, fill=DARK + (255,))
        channel_discs(img, 8, 8.1, 4.2, 2.45)
        return finish(img, "RGBA")
    u = size / 64.0
    radius = 14 * u
    rounded(img, (0, 0, size, size), radius, fill=DARK + (255,))
    if detailed:
        # A soft lighter top half gives the tile some depth.
        lay, d = layer(img)
        for i in range(s(size) // 2):
            t = 1 - i / (s(size) / 2)
            d.line((0, i, s(size), i), fill=(0x2A, 0x31, 0x37, int(90 * t)))
        mask = Image.new("L", img.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle(box(0, 0, size, size),
                                               radius=s(radius), fill=255)
        lay.putalpha(ImageChops.multiply(lay.getchannel("A"), mask))
        over(img, lay)
    bw = max(1.0, 1.5 * u) if size >= 64 else 1.0
    rounded(img, (0, 0, size, size), radius, outline=BORDER + (255,),
            width=bw)
    channel_discs(img, 32 * u, 32.8 * u, 14.5 * u, 9.2 * u,
                  gap=max(0.8, 1.1 * u))
    return finish(img, "RGBA")


def draw_icons():
    for size in (16, 32, 64, 128):
        save(mark(size, detailed=size >= 64),
             "Icons/icon_%dpx.png" % size)


def draw_emblem():
    """The help page's emblem: the mark with more detail, on the page colour
    (its label's own background is black, which must never show)."""
    size = 72
    img = canvas(size, size, PAGE)
    m = mark(size * SCALE, detailed=True)  # drawn big, shrunk once below
    # Leave a 2 px margin of page colour around the tile.
    inner = (size - 4) * SCALE
    img.alpha_composite(m.resize((inner, inner), Image.LANCZOS),
                        (2 * SCALE, 2 * SCALE))
    save(finish(img, "RGB"), "Help/Upper_Right_Icon.png")


# ------------------------------------------------------------ converter -----

# The empty slot and preview pictures are exactly as big as the thumbnails
# that replace them, so nothing on the page moves when content arrives.
SLOT = 150
SLOT_RADIUS = 10


def image_glyph(img, cx, cy, color, badge_fill, badge_mark):
    """A picture frame (hill and sun) with a plus badge: "put an image
    here". Centred on (cx, cy) in final pixels."""
    lay, d = layer(img)
    w, h = 46, 36
    x0, y0 = cx - w / 2 - 4, cy - h / 2 + 2
    d.rounded_rectangle((s(x0), s(y0), s(x0 + w), s(y0 + h)), radius=s(5),
                        outline=color, width=int(s(2.5)))
    polyline(d, [(x0 + 7, y0 + h - 8), (x0 + 18, y0 + 16),
                 (x0 + 26, y0 + 24), (x0 + 31, y0 + 19),
                 (x0 + w - 7, y0 + h - 8)], color, 2.5)
    disc(d, x0 + w - 12, y0 + 11, 3.6, fill=color)
    # The badge cuts a ring out of the frame so it reads as lying on top.
    bx, by, br = x0 + w + 1, y0 + h - 1, 10.5
    over(img, lay)
    d = ImageDraw.Draw(img)
    disc(d, bx, by, br + 3, fill=badge_fill[0])
    disc(d, bx, by, br, fill=badge_fill[1])
    polyline(d, [(bx - 4.8, by), (bx + 4.8, by)], badge_mark, 2.4)
    polyline(d, [(bx, by - 4.8), (bx, by + 4.8)], badge_mark, 2.4)


def input_box(fill, border, glyph, badge, badge_mark):
    img = canvas(SLOT, SLOT, PAGE)
    rounded(img, (0, 0, SLOT, SLOT), SLOT_RADIUS, fill=fill + (255,))
    dashed(img, (1, 1, SLOT - 1, SLOT - 1), SLOT_RADIUS - 1, border + (255,),
           1.5, 6, 4)
    image_glyph(img, SLOT / 2, SLOT / 2 + 2, glyph + (255,),
                (fill + (255,), badge + (255,)), badge_mark + (255,))
    return finish(img, "RGB")


def draw_input_boxes():
    save(input_box(DARK, BORDER, GLYPH, ACCENT, DARK),
         "Converter/ImageInput_Box.png")
    save(input_box(LIGHT, LIGHT_BORDER, LIGHT_GLYPH, LIGHT_GLYPH, LIGHT),
         "Converter/ImageInput_Box_White.png")


def draw_close_button():
    img = canvas(14, 14, DARK)
    d = ImageDraw.Draw(img)
    polyline(d, [(4, 4), (10, 10)], GREY + (255,), 1.7)
    polyline(d, [(10, 4), (4, 10)], GREY + (255,), 1.7)
    save(finish(img, "RGB"), "Converter/ImageInput_Box_CloseButton.png")


def draw_output_box():
    img = canvas(SLOT, SLOT, PAGE)
    rounded(img, (0, 0, SLOT, SLOT), SLOT_RADIUS, fill=DARK + (255,))
    rounded(img, (0, 0, SLOT, SLOT), SLOT_RADIUS, outline=BORDER + (255,),
            width=1.5)
    # Faint channel discs: a result will appear here, nothing to drop.
    channel_discs(img, SLOT / 2, SLOT / 2 + 2, 22, 14, strength=0.3,
                  gap=1.5)
    save(finish(img, "RGB"), "Converter/ImageOutput_Box.png")


def switch(on):
    # The "B/W" caption sits over the bottom rows of the switch (both hang
    # from the bottom of the slot row), so the track keeps to the top 15 of
    # the 18 rows and the caption covers only page colour.
    w, h = 36, 18
    img = canvas(w, h, PAGE)
    track = (1, 0, w - 1, 15)
    r = (track[3] - track[1]) / 2
    if on:
        rounded(img, track, r, fill=mix(PAGE, ACCENT, 0.55) + (255,))
        rounded(img, track, r, outline=ACCENT + (255,), width=1.2)
        knob, kx = WHITE, w - 1 - r
    else:
        rounded(img, track, r, fill=DARK + (255,))
        rounded(img, track, r, outline=BORDER + (255,), width=1.2)
        knob, kx = (0x5A, 0x63, 0x6D), 1 + r
    d = ImageDraw.Draw(img)
    disc(d, kx, (track[1] + track[3]) / 2, r - 2.4, fill=knob + (255,))
    return plain_from(finish(img, "RGB"), 16)


def draw_switches():
    save(switch(False), "Converter/Switcher_Example_1.png")
    save(switch(True), "Converter/Switcher_Example_2.png")


def draw_button_shape():
    # Only an outline on the 130 x 63 canvas of the labelled button, so the
    # label's own #22272b background blends in. The resolution menu lies
    # over the canvas from row 55 down, so the shape ends above it, with a
    # row to spare for the pressed look (one pixel down); it is centred on
    # the label, which rests at (22, 22) and is about 20 rows high. A column
    # is left free on the right for the pressed look too.
    img = canvas(130, 63, PAGE)
    rounded(img, (1, 10, 129, 52), 11, outline=ACCENT + (255,), width=2)
    save(plain_from(finish(img, "RGB"), 54), "Converter/Button_Shape.png")


def draw_small_icons():
    img = canvas(14, 14, PAGE)
    d = ImageDraw.Draw(img)
    polyline(d, [(2.4, 7.4), (5.6, 10.6), (11.8, 3.6)], ACCENT + (255,), 2)
    save(finish(img, "RGB"), "Converter/Icon_Tick.png")

    img = canvas(14, 14, PAGE)
    d = ImageDraw.Draw(img)
    # Tray open at the top, arrow rising out of it.
    polyline(d, [(1.8, 7.5), (1.8, 12.2), (12.2, 12.2), (12.2, 7.5)],
             ACCENT + (255,), 1.6)
    polyline(d, [(7, 9.2), (7, 1.8)], ACCENT + (255,), 1.6)
    polyline(d, [(4.1, 4.6), (7, 1.8), (9.9, 4.6)], ACCENT + (255,), 1.6)
    save(finish(img, "RGB"), "Converter/Icon_Export.png")

    img = canvas(12, 12, DARK)
    d = ImageDraw.Draw(img)
    polyline(d, [(2.8, 4.6), (6, 7.8), (9.2, 4.6)], GREY + (255,), 1.5)
    save(finish(img, "RGB"), "Converter/Icon_Dropdown_Menu.png")


# Where the page's widgets sit, in the page's coordinates, as its grid lays
# them out with the pictures above: slot buttons 159 px square (150 px
# picture) at x 0, 169 and 338; the band of switches and captions down to
# y 191; "Convert" from y 219 (its outline from 229 to 271); the preview box
# at (338, 274). The lines picture itself is drawn at (24, 175).
LINES_ORIGIN = (24, 175)
LINES_SIZE = (470, 200)


def draw_background_lines():
    """Three faint traces, one from under each slot, that run down and meet
    in the preview box: the page's data flow drawn as a circuit. Each trace
    ends under the widget it joins, so it meets the widget's edge."""
    w, h = LINES_SIZE
    ox, oy = LINES_ORIGIN
    img = canvas(w, h, PAGE)
    d = ImageDraw.Draw(img)

    def p(x, y):  # page coordinates to picture coordinates
        return (x - ox, y - oy)

    cols = (79.5, 248.5, 417.5)   # centres of the three slot columns
    ends = (397.5, 417.5, 437.5)  # where the traces enter the preview box
    levels = (212.5, 204.5, 0)    # height of each horizontal run
    top, bottom = 181, 290        # first node, and well inside the preview box
    tints = [mix(TRACE, c, 0.16) for c in CHANNELS]
    for i in range(3):
        cx, ex, lv = cols[i], ends[i], levels[i]
        color = tints[i] + (255,)
        if i == 2:
            # Blue drops straight, with a 45-degree jog to its lane.
            pts = [p(cx, top), p(cx, 197), p(ex, 217), p(ex, bottom)]
        else:
            pts = [p(cx, top), p(cx, lv - 6), p(cx + 6, lv),
                   p(ex - 8, lv), p(ex, lv + 8), p(ex, bottom)]
        polyline(d, pts, color, 1.5)
        x, y = p(cx, top)
        disc(d, x, y, 3.2, fill=PAGE + (255,), outline=color, width=1.5)
    # The "Convert" button taps into the red lane: conversion is what joins
    # the channels. The tap starts under the button, level with the middle
    # of its outline, so it meets the button's right edge.
    tap = tints[0] + (255,)
    polyline(d, [p(124, 250.5), p(160.5, 250.5), p(168.5, 242.5),
                 p(168.5, 212.5)], tap, 1.5)
    disc(d, *p(168.5, 212.5), 2.4, fill=tap)
    save(finish(img, "RGB"), "Converter/Background_Lines.png")


# ----------------------------------------------------------------- help -----

def draw_help_button():
    img = canvas(120, 34, PAGE)
    rounded(img, (0, 0, 120, 34), 17, fill=DARK + (255,))
    rounded(img, (0, 0, 120, 34), 17, outline=ACCENT + (255,), width=1)
    save(finish(img, "RGB"), "Help/Button_Help.png")


# ------------------------------------------------------------------ main ----

def main():
    draw_icons()
    draw_input_boxes()
    draw_close_button()
    draw_output_box()
    draw_switches()
    draw_button_shape()
    draw_small_icons()
    draw_background_lines()
    draw_help_button()
    draw_emblem()
    return 0


if __name__ == "__main__":
    sys.exit(main())
