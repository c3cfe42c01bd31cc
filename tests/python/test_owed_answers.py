"""An answer whose handler has returned is owed from that moment, however long building it takes:
a handler returns a large answer of incompressible bytes (writing it as a stream and trying to
compress it takes a good part of a second) and the client's end comes 50 ms later, while it is
still being built. The end of the script waits for it within the exit's bound, and a logout
(blocking or awaited) or a drop (of the client, or of a Batch that holds it) with the process living
on delivers it too, on TCP and through the gateway: the server gets
it whole. A peer that holds costs the exit its bound and the exit's line counts the answer; so
does an answer whose building outlasts the exit's bound, on TCP also once its connection is gone, and
whichever road the process ends by (also the C runtime's exit() without the interpreter's exit).

Each case runs in a child process with a wall on every step."""
import hashlib
import random
import re
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(150)

WALL = 30  # seconds a child may take for any one step
VID = 700
# Random bytes: zlib cannot shrink them, and trying takes it about 0.15 s a 4 MiB on a fast machine.
SIZE = 4 << 20
# Past what the sockets of a server that stops reading hold (a few MiB on the loopback), so that a
# part of the answer is still the client's to write when the exit's bound ends.
HELD_SIZE = 16 << 20
# What the exit waits at most for what the process owes (zolclient::kExitBound).
EXIT_BOUND = 5.0
# Beyond the bound, the exit stops its transfers and finalises; well under a second when healthy.
SLACK = 3.0

CHILD = r"""
import asyncio, random, sys, threading, time
import pyZOL
from json_child import parent, say

target, road, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
DATA = random.Random(size).randbytes(size)
returned = threading.Event()
def answer(*args):
    returned.set()
    return DATA

pyZOL.register_proc("Answer", answer)
if target.startswith("http"):
    box = [pyZOL.Client(target, "user", "pass", "", 0, "", "")]
else:
    box = [pyZOL.Client("user", "pass", "127.0.0.1", int(target))]
assert box[0].login() == 1, box[0].last_error()
batch = None
if road == "batch_drop":
    batch = pyZOL.Batch(parallel=1)
    batch.exec(box[0], "return 1;", key="k")
parent()  # the server sends its request
assert returned.wait(20)
time.sleep(0.05)  # the answer is being built
t0 = time.monotonic()
if road == "logout":
    box[0].logout()
elif road == "async_logout":
    async def logout():
        await box[0].async_logout()
    asyncio.run(logout())
elif road == "drop":
    box.clear()
elif road == "batch_drop":
    box.clear()  # the batch holds the client
    batch = None
say(ended=round(time.monotonic() - t0, 3))
if road != "exit":
    parent()  # the process lives on while the answer goes
"""


def expected(size):
    return random.Random(size).randbytes(size)


@pytest.fixture
def child():
    with children(lambda target, road, size: JsonChild(CHILD, target, road, size, wall=WALL)) as start:
        yield start


def begin(server, child, target, road, size):
    """A child logged in through target, whose handler has returned its answer of size bytes to the
    server's request, and which has then taken road: the child, once it has said so."""
    c = child(target, road, size)
    assert c.must_read() == {"ready": 1}
    server.must(cmd="push", kind=1026, vid=VID,
                request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
    c.tell()
    out = c.must_read()
    assert out["ended"] < 0.5, out  # the end itself waits for nothing
    return c


def exit_time(c):
    """Seconds from the child's last word to its end, and its lines."""
    took = c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    return took, c.lines


def arrived(server, size, seconds):
    """Whether the server has read the answer whole (its decoded payload ends with the answer's bytes),
    waiting up to seconds for it (in the server's own waits of 5 s)."""
    deadline = time.monotonic() + seconds
    while True:
        found = server.control(cmd="wait", kind=1026, vid=VID, count=1, brief=True, tail_sha256=size + 1)
        if found.get("ok"):
            break
        if time.monotonic() > deadline:
            return False
    assert len(found["frames"]) == 1, found["count"]
    # The bytes go as a narrow text, whose stream ends with its terminator.
    return found["frames"][0]["tail_sha256"] == hashlib.sha256(expected(size) + b"\0").hexdigest()


def target_of(server, transport):
    if transport == "tcp":
        return server.port
    server.must(cmd="gateway", script={"pull_wait": 0.2})
    return "http://127.0.0.1:%d/gw" % server.gateway_port


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
@pytest.mark.parametrize("road", ["exit", "logout", "async_logout", "drop", "batch_drop"])
def test_an_answer_still_being_built_at_an_end_reaches_a_healthy_server(zol_server, child, transport, road):
    size = SIZE
    c = begin(zol_server, child, target_of(zol_server, transport), road, size)
    if road == "exit":
        took, lines = exit_time(c)
        assert took < EXIT_BOUND, took
        assert arrived(zol_server, size, 2)
    else:
        assert arrived(zol_server, size, 10)
        c.tell()
        took, lines = exit_time(c)
    assert not [line for line in lines if b"dropped" in line or b"cut at exit" in line], lines[-5:]
    if transport == "gateway":
        # The session's one end goes after the answer.
        paths = [r["path"] for r in zol_server.must(cmd="gateway_log", brief=True)["requests"] if r["path"] in ("/gw/push", "/gw/end")]
        assert paths.count("/gw/end") == 1 and paths[-1] == "/gw/end", paths[-3:]


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_peer_that_holds_the_answer_costs_the_exit_its_bound_and_the_line_counts_it(zol_server, child, transport):
    size = HELD_SIZE
    target = target_of(zol_server, transport)
    if transport == "gateway":
        zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "push_hold": 30, "push_hold_kinds": ["answer"]})
    c = child(target, "exit", size)
    assert c.must_read() == {"ready": 1}
    if transport == "tcp":
        zol_server.must(cmd="fault", action="stop_reading")
    zol_server.must(cmd="push", kind=1026, vid=VID,
                    request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
    c.tell()
    assert c.must_read()["ended"] < 0.5
    took, lines = exit_time(c)
    assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, took
    if transport == "tcp":
        cut = [line for line in lines if b"draining dropped" in line]
        assert len(cut) == 1, lines[-5:]
        # Queued and not written whole, or still being built: either way the one answer is counted.
        numbers = re.search(rb"(\d+) queued frames .* (\d+) answers still being built", cut[0])
        assert numbers and int(numbers.group(1)) + int(numbers.group(2)) == 1, cut
    else:
        cut = [line for line in lines if b"cut at exit" in line]
        assert len(cut) == 1, lines[-5:]
        numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
        assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (1, 1), cut


# The handler returns at once; its answer's one key makes its text (as the answer is converted,
# after the return) for far longer than the exit's bound and the child's wall. "closed": the server
# closes the connection while the answer is built, and the script ends once it has no socket left.
# "libc_exit": the process ends by the C runtime's exit(), without the interpreter's exit;
# "cleared_exit": at the script's end with the interpreter's exit hooks cleared.
SLOW_CHILD = r"""
import atexit, ctypes, sys, threading, time
import pyZOL
from json_child import parent, say, sockets_to

target, road = sys.argv[1], sys.argv[2]
building = threading.Event()

class SlowKey:
    def __str__(self):
        building.set()
        time.sleep(120)
        return "key"

pyZOL.register_proc("Answer", lambda *args: {SlowKey(): 1})
if target.startswith("http"):
    c = pyZOL.Client(target, "user", "pass", "", 0, "", "")
else:
    port = int(target)
    c = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert c.login() == 1, c.last_error()
parent()  # the server sends its request
assert building.wait(20)
if road == "closed":
    parent()  # the server closes the connection
    deadline = time.monotonic() + 20
    # Until the module, too, has seen it closed: a socket the peer reset is no longer connected to
    # the port before the "io" thread has read the reset.
    while (sockets_to(port) or c.is_logined()) and time.monotonic() < deadline:
        time.sleep(0.01)
say(sockets=len(sockets_to(port)) if road == "closed" else 1)
if road == "libc_exit":
    ctypes.CDLL(None).exit(0)
if road == "cleared_exit":
    atexit._clear()
"""


@pytest.mark.parametrize("transport, road, draining", [
    ("tcp", "exit", 1), ("tcp", "closed", 0), ("tcp", "libc_exit", 1), ("tcp", "cleared_exit", 1),
    ("gateway", "exit", None), ("gateway", "libc_exit", None), ("gateway", "cleared_exit", None),
])
def test_an_answer_built_past_the_exits_bound_is_counted_in_the_exit_line(zol_server, transport, road, draining):
    target = target_of(zol_server, transport)
    with children(lambda: JsonChild(SLOW_CHILD, target, road, wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        zol_server.must(cmd="push", kind=1026, vid=VID,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
        c.tell()
        if road == "closed":
            assert c.must_read() == {"ready": 1}
            zol_server.must(cmd="fault", action="close")
            c.tell()
        assert c.must_read() == {"sockets": 1 if draining is None else draining}
        took, lines = exit_time(c)
    # The exit waits for the answer until its bound, and no longer.
    assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, took
    if transport == "tcp":
        cut = [line for line in lines if b"TCP connections still draining dropped" in line]
        assert len(cut) == 1, lines[-5:]
        numbers = re.search(rb"(\d+) TCP connections .* (\d+) answers still being built", cut[0])
        assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (draining, 1), cut
    else:
        # The session's wind-down waits for the answer, and its end after it: both cut.
        cut = [line for line in lines if b"cut at exit" in line]
        assert len(cut) == 1, lines[-5:]
        numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
        assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (1, 1), cut
