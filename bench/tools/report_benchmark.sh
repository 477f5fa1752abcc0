#!/usr/bin/env bash
# Times `catfield-tools report` on a run of 4000 x 4000 cells (3 categories, 10
# SPDX-License-Identifier: MIT
# realizations, lags 1..10) written by write_large_run in catfield's layouts, and
# measures the size of what the report writes. Run by hand from a build folder:
#   bench/tools/report_benchmark.sh build/tools/catfield-tools build/bench/write_large_run [SIDE]
set -euo pipefail
tool=$(realpath "${1:?path to catfield-tools}")
writer=$(realpath "${2:?path to write_large_run}")
side=${3:-4000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$writer" "$work" "$side" 3 10
printf 'run folder: %s MB\n' "$(du -sm "$work" | cut -f1)"
start=$(date +%s.%N)
"$tool" report "$work"
end=$(date +%s.%N)
size=$(du -cb "$work/report.html" "$work/report" | tail -1 | cut -f1)
printf 'report, %d x %d, 3 categories, 10 realizations, %d processors: %.2f s, report.html and report/ %.1f MB\n' \
  "$side" "$side" "$(nproc)" "$(echo "$end - $start" | bc)" "$(echo "$size / 1000000" | bc -l)"
