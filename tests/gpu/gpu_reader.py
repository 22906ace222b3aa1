#!/usr/bin/env python3
"""Reads GPU-ready files with tools other than ours, for the tests.

  gpu_reader.py dds FILE OUTDIR
      decodes every mip level with OpenImageIO; writes OUTDIR/level<N>.raw
      (8-bit samples) and prints "width height channels" a level
  gpu_reader.py ktx2 FILE OUTDIR
      reads the KTX2 header and level index as the format lays them out,
      inflates zstd levels with the zstd program, and writes each level's
      blocks to OUTDIR/level<N>.blocks; prints "vkformat V", "scheme S",
      "transfer T", then "width height bytes" a level; an ASTC level 0 is
      also decoded with `astcenc -dl` to OUTDIR/astc.raw, "astc w h c"
"""
import os
import struct
import subprocess
import sys

IDENTIFIER = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
ASTC_BLOCKS = {157: (4, 4), 165: (6, 6), 171: (8, 8)}


def dds(path, out):
    import OpenImageIO as oiio

    inp = oiio.ImageInput.open(path)
    if inp is None:
        sys.exit(f"OpenImageIO cannot open {path}: {oiio.geterror()}")
    level = 0
    while inp.seek_subimage(0, level):
        spec = inp.spec()
        pixels = inp.read_image(0, level, 0, spec.nchannels, oiio.UINT8)
        if pixels is None:
            sys.exit(f"OpenImageIO cannot decode level {level}: {inp.geterror()}")
        with open(os.path.join(out, f"level{level}.raw"), "wb") as f:
            f.write(pixels.tobytes())
        print(spec.width, spec.height, spec.nchannels)
        level += 1
    inp.close()


def ktx2(path, out):
    data = open(path, "rb").read()
    if data[:12] != IDENTIFIER:
        sys.exit("not a KTX2 file")
    vk, type_size, width, height, depth, layers, faces, levels, scheme = struct.unpack_from("<9I", data, 12)
    dfd_offset, dfd_length = struct.unpack_from("<2I", data, 48)
    print("vkformat", vk)
    print("scheme", scheme)
    # The basic descriptor block follows the DFD's total size; its transfer
    # function is byte 10 of the block.
    print("transfer", data[dfd_offset + 4 + 10])
    for level in range(levels):
        offset, length, full = struct.unpack_from("<3Q", data, 80 + 24 * level)
        blocks = data[offset:offset + length]
        if scheme == 2:
            blocks = subprocess.run(["zstd", "-d", "-c"], input=blocks, check=True, capture_output=True).stdout
        if len(blocks) != full:
            sys.exit(f"level {level}: {len(blocks)} bytes, the index says {full}")
        with open(os.path.join(out, f"level{level}.blocks"), "wb") as f:
            f.write(blocks)
        print(max(1, width >> level), max(1, height >> level), len(blocks))
        if level == 0 and vk in ASTC_BLOCKS:
            bx, by = ASTC_BLOCKS[vk]
            # The ASTC reference tools' own file: a 16-byte header, then blocks.
            header = struct.pack("<I", 0x5CA1AB13) + bytes([bx, by, 1])
            header += width.to_bytes(3, "little") + height.to_bytes(3, "little") + (1).to_bytes(3, "little")
            astc = os.path.join(out, "level0.astc")
            with open(astc, "wb") as f:
                f.write(header + blocks)
            png = os.path.join(out, "astc.png")
            subprocess.run(["astcenc", "-dl", astc, png], check=True, capture_output=True)
            from PIL import Image

            im = Image.open(png).convert("RGBA")
            with open(os.path.join(out, "astc.raw"), "wb") as f:
                f.write(im.tobytes())
            print("astc", im.width, im.height, 4)


if __name__ == "__main__":
    {"dds": dds, "ktx2": ktx2}[sys.argv[1]](sys.argv[2], sys.argv[3])
