"""What the module's suites share: the quench binary of the build and a small NumPy oracle."""

import os
import signal

import pytest

import quench


@pytest.fixture(scope="session")
def quench_binary():
    path = os.environ.get("QUENCH_BINARY")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("QUENCH_BINARY must name the quench executable of this build")
    return path


@pytest.fixture(scope="session")
def max_L():
    return quench.build()["max_L"]


@pytest.fixture(scope="session")
def interruptible():
    """A child's preexec_fn that takes Ctrl-C as at a terminal, however the suite was started: a
    job put in the background by a shell without job control inherits SIGINT ignored, and so
    would the child (Python then installs no handler for it)."""
    return lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)
