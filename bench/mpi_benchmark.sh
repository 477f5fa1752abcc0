#!/usr/bin/env bash
# The regional-4000 workload as one process and spread over ranks of mpirun on this
# SPDX-License-Identifier: MIT
# machine: wall time of each layout, whether the bytes are those of the single process,
# and the bytes each realization sends to rank 0.
#
#   bench/mpi_benchmark.sh build/bench/catfield_bench build/catfield
set -euo pipefail
bench="$(realpath "$1")"
catfield="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root=()
if [ "$(id -u)" = 0 ]; then root=(--allow-run-as-root); fi
processors="$(nproc)"

run() {  # run NAME RANKS THREADS_PER_RANK
  local folder="$work/$1"
  "$bench" --inputs regional-4000 "$folder" > /dev/null
  local start end
  start=$(date +%s.%N)
  if [ "$2" = 0 ]; then
    (cd "$folder" && "$catfield" > console.txt)
  else
    (cd "$folder" && mpirun "${root[@]}" --oversubscribe -n "$2" --map-by "slot:PE=$3" --bind-to core \
      "$catfield" > console.txt)
  fi
  end=$(date +%s.%N)
  (cd "$folder" && sha256sum -- *.TXT *.txt | sha256sum | cut -c1-16) > "$work/$1.digest"
  printf '%-22s %8.2f s   digest %s\n' "$1" "$(echo "$end - $start" | bc)" "$(cat "$work/$1.digest")"
}

run "1 process x $processors" 0 "$processors"
for layout in "3 5" "5 3"; do
  set -- $layout
  run "$1 ranks x $2 threads" "$1" "$2"
done
cells=$((4000 * 4000))
echo "bytes sent to rank 0 per realization: $cells cells (one byte each) for a realization that gets a file,"
echo "plus 1 + 4 N = 21 bytes of validity and shares for every realization, and 8 bytes of request"
