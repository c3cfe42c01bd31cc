"""The module installs as Python users expect: pip, offline, into a virtual environment made
from the system Python with its site packages, and brings its type stubs along as the package
pyZOL-stubs, where type checkers find them: mypy --strict checks a user's program against them,
and stubtest finds them true to the installed module."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

pytestmark = pytest.mark.timeout(900)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(python of the virtual environment, its environment, a scratch folder) once installed."""
    tmp_path = tmp_path_factory.mktemp("packaging")
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    py = str(venv / "bin" / "python")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               ZOL_BUILD_DIR=os.path.join(ROOT, "build"))
    env.pop("PYTHONPATH", None)
    env.pop("MYPYPATH", None)
    done = subprocess.run([py, "-m", "pip", "install", "--no-build-isolation", "--no-deps", ROOT],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    return py, env, tmp_path


def test_pip_install_into_a_virtual_environment(installed):
    py, env, tmp_path = installed
    check = ("import os, pyZOL, sysconfig; d = os.path.dirname(pyZOL.__file__); "
             "print(d == sysconfig.get_paths()['platlib'], "
             "sorted(os.listdir(os.path.join(d, 'pyZOL-stubs'))), "
             "pyZOL.DecodeStreamV2(pyZOL.EncodeStream([1, 'a'])))")
    out = subprocess.run([py, "-c", check], capture_output=True, text=True, env=env, cwd=str(tmp_path), check=True)
    assert out.stdout.split() == ["True", "['Const.pyi',", "'__init__.pyi',", "'async_util.pyi']", "[1,", "'a']"]


GOOD = """
import asyncio
from typing import List, Sequence

import pyZOL
from pyZOL import Const, async_util
import pyZOL.Const


def blocking(c: pyZOL.Client) -> int:
    r = c.exec("return 1;", timeout=5000, stock="SH600000", cycle=Const.cy_day)
    v = r.value(parse_date=["date"])
    rows: Sequence[object] = v if isinstance(v, list) else []
    return len(rows) + r.error() + len(pyZOL.Const.cy_1m)


async def many(c: pyZOL.Client) -> List[str]:
    t = asyncio.create_task(c.async_exec("return 1;", timeout=100))
    first = await t
    ac = pyZOL.AsyncClient("user", "pass", "127.0.0.1", 1)
    second = await ac.call("f", 1, stock="SH600000")
    logged: int = await async_util.async_login(c)
    answer: str = await c.async_admin("x")
    return [first.message(), second.message(), str(logged), answer]
"""

# Each line is one fault a user makes; mypy must name every one of them.
BAD = {
    'c.exec("x", timeout="5s")': 'Argument "timeout" to "exec" of "Client" has incompatible type "str"',
    'c.exec("x", stok="SH600000")': 'Unexpected keyword argument "stok" for "exec" of "Client"',
    'n: int = c.exec("x")': 'Incompatible types in assignment (expression has type "VqResultValue"',
    'pyZOL.Const.cy_day + 1': 'Unsupported operand types for + ("str" and "int")',
    'asyncio.run(pyZOL.AsyncClient().exec("x", timeout="1"))': 'Argument "timeout" to "exec" of "AsyncClient"',
    'c.exec("x").value() + 1': "Unsupported operand types for +",
}


def mypy(py, env, folder, source):
    path = folder / "user.py"
    path.write_text(source, encoding="utf-8")
    return subprocess.run([py, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(folder / "cache"),
                           str(path)], capture_output=True, text=True, env=env, cwd=str(folder))


def test_mypy_strict_finds_the_stubs_and_trusts_them(installed):
    py, env, tmp_path = installed
    folder = tmp_path / "mypy"
    folder.mkdir()
    good = mypy(py, env, folder, GOOD)
    assert good.returncode == 0, good.stdout + good.stderr
    checked = BAD
    source = "import asyncio\nimport pyZOL\n\ndef f(c: pyZOL.Client) -> None:\n" + "".join(
        "    %s\n" % line for line in checked)
    bad = mypy(py, env, folder, source)
    assert bad.returncode == 1
    for i, text in enumerate(checked.values()):
        # Line numbers: two imports, a blank line and the def come first.
        found = [line for line in bad.stdout.splitlines() if ":%d: error:" % (i + 5) in line]
        assert any(text in line for line in found), (text, bad.stdout)


def test_stubtest_finds_the_stubs_true_to_the_module(installed):
    py, env, tmp_path = installed
    allowlist = os.path.join(ROOT, "tests", "python", "stubtest_allowlist.txt")
    done = subprocess.run([py, "-m", "mypy.stubtest", "pyZOL", "--allowlist", allowlist],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stdout[-5000:] + done.stderr[-3000:]
    # Every entry of the allowlist is still needed: one that matched nothing would be reported.
    assert "unused allowlist entry" not in done.stdout
