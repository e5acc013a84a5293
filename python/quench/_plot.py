"""The figures of a result: P_e(n, T) as a heat map (a curve for one block), the entropies,
the echo and the magnetisation as curves; each titled with its couplings."""

import os

import numpy as np


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def log_spaced(times):
    """Whether the grid is geometric: positive, with one ratio between neighbours."""
    times = np.asarray(times)
    if times.size < 3 or times[0] <= 0:
        return False
    steps = np.diff(np.log(times))
    return bool(steps[0] > 0 and np.allclose(steps, steps[0], rtol=1e-6, atol=0))


def _title(result, what):
    def couplings(values):
        return ", ".join(f"{v:g}" for v in values)

    return (f"{what}, L = {result.L}\n(Jxy, Jz, hx) = ({couplings(result.before)}) "
            f"\u2192 ({couplings(result.after)})")


def _time_axis(ax, times):
    if log_spaced(times):
        ax.set_xscale("log")
    ax.set_xlabel("T")


def _edges(values, log):
    """Cell edges around the centres `values` (midpoints; geometric ones on a log axis)."""
    values = np.asarray(values, dtype=float)
    if values.size == 1:
        return np.array([values[0] * 0.5, values[0] * 1.5]) if log else values + [-0.5, 0.5]
    if log:
        return np.exp(_edges(np.log(values), False))
    middle = (values[1:] + values[:-1]) / 2
    return np.concatenate([[2 * values[0] - middle[0]], middle, [2 * values[-1] - middle[-1]]])


def _rows(array, block_axis):
    return array if block_axis else array[np.newaxis, :]


def _pe(plt, result):
    fig, ax = plt.subplots(figsize=(8, 4.8), constrained_layout=True)
    pe = _rows(result.pe, result.block_axis)
    if len(result.blocks) == 1:
        ax.plot(result.times, pe[0], lw=0.8)
        ax.set_ylabel(f"P_e (n = {result.blocks[0]})")
    else:
        log = log_spaced(result.times)
        mesh = ax.pcolormesh(_edges(result.times, log), _edges(result.blocks, False), pe,
                             cmap="magma", vmin=0, vmax=0.5, shading="flat")
        fig.colorbar(mesh, ax=ax, label="P_e")
        ax.set_ylabel("block size n")
    _time_axis(ax, result.times)
    ax.set_title(_title(result, "Error probability P_e(n, T)"))
    return fig


def _curves(plt, result, rows, labels, ylabel, what):
    fig, ax = plt.subplots(figsize=(8, 4.8), constrained_layout=True)
    colours = plt.cm.viridis(np.linspace(0, 1, max(len(rows), 1)))
    for row, label, colour in zip(rows, labels, colours):
        ax.plot(result.times, row, lw=0.8, color=colour, label=label)
    if len(rows) > 1:
        ax.legend(fontsize="small", ncol=2 if len(rows) > 8 else 1, loc="best")
    _time_axis(ax, result.times)
    ax.set_ylabel(ylabel)
    ax.set_title(_title(result, what))
    return fig


def _entropy(plt, result):
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.8), constrained_layout=True, sharey=True)
    labels = [f"n = {n}" for n in result.blocks]
    colours = plt.cm.viridis(np.linspace(0, 1, len(labels)))
    for ax, name, ylabel in zip(axes, ("entropy", "renyi2"), ("S_vN (nats)", "S_2 (nats)")):
        for row, label, colour in zip(_rows(getattr(result, name), result.block_axis), labels,
                                      colours):
            ax.plot(result.times, row, lw=0.8, color=colour, label=label)
        _time_axis(ax, result.times)
        ax.set_ylabel(ylabel)
    axes[1].legend(fontsize="small", ncol=2 if len(labels) > 8 else 1)
    fig.suptitle(_title(result, "Entanglement entropy of the block (von Neumann, Renyi-2)"))
    return fig


def _magnetisation(plt, result):
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.8), constrained_layout=True, sharey=True)
    labels = [f"site {i}" for i in range(result.L)]
    colours = plt.cm.viridis(np.linspace(0, 1, result.L))
    for ax, name in zip(axes, ("sz", "sx")):
        for row, label, colour in zip(getattr(result, name), labels, colours):
            ax.plot(result.times, row, lw=0.8, color=colour, label=label)
        _time_axis(ax, result.times)
        ax.set_ylabel(f"<S^{name[1]}_i>")
    axes[1].legend(fontsize="small", ncol=2 if result.L > 8 else 1)
    fig.suptitle(_title(result, "Magnetisation profile"))
    return fig


def draw(result, path):
    """Writes the figures of the result's quantities; P_e's at `path`, each other beside it as
    STEM-QUANTITY.EXT. Returns the paths written."""
    plt = _pyplot()
    stem, ext = os.path.splitext(os.fspath(path))
    ext = ext or ".png"
    figures = []
    if result.pe is not None:
        figures.append((stem + ext, _pe))
    if result.entropy is not None:
        figures.append((f"{stem}-entropy{ext}", _entropy))
    if result.echo is not None:
        figures.append((f"{stem}-echo{ext}", lambda p, r: _curves(
            p, r, [r.echo], ["echo"], "|<psi(0)|psi(T)>|^2", "Loschmidt echo")))
    if result.sz is not None:
        figures.append((f"{stem}-magnetisation{ext}", _magnetisation))
    written = []
    for target, make in figures:
        fig = make(plt, result)
        try:
            fig.savefig(target, dpi=120)
        finally:
            plt.close(fig)
        written.append(target)
    return written
