"""The module against the quench executable: with the default times and one n, its arrays
printed as quench prints them give quench's console and table byte for byte."""

import os
import subprocess

import pytest

import quench

# (L, n, before, after): centred and off-centre blocks, the examples' kinds of quench.
CASES = [
    (4, 1, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (4, 3, (0.0, 1.0, 0.0), (1.0, 0.0, 0.0)),
    (6, 3, (0.0, -1.0, 0.25), (0.0, -1.0, 1.0)),
    (6, 2, (1.0, 1.0, 0.0), (1.0, 1.0, 1.0)),
    (8, 2, (1.0, 2.0, 0.0), (1.0, 2.0, 1.0)),
    (8, 3, (1.0, 0.5, 0.3), (1.0, 0.5, 0.3)),
    (10, 3, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (10, 6, (0.7, -0.2, 0.9), (1.3, 0.4, -0.5)),
    (12, 6, (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)),
    (12, 5, (0.0, 1.0, 0.0), (1.0, 0.0, 0.0)),
]


def params_cfg(L, n, before, after):
    keys = [("L", L), ("n", n)]
    keys += [(f"{c}0", v) for c, v in zip(("Jxy", "Jz", "hx"), before)]
    keys += [(f"{c}1", v) for c, v in zip(("Jxy", "Jz", "hx"), after)]
    return "[Sim]\n" + "".join(f"{k} = {v!r}\n" for k, v in keys)


def g(x):
    """A double as an ostream in its default state writes it (%g, precision 6)."""
    return "%g" % x


def expected_console(L, n, r):
    left = (L - n) // 2
    pattern = "".join("0" if left <= i < left + n else "1" for i in reversed(range(L)))
    return "".join([
        f"Basis has {2**L} states.\n",
        "Low-lying states of T=0-Hamiltonian: \n",
        "".join(g(e) + " " for e in r.levels_before) + "\n",
        "Low-lying states of quenched Hamiltonian: \n",
        "".join(g(e) + " " for e in r.levels_after) + "\n",
        "Energy of initial state in quenched Hamiltonian: \n",
        g(r.energy) + "\n",
        pattern + "\n",
        f"Basis has {2**(L - n)} states.\n",
        f"Basis has {2**n} states.\n",
    ])


@pytest.mark.parametrize("L, n, before, after", CASES)
def test_table_and_console_as_quench_writes_them(tmp_path, quench_binary, L, n, before, after):
    (tmp_path / "params.cfg").write_text(params_cfg(L, n, before, after))
    done = subprocess.run([quench_binary], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "OMP_NUM_THREADS": "1"})
    assert done.returncode == 0, done.stderr

    r = quench.run(L=L, n=n, before=before, after=after)
    assert r.times.shape == r.pe.shape == (10000,)
    assert len(r.levels_before) == len(r.levels_after) == 5
    table = "".join(f"{g(t)} {g(p)}\n" for t, p in zip(r.times, r.pe))
    assert table == (tmp_path / "pe_vs_T.dat").read_text()
    assert expected_console(L, n, r) == done.stdout


def test_every_block_in_one_run_is_each_run_alone():
    before, after = (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)
    times = [0.0, 0.37, 1.5, 8.0, 40.0]
    every = quench.run(L=8, n="all", before=before, after=after, times=times)
    assert every.blocks == list(range(1, 8))
    assert every.pe.shape == (7, 5)
    for row, n in zip(every.pe, every.blocks):
        alone = quench.run(L=8, n=n, before=before, after=after, times=times)
        assert row.tobytes() == alone.pe.tobytes()
    picked = quench.run(L=8, n=[5, 2], before=before, after=after, times=times)
    assert picked.blocks == [5, 2]
    assert picked.pe.tobytes() == every.pe[[4, 1]].tobytes()
