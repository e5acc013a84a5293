"""save and load, the file as h5py alone reads it, and python3 -m quench run / plot."""

import os
import signal
import socket
import subprocess
import sys

import h5py
import numpy as np
import pytest

import quench

BEFORE, AFTER = (1.0, 0.5, 0.3), (0.8, -0.7, 0.6)
ARRAYS = ("times", "pe", "entropy", "renyi2", "echo", "sz", "sx", "levels_before",
          "levels_after")


@pytest.fixture(scope="module")
def every_quantity():
    return quench.run(L=6, n="all", before=BEFORE, after=AFTER, times=np.geomspace(0.01, 1e3, 50),
                      quantities=("pe", "entropy", "echo", "magnetisation"))


def test_load_gives_back_what_save_wrote(tmp_path, every_quantity):
    r = every_quantity
    r.save(tmp_path / "scan.h5")
    back = quench.load(tmp_path / "scan.h5")
    for name in ARRAYS:
        assert getattr(back, name).tobytes() == getattr(r, name).tobytes(), name
        assert getattr(back, name).shape == getattr(r, name).shape, name
    for name in ("L", "blocks", "before", "after", "energy", "quantities", "threads",
                 "complete", "host", "date", "wall_time", "build"):
        assert getattr(back, name) == getattr(r, name), name
    assert os.listdir(tmp_path) == ["scan.h5"]


def test_one_block_keeps_its_shape_and_absent_quantities_stay_absent(tmp_path):
    r = quench.run(L=4, n=1, before=BEFORE, after=AFTER, times=[0.0, 0.5])
    r.save(tmp_path / "one.h5")
    back = quench.load(tmp_path / "one.h5")
    assert back.pe.shape == (2,) and back.blocks == [1]
    assert back.entropy is None and back.echo is None and back.sz is None
    assert back.pe.tobytes() == r.pe.tobytes()


def test_the_file_describes_itself_to_h5py_alone(tmp_path, every_quantity):
    every_quantity.save(tmp_path / "scan.h5")
    with h5py.File(tmp_path / "scan.h5", "r") as f:
        a = f.attrs
        assert a["L"] == 6 and bool(a["complete"]) is True
        assert [a["Jxy_before"], a["Jz_before"], a["hx_before"]] == list(BEFORE)
        assert [a["Jxy_after"], a["Jz_after"], a["hx_after"]] == list(AFTER)
        assert a["host"] == socket.gethostname()
        assert a["date"].endswith("+00:00") and a["wall_time"] > 0
        assert a["version"] == quench.__version__ and a["commit"]
        assert a["build_max_L"] == quench.build()["max_L"] and a["build_blas"]
        assert "build_threads" in a and "build_openmp" in a
        assert f["pe"].shape == (5, 50) and list(f["blocks"][()]) == [1, 2, 3, 4, 5]
        for name in ARRAYS + ("blocks",):
            assert f[name].attrs["definition"] and f[name].attrs["units"], name
        np.testing.assert_array_equal(f["sz"][()], every_quantity.sz)


def test_a_file_that_is_not_a_result_is_refused(tmp_path):
    with h5py.File(tmp_path / "other.h5", "w") as f:
        f["x"] = [1, 2]
    with pytest.raises(ValueError, match="not a result file"):
        quench.load(tmp_path / "other.h5")


def cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "quench", *args], cwd=cwd, capture_output=True,
                          text=True, env={**os.environ, "OMP_NUM_THREADS": "1"})


SIM = """# a run file
[Sim]
L = 8
n = 3
Jxy0 = 1.0
Jz0 = 0.5
hx0 = 0.3
Jxy1 = 0.8
Jz1 = -0.7
hx1 = 0.6
"""


def test_cli_run_is_the_module_run_and_plot_draws_every_quantity(tmp_path):
    (tmp_path / "scan.cfg").write_text(SIM + "[Run]\ntimes = geom 0.01 1000 40  # log grid\n"
                                       "blocks = all\nquantities = all\nthreads = 1\n")
    done = cli("run", "scan.cfg", "-o", "scan.h5", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    got = quench.load(tmp_path / "scan.h5")
    want = quench.run(L=8, n="all", before=BEFORE, after=AFTER, times=np.geomspace(0.01, 1000, 40),
                      quantities=("pe", "entropy", "echo", "magnetisation"))
    for name in ARRAYS:
        assert getattr(got, name).tobytes() == getattr(want, name).tobytes(), name

    done = cli("plot", "scan.h5", "-o", "fig.png", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    names = ["fig.png", "fig-entropy.png", "fig-echo.png", "fig-magnetisation.png"]
    assert done.stdout.split() == names
    for name in names:
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("run_keys, n, times", [
    ("", 3, None),
    ("[Run]\ntimes = lin 0 10 11\n", 3, np.linspace(0, 10, 11)),
    ("[Run]\ntimes = 0, 0.5, 2\nblocks = 2 5\n", [2, 5], [0, 0.5, 2]),
])
def test_cli_run_file_forms(tmp_path, run_keys, n, times):
    (tmp_path / "run.cfg").write_text(SIM + run_keys)
    done = cli("run", "run.cfg", "-o", "out.h5", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    got = quench.load(tmp_path / "out.h5")
    want = quench.run(L=8, n=n, before=BEFORE, after=AFTER, times=times)
    assert got.pe.tobytes() == want.pe.tobytes() and got.blocks == want.blocks


@pytest.mark.parametrize("text, message", [
    (SIM.replace("L = 8", "L = 7"), "Error: L out of bounds."),
    (SIM.replace("n = 3", "n = 8"), "Error: L out of bounds."),
    (SIM.replace("n = 3", "n = 0") + "[Run]\nblocks = all\n", "Error: L out of bounds."),
    (SIM.replace("hx1 = 0.6", "hx1 = nan"), "Error: the value of Sim.hx1 is not a finite number"),
    (SIM.replace("Jz0 = 0.5", "Jz0 = x"), "Error: the argument ('x') for option 'Sim.Jz0' is invalid"),
    (SIM + "Lx = 2\n", "Error: unrecognised option 'Sim.Lx'"),
    (SIM + "[Run]\ntimez = 1\n", "Error: unrecognised option 'Run.timez'"),
    (SIM + "[Run]\ntimes = geom 0 10 5\n", "Error: the value of Run.times is invalid"),
    (SIM + "[Run]\ntimes = 1 0.5\n", "Error: "),
    (SIM + "[Run]\nquantities = pe spin\n", "Error: the value of Run.quantities is invalid"),
    (SIM + "[Run]\nblocks = 1 9\n", "Error: L out of bounds."),
    (SIM + "[Run]\nthreads = 0\n", "Error: the value of Run.threads is invalid"),
    (SIM + "[Run]\nthreads = 1\nthreads = 2\n", "Error: option 'Run.threads' cannot be specified more than once"),
], ids=["odd L", "n = L", "n = 0 with blocks", "nan", "not a number", "unknown Sim key",
        "unknown Run key", "geom from 0", "descending times", "unknown quantity",
        "block n = L", "no threads", "key twice"])
def test_cli_refusals_are_one_line_and_write_nothing(tmp_path, quench_binary, text, message):
    """Refused with quench's one line and status; the file's [Sim] part exactly as quench."""
    (tmp_path / "bad.cfg").write_text(text)
    done = cli("run", "bad.cfg", "-o", "out.h5", cwd=tmp_path)
    assert done.returncode == 3
    assert done.stderr.startswith(message) and done.stderr.count("\n") == 1, done.stderr
    assert not os.path.exists(tmp_path / "out.h5")
    if "[Run]" not in text:
        # The command line refuses the same file with the same line.
        (tmp_path / "params.cfg").write_text(text)
        quench_done = subprocess.run([quench_binary], cwd=tmp_path, capture_output=True, text=True)
        assert quench_done.returncode == 3 and quench_done.stderr == done.stderr


def test_cli_missing_file_is_quench_message(tmp_path):
    done = cli("run", "missing.cfg", "-o", "out.h5", cwd=tmp_path)
    assert done.returncode == 3 and done.stderr == "Can't open param file.\n"


def test_cli_ctrl_c_keeps_the_rows_done_beside_the_output_and_the_output_as_it_was(tmp_path,
                                                                                   interruptible):
    (tmp_path / "long.cfg").write_text(SIM.replace("L = 8", "L = 12") +
                                       "[Run]\ntimes = lin 0 10000 2000000\nblocks = all\n")
    (tmp_path / "out.h5").write_bytes(b"earlier")
    child = subprocess.Popen([sys.executable, "-m", "quench", "run", "long.cfg", "-o", "out.h5",
                              "--progress"], cwd=tmp_path, stderr=subprocess.PIPE, text=True,
                             env={**os.environ, "OMP_NUM_THREADS": "1"},
                             preexec_fn=interruptible)
    try:
        # The first progress line says the run is under way: the signal lands inside it.
        assert child.stderr.readline().startswith("rows ")
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 130
    assert err.splitlines()[-1] == ("Error: run stopped; the rows done are in out.h5.partial "
                                    "(complete = false)")
    assert (tmp_path / "out.h5").read_bytes() == b"earlier"
    partial = quench.load(tmp_path / "out.h5.partial")
    assert not partial.complete and 0 < len(partial.times) < 2000000
    assert partial.pe.shape == (11, len(partial.times))
