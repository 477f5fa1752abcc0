# SPDX-License-Identifier: MIT
"""Opens the catfield algorithms' dialogs as the desktop builds them, offscreen, with the layers named on the command
line in the project; a crash ends this process by its signal, which the calling test reads from its status.

usage: open_dialogs.py PLUGINS_FOLDER LAYER...   (a LAYER ending in .tif is added as a raster, else as a vector)"""

import os
import sys
import unittest.mock

from qgis.core import QgsApplication, QgsProcessingContext, QgsProject, QgsRasterLayer, QgsVectorLayer
from qgis.PyQt.QtCore import QCoreApplication

QCoreApplication.setOrganizationName("QGIS")
QCoreApplication.setApplicationName("QGIS3")
APPLICATION = QgsApplication([], True)
APPLICATION.initQgis()
sys.path.insert(0, "/usr/share/qgis/python/plugins")
from processing.core.Processing import Processing  # noqa: E402

Processing.initialize()
sys.path.insert(0, sys.argv[1])
from catfield_processing.provider import CatfieldProvider  # noqa: E402
from qgis.gui import QgsMapCanvas  # noqa: E402
import qgis.utils  # noqa: E402

PROVIDER = CatfieldProvider()
QgsApplication.processingRegistry().addProvider(PROVIDER)
# The dialog asks the desktop's interface for its map canvas; the rest of the interface is not used.
CANVAS = QgsMapCanvas()
qgis.utils.iface = unittest.mock.MagicMock()
qgis.utils.iface.mapCanvas.return_value = CANVAS
from processing.gui.AlgorithmDialog import AlgorithmDialog  # noqa: E402

layers = []
for path in sys.argv[2:]:
    name = os.path.splitext(os.path.basename(path))[0]
    layer = QgsRasterLayer(path, name) if path.endswith(".tif") else QgsVectorLayer(path, name, "ogr")
    assert layer.isValid(), path
    QgsProject.instance().addMapLayer(layer)
    layers.append(layer)

context = QgsProcessingContext()
context.setProject(QgsProject.instance())
for algorithm_id in ("catfield:simulate", "catfield:estimate", "catfield:simulate"):
    algorithm = QgsApplication.processingRegistry().createAlgorithmById(algorithm_id)
    dialog = AlgorithmDialog(algorithm, False, None)
    dialog.show()
    APPLICATION.processEvents()
    wrappers = dialog.mainWidget().wrappers
    # Each layer in turn in every parameter that takes it, as a user picking from the lists does.
    for layer in layers:
        for name in ("SAMPLES", "SAMPLES_RASTER", "TEMPLATE", "STUDY_AREA"):
            wrappers[name].setParameterValue(layer, context)
            APPLICATION.processEvents()
    values = dialog.mainWidget().createProcessingParameters()
    print(algorithm_id, "FIELD" in values)
    dialog.close()
    APPLICATION.processEvents()
