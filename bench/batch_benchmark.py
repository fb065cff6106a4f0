#!/usr/bin/env python3
"""The batch benchmark: SHEETS sheets of a 25-megapixel job (the raster
benchmark's 8000 x 8000 drawing cut to 5000 x 5000 at 2 pixels per metre),
run by one mapotvar-batch call over a list (-j from the machine) against a
shell loop of single calls, in turns (A, B, A, B, ...). Prints sheets a
minute, CPU use against all cores, and the peak memory of each.

    bench/batch_benchmark.py [BUILD_DIR] [SHEETS] [RUNS]
"""
import os
import shutil
import subprocess
import sys
import tempfile

from measured_run import measure

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sheets = int(sys.argv[2]) if len(sys.argv) > 2 else 100
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
program = os.path.abspath(os.path.join(build, "bin", "mapotvar-batch"))
cores = os.cpu_count() or 1




def main():
    folder = tempfile.mkdtemp(prefix="mapotvar-batch-bench-")
    try:
        subprocess.run([os.path.join(build, "bin", "mapotvar-bench-job"), folder], check=True, stdout=subprocess.DEVNULL)
        lines = open(os.path.join(folder, "job.mvp"), "rb").read().split(b"\r\n")
        lines[0] = b"sheet.bmp"
        lines[10] = b"2"  # 5000 x 5000 output pixels
        projects = []
        for k in range(sheets):
            lines[1] = b"out-%03d.bmp" % k
            name = os.path.join(folder, "sheet-%03d.mvp" % k)
            open(name, "wb").write(b"\r\n".join(lines))
            projects.append(name)
        listing = os.path.join(folder, "list")
        open(listing, "w").write("\n".join(projects) + "\n")
        loop = os.path.join(folder, "loop.sh")
        open(loop, "w").write(f'while read -r p; do "{program}" -q "$p" || exit 1; done < "{listing}"\n')

        variants = {
            "one call, -j": [program, "-q", "--list", listing],
            "shell loop": ["bash", loop],
        }
        results = {name: [] for name in variants}
        for _ in range(runs):
            for name, command in variants.items():
                results[name].append(measure(command))
        print(f"{sheets} sheets of 5000 x 5000 (25 Mpx) from an 8000 x 8000 picture, {cores} cores, "
              f"{runs} runs each in turns (the machine may be shared: figures drift)")
        for name, measured in results.items():
            walls = sorted(m[0] for m in measured)
            median = walls[len(walls) // 2]
            cpu = sorted(m[1] / m[0] for m in measured)[len(measured) // 2]
            peak = max(m[2] for m in measured)
            print(f"  {name:14} {sheets * 60 / median:7.1f} sheets a minute (median {median:6.2f} s)  "
                  f"CPU {100 * cpu / cores:5.1f} % of all cores  peak {peak:6.1f} MiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
