"""cmake --install puts a package that imports and runs without the build tree."""

import os
import subprocess
import sys

import pytest


def test_installed_package_runs_from_its_prefix(tmp_path):
    build = os.environ.get("QUENCH_BUILD_DIR")
    if not build:
        pytest.fail("QUENCH_BUILD_DIR must name the build tree")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path)], check=True,
                   capture_output=True)
    packages = [root for root, dirs, _ in os.walk(tmp_path) if "quench" in dirs
                and os.path.exists(os.path.join(root, "quench", "__init__.py"))]
    assert len(packages) == 1, packages
    script = ("import quench; r = quench.run(L=4, n=2, before=(1, 0.5, 0.3), "
              "after=(0.8, -0.7, 0.6), times=[0, 1]); print(quench.__file__, r.pe[0])")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([sys.executable, "-c", script], env={**env, "PYTHONPATH": packages[0]},
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    where, pe = done.stdout.split()
    assert where.startswith(str(tmp_path)) and float(pe) == 0.5
