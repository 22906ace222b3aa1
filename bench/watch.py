#!/usr/bin/python3
"""Time from a save to its packed output with varnello-pack batch --watch.

    bench/watch.py [--build DIR] [--repeats N] [--size N]

Makes a set of three 2048x2048 gray PNG maps (texture-like noise) in
DIR/bench-data/watch, starts `batch --preset orm --watch` on it and, once it
watches, saves the roughness map again and again with new content, in turn
in place and renamed over (as painting applications save), and times each
save's end to the new output renamed into place (polled every millisecond).
The pack alone is timed as a single `varnello-pack --preset orm` run of the
same files. Prints medians with min-max and whether the save-to-output time
stays within 250 ms plus the pack.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import texture  # noqa: E402  (the batch benchmark's maps)


def find_pack(build):
    for folder, _, files in os.walk(build):
        if "varnello-pack" in files and os.access(os.path.join(folder, "varnello-pack"), os.X_OK):
            return os.path.join(folder, "varnello-pack")
    sys.exit(f"no varnello-pack under {build}")


def stamp(path):
    try:
        st = os.stat(path)
        return (st.st_ino, st.st_mtime_ns)
    except FileNotFoundError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--size", type=int, default=2048)
    args = parser.parse_args()
    pack = find_pack(args.build)
    root = os.path.join(args.build, "bench-data", "watch")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    maps = os.path.join(root, "maps")
    os.makedirs(maps)
    sources = []
    for seed in range(args.repeats + 3):
        path = os.path.join(maps, f"v{seed}.png")
        texture((args.size, seed, path))
        sources.append(open(path, "rb").read())
    proj = os.path.join(root, "proj")
    os.makedirs(proj)
    for role, data in zip(("ao", "roughness", "metallic"), sources):
        open(os.path.join(proj, f"rock_{role}.png"), "wb").write(data)
    output = os.path.join(proj, "rock_ORM.png")

    single = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([pack, "--preset", "orm", "--ao", os.path.join(proj, "rock_ao.png"), "--roughness",
                        os.path.join(proj, "rock_roughness.png"), "--metallic", os.path.join(proj, "rock_metallic.png"),
                        "-o", os.path.join(root, "single.png")], check=True)
        single.append(time.perf_counter() - start)

    log = open(os.path.join(root, "watch.log"), "w")
    watch = subprocess.Popen([pack, "batch", "--preset", "orm", "--watch", proj], stdout=subprocess.PIPE,
                             stderr=log, text=True)
    while "watching" not in watch.stdout.readline():
        if watch.poll() is not None:
            sys.exit("the watch ended")
    latencies = {"in place": [], "renamed over": []}
    roughness = os.path.join(proj, "rock_roughness.png")
    for i in range(args.repeats):
        way = "in place" if i % 2 == 0 else "renamed over"
        before = stamp(output)
        data = sources[3 + i]
        if way == "in place":
            with open(roughness, "wb") as f:
                f.write(data)
        else:
            temp = os.path.join(proj, ".rock_roughness.saving")
            with open(temp, "wb") as f:
                f.write(data)
            os.replace(temp, roughness)
        saved = time.perf_counter()
        deadline = saved + 30
        while stamp(output) == before and time.perf_counter() < deadline:
            time.sleep(0.001)
        latencies[way].append(time.perf_counter() - saved)
        time.sleep(0.3)  # the next save is a burst of its own
    watch.terminate()
    watch.wait()

    pack_time = statistics.median(single)
    print(f"set: three {args.size}x{args.size} maps; single pack {pack_time * 1000:.0f} ms "
          f"({min(single) * 1000:.0f}-{max(single) * 1000:.0f})")
    every = latencies["in place"] + latencies["renamed over"]
    for way, values in latencies.items():
        print(f"save to output, {way}: {statistics.median(values) * 1000:.0f} ms "
              f"({min(values) * 1000:.0f}-{max(values) * 1000:.0f})")
    overhead = statistics.median(every) - pack_time
    print(f"beyond the pack: {overhead * 1000:.0f} ms; target 250 ms: {'holds' if overhead <= 0.25 else 'MISSED'}")


if __name__ == "__main__":
    main()
