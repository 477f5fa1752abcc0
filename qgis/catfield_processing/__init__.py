# SPDX-License-Identifier: MIT
"""The plugin's entry point, which QGIS and qgis_process call to load it."""


def classFactory(iface):
    from .plugin import CatfieldPlugin
    return CatfieldPlugin(iface)
