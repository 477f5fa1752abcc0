# SPDX-License-Identifier: MIT
"""What the QGIS tests share: a throwaway profile with the plugin installed, the GIS example's inputs, the
command-line chain they are compared with, and rasters read back as arrays."""

import os
import shutil
import subprocess
import tempfile

from osgeo import gdal, osr

gdal.UseExceptions()

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ["CATFIELD_BUILD_DIR"]
QGIS_PROCESS = os.environ.get("QGIS_PROCESS", "qgis_process.bin")
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "gis")
TOOLS = os.path.join(BUILD_DIR, "tools", "catfield-tools")
CATFIELD = os.path.join(BUILD_DIR, "catfield")
CLASSES_CSV = os.path.join(EXAMPLE, "classes.csv")


def make_sandbox():
    """A folder holding a QGIS profile with the plugin installed (so the user's profile is never touched) and
    the environment that runs QGIS headless on it."""
    root = tempfile.mkdtemp(prefix="catfield-qgis-test-")
    config = os.path.join(root, "config")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                       QGIS_CUSTOM_CONFIG_PATH=config, HOME=root)
    subprocess.run([os.path.join(SOURCE_DIR, "qgis", "install-plugin.sh"), "--build-dir", BUILD_DIR,
                    "--profile", os.path.join(config, "profiles", "default")],
                   check=True, env=environment, stdout=subprocess.DEVNULL)
    return root, environment


def make_inputs(folder):
    """The GIS example as a GIS holds it: the land-cover map as a GeoTIFF with its coordinate system and the
    observations as a point layer."""
    template = os.path.join(folder, "landcover.tif")
    gdal.Translate(template, os.path.join(EXAMPLE, "landcover.asc"), outputType=gdal.GDT_Byte,
                   outputSRS="EPSG:32633")
    points = os.path.join(folder, "points.gpkg")
    observations = gdal.OpenEx(os.path.join(EXAMPLE, "points.csv"), gdal.OF_VECTOR, open_options=[
        "X_POSSIBLE_NAMES=X", "Y_POSSIBLE_NAMES=Y", "AUTODETECT_TYPE=YES"])
    gdal.VectorTranslate(points, observations, options="-f GPKG -a_srs EPSG:32633 -nln points")
    return template, points


def class_names():
    with open(CLASSES_CSV, encoding="utf-8") as file:
        rows = [line.strip().split(",") for line in file.readlines()[1:] if line.strip()]
    return {int(code): name for code, _, name in rows}


def run_chain(folder, import_arguments, search_radius, seed, realizations, cell_size):
    """The command-line chain that the plugin must reproduce: import, transitions, catfield, export.

    Returns the folder of the exported GeoTIFFs."""
    run = os.path.join(folder, "run")
    os.makedirs(run)
    subprocess.run([TOOLS, "import", *import_arguments, run, "--classes", CLASSES_CSV], check=True,
                   capture_output=True)
    subprocess.run([TOOLS, "transitions", os.path.join(run, "SAMPLES.TXT"), "--categories",
                    str(len(class_names())), "--search-radius", str(search_radius), "--seed", str(seed),
                    "--realizations", str(realizations), "--cell-size", str(cell_size), "--write-parameters",
                    os.path.join(run, "PARAMETERS.TXT")], check=True, capture_output=True)
    subprocess.run([CATFIELD], cwd=run, check=True, capture_output=True)
    exported = os.path.join(run, "gis")
    os.makedirs(exported)
    subprocess.run([TOOLS, "export", "--all", run, "--to", "tif", "--into", exported, "--codes"], check=True,
                   capture_output=True)
    return exported


def run_qgis_process(environment, algorithm, parameters):
    arguments = [QGIS_PROCESS, "run", algorithm, "--"]
    arguments += [f"{name}={value}" for name, value in parameters.items()]
    return subprocess.run(arguments, env=environment, capture_output=True, text=True, timeout=240)


def bands(path):
    """The arrays, NODATA values and descriptions of every band of PATH."""
    dataset = gdal.Open(path)
    result = []
    for index in range(1, dataset.RasterCount + 1):
        band = dataset.GetRasterBand(index)
        result.append((band.ReadAsArray(), band.GetNoDataValue(), band.GetDescription(), band.GetCategoryNames()))
    return result


def grid(path):
    """The geotransform, the coordinate system and the size of PATH."""
    dataset = gdal.Open(path)
    srs = osr.SpatialReference()
    srs.ImportFromWkt(dataset.GetProjection())
    return dataset.GetGeoTransform(), srs, (dataset.RasterXSize, dataset.RasterYSize)


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
