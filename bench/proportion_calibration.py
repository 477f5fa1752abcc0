# SPDX-License-Identifier: MIT
"""Figures of transitions' --match-proportions: shares before and after, held-out accuracy, time.

Runs with the Python package (PYTHONPATH=<build>/python/package) on the bundled examples and
on two public surveys that R packages carry: sp's meuse (soil and flooding frequency, 155
points, EPSG:28992, a 40 m grid) and gstat's jura (rock type, 359 points, km, a 50 m grid).
The surveys are exported to CSV with Rscript where they are missing (Debian: r-cran-sp,
r-cran-gstat). The study area of a survey is every cell within 4 cells of a point.

    PYTHONPATH=build/python/package CATFIELD_EXECUTABLE=build/catfield \
        /usr/bin/python3 bench/proportion_calibration.py [DATA_FOLDER] [--seeds]

For each data set and search radius 8 and 12 it prints the target proportions, the mean shares
of the study area over 10 realizations as estimated and as calibrated, the calibration's time
against one run of the calibrated inputs, and the share of held-out points whose most probable
class is right, with and without the calibration: 20 % of the points left out, over 10 splits.
The run the calibration is compared with is the library's run of the calibrated inputs in
memory (the calibration's own rounds are such runs) and, where CATFIELD_EXECUTABLE names the
program, the program's run of the written files in a fresh folder.

With --seeds it prints instead, for each data set and radius, in how many of the seeds in
SEEDS the calibration ends within the tolerance, and the rounds it took.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

import catfield

REALIZATIONS = 10
SPLITS = int(os.environ.get("SPLITS", "10"))
HELD_OUT = 0.2
SEEDS = (3, 11, 101, 1001, 4242, 7, 12345, 5, 13, 99, 2024, 31337)


def _export_surveys(folder):
    meuse, jura = os.path.join(folder, "meuse.csv"), os.path.join(folder, "jura.csv")
    if not os.path.exists(meuse) or not os.path.exists(jura):
        subprocess.run(["Rscript", "-e", f"""
            library(sp); data(meuse); write.csv(meuse[, c("x", "y", "soil", "ffreq")], "{meuse}", row.names = FALSE)
            library(gstat); data(jura)
            write.csv(rbind(jura.pred[, c("Xloc", "Yloc", "Rock")], jura.val[, c("Xloc", "Yloc", "Rock")]),
                      "{jura}", row.names = FALSE)"""], check=True)
    return meuse, jura


def _gridded(xs, ys, classes, cell, buffer_cells=4, margin=2):
    """Points on a grid of `cell` (row 0 at the top), the first point of a cell winning, and
    the study area of every cell within `buffer_cells` of a point."""
    xs, ys = np.asarray(xs, float), np.asarray(ys, float)
    x0, y1 = xs.min() - margin * cell, ys.max() + margin * cell
    columns = int(np.ceil((xs.max() + margin * cell - x0) / cell))
    rows = int(np.ceil((y1 - ys.min() + margin * cell) / cell))
    column, row = ((xs - x0) / cell).astype(int), ((y1 - ys) / cell).astype(int)
    mask = np.zeros((rows, columns), np.uint8)
    rr, cc = np.mgrid[0:rows, 0:columns]
    for c, r in zip(column, row):
        mask[(rr - r) ** 2 + (cc - c) ** 2 <= buffer_cells ** 2] = 1
    points = {}
    for c, r, k in zip(column, row, classes):
        points.setdefault((r, c), k)
    return points, mask


def data_sets(folder):
    """name -> (points {(row, column): class}, mask or None, seed)."""
    sets = {}
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    samples = np.asarray(catfield.read_folder(examples).samples)
    points = {(r, c): int(samples[r, c]) for r, c in zip(*np.nonzero(samples > 0))}
    sets["examples"] = (samples.shape, points, None, 12345)
    mask = np.asarray(catfield._catfield.read_sample_grid(os.path.join(examples, "floodplain", "MASK.TXT"), 1))
    sets["examples/floodplain"] = (samples.shape, {p: k for p, k in points.items() if mask[p]}, mask, 12345)
    gis = os.path.join(examples, "gis")
    grid = catfield.read_points(os.path.join(gis, "points.csv"), "class", like=os.path.join(gis, "landcover.asc"),
                                classes=os.path.join(gis, "classes.csv"))
    s = np.asarray(grid.samples)
    sets["examples/gis"] = (s.shape, {(r, c): int(s[r, c]) for r, c in zip(*np.nonzero(s > 0))},
                            None if grid.mask is None else np.asarray(grid.mask), 7)
    meuse, jura = _export_surveys(folder)
    rows = list(csv.DictReader(open(meuse)))
    for column in ("soil", "ffreq"):
        points, mask = _gridded([r["x"] for r in rows], [r["y"] for r in rows], [int(r[column]) for r in rows], 40.0)
        sets["meuse " + column] = (mask.shape, points, mask, 7)
    rows = list(csv.DictReader(open(jura)))
    names = sorted({r["Rock"] for r in rows}, key=["Argovian", "Kimmeridgian", "Sequanian", "Portlandian",
                                                   "Quaternary"].index)
    points, mask = _gridded([r["Xloc"] for r in rows], [r["Yloc"] for r in rows],
                            [names.index(r["Rock"]) + 1 for r in rows], 0.05)
    sets["jura rock"] = (mask.shape, points, mask, 7)
    return sets


def _samples(shape, points):
    samples = np.zeros(shape, np.int32)
    for (r, c), k in points.items():
        samples[r, c] = k
    return samples


def _area_shares(result, mask, n):
    area = np.ones(result.most_probable.shape, bool) if mask is None else mask.astype(bool)
    shares = [[(np.asarray(x)[area] == k + 1).mean() for k in range(n)]
              for x, ok in zip(result.realizations, result.valid) if ok]
    return np.mean(shares, axis=0)


def _report_seconds(report):
    for line in report.splitlines():
        if "the calibration took" in line:
            words = line.split()
            return float(words[3]), float(words[5])
    return float("nan"), float("nan")


def _program_seconds(inputs):
    program = os.environ.get("CATFIELD_EXECUTABLE")
    if not program:
        return float("nan")
    folder = tempfile.mkdtemp(prefix="calibration-run-")
    try:
        inputs.write(folder)
        start = time.perf_counter()
        subprocess.run([program], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(folder)


def shares_and_time(shape, points, mask, seed, radius):
    samples = _samples(shape, points)
    plain = catfield.estimate(samples, mask=mask, search_radius=radius, realizations=REALIZATIONS, seed=seed)
    start = time.perf_counter()
    matched = catfield.estimate(samples, mask=mask, search_radius=radius, realizations=REALIZATIONS, seed=seed,
                                match_proportions=True)
    estimate_seconds = time.perf_counter() - start
    n = plain.proportions.size
    target = np.asarray(plain.proportions, float) / float(np.sum(plain.proportions))
    start = time.perf_counter()
    after = catfield.simulate(matched)
    run_seconds = time.perf_counter() - start
    before = _area_shares(catfield.simulate(plain), mask, n)
    after = _area_shares(after, mask, n)
    calibration, ratio = _report_seconds(matched.estimate_report)
    tolerance = np.maximum(0.01, 0.15 * target)
    rounds = _rounds(matched.estimate_report)
    return target, before, after, bool(np.all(np.abs(after - target) <= tolerance)), calibration, ratio, \
        rounds, run_seconds, _program_seconds(matched)


def held_out_accuracy(shape, points, mask, seed, radius):
    keys = sorted(points)
    right = {False: [], True: []}
    for split in range(SPLITS):
        order = np.random.default_rng(1000 + split).permutation(len(keys))
        held = [keys[i] for i in order[:int(round(HELD_OUT * len(keys)))]]
        kept = {p: points[p] for p in keys if p not in set(held)}
        samples = _samples(shape, kept)
        for match in (False, True):
            inputs = catfield.estimate(samples, mask=mask, search_radius=radius, realizations=REALIZATIONS,
                                       seed=seed, match_proportions=match)
            best = catfield.simulate(inputs, keep_realizations=False).most_probable
            right[match].append(np.mean([best[p] == points[p] for p in held]))
    difference = np.asarray(right[True]) - np.asarray(right[False])
    # The standard error of the mean paired difference over the splits.
    return np.mean(right[False]), np.mean(right[True]), np.std(difference, ddof=1) / np.sqrt(len(difference))


def _rounds(report):
    return report.count("\n", report.find("  target"), report.find("  column weights")) - 1


def convergence_over_seeds(sets):
    within_all, runs_all = 0, 0
    for name, (shape, points, mask, _) in sets.items():
        samples = _samples(shape, points)
        for radius in (8, 12):
            within, rounds, missed = 0, [], []
            for seed in SEEDS:
                report = catfield.estimate(samples, mask=mask, search_radius=radius, realizations=REALIZATIONS,
                                           seed=seed, match_proportions=True).estimate_report
                ok = "every category is within the tolerance" in report or "written unchanged" in report
                within += ok
                rounds.append(_rounds(report))
                if not ok:
                    missed.append(seed)
            within_all, runs_all = within_all + within, runs_all + len(SEEDS)
            print(f"{name}, radius {radius}: within the tolerance for {within} of {len(SEEDS)} seeds, rounds "
                  + " ".join(map(str, rounds)) + (f"; missed with seed {', '.join(map(str, missed))}" if missed else ""),
                  flush=True)
    print(f"all: {within_all} of {runs_all}")


def main():
    arguments = [a for a in sys.argv[1:] if a != "--seeds"]
    folder = arguments[0] if arguments else os.path.join("build", "calibration-data")
    os.makedirs(folder, exist_ok=True)
    warnings.simplefilter("ignore")
    if "--seeds" in sys.argv[1:]:
        convergence_over_seeds(data_sets(folder))
        return
    for name, (shape, points, mask, seed) in data_sets(folder).items():
        for radius in (8, 12):
            target, before, after, ok, calibration, ratio, rounds, run_seconds, program_seconds = \
                shares_and_time(shape, points, mask, seed, radius)
            plain, matched, error = held_out_accuracy(shape, points, mask, seed, radius)
            print(f"{name}, radius {radius}: {len(points)} points, {'within' if ok else 'NOT within'} the tolerance")
            print("  target      " + " ".join(f"{v:.3f}" for v in target))
            print("  estimated   " + " ".join(f"{v:.3f}" for v in before))
            print("  calibrated  " + " ".join(f"{v:.3f}" for v in after))
            print(f"  calibration {rounds} rounds, {calibration:.3f} s = {ratio:.1f} x its own run of the written "
                  f"tables; a run in memory {run_seconds:.3f} s, the program's run {program_seconds:.3f} s "
                  f"({calibration / program_seconds:.1f} x)")
            print(f"  held-out most probable class right: {plain:.3f} without, {matched:.3f} with "
                  f"({matched - plain:+.3f} ± {error:.3f})", flush=True)


if __name__ == "__main__":
    main()
