#!/usr/bin/env python3
"""PSNR of a block-compressed file's top level against its source map, the
file decoded by OpenImageIO (an independent reader).

usage: gpu_psnr.py SOURCE COMPRESSED [CHANNELS]
CHANNELS: how many of the source's first channels count (default all of
the source's, at most the decoded file's)."""
import sys

import numpy as np
import OpenImageIO as oiio


def read(path):
    inp = oiio.ImageInput.open(path)
    if inp is None:
        raise SystemExit(f"cannot read {path}: {oiio.geterror()}")
    # Every channel: a channel end of -1 reads only the first one.
    pixels = inp.read_image(0, 0, 0, inp.spec().nchannels, oiio.UINT8)
    inp.close()
    return np.asarray(pixels, dtype=np.float64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    src, out = read(sys.argv[1]), read(sys.argv[2])
    n = int(sys.argv[3]) if len(sys.argv) > 3 else min(src.shape[2], out.shape[2])
    print(f"{psnr(src[..., :n], out[..., :n]):.2f}")


if __name__ == "__main__":
    main()
