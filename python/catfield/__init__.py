# SPDX-License-Identifier: MIT
"""catfield: simulate categorical fields (soil classes, land cover, facies) on raster grids from numpy arrays.

The run is the program's own: ``run_folder`` runs it in a folder of input files, ``simulate``
runs it in memory on :class:`Inputs` and returns a :class:`Result` of numpy arrays whose
``write`` gives the program's files byte for byte.

Example::

    import catfield
    inputs = catfield.read_folder("examples")
    result = catfield.simulate(inputs, progress=True)
    result.probabilities.shape       # categories x rows x columns
    result.to_xarray()               # with x, y in map units where the folder is georeferenced
"""

from . import _catfield
from ._catfield import (CLASS_NAME_SEPARATOR, MAX_CATEGORIES, MAX_GRID_SIDE, MAX_LAG, MAX_NUMBERED_FILES,
                        MAX_REALIZATIONS, MAX_SEARCH_RADIUS, MIN_SEARCH_RADIUS, MODELS, NODATA_VALUE, ErrorKind,
                        realization_of_console_line)
from ._errors import CatfieldWarning, InputError, OutputError, StoppedError
from ._inputs import Georeference, Inputs, read_folder
from ._result import Result, run_folder, simulate

__all__ = [
    "CLASS_NAME_SEPARATOR",
    "MAX_CATEGORIES",
    "MAX_GRID_SIDE",
    "MAX_LAG",
    "MAX_NUMBERED_FILES",
    "MAX_REALIZATIONS",
    "MAX_SEARCH_RADIUS",
    "MIN_SEARCH_RADIUS",
    "MODELS",
    "NODATA_VALUE",
    "CatfieldWarning",
    "ErrorKind",
    "Georeference",
    "InputError",
    "Inputs",
    "OutputError",
    "Result",
    "StoppedError",
    "read_folder",
    "realization_of_console_line",
    "run_folder",
    "simulate",
]

if _catfield.HAS_TOOLS:
    from ._gis import category_colours, check, report  # noqa: F401

    __all__ += ["category_colours", "check", "report"]
    if _catfield.HAS_GDAL:
        from ._gis import ImportedGrid, estimate, read_points, read_raster  # noqa: F401

        __all__ += ["ImportedGrid", "estimate", "read_points", "read_raster"]
