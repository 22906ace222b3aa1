# The packing job done with Pillow, as an artist's script would:
#   pillow_pack.py OPTION RED GREEN BLUE OUT
# OPTION is "default" or WIDTHxHEIGHT. Open, convert to L when not L, bring
# to one size with BICUBIC (default: the smallest size, width first), merge,
# save PNG at Pillow's default level.
import sys

from PIL import Image

option, paths, out = sys.argv[1], sys.argv[2:5], sys.argv[5]
planes = []
for path in paths:
    im = Image.open(path)
    planes.append(im if im.mode == "L" else im.convert("L"))
if option == "default":
    target = min(p.size for p in planes)
else:
    target = tuple(int(v) for v in option.split("x"))
planes = [p if p.size == target else p.resize(target, Image.BICUBIC) for p in planes]
Image.merge("RGB", planes).save(out, "PNG")
