#!/usr/bin/python3
"""Writes the corrupt-input set into a folder, with a manifest.

    make_corrupt_inputs.py OUT_DIR

Valid bases of every format come from Pillow; everything else is cut,
flipped or written by hand from them. OUT_DIR/manifest.txt has one line per
input, "<expect>\t<name>":
    fail  must be refused with a report (the slot stays as it was)
    any   may load or be refused, but never crash, hang or half-load
    limit must be refused by the pixel limit, before the pixels are allocated
    bomb  within the pixel limit, but its data cannot hold the pixels its
          header claims: refused from the header, before the pixels are
          allocated
    pillow  a cut file: refused, or decoded exactly as Pillow decodes it;
          OUT_DIR/<name>.pillow holds Pillow's result ("refused", or a line
          "MODE WIDTH HEIGHT" and the raw pixels, bilevel as bytes 0 and
          255, palette images followed by 768 palette bytes)
"""
import io
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import warnings
import zlib

from PIL import Image

SEED = 7


def bases():
    """(name, bytes, header length) for small valid images of every format."""
    out = []
    gradient = Image.linear_gradient("L").resize((37, 23))
    rgb = Image.merge("RGB", (gradient, gradient.transpose(Image.FLIP_LEFT_RIGHT), gradient.rotate(90, expand=False)))

    def save(name, im, header, **kw):
        buf = io.BytesIO()
        im.save(buf, **kw)
        out.append((name, buf.getvalue(), header))

    save("gray.png", gradient, 33, format="PNG")
    save("rgb_interlaced.png", rgb, 33, format="PNG", interlace=1)
    save("palette.png", rgb.convert("P"), 33, format="PNG")
    save("rgb.jpg", rgb, 200, format="JPEG", quality=80)
    save("gray_progressive.jpeg", gradient, 200, format="JPEG", progressive=True)
    save("rgb.bmp", rgb, 54, format="BMP")
    save("palette.bmp", rgb.convert("P"), 54 + 1024, format="BMP")
    save("rgb.tga", rgb, 18, format="TGA", compression=None)
    save("gray_rle.tga", gradient, 18, format="TGA", compression="tga_rle")
    save("palette.tga", rgb.convert("P"), 18 + 768, format="TGA")
    save("gray.tiff", gradient, 8, format="TIFF")
    save("rgb_deflate.tiff", rgb, 8, format="TIFF", compression="tiff_adobe_deflate")
    save("bits.tiff", gradient.convert("1"), 8, format="TIFF", compression="group4")
    return out


def tool_bases():
    """(name, bytes) of TIFFs written by tiffcp and ImageMagick, which put the
    directory and the colour map after the pixels. Empty without the tools."""
    out = []
    gradient = Image.linear_gradient("L").resize((61, 37))
    rgb = Image.merge("RGB", (gradient, gradient.transpose(Image.FLIP_LEFT_RIGHT), gradient.rotate(90)))
    with tempfile.TemporaryDirectory() as tmp:
        rgb_in = os.path.join(tmp, "rgb.tiff")
        palette_in = os.path.join(tmp, "palette.tiff")
        rgb.save(rgb_in)
        rgb.convert("P").save(palette_in)
        runs = []
        if shutil.which("tiffcp"):
            runs += [("tiffcp_palette.tiff", ["tiffcp", palette_in]),
                     ("tiffcp_palette_deflate.tiff", ["tiffcp", "-c", "zip", palette_in]),
                     ("tiffcp_rgb_deflate_predictor.tiff", ["tiffcp", "-c", "zip:2", "-r", "8", rgb_in]),
                     ("tiffcp_rgb_lzw_tiled.tiff", ["tiffcp", "-c", "lzw", "-t", "-w", "16", "-l", "16", rgb_in])]
        if shutil.which("convert"):
            runs += [("magick_palette.tiff", ["convert", rgb_in, "-type", "Palette", "-compress", "none"]),
                     ("magick_rgb_deflate.tiff", ["convert", rgb_in, "-compress", "zip"])]
        for name, command in runs:
            target = os.path.join(tmp, name)
            if subprocess.run(command + [target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                with open(target, "rb") as f:
                    out.append((name, f.read()))
    return out


def pillow_result(data):
    """Pillow's decode of the bytes in the .pillow sidecar layout."""
    warnings.simplefilter("ignore")
    try:
        im = Image.open(io.BytesIO(data))
        im.load()
    except Exception:
        return b"refused"
    mode = im.mode
    pixels = (im.convert("L") if mode == "1" else im).tobytes()
    if mode in ("P", "PA"):
        palette = list(im.getpalette() or [])
        pixels += bytes((palette + [0] * 768)[:768])
    return f"{mode} {im.width} {im.height}\n".encode() + pixels


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_claiming(width, height, colour_type=0):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    idat = zlib.compress(b"\0" * 64)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def tiff(entries, width_extra=b""):
    """Little-endian TIFF with one IFD at offset 8; entries are (tag, type, count, value)."""
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in sorted(entries):
        ifd += struct.pack("<HHII", tag, kind, count, value)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + ifd + width_extra


def tga(id_length=0, map_type=0, kind=2, map_first=0, map_length=0, map_bits=0, width=4, height=4, depth=24,
        descriptor=0, payload=b""):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, kind, map_first, map_length, map_bits, 0, 0, width,
                       height, depth, descriptor) + payload


def bmp(width, height, bits=24, compression=0, colours=0, offset=54, info=40, payload=b"\0" * 64):
    header = struct.pack("<IiiHHIIiiII", info, width, height, 1, bits, compression, 0, 2835, 2835, colours, 0)
    header += b"\0" * (info - 40)
    body = header + payload
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(SEED)
    manifest = []

    def put(expect, name, data):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        manifest.append((expect, name))

    for name, data, header in bases():
        stem, ending = os.path.splitext(name)
        n = len(data)
        # Cut points inside the header, just after it, half-way into the
        # pixels; all of them lose pixel data.
        for cut in sorted({1, 2, 7, 8, 12, 17, min(header, n - 1), min(header + 3, n - 1), n * 3 // 5}):
            if cut < n:
                put("fail", f"{stem}_cut{cut}{ending}", data[:cut])
        # The last bytes may be padding, a footer or an end marker.
        put("any", f"{stem}_cut_last{ending}", data[:-1])
        for i in range(6):
            flipped = bytearray(data)
            for _ in range(1 + i % 3):
                flipped[rng.randrange(min(header, n))] ^= 1 << rng.randrange(8)
            put("any", f"{stem}_header_flip{i}{ending}", bytes(flipped))
        for i in range(4):
            flipped = bytearray(data)
            for _ in range(8):
                flipped[rng.randrange(min(header, n - 1), n)] ^= 0xFF
            put("any", f"{stem}_pixel_flip{i}{ending}", bytes(flipped))
        put("fail", f"{stem}_zero{ending}", b"")
        put("fail", f"{stem}_garbage{ending}", bytes(rng.randrange(256) for _ in range(300)))

    # Files of other writers, cut everywhere: the directory, the colour map
    # and the strips each lose their end in turn.
    for name, data in tool_bases():
        stem, ending = os.path.splitext(name)
        n = len(data)
        for cut in sorted({n * k // 24 for k in range(1, 24)} | {n - 1, n - 2, n - 100}):
            if 0 < cut < n:
                cut_name = f"{stem}_cut{cut}{ending}"
                put("pillow", cut_name, data[:cut])
                with open(os.path.join(out_dir, cut_name + ".pillow"), "wb") as f:
                    f.write(pillow_result(data[:cut]))

    # Decompression bombs: headers far beyond the pixel limit over tiny data.
    put("limit", "claims_100000x100000.png", png_claiming(100000, 100000))
    put("limit", "claims_65000x65000.jpg",
        bytes.fromhex("ffd8" "ffc0000b08fde8fde801011100" "ffda000801010000003f00" "0000" "ffd9"))
    put("limit", "claims_4000000000_wide.tiff",
        tiff([(256, 4, 1, 4000000000), (257, 4, 1, 1000), (258, 3, 1, 8), (262, 3, 1, 1), (273, 4, 1, 8),
              (277, 3, 1, 1), (278, 4, 1, 1000), (279, 4, 1, 16)]))
    put("limit", "claims_65535x65535.tga", tga(width=65535, height=65535, depth=32))
    put("limit", "claims_65535x65535_rle.tga", tga(kind=10, width=65535, height=65535, depth=32, payload=b"\xff" + b"\0" * 4))
    put("limit", "claims_2147483647_wide.bmp", bmp(0x7FFFFFFF, 1))
    put("limit", "claims_most_negative_height.bmp", bmp(1, -0x80000000))
    put("limit", "claims_65535x65535_rle8.bmp", bmp(65535, 65535, bits=8, compression=1, colours=2, offset=62,
                                                    payload=b"\0" * 8 + b"\0\1"))

    # Headers within the limit over data that cannot hold their pixels at the
    # format's best compression.
    small = io.BytesIO()
    Image.new("L", (16, 16), 128).save(small, format="JPEG")
    jpeg = bytearray(small.getvalue())
    sof = jpeg.index(b"\xff\xc0")
    jpeg[sof + 5:sof + 9] = struct.pack(">HH", 23170, 23170)
    put("bomb", "claims_23170x23170_in_a_few_bytes.jpg", bytes(jpeg))
    put("bomb", "claims_16384x32768_in_1080_bytes_rle8.bmp",
        bmp(16384, 32768, bits=8, compression=1, colours=2, offset=62, payload=b"\0" * 8 + b"\xff\x01" * 507 + b"\0\1"))
    for name, compression, data in (("ycbcr", 1, b"\x80" * 100), ("ycbcr_deflate", 8, zlib.compress(b"\x80" * 100000))):
        entries = [(256, 4, 1, 20000), (257, 4, 1, 20000), (258, 3, 1, 8), (259, 3, 1, compression), (262, 3, 1, 6),
                   (273, 4, 1, 8 + 2 + 12 * 10 + 4), (277, 3, 1, 3), (278, 4, 1, 20000), (279, 4, 1, len(data)),
                   (530, 3, 2, 2 | 2 << 16)]
        put("bomb", f"claims_20000x20000_in_{len(data)}_bytes_{name}.tiff", tiff(entries, data))

    # Impossible sizes and lengths inside the limit.
    put("fail", "tiff_huge_strip_count.tiff",
        tiff([(256, 4, 1, 1), (257, 4, 1, 1 << 28), (258, 3, 1, 8), (262, 3, 1, 1), (273, 4, 1 << 28, 8),
              (277, 3, 1, 1), (278, 4, 1, 1), (279, 4, 1 << 28, 8)]))
    put("fail", "tiff_strip_beyond_end.tiff",
        tiff([(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 8), (262, 3, 1, 1), (273, 4, 1, 1 << 30),
              (277, 3, 1, 1), (278, 4, 1, 16), (279, 4, 1, 256)]))
    put("fail", "tiff_ifd_loop.tiff", b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 0) + struct.pack("<I", 8))
    put("fail", "tiff_no_ifd.tiff", b"II*\0" + struct.pack("<I", 1 << 30))
    put("fail", "tga_map_too_long.tga", tga(map_type=1, kind=1, map_first=200, map_length=65535, map_bits=24, depth=8))
    put("fail", "tga_map_beyond_end.tga", tga(map_type=1, kind=1, map_length=256, map_bits=24, depth=8, payload=b"\0" * 30))
    put("fail", "tga_map_bits_7.tga", tga(map_type=1, kind=1, map_length=16, map_bits=7, depth=8, payload=b"\0" * 64))
    put("fail", "tga_pixels_missing.tga", tga(width=20000, height=20000, depth=32, payload=b"\0" * 16))
    put("fail", "tga_rle_ends_early.tga", tga(kind=10, width=20000, height=20000, depth=24, payload=b"\x7f" + b"\0" * 9))
    put("fail", "tga_depth_7.tga", tga(depth=7, payload=b"\0" * 64))
    put("fail", "bmp_offset_beyond_end.bmp", bmp(4, 4, offset=1 << 30))
    put("fail", "bmp_palette_4g_colours.bmp", bmp(4, 4, bits=8, colours=0xFFFFFFFF))
    put("fail", "bmp_palette_beyond_end.bmp", bmp(4, 4, bits=8, colours=256, offset=54, payload=b"\0" * 40))
    put("fail", "bmp_header_size_1000.bmp", bmp(4, 4, info=40)[:14] + struct.pack("<I", 1000) + b"\0" * 60)
    put("fail", "bmp_pixels_missing.bmp", bmp(20000, 20000, payload=b"\0" * 64))
    put("fail", "bmp_bad_masks.bmp", bmp(4, 4, bits=32, compression=3, payload=struct.pack("<III", 0xF0F0, 0xFF00, 0xFF) + b"\0" * 64))
    put("fail", "bmp_rle_runs_off.bmp", bmp(4, 4, bits=8, compression=1, colours=2, offset=62, payload=b"\0" * 8 + b"\xff"))
    put("fail", "png_bad_crc.png", png_claiming(4, 4)[:29] + b"\0\0\0\0" + png_claiming(4, 4)[33:])
    put("fail", "png_no_idat.png", png_claiming(4, 4)[:33] + png_chunk(b"IEND", b""))
    put("fail", "jpeg_no_scan.jpg", bytes.fromhex("ffd8" "ffc0000b080004000401011100" "ffd9"))
    put("fail", "text_named.png", b"this is not an image at all\n" * 4)

    # Things that are not regular files. The test makes the unreadable one
    # unreadable to itself: root reads everything.
    os.makedirs(os.path.join(out_dir, "folder.png"), exist_ok=True)
    manifest.append(("fail", "folder.png"))
    fifo = os.path.join(out_dir, "fifo.png")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    manifest.append(("fail", "fifo.png"))
    unreadable = os.path.join(out_dir, "unreadable.png")
    with open(unreadable, "wb") as f:
        f.write(bases()[0][1])
    os.chmod(unreadable, 0)
    manifest.append(("unreadable", "unreadable.png"))
    os.symlink("does-not-exist.png", os.path.join(out_dir, "dangling.png"))
    manifest.append(("fail", "dangling.png"))

    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        for expect, name in manifest:
            f.write(f"{expect}\t{name}\n")


if __name__ == "__main__":
    main()
