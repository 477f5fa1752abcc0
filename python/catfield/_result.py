# SPDX-License-Identifier: MIT
"""A finished run as arrays: simulate, run_folder, and the Result with its files, dataset and GeoTIFFs."""

import os
import re
import warnings

import numpy as np

from . import _catfield
from ._errors import CatfieldWarning, InputError, _naming
from ._inputs import (GEOREFERENCE_FILE, Georeference, Inputs, _check_values, _checked, _make_folder, _require_tools,
                      _threads)
from ._scratch import temporary_folder


class Result:
    """The realizations and summaries of a run, over the output area (rows x columns).

    ``realizations``: uint8, realizations x rows x columns, as the REALIZnn files hold them
    (N + 1 for a failed draw, 0 outside the study area; empty when not kept). ``valid``: bool
    per realization. ``shares``: float32, realizations x N, as proportions.txt. ``average_shares``:
    float32, N, over the valid realizations. ``probabilities``: float32, N x rows x columns,
    the values the PROBABnn files render. ``most_probable``: uint8 as OPCON.TXT.
    ``max_probability``: float32 as maxprob.TXT. ``inputs``: the Inputs of the run.

    Example::

        result = catfield.simulate(inputs)
        result.probabilities[0]          # the map of category 1
        result.write("run")              # the program's files, with its bytes
    """

    def __init__(self, values, inputs):
        self.realizations = values["realizations"]
        self.valid = values["valid"]
        self.valid_count = int(values["valid_count"])
        self.shares = values["shares"]
        self.average_shares = values["average_shares"]
        self.probabilities = values["probabilities"]
        self.most_probable = values["most_probable"]
        self.max_probability = values["max_probability"]
        self.inputs = inputs

    @property
    def category_count(self):
        return int(self.probabilities.shape[0])

    @property
    def realization_count(self):
        return int(self.valid.shape[0])

    def write(self, folder):
        """Writes the program's files for this result into ``folder`` (created if missing):
        REALIZnn.TXT (the first free numbers), PROBABnn.TXT, OPCON.TXT, maxprob.TXT and
        proportions.txt, with the program's bytes. The files appear together or not at all:
        where the folder holds a run's OPCON.TXT or maxprob.TXT already, or a file cannot be
        written, OutputError is raised and the folder is as it was. ValueError when the
        realizations were not kept.

        Example::

            catfield.simulate(inputs).write("run")   # REALIZ01.TXT ... proportions.txt
        """
        folder = os.fspath(folder)
        made = not os.path.isdir(folder)
        _make_folder(folder)
        try:
            _catfield.write_run_files(self, self.inputs, folder)
        except BaseException:
            if made:
                # A folder made for these files goes with them.
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
            raise

    def _study_area(self):
        """Where the output area lies in the study area: the sample grid's cells inside the
        mask (every cell of it without one); the output area beyond the sample grid is outside."""
        rows, columns = self.most_probable.shape
        inputs = self.inputs
        inside = np.zeros((rows, columns), dtype=bool)
        within_rows, within_columns = min(rows, inputs.sample_rows), min(columns, inputs.sample_columns)
        inside[:within_rows, :within_columns] = True if inputs.mask is None else \
            inputs.mask[:within_rows, :within_columns]
        return inside

    def to_xarray(self):
        """The result as an xarray.Dataset with dimensions realization, category, y and x.

        x and y are the cell centres in map units from the georeference, else the cell indices
        times the cell size; ``spatial_ref`` holds the coordinate system in its ``crs_wkt``
        attribute and the cells in ``GeoTransform`` (the CF convention rioxarray and GDAL read,
        so ``ds.rio.crs`` and ``ds.rio.transform()`` give them where rioxarray is installed).
        Outside the study area ``probabilities`` and ``max_probability`` are NaN, and
        ``most_probable`` and ``realizations`` hold their ``_FillValue``, 0. ``category`` is
        selected by number or by name; ``category_name`` and ``category_code`` carry the
        classes' names and codes.

        Example::

            ds = result.to_xarray()
            ds.probabilities.sel(category=2).mean()      # over the study area
            ds.probabilities.sel(category="forest").plot()
        """
        import xarray as xr

        rows, columns = self.most_probable.shape
        georef = self.inputs.georef
        count = self.category_count
        if georef is not None:
            x, y = georef.cell_centres(columns, rows)
            names, codes = georef.category_names(count), georef.category_codes(count)
            crs_wkt = georef.crs_wkt
            transform = [georef.origin_x, georef.cell_width, 0.0, georef.origin_y, 0.0, -georef.cell_height]
        else:
            size = self.inputs.cell_size
            x = np.arange(columns, dtype=float) * size
            y = np.arange(rows, dtype=float) * size
            names, codes = [_catfield.category_name([], k) for k in range(1, count + 1)], list(range(1, count + 1))
            crs_wkt = ""
            transform = [-0.5 * size, size, 0.0, -0.5 * size, 0.0, size]
        spatial_ref = xr.DataArray(0, attrs={"crs_wkt": crs_wkt, "spatial_ref": crs_wkt,
                                             "GeoTransform": " ".join(repr(float(v)) for v in transform)})
        coords = {
            "realization": np.arange(self.realization_count),
            "category": np.arange(1, count + 1),
            "category_name": ("category", np.array(names, dtype=object)),
            "category_code": ("category", np.array(codes, dtype=np.int64)),
            "y": y,
            "x": x,
            "spatial_ref": spatial_ref,
        }
        inside = self._study_area()
        outside_nan = {"grid_mapping": "spatial_ref", "_FillValue": np.float32(np.nan)}
        filled = {"grid_mapping": "spatial_ref", "_FillValue": 0}
        data = {
            "probabilities": (("category", "y", "x"), np.where(inside, self.probabilities, np.float32(np.nan)),
                              outside_nan),
            "most_probable": (("y", "x"), np.where(inside, self.most_probable, 0).astype(np.uint8), filled),
            "max_probability": (("y", "x"), np.where(inside, self.max_probability, np.float32(np.nan)), outside_nan),
            "shares": (("realization", "category"), self.shares),
            "valid": (("realization",), self.valid),
        }
        if self.realizations.shape[0] == self.realization_count:
            data["realizations"] = (("realization", "y", "x"), self.realizations, filled)
        dataset = xr.Dataset(data, coords=coords)
        return dataset.drop_indexes("category").set_xindex("category", _category_index(),
                                                           names=_category_numbers(georef, names))

    def to_geotiff(self, path, layer=None, cog=False, overwrite=False):
        """Writes the result as GeoTIFFs (Cloud Optimized GeoTIFFs with ``cog=True``).

        Where ``path`` ends in .tif or .tiff, one file of ``layer``: None for the most probable
        map, "probabilities" (a Float32 band per category), "max_probability" (Float32) or
        "realizations" (a band per realization, every one of them however many; needs the
        realizations kept; the other layers need only the summaries). The bands are written
        from the arrays and the inputs in memory: no file is written but the output. Category
        cells hold the classes' codes where each category has one class in the georeference
        (else the categories 1..N), with the classes' names and colours on band 1; NODATA
        and the failed-draw value are those of ``catfield-tools export``. Each band's
        description names its category or realization.

        Otherwise ``path`` is a folder (created if missing) and gets what ``catfield-tools
        export --all`` writes: REALIZnn.tif, PROBABnn.tif, OPCON.tif and maxprob.tif (needs the
        realizations kept).

        An existing file is an OutputError unless ``overwrite=True``, which replaces it.

        Example::

            result.to_geotiff("map.tif")                                # the most probable map
            result.to_geotiff("probabilities.tif", layer="probabilities")
            result.to_geotiff("maps")                                   # every output
        """
        _require_tools("exporting GeoTIFFs")
        if not _catfield.HAS_GDAL:
            raise ImportError("exporting GeoTIFFs needs GDAL, and this catfield was built without it")
        path = os.fspath(path)
        single = os.path.splitext(path)[1].lower() in (".tif", ".tiff")
        if not single:
            if layer is not None:
                raise InputError(f"layer={layer!r} goes with a path ending in .tif or .tiff, not the folder {path}")
            _make_folder(path)
            with temporary_folder("export") as run, _naming({run + os.sep: ""}):
                self.inputs.write(run)
                self.write(run)
                _catfield.export_all(run, path, bool(cog), bool(overwrite))
            return
        if layer not in _LAYERS:
            raise InputError(f"layer={layer!r} is not one of None, "
                             + ", ".join(repr(name) for name in _LAYERS if name is not None))
        count = self.category_count
        if layer == "realizations" and self.realizations.shape[0] != self.realization_count:
            raise InputError("layer='realizations' needs the realizations, which were not kept "
                             "(simulate with keep_realizations=True)")
        georef = self.inputs.georef
        names = georef.category_names(count) if georef is not None else [_catfield.category_name([], k) for k in range(1, count + 1)]
        # The classes' codes where each category has exactly one class; the categories' numbers otherwise.
        codes = georef is not None and count > 0 and all(
            sum(1 for _, of, _ in georef.classes if of == k) == 1 for k in range(1, count + 1))
        if layer is None:
            grids, descriptions = [self.most_probable], ["most probable category"]
        elif layer == "max_probability":
            grids, descriptions = [self.max_probability], ["probability of the most probable category"]
        elif layer == "probabilities":
            grids, descriptions = list(self.probabilities), names
        else:
            grids = list(self.realizations)
            descriptions = [f"realization {r}" for r in range(1, self.realization_count + 1)]
        grids = [np.ascontiguousarray(grid, dtype=np.float32 if grid.dtype.kind == "f" else np.uint8) for grid in grids]
        # The export takes the run's inputs (the categories, the georeference, the study area)
        # and the grids from memory; a refusal of a grid names it by its band's description.
        _check_values(self.inputs)
        _catfield.export_grids(self.inputs, grids, descriptions, int(self.inputs.cell_size), path, bool(codes),
                               bool(cog), bool(overwrite))

    @classmethod
    def read(cls, folder, threads=None):
        """The Result of the finished run whose files ``folder`` holds, read back with the tools'
        readers: its REALIZnn.TXT and PROBABnn.TXT in their numbers' order, OPCON.TXT, maxprob.TXT
        and proportions.txt, with the inputs beside them. For a run made elsewhere, to check it.

        Example::

            folder = "run"
            report = catfield.check(catfield.read_folder(folder), catfield.Result.read(folder))
        """
        _require_tools("reading a run's files")
        folder = os.fspath(folder)
        names = _numbered_names(folder)
        return _result_of_files(folder, _inputs_after_run(folder), _new_files("REALIZ", set(), names),
                                _new_files("PROBAB", set(), names), _threads(threads))

    def __repr__(self):
        rows, columns = self.most_probable.shape
        return (f"<catfield.Result {self.realization_count} realizations ({self.valid_count} valid), "
                f"{self.category_count} categories, {rows} x {columns} cells>")


_LAYERS = (None, "probabilities", "max_probability", "realizations")


def _category_numbers(georef, names):
    """Each category's name, and the name of each of its classes, to its number."""
    numbers = {}
    if georef is not None:
        for _, category, name in georef.classes:
            if 1 <= category <= len(names):
                numbers.setdefault(name, category)
    numbers.update({name: k for k, name in enumerate(names, start=1)})
    return numbers


_CATEGORY_INDEX = None


def _category_index():
    """The index of the category dimension: xarray's own over the numbers, which also takes
    a category's name (or a class's) for its number. Made on first use: xarray is optional."""
    global _CATEGORY_INDEX
    if _CATEGORY_INDEX is not None:
        return _CATEGORY_INDEX
    from xarray.core.indexes import PandasIndex

    class CategoryIndex(PandasIndex):
        _numbers = {}

        @classmethod
        def from_variables(cls, variables, *, options):
            index = super().from_variables(variables, options={})
            index._numbers = dict(options.get("names", {}))
            return index

        def _replace(self, index, dim=None, coord_dtype=None):
            replaced = super()._replace(index, dim, coord_dtype)
            replaced._numbers = self._numbers
            return replaced

        def _number(self, label):
            if isinstance(label, str):
                if label not in self._numbers:
                    raise KeyError(f"no category is named {label!r}; the names are {sorted(self._numbers)}")
                return self._numbers[label]
            return label

        def sel(self, labels, method=None, tolerance=None):
            numbers = {}
            for name, label in labels.items():
                if isinstance(label, (list, tuple, np.ndarray)):
                    numbers[name] = [self._number(one) for one in label]
                else:
                    numbers[name] = self._number(label)
            return super().sel(numbers, method=method, tolerance=tolerance)

    _CATEGORY_INDEX = CategoryIndex
    return CategoryIndex


def _progress_callback(progress):
    """A callable (done, total) and a function that ends it; None for no progress."""
    if progress is None or progress is False:
        return None, lambda: None
    if callable(progress):
        return progress, lambda: None
    try:
        from tqdm import tqdm
    except ImportError:
        return None, lambda: None
    try:
        # The notebook's widget bar where its widgets are installed; the text bar otherwise.
        import ipywidgets  # noqa: F401
        from tqdm.auto import tqdm
    except ImportError:
        pass
    bar = None

    def update(done, total):
        nonlocal bar
        if bar is None:
            bar = tqdm(total=total, unit="realization")
        bar.update(done - bar.n)

    def close():
        if bar is not None:
            bar.close()

    return update, close


def simulate(inputs, *, threads=None, progress=False, keep_realizations=True, on_realization=None):
    """Runs the simulation in memory, writing no file, and returns the :class:`Result`.

    The arrays are exactly what the program would write for these inputs, whatever ``threads``
    (default: every processor; more threads than the processors are capped there; anything but
    a positive whole number or None is an InputError). The GIL is released during the checks
    and the run; Ctrl-C stops it within a second and raises KeyboardInterrupt. ``progress=True`` shows a tqdm bar where tqdm is
    installed; a callable receives (done, total). ``keep_realizations=False`` keeps only the
    summaries. ``on_realization(index, cells, valid)`` is called for each realization in order
    as it is finished, ``index`` from 0 and ``cells`` a rows x columns uint8 array.

    Example::

        result = catfield.simulate(catfield.read_folder("examples"), progress=True)
        result.most_probable          # as OPCON.TXT
        result.shares.mean(axis=0)    # the categories' shares
    """
    if not isinstance(inputs, Inputs):
        raise TypeError("simulate needs a catfield.Inputs (catfield.read_folder or catfield.Inputs(...))")
    threads = _threads(threads)
    _check_values(inputs)
    callback, close = _progress_callback(progress)
    try:
        with _naming({"MASK.TXT": "the mask"}):
            values = _checked(_catfield.simulate, inputs, threads, bool(keep_realizations), on_realization, callback)
    finally:
        close()
    return Result(values, inputs)


# The names the program gives its numbered files: two digits, 01 to MAX_NUMBERED_FILES.
_NUMBERED_FILE = re.compile(r"^(REALIZ|PROBAB)([0-9][0-9])\.TXT$")


def _is_numbered_name(name):
    match = _NUMBERED_FILE.match(name)
    return match is not None and 1 <= int(match.group(2)) <= _catfield.MAX_NUMBERED_FILES


def _numbered_names(folder):
    """The names of the folder's entries of the numbered families, any kind of entry: an
    entry of such a name, whatever it is, keeps the program from using the name."""
    try:
        return {name for name in os.listdir(folder) if _is_numbered_name(name)}
    except OSError:
        return set()


def _new_files(prefix, before, after):
    """This run's files of a family in number order: each realization (each category) takes
    the first free name in turn, so they are realizations (categories) 1, 2, ... in order."""
    return sorted(name for name in after - before if name.startswith(prefix))


def _read_grids(paths, targets):
    # A file per processor at a time: the grids as read are 4 bytes a cell, several times
    # the arrays kept. An empty output area leaves nothing to read.
    pairs = [(path, target) for path, target in zip(paths, targets) if target.size > 0]
    batch = os.cpu_count() or 1
    for start in range(0, len(pairs), batch):
        chunk = pairs[start:start + batch]
        for (_, target), grid in zip(chunk, _catfield.read_grid_files([path for path, _ in chunk])):
            target[...] = grid


def _counted_study_cells(inputs):
    """The cells of the study area inside the output area: where a failed draw makes a realization invalid."""
    rows = min(max(inputs.output_rows, 0), inputs.sample_rows)
    columns = min(max(inputs.output_columns, 0), inputs.sample_columns)
    if inputs.mask is None:
        return rows * columns
    return int(inputs.mask[:rows, :columns].sum())


def _validity(inputs, realizations, shares, valid_count):
    """Which realizations are valid: those with a file by their cells; the others by their
    share line (an invalid one's shares are 0), unless no failed draw can fall in the output
    area at all. With whether that agrees with the count of valid realizations: shares too
    small to show leave a valid realization's line 0 too."""
    count = inputs.category_count
    valid = np.ones(shares.shape[0], dtype=bool)
    with_file = realizations.shape[0]
    valid[:with_file] = [bool(np.all(cells <= count)) for cells in realizations]
    if with_file < valid.size and _counted_study_cells(inputs) > 0:
        valid[with_file:] = np.any(shares[with_file:] > 0, axis=1)
    return valid, valid_count is None or int(valid.sum()) == valid_count


def _result_of_files(folder, inputs, realization_files, probability_files, threads):
    """The Result of a finished run, read back with the tools' readers from the files this
    run wrote: realizations 1, 2, ... of the files it could name, a probability map per
    category whose file it could name (NaN for a category without one)."""
    count = inputs.category_count
    rows, columns = max(inputs.output_rows, 0), max(inputs.output_columns, 0)
    numbers, shares, averages, valid_count = _catfield.read_proportions_file(os.path.join(folder, "proportions.txt"))
    shares = np.array(shares, dtype=np.float32).reshape(len(numbers), count)
    realizations = np.zeros((len(realization_files), rows, columns), dtype=np.uint8)
    probabilities = np.full((count, rows, columns), np.nan, dtype=np.float32)
    probabilities[:len(probability_files)] = 0
    paths = [os.path.join(folder, name) for name in realization_files + probability_files]
    _read_grids(paths, [realizations[i] for i in range(len(realization_files))] +
                [probabilities[k] for k in range(len(probability_files))])
    most_probable = np.zeros((rows, columns), dtype=np.uint8)
    max_probability = np.zeros((rows, columns), dtype=np.float32)
    _read_grids([os.path.join(folder, "OPCON.TXT"), os.path.join(folder, "maxprob.TXT")],
                [most_probable, max_probability])
    valid, certain = _validity(inputs, realizations, shares, valid_count)
    if not certain:
        # The same run in memory gives the same realizations, and says which are valid.
        try:
            valid = simulate(inputs, threads=threads, keep_realizations=False).valid
        except MemoryError:
            warnings.warn("the validity of the realizations without a file is taken from their share lines, "
                          "which cannot show every share", CatfieldWarning, stacklevel=3)
    values = {
        "realizations": realizations,
        "valid": valid,
        "valid_count": int(valid.sum()),
        "shares": shares,
        "average_shares": np.array(averages, dtype=np.float32),
        "probabilities": probabilities,
        "most_probable": most_probable,
        "max_probability": max_probability,
    }
    return Result(values, inputs)


def _inputs_after_run(folder):
    """The inputs of the run that has just succeeded in the folder. A georeference that
    cannot be read is left out with a warning: the run never reads it, so it cannot make
    the run fail."""
    values = _catfield.read_inputs(folder)
    georef = None
    georef_path = os.path.join(folder, GEOREFERENCE_FILE)
    if os.path.exists(georef_path) and _catfield.HAS_TOOLS:
        try:
            georef = Georeference.read(georef_path)
        except (OSError, ValueError) as error:
            warnings.warn(f"{GEOREFERENCE_FILE} is left out of the result: {error}".rstrip(), CatfieldWarning,
                          stacklevel=3)
    return Inputs._from_values(values, georef)


def run_folder(path, *, threads=None, console=True):
    """Runs the program in the folder: the same files with the same bytes, the program's
    console lines on ``sys.stdout`` when ``console`` is true, its warnings as CatfieldWarning.

    Raises InputError, OutputError or MemoryError with the program's report; Ctrl-C stops the
    run within a second, leaving no file half-written, and raises KeyboardInterrupt. Returns
    the Result read back from the files this run wrote, whatever else the folder holds
    (probabilities as the files render them): ``valid`` and ``shares`` for every realization,
    ``realizations`` for those that got a REALIZnn name (the first 99 at most), and NaN
    probabilities for a category that found no free PROBABnn name.

    Example::

        result = catfield.run_folder("examples")
    """
    path = os.fspath(path)
    threads = _threads(threads)
    before = _numbered_names(path)
    _catfield.run_folder(path, threads, bool(console))
    if not _catfield.HAS_TOOLS:
        return None
    after = _numbered_names(path)
    inputs = _inputs_after_run(path)
    return _result_of_files(path, inputs, _new_files("REALIZ", before, after), _new_files("PROBAB", before, after),
                            threads)
