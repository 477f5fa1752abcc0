# SPDX-License-Identifier: MIT
"""The Processing provider with id catfield and its algorithms."""

from qgis.core import QgsProcessingProvider

from .check_algorithm import CheckAlgorithm
from .estimate_algorithm import EstimateAlgorithm
from .simulate_algorithm import SimulateAlgorithm


class CatfieldProvider(QgsProcessingProvider):
    def id(self):
        return "catfield"

    def name(self):
        return "catfield"

    def longName(self):
        return "catfield: categorical fields simulated from samples"

    def supportedOutputRasterLayerExtensions(self):
        # The package writes GeoTIFF, with the classes' names and colours that the styles and legends show.
        return ["tif"]

    def loadAlgorithms(self):
        for algorithm in (SimulateAlgorithm(), EstimateAlgorithm(), CheckAlgorithm()):
            self.addAlgorithm(algorithm)
