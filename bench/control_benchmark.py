#!/usr/bin/env python3
"""Control points in the batch command: the raster benchmark's 100-Mpx job
(mapotvar-bench-job) run with a 7 x 7 lattice of points over the sheet, a
smooth distortion of about a pixel on them, as `--transform affine` and
`--transform piecewise`, each paired with the three-point run of the same job
(alternating, so a machine whose speed drifts treats them alike). Prints the
medians and the paired ratios (goals: affine within 1.02x, piecewise within
1.15x of the three-point run), and the medians of the processor time.

    bench/control_benchmark.py [BUILD_DIR] [RUNS]
"""
import math
import os
import subprocess
import sys
import tempfile

from measured_run import measure

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def three_point(grids, pictures):
    """grid -> picture through A, B and C, as (X, Y) -> (x, y)."""
    (x1, y1), (x2, y2), (x3, y3) = grids
    det = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)
    coefficients = []
    for axis in range(2):
        p1, p2, p3 = (p[axis] for p in pictures)
        a = ((p2 - p1) * (y3 - y1) - (p3 - p1) * (y2 - y1)) / det
        b = ((x2 - x1) * (p3 - p1) - (x3 - x1) * (p2 - p1)) / det
        coefficients.append((a, b, p1 - a * x1 - b * y1))
    return lambda X, Y: tuple(a * X + b * Y + c for a, b, c in coefficients)


def lattice_points(project, points_file):
    lines = open(project, newline="").read().split("\r\n")
    pictures = [tuple(map(float, lines[k].split())) for k in (2, 3, 4)]
    grids = [tuple(map(float, lines[k].split())) for k in (5, 6, 7)]
    x_from, x_to = map(float, lines[8].split())
    y_from, y_to = map(float, lines[9].split())
    place = three_point(grids, pictures)
    rows = []
    for j in range(7):
        for i in range(7):
            # Inside the sheet's own picture (8000 x 8000): the lattice spans the middle of the crop.
            X = x_from + (x_to - x_from) * (0.2 + 0.1 * i)
            Y = y_from + (y_to - y_from) * (0.2 + 0.1 * j)
            x, y = place(X, Y)
            x += 0.8 * math.sin(0.9 * i) * math.cos(0.7 * j)
            y += 0.6 * math.cos(1.1 * i + 0.3 * j)
            rows.append(f"{-X!r},{-Y!r},{x + 0.5!r},{-(y + 0.5)!r},1")
    with open(points_file, "w") as out:
        out.write("#CRS: EPSG:5514\nmapX,mapY,sourceX,sourceY,enable\n" + "\n".join(rows) + "\n")


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


with tempfile.TemporaryDirectory(prefix="mapotvar-control-bench-") as folder:
    subprocess.run([os.path.join(build, "bin", "mapotvar-bench-job"), folder], check=True, capture_output=True)
    project = os.path.join(folder, "job.mvp")
    points = os.path.join(folder, "lattice.points")
    lattice_points(project, points)
    batch = [os.path.join(build, "bin", "mapotvar-batch"), "-q"]
    three = batch + [project]
    kinds = {"affine": batch + ["--transform", "affine", "--points", points, project],
             "piecewise": batch + ["--transform", "piecewise", "--points", points, project]}
    info = subprocess.run(batch + ["--info", "--transform", "piecewise", "--points", points, project],
                          check=True, capture_output=True, text=True).stdout
    print("job: 10000 x 10000 output (100 Mpix), 7 x 7 points; " + next(l for l in info.splitlines() if l.startswith("Síť")))
    measure(three)  # warm the page cache
    results = {kind: ([], [], [], []) for kind in kinds}
    for _ in range(runs):
        for kind, command in kinds.items():
            for k, run in enumerate((measure(three), measure(command))):
                results[kind][k].append(run[0])
                results[kind][k + 2].append(run[1])
    goals = {"affine": 1.02, "piecewise": 1.15}
    for kind, (base, mine, baseCpu, mineCpu) in results.items():
        ratios = [m / b for b, m in zip(base, mine)]
        print(f"{kind:10} median {median(mine):6.3f} s against three points {median(base):6.3f} s: "
              f"paired ratio median {median(ratios):.3f} (lowest {min(ratios):.3f}, goal {goals[kind]:.2f})")
        # Most of a run's wall time is waiting for the output to reach the disk, which a busy machine stretches.
        print(f"{'':10} processor time median {median(mineCpu):6.3f} s against {median(baseCpu):6.3f} s")
