"""Ctrl-C ending a script writes the exit's lines as `sys.exit` does, and so does the C runtime's
exit() without the interpreter's. A child holds a gateway session whose end the gateway holds and a
TCP connection whose server stopped reading with answers still queued; its script ends by
`sys.exit`, by Ctrl-C (KeyboardInterrupt at top level, after which the process ends by its signal),
by the C runtime's exit() called through ctypes, or at its end with the interpreter's exit hooks
cleared. Each way the exit takes its one bound, and its output holds one line for the gateway
sessions and one for the TCP connections, with their counts.

Each case runs in a child process with a wall on every step."""
import re
import signal

import pytest

from json_child import JsonChild, children, owe_unread_answers

pytestmark = pytest.mark.timeout(120)

WALL = 30  # seconds a child may take for any one step
HOLD = 30  # the gateway holds the end far beyond the exit's bound
EXIT_BOUND = 5.0  # what the exit waits for both transports (zolclient::kExitBound)
SLACK = 3.0  # beyond the bound: the transfers stop and the process ends, well under a second
# Answers queued on the TCP connection: far more than the sockets of a server that reads nothing hold.
COUNT, SIZE = 8, 2 << 20
FIRST_VID = 100

CHILD = r"""
import atexit, ctypes, os, signal, sys, time
# Ctrl-C as an interactive Python has it, even where this run was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.modules["pandas"] = None
import pyZOL
from json_child import parent, register_answers, say, say_answered

url, port, road, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
handled, marked = register_answers(pyZOL, size)
g = pyZOL.Client(url, "user", "pass", "", 0, "", "")
assert g.login() == 1, g.last_error()
t = pyZOL.Client("user", "pass", "127.0.0.1", port)  # the server's newest connection
assert t.login() == 1, t.last_error()
parent()  # the server has sent its requests
say_answered(handled, marked)
if road == "sys.exit":
    sys.exit(0)
if road == "libc_exit":
    ctypes.CDLL(None).exit(0)
if road == "cleared_exit":
    atexit._clear()
    sys.exit(0)
time.sleep(60)  # until Ctrl-C
"""


@pytest.fixture
def child():
    with children(lambda *args: JsonChild(CHILD, *args, wall=WALL)) as start:
        yield start


@pytest.mark.parametrize("road, status", [("sys.exit", 0), ("ctrl_c", -signal.SIGINT), ("libc_exit", 0),
                                          ("cleared_exit", 0)])
def test_the_exit_writes_one_line_per_transport_whatever_ends_the_script(zol_server, child, road, status):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "end_hold": HOLD})
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    c = child(url, zol_server.port, road, SIZE)
    assert c.must_read() == {"ready": 1}
    owe_unread_answers(zol_server, COUNT, FIRST_VID)
    c.tell()
    assert c.must_read() == {"handled": COUNT}
    if road == "ctrl_c":
        c.p.send_signal(signal.SIGINT)
    took = c.wait_end()
    err = c.p.stderr.read()
    assert c.p.returncode == status, (c.p.returncode, err[-2000:])
    if road == "ctrl_c":
        assert b"KeyboardInterrupt" in err, err[-2000:]
    # The exit waited for both peers together, and no longer than its bound.
    assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, took
    lines = c.lines + err.splitlines()
    gateway = [line for line in lines if b"gateway sessions cut at exit" in line]
    assert len(gateway) == 1, (took, lines[-10:])
    assert re.search(rb"0 answers to server requests and 1 session ends", gateway[0]), gateway
    tcp = [line for line in lines if b"TCP connections still draining" in line]
    assert len(tcp) == 1 and b"exit (5 s at most): 1 TCP connections" in tcp[0], (took, lines[-10:])
