"""Client and AsyncClient are built as their stubs say: every constructor form by position or by
the parameter names of the stubs and the documentation. mypy --strict accepts the program below
against the stubs of the source tree and refuses the faulty calls; the same program then runs."""
import asyncio
import os
import shutil
import subprocess

import pytest

import pyZOL

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STUBS = os.path.join(ROOT, "python", "pyZOL-stubs")

PROGRAM = '''
import asyncio
from typing import List

import pyZOL


def build(port: int, ini: str) -> List[pyZOL.Client]:
    return [
        pyZOL.Client("demo", "secret", "127.0.0.1", port),
        pyZOL.Client(user="demo", password="secret", host="127.0.0.1", port=port),
        pyZOL.Client("demo", "secret", host="127.0.0.1", port=port),
        pyZOL.Client(ini=ini),
        pyZOL.Client(ini),
        # A proxy that is not there: the login fails at its address.
        pyZOL.Client(user="demo", password="secret", host="127.0.0.1", port=port, proxy_host="127.0.0.1",
                     proxy_port=1),
        pyZOL.Client(user="demo", password="secret", host="127.0.0.1", port=port, proxy_host="127.0.0.1",
                     proxy_port=1, proxy_user="pu", proxy_password="pp"),
        pyZOL.Client(url="https://gw.example.com/zol", user="demo", password="secret", proxy_host="",
                     proxy_port=0, proxy_user="", proxy_password=""),
    ]


async def wrapped(port: int, ini: str) -> List[int]:
    by_name = pyZOL.AsyncClient(user="demo", password="secret", host="127.0.0.1", port=port)
    by_place = pyZOL.AsyncClient("demo", "secret", "127.0.0.1", port)
    from_ini = pyZOL.AsyncClient(ini=ini)
    return [await by_name.login(), await by_place.login(), await from_ini.login()]
'''

# Each line is one fault; mypy must name it on its line.
FAULTS = [
    'pyZOL.Client(user="demo", pasword="secret", host="127.0.0.1", port=1)',
    'pyZOL.Client(user="demo", password="secret", host="127.0.0.1", port="1")',
    'pyZOL.Client(inifile="x.ini")',
    'pyZOL.AsyncClient(user="demo", password="secret", host="127.0.0.1")',
]


def mypy(tmp_path, source):
    """mypy --strict on source, with the stubs of the source tree as the package pyZOL."""
    if shutil.which("mypy") is None and subprocess.run(["/usr/bin/python3", "-m", "mypy", "--version"],
                                                       capture_output=True).returncode != 0:
        pytest.skip("mypy is not installed")
    stubs = tmp_path / "stubs" / "pyZOL"
    stubs.mkdir(parents=True, exist_ok=True)
    for name in os.listdir(STUBS):
        shutil.copy(os.path.join(STUBS, name), stubs / name)
    path = tmp_path / "user.py"
    path.write_text(source, encoding="utf-8")
    env = dict(os.environ, MYPYPATH=str(tmp_path / "stubs"))
    env.pop("PYTHONPATH", None)
    return subprocess.run(["/usr/bin/python3", "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                           str(tmp_path / "cache"), str(path)], capture_output=True, text=True, env=env,
                          cwd=str(tmp_path), timeout=300)


def test_mypy_accepts_keyword_and_positional_constructions_and_they_run(tmp_path, zol_server):
    checked = mypy(tmp_path, PROGRAM)
    assert checked.returncode == 0, checked.stdout + checked.stderr

    zol_server.script(login={"users": {"demo": "secret"}})
    ini = tmp_path / "client.ini"
    ini.write_text("user=demo\npassword=secret\nip=127.0.0.1\nport=%d\n" % zol_server.port)
    space = {}
    exec(compile(PROGRAM, "user.py", "exec"), space)
    clients = space["build"](zol_server.port, str(ini))
    logins = [c.login() for c in clients[:5]]
    assert logins == [1] * 5, [c.last_error() for c in clients]
    for c in clients[5:7]:
        assert c.login() == 0 and c.last_error()[0] == 111
    assert clients[7].is_closed()
    assert asyncio.run(space["wrapped"](zol_server.port, str(ini))) == [1, 1, 1]


def test_mypy_refuses_the_faulty_constructions_and_so_does_the_module(tmp_path):
    source = "import pyZOL\n\n" + "".join("%s\n" % line for line in FAULTS)
    bad = mypy(tmp_path, source)
    assert bad.returncode == 1, bad.stdout
    for i in range(len(FAULTS)):
        assert ":%d: error:" % (i + 3) in bad.stdout, (FAULTS[i], bad.stdout)
    for line in FAULTS:
        # A clear TypeError at the call, naming the forms that exist.
        with pytest.raises(TypeError, match="incompatible constructor arguments") as e:
            eval(line)
        assert "user: str, password: str, host: str, port: int" in str(e.value)


# Every place a constructor takes a port, as a function of that port.
PORT_FORMS = {
    "port": lambda p, tmp: pyZOL.Client("demo", "secret", "127.0.0.1", p),
    "port with proxy": lambda p, tmp: pyZOL.Client("demo", "secret", "127.0.0.1", p, "127.0.0.1", 1),
    "proxy_port": lambda p, tmp: pyZOL.Client("demo", "secret", "127.0.0.1", 1, "127.0.0.1", p),
    "port with proxy user": lambda p, tmp: pyZOL.Client("demo", "secret", "127.0.0.1", p, "127.0.0.1", 1, "pu", "pp"),
    "proxy_port with proxy user": lambda p, tmp: pyZOL.Client(user="demo", password="secret", host="127.0.0.1", port=1,
                                                              proxy_host="127.0.0.1", proxy_port=p, proxy_user="pu",
                                                              proxy_password="pp"),
    "gateway proxy_port": lambda p, tmp: pyZOL.Client("https://gw.example.com/zol", "demo", "secret", "127.0.0.1", p,
                                                      "", ""),
    "gateway URL port": lambda p, tmp: pyZOL.Client("http://127.0.0.1:%d/gw" % p, "demo", "secret", "", 0, "", ""),
    "AsyncClient port": lambda p, tmp: pyZOL.AsyncClient("demo", "secret", "127.0.0.1", p),
    "ini port": lambda p, tmp: pyZOL.Client(ini_file(tmp, "port=%d\n" % p)),
    "ini proxy port": lambda p, tmp: pyZOL.Client(ini_file(tmp, "port=1\n[proxy]\nip=127.0.0.1\nport=%d\n" % p)),
}


def ini_file(tmp, text):
    path = tmp / "ports.ini"
    path.write_text("user=demo\npassword=secret\nip=127.0.0.1\n" + text)
    return str(path)


@pytest.mark.parametrize("form", sorted(PORT_FORMS))
def test_ports_outside_0_to_65535_are_refused_on_every_form(tmp_path, form):
    build = PORT_FORMS[form]
    for port in (0, 65535):
        build(port, tmp_path)
    # Refused, never wrapped into the range (69979 would become 4443).
    for port in (-1, 65536, 69979, 2 ** 32 + 4443):
        if form.startswith("ini") and port > 2 ** 31:
            continue  # no 32-bit number: a file's value that is no integer gives the default
        with pytest.raises(ValueError):
            build(port, tmp_path)
