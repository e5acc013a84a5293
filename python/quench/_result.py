"""A run's results with what made them, and their HDF5 file (save and load)."""

import os

import numpy as np

# What each dataset holds: its definition and its unit, written beside it in every file.
DEFINITIONS = {
    "times": ("time T after the quench (hbar = 1)", "inverse energy unit of the couplings"),
    "blocks": ("size n of each middle block (sites (L - n) // 2 to (L - n) // 2 + n - 1); "
               "row b of pe, entropy and renyi2 is blocks[b]", "sites"),
    "pe": ("Helstrom error probability 1/2 - 1/4 ||rho(0) - rho(T)||_1 of the block's reduced "
           "state rho(T) against rho(0)", "probability, 0 to 1/2"),
    "entropy": ("von Neumann entropy -Tr rho(T) ln rho(T) of the block's reduced state",
                "nats (natural logarithm)"),
    "renyi2": ("Renyi-2 entropy -ln Tr rho(T)^2 of the block's reduced state",
               "nats (natural logarithm)"),
    "echo": ("Loschmidt echo |<psi(0)|psi(T)>|^2", "probability, 0 to 1"),
    "sz": ("<S^z_i>(T), S = sigma/2; row i is site i", "hbar = 1, from -1/2 to 1/2"),
    "sx": ("<S^x_i>(T), S = sigma/2; row i is site i", "hbar = 1, from -1/2 to 1/2"),
    "levels_before": ("at most five lowest eigenvalues of the Hamiltonian before the quench",
                      "energy unit of the couplings"),
    "levels_after": ("at most five lowest eigenvalues of the Hamiltonian after the quench",
                     "energy unit of the couplings"),
}
# The arrays of a result, by the quantity that makes them.
ARRAYS = {"pe": ("pe",), "entropy": ("entropy", "renyi2"), "echo": ("echo",),
          "magnetisation": ("sz", "sx")}
_COUPLINGS = ("Jxy", "Jz", "hx")
# Attributes of the file and the Result fields they hold, with their type on the way back.
_SCALARS = {"L": int, "energy": float, "threads": int, "complete": bool, "host": str,
            "date": str, "wall_time": float}
_FORMAT = "quench-result 1"


class Result:
    """The arrays of one run (None for a quantity not asked for) and what describes it.

    times (T,); pe, entropy, renyi2 (len(blocks), T), or (T,) for a run of one int n;
    echo (T,); sz, sx (L, T); levels_before, levels_after; energy; blocks; L, before, after
    (Jxy, Jz, hx); quantities; threads; build; host; date; wall_time (s); complete.
    """

    def __init__(self, **fields):
        for name in ("pe", "entropy", "renyi2", "echo", "sz", "sx"):
            setattr(self, name, None)
        self.__dict__.update(fields)

    @classmethod
    def _from_run(cls, data, block_axis, **fields):
        result = cls(**fields, block_axis=block_axis)
        result.times = data["times"]
        result.levels_before = data["levels_before"]
        result.levels_after = data["levels_after"]
        result.energy = float(data["energy"])
        for name in ("pe", "entropy", "renyi2", "sz", "sx"):
            array = data[name]
            if array is not None and name in ("pe", "entropy", "renyi2") and not block_axis:
                array = array[0]
            setattr(result, name, array)
        if data["echo"] is not None:
            result.echo = data["echo"][0]
        return result

    def __repr__(self):
        state = "complete" if self.complete else "incomplete"
        return (f"<quench.Result L={self.L} blocks={self.blocks} times={len(self.times)} "
                f"quantities={self.quantities} {state}>")

    def save(self, path):
        """Writes the result to the HDF5 file `path`, whole or not at all: it is written to a
        hidden file beside it and renamed over it once closed."""
        import h5py

        path = os.fspath(path)
        folder, name = os.path.split(path)
        writing = os.path.join(folder, f".{name}.{os.getpid()}.writing")
        try:
            with h5py.File(writing, "w") as f:
                self._write(f)
            os.replace(writing, path)
        except BaseException:
            if os.path.exists(writing):
                os.remove(writing)
            raise

    def _write(self, f):
        f.attrs["format"] = _FORMAT
        for name, kind in _SCALARS.items():
            f.attrs[name] = kind(getattr(self, name))
        for when in ("before", "after"):
            for name, value in zip(_COUPLINGS, getattr(self, when)):
                f.attrs[f"{name}_{when}"] = float(value)
        f.attrs["block_axis"] = bool(self.block_axis)
        f.attrs["quantities"] = ",".join(self.quantities)
        for name, value in self.build.items():
            f.attrs[f"build_{name}"] = value
        f.attrs["version"] = self.build["version"]
        f.attrs["commit"] = self.build["commit"]
        arrays = ["times", "levels_before", "levels_after"]
        arrays += [a for q in self.quantities for a in ARRAYS[q]]
        for name in arrays:
            self._dataset(f, name, np.asarray(getattr(self, name), dtype=np.float64))
        self._dataset(f, "blocks", np.asarray(self.blocks, dtype=np.int64))

    @staticmethod
    def _dataset(f, name, array):
        data = f.create_dataset(name, data=array)
        data.attrs["definition"], data.attrs["units"] = DEFINITIONS[name]


def load(path):
    """The Result that save() wrote to `path`, with the same values bit for bit."""
    import h5py

    with h5py.File(os.fspath(path), "r") as f:
        if f.attrs.get("format") != _FORMAT:
            raise ValueError(f"{path} is not a result file of quench (no '{_FORMAT}' format)")
        fields = {name: kind(f.attrs[name]) for name, kind in _SCALARS.items()}
        for when in ("before", "after"):
            fields[when] = [float(f.attrs[f"{c}_{when}"]) for c in _COUPLINGS]
        fields["block_axis"] = bool(f.attrs["block_axis"])
        quantities = f.attrs["quantities"]
        fields["quantities"] = quantities.split(",") if quantities else []
        fields["build"] = {key[len("build_"):]: _plain(value)
                           for key, value in f.attrs.items() if key.startswith("build_")}
        fields["blocks"] = [int(b) for b in f["blocks"][()]]
        for name in f:
            if name != "blocks":
                fields[name] = f[name][()]
    return Result(**fields)


def _plain(value):
    """An attribute as the Python value it was written from."""
    if isinstance(value, np.bool_):
        return bool(value)
    if isinstance(value, np.integer):
        return int(value)
    if isinstance(value, np.floating):
        return float(value)
    return value
