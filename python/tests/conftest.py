# SPDX-License-Identifier: MIT
"""Fixtures of the package's tests: the program and the tools to compare with, run folders and small inputs."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("CATFIELD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "examples"


def _executable(variable, relative):
    path = os.environ.get(variable) or str(SOURCE_DIR / "build" / relative)
    return path if os.access(path, os.X_OK) else None


PROGRAM = _executable("CATFIELD_EXECUTABLE", "catfield")
TOOLS = _executable("CATFIELD_TOOLS_EXECUTABLE", "tools/catfield-tools")


@pytest.fixture
def program():
    if PROGRAM is None:
        pytest.skip("the catfield executable is not built (set CATFIELD_EXECUTABLE)")
    return PROGRAM


@pytest.fixture
def tools():
    if TOOLS is None:
        pytest.skip("catfield-tools is not built (set CATFIELD_TOOLS_EXECUTABLE)")
    return TOOLS


def run_program(executable, folder, *arguments):
    """The run's exit status, standard output and standard error, their line ends kept."""
    done = subprocess.run([executable, *arguments], cwd=folder, capture_output=True)
    return subprocess.CompletedProcess(done.args, done.returncode, done.stdout.decode(), done.stderr.decode())


def folder_bytes(folder):
    """Every file of a folder by name, with its bytes."""
    return {path.name: path.read_bytes() for path in sorted(Path(folder).iterdir()) if path.is_file()}


def example_folder(target, mask=False):
    """The bundled example's inputs in `target` (with the floodplain's study area when `mask`)."""
    target.mkdir(parents=True, exist_ok=True)
    for name in ("PARAMETERS.TXT", "SAMPLES.TXT"):
        shutil.copy(EXAMPLES / name, target / name)
    if mask:
        shutil.copy(EXAMPLES / "floodplain" / "MASK.TXT", target / "MASK.TXT")
    return target


def set_parameter_line(folder, index, text):
    """Replaces one line of PARAMETERS.TXT (0: categories, seed, realizations)."""
    path = Path(folder) / "PARAMETERS.TXT"
    lines = path.read_text().splitlines(keepends=True)
    lines[index] = text + "\n"
    path.write_text("".join(lines))


def small_inputs(realizations=3, seed=11, columns=24, rows=18, mask=None, **changes):
    """Inputs of two categories on a small grid, with a few samples, made here from arrays."""
    import catfield

    samples = np.zeros((rows, columns), dtype=np.int32)
    samples[2, 3], samples[9, 15], samples[15, 7], samples[5, 20] = 1, 2, 2, 1
    values = dict(
        samples=samples,
        proportions=[0.55, 0.45],
        transitions={1: [[0.8, 0.2], [0.25, 0.75]], 2: [[0.7, 0.3], [0.35, 0.65]], 3: [[0.62, 0.38], [0.45, 0.55]]},
        search_radius=3,
        realizations=realizations,
        seed=seed,
        mask=mask,
    )
    values.update(changes)
    return catfield.Inputs(**values)
