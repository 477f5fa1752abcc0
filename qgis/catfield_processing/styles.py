"""The paletted style of a class raster: written beside it as its default style and applied when it is loaded."""

import os

from qgis.core import (QgsPalettedRasterRenderer, QgsProcessingLayerPostProcessorInterface, QgsRasterLayer)
from qgis.PyQt.QtGui import QColor

from . import rasters


def paletted_renderer(layer, path):
    """The classes of band 1 of PATH, each in its colour table's colour and labelled with its class name."""
    classes = [QgsPalettedRasterRenderer.Class(value, QColor(*colour), name)
               for value, colour, name in rasters.palette(path)]
    return QgsPalettedRasterRenderer(layer.dataProvider(), 1, classes)


def style_path(raster_path):
    return os.path.splitext(raster_path)[0] + ".qml"


def write_default_style(raster_path, palette_path):
    """Writes the .qml that QGIS reads as the default style of RASTER_PATH whenever it opens it, in the classes
    of band 1 of PALETTE_PATH."""
    layer = QgsRasterLayer(raster_path, os.path.basename(raster_path), "gdal")
    layer.setRenderer(paletted_renderer(layer, palette_path))
    message, saved = layer.saveNamedStyle(style_path(raster_path))
    if not saved:
        raise OSError(f"cannot write the style {style_path(raster_path)}: {message}")


class ApplyStyle(QgsProcessingLayerPostProcessorInterface):
    """Gives an output loaded into the project the style written beside it."""

    def __init__(self, raster_path):
        super().__init__()
        self.raster_path = raster_path

    def postProcessLayer(self, layer, context, feedback):
        if isinstance(layer, QgsRasterLayer) and os.path.exists(style_path(self.raster_path)):
            layer.loadNamedStyle(style_path(self.raster_path))
            layer.triggerRepaint()


# Processing keeps only a pointer to a post-processor: the Python objects must outlive the algorithm run.
_kept_post_processors = []


def style_on_load(context, output_path):
    if context.willLoadLayerOnCompletion(output_path):
        processor = ApplyStyle(output_path)
        _kept_post_processors.append(processor)
        context.layerToLoadOnCompletionDetails(output_path).setPostProcessor(processor)
