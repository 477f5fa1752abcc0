# SPDX-License-Identifier: MIT
"""The limits and words the package exports, held to what the program and the tools do with them."""

import re

import pytest

import catfield
from conftest import example_folder, run_program, set_parameter_line, small_inputs


def test_the_console_lines_of_a_run_give_its_realizations_in_order(program, tmp_path):
    example_folder(tmp_path)
    set_parameter_line(tmp_path, 0, "4 12345 12")
    done = run_program(program, tmp_path)
    assert done.returncode == 0
    found = [catfield.realization_of_console_line(line) for line in done.stdout.splitlines(keepends=True)]
    assert [number for number in found if number is not None] == list(range(1, 13))
    # Whatever else the run writes on its console is no realization line.
    assert len(found) > 12


@pytest.mark.parametrize("line,number", [
    ("REALIZATION          7\r\n", 7),
    ("  REALIZATION 123", 123),
    ("REALIZATION\t5\n", 5),
    ("REALIZATION7", None),
    ("REALIZATION", None),
    ("REALIZATION   -3\r\n", None),
    ("REALIZATION   +3\r\n", None),
    ("REALIZATION   3 of 9\r\n", None),
    ("REALIZATIONS  3\r\n", None),
    (" realization  3\r\n", None),
    ("REALIZATION   99999999999\r\n", None),
])
def test_a_console_line_is_a_realization_line_only_as_the_program_writes_one(line, number):
    assert catfield.realization_of_console_line(line) == number


@pytest.mark.parametrize("names,expected", [
    (["clay"], "clay"),
    (["clay", "silty clay"], "clay / silty clay"),
    ([], "category 4"),
    ([""], "category 4"),
    (["", "loam"], "loam"),
])
def test_a_category_is_named_by_its_classes_or_by_its_number(names, expected):
    georef = catfield.Georeference(classes=tuple((10 + i, 4, name) for i, name in enumerate(names)))
    assert georef.category_names(4)[3] == expected
    assert catfield.CLASS_NAME_SEPARATOR == " / "


def test_each_error_carries_the_kind_the_library_gave(program, tmp_path):
    example_folder(tmp_path)
    set_parameter_line(tmp_path, 0, "0 12345 10")
    with pytest.raises(catfield.InputError) as refused:
        catfield.read_folder(tmp_path)
    assert refused.value.kind == catfield.ErrorKind.INPUT

    (tmp_path / "OPCON.TXT").write_text("from an earlier run\n")
    set_parameter_line(tmp_path, 0, "4 12345 2")
    with pytest.raises(catfield.OutputError) as unwritable:
        catfield.run_folder(tmp_path, console=False)
    assert unwritable.value.kind == catfield.ErrorKind.OUTPUT

    kinds = {error.kind for error in (catfield.InputError, catfield.OutputError, catfield.StoppedError)}
    assert len(kinds) == 3 and catfield.ErrorKind.MEMORY not in kinds
    assert int(catfield.ErrorKind.INPUT) == 0


def test_a_run_names_at_most_the_numbered_files_the_package_says(program, tmp_path):
    example_folder(tmp_path)
    set_parameter_line(tmp_path, 0, f"4 12345 {catfield.MAX_NUMBERED_FILES + 2}")
    assert run_program(program, tmp_path).returncode == 0
    numbers = sorted(int(path.name[6:8]) for path in tmp_path.glob("REALIZ*.TXT"))
    assert numbers == list(range(1, catfield.MAX_NUMBERED_FILES + 1))


def test_the_readers_refuse_one_category_past_the_limit(tmp_path):
    folder = tmp_path / "run"
    small_inputs().write(folder)
    lines = (folder / "PARAMETERS.TXT").read_text().splitlines(keepends=True)
    lines[0] = re.sub(r"^\s*\d+", f"{catfield.MAX_CATEGORIES + 1}", lines[0])
    (folder / "PARAMETERS.TXT").write_text("".join(lines))
    with pytest.raises(catfield.InputError, match=str(catfield.MAX_CATEGORIES)):
        catfield.read_folder(folder)


# The estimate warns of these tiny samples' mean lengths; only what it accepts matters here.
_ESTIMATE = pytest.mark.skipif(not (catfield._catfield.HAS_TOOLS and catfield._catfield.HAS_GDAL),
                               reason="estimate needs the tools built with GDAL")
_QUIET = pytest.mark.filterwarnings("ignore::catfield.CatfieldWarning")


def _two_class_samples():
    import numpy as np

    samples = np.zeros((6, 7), dtype=np.int32)
    samples[::2, ::3] = 1
    samples[1::2, 1::3] = 2
    return samples


@_ESTIMATE
@_QUIET
@pytest.mark.parametrize("radius,refused", [
    (catfield.MIN_SEARCH_RADIUS - 1, True),
    (catfield.MIN_SEARCH_RADIUS, False),
    (catfield.MAX_SEARCH_RADIUS, False),
    (catfield.MAX_SEARCH_RADIUS + 1, True),
])
def test_the_estimate_takes_the_search_radii_the_package_says(radius, refused):
    if refused:
        with pytest.raises(catfield.InputError, match=f"{catfield.MIN_SEARCH_RADIUS}..{catfield.MAX_SEARCH_RADIUS}"):
            catfield.estimate(_two_class_samples(), search_radius=radius, max_lag=3)
    else:
        assert catfield.estimate(_two_class_samples(), search_radius=radius, max_lag=3).search_radius == radius


@_ESTIMATE
@_QUIET
def test_the_estimate_takes_every_model_word_the_package_says_and_no_other():
    assert catfield.MODELS[0] == "auto"
    for word in catfield.MODELS:
        assert catfield.estimate(_two_class_samples(), search_radius=3, model=word).search_radius == 3
    with pytest.raises(ValueError):
        catfield.estimate(_two_class_samples(), search_radius=3, model="Auto")
