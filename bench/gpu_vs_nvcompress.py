#!/usr/bin/python3
"""GPU-ready outputs against NVIDIA Texture Tools (nvcompress, Debian's
libnvtt-bin), side by side in one run, on a texture-like ORM map.

    bench/gpu_vs_nvcompress.py [--build DIR] [--size N] [--repeats N] [--threads N,N]

Writes the role maps (bench/gpu_textures.py) and their ORM map into
DIR/bench-gpu once, then for each format times
  - our encoder alone (DIR/bench/gpu_encode, top level, median of repeats),
  - the whole `varnello-pack ... -o map.dds --gpu F --mips none` run, and
  - the whole `nvcompress -nocuda -F -nomips` run (one core: it has no threads),
interleaved, and scores every file by OpenImageIO's decode against the map.
BC5 is scored on a two-channel map (R, G), BC4 on one texture channel (and
not against nvcompress, whose BC4 encodes the alpha channel). Also prints
each encoder's single-thread time, the figure a loaded machine disturbs least.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def psnr(src, out, channels):
    r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gpu_psnr.py"), src, out, str(channels)],
                       check=True, capture_output=True, text=True)
    return float(r.stdout)


def timed(cmd, env=None):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, capture_output=True, env=env)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--threads", default="15,2")
    args = ap.parse_args()
    pack = os.path.abspath(os.path.join(args.build, "varnello-pack"))
    encode = os.path.abspath(os.path.join(args.build, "bench", "gpu_encode"))
    data = os.path.abspath(os.path.join(args.build, "bench-gpu"))
    os.makedirs(data, exist_ok=True)
    tex = lambda n: os.path.join(data, f"tex_{n}.png")
    if not os.path.exists(tex("metallic")):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gpu_textures.py"), data, str(args.size)], check=True)
    maps = {3: os.path.join(data, "orm.png"), 2: os.path.join(data, "ao_rough.png"), 1: os.path.join(data, "ao.png")}
    subprocess.run([pack, "-r", tex("ao"), "-g", tex("roughness"), "-b", tex("metallic"), "-o", maps[3]], check=True)
    subprocess.run([pack, "-r", tex("ao"), "-g", tex("roughness"), "-o", maps[2]], check=True)
    subprocess.run([pack, "-r", tex("ao"), "-o", maps[1]], check=True)
    threads = [int(t) for t in args.threads.split(",")]
    mpx = args.size * args.size / 1e6
    # format, channels of the map it is scored on
    rows = [("bc1", 3), ("bc3", 3), ("bc5", 2), ("bc4", 1), ("bc7", 3)]
    print(f"{args.size}x{args.size}, medians of {args.repeats}; PSNR by OpenImageIO over the map's channels")
    print(f"{'format':7} {'ours dB':>8} {'nv dB':>7}  " + "  ".join(f"enc@{t:<2} s  run@{t:<2} s" for t in threads) +
          "   nv run s  Mpx/s@" + str(threads[0]) + "  enc@1 s")
    for fmt, ch in rows:
        src = maps[ch]
        planes = ["-r", f"{src}:r"] + (["-g", f"{src}:g"] if ch > 1 else []) + (["-b", f"{src}:b"] if ch > 2 else [])
        ours = os.path.join(data, f"ours_{fmt}.dds")
        nv = os.path.join(data, f"nv_{fmt}.dds")
        enc, run = {t: [] for t in threads}, {t: [] for t in threads}
        nv_run = []
        for _ in range(args.repeats):
            for t in threads:
                env = dict(os.environ, OMP_NUM_THREADS=str(t))
                out = subprocess.run([encode, src, os.path.join(data, f"enc{t}"), "1", fmt], check=True,
                                     capture_output=True, text=True, env=env).stdout
                enc[t].append(float(out.splitlines()[-1].split()[1]))
                run[t].append(timed([pack] + planes + ["--gpu", fmt, "--mips", "none", "-o", ours], env))
            # nvcompress 2.0 has no BC7, and its BC4 takes the alpha channel.
            if fmt not in ("bc7", "bc4"):
                nv_run.append(timed(["nvcompress", "-nocuda", "-" + fmt, "-nomips", src, nv]))
        env1 = dict(os.environ, OMP_NUM_THREADS="1")
        single = subprocess.run([encode, src, os.path.join(data, "enc1"), "3", fmt], check=True, capture_output=True,
                                text=True, env=env1).stdout
        one = float(single.splitlines()[-1].split()[1])
        ours_db = psnr(src, ours, ch)
        nv_db = psnr(src, nv, ch) if nv_run else float("nan")
        cells = "  ".join(f"{statistics.median(enc[t]):8.3f}  {statistics.median(run[t]):8.3f}" for t in threads)
        nv_cell = f"{statistics.median(nv_run):8.3f}" if nv_run else "       -"
        print(f"{fmt:7} {ours_db:8.2f} {nv_db:7.2f}  {cells}   {nv_cell}  {mpx / statistics.median(enc[threads[0]]):6.1f}"
              f"  {one:7.3f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
