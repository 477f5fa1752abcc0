# SPDX-License-Identifier: MIT
"""simulate and the Result against the program's files; inputs from arrays; threads; callbacks; every error kind."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import catfield
from conftest import example_folder, folder_bytes, run_program, small_inputs

RESULT_ARRAYS = ("realizations", "valid", "shares", "average_shares", "probabilities", "most_probable",
                 "max_probability")


def _same_result(a, b):
    return all(np.array_equal(getattr(a, name), getattr(b, name)) for name in RESULT_ARRAYS)


@pytest.mark.parametrize("mask", [False, True], ids=["whole grid", "mask"])
def test_written_result_has_the_programs_bytes(program, tmp_path, mask):
    by_program = example_folder(tmp_path / "program", mask=mask)
    expected = run_program(program, by_program)
    inputs = catfield.read_folder(example_folder(tmp_path / "inputs", mask=mask))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = catfield.simulate(inputs)
    result.write(tmp_path / "package")

    outputs = {name: data for name, data in folder_bytes(by_program).items() if name not in folder_bytes(tmp_path / "inputs")}
    assert folder_bytes(tmp_path / "package") == outputs
    # The program's warnings, which name the mask as an array rather than a file.
    assert "".join(f"catfield: warning: {w.message}\n" for w in caught) == \
        expected.stderr.replace("MASK.TXT", "the mask")
    n = inputs.category_count
    rows, columns = inputs.output_rows, inputs.output_columns
    assert result.realizations.shape == (inputs.realizations, rows, columns)
    assert result.probabilities.shape == (n, rows, columns) and result.shares.shape == (inputs.realizations, n)
    # The most probable category is the first of the largest probabilities, 0 outside the area.
    inside = result.max_probability > 0
    assert np.array_equal(result.most_probable[inside], np.argmax(result.probabilities, axis=0)[inside] + 1)
    assert np.array_equal(result.max_probability, result.probabilities.max(axis=0))


def test_bytes_do_not_depend_on_threads():
    inputs = small_inputs(realizations=6)
    one = catfield.simulate(inputs, threads=1)
    for threads in (2, None):
        assert _same_result(one, catfield.simulate(inputs, threads=threads)), threads


def test_on_realization_sees_each_realization_in_order_without_keeping_them():
    inputs = small_inputs(realizations=5)
    kept = catfield.simulate(inputs)
    seen = []
    result = catfield.simulate(inputs, keep_realizations=False,
                               on_realization=lambda index, cells, valid: seen.append((index, cells.copy(), valid)))
    assert result.realizations.shape[0] == 0
    assert [index for index, _, _ in seen] == list(range(5))
    for index, cells, valid in seen:
        assert np.array_equal(cells, kept.realizations[index]) and valid == kept.valid[index]
    for name in RESULT_ARRAYS[1:]:
        assert np.array_equal(getattr(result, name), getattr(kept, name)), name
    with pytest.raises(ValueError, match="keep_realizations"):
        result.write("never-written")


def test_progress_callable_counts_every_realization():
    calls = []
    catfield.simulate(small_inputs(realizations=4), progress=lambda done, total: calls.append((done, total)))
    assert calls == [(done, 4) for done in range(1, 5)]


def test_progress_bar_reaches_the_end(capfd):
    pytest.importorskip("tqdm")
    catfield.simulate(small_inputs(realizations=4), progress=True)
    assert "4/4" in capfd.readouterr().err


def test_inputs_from_arrays_round_trip_through_their_files(tmp_path):
    mask = np.ones((18, 24), dtype=bool)
    mask[:, -2:] = False
    inputs = small_inputs(mask=mask, output_columns=20, output_rows=21, cell_size=25)
    inputs.write(tmp_path)
    back = catfield.read_folder(tmp_path)
    assert np.array_equal(back.samples, inputs.samples) and np.array_equal(back.mask, inputs.mask)
    assert np.array_equal(back.proportions, inputs.proportions)
    assert back.transitions.keys() == inputs.transitions.keys()
    assert all(np.array_equal(back.transitions[lag], inputs.transitions[lag]) for lag in inputs.transitions)
    for name in ("seed", "realizations", "output_columns", "output_rows", "cell_size", "search_radius"):
        assert getattr(back, name) == getattr(inputs, name), name
    assert _same_result(catfield.simulate(back), catfield.simulate(inputs))


@pytest.mark.parametrize("change", [
    {"seed": -5},
    {"proportions": [0.0, 0.0]},
    {"transitions": {1: [[0.8, 0.2], [0.25, 0.75]], 0: [[1, 0], [0, 1]]}},
    {"transitions": {1: [[0.8, 0.2, 0.0], [0.25, 0.75, 0.0]]}},
    {"samples": np.full((18, 24), 3)},
    {"samples": np.zeros(5)},
    {"seed": 2**40},
    {"mask": np.ones((2, 2), dtype=bool)},
], ids=["negative seed", "proportions summing to 0", "lag 0", "matrix shape", "sample beyond N", "1-D samples",
        "seed beyond 32 bits", "mask shape"])
def test_bad_inputs_raise_input_error(change):
    with pytest.raises(catfield.InputError) as raised:
        small_inputs(**change)
    assert isinstance(raised.value, ValueError) and str(raised.value)


SHORT_TABLES = [
    ("radius beyond the tables", {"search_radius": 8}, ["search radius of 8", "lags 1 to 10", "hold lags 1 to 3",
                                                        "lags 4 to 10 have no table"]),
    ("a lag left out", {"transitions": {1: [[0.8, 0.2], [0.25, 0.75]], 3: [[0.62, 0.38], [0.45, 0.55]]}},
     ["search radius of 3", "lags 1 to 3", "hold lags 1 and 3", "lag 2 has no table"]),
]


@pytest.mark.parametrize("name,change,words", SHORT_TABLES, ids=[case[0] for case in SHORT_TABLES])
def test_tables_that_do_not_reach_the_search_radius_are_refused(name, change, words):
    with pytest.raises(catfield.InputError) as raised:
        small_inputs(**change)
    assert all(word in str(raised.value) for word in words), str(raised.value)
    # The same inputs come to the run after a change of radius.
    inputs = small_inputs()
    for attribute, value in change.items():
        setattr(inputs, attribute, value if attribute != "transitions" else
                {lag: np.asarray(matrix, dtype=np.float32) for lag, matrix in value.items()})
    for call in (inputs.check, lambda: catfield.simulate(inputs)):
        with pytest.raises(catfield.InputError) as raised:
            call()
        assert all(word in str(raised.value) for word in words), str(raised.value)


def test_tables_short_of_the_radius_are_taken_where_no_cell_is_drawn():
    every_cell = np.tile(np.array([[1, 2], [2, 1]], dtype=np.int32), (9, 12))
    result = catfield.simulate(small_inputs(samples=every_cell, search_radius=8))
    assert result.valid.all() and np.array_equal(result.realizations[0], every_cell)


def _changed(**changes):
    inputs = small_inputs()
    for name, value in changes.items():
        setattr(inputs, name, value)
    return inputs


ARGUMENT_REFUSALS = [
    ("negative realizations", lambda: catfield.simulate(_changed(realizations=-1)), "realizations = -1 is outside"),
    ("threads beyond an int", lambda: catfield.simulate(small_inputs(), threads=2**31), "threads = 2147483648"),
    ("threads of 1.5", lambda: catfield.simulate(small_inputs(), threads=1.5), "threads = 1.5 is not a whole number"),
    ("threads as text", lambda: catfield.run_folder("never-read", threads="4"), "threads = '4' is not a whole number"),
    ("seed set beyond an int", lambda: catfield.simulate(_changed(seed=2**31)),
     "seed = 2147483648 is outside the range -2147483648 to 2147483647"),
    ("a sample grid too wide", lambda: small_inputs(samples=np.zeros((1, 100001), dtype=np.int32)),
     "samples have 100001 columns; a grid has at most 100000"),
    ("output area too wide", lambda: small_inputs(output_columns=100001), "output_columns = 100001"),
    ("a sample beyond N", lambda: small_inputs(samples=np.full((18, 24), 3)), "samples[0, 0] = 3 is not allowed"),
    ("a negative proportion", lambda: small_inputs(proportions=[-0.5, 1.5]), "proportions[0] = -0.5 is negative"),
    ("a negative probability",
     lambda: small_inputs(transitions={1: [[0.8, 0.2], [0.25, 0.75]], 2: [[1.2, -0.2], [0.35, 0.65]],
                                       3: [[0.62, 0.38], [0.45, 0.55]]}),
     "transitions[2][0, 1] = -0.2 is negative"),
    ("a probability that is no number", lambda: catfield.simulate(_changed(proportions=np.array([np.nan, 1.0]))),
     "proportions[0] = nan is not a number"),
]


@pytest.mark.parametrize("name,call,words", ARGUMENT_REFUSALS, ids=[case[0] for case in ARGUMENT_REFUSALS])
def test_arguments_are_refused_in_their_own_names(name, call, words):
    with pytest.raises(catfield.InputError) as raised:
        call()
    text = str(raised.value)
    assert words in text, text
    assert not any(name in text for name in ("PARAMETERS.TXT", "SAMPLES.TXT", "line ", "--")), text


def test_writing_into_a_name_that_is_no_folder_is_an_output_error(tmp_path):
    (tmp_path / "taken").write_text("a file\n")
    result = catfield.simulate(small_inputs())
    for write in (result.write, result.inputs.write):
        with pytest.raises(catfield.OutputError) as raised:
            write(tmp_path / "taken")
        assert raised.value.file == str(tmp_path / "taken") and "not a folder" in str(raised.value)
    assert (tmp_path / "taken").read_text() == "a file\n"


def test_folder_error_is_the_programs_report(program, tmp_path):
    example_folder(tmp_path)
    (tmp_path / "PARAMETERS.TXT").write_text("4 12345\n")
    expected = run_program(program, tmp_path)
    with pytest.raises(catfield.InputError) as raised:
        catfield.read_folder(tmp_path)
    assert str(raised.value) == expected.stderr and raised.value.file == "PARAMETERS.TXT"


def _earlier_result(folder):
    catfield.simulate(small_inputs(realizations=10, seed=4)).write(folder)


WRITE_REFUSALS = [
    ("a folder holding a run", _earlier_result, "OPCON.TXT"),
    ("a maxprob.TXT alone", lambda folder: (folder / "maxprob.TXT").write_text("kept\n"), "maxprob.TXT"),
    ("a folder named proportions.txt", lambda folder: (folder / "proportions.txt").mkdir(), "proportions.txt"),
]


@pytest.mark.parametrize("name,prepare,file", WRITE_REFUSALS, ids=[case[0] for case in WRITE_REFUSALS])
def test_write_that_cannot_be_done_whole_leaves_the_folder_as_it_was(tmp_path, name, prepare, file):
    prepare(tmp_path)
    before, entries = folder_bytes(tmp_path), sorted(path.name for path in tmp_path.iterdir())
    result = catfield.simulate(small_inputs(realizations=20))
    with pytest.raises(catfield.OutputError) as raised:
        result.write(tmp_path)
    assert isinstance(raised.value, OSError) and os.path.basename(raised.value.file) == file, str(raised.value)
    assert sorted(path.name for path in tmp_path.iterdir()) == entries
    assert folder_bytes(tmp_path) == before


def test_write_after_an_earlier_runs_numbered_files_adds_the_whole_run(tmp_path):
    _earlier_result(tmp_path)
    for name in ("OPCON.TXT", "maxprob.TXT"):
        (tmp_path / name).unlink()
    earlier = folder_bytes(tmp_path)
    result = catfield.simulate(small_inputs(realizations=20))
    result.write(tmp_path)
    result.write(tmp_path / "alone")
    alone = folder_bytes(tmp_path / "alone")
    now = folder_bytes(tmp_path)
    renamed = {f"REALIZ{n + 10:02d}.TXT": alone[f"REALIZ{n:02d}.TXT"] for n in range(1, 21)}
    renamed.update({f"PROBAB{k + 2:02d}.TXT": alone[f"PROBAB{k:02d}.TXT"] for k in (1, 2)})
    renamed.update({name: alone[name] for name in ("OPCON.TXT", "maxprob.TXT", "proportions.txt")})
    assert now == {**earlier, **renamed}


def test_run_beyond_the_memory_limit_raises_memory_error():
    # In a process of its own, whose address space is too small for the output area's summaries.
    script = (
        "import resource, sys\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "from conftest import small_inputs\n"
        "import catfield\n"
        "try:\n"
        "    catfield.simulate(small_inputs(output_columns=30000, output_rows=30000, realizations=1))\n"
        "except MemoryError as error:\n"
        "    sys.stdout.write(str(error))\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=os.path.dirname(__file__), capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    # Refused by the memory planning, before the summaries are allocated, naming both figures.
    assert done.stdout.startswith("catfield: error starting the run: it needs "), done.stdout
    assert "for the summaries" in done.stdout and "RLIMIT_AS" in done.stdout, done.stdout


def test_error_of_a_callback_stops_the_run_and_is_raised():
    calls = []

    def fail(index, cells, valid):
        calls.append(index)
        raise RuntimeError("from the callback")

    with pytest.raises(RuntimeError, match="from the callback"):
        catfield.simulate(small_inputs(realizations=50), on_realization=fail)
    assert calls == [0]


def test_warning_can_be_made_an_error(tmp_path):
    mask = np.zeros((18, 24), dtype=bool)
    mask[:, 12:] = True
    inputs = small_inputs(mask=mask)
    with warnings.catch_warnings():
        warnings.simplefilter("error", catfield.CatfieldWarning)
        with pytest.raises(catfield.CatfieldWarning, match="outside the study area of the mask are ignored"):
            catfield.simulate(inputs)


def test_dataset_without_georeference_counts_cells_in_cell_sizes():
    result = catfield.simulate(small_inputs(cell_size=25, realizations=2))
    dataset = result.to_xarray()
    assert np.array_equal(dataset.x.values, np.arange(24) * 25) and np.array_equal(dataset.y.values, np.arange(18) * 25)
    assert dataset.spatial_ref.attrs["crs_wkt"] == "" and list(dataset.category.values) == [1, 2]
    assert dataset.sizes == {"realization": 2, "category": 2, "y": 18, "x": 24}


def test_dataset_is_empty_outside_the_study_area_and_takes_category_names():
    mask = np.ones((18, 24), dtype=bool)
    mask[:, :6] = False
    result = catfield.simulate(small_inputs(mask=mask, output_columns=30, output_rows=20, realizations=4))
    dataset = result.to_xarray()
    inside = np.zeros((20, 30), dtype=bool)
    inside[:18, :24] = mask
    for name in ("probabilities", "max_probability"):
        values = dataset[name].values
        assert np.isnan(values[..., ~inside]).all() and not np.isnan(values[..., inside]).any(), name
        assert np.array_equal(values[..., inside], getattr(result, name)[..., inside]), name
    assert dataset.most_probable.attrs["_FillValue"] == 0 and (dataset.most_probable.values[~inside] == 0).all()
    assert float(dataset.probabilities.sel(category=2).mean()) == pytest.approx(result.probabilities[1][inside].mean())
    by_name = dataset.probabilities.sel(category="category 2")
    assert by_name.equals(dataset.probabilities.sel(category=2))
    assert list(dataset.sel(category=["category 2", 1]).category.values) == [2, 1]
    with pytest.raises(KeyError, match="no category is named 'forest'"):
        dataset.sel(category="forest")
