#!/usr/bin/env python3
"""The raster benchmark: an 8000 x 8000 1-bit line drawing turned by 7 degrees
with unequal scales and a little shear, cut to a 10000 x 10000 output at 4
pixels per metre. Runs mapotvar-batch on it (whole process: start, load, run,
write) and, when GDAL is installed, gdalwarp on the same job, alternating the
runs (once for each vector path the processor has), and prints wall time,
output megapixels per second and peak memory; then the pass alone
(mapotvar-bench-pass) on every path the processor has, on that job and on
one whose crop reaches past the sheet; one thread against two on an
output 4,194,304 columns wide and 256 rows high; and the piecewise run over
a mesh of 8 x 8 cells against the three-point run.

    bench/raster_benchmark.py [BUILD_DIR] [RUNS]
"""
import os
import shutil
import subprocess
import sys
import tempfile

from measured_run import measure

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
OUTPUT_MEGAPIXELS = 100.0




def cpu_has(path):
    """Whether /proc/cpuinfo lists the instructions a pass needs."""
    try:
        flags = open("/proc/cpuinfo").read().split()
    except OSError:
        return False
    needs = {"avx512": {"avx2", "avx512f", "avx512bw", "avx512dq", "avx512vl"}, "avx2": {"avx2"}}[path]
    return needs <= set(flags)


def report(name, results):
    seconds = sorted(r[0] for r in results)
    best, median = seconds[0], seconds[len(seconds) // 2]
    peak = max(r[2] for r in results)
    print(f"{name:16} median {median:6.3f} s  best {best:6.3f} s  {OUTPUT_MEGAPIXELS / median:7.1f} Mpix/s  peak {peak:6.1f} MiB")
    return median


with tempfile.TemporaryDirectory(prefix="mapotvar-raster-bench-") as folder:
    gdal_lines = subprocess.run([os.path.join(build, "bin", "mapotvar-bench-job"), folder], check=True,
                                capture_output=True, text=True).stdout.splitlines()
    ours = [os.path.join(build, "bin", "mapotvar-batch"), "-q", os.path.join(folder, "job.mvp")]
    gdal = None
    if shutil.which("gdalwarp") and shutil.which("gdal_translate"):
        vrt = os.path.join(folder, "sheet.vrt")
        subprocess.run(["gdal_translate", "-q", "-of", "VRT"] + gdal_lines[0].split() + [os.path.join(folder, "sheet.bmp"), vrt],
                       check=True)
        gdal = ["gdalwarp", "-q", "-overwrite", "-order", "1", "-r", "near", "-et", "0"] + gdal_lines[1].split() + \
               ["-ot", "Byte", "-co", "NBITS=1", vrt, os.path.join(folder, "gdalwarp.tif")]

    measure(ours)  # warm the page cache
    # Every vector path this processor has, each run paired with the gdalwarp
    # run right after it; the paths take turns, so that a machine whose speed
    # drifts treats them alike.
    paths = [p for p in ("avx512", "avx2") if cpu_has(p)] or ["scalar"]
    print(f"job: 8000 x 8000 1-bit input, 10000 x 10000 output ({OUTPUT_MEGAPIXELS:.0f} Mpix), {runs} runs each, alternating;"
          f" this processor's default path: {paths[0]}")
    our_results = {path: [] for path in paths}
    gdal_results = {path: [] for path in paths}
    for _ in range(runs):
        for path in paths:
            os.environ["MAPOTVAR_PASS"] = path
            our_results[path].append(measure(ours))
            if gdal:
                gdal_results[path].append(measure(gdal))
    for path in paths:
        mine = report(f"ours, {path}", our_results[path])
        if gdal:
            theirs = report("gdalwarp", gdal_results[path])
            ratios = sorted(g[0] / o[0] for o, g in zip(our_results[path], gdal_results[path]))
            print(f"mapotvar-batch ({path} pass) is {theirs / mine:.1f} times as fast as gdalwarp "
                  f"(paired runs: median {ratios[len(ratios) // 2]:.1f}, lowest {ratios[0]:.1f})")
        else:
            print("gdalwarp is not installed: no comparison")
    del os.environ["MAPOTVAR_PASS"]
    # The pass alone, on every path the processor has, checked bit for bit.
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-pass"), folder], check=True)
    # The same with the crop reaching 1250 m past the sheet on one side: a
    # third of the output lies outside the picture, as crops often do.
    wide = os.path.join(folder, "wide")
    os.mkdir(wide)
    os.symlink(os.path.join(folder, "sheet.bmp"), os.path.join(wide, "sheet.bmp"))
    with open(os.path.join(folder, "job.mvp"), newline="") as source:
        lines = source.read().split("\r\n")
    first, last = lines[8].split()
    lines[8] = f"{float(first) - 1250:.3f} {last}"
    with open(os.path.join(wide, "job.mvp"), "w", newline="") as target:
        target.write("\r\n".join(lines))
    print("a third of the output outside the sheet:")
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-pass"), wide], check=True)
    # Thousands of tiles of few rows: the threads must cost nothing per tile.
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-pass"), "--wide", folder, str(max(runs, 5))], check=True)
    # A mesh of 128 triangles over the same job against its three-point run, in alternating pairs.
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-pass"), "--mesh", folder, str(max(runs, 7))], check=True)
