# SPDX-License-Identifier: MIT
"""The inputs of a run as Python values: parameters, sample grid, study area and georeference."""

import operator
import os
from dataclasses import dataclass, field

import numpy as np

from . import _catfield
from ._errors import InputError, OutputError, _cell_words

GEOREFERENCE_FILE = "catfield.georef"
_INT32 = (-(2**31), 2**31 - 1)


@dataclass(frozen=True)
class Georeference:
    """Where the sample grid lies in the world, and the classes its categories stand for.

    The top-left corner of the grid's first cell (row 0, column 0) is at (origin_x, origin_y);
    columns run east by cell_width, rows south by cell_height. ``classes`` holds
    (code, category, name) triples; several codes may share a category.

    Example::

        georef = catfield.Georeference.read("run/catfield.georef")
        georef.category_names()   # ['water', 'forest', ...], category 1 first
    """

    crs_wkt: str = ""
    origin_x: float = 0.0
    origin_y: float = 0.0
    cell_width: float = 1.0
    cell_height: float = 1.0
    columns: int = 0
    rows: int = 0
    classes: tuple = field(default_factory=tuple)
    source: str = ""
    # (code, "#rrggbb") for the classes that have a colour of their own (the classes file's
    # colour column); the maps of the others take the palette's.
    class_colours: tuple = field(default_factory=tuple)

    @classmethod
    def read(cls, path):
        """Reads a catfield.georef file with the tools' reader and checks.

        Example::

            georef = catfield.Georeference.read("run/catfield.georef")
        """
        _require_tools("reading a georeference")
        with open(path, encoding="utf-8") as file:
            text = file.read()
        values = _catfield.parse_georeference(text, os.fspath(path))
        values["classes"] = tuple(tuple(entry) for entry in values["classes"])
        values["class_colours"] = tuple(tuple(entry) for entry in values["class_colours"])
        return cls(**values)

    def write(self, path):
        """Writes the georeference as a catfield.georef file."""
        _require_tools("writing a georeference")
        text = _catfield.format_georeference(self)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)

    @property
    def category_count(self):
        return max((category for _, category, _ in self.classes), default=0)

    def category_names(self, count=None):
        """The name of each category 1..count: its classes' names joined with " / ", or "category k"."""
        count = self.category_count if count is None else count
        names = []
        for category in range(1, count + 1):
            names.append(_catfield.category_name([name for _, of, name in self.classes if of == category], category))
        return names

    def category_codes(self, count=None):
        """The smallest code of each category 1..count, -1 where no class has the category."""
        count = self.category_count if count is None else count
        codes = []
        for category in range(1, count + 1):
            own = [code for code, of, _ in self.classes if of == category]
            codes.append(min(own) if own else -1)
        return codes

    def cell_centres(self, columns, rows):
        """The x of each column's and the y of each row's cell centres, in map units."""
        x = self.origin_x + (np.arange(columns) + 0.5) * self.cell_width
        y = self.origin_y - (np.arange(rows) + 0.5) * self.cell_height
        return x, y


def _require_tools(what):
    if not _catfield.HAS_TOOLS:
        raise ImportError(f"{what} needs the catfield-tools code, and this catfield was built without it")


def _refuse(message):
    """An InputError for a value of the arguments, with the report's layout."""
    return InputError(f"catfield: error checking the inputs: {message}\n", operation="checking", file="the inputs",
                      message=message)


def _integer(value, name, low=_INT32[0], high=_INT32[1]):
    try:
        number = operator.index(value)
    except TypeError:
        raise _refuse(f"{name} = {value!r} is not a whole number") from None
    if not low <= number <= high:
        raise _refuse(f"{name} = {number} is outside the range {low} to {high}")
    return number


def _threads(threads):
    """A thread count for the run: None for every processor, else a positive whole number."""
    if threads is None:
        return None
    not_whole = f"threads = {threads!r} is not a whole number; give a positive number, or None for every processor"
    if isinstance(threads, bool):
        raise _refuse(not_whole)
    try:
        number = operator.index(threads)
    except TypeError:
        raise _refuse(not_whole) from None
    if not 1 <= number <= _INT32[1]:
        raise _refuse(f"threads = {number} is outside the range 1 to {_INT32[1]}; None takes every processor")
    return number


# The readers' names of the parameters, and the arguments that hold them.
_ARGUMENT_OF_FIELD = [
    ("outputColumns", "output_columns"), ("outputRows", "output_rows"), ("realizationCount", "realizations"),
    ("categoryCount", "the number of proportions"), ("lag index", "transitions lag"),
]


def _in_python_terms(error):
    """A refusal of the readers, which read the inputs as the files' text, in the words of
    the arguments: no file or line of a file the caller never wrote."""
    if error.file not in ("PARAMETERS.TXT", "SAMPLES.TXT", "MASK.TXT"):
        return error
    message = error.message
    for reader_name, argument in _ARGUMENT_OF_FIELD:
        message = message.replace(reader_name, argument)
    return _refuse(_cell_words(message))


def _checked(call, *arguments):
    try:
        return call(*arguments)
    except InputError as error:
        translated = _in_python_terms(error)
        if translated is error:
            raise
        raise translated from None


def _check_values(inputs):
    """The values of the arguments as the run takes them, before the readers' checks: whole
    numbers where the parameters are, the grid's extents, proportions and probabilities that
    are numbers of 0 or more (the program runs negative ones, and no draw with them is valid)."""
    limits = _catfield
    for name in ("seed", "search_radius", "cell_size"):
        setattr(inputs, name, _integer(getattr(inputs, name), name))
    inputs.realizations = _integer(inputs.realizations, "realizations", 0, limits.MAX_REALIZATIONS)
    rows, columns = inputs.samples.shape
    for extent, count in (("rows", rows), ("columns", columns)):
        if count > limits.MAX_GRID_SIDE:
            raise _refuse(f"samples have {count} {extent}; a grid has at most {limits.MAX_GRID_SIDE}")
    for name in ("output_columns", "output_rows"):
        setattr(inputs, name, _integer(getattr(inputs, name), name, _INT32[0], limits.MAX_GRID_SIDE))
    inputs.transitions = {_integer(lag, "a lag of transitions"): matrix for lag, matrix in inputs.transitions.items()}
    arrays = [("proportions", inputs.proportions)]
    arrays += [(f"transitions[{lag}]", matrix) for lag, matrix in sorted(inputs.transitions.items())]
    for name, values in arrays:
        values = np.asarray(values)
        bad = ~(np.isfinite(values) & (values >= 0))
        if bad.any():
            at = tuple(int(i) for i in np.argwhere(bad)[0])
            value = values[at]
            index = ", ".join(str(i) for i in at)
            what = "is not a number" if not np.isfinite(value) else "is negative"
            raise _refuse(f"{name}[{index}] = {str(value)} {what}; a proportion or probability is a number of 0 "
                          "or more")


def _make_folder(folder):
    """The folder of the files to write, made where missing; an entry of its name that is no
    folder is an OutputError naming it."""
    try:
        os.makedirs(folder, exist_ok=True)
    except FileExistsError:
        message = "the name is taken by an entry that is not a folder"
        raise OutputError(f"catfield: error writing {folder}: {message}\n", operation="writing", file=folder,
                          message=message) from None


def _grid(values, name, shape=None):
    array = np.asarray(values)
    if array.ndim != 2:
        raise InputError(f"{name} must be a 2-D array (rows x columns), not of shape {array.shape}")
    if shape is not None and array.shape != shape:
        raise InputError(f"{name} has shape {array.shape}; the samples have {shape}")
    return array


def _sample_grid(values):
    array = _grid(values, "samples")
    if array.dtype.kind == "f":
        if not np.all(np.isfinite(array)) or not np.all(array == np.round(array)):
            raise InputError(f"samples must hold whole numbers: 1..N, 0 or {_catfield.NODATA_VALUE}")
    elif array.dtype.kind not in "iub":
        raise InputError(f"samples must be an array of whole numbers, not of {array.dtype}")
    if array.size and (array.min() < _INT32[0] or array.max() > _INT32[1]):
        raise InputError("samples hold a value that does not fit a 32-bit integer")
    return np.ascontiguousarray(array, dtype=np.int32)


def _mask_grid(values, shape):
    array = _grid(values, "mask", shape)
    if array.dtype.kind not in "biuf" or not np.all((array == 0) | (array == 1)):
        raise InputError("mask must hold True/False (or 1/0) per cell")
    return np.ascontiguousarray(array, dtype=bool)


def _georeference(value):
    if value is None or isinstance(value, Georeference):
        return value
    if isinstance(value, dict):
        return Georeference(**value)
    return Georeference.read(value)


class Inputs:
    """Everything a run reads: the parameters, the samples, the study area and the georeference.

    Build them from arrays, or read them with :func:`catfield.read_folder`. Rows are outer and
    row 0 is the files' first row. ``transitions`` maps each lag to an N x N array of
    probabilities (from-category outer); the arrays are checked as the program checks its files,
    and the lags must reach as far as the search radius does on the sample grid: a neighbour at
    a lag without a matrix could not be drawn (InputError names the lags missing).

    Example::

        inputs = catfield.Inputs(
            samples=samples, proportions=[0.6, 0.4],
            transitions={1: [[0.9, 0.1], [0.15, 0.85]], 2: [[0.8, 0.2], [0.3, 0.7]]},
            search_radius=3, realizations=10, seed=7)
        inputs.write("run")   # PARAMETERS.TXT, SAMPLES.TXT (and MASK.TXT, catfield.georef)
    """

    def __init__(self, *, samples, transitions, proportions, search_radius, realizations, seed, mask=None,
                 cell_size=1, georef=None, output_columns=None, output_rows=None):
        self.samples = _sample_grid(samples)
        self.mask = None if mask is None else _mask_grid(mask, self.samples.shape)
        self.proportions = np.ascontiguousarray(np.asarray(proportions, dtype=np.float32).reshape(-1))
        count = self.proportions.size
        if not hasattr(transitions, "items"):
            raise InputError("transitions must be a mapping from lag to an N x N array")
        self.transitions = {}
        for lag, matrix in transitions.items():
            matrix = np.ascontiguousarray(np.asarray(matrix, dtype=np.float32))
            if matrix.shape != (count, count):
                raise InputError(f"the transition matrix of lag {lag} has shape {matrix.shape}; "
                                 f"the {count} proportions need ({count}, {count})")
            self.transitions[_integer(lag, "a lag of transitions")] = matrix
        self.search_radius = search_radius
        self.realizations = realizations
        self.seed = seed
        self.cell_size = cell_size
        rows, columns = self.samples.shape
        self.output_columns = columns if output_columns is None else output_columns
        self.output_rows = rows if output_rows is None else output_rows
        self.georef = _georeference(georef)
        self.check()

    @classmethod
    def _from_values(cls, values, georef=None):
        inputs = cls.__new__(cls)
        for name, value in values.items():
            setattr(inputs, name, value)
        if inputs.mask is not None:
            inputs.mask = inputs.mask.astype(bool)
        inputs.georef = georef
        return inputs

    @property
    def category_count(self):
        """N, the number of categories."""
        return int(self.proportions.size)

    @property
    def sample_rows(self):
        return int(self.samples.shape[0])

    @property
    def sample_columns(self):
        return int(self.samples.shape[1])

    def check(self):
        """Checks the inputs as the program checks what it reads, and that the transition
        tables reach the search radius; raises InputError naming the argument and the value."""
        _check_values(self)
        _checked(_catfield.check_inputs, self)

    def write(self, folder):
        """Writes PARAMETERS.TXT, SAMPLES.TXT and, where there are a mask and a georeference,
        MASK.TXT and catfield.georef into ``folder`` (created if missing), so that
        :func:`catfield.read_folder` reads these inputs back.

        Example::

            inputs.write("run")
            catfield.run_folder("run")   # the program's run on these inputs
        """
        folder = os.fspath(folder)
        _check_values(self)
        _make_folder(folder)
        _checked(_catfield.write_inputs, self, folder)
        if self.georef is not None:
            self.georef.write(os.path.join(folder, GEOREFERENCE_FILE))

    def __repr__(self):
        return (f"<catfield.Inputs {self.category_count} categories, samples {self.sample_rows} x "
                f"{self.sample_columns}, {self.realizations} realizations, search radius {self.search_radius}>")


def read_folder(path):
    """Reads the inputs of a run folder with the program's readers, checks and messages.

    PARAMETERS.TXT and SAMPLES.TXT (created empty when missing, as the program does), MASK.TXT
    and catfield.georef when present. Raises InputError with the program's report.

    Example::

        inputs = catfield.read_folder("examples")
        inputs.samples.shape, inputs.category_count, inputs.transitions[1]
    """
    path = os.fspath(path)
    values = _catfield.read_inputs(path)
    georef_path = os.path.join(path, GEOREFERENCE_FILE)
    georef = None
    if os.path.exists(georef_path) and _catfield.HAS_TOOLS:
        georef = Georeference.read(georef_path)
    return Inputs._from_values(values, georef)
