#!/usr/bin/env bash
# Runs catfield on the bundled example (and on it with the floodplain mask) in a scratch
# SPDX-License-Identifier: MIT
# folder and checks every output, the console and the warnings against their pinned
# sha256 digests, so that no change alters a byte the examples produce unnoticed.
set -euo pipefail
catfield="$1"
source_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for example in bundled floodplain; do
  folder="$scratch/$example"
  mkdir "$folder"
  cp "$source_dir/examples/PARAMETERS.TXT" "$source_dir/examples/SAMPLES.TXT" "$folder/"
  if [ "$example" = floodplain ]; then cp "$source_dir/examples/floodplain/MASK.TXT" "$folder/"; fi
  (cd "$folder" && "$catfield" > console.txt 2> err.txt)
  expected="$source_dir/tests/digests/$example.sha256"
  # Every output is pinned: a file the run wrote that the list does not name fails too.
  listed="$(awk '{ print $2 }' "$expected" | sort)"
  written="$(cd "$folder" && ls | grep -v -e '^PARAMETERS.TXT$' -e '^SAMPLES.TXT$' -e '^MASK.TXT$' | sort)"
  if [ "$example" = bundled ]; then written="$(echo "$written" | grep -v '^err.txt$')"; fi
  if [ "$listed" != "$written" ]; then
    echo "the $example example wrote other files than those pinned" >&2
    diff <(echo "$listed") <(echo "$written") >&2 || true
    exit 1
  fi
  (cd "$folder" && sha256sum --check --quiet "$expected")
done
echo "every output of both examples has its pinned digest"
