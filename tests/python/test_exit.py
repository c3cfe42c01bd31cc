"""The end of a process while one of its server-request handlers still runs: the process ends
at once with the script's own status and nothing on stderr, whatever the handler is doing
(short sleeps in a loop, a pure-Python loop, one long sleep, a request of its own client to a
server that never answers, requests of its own in a loop, clients made and dropped in a loop, or
an echo function sleeping in short steps), on TCP and through the gateway.

Each case runs in a child; its exit time is compared with a healthy control of the same
transport (a handler that has answered and returned), measured just before it. By the C runtime's
exit() alone, a handler queued behind the running one never starts, even while the program's own
exit handler holds the process inside exit() after the running one has returned."""
import os
import select
import subprocess
import sys
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

# Wall limit of one child's step: far above a healthy exit, and above the 5 s that waiting for a
# running handler cost.
WALL = 30
# What an exit may take beyond the control's: well under a second, far from 5 s.
SLACK = 0.8

CHILD = r"""
import sys, threading, time
import pyZOL

target, case = sys.argv[1], sys.argv[2]

def client():
    if target.startswith("http"):
        return pyZOL.Client(target, "user", "pass", "", 0, "", "")
    return pyZOL.Client("user", "pass", "127.0.0.1", int(target))

def logged_in():
    own = client()
    if own.login() != 1:
        raise RuntimeError("no login: " + repr(own.last_error()))  # seen on stderr
    return own

running = threading.Event()

def hold():
    running.set()
    if case in ("sleeps", "echo"):
        while True:
            time.sleep(0.005)
    elif case == "busy":
        n = 0
        while True:
            n += 1
    elif case == "long_sleep":
        time.sleep(600)
    elif case == "exec":
        own = logged_in()
        own.exec("return 1;", timeout=600000)
    elif case == "requests":
        own = logged_in()
        while True:
            own.upload(5, "k", 1)
    elif case == "clients":
        while True:
            own = logged_in()
            del own
    return 1

pyZOL.register_proc("Hold", hold)
pyZOL.register_proc("echo", lambda text: hold())
c = logged_in()
print("ready", flush=True)
if not running.wait(%(wall)d):
    sys.exit(6)
print("running", flush=True)
sys.stdin.readline()
sys.exit(3)
""" % {"wall": WALL}


class Child:
    def __init__(self, target, case):
        self.p = subprocess.Popen([sys.executable, "-c", CHILD, str(target), case], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buf = b""

    def line(self):
        deadline = time.monotonic() + WALL
        fd = self.p.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(0, left))
            if not ready:
                self.kill()
                pytest.fail("the child said nothing for %d s" % WALL)
            chunk = os.read(fd, 4096)
            if not chunk:
                err = self.kill()
                pytest.fail("the child ended early (%r): %r" % (self.p.returncode, err))
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        _, err = self.p.communicate()
        return err

    def end(self):
        """Tells the script to end; its status, its stderr and how long it took to end."""
        began = time.monotonic()
        try:
            _, err = self.p.communicate(b"go\n", timeout=WALL)
        except subprocess.TimeoutExpired:
            self.kill()
            pytest.fail("the child did not end within %d s" % WALL)
        return self.p.returncode, err, time.monotonic() - began


def target(server, transport):
    if transport == "gateway":
        server.must(cmd="gateway", script={})
        return "http://127.0.0.1:%d/gw" % server.gateway_port
    return server.port


def run(server, transport, case, vid):
    """One child whose handler is doing case when the script ends: (status, stderr, seconds)."""
    c = Child(target(server, transport), case)
    try:
        assert c.line() == "ready"
        if case == "echo":
            server.must(cmd="push", kind=1025, text="hold")
        else:
            server.must(cmd="push", kind=1026, vid=vid, request={"CmdType": "rdo2", "CmdText": "Hold"})
        assert c.line() == "running"
        if case == "answered":
            server.must(cmd="wait", kind=1026, vid=vid, timeout=WALL)
        elif case == "exec":
            # The handler's own request has reached the server, which never answers it.
            server.must(cmd="wait", kind=513, timeout=WALL)
        else:
            time.sleep(0.1)  # well inside its loop or sleep
        return c.end()
    finally:
        c.kill()


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
@pytest.mark.parametrize("case", ["sleeps", "busy", "long_sleep", "exec", "requests", "clients", "echo"])
def test_the_process_ends_at_once_while_a_handler_runs(zol_server, transport, case):
    zol_server.must(cmd="script", script={"replies": {"513": {"mode": "none"}}})
    healthy = 0
    for vid in (7, 8):  # the slower of two, against a busy machine's noise
        status, err, took = run(zol_server, transport, "answered", vid)
        assert (status, err) == (3, b""), (status, err[-500:])
        healthy = max(healthy, took)
    status, err, took = run(zol_server, transport, case, 9)
    assert (status, err) == (3, b""), (status, err[-500:], took)
    assert took < healthy + SLACK, (took, healthy)


# The C runtime's exit() (through ctypes, no interpreter exit) while a handler runs and a second
# request of the same client waits behind it. The program's own exit handler, registered after the
# import and before the client's connection, runs after the module's and holds the process inside
# exit() for 1.5 s; the running handler returns 0.5 s into exit(). The request behind it is never
# started: its handler writes a line if it is.
QUEUED_CHILD = r"""
import ctypes, fcntl, os, sys, termios, threading, time
import pyZOL
from json_child import parent, say, sockets_to

port = int(sys.argv[1])
libc = ctypes.CDLL(None)

@ctypes.CFUNCTYPE(None, ctypes.c_void_p)
def hold_exit(arg):
    time.sleep(1.5)

# What atexit() registers with (atexit itself is no symbol of the shared C library).
assert libc.__cxa_atexit(hold_exit, None, None) == 0
exiting = threading.Event()
calls = []

def hold(*args):
    calls.append(1)
    if len(calls) > 1:
        os.write(1, b"second handler started\n")
        return 2
    exiting.wait(20)
    time.sleep(0.5)
    return 1

pyZOL.register_proc("Hold", hold)
c = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert c.login() == 1, c.last_error()
parent()  # the server sends the first request
deadline = time.monotonic() + 20
while not calls and time.monotonic() < deadline:
    time.sleep(0.005)
assert calls
parent()  # the server sends the second
# Read off the socket: the second request waits in its client's queue.
fd = sockets_to(port)[0]
buf = bytearray(4)
while time.monotonic() < deadline:
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    if int.from_bytes(buf, "little") == 0:
        break
    time.sleep(0.005)
time.sleep(0.2)
say(exiting=1)
exiting.set()
libc.exit(4)
"""


def test_a_handler_queued_at_the_c_exit_never_starts(zol_server):
    with children(lambda: JsonChild(QUEUED_CHILD, zol_server.port, wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        zol_server.must(cmd="push", kind=1026, vid=31, request={"CmdType": "rdo2", "CmdText": "Hold"})
        c.tell()
        assert c.must_read() == {"ready": 1}
        zol_server.must(cmd="push", kind=1026, vid=32, request={"CmdType": "rdo2", "CmdText": "Hold"})
        c.tell()
        assert c.must_read() == {"exiting": 1}
        took = c.wait_end()
    assert c.p.returncode == 4, (c.p.returncode, c.lines[-5:])
    # The program's own handler held the process past the running handler's return.
    assert took > 1.0, took
    assert not [line for line in c.lines if b"second handler started" in line], c.lines[-5:]
