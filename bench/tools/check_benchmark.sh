#!/usr/bin/env bash
# Times `catfield-tools check` on 99 realizations of 500 x 500 cells with 20 categories
# SPDX-License-Identifier: MIT
# and lags up to 140 (search radius 100), on every processor the process may use.
# The realization files are written here in catfield's grid layout. Run by hand:
#   bench/tools/check_benchmark.sh build/tools/catfield-tools
set -euo pipefail
tool=$(realpath "${1:?path to catfield-tools}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
folder = sys.argv[1]
n, side, realizations, radius, lags = 20, 500, 99, 100, 140
random.seed(1)
with open(f"{folder}/PARAMETERS.TXT", "w") as f:
    f.write(f"{n} 12345 {realizations}\n{side} {side} 1\n{lags} {radius}\n")
    f.write(" ".join(["0.05"] * n) + "\n")
    for lag in range(1, lags + 1):
        stay = 0.05 + 0.95 * 0.9 ** lag
        f.write(f"{lag}\n")
        for a in range(n):
            f.write(" ".join(f"{stay if a == b else (1 - stay) / (n - 1):.6f}" for b in range(n)) + "\n")
header = f"ncols {side}\r\nnrows {side}\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize   1\r\nNODATA_value   -9999\r\n"
for r in range(1, realizations + 1):
    # Rectangular patches of random sizes and categories, a different field each time.
    sizes = (random.randint(5, 20), random.randint(5, 20))
    offsets = (random.randrange(20), random.randrange(20))
    codes = [random.randint(1, n) for _ in range(4096)]
    with open(f"{folder}/REALIZ{r:02d}.TXT", "w", newline="") as f:
        f.write(header)
        for row in range(side):
            pr = (row + offsets[0]) // sizes[0]
            f.write("  " + "".join(f"{codes[(pr * 61 + (col + offsets[1]) // sizes[1]) % 4096]:2d}" for col in range(side)) + "\r\n")
PY

cd "$work"
start=$(date +%s.%N)
"$tool" check --json check.json > table.txt
end=$(date +%s.%N)
printf 'check, 99 realizations of 500 x 500, 20 categories, lags 1..140, %d processors: %.2f s\n' \
  "$(nproc)" "$(echo "$end - $start" | bc)"
