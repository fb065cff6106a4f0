#!/usr/bin/env python3
"""What every run pays before its work: mapotvar-batch --version, the bundled
example to a BMP, and the raster benchmark's 100-Mpix job, each with its wall
time and peak memory; and the shared libraries the command loads. Given a
second build (BEFORE_BUILD_DIR), each command runs on both in pairs, the order
turning every round (A B, B A, ...) so that a machine whose speed drifts
treats both alike, and the paired medians are set against the 1.05 goal.

    bench/startup_benchmark.py [BUILD_DIR] [BEFORE_BUILD_DIR] [RUNS]
"""
import os
import subprocess
import sys
import tempfile

from measured_run import measure

GOAL = 1.05
build = sys.argv[1] if len(sys.argv) > 1 else "build"
before = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 31
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def batch(folder):
    return os.path.join(folder, "bin", "mapotvar-batch")


def libraries(program):
    """The shared objects the dynamic loader maps for program (as ldd lists
    them, without the kernel's vdso)."""
    listing = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in listing.splitlines() if "=>" in line or line.strip().startswith("/")]


def median(values):
    return sorted(values)[len(values) // 2]


def paired(name, commands, rounds):
    """commands: one per build; every round runs each once, the order turning."""
    for command in commands:
        measure(command)  # the page cache warm for both
    results = [[] for _ in commands]
    for k in range(rounds):
        order = range(len(commands)) if k % 2 == 0 else reversed(range(len(commands)))
        for i in order:
            results[i].append(measure(commands[i]))
    line = f"{name:22}"
    for label, measured in zip(("now", "before"), results):
        line += (f"  {label} {1000 * median([m[0] for m in measured]):7.1f} ms"
                 f" (processor {1000 * median([m[1] for m in measured]):6.1f} ms) {max(m[2] for m in measured):6.1f} MiB")
    print(line)
    if len(commands) == 2:
        ratios = [a[0] / b[0] for a, b in zip(*results)]
        ratio = median(ratios)
        cpu = median([a[1] / b[1] for a, b in zip(*results) if b[1] > 0])
        memory = median([a[2] / b[2] for a, b in zip(*results)])
        verdict = "within" if ratio <= GOAL else "NOT within"
        print(f"{'':22}  now / before: time {ratio:.3f} (paired median of {rounds}; lowest {min(ratios):.3f},"
              f" highest {max(ratios):.3f}), processor {cpu:.3f}, memory {memory:.3f}: {verdict} {GOAL}")


def loader_cycles(program, rounds=11):
    """The dynamic loader's own start-up (mapping and relocating every
    library), in processor cycles as it counts them: a figure that a busy
    machine hardly moves. Median of rounds."""
    counts = []
    for _ in range(rounds):
        output = subprocess.run([program, "--version"], env=dict(os.environ, LD_DEBUG="statistics"),
                                capture_output=True, text=True).stderr
        for line in output.splitlines():
            if "total startup time in dynamic loader" in line:
                counts.append(int(line.split(":")[-1].split()[0]))
    return median(counts) if counts else 0


def main():
    builds = [build] + ([before] if before else [])
    for folder in builds:
        found = libraries(batch(folder))
        print(f"{batch(folder)}: {len(found)} shared libraries,"
              f" dynamic loader {loader_cycles(batch(folder)) / 1e6:.1f} million cycles")
    if before:
        mine, theirs = set(libraries(batch(build))), set(libraries(batch(before)))
        if mine - theirs:
            print("  only now:   ", " ".join(sorted(os.path.basename(n) for n in mine - theirs)))
        if theirs - mine:
            print("  only before:", " ".join(sorted(os.path.basename(n) for n in theirs - mine)))
    print(f"{runs} rounds{', each build once a round, the order turning' if before else ''}; medians"
          " (the machine may be shared: compare the paired ratio, not the times of two calls)")
    example = os.path.join(source, "examples", "sheet.mvp")
    with tempfile.TemporaryDirectory(prefix="mapotvar-startup-bench-") as folder:
        paired("--version", [[batch(b), "--version"] for b in builds], runs)
        paired("example to a BMP",
               [[batch(b), "-q", "-o", os.path.join(folder, f"sheet-{k}.bmp"), example] for k, b in enumerate(builds)],
               runs)
        # The 100-Mpix job: start-up is a small part of it, so fewer rounds.
        subprocess.run([os.path.join(build, "bin", "mapotvar-bench-job"), folder], check=True, stdout=subprocess.DEVNULL)
        job = os.path.join(folder, "job.mvp")
        paired("raster job (100 Mpx)",
               [[batch(b), "-q", "-o", os.path.join(folder, f"job-{k}.bmp"), job] for k, b in enumerate(builds)],
               max(5, runs // 2))


main()
