"""Exact quench dynamics of short open spin-1/2 XXZ chains in a transverse field.

    r = quench.run(L=12, n=6, before=(1.0, 0.5, 0.3), after=(0.8, -0.7, 0.6))
    r.times, r.pe, r.levels_before, r.levels_after, r.energy
    r.save("run.h5"); quench.load("run.h5")

Couplings are (Jxy, Jz, hx), as in params.cfg. docs/python.md is the reference.
"""

# The extension first, before NumPy: in the wide build it brings the OpenMP OpenBLAS its
# threads need, which NumPy then shares; NumPy first would bring the serial one.
from . import _quench
from ._result import Result, load
from ._run import QUANTITIES, build, run

__version__ = _quench.build_info()["version"]
__all__ = ["run", "Result", "load", "build", "QUANTITIES", "__version__"]
