"""Pillow's road for one slot: open and decode a file, then a 150x150 bicubic
thumbnail. Prints the median of N runs in seconds.

    pillow_intake.py FILE RUNS
"""
import statistics
import sys
import time

from PIL import Image

path, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs):
    start = time.perf_counter()
    with open(path, "rb") as f:
        im = Image.open(f)
        im.load()
    im.resize((150, 150), Image.BICUBIC)
    times.append(time.perf_counter() - start)
    del im
print(statistics.median(times))
