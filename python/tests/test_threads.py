"""Runs side by side in Python threads, the engine's thread count, and Ctrl-C."""

import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import quench

TIMES = np.geomspace(0.01, 100.0, 200)
A = dict(L=10, n="all", before=(1.0, 0.5, 0.3), after=(0.8, -0.7, 0.6), times=TIMES,
         quantities=("pe", "entropy", "echo", "magnetisation"), threads=1)
B = dict(L=10, n=[3, 4], before=(0.7, -0.2, 0.9), after=(1.3, 0.4, -0.5), times=TIMES[::2],
         quantities=("pe", "magnetisation"), threads=1)
ARRAYS = ("times", "pe", "entropy", "renyi2", "echo", "sz", "sx", "levels_before",
          "levels_after")


def same_bits(x, y):
    for name in ARRAYS:
        a, b = getattr(x, name), getattr(y, name)
        assert (a is None) == (b is None), name
        if a is not None:
            assert a.tobytes() == b.tobytes(), name
    assert x.energy == y.energy


def test_two_python_threads_give_the_results_of_each_alone():
    alone = [quench.run(**A), quench.run(**B)]
    # Both threads wait at the barrier, so that their runs overlap however the GIL falls.
    barrier = threading.Barrier(2)
    results = [None, None]

    def work(k, request):
        barrier.wait()
        results[k] = quench.run(**request)

    threads = [threading.Thread(target=work, args=(k, req)) for k, req in enumerate((A, B))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, alone):
        same_bits(got, want)


def test_the_thread_count_does_not_change_the_results():
    one = quench.run(**A)
    two = quench.run(**{**A, "threads": 2})
    default = quench.run(**{**A, "threads": None})
    same_bits(one, two)
    same_bits(one, default)


# A child that starts a long run and says so from its progress callback once the first rows
# are done; the test then sends it SIGINT, which lands inside the run (in the engine, or in the
# callback: either stops it).
CHILD = r"""
import sys
import numpy as np
import pytest
import quench
said = []
def progress(done, total):
    if not said:
        said.append(print("rows", flush=True))
try:
    quench.run(L=12, n="all", before=(1.0, 0.5, 0.3), after=(0.8, -0.7, 0.6),
               times=np.linspace(0, 1e4, 2_000_000), quantities=("pe", "entropy"), threads=1,
               progress=progress)
except KeyboardInterrupt as e:
    p = e.partial
    print("stopped", p.complete, len(p.times), p.pe.shape[1] == len(p.times), flush=True)
    sys.exit(0)
print("finished", flush=True)
"""


def test_ctrl_c_stops_a_run_with_its_rows_so_far(interruptible):
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "OMP_NUM_THREADS": "1"},
                             preexec_fn=interruptible)
    try:
        assert child.stdout.readline() == "rows\n"
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=300)
    finally:
        child.kill()
    words = out.split()
    assert words[0] == "stopped", out
    assert words[1] == "False" and int(words[2]) > 0 and words[3] == "True"


def test_an_exception_of_the_progress_callback_stops_the_run():
    class Enough(Exception):
        pass

    long_grid = {**A, "L": 8, "times": np.linspace(0.0, 100.0, 20001)}
    totals = []

    def progress(done, total):
        totals.append(total)
        if done >= 1:
            raise Enough(done)

    with pytest.raises(Enough) as stopped:
        quench.run(**long_grid, progress=progress)
    assert totals == [20001]
    partial = stopped.value.partial
    assert not partial.complete
    assert 0 < len(partial.times) < 20001
    whole = quench.run(**long_grid)
    done = len(partial.times)
    assert partial.pe.tobytes() == whole.pe[:, :done].tobytes()
    assert partial.sz.tobytes() == whole.sz[:, :done].tobytes()


def test_numpy_imported_first_leaves_the_threads_only_where_the_blas_survives_them():
    script = ("import warnings; warnings.simplefilter('always'); import numpy; "
              "import quench; b = quench.build(); "
              "print(b['openmp'], b['one_thread_only'], b['threads'], 'USE_OPENMP' in b['blas'])")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    openmp, one_only, threads, openmp_blas = done.stdout.split()
    if openmp == "True":
        # NumPy brought the serial OpenBLAS: the runs are held to one thread, and told so.
        assert (one_only, threads, openmp_blas) == ("True", "1", "False")
        assert "import quench first" in done.stderr
    else:
        assert (one_only, threads) == ("False", "1") and done.stderr == ""
