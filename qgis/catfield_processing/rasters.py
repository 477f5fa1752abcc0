"""Published rasters: the exported grids of a run joined into the destination files, which appear only complete."""

import glob
import json
import os

from osgeo import gdal

gdal.UseExceptions()

_CREATION_OPTIONS = {"GTiff": ["COMPRESS=DEFLATE", "TILED=YES"]}


def read_classes(run_folder):
    """The (code, category, name) of every class, by category, from the run's georeference file."""
    with open(os.path.join(run_folder, "catfield.georef"), encoding="utf-8") as file:
        classes = json.load(file)["classes"]
    return [(c["code"], c["category"], c["name"] or str(c["code"])) for c in sorted(classes, key=lambda c: c["category"])]


def category_names(classes):
    """One name per category 1..N: the names of the codes that share it, joined."""
    names = {}
    for code, category, name in classes:
        names.setdefault(category, []).append(name)
    return [" / ".join(names[k]) for k in sorted(names)]


def _sidecars(path):
    return [path + ".aux.xml"]


def _publish(temporary, destination):
    # The sidecars move first, so that a reader who sees the raster under its final name also sees its names
    # and attribute table.
    for side, final in zip(_sidecars(temporary), _sidecars(destination)):
        if os.path.exists(side):
            os.replace(side, final)
        elif os.path.exists(final):
            os.remove(final)
    os.replace(temporary, destination)


def _discard(temporary):
    for path in [temporary, *_sidecars(temporary)]:
        if os.path.exists(path):
            os.remove(path)


def _temporary_beside(destination):
    folder, name = os.path.split(os.path.abspath(destination))
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, f".catfield-unfinished-{os.getpid()}-{name}")


def write_bands(sources, destination, driver, descriptions):
    """Writes the single-band rasters SOURCES as the bands of DESTINATION (in order), named by DESCRIPTIONS.

    Every source's category names are kept, and a single band keeps its colour table too (GeoTIFF holds one
    only in rasters of one or two bands; the style written beside a raster carries the palette in any case)."""
    temporary = _temporary_beside(destination)
    try:
        stack = gdal.BuildVRT("", sources, separate=True)
        for index, (source, description) in enumerate(zip(sources, descriptions), start=1):
            band = stack.GetRasterBand(index)
            # A band is only valid while its dataset is referenced: GDAL's bindings do not keep it alive.
            dataset = gdal.Open(source)
            original = dataset.GetRasterBand(1)
            band.SetDescription(description)
            if original.GetNoDataValue() is not None:
                band.SetNoDataValue(original.GetNoDataValue())
            if len(sources) == 1 and original.GetColorTable() is not None:
                band.SetColorTable(original.GetColorTable())
                band.SetColorInterpretation(gdal.GCI_PaletteIndex)
            if original.GetCategoryNames():
                band.SetCategoryNames(original.GetCategoryNames())
        output = gdal.Translate(temporary, stack, format=driver, creationOptions=_CREATION_OPTIONS.get(driver, []))
        output.FlushCache()
        output = None
        stack = None
        _publish(temporary, destination)
    except BaseException:
        _discard(temporary)
        raise


def numbered(folder, prefix):
    """The exported grids PREFIXnn.tif of FOLDER in their numbers' order."""
    return sorted(glob.glob(os.path.join(folder, f"{prefix}[0-9][0-9].tif")))


def palette(path):
    """The (value, (red, green, blue, alpha)) of every named class of band 1 of PATH."""
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    table, names = band.GetColorTable(), band.GetCategoryNames() or []
    return [(value, table.GetColorEntry(value), names[value])
            for value in range(min(table.GetCount(), len(names))) if names[value]]
