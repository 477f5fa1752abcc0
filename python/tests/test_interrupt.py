# SPDX-License-Identifier: MIT
"""Ctrl-C during a long run: simulate and run_folder stop with KeyboardInterrupt, leaving only complete files."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import catfield
from conftest import folder_bytes, small_inputs

REALIZATIONS = 400


def _long_inputs():
    rng = np.random.default_rng(5)
    samples = np.where(rng.random((300, 300)) < 0.005, rng.integers(1, 3, (300, 300)), 0)
    return small_inputs(samples=samples, realizations=REALIZATIONS)


@contextlib.contextmanager
def _interrupt_once(reached):
    """Sends SIGINT from another thread, as Ctrl-C comes, once `reached()` is true: a moment
    taken from the run's own progress, so that it falls inside the run on a machine of any
    speed however busy."""
    done = threading.Event()

    def watch():
        while not done.is_set():
            if reached():
                os.kill(os.getpid(), signal.SIGINT)
                return
            done.wait(0.0002)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()


def test_sigint_stops_simulate():
    finished = []
    with _interrupt_once(lambda: len(finished) >= 3), pytest.raises(KeyboardInterrupt) as raised:
        catfield.simulate(_long_inputs(), threads=2, on_realization=lambda index, cells, valid: finished.append(index))
    assert 3 <= len(finished) < REALIZATIONS
    # Python's own exception, and no word of files for a run that writes none.
    assert type(raised.value) is KeyboardInterrupt and raised.value.exit_status == 130
    assert str(raised.value).startswith("catfield: ") and "file" not in str(raised.value)


def test_sigint_stops_run_folder_with_only_complete_files(tmp_path):
    inputs = _long_inputs()
    inputs.write(tmp_path / "run")
    with _interrupt_once((tmp_path / "run" / "REALIZ03.TXT").exists), pytest.raises(KeyboardInterrupt) as raised:
        catfield.run_folder(tmp_path / "run", threads=2, console=False)
    assert type(raised.value) is KeyboardInterrupt and "every file finished before it is complete" in str(raised.value)
    left = folder_bytes(tmp_path / "run")
    written = sorted(name for name in left if re.fullmatch(r"REALIZ\d+\.TXT", name))
    assert set(left) == {"PARAMETERS.TXT", "SAMPLES.TXT", *written}
    assert 3 <= len(written) < REALIZATIONS

    # The realizations finished before the stop are those of a run of just as many.
    inputs.realizations = len(written)
    catfield.simulate(inputs).write(tmp_path / "whole")
    whole = folder_bytes(tmp_path / "whole")
    assert {name: left[name] for name in written} == {name: whole[name] for name in written}


def test_sigint_during_the_summaries_of_run_folder_stops_them(tmp_path):
    # One realization and many probability maps: the signal comes when the first map is
    # there, and the run stops before its last files.
    count = 98
    transitions = {1: np.full((count, count), 1.0 / count)}
    inputs = small_inputs(samples=np.zeros((300, 300), dtype=np.int32), realizations=1, search_radius=2,
                          proportions=np.full(count, 1.0 / count), transitions=transitions)
    inputs.write(tmp_path)
    with _interrupt_once((tmp_path / "PROBAB01.TXT").exists), pytest.raises(KeyboardInterrupt):
        catfield.run_folder(tmp_path, threads=2, console=False)
    left = set(folder_bytes(tmp_path))
    assert "REALIZ01.TXT" in left and "OPCON.TXT" not in left and "proportions.txt" not in left
    assert len([name for name in left if name.startswith("PROBAB")]) < count


SCRIPT = """
import catfield
from test_interrupt import _interrupt_once, _long_inputs
inputs = _long_inputs()
{run}
"""
STOPPED_SCRIPTS = [
    ("simulate", "finished = []\nwith _interrupt_once(lambda: len(finished) >= 3):\n"
                 "    catfield.simulate(inputs, threads=2, on_realization=lambda i, c, v: finished.append(i))"),
    ("run_folder", "import os, sys\ninputs.write(sys.argv[1])\n"
                   "with _interrupt_once(lambda: os.path.exists(os.path.join(sys.argv[1], 'REALIZ03.TXT'))):\n"
                   "    catfield.run_folder(sys.argv[1], threads=2, console=False)"),
]


@pytest.mark.parametrize("name,run", STOPPED_SCRIPTS, ids=[case[0] for case in STOPPED_SCRIPTS])
def test_script_stopped_by_sigint_ends_as_python_does(tmp_path, name, run):
    # Python ends on an uncaught KeyboardInterrupt by the signal itself, which a shell shows as 130.
    plain = subprocess.run([sys.executable, "-c", "raise KeyboardInterrupt"], capture_output=True)
    done = subprocess.run([sys.executable, "-c", SCRIPT.format(run=run), str(tmp_path / "run")],
                          cwd=os.path.dirname(__file__), capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert plain.returncode == -signal.SIGINT
    assert done.returncode == plain.returncode, done.stderr
    assert done.stderr.rstrip().splitlines()[-1].startswith("KeyboardInterrupt: catfield: "), done.stderr
