# SPDX-License-Identifier: MIT
"""The class colours of a classes file's colour column: kept by the georeference, given by category_colours."""

import shutil
import subprocess

import pytest

import catfield
from conftest import EXAMPLES

pytestmark = pytest.mark.skipif(not hasattr(catfield, "read_raster"), reason="catfield is built without GDAL")


def test_the_class_files_colours_colour_the_categories_and_survive_a_write(tmp_path):
    if shutil.which("gdal_translate") is None:
        pytest.skip("gdal_translate (gdal-bin) is not installed")
    subprocess.run(["gdal_translate", "-q", "-ot", "Byte", "-a_srs", "EPSG:32633",
                    str(EXAMPLES / "gis" / "landcover.asc"), str(tmp_path / "landcover.tif")], check=True)
    # Two of the four classes with a colour of their own, one written in capitals.
    (tmp_path / "classes.csv").write_text("code,category,name,colour\n11,1,open water,#1F78B4\n21,2,developed,\n"
                                          "41,3,forest,#33a02c\n90,4,wetland,\n")
    grid = catfield.read_raster(tmp_path / "landcover.tif", classes=tmp_path / "classes.csv")
    assert grid.georef.class_colours == ((11, "#1f78b4"), (41, "#33a02c"))
    palette = catfield.category_colours(4)
    assert catfield.category_colours(4, grid.georef) == ["#1f78b4", palette[1], "#33a02c", palette[3]]
    assert catfield.category_colours(4, catfield.Georeference()) == palette

    grid.georef.write(tmp_path / "catfield.georef")
    assert catfield.Georeference.read(tmp_path / "catfield.georef") == grid.georef
