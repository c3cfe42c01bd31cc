import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The wire codec of the tests lives with the fixture tools, the loopback server in tests/server.
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

# The runtime's data folder (its day log, its rights file) is the interpreter's own folder unless
# VQ_DATA_PATH names one: the tests, and every process they start, use a folder of their own.
DATA_DIR = tempfile.mkdtemp(prefix="pyzol-tests-data-")
os.environ["VQ_DATA_PATH"] = DATA_DIR

# The processes of this run, so that a day log line beside the interpreter is told apart from
# those of other runs on the same machine: this one, its forks, and the children it starts.
_PIDS = os.path.join(DATA_DIR, "run-pids")


def _note_pid(pid):
    with open(_PIDS, "a") as f:
        f.write("%d\n" % pid)


_note_pid(os.getpid())
os.register_at_fork(after_in_child=lambda: _note_pid(os.getpid()))
_start_child = subprocess.Popen._execute_child


def _execute_child(self, *args, **kwargs):
    _start_child(self, *args, **kwargs)
    _note_pid(self.pid)


subprocess.Popen._execute_child = _execute_child


def _day_logs(folder):
    """{name: size} of the day files under folder/log."""
    logs = os.path.join(folder, "log")
    try:
        return {n: os.path.getsize(os.path.join(logs, n)) for n in os.listdir(logs)}
    except FileNotFoundError:
        return {}


@pytest.fixture(scope="session", autouse=True)
def nothing_beside_the_interpreter():
    """The run writes no day log in the interpreter's folder (where the runtime puts it without
    VQ_DATA_PATH): a line of one of its processes written there fails it."""
    exe_dir = os.path.dirname(os.readlink("/proc/self/exe"))
    before = _day_logs(exe_dir)
    yield
    after = _day_logs(exe_dir)
    with open(_PIDS) as f:
        ours = {int(line) for line in f}
    lines = []
    for name in sorted(n for n, size in after.items() if size != before.get(n)):
        with open(os.path.join(exe_dir, "log", name), "rb") as f:
            f.seek(before.get(name, 0))
            for line in f.read().decode("latin-1").splitlines():
                m = re.match(r"pid:(\d+) ", line)
                if m and int(m.group(1)) in ours:
                    lines.append(line)
    shutil.rmtree(DATA_DIR, ignore_errors=True)
    assert not lines, "day log lines written in %s/log by this run:\n%s" % (exe_dir, "\n".join(lines[:10]))


class CxxCodec:
    """The runtime's own stream reader and writer, reached through the C API that the
    module's shared object exports."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        vp = ctypes.c_void_p
        lib.ZOL_GetGlobalL.restype = vp
        lib.ZOL_NewObject.restype = vp
        lib.ZOL_MemToObj.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_int]
        lib.ZOL_ObjToStrmEx.restype = vp
        lib.ZOL_ObjToStrmEx.argtypes = [vp, vp, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.ZOL_DelStrm.argtypes = [vp]
        lib.ZOL_FreeObj.argtypes = [vp, vp]
        self.lib = lib

    def rewrite(self, data, packed=0, opts=0, digits=-1):
        """Reads the bytes as one value and writes it again (reals rounded to digits decimals
        when digits is 0 to 15); None when the reader refuses them."""
        lib = self.lib
        L = lib.ZOL_GetGlobalL()
        obj = lib.ZOL_NewObject()
        try:
            if not lib.ZOL_MemToObj(L, obj, data, len(data)):
                return None
            s = lib.ZOL_ObjToStrmEx(L, obj, packed, digits, opts)
            assert s, "the writer refused a value its reader built"
            try:
                # TStream begins with its data pointer and its size.
                ptr = ctypes.c_void_p.from_address(s).value
                size = ctypes.c_uint64.from_address(s + 8).value
                return ctypes.string_at(ptr, size) if size else b""
            finally:
                lib.ZOL_DelStrm(s)
        finally:
            lib.ZOL_FreeObj(L, obj)


@pytest.fixture(scope="session")
def cxx_codec():
    import pyZOL

    return CxxCodec(pyZOL.__file__)


@pytest.fixture(scope="session")
def loopback_process():
    """One loopback server process for the session, stopped at its end."""
    from harness import LoopbackServer

    server = LoopbackServer()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def zol_server(loopback_process):
    """The loopback server, reset: no script, faults, log, stored keys or connections."""
    loopback_process.must(cmd="reset")
    return loopback_process


@pytest.fixture
def client(zol_server):
    """A Client of the loopback server, not logged in yet (modules may define their own)."""
    import pyZOL

    return pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)


@pytest.fixture
def logged(client):
    """The client, logged in."""
    assert client.login() == 1
    return client
