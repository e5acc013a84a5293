"""quench.run: a request to the engine, checked for its form here and for its values there."""

import datetime
import numbers
import operator
import platform
import time

import numpy as np

from . import _quench
from ._result import Result

# The quantities by name, as run() takes them and as the result holds them.
QUANTITIES = {
    "pe": _quench.PE,
    "entropy": _quench.ENTROPY,
    "echo": _quench.ECHO,
    "magnetisation": _quench.MAGNETISATION,
}

# An int as the engine's int; a value beyond it is out of bounds there too.
_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1


def build():
    """What the module was built as: version, commit, max_L, openmp, threads, blas."""
    return dict(_quench.build_info())


def _whole(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {value!r}")
    return min(max(operator.index(value), _INT_MIN), _INT_MAX)


def _blocks(L, n):
    """The block sizes and whether the result keeps a block axis (a list or "all")."""
    if isinstance(n, str):
        if n != "all":
            raise ValueError(f'n must be a whole number, a list of them or "all", not {n!r}')
        # Out of bounds, L has no blocks to list: one is passed, for the engine to refuse L.
        return (list(range(1, L)) if _quench.supported_size(L, 1) else [1]), True
    if isinstance(n, numbers.Integral) and not isinstance(n, bool):
        return [_whole(n, "n")], False
    blocks = [_whole(b, "every block size in n") for b in n]
    if not blocks:
        raise ValueError("n lists no block size")
    return blocks, True


def _couplings(values, name):
    try:
        values = [float(v) for v in values]
    except TypeError:
        raise TypeError(f"{name} must be the three couplings (Jxy, Jz, hx)") from None
    if len(values) != 3:
        raise ValueError(f"{name} must be the three couplings (Jxy, Jz, hx), not {len(values)}")
    return values


def _quantity_mask(quantities):
    if isinstance(quantities, str):
        quantities = (quantities,)
    mask = 0
    for q in quantities:
        if q not in QUANTITIES:
            raise ValueError(f"unknown quantity {q!r} (choose from {', '.join(QUANTITIES)})")
        mask |= QUANTITIES[q]
    if not mask:
        raise ValueError("no quantity asked for")
    return mask


def run(L, n, before, after, times=None, quantities=("pe",), threads=None, progress=None):
    """Quench the ground state of the chain with couplings `before` into those of `after`.

    L: even chain length, 2 to build()["max_L"]. n: the middle block's size, a list of sizes or
    "all" (1 .. L-1). before, after: (Jxy, Jz, hx). times: ascending, finite, >= 0; None for
    quench's own 10000 times 0, 0.01, ..., 99.99. quantities: any of "pe", "entropy", "echo",
    "magnetisation". threads: the engine's thread count (None: the build's own choice).
    progress: None, or a callable progress(done, total) called with the rows done after each
    batch of them.

    Refusals are ValueError with the command line's text. Ctrl-C stops the run: the
    KeyboardInterrupt carries the rows done so far as `.partial` (a Result, complete False);
    so does an exception that `progress` raises, which stops the run the same way.
    """
    L = _whole(L, "L")
    blocks, block_axis = _blocks(L, n)
    before, after = _couplings(before, "before"), _couplings(after, "after")
    if times is None:
        grid = np.empty(0)
    else:
        grid = np.asarray(times, dtype=np.float64)
        if grid.ndim != 1:
            raise ValueError(f"times must be one-dimensional, not of shape {grid.shape}")
        if grid.size == 0:
            raise ValueError("times is empty (None gives quench's own times)")
    mask = _quantity_mask(quantities)
    thread_count = 0 if threads is None else _whole(threads, "threads")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be None or a callable progress(done, total)")

    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.perf_counter()
    data = _quench.run(L, blocks, before, after, grid, mask, thread_count, progress)
    wall_time = time.perf_counter() - clock

    stopped_by = data.pop("stopped_by")
    threads_used = data.pop("threads")
    names = [q for q, bit in QUANTITIES.items() if mask & bit]
    result = Result._from_run(data, L=L, blocks=blocks, block_axis=block_axis, before=before,
                              after=after, quantities=names, threads=threads_used,
                              complete=stopped_by is None, build=build(),
                              host=platform.node(), date=started.isoformat(timespec="seconds"),
                              wall_time=wall_time)
    if stopped_by is not None:
        stopped_by.partial = result
        raise stopped_by
    return result
