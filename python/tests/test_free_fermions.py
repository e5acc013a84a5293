"""Néel state into the XX chain: free fermions after Jordan-Wigner. The open chain's
occupations evolve by the L x L hopping matrix alone, and in the middle, before the ends are
felt, <sigma^z> is -/+ J0(2T) (the infinite chain's closed form)."""

import numpy as np
import pytest
from scipy.linalg import expm
from scipy.special import j0

import quench

# 12 in every build; 14 too where the build reaches it.
LENGTHS = [L for L in (12, 14) if L <= quench.build()["max_L"]]


def hopping_occupations(L, times):
    """<n_j>(T) = sum_l |U_jl(T)|^2 n_l(0) with U = exp(-i h T), h the chain's hopping (1/2 per
    bond for Jxy = 1) and n_l(0) = 1 on the even sites (the Néel state quench starts from)."""
    h = 0.5 * (np.eye(L, k=1) + np.eye(L, k=-1))
    start = np.array([1.0 if j % 2 == 0 else 0.0 for j in range(L)])
    return np.array([np.abs(expm(-1j * h * T)) ** 2 @ start for T in times]).T


@pytest.fixture(scope="module", params=LENGTHS)
def neel_into_xx(request):
    L = request.param
    times = np.concatenate([[0.0], np.geomspace(0.01, 100.0, 80)])
    r = quench.run(L=L, n=L // 2, before=(0.0, 1.0, 0.0), after=(1.0, 0.0, 0.0), times=times,
                   quantities=("magnetisation", "echo"))
    return L, times, r


def test_every_site_follows_the_free_fermions(neel_into_xx):
    L, times, r = neel_into_xx
    np.testing.assert_allclose(r.sz, hopping_occupations(L, times) - 0.5, atol=1e-10, rtol=0)
    np.testing.assert_allclose(r.sx, 0.0, atol=1e-12)


def test_the_middle_follows_the_bessel_function_until_the_ends_are_felt(neel_into_xx):
    L, times, r = neel_into_xx
    early = times <= 2.0
    for site in (L // 2 - 1, L // 2):
        up = 1 if site % 2 == 0 else -1  # the even sites start up
        np.testing.assert_allclose(2 * r.sz[site, early], up * j0(2 * times[early]), atol=1e-4)
