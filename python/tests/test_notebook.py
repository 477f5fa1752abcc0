# SPDX-License-Identifier: MIT
"""The tutorial notebook runs from start to end without an error."""

import os
import shutil
from pathlib import Path

import pytest

import catfield
from conftest import EXAMPLES

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")
pytest.importorskip("matplotlib")


@pytest.mark.skipif(not hasattr(catfield, "read_raster"), reason="catfield is built without GDAL")
@pytest.mark.skipif(shutil.which("gdal_translate") is None, reason="gdal_translate (gdal-bin) is not installed")
def test_tutorial_runs(monkeypatch):
    monkeypatch.setenv("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    # The kernel imports this very package, from the notebook's folder.
    package_parent = str(Path(catfield.__file__).resolve().parents[1])
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [package_parent, os.environ.get("PYTHONPATH")])))
    folder = EXAMPLES / "notebooks"
    notebook = nbformat.read(folder / "tutorial.ipynb", as_version=4)
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                            resources={"metadata": {"path": str(folder)}}).execute()
    errors = [output for cell in notebook.cells for output in cell.get("outputs", []) if output.output_type == "error"]
    assert errors == []
