"""Every quantity of the module against the plain NumPy calculation of oracle.py, on a
log-spaced grid, at every L up to 8 and every block."""

import numpy as np
import pytest

import quench
from oracle import Quench

TIMES = np.concatenate([[0.0], np.geomspace(1e-3, 1e3, 60)])
EVERYTHING = ("pe", "entropy", "echo", "magnetisation")
# Simple ground levels before the quench (the oracle takes the one ground state there is).
CASES = [
    (2, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (4, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (6, (0.7, -0.2, 0.9), (1.3, 0.4, -0.5)),
    (6, (0.0, -1.0, 0.25), (0.0, -1.0, 1.0)),
    (8, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (8, (1.0, 1.0, 0.4), (1.0, 0.0, 0.0)),
]


@pytest.mark.parametrize("L, before, after", CASES)
def test_every_quantity_against_the_full_space(L, before, after):
    r = quench.run(L=L, n="all", before=before, after=after, times=TIMES, quantities=EVERYTHING)
    oracle = Quench(L, before, after)
    blocks = list(range(1, L))
    want = oracle.quantities(TIMES, blocks)

    assert r.blocks == blocks
    np.testing.assert_array_equal(r.times, TIMES)
    np.testing.assert_allclose(r.levels_before, oracle.levels_before, atol=1e-10)
    np.testing.assert_allclose(r.levels_after, oracle.levels_after, atol=1e-10)
    assert r.energy == pytest.approx(oracle.energy, abs=1e-10)
    shapes = {"pe": (L - 1,), "entropy": (L - 1,), "renyi2": (L - 1,), "echo": (),
              "sz": (L,), "sx": (L,)}
    for name, rows in shapes.items():
        got = getattr(r, name)
        assert got.shape == rows + (len(TIMES),), name
        np.testing.assert_allclose(got, want[name].reshape(got.shape), atol=1e-9, rtol=0,
                                   err_msg=name)


def test_quantities_not_asked_for_are_absent_and_one_block_has_no_block_axis():
    r = quench.run(L=6, n=2, before=(1.0, 0.5, 0.3), after=(0.8, -0.7, 0.6),
                   times=[0.0, 1.0, 2.0], quantities=("entropy",))
    assert r.pe is None and r.echo is None and r.sz is None and r.sx is None
    assert r.entropy.shape == r.renyi2.shape == (3,)
    assert r.blocks == [2]
    want = Quench(6, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)).quantities([0.0, 1.0, 2.0], [2])
    np.testing.assert_allclose(r.entropy, want["entropy"][0], atol=1e-9)
