#!/usr/bin/env bash
# Times `catfield-tools transitions` on the two workloads it is meant to handle quickly:
# SPDX-License-Identifier: MIT
# 5000 sampled cells in a 500 x 500 grid, and a fully informed 500 x 500 training image,
# both with lags up to 140 (search radius 100). Run by hand:
#   bench/tools/transitions_benchmark.sh build-tools/tools/catfield-tools [categories]
set -euo pipefail
tool=$(realpath "${1:?path to catfield-tools}")
categories=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$categories" <<'PY'
import random, sys
folder, n = sys.argv[1], int(sys.argv[2])
random.seed(1)
side = 500
# A field of patches, 13 rows by 17 columns each.
def category(r, c):
    return ((r // 13) * 7 + (c // 17) * 3) % n + 1
# Sparse samples: 5000 distinct cells of the field, the rest 0.
cells = random.sample(range(side * side), 5000)
grid = [0] * (side * side)
for cell in cells:
    grid[cell] = category(cell // side, cell % side)
with open(f"{folder}/SAMPLES.TXT", "w") as f:
    f.write(f"{side} {side}\n0 0\n")
    for r in range(side):
        f.write(" ".join(map(str, grid[r * side:(r + 1) * side])) + "\n")
# A training image of patches, in catfield's own grid layout (fields of 2, CR LF).
with open(f"{folder}/OPCON.TXT", "w", newline="") as f:
    f.write(f"ncols 500\r\nnrows 500\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize   1\r\nNODATA_value   -9999\r\n")
    for r in range(side):
        f.write("  " + "".join(f"{category(r, c):2d}" for c in range(side)) + "\r\n")
PY

cd "$work"
for input in SAMPLES.TXT OPCON.TXT; do
  start=$(date +%s.%N)
  "$tool" transitions "$input" --search-radius 100 > /dev/null 2> table.txt || { cat table.txt; exit 1; }
  end=$(date +%s.%N)
  printf '%-12s %d categories, lags 1..140: %.2f s\n' "$input" "$categories" "$(echo "$end - $start" | bc)"
done
