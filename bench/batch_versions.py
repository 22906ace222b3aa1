#!/usr/bin/python3
"""Two builds of varnello-pack batch on bench/batch.py's projects, interleaved.

    bench/batch_versions.py OLD_BUILD NEW_BUILD [--repeats N] [--cores 15,8] [--projects sets200_1024,sets20_4096]

The projects are those bench/batch.py generates into NEW_BUILD/bench-data/batch.
The two programs take turns (the order swapped every repeat); each run
starts from an idle disk (outputs and manifests removed, a sync, a second),
is timed to its exit, and is followed by its re-run with nothing changed.
Prints medians with min-max per project, core count and build.
"""

import argparse
import glob
import os
import statistics
import subprocess
import time


def clean(root):
    for pattern in ("*_ORM.png", ".varnello-pack-manifest"):
        for p in glob.glob(os.path.join(root, "**", pattern), recursive=True):
            os.remove(p)


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--repeats", type=int, default=6)
    ap.add_argument("--cores", default=f"{len(os.sched_getaffinity(0))},8")
    ap.add_argument("--projects", default="sets200_1024,sets20_4096")
    a = ap.parse_args()
    builds = {"old": os.path.join(a.old, "varnello-pack"), "new": os.path.join(a.new, "varnello-pack")}
    data = os.path.join(a.new, "bench-data", "batch")
    for project in a.projects.split(","):
        root = os.path.join(data, project)
        if not os.path.isdir(root):
            raise SystemExit(f"missing {root}: run bench/batch.py --build {a.new} once")
        for cores in (int(c) for c in a.cores.split(",")):
            pin = [] if cores >= len(os.sched_getaffinity(0)) else ["taskset", "-c", f"0-{cores - 1}"]
            runs = {n: [] for n in builds}
            reruns = {n: [] for n in builds}
            for rep in range(a.repeats):
                for n in list(builds) if rep % 2 == 0 else list(builds)[::-1]:
                    clean(root)
                    os.sync()
                    time.sleep(1.0)
                    cmd = pin + [builds[n], "batch", "--preset", "orm", "--quiet", root]
                    runs[n].append(timed(cmd))
                    reruns[n].append(timed(cmd))
            load = os.getloadavg()[0]
            for n in builds:
                r, rr = runs[n], reruns[n]
                print(f"{project}, {cores} cores, {n}: {statistics.median(r):.3f} s [{min(r):.3f}-{max(r):.3f}], "
                      f"re-run {statistics.median(rr) * 1000:.1f} ms (load {load:.1f})", flush=True)
        clean(root)


if __name__ == "__main__":
    main()
