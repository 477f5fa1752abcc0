# SPDX-License-Identifier: MIT
"""Whole runs drawn across what the readers accept, as input files: grids of one cell to a few hundred, output areas
equal, smaller, larger, empty or negative, radii from the lowest int to the largest, masks and failing draws."""

import math

import numpy as np

LOWEST_INT, LARGEST_INT = -(2**31), 2**31 - 1
# The smallest radius whose square no longer fits an int.
SQUARE_BEYOND_INT_RADIUS = 46341


def _side(random):
    bucket = random.integers(0, 20)
    if bucket < 2:
        return 1
    if bucket < 7:
        return int(random.integers(2, 10))
    if bucket < 14:
        return int(random.integers(10, 61))
    return int(random.integers(61, 301))


def _output_side(random, side):
    bucket = random.integers(0, 50)
    if bucket < 15:
        return side
    if bucket < 25:
        return int(random.integers(1, side)) if side > 1 else side
    if bucket < 40:
        return side + int(random.integers(1, 31))
    if bucket < 44:
        return 0
    if bucket < 49:
        return -int(random.integers(1, 6))
    return LOWEST_INT


def draw_case(seed, most_cells=60000, most_categories=98):
    """The fields of one run: the sample grid, the output area, the parameters, the mask and its contents' seed."""
    random = np.random.default_rng(seed)
    columns, rows = _side(random), _side(random)
    while columns * rows > most_cells:
        rows = max(1, rows // 2)
    density = random.integers(0, 20)
    sampled = (0 if density < 3 else 1000 if density < 5 else int(random.integers(1, 11)) if density < 10
               else int(random.integers(11, 201)) if density < 16 else int(random.integers(201, 1000)))
    output_columns, output_rows = _output_side(random, columns), _output_side(random, rows)
    kinds = random.integers(0, 10)
    categories = (int(random.integers(2, 6)) if kinds < 5 else int(random.integers(6, 31)) if kinds < 8
                  else int(random.integers(31, 99)))
    categories = min(categories, most_categories)
    # A probability file per category over the output area: kept to a few megabytes.
    output_cells = max(output_columns, 0) * max(output_rows, 0) + columns * rows
    while categories > 2 and output_cells * categories > 1500000:
        categories //= 2
    diagonal = round(math.hypot(columns, rows))
    radii = [LOWEST_INT, 0, 1, 2, 3, diagonal, max(columns, rows), SQUARE_BEYOND_INT_RADIUS, LARGEST_INT,
             int(random.integers(4, 31))]
    masks = random.integers(0, 4)
    mask = None if masks < 2 else "band" if masks == 2 else "cells"
    return dict(
        columns=columns, rows=rows, sampled=sampled, output_columns=output_columns, output_rows=output_rows,
        categories=categories,
        seed=int(random.integers(0, 1001)) if random.integers(0, 4) == 0 else int(random.integers(0, 2091026)),
        realizations=int(random.integers(1, 6)), cell_size=int(random.integers(1, 1001)),
        radius=radii[random.integers(0, 10)], mask=mask,
        mask_percent=0 if mask is None else int(random.integers(1, 101)),
        failing_draws=bool(random.integers(0, 5) == 0), contents=int(random.integers(0, 2**32)))


def _largest_useful_lag(case):
    if case["radius"] <= 1:
        return 0
    reach = case["radius"] - 1
    dx, dy = min(reach, case["columns"] - 1), min(reach, case["rows"] - 1)
    return int(math.sqrt(dx * dx + dy * dy) + 0.5)


def _runs(random, count, value):
    """`count` values as runs of repeated copies (r*v), as the free format allows."""
    parts, done = [], 0
    while done < count:
        run = min(count - done, int(random.integers(1, max(1, count // 3) + 1)))
        text = value()
        parts.append(text if run == 1 else f"{run}*{text}")
        done += run
    return " ".join(parts) + "\n"


def case_files(case, missing_lags=True):
    """PARAMETERS.TXT, SAMPLES.TXT and (with a mask) MASK.TXT of the case, by name. Failing
    draws come from zero probabilities and, with `missing_lags`, from lags left without a table."""
    random = np.random.default_rng(case["contents"])
    n = case["categories"]
    zero_chance = int(random.integers(1, 5)) if case["failing_draws"] else 0

    def probability():
        if random.integers(0, 10) < zero_chance:
            return "0"
        return f"{random.integers(1, 1001) / 1000:.3f}"

    records, record_count = [], 0
    for lag in range(1, _largest_useful_lag(case) + 2):
        if case["failing_draws"] and lag > 1 and random.integers(0, 10) == 0 and missing_lags:
            continue
        record_count += 1
        records.append(f"{lag}\n" + "".join(_runs(random, n, probability) for _ in range(n)))
    parameters = (f"{n} {case['seed']} {case['realizations']}\n"
                  f"{case['output_columns']} {case['output_rows']} {case['cell_size']}\n"
                  f"{record_count} {case['radius']}\n"
                  + _runs(random, n, lambda: str(int(random.integers(1, 101)))) + "".join(records))
    columns, rows, sampled = case["columns"], case["rows"], case["sampled"]
    extents = f"{columns} {rows}\n0 0\n"
    lines = []
    for _ in range(rows):
        parts, column = [], 0
        while column < columns:
            if random.integers(0, 1000) < sampled:
                parts.append(str(int(random.integers(1, n + 1))))
                column += 1
                continue
            run = 1
            while column + run < columns and random.integers(0, 1000) >= sampled:
                run += 1
            value = "0" if random.integers(0, 2) == 0 else "-9999"
            parts.append(value if run == 1 else f"{run}*{value}")
            column += run
        lines.append(" ".join(parts) + "\n")
    files = {"PARAMETERS.TXT": parameters, "SAMPLES.TXT": extents + "".join(lines)}
    if case["mask"] is not None:
        percent = case["mask_percent"]
        mask_lines = []
        for row in range(1, rows + 1):
            if case["mask"] == "band":
                inside = [abs(column - row * columns // rows) * 100 <= percent * columns
                          for column in range(1, columns + 1)]
            else:
                inside = list(random.integers(1, 101, columns) <= percent)
            mask_lines.append(" ".join("1" if value else "0" for value in inside) + "\n")
        files["MASK.TXT"] = extents + "".join(mask_lines)
    return files
