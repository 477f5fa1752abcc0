# SPDX-License-Identifier: MIT
"""The package's temporary folders: named after the process, and those a killed process left removed by the next."""

import os
import signal
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import catfield

# A process killed while the package works in its temporary folder, as a desktop killed during an export.
KILLED_INSIDE = """
import os, signal, sys
from catfield import _scratch
with _scratch.temporary_folder("export") as folder:
    open(os.path.join(folder, "REALIZ01.TXT"), "w").write("half a grid")
    print(folder, flush=True)
    os.kill(os.getpid(), signal.SIGKILL)
"""


@pytest.mark.skipif(not hasattr(catfield, "estimate"), reason="catfield is built without the tools' GIS code")
@pytest.mark.filterwarnings("ignore::catfield.CatfieldWarning")
def test_a_killed_process_leaves_its_folder_until_the_next_run_of_another(tmp_path, monkeypatch):
    environment = dict(os.environ, TMPDIR=str(tmp_path))
    with subprocess.Popen([sys.executable, "-c", KILLED_INSIDE], env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as killed:
        out, err = killed.communicate()
    assert killed.returncode == -signal.SIGKILL, err
    left = out.strip()
    assert os.path.dirname(left) == str(tmp_path)
    assert os.path.basename(left).startswith(f"catfield-{killed.pid}-export-")
    # Folders of this process and of a live one, and others' entries, stay.
    own = tmp_path / f"catfield-{os.getpid()}-estimate-kept"
    live = tmp_path / f"catfield-{os.getppid()}-check-kept"
    other = tmp_path / "catfield-qgis-1-run"
    for folder in (own, live, other):
        folder.mkdir()

    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    seen = []
    real_mkdtemp = tempfile.mkdtemp

    def recording_mkdtemp(*arguments, **keywords):
        seen.append(real_mkdtemp(*arguments, **keywords))
        return seen[-1]

    monkeypatch.setattr(tempfile, "mkdtemp", recording_mkdtemp)
    samples = np.zeros((6, 8), dtype=np.int32)
    samples[1, 1:6] = 1
    samples[4, 2:7] = 2
    catfield.estimate(samples, search_radius=2, model="empirical")
    assert not os.path.exists(left)
    assert own.is_dir() and live.is_dir() and other.is_dir()
    assert seen and all(os.path.basename(path).startswith(f"catfield-{os.getpid()}-") for path in seen), seen
    assert not any(os.path.exists(path) for path in seen)
