#!/usr/bin/python3
"""Throughput of varnello-pack batch on generated projects.

    bench/batch.py [--build DIR] [--repeats N] [--small-sets N] [--large-sets N]

Makes two projects once, in DIR/bench-data/batch: 200 sets of three
1024x1024 gray PNG maps and 20 sets of 4096x4096 (texture-like noise). Each
is packed to ORM PNGs, interleaved and repeated, by
  - varnello-pack batch --preset orm (outputs and manifests removed first),
  - bench/pillow_batch.py: Pillow with multiprocessing over all usable cores,
  - a shell loop of single varnello-pack runs through xargs -P $(nproc),
on all usable cores, on eight (taskset -c 0-7, when there are more) and on
two (taskset -c 0,1); then varnello-pack batch again with nothing changed.
Each run starts with the disk idle: the files of the run before are synced
and the disk has settled, so no tool pays for another's writes. varnello-pack
ends once its outputs are on disk (each one synced before its rename); the
Pillow script ends with them in the page cache, to be written after it.
So each run is also timed until its outputs are on disk (a sync after it,
timed): the same work for every tool. Prints medians with min-max of the
wall time (at exit and on disk) and of the CPU time (user plus system,
children included), the ratios, the 4096 project's peak memory, the load
average at the start and the end, and whether each target holds.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time
from multiprocessing import Pool

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_VERSION = "1"
ROLES = ("ao", "roughness", "metallic")


def texture(args):
    """A smooth-plus-grain map like a scanned one, saved as a gray PNG."""
    from PIL import Image, ImageChops
    size, seed, path = args
    import random
    random.seed(seed)
    coarse = Image.effect_noise((max(size // 256, 2),) * 2, 45).resize((size, size), Image.BICUBIC)
    medium = Image.effect_noise((size // 16,) * 2, 18).resize((size, size), Image.BICUBIC)
    grain = Image.effect_noise((size, size), 5 + seed % 7)
    im = ImageChops.add(ImageChops.add(coarse, medium, offset=-128), grain, offset=-128)
    im.save(path)


def make_project(root, sets, size):
    stamp = os.path.join(root, "version")
    if os.path.exists(stamp) and open(stamp).read() == DATA_VERSION:
        return
    shutil.rmtree(root, ignore_errors=True)
    jobs = []
    for i in range(sets):
        folder = os.path.join(root, f"group{i % 8}")
        os.makedirs(folder, exist_ok=True)
        for r, role in enumerate(ROLES):
            jobs.append((size, i * 3 + r, os.path.join(folder, f"mat{i:03d}_{role}.png")))
    print(f"generating {sets} sets of {size}x{size} in {root} (once)", flush=True)
    with Pool(len(os.sched_getaffinity(0))) as pool:
        pool.map(texture, jobs, chunksize=1)
    open(stamp, "w").write(DATA_VERSION)


def clean(root):
    for pattern in ("*_ORM.png", ".varnello-pack-manifest"):
        for p in glob.glob(os.path.join(root, "**", pattern), recursive=True):
            os.remove(p)


def settled():
    """Every file written so far on disk, and the disk's own work on the
    blocks freed by the last clean (discards) given time to end."""
    os.sync()
    time.sleep(1.0)


def measured(cmd, shell_input=None):
    """Seconds, peak RSS (MiB) and CPU seconds (user plus system) of the
    command and its children."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if shell_input else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if shell_input:
        proc.stdin.write(shell_input.encode())
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err}")
    return seconds, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


XARGS_SCRIPT = ('b=${1%_ao.png}; exec "$0" --preset orm --ao "$1" --roughness "${b}_roughness.png" '
               '--metallic "${b}_metallic.png" -o "${b}_ORM.png"')


def tools(build, root, cores):
    pack = os.path.join(build, "varnello-pack")
    sets = "\n".join(sorted(glob.glob(os.path.join(root, "**", "*_ao.png"), recursive=True))) + "\n"
    return {
        "varnello-pack batch": ([pack, "batch", "--preset", "orm", "--quiet", root], None),
        "Pillow multiprocessing": (["/usr/bin/python3", os.path.join(HERE, "pillow_batch.py"), root], None),
        "xargs -P single runs": (["xargs", "-P", str(cores), "-n", "1", "sh", "-c", XARGS_SCRIPT, pack], sets),
    }


def same_pixels(a, b):
    code = ("import sys\nfrom PIL import Image\nx, y = (Image.open(p) for p in sys.argv[1:])\n"
            "print(x.mode == y.mode == 'RGB' and x.size == y.size and x.tobytes() == y.tobytes())")
    return subprocess.run(["/usr/bin/python3", "-c", code, a, b], check=True, capture_output=True,
                          text=True).stdout.strip() == "True"


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def fmt(s, unit="s", digits=2):
    return f"{s['median']:.{digits}f} {unit} [{s['min']:.{digits}f}-{s['max']:.{digits}f}]"


def run_project(build, root, label, repeats, cores_all):
    rows = []
    for cores in (cores_all, 8, 2) if cores_all > 8 else (cores_all, 2):
        pin = [] if cores == cores_all else ["taskset", "-c", f"0-{cores - 1}"]
        t = tools(build, root, cores)
        names = list(t)
        times = {n: [] for n in names}
        rss = {n: [] for n in names}
        cpu = {n: [] for n in names}
        on_disk = {n: [] for n in names}
        rerun = []
        print(f"{label}, {cores} cores", flush=True)
        for rep in range(repeats):
            for n in names[rep % len(names):] + names[:rep % len(names)]:
                clean(root)
                settled()
                cmd, stdin = t[n]
                s, m, c = measured(pin + cmd, stdin)
                synced = time.perf_counter()
                os.sync()
                on_disk[n].append(s + time.perf_counter() - synced)
                times[n].append(s)
                rss[n].append(m)
                cpu[n].append(c)
                if n == "varnello-pack batch":
                    # Straight after our own run: nothing changed.
                    rerun.append(measured(pin + cmd)[0])
        # The batch's outputs against the single runs' and Pillow's.
        sample = sorted(glob.glob(os.path.join(root, "**", "*_ao.png"), recursive=True))[0][: -len("_ao.png")]
        clean(root)
        measured(pin + t["varnello-pack batch"][0])
        keep = sample + "_batch.png"
        shutil.copy(sample + "_ORM.png", keep)
        clean(root)
        measured(pin + t["xargs -P single runs"][0], t["xargs -P single runs"][1])
        same_bytes = open(keep, "rb").read() == open(sample + "_ORM.png", "rb").read()
        clean(root)
        measured(pin + t["Pillow multiprocessing"][0])
        pixels = same_pixels(keep, sample + "_ORM.png")
        os.remove(keep)
        clean(root)
        rows.append({"project": label, "cores": cores,
                     "tools": {n: {"time": summary(times[n]), "on_disk": summary(on_disk[n]), "rss": summary(rss[n]),
                                   "cpu": summary(cpu[n])} for n in names},
                     "rerun": summary(rerun), "same_bytes_as_single_run": same_bytes, "same_pixels_as_pillow": pixels})
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--small-sets", type=int, default=200)
    ap.add_argument("--large-sets", type=int, default=20)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    if not os.access(os.path.join(build, "varnello-pack"), os.X_OK):
        sys.exit(f"missing {build}/varnello-pack: build first (cmake -DCMAKE_BUILD_TYPE=Release)")
    for tool in ("taskset", "xargs"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")
    data = os.path.join(build, "bench-data", "batch")
    small = os.path.join(data, f"sets{a.small_sets}_1024")
    large = os.path.join(data, f"sets{a.large_sets}_4096")
    make_project(small, a.small_sets, 1024)
    make_project(large, a.large_sets, 4096)
    cores = len(os.sched_getaffinity(0))
    start_load = os.getloadavg()
    rows = run_project(build, small, f"{a.small_sets} sets of 1024x1024", a.repeats, cores)
    rows += run_project(build, large, f"{a.large_sets} sets of 4096x4096", a.repeats, cores)
    report(rows, cores, start_load)


def report(rows, cores, start_load):
    loads = [" ".join(f"{v:.1f}" for v in la) for la in (start_load, os.getloadavg())]
    print(f"\nvarnello-pack batch: {cores} cores usable ({os.cpu_count()} online), load average {loads[0]} "
          f"at the start, {loads[1]} at the end (other work on the machine skews every figure, the wall "
          "times most); median [min-max]")
    targets = []
    ours_name = "varnello-pack batch"
    for row in rows:
        print(f"\n{row['project']}, {row['cores']} cores")
        ours = row["tools"][ours_name]
        print(f"  {'tool':24} {'time to exit':>24} {'/ ours':>7} {'time to disk':>24} {'/ ours':>7} "
              f"{'peak RSS MiB':>22} {'CPU (user+sys)':>24} {'/ ours':>7}")
        for n, t in row["tools"].items():
            ratio = t["time"]["median"] / ours["time"]["median"]
            disk_ratio = t["on_disk"]["median"] / ours["on_disk"]["median"]
            cpu_ratio = t["cpu"]["median"] / ours["cpu"]["median"]
            print(f"  {n:24} {fmt(t['time']):>24} {ratio:6.2f}x {fmt(t['on_disk']):>24} {disk_ratio:6.2f}x "
                  f"{fmt(t['rss'], '', 0):>22} {fmt(t['cpu']):>24} {cpu_ratio:6.2f}x")
        rr = row["rerun"]["median"] / ours["time"]["median"]
        print(f"  {'re-run, nothing changed':24} {fmt(row['rerun']):>24} {'':>22} {rr * 100:10.1f}% of the first run")
        print(f"  outputs: same bytes as single runs: {'yes' if row['same_bytes_as_single_run'] else 'NO'}; "
              f"same pixels as Pillow's: {'yes' if row['same_pixels_as_pillow'] else 'NO'}")
        pillow_tools = row["tools"]["Pillow multiprocessing"]
        pillow = pillow_tools["time"]["median"] / ours["time"]["median"]
        pillow_disk = pillow_tools["on_disk"]["median"] / ours["on_disk"]["median"]
        xargs = row["tools"]["xargs -P single runs"]["time"]["median"] / ours["time"]["median"]
        need = 5.0 if row["cores"] >= 8 else 2.0
        c = row["cores"]
        targets.append((f"{row['project']}, {c} cores: {pillow_disk:.2f}x the Pillow script, until the outputs "
                        f"are on disk ({pillow:.2f}x to the exits) (>= {need}x)", pillow_disk >= need))
        targets.append((f"{row['project']}, {c} cores: {xargs:.2f}x the xargs loop (>= 1x)", xargs >= 1.0))
        # The re-run's allowance: 2% of the first run, or 20 ms where that is more.
        rerun_s = row["rerun"]["median"]
        allowed = max(0.02 * ours["time"]["median"], 0.020)
        targets.append((f"{row['project']}, {c} cores: re-run {rerun_s * 1000:.1f} ms, {rr * 100:.1f}% of the first "
                        f"run (<= 2% or 20 ms, whichever is more: {allowed * 1000:.0f} ms)", rerun_s <= allowed))
        if "4096" in row["project"]:
            peak = ours["rss"]["max"]
            targets.append((f"4096 project, {c} cores: peak memory {peak:.0f} MiB (<= 2048 MiB)", peak <= 2048))
    print("\nTargets")
    for text, ok in targets:
        print(f"  [{'met' if ok else 'NOT MET'}] {text}")


if __name__ == "__main__":
    main()
