#!/bin/sh
# The disk's bound of a run: writes the outputs of a finished run folder again, one after the
# SPDX-License-Identifier: MIT
# other in the order the run made them, each synced (dd conv=fsync), into a fresh folder on
# the file system to measure, and prints the bytes and the seconds. Copy the run folder to
# /dev/shm first so that reading it costs the disk nothing.
#
#   bench/disk_bound.sh RUN_FOLDER FOLDER_ON_THE_DISK
set -eu
if [ $# -ne 2 ]; then
  echo "usage: disk_bound.sh RUN_FOLDER FOLDER_ON_THE_DISK" >&2
  exit 2
fi
source_folder=$1
target=$(mktemp -d "$2/disk-bound.XXXXXX")
trap 'rm -rf "$target"' EXIT
files=$(ls -tr "$source_folder" | grep -v -e '^PARAMETERS.TXT$' -e '^SAMPLES.TXT$' -e '^MASK.TXT$')
bytes=0
for file in $files; do bytes=$((bytes + $(wc -c < "$source_folder/$file"))); done
start=$(date +%s.%N)
for file in $files; do dd if="$source_folder/$file" of="$target/$file" bs=4M conv=fsync status=none; done
end=$(date +%s.%N)
echo "$bytes bytes in $(echo "$files" | wc -w) files: $(echo "$end - $start" | bc) s"
