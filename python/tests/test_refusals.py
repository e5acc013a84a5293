"""What the module refuses, with the command line's text where the command line refuses it."""

import math

import numpy as np
import pytest

import quench

GOOD = dict(L=6, n=3, before=(1.0, 0.5, 0.3), after=(0.8, -0.7, 0.6))


def bounds_cases():
    top = quench.build()["max_L"]
    return [dict(L=L, n=n) for L, n in ((0, 1), (3, 1), (-2, 1), (top + 2, 1), (2**40, 1),
                                        (6, 0), (6, 6), (6, -1))] + [
        dict(L=top + 2, n="all"), dict(L=5, n="all"), dict(L=6, n=[1, 6]), dict(L=6, n=[0])]


@pytest.mark.parametrize("change", bounds_cases())
def test_sizes_out_of_bounds_are_refused_as_quench_refuses_them(change):
    with pytest.raises(ValueError, match=r"^L out of bounds\.$"):
        quench.run(**{**GOOD, **change})


@pytest.mark.parametrize("change, message", [
    (dict(before=(math.nan, 0.5, 0.3)), "not a finite number"),
    (dict(after=(0.8, math.inf, 0.6)), "not a finite number"),
    (dict(after=(0.8, -0.7, 1e151)), "too large"),
    (dict(times=[0.0, -1.0]), ""),
    (dict(times=[1.0, 0.5]), ""),
    (dict(times=[0.0, math.nan]), ""),
    (dict(times=[0.0, math.inf]), ""),
    (dict(times=[]), "empty"),
    (dict(times=np.zeros((2, 2))), "one-dimensional"),
    (dict(quantities=("pe", "spin")), "unknown quantity 'spin'"),
    (dict(quantities=()), "no quantity"),
    (dict(n="some"), '"all"'),
    (dict(n=[]), "no block"),
    (dict(before=(1.0, 0.5)), "three couplings"),
])
def test_bad_values_are_value_errors(change, message):
    with pytest.raises(ValueError, match=message):
        quench.run(**{**GOOD, **change})


@pytest.mark.parametrize("change", [dict(L=6.0), dict(n=2.5), dict(L=True), dict(threads=1.5),
                                    dict(before=None), dict(n=[1, "2"])])
def test_values_of_the_wrong_kind_are_type_errors(change):
    with pytest.raises(TypeError):
        quench.run(**{**GOOD, **change})


def test_numpy_integers_and_arrays_are_taken_as_python_ones():
    a = quench.run(L=np.int64(6), n=np.int32(3), before=np.array([1.0, 0.5, 0.3]),
                   after=[0.8, -0.7, 0.6], times=np.array([0.0, 1.0]))
    b = quench.run(**GOOD, times=[0.0, 1.0])
    assert a.pe.tobytes() == b.pe.tobytes()
