#!/usr/bin/env python3
"""Crosses found, not clicked: synthetic map sheets (mapotvar-bench-crosses,
cached in BUILD/bench-sheets/) run through `mapotvar-batch --crosses STEP
--info --report -`, each report scored against the sheet's truth:

- found: present nodes with a used (enabled) cross of kind "found" within 2 px
  of the truth, of all present nodes;
- false: used crosses more than 2 px from their node's truth, or at a node that
  is torn away or not on the sheet, of all used crosses;
- RMS and largest location error (px) of the used crosses within 2 px;
- finding: processor time (user + system) of the --info --crosses run minus a
  plain --info run minus loading the picture (medians of paired runs);
- the whole run with --crosses STEP --transform piecewise against the
  three-point run of the same sheet (wall time, paired, alternating, median
  of the ratios).

A report's cross is matched to a truth node by its grid position. Until the
batch command has --crosses the script says so and ends with 0; --self-test
scores fake reports made from the truth with small noise, planted faults
included, and checks that the scoring counts them.

    bench/crosses_benchmark.py [BUILD_DIR] [--self-test] [--quick] [--runs N] [--seeds K] [--kinds N]
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

arguments = [a for i, a in enumerate(sys.argv[1:], 1) if not a.startswith("--") and sys.argv[i - 1] not in ("--runs", "--seeds", "--kinds")]
build = arguments[0] if arguments else "build"
self_test = "--self-test" in sys.argv
quick = "--quick" in sys.argv
runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 3

maker = os.path.join(build, "bin", "mapotvar-bench-crosses")
batch = os.path.join(build, "bin", "mapotvar-batch")
cache = os.path.join(build, "bench-sheets")
FALSE_PX = 2.0

# (scale, dpi, damage, seed). The 1:2000 sheet at 508 dpi is the time goal's
# 125-Mpx sheet (about 13200 x 10800 with its margins, 42 nodes).
SHEETS = [(1000, 400, "clean", 1), (1000, 508, "clean", 2), (1000, 600, "clean", 3), (2000, 508, "clean", 1),
          (1000, 400, "damaged", 1), (1000, 508, "damaged", 2), (1000, 600, "damaged", 3), (2000, 400, "damaged", 1)]
if quick:
    SHEETS = [(1000, 400, "clean", 1), (1000, 400, "damaged", 1)]
# --seeds K: the same kinds of sheet drawn from other seeds (K added to each),
# so that the figures are not those of one drawing.
if "--seeds" in sys.argv:
    offset = int(sys.argv[sys.argv.index("--seeds") + 1])
    SHEETS = [(scale, dpi, damage, seed + offset) for scale, dpi, damage, seed in SHEETS]
# --kinds N: every scale, density and damage (12 kinds), each drawn from N
# further seeds (101, 102, ...): a wider look than the standard eight.
if "--kinds" in sys.argv:
    count = int(sys.argv[sys.argv.index("--kinds") + 1])
    SHEETS = [(scale, dpi, damage, 100 + seed) for seed in range(1, count + 1) for scale in (1000, 2000)
              for dpi in (400, 508, 600) for damage in ("clean", "damaged")]
TIMED = (2000, 508, "clean", 1)
STARTS = ("rough", "frame")


def sheet_name(scale, dpi, damage, seed):
    return f"s{scale}-{dpi}dpi-{damage}-{seed}"


def ensure_sheet(sheet):
    """The sheet's truth, made first when it is missing or older than the maker."""
    name = sheet_name(*sheet)
    truth = os.path.join(cache, name + ".truth.json")
    if not os.path.exists(truth) or os.path.getmtime(truth) < os.path.getmtime(maker):
        scale, dpi, damage, seed = sheet
        subprocess.run([maker, cache, str(scale), str(dpi), damage, str(seed), "both"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(truth) as file:
        return json.load(file)


def node_key(grid):
    return (round(grid[0] * 1000), round(grid[1] * 1000))


def score(report, truth):
    """Counts and errors of one report against one truth."""
    nodes = {node_key(n["grid"]): n for n in truth["nodes"]}
    present = sum(1 for n in truth["nodes"] if n["present"])
    found_nodes, errors, false_used, used = set(), [], 0, 0
    for point in report.get("control_points", []):
        if point.get("kind") != "found" or not point.get("enabled"):
            continue
        used += 1
        node = nodes.get(node_key(point["grid"]))
        if node is None or not node["present"]:
            false_used += 1
            continue
        error = math.dist(point["picture"], node["picture"])
        if error > FALSE_PX:
            false_used += 1
        else:
            found_nodes.add(node_key(point["grid"]))
            errors.append(error)
    crosses = report.get("crosses") or {}
    return {"present": present, "found": len(found_nodes), "used": used, "false": false_used, "errors": errors,
            "start": crosses.get("start", "?")}


def fake_report(truth, rng):
    """What a good finder would report: every present node within 0.15 px
    (sigma per axis), plus one node missed, one cross 3 px off, one at a torn
    node when there is one, and a rejected candidate (disabled, not counted)."""
    points = []
    present = [n for n in truth["nodes"] if n["present"]]
    for k, node in enumerate(present):
        if k == 1:
            continue  # missed
        x, y = node["picture"]
        if k == 2:
            x += 3.0
        points.append({"kind": "found", "enabled": True, "status": "used", "score": 0.9, "grid": node["grid"],
                       "picture": [x + rng.gauss(0, 0.15), y + rng.gauss(0, 0.15)]})
    torn = [n for n in truth["nodes"] if not n["present"]]
    if torn:
        points.append({"kind": "found", "enabled": True, "status": "used", "score": 0.5, "grid": torn[0]["grid"],
                       "picture": torn[0]["picture"]})
    points.append({"kind": "found", "enabled": False, "status": "rejected", "reason": "look-alike", "score": 0.2,
                   "grid": present[0]["grid"], "picture": [0, 0]})
    return {"control_points": points, "crosses": {"step_m": truth["step_m"], "start": "self-test"}}, len(present), int(bool(torn))


def run_self_test():
    """Fake reports through the same scoring and table as the real ones; the
    planted faults must be counted exactly."""
    rng = random.Random(29)
    expected = {}

    def report_of(sheet, truth, start):
        report, present, torn = fake_report(truth, rng)
        expected[(sheet, start)] = {"present": present, "found": present - 2, "used": present - 1 + torn, "false": 1 + torn}
        return report, None

    sheets = SHEETS if quick else [SHEETS[0], SHEETS[4]]
    rows, kinds = score_sheets(sheets, report_of)
    print("crosses self-test: fake reports made from the truth (0.15 px noise, a miss, a 3-px cross, a torn node)")
    print_table(rows)
    print_goals(accuracy_goals(kinds))
    failures = []
    for sheet, start, s, _ in rows:
        for field, value in expected[(sheet, start)].items():
            if s[field] != value:
                failures.append(f"{sheet_name(*sheet)} {start}: {field} {s[field]}, expected {value}")
        # Noise of sigma 0.15 px per axis: an RMS distance near 0.21 px.
        if not 0.12 < rms_of(s["errors"]) < 0.3:
            failures.append(f"{sheet_name(*sheet)} {start}: RMS {rms_of(s['errors']):.3f} px, expected about 0.21")
    if failures:
        sys.exit("self-test failed:\n  " + "\n  ".join(failures))
    print("self-test passed: the scoring counts every planted fault")


def has_crosses():
    help_text = subprocess.run([batch, "--help"], capture_output=True, text=True).stdout
    return "--crosses" in help_text


def reports_of(stdout):
    found = []
    for line in stdout.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                found.append(json.loads(line))
            except json.JSONDecodeError:
                pass
    return [r for r in found if "control_points" in r]


def measured(command):
    """(wall seconds, status, stdout, stderr) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = process.communicate()
    return time.perf_counter() - start, process.returncode, stdout.decode(errors="replace"), stderr.decode(errors="replace")


def children_cpu():
    usage = os.times()
    return usage.children_user + usage.children_system


def run_cpu(command):
    """(processor seconds, wall seconds, status, stdout, stderr) of one run:
    the child is reaped by then, so its user and system time are in the
    process's children's times."""
    before = children_cpu()
    wall, status, stdout, stderr = measured(command)
    return children_cpu() - before, wall, status, stdout, stderr


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def print_table(rows):
    print(f"{'sheet':<26} {'start':<6} {'report says':<12} {'nodes':>5} {'found':>6} {'used':>5} {'false':>5} {'RMS px':>7} "
          f"{'max px':>7} {'find s':>7}")
    for sheet, start, s, seconds in rows:
        rms = math.sqrt(sum(e * e for e in s["errors"]) / len(s["errors"])) if s["errors"] else float("nan")
        largest = max(s["errors"]) if s["errors"] else float("nan")
        shown = f"{seconds:7.2f}" if seconds is not None else f"{'':>7}"
        print(f"{sheet_name(*sheet):<26} {start:<6} {str(s['start'])[:12]:<12} {s['present']:>5} {s['found']:>6} {s['used']:>5} {s['false']:>5} "
              f"{rms:7.3f} {largest:7.3f} {shown}")


def verdict(met):
    return "met" if met else "NOT met"


def batch_report(sheet, truth, start):
    """The batch command's report on the sheet from the start, or None (said
    why), and the finding's processor seconds (one run each: --info --crosses
    minus plain --info minus loading the picture)."""
    step = f"{truth['step_m']:g}"
    project = os.path.join(cache, f"{sheet_name(*sheet)}.{start}.mvp")
    seconds, _, status, stdout, stderr = run_cpu([batch, "-q", "--crosses", step, "--info", "--report", "-", project])
    seconds -= run_cpu([batch, "-q", "--info", project])[0]
    seconds -= run_cpu([maker, "--load", os.path.join(cache, sheet_name(*sheet) + ".tif")])[0]
    reports = reports_of(stdout)
    if not reports:
        # No report from --info: take the one of a whole run.
        with tempfile.TemporaryDirectory(prefix="mapotvar-crosses-") as folder:
            _, _, status, stdout, stderr = run_cpu([batch, "-q", "--crosses", step, "--transform", "piecewise",
                                                    "-o", os.path.join(folder, "out.bmp"), "--report", "-", project])
            reports = reports_of(stdout)
    if not reports:
        print(f"{sheet_name(*sheet)} {start}: no report (status {status}): {stderr.strip()[:300]}")
        return None, None
    return reports[0], seconds


def score_sheets(sheets, report_of):
    """Per sheet and start, and summed per kind (damage, start)."""
    rows, kinds = [], {}
    for sheet in sheets:
        truth = ensure_sheet(sheet)
        for start in STARTS:
            report, seconds = report_of(sheet, truth, start)
            s = score(report or {}, truth)
            rows.append((sheet, start, s, seconds))
            kind = kinds.setdefault((sheet[2], start), {"present": 0, "found": 0, "used": 0, "false": 0, "errors": []})
            for field in ("present", "found", "used", "false"):
                kind[field] += s[field]
            kind["errors"] += s["errors"]
    return rows, kinds


def rms_of(errors):
    return math.sqrt(sum(e * e for e in errors) / len(errors)) if errors else float("nan")


def accuracy_goals(kinds):
    """Prints the kinds' sums; returns the accuracy goals as (text, met)."""
    print(f"{'kind':<18} {'found':>17} {'false used':>14} {'RMS px':>7} {'max px':>7}")
    goals = []
    for (damage, start), k in sorted(kinds.items()):
        share = k["found"] / k["present"] if k["present"] else 0
        false_share = k["false"] / k["used"] if k["used"] else 0
        largest = max(k["errors"]) if k["errors"] else float("nan")
        print(f"{damage + ', ' + start:<18} {k['found']:>4}/{k['present']:<4} {100 * share:5.1f} % {k['false']:>3}/{k['used']:<4} "
              f"{100 * false_share:4.1f} % {rms_of(k['errors']):7.3f} {largest:7.3f}")
        goals.append((f"found, {damage}, {start} start: {100 * share:.1f} % (goal ≥ {99 if damage == 'clean' else 97} %)",
                      share >= (0.99 if damage == "clean" else 0.97)))
    used = sum(k["used"] for k in kinds.values())
    false_used = sum(k["false"] for k in kinds.values())
    errors = [e for k in kinds.values() for e in k["errors"]]
    goals.append((f"false ones used: {false_used}/{used} (goal ≤ 0.5 %)", used > 0 and false_used <= 0.005 * used))
    goals.append((f"location error: {rms_of(errors):.3f} px RMS (goal ≤ 0.3 px)", bool(errors) and rms_of(errors) <= 0.3))
    return goals


def print_goals(goals):
    for text, met in goals:
        print(f"  {text}: {verdict(met)}")


def time_goals():
    """The 125-Mpx sheet from its rough start: finding's processor time, and
    the whole run with --crosses and piecewise against the three-point run."""
    truth = ensure_sheet(TIMED)
    step = f"{truth['step_m']:g}"
    project = os.path.join(cache, f"{sheet_name(*TIMED)}.rough.mvp")
    picture = os.path.join(cache, f"{sheet_name(*TIMED)}.tif")
    finding, loading, plain_info, with_crosses = [], [], [], []
    ratios, three_walls, piecewise_walls, failed = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="mapotvar-crosses-") as folder:
        three = [batch, "-q", "-o", os.path.join(folder, "three.bmp"), project]
        piecewise = [batch, "-q", "--crosses", step, "--transform", "piecewise", "-o", os.path.join(folder, "pw.bmp"), project]
        run_cpu(three)  # warm the page cache
        for _ in range(runs):
            info = run_cpu([batch, "-q", "--info", project])
            found = run_cpu([batch, "-q", "--crosses", step, "--info", project])
            load = run_cpu([maker, "--load", picture])
            t3 = run_cpu(three)
            tp = run_cpu(piecewise)
            failed += [r[4].strip()[:300] for r in (info, found, load, t3, tp) if r[2] != 0]
            plain_info.append(info[0]), with_crosses.append(found[0]), loading.append(load[0])
            finding.append(found[0] - info[0] - load[0])
            three_walls.append(t3[1]), piecewise_walls.append(tp[1]), ratios.append(tp[1] / t3[1])
    if failed:
        print("time: a run failed, its figures mean nothing: " + failed[0])
    mpx = truth["width"] * truth["height"] / 1e6
    nodes = len(truth["nodes"])
    print(f"time: {sheet_name(*TIMED)} ({truth['width']} x {truth['height']}, {mpx:.0f} Mpx, {nodes} nodes), medians of {runs}: "
          f"--info {median(plain_info):.2f} s, --info --crosses {median(with_crosses):.2f} s, loading {median(loading):.2f} s "
          f"(processor); three-point run {median(three_walls):.2f} s, --crosses --transform piecewise {median(piecewise_walls):.2f} s (wall)")
    return [(f"finding: {median(finding):.2f} s processor time for {mpx:.0f} Mpx / {nodes} nodes (goal ≤ 0.5 s)",
             not failed and median(finding) <= 0.5),
            (f"whole run with --crosses and piecewise: {median(ratios):.2f}x the three-point run (goal ≤ 1.3x)",
             not failed and median(ratios) <= 1.3)]


def main():
    if not os.path.exists(maker):
        sys.exit(f"{maker} is missing: build the benchmarks first (make build)")
    os.makedirs(cache, exist_ok=True)
    if self_test:
        run_self_test()
        return
    if not has_crosses():
        print("crosses: mapotvar-batch has no --crosses yet; nothing to measure "
              "(bench/crosses_benchmark.py BUILD --self-test scores fake reports)")
        return
    rows, kinds = score_sheets(SHEETS, batch_report)
    print("crosses: synthetic sheets, scored against their truth (errors in picture pixels)")
    print_table(rows)
    goals = accuracy_goals(kinds)
    print_goals(goals + time_goals())


main()
