"""Writes and reads test images independently of the program under test.

write PATH MODE W H @LIST        Pillow writes the image; MODE is a Pillow
                                 mode ("L", "RGB", "RGBA", "I;16", "F") and
                                 the file LIST holds its values, row by row.
read PATH                        prints "W H CHANNELS BITS", the PNG chunk
                                 names (or "-"), then every sample. 16-bit
                                 PNGs are decoded here with zlib alone (Pillow
                                 narrows them), anything else with Pillow.
resize PATH W H                  prints the 16-bit gray PNG at PATH resized
                                 bicubically by Pillow in floating point,
                                 rounded, as "read" does.
"""
import struct
import sys
import zlib

import numpy as np
from PIL import Image


def write(path, mode, w, h, samples):
    if mode == "I;16":
        im = Image.fromarray(np.array(samples, dtype=np.uint16).reshape(h, w), "I;16")
    elif mode == "F":
        im = Image.fromarray(np.array(samples, dtype=np.float32).reshape(h, w), "F")
    else:
        bands = len(Image.new(mode, (1, 1)).getbands())
        shape = (h, w) if bands == 1 else (h, w, bands)
        im = Image.fromarray(np.array(samples, dtype=np.uint8).reshape(shape), mode)
    im.save(path)


def png_chunks(data):
    pos, chunks = 8, []
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        chunks.append((data[pos + 4:pos + 8].decode("latin-1"), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return chunks


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def read_png16(data):
    chunks = png_chunks(data)
    ihdr = chunks[0][1]
    w, h, depth, colour = struct.unpack(">IIBB", ihdr[:10])
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    bpp = channels * depth // 8
    raw = zlib.decompress(b"".join(body for name, body in chunks if name == "IDAT"))
    stride = w * bpp
    prev = bytearray(stride)
    out = bytearray()
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 0xFF
        out += line
        prev = line
    samples = struct.unpack(">%dH" % (len(out) // 2), bytes(out)) if depth == 16 else list(out)
    return w, h, channels, depth, [n for n, _ in chunks], samples


def read(path):
    data = open(path, "rb").read()
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[24] == 16:
        return read_png16(data)
    im = Image.open(path)
    chunks = [n for n, _ in png_chunks(data)] if data[:4] == b"\x89PNG" else ["-"]
    im.load()
    arr = np.asarray(im)
    channels = 1 if arr.ndim == 2 else arr.shape[2]
    bits = 16 if arr.dtype == np.uint16 or im.mode.startswith("I") else 8
    return im.width, im.height, channels, bits, chunks, arr.reshape(-1).tolist()


def show(w, h, channels, bits, chunks, samples):
    print(w, h, channels, bits)
    print(" ".join(chunks))
    print(" ".join(str(int(s)) for s in samples))


def main():
    cmd = sys.argv[1]
    if cmd == "write":
        path, mode, w, h = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
        conv = float if mode == "F" else int
        values = open(sys.argv[6][1:]).read().split() if sys.argv[6].startswith("@") else sys.argv[6:]
        write(path, mode, w, h, [conv(v) for v in values])
    elif cmd == "read":
        show(*read(sys.argv[2]))
    elif cmd == "resize":
        w, h, _, _, _, samples = read(sys.argv[2])
        tw, th = int(sys.argv[3]), int(sys.argv[4])
        f = Image.fromarray(np.array(samples, dtype=np.float32).reshape(h, w), "F")
        r = np.asarray(f.resize((tw, th), Image.BICUBIC))
        show(tw, th, 1, 16, ["-"], np.clip(np.floor(r + 0.5), 0, 65535).reshape(-1).tolist())


main()
