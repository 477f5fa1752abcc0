#!/usr/bin/env bash
# Times catfield:simulate through qgis_process against the command-line chain that gives the same cells, on a
# SPDX-License-Identifier: MIT
# template of SIDE x SIDE cells with POINTS random observations and REALIZATIONS realizations: the most probable
# class and the probabilities, then the realizations as well, and qgis_process's own start. Run by hand:
#   qgis/simulate_benchmark.sh build [side] [points] [realizations]
set -euo pipefail
build=$(realpath "${1:?the build folder}")
side=${2:-1000}
points=${3:-1000}
realizations=${4:-100}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools="$build/tools/catfield-tools"

/usr/bin/python3 - "$work" "$side" "$points" <<'PY'
import random, sys
from osgeo import gdal, ogr, osr
gdal.UseExceptions()
folder, side, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
srs = osr.SpatialReference()
srs.ImportFromEPSG(32633)
template = gdal.GetDriverByName("GTiff").Create(f"{folder}/template.tif", side, side, 1, gdal.GDT_Byte)
template.SetGeoTransform((500000, 30, 0, 4650000, 0, -30))
template.SetProjection(srs.ExportToWkt())
template.GetRasterBand(1).SetNoDataValue(0)
template.GetRasterBand(1).Fill(1)
template = None
random.seed(7)
source = ogr.GetDriverByName("GPKG").CreateDataSource(f"{folder}/points.gpkg")
layer = source.CreateLayer("points", srs, ogr.wkbPoint)
layer.CreateField(ogr.FieldDefn("class", ogr.OFTInteger))
for _ in range(count):
    feature = ogr.Feature(layer.GetLayerDefn())
    feature.SetField("class", random.choice([11, 21, 41, 90]))
    point = ogr.Geometry(ogr.wkbPoint)
    point.AddPoint_2D(500000 + random.uniform(0, 30 * side), 4650000 - random.uniform(0, 30 * side))
    feature.SetGeometry(point)
    layer.CreateFeature(feature)
source = None
PY

chain() {
  rm -rf "$work/run"
  mkdir "$work/run"
  "$tools" import "$work/points.gpkg" "$work/run" --field class --like "$work/template.tif" > /dev/null
  "$tools" transitions "$work/run/SAMPLES.TXT" --categories 4 --search-radius 12 --seed 1 \
    --realizations "$realizations" --cell-size 30 --write-parameters "$work/run/PARAMETERS.TXT" 2> /dev/null
  (cd "$work/run" && "$build/catfield" > /dev/null)
  if [[ "${1:-}" == all ]]; then
    mkdir "$work/run/gis"
    "$tools" export --all "$work/run" --to tif --into "$work/run/gis" --codes > /dev/null 2>&1
  else
    "$tools" export "$work/run/OPCON.TXT" --to tif --codes "$work/run/OPCON.tif"
    for k in 01 02 03 04; do "$tools" export "$work/run/PROBAB$k.TXT" --to tif "$work/run/PROBAB$k.tif"; done
  fi
}

export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" QGIS_CUSTOM_CONFIG_PATH="$work/config"
mkdir -m 700 "$work/runtime"
"$here/install-plugin.sh" --build-dir "$build" --profile "$work/config/profiles/default" > /dev/null
plugin() {
  rm -rf "$work/out"
  qgis_process.bin run catfield:simulate -- SAMPLES="$work/points.gpkg" FIELD=class TEMPLATE="$work/template.tif" \
    REALIZATIONS="$realizations" MOST_PROBABLE="$work/out/most_probable.tif" \
    PROBABILITIES="$work/out/probabilities.tif" ${1:+REALIZATIONS_OUTPUT="$work/out/realizations.tif"} \
    > "$work/plugin.log" 2>&1
}
start() {
  qgis_process.bin help catfield:simulate > /dev/null 2>&1
}

seconds() {
  local begin end
  begin=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $begin" | bc
}
echo "most probable class and probabilities:"
echo "  command-line chain: $(seconds chain) s"
echo "  qgis_process catfield:simulate: $(seconds plugin) s"
echo "with the realizations too:"
echo "  command-line chain (export --all): $(seconds chain all) s"
echo "  qgis_process catfield:simulate (REALIZATIONS_OUTPUT): $(seconds plugin all) s"
echo "qgis_process's start alone (help catfield:simulate): $(seconds start) s"
