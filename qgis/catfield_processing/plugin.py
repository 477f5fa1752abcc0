# SPDX-License-Identifier: MIT
"""The plugin: it adds the catfield provider to Processing and removes it again when unloaded."""

from qgis.core import QgsApplication

from .provider import CatfieldProvider


class CatfieldPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):
        self.provider = CatfieldProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
