# SPDX-License-Identifier: MIT
"""transitions --json: the estimate as JSON holds what the command writes on its outputs and its standard error."""

import json
import re
import subprocess
import warnings

import numpy as np
import pytest

import catfield

SAMPLES = "6 4\n0 0\n1 1 2 2 0 1\n1 0 2 2 1 1\n-9999 1 1 2 2 0\n1 1 0 2 2 2\n"
# Six pairs at each lag: too few for any mean length, so each falls back with a warning.
THIN = "4 3\n0 0\n1 0 0 2\n-9999 -9999 1 1\n2 0\n0 0\n"
# Two columns of each category: the data leave zeros at lags 2 and 3.
COLUMNS = "4 2\n0 0\n1 1 2 2\n1 1 2 2\n"

CASES = [
    ("empirical with zeros", COLUMNS, ["--max-lag", "3", "--model", "empirical"]),
    ("a third category nothing holds", COLUMNS, ["--max-lag", "2", "--categories", "3"]),
    ("fallback lengths", THIN, ["--max-lag", "3"]),
    ("given lengths into a parameter file", SAMPLES,
     ["--search-radius", "4", "--mean-length", "1=2.5", "--mean-length", "2=3", "--write-parameters",
      "PARAMETERS.TXT", "--seed", "7", "--realizations", "3", "--cell-size", "12.5"]),
    ("a window the lags do not fill", SAMPLES, ["--search-radius", "6", "--max-lag", "2", "--proportions", "1=0.25"]),
]

_TABLE_ROW = re.compile(r"^ *(\d+) +(\d+) +(\d+)  (.*)$")
_SOURCES = {"data": "data", "model": "model", "blend": "blend of data and model",
            "dataWithProportionRows": "data, proportions for rows without pairs"}
_LENGTH = re.compile(r"^  (\d+)=\S+ \((fitted|given|fallback)")


def _records(text, categories):
    """The proportions and the matrices by lag of the records transitions writes."""
    lines = text.splitlines()
    proportions = [np.float32(value) for value in lines[0].split()]
    tables = {}
    for at in range(1, len(lines), categories + 1):
        tables[int(lines[at])] = [[np.float32(value) for value in line.split()]
                                  for line in lines[at + 1:at + 1 + categories]]
    return proportions, tables


@pytest.mark.parametrize("name,samples,options", CASES, ids=[case[0] for case in CASES])
def test_the_json_says_what_the_other_outputs_say(tools, tmp_path, name, samples, options):
    (tmp_path / "SAMPLES.TXT").write_text(samples)
    done = subprocess.run([tools, "transitions", "SAMPLES.TXT", *options, "--json", "estimate.json"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    estimate = json.loads((tmp_path / "estimate.json").read_text())
    n = estimate["categories"]

    stderr = done.stderr.splitlines()
    assert estimate["warnings"] == [line[len("warning: "):] for line in stderr if line.startswith("warning: ")]
    assert estimate["notes"] == [line[len("note: "):] for line in stderr if line.startswith("note: ")]
    table = stderr.index("  lag       pairs  zeros  source") + 1
    rows = [_TABLE_ROW.match(line) for line in stderr[table:table + estimate["maxLag"]]]
    assert [(int(r[1]), int(r[2]), int(r[3])) for r in rows] == \
        [(lag["lag"], lag["pairs"], lag["zeros"]) for lag in estimate["lags"]]
    assert [r[4].split(" (")[0] for r in rows] == [_SOURCES[lag["source"]] for lag in estimate["lags"]]
    origins = [_LENGTH.match(line) for line in stderr if _LENGTH.match(line)]
    assert [(int(m[1]), m[2]) for m in origins] == [(m["category"], m["origin"]) for m in estimate["meanLengths"]]
    assert estimate["modelUsed"] == bool(estimate["meanLengths"])

    if "--write-parameters" in options:
        assert done.stdout == ""
        inputs = catfield.read_folder(tmp_path)
        proportions, tables = list(inputs.proportions), {lag: matrix.tolist() for lag, matrix in
                                                         inputs.transitions.items()}
        assert estimate["searchRadius"] == inputs.search_radius
    else:
        proportions, tables = _records(done.stdout, n)
    assert [np.float32(p["proportion"]) for p in estimate["proportions"]] == proportions
    assert {lag["lag"]: [[np.float32(v) for v in row] for row in lag["matrix"]] for lag in estimate["lags"]} == tables
    assert sorted(path.name for path in tmp_path.iterdir()) == \
        sorted({"SAMPLES.TXT", "estimate.json"} | ({"PARAMETERS.TXT"} if "--write-parameters" in options else set()))


def test_an_existing_json_file_stays_unless_forced(tools, tmp_path):
    (tmp_path / "SAMPLES.TXT").write_text(SAMPLES)
    (tmp_path / "estimate.json").write_text("from an earlier estimate\n")
    arguments = [tools, "transitions", "SAMPLES.TXT", "--max-lag", "2", "--json", "estimate.json"]
    refused = subprocess.run(arguments, cwd=tmp_path, capture_output=True, text=True)
    assert refused.returncode == 1 and "--force" in refused.stderr and refused.stdout == ""
    assert (tmp_path / "estimate.json").read_text() == "from an earlier estimate\n"
    forced = subprocess.run([*arguments, "--force"], cwd=tmp_path, capture_output=True, text=True)
    assert forced.returncode == 0, forced.stderr
    assert json.loads((tmp_path / "estimate.json").read_text())["maxLag"] == 2

    same = subprocess.run([tools, "transitions", "SAMPLES.TXT", "--search-radius", "3", "--write-parameters", "P.TXT",
                           "--json", "./P.TXT"], cwd=tmp_path, capture_output=True, text=True)
    assert same.returncode == 2 and "--json" in same.stderr
    assert not (tmp_path / "P.TXT").exists()


def _sample_array(text):
    lines = text.splitlines()
    columns, rows = (int(value) for value in lines[0].split())
    return np.array(" ".join(lines[2:]).split(), dtype=np.int32).reshape(rows, columns)


# The package's arguments and the command's flags for the same estimate.
PACKAGE_CASES = [
    ("fallback lengths", THIN, {"search_radius": 3}, ["--search-radius", "3"]),
    ("given lengths and a cell size", SAMPLES,
     {"search_radius": 4, "mean_lengths": {1: 2.5, 2: 3}, "seed": 7, "realizations": 3, "cell_size": 12.5},
     ["--search-radius", "4", "--mean-length", "1=2.5", "--mean-length", "2=3", "--seed", "7", "--realizations", "3",
      "--cell-size", "12.5"]),
    ("empirical with zeros", COLUMNS, {"search_radius": 2, "model": "empirical"},
     ["--search-radius", "2", "--model", "empirical"]),
    ("declustered", SAMPLES, {"search_radius": 3, "decluster": 2, "max_lag": 2},
     ["--search-radius", "3", "--decluster", "2", "--max-lag", "2"]),
]


@pytest.mark.parametrize("name,samples,arguments,flags", PACKAGE_CASES, ids=[case[0] for case in PACKAGE_CASES])
def test_the_package_estimate_holds_the_commands_json_in_its_own_words(tools, tmp_path, name, samples, arguments,
                                                                        flags):
    (tmp_path / "SAMPLES.TXT").write_text(samples)
    done = subprocess.run([tools, "transitions", "SAMPLES.TXT", *flags, "--write-parameters", "PARAMETERS.TXT",
                           "--json", "estimate.json"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    expected = json.loads((tmp_path / "estimate.json").read_text())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        inputs = catfield.estimate(_sample_array(samples), **arguments)
    got = inputs.estimate
    assert {key: value for key, value in got.items() if key not in ("warnings", "notes")} == \
        {key: value for key, value in expected.items() if key not in ("warnings", "notes")}
    for key in ("warnings", "notes"):
        assert len(got[key]) == len(expected[key]) and not any("--" in text for text in got[key]), got[key]
    assert [str(w.message) for w in caught if w.category is catfield.CatfieldWarning] == got["warnings"]
    assert {lag["lag"]: np.array(lag["matrix"], dtype=np.float32).tolist() for lag in got["lags"]} == \
        {lag: matrix.tolist() for lag, matrix in inputs.transitions.items()}


@pytest.mark.parametrize("model", ["auto", "empirical"])
def test_the_estimate_in_memory_is_the_json_file_byte_for_byte(tools, tmp_path, model):
    # THIN's warnings and the cell size's note are in the JSON too, so the text carries them.
    for samples in (SAMPLES, THIN):
        (tmp_path / "SAMPLES.TXT").write_text(samples)
        done = subprocess.run([tools, "transitions", "SAMPLES.TXT", "--search-radius", "4", "--model", model,
                               "--mean-length", "1=2.5", "--seed", "7", "--realizations", "3", "--cell-size", "12.5",
                               "--write-parameters", "P.TXT", "--json", "estimate.json", "--force"], cwd=tmp_path,
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", catfield.CatfieldWarning)
            report, text = catfield._catfield.estimate_transitions(
                str(tmp_path / "SAMPLES.TXT"), str(tmp_path / "Q.TXT"), 4, model, 30, 7, 3, None, 12.5, {1: 2.5}, {},
                None, None, None, None)
        assert text.encode() == (tmp_path / "estimate.json").read_bytes()
        assert (tmp_path / "Q.TXT").read_bytes() == (tmp_path / "P.TXT").read_bytes()
        # The warnings become Python warnings; the rest of standard error is the report.
        assert report == "".join(line for line in done.stderr.splitlines(keepends=True)
                                 if not line.startswith("warning: "))
    assert sorted(path.name for path in tmp_path.iterdir()) == ["P.TXT", "Q.TXT", "SAMPLES.TXT", "estimate.json"]
