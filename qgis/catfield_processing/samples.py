# SPDX-License-Identifier: MIT
"""The sample parameters the algorithms share, and the layers they name read onto a grid by the catfield package."""

import csv
import os

from qgis.core import (QgsCoordinateTransform, QgsFeatureRequest, QgsFeatureSink, QgsFields, QgsMapLayerType,
                       QgsProcessing, QgsProcessingException, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterField, QgsProcessingParameterMapLayer, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer, QgsRasterLayer, QgsVectorFileWriter, QgsWkbTypes)

from . import package

HELP = (
    "<h3>Samples</h3>"
    "<p>Give the observations one way: <b>Sample points</b> (SAMPLES) with the <b>class field</b> (FIELD) that "
    "holds each point's class code and a <b>template</b> raster (TEMPLATE) whose grid the points are put on; or "
    "a <b>raster of class codes</b> (SAMPLES_RASTER), of which a share of the valid cells (SAMPLE_FRACTION) is "
    "kept as observations, on its own grid.</p>"
    "<p>The <b>study area</b> is what is simulated: the STUDY_AREA polygons or the valid cells of a STUDY_AREA "
    "raster, else the template's (or the samples raster's) cells that are not NODATA. A raster without a NODATA "
    "value has its whole rectangle simulated, and the log says so.</p>"
    "<p><b>Classes</b> (CLASSES) is an optional table of code, category and name (and colour as #rrggbb): "
    "several codes may share a category; by default each code is its own class, in increasing order.</p>")


def add_sample_parameters(algorithm):
    # Points and a raster of codes are two parameters: a field parameter whose parent may hold a raster brings
    # the desktop down when the dialog fills its list of fields.
    algorithm.addParameter(QgsProcessingParameterFeatureSource(
        "SAMPLES", "Sample points", types=[QgsProcessing.TypeVectorPoint], optional=True))
    algorithm.addParameter(QgsProcessingParameterField(
        "FIELD", "Class field of the sample points (needed with points)", parentLayerParameterName="SAMPLES",
        optional=True))
    algorithm.addParameter(QgsProcessingParameterRasterLayer(
        "SAMPLES_RASTER", "Samples as a raster of class codes (instead of points)", optional=True))
    algorithm.addParameter(QgsProcessingParameterRasterLayer(
        "TEMPLATE", "Template raster: the grid of the outputs (needed with points; default: the samples raster)",
        optional=True))
    algorithm.addParameter(QgsProcessingParameterMapLayer(
        "STUDY_AREA", "Study area: polygons, or a raster whose valid cells it is (default: the template's valid "
        "cells)", optional=True, types=[QgsProcessing.TypeVectorPolygon, QgsProcessing.TypeRaster]))
    algorithm.addParameter(QgsProcessingParameterNumber(
        "SAMPLE_FRACTION", "Share of the valid cells of a samples raster kept as samples",
        type=QgsProcessingParameterNumber.Double, defaultValue=1.0, minValue=0.000001, maxValue=1.0))
    algorithm.addParameter(QgsProcessingParameterFeatureSource(
        "CLASSES", "Classes: a table of code, category, name (default: each code a class, in increasing order)",
        types=[QgsProcessing.TypeVector], optional=True))


def _raster_file(layer, name):
    if layer.type() != QgsMapLayerType.RasterLayer or layer.providerType() != "gdal":
        raise QgsProcessingException(f"{name} must be a raster read from a file: {layer.name()} is not")
    source = layer.source()
    return os.path.abspath(source) if os.path.exists(source) else source


def _copy_features(source, fields, path, crs, context, feedback):
    """The features of SOURCE (only FIELDS' attributes) in CRS as a GeoPackage, for the package to read."""
    request = QgsFeatureRequest()
    if crs.isValid() and source.sourceCrs().isValid() and source.sourceCrs() != crs:
        request.setDestinationCrs(crs, context.transformContext())
    kept = QgsFields()
    for name in fields:
        kept.append(source.fields().field(name))
    request.setSubsetOfAttributes([source.fields().indexFromName(name) for name in fields])
    options = QgsVectorFileWriter.SaveVectorOptions()
    options.driverName = "GPKG"
    writer = QgsVectorFileWriter.create(path, kept, source.wkbType(), crs if crs.isValid() else source.sourceCrs(),
                                        context.transformContext(), options)
    if writer.hasError() != QgsVectorFileWriter.NoError:
        raise QgsProcessingException(f"cannot copy the features: {writer.errorMessage()}")
    for feature in source.getFeatures(request):
        if feedback.isCanceled():
            raise package.Canceled()
        feature.setAttributes([feature[name] for name in fields])
        feature.setFields(kept, False)
        writer.addFeature(feature, QgsFeatureSink.FastInsert)
    del writer


def _write_classes(source, path):
    """The table as the CSV of code, category, name (and colour) that the package reads: by the fields' names
    where they have them, else the first three."""
    names = [field.name() for field in source.fields()]
    lower = [name.lower() for name in names]
    wanted = ["code", "category", "name"]
    if all(name in lower for name in wanted):
        columns = [names[lower.index(name)] for name in wanted]
    elif len(names) >= 3:
        columns = names[:3]
    else:
        raise QgsProcessingException("CLASSES needs three fields: code, category and name")
    colour = next((names[lower.index(name)] for name in ("colour", "color") if name in lower), None)
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(wanted + (["colour"] if colour else []))
        for feature in source.getFeatures():
            writer.writerow(["" if feature[c] is None else str(feature[c]) for c in columns + ([colour] if colour else [])])


def _has_nodata(layer):
    provider = layer.dataProvider()
    return provider.sourceHasNoDataValue(1) or provider.userNoDataValues(1)


def read_samples(algorithm, parameters, context, feedback, scratch):
    """The samples of the parameters on their grid, as the package's ImportedGrid, and the words for the copies
    made of the user's layers (for the package's messages)."""
    catfield = package.load()
    points = algorithm.parameterAsSource(parameters, "SAMPLES", context) if parameters.get("SAMPLES") else None
    raster = algorithm.parameterAsRasterLayer(parameters, "SAMPLES_RASTER", context) \
        if parameters.get("SAMPLES_RASTER") else None
    if (points is None) == (raster is None):
        raise QgsProcessingException(
            "give the samples one way: SAMPLES (points, with FIELD) or SAMPLES_RASTER (a raster of class codes)"
            if points is not None else "no samples: give SAMPLES (points, with FIELD) or SAMPLES_RASTER")
    template = algorithm.parameterAsRasterLayer(parameters, "TEMPLATE", context) if parameters.get("TEMPLATE") else None
    aliases = {scratch + os.sep: ""}
    classes = None
    if parameters.get("CLASSES") is not None:
        table = algorithm.parameterAsSource(parameters, "CLASSES", context)
        if table is None:
            raise QgsProcessingException("CLASSES cannot be read as a table")
        classes = os.path.join(scratch, "classes.csv")
        _write_classes(table, classes)
        aliases[classes] = "CLASSES"
    study_area = None
    if parameters.get("STUDY_AREA"):
        area = algorithm.parameterAsLayer(parameters, "STUDY_AREA", context)
        if area is None:
            raise QgsProcessingException("STUDY_AREA cannot be read")
        if area.type() == QgsMapLayerType.RasterLayer:
            study_area = _raster_file(area, "STUDY_AREA")
        else:
            grid = template if points is not None else raster
            study_area = os.path.join(scratch, "study_area.gpkg")
            _copy_features(area, [], study_area, grid.crs() if grid is not None else area.crs(), context, feedback)
            aliases[study_area] = "STUDY_AREA"

    if points is not None:
        field = algorithm.parameterAsString(parameters, "FIELD", context)
        if not field:
            raise QgsProcessingException("sample points need FIELD, the field holding each point's class")
        if points.fields().indexFromName(field) < 0:
            raise QgsProcessingException(f"SAMPLES has no field {field}")
        if template is None:
            raise QgsProcessingException("sample points need TEMPLATE, the raster whose grid they are put on")
        copy = os.path.join(scratch, "points.gpkg")
        _copy_features(points, [field], copy, template.crs(), context, feedback)
        aliases[copy] = "SAMPLES"
        grid_layer, grid_name = template, "TEMPLATE"
        with package.speaking_qgis(feedback, aliases):
            grid = catfield.read_points(copy, field, like=_raster_file(template, "TEMPLATE"), mask=study_area,
                                        classes=classes)
    else:
        fraction = algorithm.parameterAsDouble(parameters, "SAMPLE_FRACTION", context)
        mask = study_area or (_raster_file(template, "TEMPLATE") if template is not None else None)
        grid_layer, grid_name = (template, "TEMPLATE") if template is not None else (raster, "SAMPLES_RASTER")
        with package.speaking_qgis(feedback, aliases):
            grid = catfield.read_raster(_raster_file(raster, "SAMPLES_RASTER"), classes=classes,
                                        sample=fraction if fraction < 1.0 else None,
                                        seed=algorithm.parameterAsInt(parameters, "SEED", context), mask=mask)
    if study_area is None and not _has_nodata(grid_layer):
        feedback.pushWarning(
            f"{grid_name} ({grid_layer.name()}) has no NODATA value, so the whole rectangle of its grid is the study "
            "area and is simulated; give STUDY_AREA (polygons, or a raster whose valid cells it is) to simulate less")
    rows, columns = grid.samples.shape
    inside = rows * columns if grid.mask is None else int(grid.mask.sum())
    feedback.pushInfo(f"{int((grid.samples > 0).sum())} cells observed, of {grid.georef.category_count} classes, on a "
                      f"grid of {columns} x {rows} cells, {inside} of them in the study area")
    return grid, aliases
