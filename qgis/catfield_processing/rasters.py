# SPDX-License-Identifier: MIT
"""A class raster's palette, read with GDAL from the GeoTIFF the package wrote."""

from osgeo import gdal

gdal.UseExceptions()


def palette(path):
    """The (value, (red, green, blue, alpha), name) of every named class of band 1 of PATH."""
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    table, names = band.GetColorTable(), band.GetCategoryNames() or []
    if table is None:
        return []
    return [(value, table.GetColorEntry(value), names[value])
            for value in range(min(table.GetCount(), len(names))) if names[value]]
