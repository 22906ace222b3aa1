#!/usr/bin/env python3
"""Writes texture-like role maps (ao, roughness, metallic) for the GPU
output benchmark: each channel its own fractal noise, so a packed map's
channels are as unrelated as a real ORM map's.

usage: gpu_textures.py DIR [SIZE]"""
import sys

import numpy as np
from PIL import Image


def fractal(size, seed, octaves=7, persistence=0.55):
    rng = np.random.default_rng(seed)
    out = np.zeros((size, size))
    amp, total = 1.0, 0.0
    for o in range(octaves):
        cells = 2 ** (o + 2)
        grid = rng.random((cells + 1, cells + 1))
        # Smooth interpolation of a lattice: value noise.
        t = np.linspace(0, cells, size, endpoint=False)
        i = t.astype(int)
        f = t - i
        f = f * f * (3 - 2 * f)
        a = grid[i][:, i] * (1 - f)[None, :] + grid[i][:, i + 1] * f[None, :]
        b = grid[i + 1][:, i] * (1 - f)[None, :] + grid[i + 1][:, i + 1] * f[None, :]
        out += amp * (a * (1 - f)[:, None] + b * f[:, None])
        total += amp
        amp *= persistence
    return out / total


def main():
    folder, size = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    octaves = max(1, int(np.log2(size)) - 1)
    ao = np.clip((fractal(size, 1, octaves, 0.75) - 0.5) * 2.5 + 0.6, 0, 1)
    # Roughness carries the grain a scanned surface has.
    grain = np.random.default_rng(4).normal(0, 0.06, (size, size))
    rough = np.clip((fractal(size, 2, octaves, 0.8) - 0.5) * 2.5 + 0.5 + grain, 0, 1)
    # Metal: mostly 0 or 1 with soft edges, as painted masks are.
    metal = np.clip((fractal(size, 3, octaves, 0.6) - 0.5) * 10 + 0.5, 0, 1)
    for name, v in (("ao", ao), ("roughness", rough), ("metallic", metal)):
        Image.fromarray((v * 255 + 0.5).astype(np.uint8), "L").save(f"{folder}/tex_{name}.png")


if __name__ == "__main__":
    main()
