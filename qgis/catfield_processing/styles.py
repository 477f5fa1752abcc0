# SPDX-License-Identifier: MIT
"""The styles of the outputs, written beside each raster as its default style and applied when it is loaded: a
class raster in its classes' colours and names, the probabilities on a ramp from 0 to 1."""

import os

from qgis.core import (QgsColorRampShader, QgsGradientColorRamp, QgsPalettedRasterRenderer,
                       QgsProcessingLayerPostProcessorInterface, QgsRasterLayer, QgsRasterShader,
                       QgsSingleBandPseudoColorRenderer)
from qgis.PyQt.QtGui import QColor

from . import rasters


def paletted_renderer(layer, path):
    """The classes of band 1 of PATH, each in its colour table's colour and labelled with its class name."""
    classes = [QgsPalettedRasterRenderer.Class(value, QColor(*colour), name)
               for value, colour, name in rasters.palette(path)]
    return QgsPalettedRasterRenderer(layer.dataProvider(), 1, classes)


def probability_renderer(layer):
    """Band 1 from 0 (white) to 1 (dark blue): a probability, whatever the values the band happens to hold."""
    ramp = QgsGradientColorRamp(QColor(255, 255, 255), QColor(8, 48, 107))
    function = QgsColorRampShader(0.0, 1.0, ramp, QgsColorRampShader.Interpolated)
    function.classifyColorRamp(5, -1)
    shader = QgsRasterShader(0.0, 1.0)
    shader.setRasterShaderFunction(function)
    renderer = QgsSingleBandPseudoColorRenderer(layer.dataProvider(), 1, shader)
    renderer.setClassificationMin(0.0)
    renderer.setClassificationMax(1.0)
    return renderer


def style_path(raster_path):
    return os.path.splitext(raster_path)[0] + ".qml"


def write_default_style(raster_path, style_for, palette_path=None):
    """Writes the .qml that QGIS reads as the default style of RASTER_PATH whenever it opens it: the classes of
    band 1 of PALETTE_PATH, or the probability ramp."""
    layer = QgsRasterLayer(raster_path, os.path.basename(raster_path), "gdal")
    layer.setRenderer(paletted_renderer(layer, palette_path) if palette_path else probability_renderer(layer))
    message, saved = layer.saveNamedStyle(style_path(style_for))
    if not saved:
        raise OSError(f"cannot write the style {style_path(style_for)}: {message}")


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
