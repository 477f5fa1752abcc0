"""A finished run as arrays: simulate, run_folder, and the Result with its files, dataset and GeoTIFFs."""

import os
import re
import tempfile

import numpy as np

from . import _catfield
from ._inputs import GEOREFERENCE_FILE, Inputs, _require_tools, read_folder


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
        proportions.txt, with the program's bytes. Raises OutputError as the program fails;
        ValueError when the realizations were not kept.

        Example::

            catfield.simulate(inputs).write("run")   # REALIZ01.TXT ... proportions.txt
        """
        folder = os.fspath(folder)
        os.makedirs(folder, exist_ok=True)
        _catfield.write_run_files(self, self.inputs, folder)

    def to_xarray(self):
        """The result as an xarray.Dataset with dimensions realization, category, y and x.

        x and y are the cell centres in map units from the georeference, else the cell indices
        times the cell size; ``spatial_ref`` holds the coordinate system in its ``crs_wkt``
        attribute (the CF convention rioxarray and GDAL read); ``category`` carries the class
        names and codes.

        Example::

            ds = result.to_xarray()
            ds.probabilities.sel(category=2).plot()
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
            names, codes = [f"category {k}" for k in range(1, count + 1)], list(range(1, count + 1))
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
        on_grid = {"grid_mapping": "spatial_ref"}
        data = {
            "probabilities": (("category", "y", "x"), self.probabilities, on_grid),
            "most_probable": (("y", "x"), self.most_probable, on_grid),
            "max_probability": (("y", "x"), self.max_probability, on_grid),
            "shares": (("realization", "category"), self.shares),
            "valid": (("realization",), self.valid),
        }
        if self.realizations.shape[0] == self.realization_count:
            data["realizations"] = (("realization", "y", "x"), self.realizations, on_grid)
        return xr.Dataset(data, coords=coords)

    def to_geotiff(self, folder, cog=False):
        """Writes what ``catfield-tools export --all`` writes for this run into ``folder``:
        REALIZnn.tif, PROBABnn.tif, OPCON.tif and maxprob.tif, georeferenced (Cloud Optimized
        GeoTIFFs with ``cog=True``). Needs the realizations kept.

        Example::

            result.to_geotiff("maps")
        """
        _require_tools("exporting GeoTIFFs")
        if not _catfield.HAS_GDAL:
            raise ImportError("exporting GeoTIFFs needs GDAL, and this catfield was built without it")
        folder = os.fspath(folder)
        os.makedirs(folder, exist_ok=True)
        with tempfile.TemporaryDirectory(prefix="catfield-export-") as run:
            self.inputs.write(run)
            self.write(run)
            _catfield.export_all(run, folder, bool(cog))

    def __repr__(self):
        rows, columns = self.most_probable.shape
        return (f"<catfield.Result {self.realization_count} realizations ({self.valid_count} valid), "
                f"{self.category_count} categories, {rows} x {columns} cells>")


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
    (default: every processor; more threads than the processors are capped there). The GIL is released during the run; Ctrl-C stops it within a
    second and raises KeyboardInterrupt. ``progress=True`` shows a tqdm bar where tqdm is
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
    callback, close = _progress_callback(progress)
    try:
        values = _catfield.simulate(inputs, threads, bool(keep_realizations), on_realization, callback)
    finally:
        close()
    return Result(values, inputs)


_REALIZATION_FILE = re.compile(r"^REALIZ(\d+)\.TXT$")


def _realization_files(folder):
    names = [name for name in os.listdir(folder) if _REALIZATION_FILE.match(name)]
    return sorted(names, key=lambda name: int(_REALIZATION_FILE.match(name).group(1)))


def _result_of_files(folder, inputs, realization_files):
    """The Result of a finished run, read back from the files it wrote with the tools' readers."""
    count = inputs.category_count
    rows, columns = max(inputs.output_rows, 0), max(inputs.output_columns, 0)
    numbers, shares, averages, _ = _catfield.read_proportions_file(os.path.join(folder, "proportions.txt"))
    shares = np.array(shares, dtype=np.float32).reshape(len(numbers), count)
    realizations = np.zeros((len(realization_files), rows, columns), dtype=np.uint8)
    probabilities = np.zeros((count, rows, columns), dtype=np.float32)
    targets = [realizations[i] for i in range(len(realization_files))] + [probabilities[k] for k in range(count)]
    paths = [os.path.join(folder, name) for name in realization_files + [f"PROBAB{k + 1:02d}.TXT" for k in range(count)]]
    # A file per processor at a time: the grids as read are 4 bytes a cell, several times the arrays kept.
    batch = os.cpu_count() or 1
    for start in range(0, len(paths), batch):
        for target, grid in zip(targets[start:start + batch], _catfield.read_grid_files(paths[start:start + batch])):
            target[...] = grid
    valid = np.array([bool(np.all(realization <= count)) for realization in realizations], dtype=bool)
    values = {
        "realizations": realizations,
        "valid": valid,
        "valid_count": int(valid.sum()),
        "shares": shares,
        "average_shares": np.array(averages, dtype=np.float32),
        "probabilities": probabilities,
        "most_probable": _catfield.read_grid_file(os.path.join(folder, "OPCON.TXT")).astype(np.uint8),
        "max_probability": _catfield.read_grid_file(os.path.join(folder, "maxprob.TXT")).astype(np.float32),
    }
    return Result(values, inputs)


def run_folder(path, *, threads=None, console=True):
    """Runs the program in the folder: the same files with the same bytes, the program's
    console lines on ``sys.stdout`` when ``console`` is true, its warnings as CatfieldWarning.

    Raises InputError, OutputError or MemoryError with the program's report; Ctrl-C stops the
    run within a second, leaving no file half-written, and raises KeyboardInterrupt. Returns
    the Result read back from the files the run wrote (probabilities as the files render them).

    Example::

        result = catfield.run_folder("examples")
    """
    path = os.fspath(path)
    before = set(_realization_files(path)) if os.path.isdir(path) else set()
    _catfield.run_folder(path, threads, bool(console))
    written = [name for name in _realization_files(path) if name not in before]
    inputs = read_folder(path)
    if not _catfield.HAS_TOOLS:
        return None
    return _result_of_files(path, inputs, written)
