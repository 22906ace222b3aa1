#!/usr/bin/python3
"""Writes one input set of the memory table into a folder.

    make_memory_inputs.py OUT_DIR SET

The files are named as a batch finds them (rock_ao, rock_roughness,
rock_metallic). Large images are flat, so they take a few KB: each row is
deflated once, after a full flush, and repeated. Bombs are tiny files whose
headers claim far more pixels than their data can hold.
"""
import struct
import sys
import zlib

ROLES = ("ao", "roughness", "metallic")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def flat_zlib(rows):
    """A zlib stream of (row, count) runs, each row deflated once."""
    out, adler = [b"\x78\xda"], 1
    for row, count in rows:
        co = zlib.compressobj(9, zlib.DEFLATED, -15)
        block = co.compress(row) + co.flush(zlib.Z_FULL_FLUSH)
        out.append(block * count)
        for _ in range(count):
            adler = zlib.adler32(row, adler)
    out.append(zlib.compressobj(9, zlib.DEFLATED, -15).flush())
    out.append(struct.pack(">I", adler))
    return b"".join(out)


def png(path, width, height, bits, colour, channels, value, interlaced=False):
    sample = bytes([value]) * (bits // 8)
    if interlaced:
        passes = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
        rows = []
        for x0, dx, y0, dy in passes:
            w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
            if w > 0 and h > 0:
                rows.append((b"\0" + sample * (w * channels), h))
    else:
        rows = [(b"\0" + sample * (width * channels), height)]
    header = struct.pack(">IIBBBBB", width, height, bits, colour, 0, 0, 1 if interlaced else 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", flat_zlib(rows)) + chunk(b"IEND", b""))


def png_bomb(path):
    """16384 x 32768 RGBA at 16 bits over a few bytes of pixel data."""
    header = struct.pack(">IIBBBBB", 16384, 32768, 16, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 8)) +
                chunk(b"IEND", b""))


def tiff(path, width, height, bits, samples, photometric, strips, rows_per_strip):
    """A little-endian TIFF of Deflate strips (bytes, already compressed)."""
    blob = b"".join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    ifd = at + (at & 1)
    count = 11
    extra_at = ifd + 2 + count * 12 + 4
    extra = bytearray()

    def array(values, kind):
        at = extra_at + len(extra)
        extra.extend(struct.pack("<" + ("H" if kind == 3 else "I") * len(values), *values))
        if len(extra) & 1:
            extra.append(0)
        return at

    def entry(tag, kind, n, value):
        return struct.pack("<HHII", tag, kind, n, value)

    bits_value = bits if samples == 1 else array([bits] * samples, 3)
    starts = offsets[0] if len(strips) == 1 else array(offsets, 4)
    sizes = len(strips[0]) if len(strips) == 1 else array([len(s) for s in strips], 4)
    entries = [entry(256, 4, 1, width), entry(257, 4, 1, height), entry(258, 3, samples, bits_value),
               entry(259, 3, 1, 8), entry(262, 3, 1, photometric), entry(273, 4, len(strips), starts),
               entry(277, 3, 1, samples), entry(278, 4, 1, rows_per_strip), entry(279, 4, len(strips), sizes),
               entry(284, 3, 1, 1), entry(339, 3, 1, 1)]
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd) + blob + (b"\0" if at & 1 else b"") + struct.pack("<H", count) +
                b"".join(entries) + b"\0\0\0\0" + bytes(extra))


def rgb_tiff(path, side, pixel):
    rows = 256
    strip = zlib.compress(bytes(pixel) * side * rows, 9)
    tiff(path, side, side, 8, 3, 2, [strip] * (side // rows), rows)


def tiff_bomb(path):
    """16384 x 32768 gray at 16 bits in one strip of a few bytes."""
    tiff(path, 16384, 32768, 16, 1, 1, [zlib.compress(b"\0" * 64, 9)], 32768)


def exr_bomb(path):
    """A ZIP scan-line OpenEXR whose data window claims 16384 x 32768 half
    samples: its chunk table is complete, each chunk a few bytes."""
    def attribute(name, kind, value):
        return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value

    window = struct.pack("<4i", 0, 0, 16383, 32767)
    channels = b"Y\0" + struct.pack("<iB3xii", 1, 0, 1, 1) + b"\0"
    header = (b"\x76\x2f\x31\x01" + struct.pack("<i", 2) + attribute(b"channels", b"chlist", channels) +
              attribute(b"compression", b"compression", b"\x03") + attribute(b"dataWindow", b"box2i", window) +
              attribute(b"displayWindow", b"box2i", window) + attribute(b"lineOrder", b"lineOrder", b"\0") +
              attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1)) +
              attribute(b"screenWindowCenter", b"v2f", struct.pack("<2f", 0, 0)) +
              attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)) + b"\0")
    chunks = 32768 // 16
    payload = b"\0" * 8
    first = len(header) + 8 * chunks
    table = b"".join(struct.pack("<Q", first + i * (8 + len(payload))) for i in range(chunks))
    body = b"".join(struct.pack("<ii", 16 * i, len(payload)) + payload for i in range(chunks))
    with open(path, "wb") as f:
        f.write(header + table + body)


def main():
    out, kind = sys.argv[1], sys.argv[2]
    name = lambda role, ending: f"{out}/rock_{role}.{ending}"
    if kind == "rgb_tiffs":
        for i, role in enumerate(ROLES):
            rgb_tiff(name(role, "tiff"), 16384, (90 + 20 * i, 60, 30))
    elif kind == "gray_wide":
        for i, role in enumerate(ROLES):
            png(name(role, "png"), 32768, 16384, 8, 0, 1, 80 + 20 * i)
    elif kind == "png_bomb":
        for role in ROLES:
            png_bomb(name(role, "png"))
    elif kind == "tiff_bomb":
        for role in ROLES:
            tiff_bomb(name(role, "tiff"))
    elif kind == "exr_bomb":
        for role in ROLES:
            exr_bomb(name(role, "exr"))
    elif kind == "rgba16":
        png(name("ao", "png"), 16384, 16384, 16, 6, 4, 100)
    elif kind == "interlaced":
        png(name("ao", "png"), 16384, 16384, 8, 6, 4, 120, interlaced=True)
    elif kind in ("rgba_maps", "rgba_maps_11k"):
        side = 16384 if kind == "rgba_maps" else 11008
        for i, role in enumerate(ROLES):
            png(name(role, "png"), side, side, 8, 6, 4, 60 + 40 * i)
    else:
        sys.exit("unknown set " + kind)


if __name__ == "__main__":
    main()
