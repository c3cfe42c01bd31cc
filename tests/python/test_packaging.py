"""The module installs as Python users expect: pip, offline, into a virtual environment made
from the system Python with its site packages, and brings its type stub along."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

pytestmark = pytest.mark.timeout(900)


def test_pip_install_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    py = str(venv / "bin" / "python")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               ZOL_BUILD_DIR=os.path.join(ROOT, "build"))
    env.pop("PYTHONPATH", None)
    done = subprocess.run([py, "-m", "pip", "install", "--no-build-isolation", "--no-deps", ROOT],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    check = ("import os, pyZOL, sysconfig; d = os.path.dirname(pyZOL.__file__); "
             "print(d == sysconfig.get_paths()['platlib'], os.path.exists(os.path.join(d, 'pyZOL.pyi')), "
             "pyZOL.DecodeStreamV2(pyZOL.EncodeStream([1, 'a'])))")
    out = subprocess.run([py, "-c", check], capture_output=True, text=True, env=env, cwd=str(tmp_path), check=True)
    assert out.stdout.split() == ["True", "True", "[1,", "'a']"]
