#!/usr/bin/env bash
# Installs catfield into a scratch prefix, builds examples/api against it, and checks that
# SPDX-License-Identifier: MIT
# its counts of every realization equal those of the program's realization files.
set -euo pipefail
build_dir="$1"
source_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
cmake -S "$source_dir/examples/api" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
cmake --build "$scratch/build" > /dev/null

# The counts of categories 1..N in each REALIZnn.TXT: the rows after the six header lines
# hold two blanks, then one field of two characters per cell.
file_counts() {
  local folder="$1" n="$2" file index=0
  for file in "$folder"/REALIZ??.TXT; do
    index=$((index + 1))
    awk -v n="$n" -v r="$index" 'NR > 6 {
        for (i = 3; i < length($0); i += 2) { v = substr($0, i, 2) + 0; if (v >= 1 && v <= n) c[v]++ }
      }
      END { printf "realization %d:", r; for (k = 1; k <= n; k++) printf " %d", c[k] + 0; printf "\n" }' "$file"
  done
}

for example in bundled floodplain; do
  folder="$scratch/$example"
  mkdir "$folder"
  cp "$source_dir/examples/PARAMETERS.TXT" "$source_dir/examples/SAMPLES.TXT" "$folder/"
  if [ "$example" = floodplain ]; then cp "$source_dir/examples/floodplain/MASK.TXT" "$folder/"; fi
  before="$(ls "$folder")"
  "$scratch/build/api_example" "$folder" > "$scratch/$example-api.txt" 2> /dev/null
  if [ "$(ls "$folder")" != "$before" ]; then
    echo "api_example wrote into $example's folder" >&2
    exit 1
  fi
  (cd "$folder" && "$build_dir/catfield" > /dev/null 2>&1)
  n="$(awk 'NR == 1 { print $1 }' "$folder/PARAMETERS.TXT")"
  file_counts "$folder" "$n" > "$scratch/$example-files.txt"
  if ! diff "$scratch/$example-files.txt" "$scratch/$example-api.txt"; then
    echo "the counts of api_example and of the realization files differ on the $example example" >&2
    exit 1
  fi
  if [ "$(wc -l < "$scratch/$example-api.txt")" -lt 1 ]; then
    echo "api_example printed no realization on the $example example" >&2
    exit 1
  fi
done
echo "api_example matches the realization files on both examples"
