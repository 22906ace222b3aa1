#!/usr/bin/python3
"""varnello-pack batch over a large generated tree: the dry run, the first
pack and the re-run with nothing changed.

    bench/batch_tree.py [--build DIR] [--repeats N] [--folders N] [--sets-per-folder N]

Makes once, in DIR/bench-data/batch-tree, a tree of 2,000 folders (nested
two deep) of 10 sets each, every set five small gray PNGs (ao, roughness,
metallic, height, detail): 100,000 files, 20,000 sets. Then, warm (the tree
listed once before), times `batch --dry-run --preset orm` (every set's
files probed), packs the tree once (outputs and manifests removed first)
and times the re-run with nothing changed. Prints medians with min-max and
whether the targets hold: the dry run within 2 s, the re-run within 2% of
the first run or 20 ms, whichever is larger.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import zlib
import struct

DATA_VERSION = "1"
ROLES = ("ao", "roughness", "metallic", "height", "detail")


def tiny_png(value):
    """An 8x8 gray PNG, made here so the tree needs no imaging library."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes([value]) * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_tree(root, folders, per_folder):
    stamp = os.path.join(root, "version")
    want = f"{DATA_VERSION} {folders} {per_folder}"
    if os.path.exists(stamp) and open(stamp).read() == want:
        return
    shutil.rmtree(root, ignore_errors=True)
    pngs = [tiny_png(v) for v in range(256)]
    for f in range(folders):
        folder = os.path.join(root, "tree", f"area{f // 50}", f"mat{f}")
        os.makedirs(folder)
        for s in range(per_folder):
            for r, role in enumerate(ROLES):
                with open(os.path.join(folder, f"set{s}_{role}.png"), "wb") as out:
                    out.write(pngs[(f * 7 + s * 5 + r) % 256])
    open(stamp, "w").write(want)


def clean(tree):
    for folder, _, files in os.walk(tree):
        for name in files:
            if name.endswith("_ORM.png") or name == ".varnello-pack-manifest":
                os.remove(os.path.join(folder, name))


def timed(cmd, expect=(0,)):
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if r.returncode not in expect:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr[-2000:]}")
    return elapsed


def summary(values):
    return f"{statistics.median(values):.3f} s ({min(values):.3f}-{max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--folders", type=int, default=2000)
    parser.add_argument("--sets-per-folder", type=int, default=10)
    args = parser.parse_args()
    pack = os.path.join(args.build, "tools", "varnello-pack")
    if not os.path.exists(pack):
        pack = next((os.path.join(d, "varnello-pack") for d, _, f in os.walk(args.build) if "varnello-pack" in f), pack)
    root = os.path.join(args.build, "bench-data", "batch-tree")
    make_tree(root, args.folders, args.sets_per_folder)
    tree = os.path.join(root, "tree")
    clean(tree)
    files = args.folders * args.sets_per_folder * len(ROLES)
    print(f"tree: {args.folders} folders, {args.folders * args.sets_per_folder} sets, {files} files; "
          f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} usable")

    dry = [pack, "batch", "--preset", "orm", "--dry-run", "--quiet", tree]
    timed(dry)  # warms the cache
    dry_times = [timed(dry) for _ in range(args.repeats)]
    first, rerun = [], []
    for _ in range(max(1, args.repeats // 2)):
        clean(tree)
        subprocess.run(["sync"])
        first.append(timed([pack, "batch", "--preset", "orm", "--quiet", tree]))
        rerun.extend(timed([pack, "batch", "--preset", "orm", "--quiet", tree]) for _ in range(3))
    rerun_target = max(0.02 * statistics.median(first), 0.020)
    print(f"dry run:  {summary(dry_times)}  target 2 s: {'holds' if statistics.median(dry_times) <= 2 else 'MISSED'}")
    print(f"first run: {summary(first)}")
    print(f"re-run:   {summary(rerun)}  target {rerun_target:.3f} s: "
          f"{'holds' if statistics.median(rerun) <= rerun_target else 'MISSED'}")


if __name__ == "__main__":
    main()
