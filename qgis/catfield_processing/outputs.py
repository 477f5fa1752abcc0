"""The algorithms' output files: checked before the run, written beside their destinations under temporary names,
and moved into place together once all are complete."""

import copy
import os
import re
import shutil

import numpy

from qgis.core import QgsProcessingException

from . import rasters, scratch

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


def _part(catfield, result, start, end, cells=None, valid=None):
    """Realizations START..END-1 of RESULT (or the CELLS of one and whether it is VALID) as a Result of their own,
    with the same summaries."""
    inputs = copy.copy(result.inputs)
    inputs.realizations = end - start
    valid = result.valid[start:end] if valid is None else valid
    return catfield.Result({
        "realizations": result.realizations[start:end] if cells is None else cells, "valid": valid,
        "valid_count": int(valid.sum()), "shares": result.shares[start:end],
        "average_shares": result.average_shares, "probabilities": result.probabilities,
        "most_probable": result.most_probable, "max_probability": result.max_probability}, inputs)


def first_of(catfield, result):
    """RESULT's summaries as a Result holding its first realization alone."""
    return _part(catfield, result, 0, 1)


class FirstRealization:
    """The package's on_realization callback that keeps the first realization alone. The package exports the
    summaries of a result that holds realizations (writing them all as files first): a run whose realizations
    are not asked for keeps one, not every one in memory, and exports its summaries from that."""

    def __init__(self):
        self.cells, self.valid = None, False

    def __call__(self, index, cells, valid):
        if index == 0:
            self.cells, self.valid = cells.copy(), bool(valid)

    def summaries(self, catfield, result):
        """RESULT's summaries as a Result holding the first realization."""
        return _part(catfield, result, 0, 1, cells=self.cells[None], valid=numpy.array([self.valid]))


def write_realizations(catfield, result, path, scratch):
    """Every realization of RESULT as a band of the GeoTIFF PATH, the package's export of each."""
    count = result.realization_count
    # The package exports through a run's numbered files, which run out at MAX_NUMBERED_FILES: a result of more
    # realizations is exported in parts it can name, then joined.
    part = catfield.MAX_NUMBERED_FILES
    if count <= part:
        result.to_geotiff(path, layer="realizations", overwrite=True)
        return
    parts = []
    for start in range(0, count, part):
        parts.append(os.path.join(scratch, f"realizations-{start // part + 1}.tif"))
        _part(catfield, result, start, min(start + part, count)).to_geotiff(parts[-1], layer="realizations",
                                                                           overwrite=True)
    rasters.join_bands(parts, path, [f"realization {index}" for index in range(1, count + 1)])
