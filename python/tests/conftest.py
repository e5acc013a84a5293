"""What the module's suites share: the quench binary of the build and a small NumPy oracle."""

import os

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
