# SPDX-License-Identifier: MIT
"""run_folder against the program: the same files, console, warnings and error report in each case."""

import shutil
import subprocess
import warnings

import numpy as np
import pytest

import catfield
from conftest import example_folder, folder_bytes, run_program, set_parameter_line, small_inputs
from run_cases import case_files, draw_case


def _prepare(kind, folder):
    if kind == "no valid realization":
        # Lags 1..3 only, for a search window that reaches farther: inputs in memory are
        # refused so, the program's files are run.
        small_inputs().write(folder)
        set_parameter_line(folder, 2, "3 8")
        return
    mask = kind == "mask"
    example_folder(folder, mask=mask)
    if kind == "existing OPCON.TXT":
        (folder / "OPCON.TXT").write_text("from an earlier run\n")
    elif kind == "101 realizations":
        set_parameter_line(folder, 0, "4 12345 101")
    elif kind == "no category":
        set_parameter_line(folder, 0, "0 12345 10")
    elif kind == "sample beyond N":
        samples = (folder / "SAMPLES.TXT").read_text().splitlines(keepends=True)
        samples[2] = "7" + samples[2][1:]
        (folder / "SAMPLES.TXT").write_text("".join(samples))
    elif kind == "no SAMPLES.TXT":
        (folder / "SAMPLES.TXT").unlink()
    elif kind == "earlier realizations":
        shutil.copy(folder / "SAMPLES.TXT", folder / "REALIZ01.TXT")


CASES = [
    ("example", None),
    ("mask", None),
    ("101 realizations", None),
    ("earlier realizations", None),
    ("no valid realization", None),
    ("existing OPCON.TXT", catfield.OutputError),
    ("no category", catfield.InputError),
    ("sample beyond N", catfield.InputError),
    ("no SAMPLES.TXT", catfield.InputError),
]


@pytest.mark.parametrize("kind,error_type", CASES, ids=[case[0] for case in CASES])
def test_run_folder_does_what_the_program_does(program, tmp_path, capsys, kind, error_type):
    by_program, by_package = tmp_path / "program", tmp_path / "package"
    _prepare(kind, by_program)
    _prepare(kind, by_package)
    expected = run_program(program, by_program)

    error = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            catfield.run_folder(by_package)
        except Exception as raised:  # compared with the program's report below
            error = raised
    console = capsys.readouterr().out

    assert folder_bytes(by_package) == folder_bytes(by_program)
    assert console == expected.stdout
    warned = "".join(f"catfield: warning: {w.message}\n" for w in caught if w.category is catfield.CatfieldWarning)
    assert warned + (str(error) if error else "") == expected.stderr
    if error_type is None:
        assert error is None and expected.returncode == 0
    else:
        assert isinstance(error, error_type) and error.exit_status == expected.returncode


def test_console_false_prints_nothing(program, tmp_path, capsys):
    example_folder(tmp_path)
    catfield.run_folder(tmp_path, console=False, threads=2)
    assert capsys.readouterr().out == ""
    assert (tmp_path / "OPCON.TXT").exists()


@pytest.mark.skipif(not catfield._catfield.HAS_TOOLS, reason="reading the files back needs the catfield-tools code")
def test_result_of_run_folder_holds_what_simulate_gives(program, tmp_path):
    example_folder(tmp_path, mask=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", catfield.CatfieldWarning)
        from_files = catfield.run_folder(tmp_path, console=False)
        in_memory = catfield.simulate(catfield.read_folder(tmp_path))
    for name in ("realizations", "valid", "most_probable"):
        assert (getattr(from_files, name) == getattr(in_memory, name)).all(), name
    # The files render shares and probabilities with a few decimals.
    for name in ("shares", "probabilities", "max_probability"):
        assert abs(getattr(from_files, name) - getattr(in_memory, name)).max() < 1e-4, name


@pytest.mark.skipif(not catfield._catfield.HAS_TOOLS, reason="reading the files back needs the catfield-tools code")
def test_result_of_a_run_of_more_than_ten_thousand_realizations_reads_back(program, tmp_path):
    # Both cells are samples, so every realization holds half of each category; from 10000
    # the share lines carry their realization's number in full.
    (tmp_path / "PARAMETERS.TXT").write_text("2 3 10001\n2 1 1\n0 1\n0.5 0.5\n")
    (tmp_path / "SAMPLES.TXT").write_text("2 1\n0 0\n1 2\n")
    result = catfield.run_folder(tmp_path, console=False)
    lines = (tmp_path / "proportions.txt").read_bytes().split(b"\r\n")
    assert lines[9999:10001] == [b"10000   .5000   .5000", b"10001   .5000   .5000"]
    assert result.shares.shape == (10001, 2)
    assert (result.shares == 0.5).all()
    assert list(result.average_shares) == [0.5, 0.5]
    numbers, _, _, valid = catfield._catfield.read_proportions_file(str(tmp_path / "proportions.txt"))
    assert numbers == list(range(1, 10002)) and valid == 10001


def _write_files(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (folder / name).write_text(text)


def _earlier_run(program, folder, files):
    # The same inputs with another seed, run to the end; its most probable and maximum
    # probability maps removed, as someone would to run again in the folder.
    first, rest = files["PARAMETERS.TXT"].split("\n", 1)
    n, seed, realizations = first.split()
    (folder / "PARAMETERS.TXT").write_text(f"{n} {int(seed) + 1} {realizations}\n{rest}")
    subprocess.run([program], cwd=folder, capture_output=True, check=False)
    for name in ("OPCON.TXT", "maxprob.TXT"):
        (folder / name).unlink(missing_ok=True)
    (folder / "PARAMETERS.TXT").write_text(files["PARAMETERS.TXT"])


def _names_taken(program, folder, files):
    for number in range(1, 100):
        (folder / f"REALIZ{number:02d}.TXT").write_text("not a grid\n")


FOLDER_LAYOUTS = {
    "inputs only": (None, None),
    "an earlier run": (_earlier_run, None),
    "a note named PROBAB02.TXT": (lambda program, folder, files: (folder / "PROBAB02.TXT").write_text("a note\n"),
                                  None),
    "120 realizations": (None, 120),
    "120 realizations, REALIZ01..99 taken": (_names_taken, 120),
}


def _free_names(folder, prefix, wanted):
    return min(wanted, sum(not (folder / f"{prefix}{number:02d}.TXT").exists() for number in range(1, 100)))


def _differences(from_files, in_memory, with_file, with_map):
    """Where the Result read back is not the run's own: its realizations with a file, every
    realization's validity and shares, the maps of the categories with a file (NaN the others)."""
    found = []
    if from_files.realizations.shape != in_memory.realizations[:with_file].shape:
        found.append(f"realizations of shape {from_files.realizations.shape}, "
                     f"not {in_memory.realizations[:with_file].shape}")
    elif not np.array_equal(from_files.realizations, in_memory.realizations[:with_file]):
        found.append("realization cells")
    for name in ("valid", "most_probable"):
        if not np.array_equal(getattr(from_files, name), getattr(in_memory, name)):
            found.append(name)
    # The files render shares and probabilities with a few decimals.
    for name, got, expected in (("shares", from_files.shares, in_memory.shares),
                                ("probabilities", from_files.probabilities[:with_map],
                                 in_memory.probabilities[:with_map]),
                                ("max_probability", from_files.max_probability, in_memory.max_probability)):
        if got.shape != expected.shape or not np.all(np.abs(got - expected) <= 1e-4):
            found.append(name)
    if from_files.probabilities.shape != in_memory.probabilities.shape or \
            not np.all(np.isnan(from_files.probabilities[with_map:])):
        found.append("the maps of categories without a file")
    return found


@pytest.mark.skipif(not catfield._catfield.HAS_TOOLS, reason="reading the files back needs the catfield-tools code")
@pytest.mark.parametrize("layout", FOLDER_LAYOUTS)
def test_result_of_drawn_runs_is_made_of_this_runs_files(program, tmp_path, layout):
    prepare, realizations = FOLDER_LAYOUTS[layout]
    failures = []
    for seed in range(1, 31):
        case = draw_case(seed, most_cells=20000, most_categories=30)
        if realizations is not None:
            case.update(realizations=realizations, columns=min(case["columns"], 30), rows=min(case["rows"], 30))
        # Tables with every lag, so that the same inputs run in memory too.
        files = case_files(case, missing_lags=False)
        by_program, by_package, inputs = (tmp_path / str(seed) / name for name in ("program", "package", "inputs"))
        for folder in (by_program, by_package):
            _write_files(folder, files)
            if prepare is not None:
                prepare(program, folder, files)
        with_file = _free_names(by_package, "REALIZ", case["realizations"])
        with_map = _free_names(by_package, "PROBAB", case["categories"])
        expected = run_program(program, by_program)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", catfield.CatfieldWarning)
            try:
                from_files = catfield.run_folder(by_package, console=False)
            except catfield.InputError as error:
                # A drawn mask may hold no cell, which the readers refuse as the program does.
                if expected.returncode == 0 or str(error) != expected.stderr:
                    failures.append(f"case {seed}: {type(error).__name__}: {error}")
                continue
            except Exception as error:  # every other error after the program's success is the fault
                failures.append(f"case {seed}: {type(error).__name__}: {error}")
                continue
            _write_files(inputs, files)
            in_memory = catfield.simulate(catfield.read_folder(inputs))
        if expected.returncode != 0:
            failures.append(f"case {seed}: no error where the program reports {expected.stderr}")
            continue
        found = _differences(from_files, in_memory, with_file, with_map)
        if found:
            failures.append(f"case {seed} {case}: " + ", ".join(found))
        shutil.rmtree(tmp_path / str(seed))
    assert failures == []


@pytest.mark.skipif(not catfield._catfield.HAS_TOOLS, reason="reading the files back needs the catfield-tools code")
def test_validity_of_realizations_without_a_file_whose_shares_show_as_0(tmp_path):
    # One output cell of 22500 in the study area: a valid realization's share line is
    # ".0000 .0000", as an invalid one's; realizations 100 to 120 have no file.
    inputs = small_inputs(samples=np.zeros((150, 150), dtype=np.int32), realizations=120, output_columns=1,
                          output_rows=1)
    inputs.write(tmp_path)
    result = catfield.run_folder(tmp_path, console=False)
    assert (tmp_path / "proportions.txt").read_bytes().split(b"\r\n")[119] == b" 120   .0000   .0000"
    assert result.realizations.shape == (99, 1, 1)
    assert result.valid.shape == (120,) and result.valid.all() and result.valid_count == 120
