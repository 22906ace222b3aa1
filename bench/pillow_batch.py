# The batch job a studio would write with Pillow: every set under DIR
# (NAME_ao.png, NAME_roughness.png, NAME_metallic.png) packed to
# NAME_ORM.png, one set per process over all usable cores.
#   pillow_batch.py DIR
import glob
import os
import sys
from multiprocessing import Pool

from PIL import Image


def pack(ao_path):
    base = ao_path[: -len("_ao.png")]
    planes = []
    for path in (ao_path, base + "_roughness.png", base + "_metallic.png"):
        im = Image.open(path)
        planes.append(im if im.mode == "L" else im.convert("L"))
    target = min(p.size for p in planes)
    planes = [p if p.size == target else p.resize(target, Image.BICUBIC) for p in planes]
    Image.merge("RGB", planes).save(base + "_ORM.png", "PNG")


if __name__ == "__main__":
    sets = sorted(glob.glob(os.path.join(sys.argv[1], "**", "*_ao.png"), recursive=True))
    with Pool(len(os.sched_getaffinity(0))) as pool:
        pool.map(pack, sets, chunksize=1)
