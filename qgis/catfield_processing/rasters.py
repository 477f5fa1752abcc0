"""GeoTIFFs read and joined with GDAL: the bands of the package's exports put into one file, and a class raster's palette."""

from xml.sax.saxutils import escape

from osgeo import gdal

gdal.UseExceptions()

# Laid out as the package writes its GeoTIFFs, compressed on every processor: joining is all compression.
_CREATION_OPTIONS = ["COMPRESS=DEFLATE", "INTERLEAVE=PIXEL", "NUM_THREADS=ALL_CPUS"]


def join_bands(sources, destination, descriptions):
    """The bands of the GeoTIFFs SOURCES, in order, as the GeoTIFF DESTINATION, named by DESCRIPTIONS, each with
    its NODATA and category names."""
    datasets = [gdal.Open(source) for source in sources]
    bands = [(dataset, index) for dataset in datasets for index in range(1, dataset.RasterCount + 1)]
    first = datasets[0]
    stack = gdal.GetDriverByName("VRT").Create("", first.RasterXSize, first.RasterYSize, 0)
    stack.SetGeoTransform(first.GetGeoTransform())
    stack.SetProjection(first.GetProjection())
    for number, ((dataset, index), description) in enumerate(zip(bands, descriptions), start=1):
        original = dataset.GetRasterBand(index)
        stack.AddBand(original.DataType)
        band = stack.GetRasterBand(number)
        source = (f"<SimpleSource><SourceFilename>{escape(dataset.GetDescription())}</SourceFilename>"
                  f"<SourceBand>{index}</SourceBand></SimpleSource>")
        band.SetMetadataItem("source_0", source, "new_vrt_sources")
        band.SetDescription(description)
        if original.GetNoDataValue() is not None:
            band.SetNoDataValue(original.GetNoDataValue())
        if original.GetCategoryNames():
            band.SetCategoryNames(original.GetCategoryNames())
    output = gdal.Translate(destination, stack, format="GTiff", creationOptions=_CREATION_OPTIONS)
    output.FlushCache()
    output = None


def palette(path):
    """The (value, (red, green, blue, alpha), name) of every named class of band 1 of PATH."""
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    table, names = band.GetColorTable(), band.GetCategoryNames() or []
    if table is None:
        return []
    return [(value, table.GetColorEntry(value), names[value])
            for value in range(min(table.GetCount(), len(names))) if names[value]]
