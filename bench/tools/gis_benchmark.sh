#!/usr/bin/env bash
# Times the GIS commands on a 4000 x 4000 grid: `import` of a GeoTIFF of class codes (with
# SPDX-License-Identifier: MIT
# NODATA, so MASK.TXT is written too) and `export --to tif` of a realization of that size.
# Needs a catfield-tools built with GDAL whose grid limits take 4000 x 4000 cells, and
# gdal_translate (gdal-bin) to make the input. Run by hand:
#   bench/tools/gis_benchmark.sh build/tools/catfield-tools [side]
set -euo pipefail
tool=$(realpath "${1:?path to catfield-tools}")
side=${2:-4000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$side" <<'PY'
import sys
folder, side = sys.argv[1], int(sys.argv[2])
codes = [11, 21, 41, 90]
# Patches of 37 x 23 cells, and a NODATA margin of 100 cells on the left.
def code(r, c):
    return 0 if c < 100 else codes[((r // 23) * 3 + (c // 37)) % 4]
with open(f"{folder}/landcover.asc", "w") as f:
    f.write(f"ncols {side}\nnrows {side}\nxllcorner 500000\nyllcorner {4650000 - 30 * side}\ncellsize 30\nNODATA_value 0\n")
    for r in range(side):
        f.write(" ".join(str(code(r, c)) for c in range(side)) + "\n")
# A realization in catfield's own layout (fields of 2, CR LF).
with open(f"{folder}/REALIZ01.TXT", "w", newline="") as f:
    f.write(f"ncols{side:4d}\r\nnrows{side:4d}\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize  30\r\nNODATA_value   -9999\r\n")
    for r in range(side):
        f.write("  " + "".join(f"{(0 if c < 100 else ((r // 23) * 3 + (c // 37)) % 4 + 1):2d}" for c in range(side)) + "\r\n")
PY
gdal_translate -q -ot Byte -a_srs EPSG:32633 -co COMPRESS=DEFLATE "$work/landcover.asc" "$work/landcover.tif"
rm "$work/landcover.asc"
mkdir "$work/run"
mv "$work/REALIZ01.TXT" "$work/run/"
printf '4 1 1\n%s %s 30\n1 2\n.25 .25 .25 .25\n1 16*.25\n' "$side" "$side" > "$work/run/PARAMETERS.TXT"

seconds() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$@"; }
start=$(date +%s.%N)
"$tool" import "$work/landcover.tif" "$work/run" --force > "$work/import.log"
end=$(date +%s.%N)
echo "import of a ${side} x ${side} GeoTIFF: $(seconds "$start" "$end") s"
start=$(date +%s.%N)
"$tool" export "$work/run/REALIZ01.TXT" --to tif "$work/realiz01.tif"
end=$(date +%s.%N)
echo "export of a ${side} x ${side} realization to GeoTIFF: $(seconds "$start" "$end") s"
start=$(date +%s.%N)
"$tool" export "$work/run/REALIZ01.TXT" --to tif --cog "$work/realiz01-cog.tif"
end=$(date +%s.%N)
echo "export of a ${side} x ${side} realization to COG: $(seconds "$start" "$end") s"
