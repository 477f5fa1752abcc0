# Type stubs of the catfield package: its inputs, runs, results, GIS functions and errors.
# SPDX-License-Identifier: MIT
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from os import PathLike
from typing import Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, PathLike[str]]
_Progress = Union[bool, Callable[[int, int], object], None]

__all__: list[str]

MAX_CATEGORIES: int
MAX_GRID_SIDE: int
MAX_LAG: int
MAX_NUMBERED_FILES: int
MAX_REALIZATIONS: int
MIN_SEARCH_RADIUS: int
MAX_SEARCH_RADIUS: int
NODATA_VALUE: int
MODELS: tuple[str, ...]
CLASS_NAME_SEPARATOR: str

class ErrorKind:
    INPUT: ErrorKind
    OUTPUT: ErrorKind
    MEMORY: ErrorKind
    STOPPED: ErrorKind
    name: str
    value: int
    def __int__(self) -> int: ...

def realization_of_console_line(line: str) -> Optional[int]: ...

class CatfieldWarning(UserWarning): ...

class _RunErrorFields:
    kind: ErrorKind
    report: str
    operation: str
    file: str
    line: int
    message: str
    reason: str
    exit_status: int

class InputError(_RunErrorFields, ValueError): ...
class OutputError(_RunErrorFields, OSError): ...
class StoppedError(_RunErrorFields, RuntimeError): ...

@dataclass(frozen=True)
class Georeference:
    crs_wkt: str = ...
    origin_x: float = ...
    origin_y: float = ...
    cell_width: float = ...
    cell_height: float = ...
    columns: int = ...
    rows: int = ...
    classes: tuple[tuple[int, int, str], ...] = ...
    source: str = ...
    class_colours: tuple[tuple[int, str], ...] = ...
    @classmethod
    def read(cls, path: _Path) -> Georeference: ...
    def write(self, path: _Path) -> None: ...
    @property
    def category_count(self) -> int: ...
    def category_names(self, count: Optional[int] = ...) -> list[str]: ...
    def category_codes(self, count: Optional[int] = ...) -> list[int]: ...
    def cell_centres(self, columns: int, rows: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

class Inputs:
    samples: npt.NDArray[np.int32]
    mask: Optional[npt.NDArray[np.bool_]]
    proportions: npt.NDArray[np.float32]
    transitions: dict[int, npt.NDArray[np.float32]]
    search_radius: int
    realizations: int
    seed: int
    cell_size: int
    output_columns: int
    output_rows: int
    georef: Optional[Georeference]
    estimate_report: str
    estimate: dict[str, Any]
    def __init__(
        self,
        *,
        samples: npt.ArrayLike,
        transitions: Mapping[int, npt.ArrayLike],
        proportions: npt.ArrayLike,
        search_radius: int,
        realizations: int,
        seed: int,
        mask: Optional[npt.ArrayLike] = ...,
        cell_size: int = ...,
        georef: Union[Georeference, _Path, Mapping[str, Any], None] = ...,
        output_columns: Optional[int] = ...,
        output_rows: Optional[int] = ...,
    ) -> None: ...
    @property
    def category_count(self) -> int: ...
    @property
    def sample_rows(self) -> int: ...
    @property
    def sample_columns(self) -> int: ...
    def check(self) -> None: ...
    def write(self, folder: _Path) -> None: ...

class Result:
    realizations: npt.NDArray[np.uint8]
    valid: npt.NDArray[np.bool_]
    valid_count: int
    shares: npt.NDArray[np.float32]
    average_shares: npt.NDArray[np.float32]
    probabilities: npt.NDArray[np.float32]
    most_probable: npt.NDArray[np.uint8]
    max_probability: npt.NDArray[np.float32]
    inputs: Inputs
    @property
    def category_count(self) -> int: ...
    @property
    def realization_count(self) -> int: ...
    @classmethod
    def read(cls, folder: _Path, threads: Optional[int] = ...) -> Result: ...
    def write(self, folder: _Path) -> None: ...
    def to_xarray(self) -> Any: ...
    def to_geotiff(self, path: _Path, layer: Optional[str] = ..., cog: bool = ..., overwrite: bool = ...) -> None: ...

def read_folder(path: _Path) -> Inputs: ...
def run_folder(path: _Path, *, threads: Optional[int] = ..., console: bool = ...) -> Optional[Result]: ...
def simulate(
    inputs: Inputs,
    *,
    threads: Optional[int] = ...,
    progress: _Progress = ...,
    keep_realizations: bool = ...,
    on_realization: Optional[Callable[[int, npt.NDArray[np.uint8], bool], object]] = ...,
) -> Result: ...

@dataclass
class ImportedGrid:
    samples: npt.NDArray[np.int32]
    mask: Optional[npt.NDArray[np.bool_]]
    georef: Georeference
    summary: str = ...

def read_raster(path: _Path, classes: Optional[_Path] = ..., sample: Optional[float] = ..., seed: int = ...,
                mask: Optional[_Path] = ...) -> ImportedGrid: ...
def read_points(points: Union[_Path, Any], field: str, like: Optional[_Path] = ..., mask: Optional[_Path] = ...,
                classes: Optional[_Path] = ..., extent: Optional[tuple[float, float, float, float]] = ...,
                cell_size: Optional[float] = ..., crs: Optional[str] = ...) -> ImportedGrid: ...
def estimate(
    samples: Union[ImportedGrid, npt.ArrayLike],
    *,
    search_radius: int,
    mask: Optional[npt.ArrayLike] = ...,
    realizations: int = ...,
    seed: int = ...,
    cell_size: Optional[float] = ...,
    model: Literal["auto", "markov", "empirical"] = ...,
    min_pairs: int = ...,
    mean_lengths: Optional[Mapping[int, float]] = ...,
    proportions: Optional[Mapping[int, float]] = ...,
    decluster: Optional[int] = ...,
    max_lag: Optional[int] = ...,
    output_size: Optional[tuple[int, int]] = ...,
    georef: Optional[Georeference] = ...,
    categories: Optional[int] = ...,
    match_proportions: bool = ...,
) -> Inputs: ...
def check(inputs: Inputs, result: Result, max_lag: Optional[int] = ..., threads: Optional[int] = ...) -> dict[str, Any]: ...
def report(inputs: Inputs, result: Result, path: _Path, overwrite: bool = ...) -> None: ...
def category_colours(count: int, georef: Optional[Georeference] = ...) -> list[str]: ...
