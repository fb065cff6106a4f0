#!/usr/bin/env python3
"""Small hostile pictures through the batch command: every file of the shared
test corpus's bombs/ folder and every regression input kept for the picture
readers (tests/fuzz/regressions/), each as the picture of a tiny project
(a 10 x 10 output). Prints, per file, processor time (user and system),
wall time, peak memory (GNU time's maximum resident set) and the outcome
(loaded, or the first line of the refusal), and at the end whether all stayed
within the goal: decided within 0.5 s and 300 MB. The goal is judged on
processor time, which on an idle machine is the wall time of this
single-threaded work and on a shared one is not inflated by the others.

    bench/bombs.py [BUILD_DIR] [FILE...]
"""
import os
import shutil
import subprocess
import sys
import tempfile

SECONDS_GOAL = 0.5
MEGABYTES_GOAL = 300
PICTURE_FOLDERS = ("bmp", "ico", "gif", "jpeg", "wmf", "emf", "png", "tiff", "picture")

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build")
batch = os.path.join(build, "bin", "mapotvar-batch")
gnu_time = shutil.which("time", path="/usr/bin:/bin")
if not gnu_time:
    sys.exit("GNU time is needed (Debian package \"time\")")


def inputs():
    if len(sys.argv) > 2:
        return sys.argv[2:]
    files = []
    bombs = os.path.join(source, "..", "shared", "testdata", "bombs")
    if os.path.isdir(bombs):
        files += [os.path.join(bombs, f) for f in sorted(os.listdir(bombs)) if f != "README.md"]
    regressions = os.path.join(source, "tests", "fuzz", "regressions")
    for folder in PICTURE_FOLDERS:
        path = os.path.join(regressions, folder)
        if os.path.isdir(path):
            files += [os.path.join(path, f) for f in sorted(os.listdir(path))]
    return files


# A 10 x 10 output at one pixel a metre: the run itself costs nothing, so the
# figures are those of deciding on the picture.
PROJECT = "\r\n".join([
    "{picture}", "out.bmp",
    "0.000 0.000", "10.000 0.000", "0.000 10.000",
    "1000.000 1000.000", "990.000 1000.000", "1000.000 1010.000",
    "990.000 1000.000", "1000.000 1010.000",
    "1", "", "A B C", ""])

# The extension a regression input is read with: its own, or that of its
# folder (the jpeg folder holds .jpg files, extensionless fuzzer finds too).
EXTENSION_OF_FOLDER = {"jpeg": "jpg"}

failures = 0
with tempfile.TemporaryDirectory(prefix="mapotvar-bombs-") as folder:
    print(f"{'file':58} {'cpu':>6} {'wall':>6} {'peak':>7}  outcome")
    for path in inputs():
        name = os.path.basename(path)
        extension = os.path.splitext(name)[1].lstrip(".").lower()
        if not extension:
            parent = os.path.basename(os.path.dirname(path))
            extension = EXTENSION_OF_FOLDER.get(parent, parent)
        picture = os.path.join(folder, "picture." + extension)
        if os.path.lexists(picture):
            os.remove(picture)
        os.symlink(os.path.abspath(path), picture)
        project = os.path.join(folder, "job.mvp")
        with open(project, "w", newline="") as out:
            out.write(PROJECT.format(picture="picture." + extension))
        report = os.path.join(folder, "time.txt")
        run = subprocess.run([gnu_time, "-f", "%e %U %S %M", "-o", report, batch, "-q", project],
                             capture_output=True, text=True)
        wall, user, system, kilobytes = open(report).read().split()[-4:]
        wall, seconds, megabytes = float(wall), float(user) + float(system), int(kilobytes) / 1024
        if run.returncode == 0:
            outcome = "loaded"
        elif run.returncode == 1:
            lines = [line for line in run.stderr.splitlines() if line.strip()]
            outcome = "refused: " + (lines[0] if lines else "")
            if len(lines) > 1:
                outcome += f" (+{len(lines) - 1} more lines on stderr)"
        else:
            outcome = f"exit {run.returncode}: {run.stderr.strip()[:80]}"
        within = seconds <= SECONDS_GOAL and megabytes <= MEGABYTES_GOAL and run.returncode in (0, 1)
        failures += not within
        shown = os.path.relpath(path, source) if not os.path.relpath(path, source).startswith("../..") else path
        print(f"{shown[-58:]:58} {seconds:5.2f}s {wall:5.2f}s {megabytes:5.0f}MB  {'' if within else 'OVER GOAL '}{outcome[:110]}")

print(f"{'all within' if failures == 0 else str(failures) + ' over'} {SECONDS_GOAL} s and {MEGABYTES_GOAL} MB")
sys.exit(1 if failures else 0)
