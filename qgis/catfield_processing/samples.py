"""The sample parameters the algorithms share, and the layers they name put on a run folder's grid."""

import csv
import os

from qgis.core import (QgsCoordinateTransform, QgsMapLayerType, QgsProcessing, QgsProcessingException,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterMapLayer, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer, QgsVectorFileWriter)

from . import backend, rasters


def add_sample_parameters(algorithm):
    algorithm.addParameter(QgsProcessingParameterMapLayer(
        "SAMPLES", "Samples: a raster of class codes or a point layer",
        types=[QgsProcessing.TypeRaster, QgsProcessing.TypeVectorPoint]))
    algorithm.addParameter(QgsProcessingParameterField(
        "FIELD", "Class field of the points", parentLayerParameterName="SAMPLES", optional=True))
    algorithm.addParameter(QgsProcessingParameterRasterLayer(
        "TEMPLATE", "Template: the grid and the study area (its NODATA cells lie outside; default: the samples raster)",
        optional=True))
    algorithm.addParameter(QgsProcessingParameterNumber(
        "SAMPLE_FRACTION", "Share of the valid cells of a samples raster drawn as samples",
        type=QgsProcessingParameterNumber.Double, defaultValue=1.0, minValue=0.0, maxValue=1.0))
    algorithm.addParameter(QgsProcessingParameterFeatureSource(
        "CLASSES", "Classes: a table of code, category, name (default: the codes in increasing order)",
        types=[QgsProcessing.TypeVector], optional=True))


def _gdal_source(layer, role):
    if layer.type() != QgsMapLayerType.RasterLayer or layer.providerType() != "gdal":
        raise QgsProcessingException(f"{role} must be a raster layer read from a file by GDAL: {layer.name()}")
    # The programs run in the run folder: a relative file name must not be read from there.
    source = layer.source()
    return os.path.abspath(source) if os.path.exists(source) else source


def _write_classes(source, path):
    """The table as the CSV of code, category, name that catfield-tools reads (by name where the fields have
    them, else the first three)."""
    names = [field.name() for field in source.fields()]
    lower = [name.lower() for name in names]
    wanted = ["code", "category", "name"]
    if all(name in lower for name in wanted):
        columns = [names[lower.index(name)] for name in wanted]
    elif len(names) >= 3:
        columns = names[:3]
    else:
        raise QgsProcessingException("the classes table needs three fields: code, category and name")
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(wanted)
        for feature in source.getFeatures():
            writer.writerow(["" if feature[c] is None else str(feature[c]) for c in columns])


def _write_points(layer, field, template, path, context):
    """The points' class field, in the template's coordinate system, as a GeoPackage the import reads."""
    options = QgsVectorFileWriter.SaveVectorOptions()
    options.driverName = "GPKG"
    options.attributes = [layer.fields().indexFromName(field)]
    if template.crs().isValid() and layer.crs().isValid() and layer.crs() != template.crs():
        options.ct = QgsCoordinateTransform(layer.crs(), template.crs(), context.transformContext())
    status, message, _, _ = QgsVectorFileWriter.writeAsVectorFormatV3(
        layer, path, context.transformContext(), options)
    if status != QgsVectorFileWriter.NoError:
        raise QgsProcessingException(f"cannot copy the points of {layer.name()}: {message}")


def import_samples(algorithm, parameters, context, feedback, programs, run_folder):
    """Writes SAMPLES.TXT, MASK.TXT and catfield.georef of the named layers into RUN_FOLDER.

    Returns the grid's template layer (for its cell size)."""
    layer = algorithm.parameterAsLayer(parameters, "SAMPLES", context)
    if layer is None:
        raise QgsProcessingException("the samples layer cannot be read")
    template = algorithm.parameterAsRasterLayer(parameters, "TEMPLATE", context)
    fraction = algorithm.parameterAsDouble(parameters, "SAMPLE_FRACTION", context)
    seed = algorithm.parameterAsInt(parameters, "SEED", context)
    arguments = ["import"]
    if layer.type() == QgsMapLayerType.VectorLayer:
        field = algorithm.parameterAsString(parameters, "FIELD", context)
        if not field:
            raise QgsProcessingException("a point layer as samples needs FIELD, the field holding each point's class")
        if layer.fields().indexFromName(field) < 0:
            raise QgsProcessingException(f"the point layer {layer.name()} has no field {field}")
        if template is None:
            raise QgsProcessingException("a point layer as samples needs TEMPLATE, the raster giving the grid")
        points = os.path.join(run_folder, "points.gpkg")
        _write_points(layer, field, template, points, context)
        arguments += [points, run_folder, "--field", field, "--like", _gdal_source(template, "TEMPLATE")]
    else:
        arguments += [_gdal_source(layer, "SAMPLES"), run_folder]
        if template is not None:
            arguments += ["--mask", _gdal_source(template, "TEMPLATE")]
        if fraction <= 0.0:
            raise QgsProcessingException("SAMPLE_FRACTION must be above 0")
        if fraction < 1.0:
            arguments += ["--sample", repr(fraction), "--seed", str(seed)]
        template = template or layer
    copies = {}
    if parameters.get("CLASSES") is not None:
        classes = algorithm.parameterAsSource(parameters, "CLASSES", context)
        if classes is not None:
            path = os.path.join(run_folder, "classes.csv")
            _write_classes(classes, path)
            arguments += ["--classes", path]
            given = parameters["CLASSES"]
            copies[path] = given if isinstance(given, str) and os.path.exists(given) else classes.sourceName()
    try:
        backend.tools(programs, arguments, run_folder, feedback)
    except backend.CatfieldError as error:
        # The message names the tables the user gave, not the copies made of them for the tools.
        message = str(error)
        for copy, original in copies.items():
            message = message.replace(copy, original)
        raise backend.CatfieldError(message) from None
    return template


def category_count(run_folder):
    return max(category for _, category, _ in rasters.read_classes(run_folder))
