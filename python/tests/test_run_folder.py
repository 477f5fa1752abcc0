"""run_folder against the program: the same files, console, warnings and error report in each case."""

import shutil
import warnings

import pytest

import catfield
from conftest import example_folder, folder_bytes, run_program, set_parameter_line, small_inputs


def _prepare(kind, folder):
    if kind == "no valid realization":
        # Lags 1..3 only, for a search window that reaches farther.
        small_inputs(search_radius=8).write(folder)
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
