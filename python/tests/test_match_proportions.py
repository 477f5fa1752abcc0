# SPDX-License-Identifier: MIT
"""estimate(..., match_proportions=True): tables whose realizations cover the target proportions."""

import warnings

import numpy as np
import pytest

import catfield
from conftest import EXAMPLES

pytestmark = pytest.mark.skipif(not hasattr(catfield, "read_raster"), reason="catfield is built without GDAL")


def _example(match, **options):
    samples = catfield.read_folder(EXAMPLES).samples
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return catfield.estimate(samples, search_radius=8, realizations=10, seed=12345,
                                 match_proportions=match, **options)


def _misses(inputs):
    result = catfield.simulate(inputs)
    target = np.asarray(inputs.proportions, float) / float(np.sum(inputs.proportions))
    return np.abs(np.asarray(result.average_shares, float) - target) - np.maximum(0.01, 0.15 * target)


def test_the_calibrated_run_covers_the_proportions_that_the_estimate_misses():
    plain, matched = _example(False), _example(True)
    assert np.array_equal(plain.proportions, matched.proportions)
    assert set(plain.transitions) == set(matched.transitions)
    assert np.max(_misses(plain)) > 0, "the example no longer shows the drift the option corrects"
    assert np.all(_misses(matched) <= 0)
    assert "match proportions: every category is within the tolerance" in matched.estimate_report
    assert "match proportions" not in plain.estimate_report
    # The weights act on the short lags and leave the long ones as estimated, to the bit.
    moved = [lag for lag in sorted(plain.transitions)
             if not np.array_equal(matched.transitions[lag], plain.transitions[lag])]
    assert moved == list(range(1, len(moved) + 1)) and 0 < len(moved) < len(plain.transitions), moved
    for lag, table in matched.transitions.items():
        np.testing.assert_allclose(table.sum(axis=1), 1.0, rtol=1e-5)
        assert np.array_equal(table == 0, plain.transitions[lag] == 0)


def test_match_proportions_aims_at_given_proportions():
    matched = _example(True, proportions={1: 0.4, 2: 0.3, 3: 0.15, 4: 0.15})
    assert np.all(_misses(matched) <= 0), matched.estimate_report
