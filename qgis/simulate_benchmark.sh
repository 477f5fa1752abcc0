#!/usr/bin/env bash
# Times catfield:simulate through qgis_process against the command-line chain it wraps, on a template of
# SIDE x SIDE cells with POINTS random observations and REALIZATIONS realizations. Run by hand:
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
  mkdir "$work/run"
  "$tools" import "$work/points.gpkg" "$work/run" --field class --like "$work/template.tif" > /dev/null
  "$tools" transitions "$work/run/SAMPLES.TXT" --categories 4 --search-radius 12 --seed 1 \
    --realizations "$realizations" --cell-size 30 --write-parameters "$work/run/PARAMETERS.TXT" 2> /dev/null
  (cd "$work/run" && "$build/catfield" > /dev/null)
  "$tools" export "$work/run/OPCON.TXT" --to tif --codes "$work/run/OPCON.tif"
  for k in 01 02 03 04; do "$tools" export "$work/run/PROBAB$k.TXT" --to tif "$work/run/PROBAB$k.tif"; done
}

export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" QGIS_CUSTOM_CONFIG_PATH="$work/config"
mkdir -m 700 "$work/runtime"
"$here/install-plugin.sh" --build-dir "$build" --profile "$work/config/profiles/default" > /dev/null
plugin() {
  qgis_process.bin run catfield:simulate -- SAMPLES="$work/points.gpkg" FIELD=class TEMPLATE="$work/template.tif" \
    REALIZATIONS="$realizations" MOST_PROBABLE="$work/most_probable.tif" PROBABILITIES="$work/probabilities.tif" \
    > "$work/plugin.log" 2>&1
}

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
echo "command-line chain: $(seconds chain) s"
echo "qgis_process catfield:simulate: $(seconds plugin) s"
