"""The Client's construction, login state and network threads as Python sees them,
against the loopback server; thread names come from procfs, child interpreters
show what happens at start and at exit."""
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

import pytest

import pyZOL

pytestmark = pytest.mark.timeout(60)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def child(code, timeout=30, **env):
    """Runs code in a fresh interpreter that imports the built module; (rc, stdout, stderr, seconds)."""
    e = dict(os.environ, **env)
    e["PYTHONPATH"] = os.path.dirname(pyZOL.__file__) + os.pathsep + os.path.join(ROOT, "tests", "server")
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=timeout, env=e)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - start


IO_THREADS = """
import os
def io_threads():
    names = []
    for t in os.listdir("/proc/self/task"):
        with open("/proc/self/task/%s/comm" % t) as f:
            names.append(f.read().strip())
    return names.count("io")
"""


def scramble(password):
    """The "_ENCODE_" form written by the runtime's own encoder."""
    lib = ctypes.CDLL(pyZOL.__file__)
    lib.ZOL_EPHE.restype = ctypes.c_void_p
    lib.ZOL_EPHE.argtypes = [ctypes.c_char_p]
    lib.ZOL_Free.argtypes = [ctypes.c_void_p]
    p = lib.ZOL_EPHE(password.encode())
    try:
        return ctypes.string_at(p).decode()
    finally:
        lib.ZOL_Free(p)


def test_constructor_forms_and_docs():
    forms = [
        ("u", "p", "127.0.0.1", 1),
        ("u", "p", "127.0.0.1", 1, "127.0.0.1", 2),
        ("u", "p", "127.0.0.1", 1, "127.0.0.1", 2, "pu", "pp"),
        ("https://gw.example.com/zol", "u", "p", "", 0, "", ""),
    ]
    for args in forms:
        c = pyZOL.Client(*args)
        assert c.is_logined() == 0 and c.is_closed()
        assert c.last_error() == [0, ""]
        assert c.userConfig == ""
    for args in [(), ("u", "p"), ("u", "p", "h"), ("u", "p", "h", "443"), ("u", "p", "h", 1.5)]:
        with pytest.raises(TypeError):
            pyZOL.Client(*args)
    with pytest.raises(ValueError):
        pyZOL.Client("u", "_ENCODE_ABC", "127.0.0.1", 1)
    with pytest.raises(ValueError):
        pyZOL.Client("not a url", "u", "p", "", 0, "", "")
    lines = [l for l in pyZOL.Client.__init__.__doc__.splitlines() if l.startswith("__init__(")]
    assert lines == [
        "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int) -> None",
        "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int, proxy_host: str, "
        "proxy_port: int) -> None",
        "__init__(self: pyZOL.Client, user: str, password: str, host: str, port: int, proxy_host: str, "
        "proxy_port: int, proxy_user: str, proxy_password: str) -> None",
        "__init__(self: pyZOL.Client, url: str, user: str, password: str, proxy_host: str, proxy_port: int, "
        "proxy_user: str, proxy_password: str) -> None",
        "__init__(self: pyZOL.Client, ini: str) -> None",
    ]
    # A failed login returns 0; the reason is in last_error().
    assert pyZOL.Client.login.__doc__.strip().endswith("登录，返回1表示登录成功，失败返回0，原因由last_error()以[错误码, 错误信息]给出")


def test_login_state_and_server_list(zol_server):
    zol_server.script(login={"usercfg": "x=1\neventlist=a;b\nEventList=c", "users": {"u": "s3cret"}})
    c = pyZOL.Client("u", scramble("s3cret"), "127.0.0.1", zol_server.port)
    assert c.login() == 1
    assert c.last_error() == [0, ""]
    assert c.is_logined() == 1 and not c.is_closed()
    assert c.userConfig == "x=1\neventlist=a;b\nEventList=c"
    assert c.server_list() == ["a", "b", "c"]
    c.TEST_disconnect()
    assert c.is_closed() and c.is_logined() == 0
    assert c.login() == 1
    assert c.logout() == 0 and c.logout() == 0
    assert c.is_closed() and c.is_logined() == 0

    wrong = pyZOL.Client("u", "s3cret-not", "127.0.0.1", zol_server.port)
    assert wrong.login() == 0
    assert wrong.last_error() == [-1, "invalid user or password"]

    blocked = pyZOL.Client("u", "s3cret", "127.0.0.1", zol_server.port)
    blocked.TEST_block_ip("127.0.0.1")
    assert blocked.login() == 0
    assert blocked.last_error() == [-1, "ip 127.0.0.1 blocked."]
    blocked.TEST_block_ip("")
    assert blocked.login() == 1


# Only a login refused because the process's exit has begun pauses (0.2 s, so that a reconnect
# loop waits); one whose connect is refused returns at once, a millisecond or so.
@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_login_to_a_closed_port_fails_at_once(transport):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))  # bound and never listening: every connect to it is refused
        port = s.getsockname()[1]
        if transport == "tcp":
            c = pyZOL.Client("u", "p", "127.0.0.1", port)
        else:
            c = pyZOL.Client("http://127.0.0.1:%d/gw" % port, "u", "p", "", 0, "", "")
        took = []
        for _ in range(7):
            began = time.monotonic()
            assert c.login() == 0
            took.append(time.monotonic() - began)
    assert c.is_logined() == 0
    if transport == "tcp":
        assert c.last_error()[0] == 111
    # The median: a busy machine may hold back one or two; a pause makes each at least 0.2 s.
    assert statistics.median(took) < 0.1, took


def test_login_releases_the_gil(zol_server):
    zol_server.script(replies={"1": {"delay": 0.5}})
    c = pyZOL.Client("u", "p", "127.0.0.1", zol_server.port)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set() and len(ticks) < 1000:
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=tick)
    t.start()
    try:
        assert c.login() == 1
    finally:
        stop.set()
        t.join(5)
    assert len(ticks) >= 20


@pytest.mark.parametrize("text,error", [
    ("user=u\n", None),
    ("USER=u\nPassword=p\n", None),
    ("user=u\nuser=v\n", "parse {path} error:"),
    ("[proxy\n", "parse {path} error:"),
])
def test_ini_file(tmp_path, zol_server, text, error):
    path = tmp_path / "client.ini"
    path.write_text(text + "IP=127.0.0.1\nPort=%d\n" % zol_server.port)
    if error:
        with pytest.raises(RuntimeError) as e:
            pyZOL.Client(str(path))
        assert str(e.value).startswith(error.format(path=path))
        return
    c = pyZOL.Client(str(path))
    assert c.login() == 1


def test_ini_errors_and_proxy_section(tmp_path, zol_server):
    missing = tmp_path / "none.ini"
    with pytest.raises(RuntimeError, match="^can't found %s!$" % missing):
        pyZOL.Client(str(missing))
    # Section and key names in capitals still set the proxy: a proxy that refuses
    # nothing is missing, so the login fails at its address.
    path = tmp_path / "p.ini"
    path.write_text("ip=127.0.0.1\nport=%d\n[PROXY]\nIP=127.0.0.1\nPORT=1\n" % zol_server.port)
    c = pyZOL.Client(str(path))
    assert c.login() == 0
    assert c.last_error()[0] == 111


def test_ini_port_that_is_no_integer_means_443(tmp_path):
    from harness import LoopbackServer
    try:
        server = LoopbackServer(host="127.0.0.7", port=443, timeout=10)
    except RuntimeError:
        pytest.skip("cannot listen on port 443 of 127.0.0.7")
    try:
        path = tmp_path / "c.ini"
        path.write_text("ip=127.0.0.7\nport=https\n")
        assert pyZOL.Client(str(path)).login() == 1
    finally:
        server.stop()


def test_io_threads():
    rc, out, err, _ = child(IO_THREADS + """
import pyZOL
print(io_threads())
a = pyZOL.Client("u", "p", "127.0.0.1", 1)
b = pyZOL.Client("u", "p", "127.0.0.1", 1)
print(io_threads())
""")
    assert rc == 0, err
    assert out.split() == ["0", "1"]

    rc, out, err, _ = child(IO_THREADS + """
import pyZOL
pyZOL.start_network_threads(0)
pyZOL.start_network_threads(-3)
print(io_threads())
pyZOL.start_network_threads(2)
print(io_threads())
c = pyZOL.Client("u", "p", "127.0.0.1", 1)
print(io_threads())
""")
    assert rc == 0, err
    assert out.split() == ["0", "2", "3"]


def test_exit_with_logins_in_flight(zol_server):
    # One client logged in, another waiting for a login reply that the server
    # holds back: the interpreter still ends at once.
    zol_server.script(replies={"1": [{}, {"mode": "none"}]})
    rc, out, err, seconds = child("""
import threading, pyZOL
pyZOL.start_network_threads(2)
c = pyZOL.Client("u", "p", "127.0.0.1", %d)
assert c.login() == 1
d = pyZOL.Client("u", "p", "127.0.0.1", %d)
threading.Thread(target=d.login, daemon=True).start()
import time; time.sleep(0.3)
print("leaving")
""" % (zol_server.port, zol_server.port), timeout=30)
    assert rc == 0, err
    assert out.strip() == "leaving"
    assert seconds < 10
