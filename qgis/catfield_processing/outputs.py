# SPDX-License-Identifier: MIT
"""The algorithms' output files: checked before the run, written beside their destinations under temporary names,
and moved into place together once all are complete."""

import os
import re
import shutil

from qgis.core import QgsProcessingException

from . import scratch

_UNFINISHED = "catfield-unfinished-"
# The plugin's unfinished outputs, and those the package writes before it renames them into the plugin's.
_UNFINISHED_OF = re.compile(r"\.?" + re.escape(_UNFINISHED) + r"(\d+)-")

RASTER_EXTENSIONS = (".tif", ".tiff")
# What travels with a raster: GDAL's names and attribute table, and the style QGIS loads with it.
_SIDECARS = (".aux.xml",)


def _sidecars(path):
    return [path + suffix for suffix in _SIDECARS] + [os.path.splitext(path)[0] + ".qml"]


def check_destinations(destinations, rasters_only=()):
    """Refuses, before any work, a destination that cannot be written: DESTINATIONS maps each parameter to its
    path; those in RASTERS_ONLY must be GeoTIFF files."""
    for name, path in destinations.items():
        if not path:
            continue
        if name in rasters_only and os.path.splitext(path)[1].lower() not in RASTER_EXTENSIONS:
            raise QgsProcessingException(f"{name} must be a GeoTIFF file (.tif), not {path}")
        if os.path.isdir(path):
            raise QgsProcessingException(f"{name} names a folder, {path}, where a file is written")
        folder = os.path.dirname(os.path.abspath(path))
        existing = folder
        while not os.path.isdir(existing):
            parent = os.path.dirname(existing)
            if parent == existing:
                break
            existing = parent
        if os.path.exists(existing) and not os.path.isdir(existing):
            raise QgsProcessingException(f"{name} cannot be written: {existing} is a file, not a folder")
        if not os.access(existing, os.W_OK | os.X_OK):
            raise QgsProcessingException(f"{name} cannot be written: the folder {existing} is not writable")


class Publication:
    """The files of one run: each is written under a temporary name beside its destination; commit moves them
    all into place (with their sidecars), and leaving without a commit removes every one of them."""

    def __init__(self):
        self._pending = []
        self._folders = []

    def __enter__(self):
        return self

    def temporary(self, destination):
        """The name to write DESTINATION's content under until the commit."""
        folder, name = os.path.split(os.path.abspath(destination))
        missing = folder
        while not os.path.isdir(missing):
            self._folders.append(missing)
            missing = os.path.dirname(missing)
        os.makedirs(folder, exist_ok=True)
        # What a killed process left unfinished here goes before this run adds its own.
        scratch.sweep(folder, _UNFINISHED_OF)
        temporary = os.path.join(folder, f".{_UNFINISHED}{os.getpid()}-{name}")
        self._pending.append((temporary, destination))
        return temporary

    def commit(self):
        # The sidecars first, so that a reader who sees a file under its final name sees its names and style.
        for temporary, destination in self._pending:
            for side, final in zip(_sidecars(temporary), _sidecars(destination)):
                if os.path.exists(side):
                    os.replace(side, final)
                elif os.path.exists(final):
                    os.remove(final)
            if os.path.isdir(temporary):
                if os.path.isdir(destination):
                    shutil.rmtree(destination)
                os.replace(temporary, destination)
            else:
                os.replace(temporary, destination)
        self._pending, self._folders = [], []

    def __exit__(self, *exc):
        for temporary, _ in self._pending:
            for path in [temporary, *_sidecars(temporary)]:
                if os.path.isdir(path):
                    shutil.rmtree(path, ignore_errors=True)
                elif os.path.exists(path):
                    os.remove(path)
        for folder in self._folders:
            try:
                os.rmdir(folder)
            except OSError:
                pass
        return False
