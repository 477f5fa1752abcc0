"""Ctrl-C during a long run: simulate and run_folder stop with KeyboardInterrupt, leaving only complete files."""

import os
import re
import signal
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


def _interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_sigint_stops_simulate():
    finished = []
    timer = _interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            catfield.simulate(_long_inputs(), threads=2, on_realization=lambda index, cells, valid: finished.append(index))
    finally:
        timer.cancel()
    assert len(finished) < REALIZATIONS
    assert str(raised.value).startswith("catfield: ")


def test_sigint_stops_run_folder_with_only_complete_files(tmp_path):
    inputs = _long_inputs()
    inputs.write(tmp_path / "run")
    timer = _interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            catfield.run_folder(tmp_path / "run", threads=2, console=False)
    finally:
        timer.cancel()
    left = folder_bytes(tmp_path / "run")
    written = sorted(name for name in left if re.fullmatch(r"REALIZ\d+\.TXT", name))
    assert set(left) == {"PARAMETERS.TXT", "SAMPLES.TXT", *written}
    assert len(written) < REALIZATIONS

    # The realizations finished before the stop are those of a run of just as many.
    inputs.realizations = len(written)
    if written:
        catfield.simulate(inputs).write(tmp_path / "whole")
        whole = folder_bytes(tmp_path / "whole")
        assert {name: left[name] for name in written} == {name: whole[name] for name in written}
