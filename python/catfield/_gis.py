# SPDX-License-Identifier: MIT
"""Rasters and points to samples, the estimate, and a run's check and report, through catfield-tools' own code."""

import dataclasses
import json
import os
import shutil
import warnings
from dataclasses import dataclass

import numpy as np

from . import _catfield
from ._errors import CatfieldWarning, InputError, OutputError, _in_package_words, _naming
from ._inputs import (GEOREFERENCE_FILE, Georeference, _integer, _mask_grid, _require_tools,
                      _sample_grid, _threads, read_folder)
from ._scratch import temporary_folder

_MAX_CATEGORIES = _catfield.MAX_CATEGORIES


@dataclass
class ImportedGrid:
    """Samples, study area and georeference as ``catfield-tools import`` writes them.

    ``samples``: int32 rows x columns, categories 1..N and 0 where uninformed; ``mask``: bool
    per cell or None; ``georef``: a :class:`Georeference`; ``summary``: the import's report.
    """

    samples: np.ndarray
    mask: object
    georef: Georeference
    summary: str = ""


def _require_gdal(what):
    _require_tools(what)
    if not _catfield.HAS_GDAL:
        raise ImportError(f"{what} needs GDAL, and this catfield was built without it")


def _imported(folder, summary):
    # The summary names the files as written here, in a folder that is gone on return.
    summary = summary.replace(folder + os.sep, "")
    samples = _catfield.read_sample_grid(os.path.join(folder, "SAMPLES.TXT"), _MAX_CATEGORIES)
    mask_path = os.path.join(folder, "MASK.TXT")
    mask = _catfield.read_sample_grid(mask_path, 1) == 1 if os.path.exists(mask_path) else None
    return ImportedGrid(samples, mask, Georeference.read(os.path.join(folder, GEOREFERENCE_FILE)), summary)


def category_colours(count, georef=None):
    """The colours catfield-tools gives categories 1..count in its maps, as "#rrggbb" strings:
    those of the classes file's colour column where ``georef`` (a :class:`Georeference`) has
    them, the palette's otherwise.

    Example::

        from matplotlib.colors import ListedColormap
        cmap = ListedColormap(catfield.category_colours(inputs.category_count))
    """
    _require_tools("category_colours")
    return list(_catfield.category_palette(int(count), georef))


def read_raster(path, classes=None, sample=None, seed=0, mask=None):
    """Reads a raster of class codes as ``catfield-tools import`` does.

    ``classes``: a CSV file of code, category, name (default: codes in increasing order become
    categories 1..N). ``sample``: keep this share of the informed cells, chosen with ``seed``.
    ``mask``: a raster or polygons of the study area. Returns an :class:`ImportedGrid`.

    Example::

        grid = catfield.read_raster("landcover.tif", classes="classes.csv", sample=0.01, seed=3)
        grid.samples, grid.mask, grid.georef.category_names()
    """
    _require_gdal("read_raster")
    seed = _integer(seed, "seed", 0, 2**64 - 1)
    with temporary_folder("import") as folder, _naming({folder + os.sep: ""}):
        summary = _catfield.import_source(
            os.fspath(path), folder, None, None if classes is None else os.fspath(classes),
            None if mask is None else os.fspath(mask), False, None if sample is None else float(sample),
            seed, None, [], None, None)
        grid = _imported(folder, summary)
    zero = [(category, name) for code, category, name in grid.georef.classes if code == 0]
    if zero and _catfield.raster_all_valid(os.fspath(path)):
        category, name = zero[0]
        warnings.warn(f"{os.fspath(path)} has no NODATA value, so its cells of code 0 are a class: category "
                      f"{category} ({name}), not cells without data; where 0 means no data, give the raster "
                      "NODATA 0 (gdal_translate -a_nodata 0) or a mask", CatfieldWarning, stacklevel=2)
    return grid


def _points_file(points, folder):
    """The file the import reads for `points` (a path, a pandas DataFrame or a GeoDataFrame),
    written into `folder` where they are in memory, and the words for it in messages."""
    if isinstance(points, (str, os.PathLike)):
        return os.fspath(points), {}
    if hasattr(points, "geometry") and hasattr(points, "to_file"):
        # A GeoPackage keeps the coordinate system and the geometries as they are.
        path = os.path.join(folder, "points.gpkg")
        points.to_file(path, driver="GPKG")
        return path, {path: "the GeoDataFrame"}
    if hasattr(points, "to_csv") and hasattr(points, "columns"):
        frame = points.copy()
        for column in frame.columns:
            values = frame[column]
            # A column of whole numbers with gaps is float in pandas; its codes stay whole numbers.
            if values.dtype.kind == "f" and np.all(np.isnan(values) | (values == np.round(values))):
                frame[column] = values.astype("Int64")
        path = os.path.join(folder, "points.csv")
        frame.to_csv(path, index=False)
        return path, {path: "the DataFrame", "a CSV file needs": "a DataFrame needs"}
    raise TypeError(f"read_points takes a path, a pandas DataFrame or a GeoDataFrame, not {type(points).__name__}")


def read_points(points, field, like=None, mask=None, classes=None, extent=None, cell_size=None, crs=None):
    """Places points with a class field on a grid as ``catfield-tools import --field`` does.

    ``points``: a file GDAL reads (CSV, GeoPackage, shapefile...), a pandas DataFrame with
    coordinate columns (X and Y, EASTING and NORTHING, LON and LAT or LONGITUDE and
    LATITUDE, or WKT), or a GeoDataFrame (geopandas), which brings its coordinate system.
    The grid is that of the raster ``like``, or ``extent`` (xmin, ymin, xmax, ymax) with
    ``cell_size`` (and ``crs``). ``mask``: a raster or polygons of the study area. Returns an
    :class:`ImportedGrid`.

    Example::

        grid = catfield.read_points("points.csv", "class", like="landcover.tif")
        grid = catfield.read_points(pandas.read_csv("points.csv"), "class", like="landcover.tif")
    """
    _require_gdal("read_points")
    with temporary_folder("points") as staging:
        path, aliases = _points_file(points, staging)
        with temporary_folder("import") as folder, \
                _naming({**aliases, folder + os.sep: ""}):
            summary = _catfield.import_source(
                path, folder, str(field), None if classes is None else os.fspath(classes),
                None if mask is None else os.fspath(mask), False, None, 1, None if like is None else os.fspath(like),
                [] if extent is None else [float(v) for v in extent], None if cell_size is None else float(cell_size),
                crs)
            grid = _imported(folder, summary)
        grid.summary = _in_package_words_with(aliases, grid.summary)
        if grid.georef.source in aliases:
            grid.georef = dataclasses.replace(grid.georef, source=aliases[grid.georef.source])
    return grid


def _in_package_words_with(aliases, text):
    with _naming(aliases):
        return _in_package_words(text)


def estimate(samples, *, search_radius, mask=None, realizations=10, seed=1, cell_size=None, model="auto",
             min_pairs=30, mean_lengths=None, proportions=None, decluster=None, max_lag=None, output_size=None,
             georef=None, categories=None, match_proportions=False):
    """Estimates the proportions and transition tables as ``catfield-tools transitions`` does
    and returns :class:`Inputs` whose ``write`` gives the same PARAMETERS.TXT bytes.

    ``samples``: an int32 grid (0 where uninformed) or an :class:`ImportedGrid` (which brings
    its mask and georeference). ``model``: 'auto', 'markov' or 'empirical'. ``mean_lengths``
    and ``proportions``: {category: value} to set. ``output_size``: (columns, rows). The
    returned inputs' ``estimate`` holds the estimate as values, the dictionary of
    ``transitions --json``: "proportions", "meanLengths" (each category's length and its
    "origin": fitted, given or fallback), "lags" (pairs, zeros, source and matrix of each),
    "warnings" and "notes"; ``estimate_report`` holds its text, the per-lag table. ``cell_size``: by default
    the georeference's square cells where they are whole map units, else 1.
    ``match_proportions=True`` calibrates the tables, with runs of the simulation on these
    samples, mask, seed and realizations, so that the realizations' mean shares lie within
    max(0.01, 15 % of the target) of the proportions (``transitions --match-proportions``);
    the rounds and the shares reached are in ``estimate_report``.

    Example::

        inputs = catfield.estimate(grid, search_radius=12, realizations=20, seed=5)
        result = catfield.simulate(inputs)
    """
    _require_gdal("estimate")
    if isinstance(samples, ImportedGrid):
        mask = samples.mask if mask is None else mask
        georef = samples.georef if georef is None else georef
        samples = samples.samples
    samples = _sample_grid(samples)
    if mask is not None:
        mask = _mask_grid(mask, samples.shape)
    if categories is None and georef is not None and georef.category_count > 0:
        categories = georef.category_count
    if cell_size is None and georef is not None and georef.cell_width == georef.cell_height and \
            georef.cell_width >= 1 and float(georef.cell_width).is_integer():
        # As transitions takes it from a raster: its square cells when they are whole map units.
        cell_size = int(georef.cell_width)
    size = None if output_size is None else \
        f"{_integer(output_size[0], 'output_size[0]')}x{_integer(output_size[1], 'output_size[1]')}"
    search_radius, seed = _integer(search_radius, "search_radius"), _integer(seed, "seed")
    realizations, min_pairs = _integer(realizations, "realizations"), _integer(min_pairs, "min_pairs", 1, 2**63 - 1)
    decluster, max_lag, categories = (None if value is None else _integer(value, name) for name, value in
                                      (("decluster", decluster), ("max_lag", max_lag), ("categories", categories)))
    mean_lengths = {_integer(k, "a category of mean_lengths"): float(v) for k, v in (mean_lengths or {}).items()}
    proportions = {_integer(k, "a category of proportions"): float(v) for k, v in (proportions or {}).items()}
    with temporary_folder("estimate") as folder:
        samples_path = os.path.join(folder, "SAMPLES.TXT")
        _catfield.write_sample_grid(samples_path, samples, False)
        mask_path = None
        if mask is not None:
            mask_path = os.path.join(folder, "MASK.TXT")
            _catfield.write_sample_grid(mask_path, mask.astype(np.int32), True)
        parameters_path = os.path.join(folder, "PARAMETERS.TXT")
        aliases = {samples_path: "samples", folder + os.sep: ""}
        if mask_path is not None:
            aliases[mask_path] = "mask"
        with _naming(aliases):
            report, text = _catfield.estimate_transitions(
                samples_path, parameters_path, search_radius, str(model), min_pairs, seed, realizations, size,
                None if cell_size is None else float(cell_size), mean_lengths, proportions, decluster, mask_path,
                max_lag, categories, bool(match_proportions))
            report, values = _in_package_words(report), json.loads(text)
        for name in ("warnings", "notes"):
            values[name] = [_in_package_words_with(aliases, text) for text in values[name]]
        inputs = read_folder(folder)
    inputs.georef = georef
    inputs.estimate_report = report
    inputs.estimate = values
    return inputs


def check(inputs, result, max_lag=None, threads=None):
    """Compares the result's realizations with the model and the samples as
    ``catfield-tools check --json`` does, and returns that JSON as a dictionary.

    Example::

        report = catfield.check(inputs, result)
        report["proportions"]
    """
    _require_tools("check")
    max_lag = None if max_lag is None else _integer(max_lag, "max_lag")
    threads = _threads(threads)
    with temporary_folder("check") as folder, _naming({folder + os.sep: ""}):
        inputs.write(folder)
        result.write(folder)
        json_path = os.path.join(folder, "check.json")
        _catfield.check_folder(folder, json_path, max_lag, threads)
        with open(json_path, encoding="utf-8") as file:
            values = json.load(file)
    return values


def report(inputs, result, path, overwrite=False):
    """Writes the HTML report of the run as ``catfield-tools report`` does: the page ``path``
    (ending in .html) and its images in the folder beside it named after the page without
    .html (report.html: report/), which the page names them by; for a page named report.html
    the bytes are those the command writes in the run's folder. The images and then the page
    appear under their names complete; an existing page or image folder is an OutputError
    unless ``overwrite=True``. Needs the realizations kept.

    Example::

        catfield.report(inputs, result, "run/soil.html")   # soil.html and soil/
    """
    _require_tools("report")
    path = os.path.abspath(os.fspath(path))
    folder, page = os.path.split(path)
    stem, extension = os.path.splitext(page)
    if extension.lower() not in (".html", ".htm") or not stem:
        raise InputError(f"catfield: report: {path} must name the page, a file ending in .html\n",
                         operation="checking", file="the arguments",
                         message=f"report: {path} must name the page, a file ending in .html")
    images = os.path.join(folder, stem)
    for target in (path, images):
        if os.path.lexists(target) and not overwrite:
            message = f"{target} exists; pass overwrite=True to replace it"
            raise OutputError(f"catfield: error writing {target}: {message}\n", operation="writing", file=target,
                              message=message)
    if result.realizations.shape[0] != result.realization_count:
        raise InputError("catfield: report needs the realizations, which were not kept (simulate with "
                         "keep_realizations=True)\n", operation="checking", file="the arguments",
                         message="report needs the realizations, which were not kept")
    os.makedirs(folder, exist_ok=True)
    with temporary_folder("report") as run, _naming({run + os.sep: ""}):
        inputs.write(run)
        result.write(run)
        _catfield.report_of_folder(run, page)
        # Staged beside their destinations, then renamed: the images first, so that a page under
        # its name never points at images that are not there.
        staged_images = os.path.join(folder, f".{stem}.catfield-{os.getpid()}")
        staged_page = os.path.join(folder, f".{page}.catfield-{os.getpid()}")
        try:
            shutil.copytree(os.path.join(run, stem), staged_images)
            shutil.copyfile(os.path.join(run, page), staged_page)
            if os.path.isdir(images) and not os.path.islink(images):
                shutil.rmtree(images)
            elif os.path.lexists(images):
                os.remove(images)
            os.replace(staged_images, images)
            os.replace(staged_page, path)
        except OSError as error:
            message = error.strerror or str(error)
            raise OutputError(f"catfield: error writing {path}: {message}\n", operation="writing", file=path,
                              message=message) from None
        finally:
            shutil.rmtree(staged_images, ignore_errors=True)
            if os.path.exists(staged_page):
                os.remove(staged_page)
