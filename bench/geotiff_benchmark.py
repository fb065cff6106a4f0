#!/usr/bin/env python3
"""The GeoTIFF output on the raster benchmark's job (an 8000 x 8000 1-bit
drawing placed into a 10000 x 10000 output): the whole mapotvar-batch run to
a Group 4 Cloud Optimized GeoTIFF against the same run to a BMP, the runs
paired and alternating; the two files' sizes; and, when GDAL is installed, the
three gdal_translate/gdaladdo steps that make the same kind of file from our
BMP, timed the same way. Both GeoTIFFs go through GDAL's COG validator.

    bench/geotiff_benchmark.py [BUILD_DIR] [RUNS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
VALIDATOR = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_cloud_optimized_geotiff.py"
G4 = ["-co", "TILED=YES", "-co", "BLOCKXSIZE=512", "-co", "BLOCKYSIZE=512", "-co", "COMPRESS=CCITTFAX4", "-co", "NBITS=1"]


def timed(commands):
    """Wall seconds and processor seconds (user and system, all threads) of the
    commands run one after the other."""
    start = time.perf_counter()
    cpu = 0.0
    for command in commands:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        if status != 0:
            sys.exit(f"failed: {' '.join(command)}\n{process.stderr.read().decode()}")
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def median(values):
    return sorted(values)[len(values) // 2]


def validated(name):
    # Debian's python3-gdal lives beside the system Python, whatever python3 is first in PATH.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    if not os.path.exists(VALIDATOR):
        return "validator not installed"
    result = subprocess.run([python, VALIDATOR, "-q", name], capture_output=True, text=True)
    return "valid COG" if result.returncode == 0 else "NOT a valid COG: " + (result.stdout + result.stderr).strip()


with tempfile.TemporaryDirectory(prefix="mapotvar-geotiff-bench-") as folder:
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-job"), folder], check=True, capture_output=True)
    batch = os.path.join(build, "bin", "mapotvar-batch")
    job = os.path.join(folder, "job.mvp")
    bmp, tif = os.path.join(folder, "out.bmp"), os.path.join(folder, "out.tif")
    ours_bmp = [batch, "-q", "-o", bmp, job]
    ours_tif = [batch, "-q", "-o", tif, job]
    have_gdal = shutil.which("gdal_translate") and shutil.which("gdaladdo")
    step1, step3 = os.path.join(folder, "t.tif"), os.path.join(folder, "gdal-cog.tif")
    gdal = [["gdal_translate", "-q", "-of", "GTiff"] + G4 + [bmp, step1],
            ["gdaladdo", "-q", "-r", "nearest", "--config", "COMPRESS_OVERVIEW", "CCITTFAX4",
             "--config", "NBITS_OVERVIEW", "1", step1, "2", "4", "8", "16"],
            ["gdal_translate", "-q", "-of", "GTiff"] + G4 + ["-co", "COPY_SRC_OVERVIEWS=YES", step1, step3]]

    timed([ours_bmp, ours_tif])  # warm the page cache
    bmp_times, tif_times, gdal_times = [], [], []
    for _ in range(runs):
        bmp_times.append(timed([ours_bmp]))
        tif_times.append(timed([ours_tif]))
        if have_gdal:
            gdal_times.append(timed(gdal))
    ratios = [t[0] / b[0] for b, t in zip(bmp_times, tif_times)]
    cpu_ratios = [t[1] / b[1] for b, t in zip(bmp_times, tif_times)]
    bmp_size, tif_size = os.path.getsize(bmp), os.path.getsize(tif)

    print(f"GeoTIFF output: 10000 x 10000 (100 Mpix), {runs} paired runs, alternating BMP, GeoTIFF"
          + (", GDAL" if have_gdal else ""))
    for name, results in (("BMP", bmp_times), ("GeoTIFF G4", tif_times)):
        walls, cpus = [r[0] for r in results], [r[1] for r in results]
        print(f"mapotvar-batch to {name:10} median {median(walls):6.3f} s  best {min(walls):6.3f} s"
              f"  processor {median(cpus):6.3f} s")
    print(f"GeoTIFF run / BMP run: median of pairs {median(ratios):.2f} (highest {max(ratios):.2f}; aim: at most 1.3);"
          f" processor time {median(cpu_ratios):.2f}")
    print(f"file sizes: BMP {bmp_size / 1e6:.2f} MB, GeoTIFF {tif_size / 1e6:.3f} MB, ratio {tif_size / bmp_size:.4f} (aim: at most 0.1)"
          f"; GeoTIFF {validated(tif)}")
    # The synthetic job is a dense grid of lines across the whole sheet; the
    # bundled example is a real sheet's kind of drawing.
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sheet.mvp")
    example_bmp, example_tif = os.path.join(folder, "example.bmp"), os.path.join(folder, "example.tif")
    timed([[batch, "-q", "-o", example_bmp, example], [batch, "-q", "-o", example_tif, example]])
    example_ratio = os.path.getsize(example_tif) / os.path.getsize(example_bmp)
    print(f"examples/sheet.mvp: BMP {os.path.getsize(example_bmp) / 1e3:.0f} kB, GeoTIFF {os.path.getsize(example_tif) / 1e3:.1f} kB,"
          f" ratio {example_ratio:.4f}")
    if have_gdal:
        gdal_size = os.path.getsize(step3)
        walls, cpus = [r[0] for r in gdal_times], [r[1] for r in gdal_times]
        print(f"GDAL's three steps from our BMP median {median(walls):6.3f} s  best {min(walls):6.3f} s"
              f"  processor {median(cpus):6.3f} s (after the BMP run; ours is the whole run:"
              f" {median([r[0] for r in tif_times]):.3f} s)")
        print(f"GDAL's file {gdal_size / 1e6:.3f} MB (ratio to the BMP {gdal_size / bmp_size:.4f}); {validated(step3)}")
    else:
        print("GDAL is not installed: no comparison")
    # Most of the GeoTIFF's extra time is Group 4 coding: our coder against
    # libtiff's on the same tiles.
    sys.stdout.flush()
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-group4"), bmp], check=True)
