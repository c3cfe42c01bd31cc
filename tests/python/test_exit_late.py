"""What comes after the process's exit has begun, on each road it ends by.

- A client made or logged in once the exit has begun (by a thread, by a server-request handler, or
  by the main thread whose blocking call another thread's exit() ended), blocking, awaited or by a
  Batch, on TCP or through a gateway: its login is refused with "disconnected.", nothing reaches
  the server, and the exit ends within its bound with one TCP line counting the one connection it
  drained. That holds also for a login made the moment the exit's first step shows (the main
  thread's request ended by its connection's close), before the exit has reached the gateways. A
  refused login returns after a short pause on every road, an awaited one without holding its event
  loop: a reconnect loop meanwhile waits rather than spins, and ends with the process.
- A handler still running when the C runtime's exit() runs, in a program that registered an exit
  handler of its own before importing the module (so the module's statics go before that handler
  runs): its return never comes back into the module, and the process ends with the program's
  status. So too for a handler that returns once the exit has begun, its connection gone, and
  whose answer's conversion is held until that exit handler runs (or, on the interpreter's road,
  an atexit function registered before the import): the exit's one line counts the answer as
  still being built, and nothing else tells it (freed memory filled with a pattern makes a read of
  the module's destroyed logger crash). A handler that returns only after that line, on the
  interpreter's road, is abandoned: nothing tells its answer, and its request stays unanswered.
- A server that closes the connections while the exit drains them: what they had not written is
  counted in the exit's one TCP line, which names the exit's bound, and no connection writes a line
  of its own naming a logout's drain; nor do the module's own small notices held back in a socket
  count as anything the server did not take.

Each case runs in a child process with a wall on every step."""
import json
import re
import time

import pytest

from json_child import JsonChild, answer_request, children, owe_unread_answers

pytestmark = pytest.mark.timeout(150)

WALL = 30  # seconds a child may take for any one step
EXIT_BOUND = 5.0  # what the exit waits at most for the peers (zolclient::kExitBound)
SLACK = 3.0  # beyond the bound: the transfers stop and the process ends, well under a second
# Answers the first client owes a server that reads nothing: far more than its sockets hold, so the
# exit waits its whole bound for them.
COUNT, SIZE = 8, 2 << 20
FIRST_VID = 100
REFUSED = [-1, "disconnected."]

LATE_CHILD = r"""
import asyncio, ctypes, os, sys, threading, time
sys.modules["pandas"] = None
port, url, road, maker, form, late_to, size = int(sys.argv[1]), *sys.argv[2:7], int(sys.argv[7])
if road == "thread_exit":
    # One CPU for every thread of the child (those the module starts included), on which the exiting
    # thread runs only when no other is ready: once the exit's first step (the end of the main
    # thread's connection) has woken the main thread, it logs in before the exit's next step.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import pyZOL
from json_child import parent, register_answers, say, say_answered

handled, marked = register_answers(pyZOL, size)

def make(to):
    if to == "gateway":
        return pyZOL.Client(url, "user", "pass", "", 0, "", "")
    return pyZOL.Client("user", "pass", "127.0.0.1", port)

c = make("tcp")
assert c.login() == 1, c.last_error()

def late():
    # Made and logged in now, the exit having begun.
    new = make(late_to)
    began = time.monotonic()
    if form == "login":
        got = new.login()
    elif form == "async":
        async def log_in():
            return await new.async_login()
        got = asyncio.run(log_in())
    elif form == "batch":
        added = pyZOL.Batch(1).exec(new, "return 1;", key="k")
        got = added if added[0] == 0 else [added[0], "queued"]
    elif form == "loop":
        # A reconnect loop: it never logs in, waits between its refusals rather than spinning, and
        # ends with the process.
        tries, began = 0, time.monotonic()
        while not new.login():
            tries += 1
            if tries == 3:
                say(late=0, error=new.last_error(), logined=new.is_logined(), took=time.monotonic() - began)
        return
    elif form == "async_loop":
        # The same loop awaited, beside a task ticking every 10 ms: the pauses hold the loop back
        # for none of them.
        async def reconnect():
            ticks = [0]
            async def tick():
                while True:
                    await asyncio.sleep(0.01)
                    ticks[0] += 1
            ticker = asyncio.ensure_future(tick())
            for _ in range(3):
                assert await new.async_login() == 0
            ticker.cancel()
            return ticks[0]
        ticks = asyncio.run(reconnect())
        say(late=0, error=new.last_error(), logined=new.is_logined(), took=time.monotonic() - began, ticks=ticks)
        return
    say(late=got, error=new.last_error(), logined=new.is_logined(), took=time.monotonic() - began)

def after_the_exit_began():
    # The exit ends the first client's connection first of all.
    deadline = time.monotonic() + 20
    while c.is_logined() and time.monotonic() < deadline:
        time.sleep(0.005)
    late()

started = threading.Event()
def hold(*args):
    started.set()
    after_the_exit_began()
    return 1

pyZOL.register_proc("Late", hold)
parent()  # the server has sent its requests
deadline = time.monotonic() + 25
while not marked and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.1)
if maker == "thread":
    threading.Thread(target=after_the_exit_began, daemon=True).start()
if maker == "handler":
    assert started.wait(20)
say(handled=len(handled))
if road == "exit":
    sys.exit(0)
if road == "libc_exit":
    ctypes.CDLL(None).exit(0)
# "thread_exit": another thread ends the process while this one waits for a reply that never comes.
def end():
    os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
    time.sleep(0.3)
    ctypes.CDLL(None).exit(0)
threading.Thread(target=end, daemon=True).start()
r = c.exec("return 1;", timeout=60000)
say(exec=r.error())
late()
time.sleep(60)
"""


def logins(server):
    tcp = len([f for f in server.must(cmd="log")["frames"] if f.get("kind") == 1])
    return tcp, server.must(cmd="gateway_log")["begins"]


def exit_lines(c):
    return [line for line in c.lines if b"TCP connections still draining" in line]


@pytest.mark.parametrize("road, maker, form, late_to", [
    ("libc_exit", "thread", "login", "tcp"),
    ("libc_exit", "thread", "async", "tcp"),
    ("libc_exit", "handler", "login", "tcp"),
    ("libc_exit", "thread", "loop", "tcp"),
    ("exit", "thread", "login", "tcp"),
    ("exit", "thread", "batch", "tcp"),
    ("exit", "handler", "async", "tcp"),
    ("thread_exit", "main", "login", "tcp"),
    ("thread_exit", "main", "batch", "tcp"),
    ("libc_exit", "thread", "login", "gateway"),
    ("exit", "handler", "login", "gateway"),
    ("thread_exit", "main", "login", "gateway"),
    ("thread_exit", "main", "batch", "gateway"),
    ("libc_exit", "thread", "async", "gateway"),
    ("libc_exit", "thread", "loop", "gateway"),
    ("libc_exit", "thread", "async_loop", "tcp"),
    ("libc_exit", "thread", "async_loop", "gateway"),
    ("exit", "thread", "async_loop", "tcp"),
])
def test_a_login_once_the_exit_has_begun_is_refused_and_the_exit_keeps_its_bound(zol_server, road, maker, form,
                                                                                  late_to):
    zol_server.must(cmd="script", script={"replies": {"513": {"mode": "none"}}})
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda: JsonChild(LATE_CHILD, zol_server.port, url, road, maker, form, late_to, SIZE,
                                    wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        before = logins(zol_server)
        owe_unread_answers(zol_server, COUNT, FIRST_VID)
        if maker == "handler":
            zol_server.must(**answer_request(FIRST_VID + COUNT + 1, "Late"))
        c.tell()
        assert c.must_read() == {"handled": COUNT}
        if road == "thread_exit":
            # The exit ended the blocking call's wait with the lost connection's error.
            assert c.must_read() == {"exec": 1}
        took = c.wait_end()
    # In the interpreter's exit a thread that comes back from a blocking call of the module stays
    # there: it may say nothing.
    said = [json.loads(line) for line in c.lines if line.startswith(b'{"late"')]
    assert len(said) == 1 or (road == "exit" and not said), c.lines[-5:]
    for got in said:
        assert got["late"] == ([0, "not login."] if form == "batch" else 0), got
        # Each refusal takes its pause (kRefusedLoginPause, 0.2 s; a few milliseconds without it),
        # three in a row in a loop: no spin. An awaited loop's event loop ran on meanwhile (60 ticks
        # when healthy, one a refusal if the pauses held it).
        assert got["took"] >= (0.55 if form.endswith("loop") else 0.15), got
        assert got.get("ticks", 10) >= 10, got
        assert (got["error"], got["logined"]) == (REFUSED, 0), got
    assert c.p.returncode == 0, c.lines[-5:]
    # The refused login reached no server.
    assert logins(zol_server) == before
    # The exit drained the one connection and waited its bound for it, and no longer.
    assert took < EXIT_BOUND + SLACK, took
    lines = exit_lines(c)
    assert len(lines) == 1 and b"exit (5 s at most): 1 TCP connections" in lines[0], c.lines[-5:]


# A program's own exit handler, registered before the module is imported, holds the process inside
# exit() after the module's statics are gone; meanwhile the running handler returns an answer whose
# conversion (the module's code) would write a mark.
PARKED_CHILD = r"""
import ctypes, os, sys, threading, time
sys.modules["pandas"] = None
libc = ctypes.CDLL(None)
@ctypes.CFUNCTYPE(None, ctypes.c_void_p)
def held(_):
    time.sleep(2.5)
    os.write(1, b"program's exit handler ran\n")
libc.__cxa_atexit(held, None, None)
import pyZOL
from json_child import parent, say

port, road = int(sys.argv[1]), sys.argv[2]
running = threading.Event()

class Key:
    def __str__(self):
        os.write(1, b"converted after the exit\n")
        return "k"

def hold(*args):
    running.set()
    time.sleep(1.0)  # the exit's road has run long since (it has nothing to wait for)
    return {Key(): 1}

pyZOL.register_proc("Hold", hold)
c = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert c.login() == 1
parent()  # the server sends its request
assert running.wait(20)
say(running=1)
if road == "libc_exit":
    libc.exit(7)
def end():
    libc.exit(7)
threading.Thread(target=end).start()
time.sleep(60)
"""


@pytest.mark.parametrize("road", ["libc_exit", "thread_exit"])
def test_a_handler_returning_after_the_c_exit_never_comes_back_into_the_module(zol_server, road):
    with children(lambda: JsonChild(PARKED_CHILD, zol_server.port, road, wall=WALL)) as start:
        for _ in range(3):
            c = start()
            assert c.must_read() == {"ready": 1}
            zol_server.must(cmd="push", kind=1026, vid=500, request={"CmdType": "rdo2", "CmdText": "Hold"})
            c.tell()
            assert c.must_read() == {"running": 1}
            c.wait_end()
            assert c.p.returncode == 7, (c.p.returncode, c.lines[-5:], c.p.stderr.read()[-2000:])
            assert b"program's exit handler ran" in c.lines, c.lines[-5:]
            assert b"converted after the exit" not in c.lines, c.lines[-5:]


# The same set-up; once the exit has begun (the server, reading nothing, keeps it waiting its
# bound), the handler returns an answer whose one key makes its text only once the program's own
# exit code runs: after the module's road has returned (on the C road, after its statics are
# destroyed; on the interpreter's, an atexit function registered before the import). Freed memory
# is filled with a pattern, so a read of the destroyed logger crashes.
HELD_CHILD = r"""
import atexit, ctypes, os, sys, threading, time
sys.modules["pandas"] = None
road = sys.argv[2]
libc = ctypes.CDLL(None)
released = threading.Event()
def held(_=None):
    os.write(1, b"program's exit handler began\n")
    released.set()
    time.sleep(1.5)  # the held conversion ends, and the answer is built, meanwhile
    os.write(1, b"program's exit handler ran\n")
if road == "libc_exit":
    native = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(held)
    libc.__cxa_atexit(native, None, None)
else:
    atexit.register(held)
import pyZOL
from json_child import parent, register_answers, say

port = int(sys.argv[1])
handled, marked = register_answers(pyZOL, 2 << 20)
converting = threading.Event()

class Key:
    def __str__(self):
        converting.set()
        released.wait(30)
        return "k"

c = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert c.login() == 1

def hold(*args):
    # The exit's first step ends this client's connection.
    deadline = time.monotonic() + 20
    while c.is_logined() and time.monotonic() < deadline:
        time.sleep(0.005)
    return {Key(): 1}

pyZOL.register_proc("Hold", hold)
parent()  # the server has sent its requests
deadline = time.monotonic() + 25
while not marked and time.monotonic() < deadline:
    time.sleep(0.01)
say(exiting=1)
if road == "libc_exit":
    libc.exit(7)
sys.exit(7)
"""
HELD_VID = 600


@pytest.mark.parametrize("road", ["libc_exit", "exit"])
def test_an_answer_whose_conversion_outlasts_the_exit_is_counted_once_and_never_told_after_it(zol_server, road):
    with children(lambda: JsonChild(HELD_CHILD, zol_server.port, road, wall=WALL,
                                    prefix=["env", "MALLOC_PERTURB_=165"])) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        owe_unread_answers(zol_server, COUNT, FIRST_VID)
        zol_server.must(cmd="push", kind=1026, vid=HELD_VID, request={"CmdType": "rdo2", "CmdText": "Hold"})
        c.tell()
        assert c.must_read() == {"exiting": 1}
        took = c.wait_end()
        stderr = c.p.stderr.read()[-2000:]
    assert c.p.returncode == 7, (c.p.returncode, c.lines[-5:], stderr)
    assert b"program's exit handler ran" in c.lines, c.lines[-5:]
    # The exit waited its bound for the server, and no longer.
    assert took < EXIT_BOUND + SLACK, took
    told = [line for line in c.lines if b"answer to server request %d " % HELD_VID in line]
    assert not told, told
    lines = exit_lines(c)
    assert len(lines) == 1, c.lines[-5:]
    building = re.search(rb"(\d+) answers still being built", lines[0])
    assert building and int(building.group(1)) == 1, lines


# Two clients: the server reads nothing more of the first, which owes it its answers (so the exit
# waits its bound and writes its line), and asks the second's handler, which returns only once an
# exit function registered before the import runs: after the module's exit has written its line.
RETURNS_LATE_CHILD = r"""
import atexit, os, sys, threading, time
sys.modules["pandas"] = None
released = threading.Event()
def held():
    released.set()
    time.sleep(1.5)  # the handler returns meanwhile
    os.write(1, b"program's exit handler ran\n")
atexit.register(held)
import pyZOL
from json_child import parent, register_answers, say, say_answered

port = int(sys.argv[1])
handled, marked = register_answers(pyZOL, 2 << 20)
owing = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert owing.login() == 1
parent()  # the server has asked its answers of the first client
say_answered(handled, marked)
running = threading.Event()

def hold(*args):
    running.set()
    released.wait(30)
    os.write(1, b"handler returned\n")
    return 1

pyZOL.register_proc("Hold", hold)
late = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert late.login() == 1
parent()  # the server has asked the second client's handler
assert running.wait(20)
say(exiting=1)
"""


def test_a_handler_returning_after_the_exits_line_is_abandoned(zol_server):
    with children(lambda: JsonChild(RETURNS_LATE_CHILD, zol_server.port, wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        owe_unread_answers(zol_server, COUNT, FIRST_VID)
        c.tell()
        assert c.must_read() == {"handled": COUNT}
        assert c.must_read() == {"ready": 1}
        # To the newest connection: the second client's, which the server still reads.
        late = max(zol_server.must(cmd="connections")["connections"])
        zol_server.must(cmd="push", kind=1026, vid=HELD_VID, request={"CmdType": "rdo2", "CmdText": "Hold"})
        c.tell()
        assert c.must_read() == {"exiting": 1}
        took = c.wait_end()
    assert c.p.returncode == 0, (c.lines[-5:], c.p.stderr.read()[-2000:])
    assert b"program's exit handler ran" in c.lines, c.lines[-5:]
    assert took < EXIT_BOUND + SLACK, took
    lines = exit_lines(c)
    assert len(lines) == 1, c.lines[-5:]
    building = re.search(rb"(\d+) answers still being built", lines[0])
    assert building and int(building.group(1)) == 0, lines
    # The handler returned after the line, and nothing was told of its answer, nor sent.
    after = c.lines[c.lines.index(lines[0]) + 1:]
    assert b"handler returned" in after, c.lines[-5:]
    told = [line for line in c.lines if b"server request %d " % HELD_VID in line]
    assert not told, told
    # The server has read all the second connection brought once it has seen it closed.
    zol_server.must(cmd="wait", name="closed", conn=late)
    frames = zol_server.must(cmd="log")["frames"]
    assert not [f for f in frames if f.get("conn") == late and f.get("kind") == 1026 and f.get("vid") == HELD_VID], \
        "the request was answered"


CLOSED_CHILD = r"""
import atexit, ctypes, sys, time
sys.modules["pandas"] = None
import pyZOL
from json_child import parent, register_answers, say, say_answered

port, road, clients = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
handled, marked = register_answers(pyZOL, 2 << 20)
# The server's requests go to the newest client; the others have just run a request each (the
# module's notice that the server may forget it may still be held back for the next frame).
cs = [pyZOL.Client("user", "pass", "127.0.0.1", port) for _ in range(clients)]
for x in cs:
    assert x.login() == 1
    assert x.exec("return 1;").error() == 0
parent()  # the server has sent its requests to the last client
say_answered(handled, marked)
if road == "libc_exit":
    ctypes.CDLL(None).exit(0)
if road == "cleared_exit":
    atexit._clear()
"""

CLOSE_AFTER = 1.0  # seconds into the exit's wait the server closes every connection
# From the close the drain ends at once and the process with it (well under a second); an exit that
# waited out its bound would take about 4 s more.
ENDS_WITHIN = 2.0


@pytest.mark.parametrize("road", ["exit", "libc_exit", "cleared_exit"])
def test_connections_the_peer_closes_during_the_exit_are_counted_in_its_one_line(zol_server, road):
    with children(lambda: JsonChild(CLOSED_CHILD, zol_server.port, road, 3, wall=WALL)) as start:
        c = start()
        assert c.must_read() == {"ready": 1}
        owe_unread_answers(zol_server, COUNT, FIRST_VID)
        c.tell()
        assert c.must_read() == {"handled": COUNT}
        time.sleep(CLOSE_AFTER)
        assert c.p.poll() is None, "the exit did not wait for the drain"
        zol_server.must(cmd="fault", action="close")
        took = c.wait_end()
    assert c.p.returncode == 0, c.lines[-5:]
    # The drain ended with the server's close, well inside the bound.
    assert took < ENDS_WITHIN, took
    assert not [line for line in c.lines if b"closed at the end of its drain" in line], c.lines[-5:]
    lines = exit_lines(c)
    assert len(lines) == 1, c.lines[-5:]
    numbers = re.search(rb"exit \(5 s at most\): (\d+) TCP connections still draining dropped: (\d+) queued frames",
                        lines[0])
    # The answers' connection, with what it had not written; the others had nothing of a request or
    # an answer still to write.
    assert numbers and int(numbers.group(1)) == 1 and int(numbers.group(2)) > 0, lines
