"""What a TCP end owes the server still reaches it: the answers to the server's requests that the
handlers returned before a `logout()` or a drop of the client are written after the caller has gone
on, while the server reads them at its own pace, and the process's exit leaves them a few seconds,
whichever road it ends by: the script's end, or the C runtime's exit() without the interpreter's
exit (called through ctypes, or after the atexit hooks were cleared). A server that stops reading
costs the end nothing and the exit no more than those seconds, with one log line saying what was
cut, written once those seconds have passed from the exit's start; a client logged in while the exit
waits costs it no wait of its own. Each case runs in a child process with a wall on every step."""
import datetime
import json
import re
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(150)

COUNT, SIZE = 30, 2 << 20  # answers of 2 MiB each, 60 MiB in all: within the write queue's bound
# Answers to the exit right after a logout: 15 MiB in all, far more than the sockets of a server
# that is not reading hold, and little enough for a busy machine's server to read within the exit.
EXIT_SIZE = 512 << 10
FIRST_VID = 100
# The server reads nothing while the handlers answer (so that the answers are still queued in the
# client at its end, however busy the machine), then takes this many bytes every PERIOD seconds.
PACE, PERIOD = 2 << 20, 0.1
WALL = 30  # seconds a child may take for any one step
END_BOUND = 0.5  # an end returns at once: a few milliseconds when healthy, seconds if it waited
EXIT_LIMIT = 5.0  # what the exit leaves the connections still writing

CHILD = r"""
import asyncio, atexit, ctypes, os, sys, time
import pyZOL
from json_child import parent, register_answers, say, say_answered

# Registered after the module's own hook, so it runs just before it: when the exit begins.
atexit.register(lambda: say(exiting=time.time()))

port, road, count, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# "logout_exit": the process ends right after a logout; "exit", "libc_exit", "cleared_exit": with its
# client still logged in, at the script's end, by the C runtime's exit(), or at the script's end with
# the interpreter's exit hooks cleared (so only the C runtime's exit handlers run).
exits = road.endswith("exit")
handled, marked = register_answers(pyZOL, size)
box = [pyZOL.Client("user", "pass", "127.0.0.1", port)]
assert box[0].login() == 1
parent()  # the server has sent its requests
deadline = time.monotonic() + 25
while not marked and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.1)
t0 = time.monotonic()
if road == "drop":
    box.clear()
elif road == "async_logout":
    async def logout():
        await box[0].async_logout()
    asyncio.run(logout())
elif road in ("logout", "logout_exit"):
    box[0].logout()
say(handled=len(handled), elapsed=time.monotonic() - t0)
if road == "libc_exit":
    say(exiting=time.time())
    ctypes.CDLL(None).exit(0)
if road == "cleared_exit":
    atexit._clear()
    say(exiting=time.time())
if exits:
    sys.exit(0)
parent()  # the process lives on while the server reads
sys.exit(0)
"""


@pytest.fixture
def child():
    with children(lambda port, road, size=SIZE: JsonChild(CHILD, port, road, COUNT, size, wall=WALL)) as start:
        yield start


def request(vid, name):
    return dict(cmd="push", kind=1026, vid=vid,
                request={"CmdType": "rdo2", "CmdText": name, "CmdParam": {"$table": [[0, 1]]}})


def ask_answers(zol_server, c):
    """Once the child is ready: the server stops reading and sends its COUNT requests and the mark;
    the child's next word."""
    assert c.must_read() == {"ready": 1}
    zol_server.must(cmd="fault", action="stop_reading")
    for i in range(COUNT):
        zol_server.must(**request(FIRST_VID + i, "Answer"))
    zol_server.must(**request(MARK, "Mark"))
    c.tell()
    return c.must_read()


def start(zol_server, child, road, pace, size=SIZE):
    """A child whose handlers answered COUNT requests of the server with size bytes each (and a last
    small one), then ended its client by road; the server reads from then on pace bytes every PERIOD seconds (or
    nothing)."""
    c = child(zol_server.port, road, size)
    out = ask_answers(zol_server, c)
    if pace:
        zol_server.must(cmd="fault", action="slow_reading", bytes=pace, period=PERIOD)
    assert out["handled"] == COUNT, out
    assert out["elapsed"] < END_BOUND, out
    return c


def answers(zol_server, seconds):
    """The request ids of the answers the server has read whole, waiting up to seconds for all."""
    deadline = time.monotonic() + seconds
    while True:
        found = zol_server.control(cmd="wait", kind=1026, count=COUNT + 1, brief=True)
        vids = sorted(f["vid"] for f in found["frames"])
        if found.get("ok") or time.monotonic() > deadline:
            return vids


def exit_time(c):
    """Seconds until the child ends (after its last word), its status, and its log lines."""
    t0 = time.monotonic()
    c.p.wait(WALL)
    took = time.monotonic() - t0
    while c.read(1) is not None:
        pass  # the rest of its output, its log lines
    return took, c.p.returncode, c.lines


def stamped_after_exit(lines, marker):
    """Seconds from the child's word that its exit begins (its own clock) to the time stamp of its one log
    line holding marker: how long the exit waited before it wrote the line, without what a busy machine
    takes to start the child's last steps or to finish after the line."""
    began = [json.loads(line)["exiting"] for line in lines if line.startswith(b'{"exiting"')]
    found = [line for line in lines if marker in line]
    assert len(began) == 1 and len(found) == 1, (began, found)
    stamp = re.match(rb"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]", found[0])
    assert stamp, found[0]
    # The log's stamp is local time, cut to the millisecond.
    at = datetime.datetime.strptime(stamp.group(1).decode(), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    return at - began[0]


MARK = FIRST_VID + COUNT
UNREAD_HELD = 64 << 10  # bytes: far less than what a loopback's two sockets hold
ALL = list(range(FIRST_VID, MARK + 1))


@pytest.mark.parametrize("road", ["logout", "async_logout", "drop"])
def test_answers_queued_before_an_end_all_reach_a_slow_reader(zol_server, child, road):
    c = start(zol_server, child, road, PACE)
    assert answers(zol_server, 20) == ALL
    c.tell()
    took, status, _ = exit_time(c)
    assert status == 0 and took < EXIT_LIMIT, (status, took)


EXITS = ["logout_exit", "exit", "libc_exit", "cleared_exit"]


@pytest.mark.parametrize("road", EXITS)
def test_the_exit_right_after_a_logout_or_without_one_leaves_the_answers_time_to_arrive(zol_server, child, road):
    # The server reads as fast as it can: the exit's limit is short.
    c = start(zol_server, child, road, 64 << 20, EXIT_SIZE)
    took, status, lines = exit_time(c)
    assert status == 0, lines[-5:]
    assert took < EXIT_LIMIT + 1, took
    assert answers(zol_server, 2) == ALL
    assert not [line for line in lines if b"draining" in line], lines[-5:]


@pytest.mark.parametrize("road", EXITS)
def test_a_server_that_stops_reading_costs_the_exit_its_limit_and_one_line(zol_server, child, road):
    c = start(zol_server, child, road, 0)
    took, status, lines = exit_time(c)
    assert status == 0, lines[-5:]
    # The exit waited for the drain, and no longer than its limit.
    assert EXIT_LIMIT - 0.5 < took < EXIT_LIMIT + 3, took
    cut = [line for line in lines if b"draining" in line or b"drain" in line]
    assert len(cut) == 1, cut
    assert b"1 TCP connections" in cut[0], cut
    # What the sockets held is counted, whichever cut the drain at the bound: its own timer or the
    # exit's wait (the loopback's sockets hold megabytes of answers the server never read).
    held = re.search(rb"whole, (\d+) bytes in their sockets not taken by the peer", cut[0])
    assert held and int(held.group(1)) > UNREAD_HELD, cut
    # The line is written once the limit has passed from the exit's start: a millisecond's cut of its
    # stamp early at most, and well before a second more (a wake-up late by the machine's load). The
    # script's end with the hooks cleared begins the exit only after the interpreter has finalised.
    waited = stamped_after_exit(lines, b"draining")
    assert EXIT_LIMIT - 0.002 <= waited, waited
    if road != "cleared_exit":
        assert waited < EXIT_LIMIT + 0.5, waited
    assert len(answers(zol_server, 0)) < COUNT


LATE_LOGIN = 2.0  # seconds the server waits for the late login at most

# The exit begins (an atexit function registered after the module's hook runs just before it) and
# wakes a thread that makes a second client and logs it in 0.3 s into the module's hook, while the
# first client's answers still drain; the server reads them only once that login has ended.
LATE_CHILD = r"""
import atexit, sys, threading, time
import pyZOL
from json_child import parent, register_answers, say, say_answered

port, size = int(sys.argv[1]), int(sys.argv[2])
handled, marked = register_answers(pyZOL, size)
first = pyZOL.Client("user", "pass", "127.0.0.1", port)
assert first.login() == 1
begun = threading.Event()
late = []
def log_in_late():
    begun.wait()
    time.sleep(0.3)
    late.append(pyZOL.Client("user", "pass", "127.0.0.1", port))
    late[0].login()  # the thread never comes back from the module once the exit has begun
threading.Thread(target=log_in_late, daemon=True).start()
atexit.register(begun.set)
parent()  # the server has sent its requests
say_answered(handled, marked)
"""


def test_a_client_logged_in_during_the_exit_costs_it_no_wait(zol_server):
    with children(lambda: JsonChild(LATE_CHILD, zol_server.port, EXIT_SIZE, wall=WALL)) as start:
        c = start()
        assert ask_answers(zol_server, c) == {"handled": COUNT}
        t0 = time.monotonic()
        # The late login, a few tenths of a second into the exit (or none, if it is refused before
        # it reaches the server); only then does the server take the first client's answers, fast.
        deadline = t0 + LATE_LOGIN
        while time.monotonic() < deadline:
            if len([f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 1]) >= 2:
                break
            time.sleep(0.02)
        zol_server.must(cmd="fault", action="slow_reading", bytes=64 << 20, period=PERIOD)
        c.p.wait(WALL)
        took = time.monotonic() - t0
        while c.read(1) is not None:
            pass
        lines = c.lines
    assert c.p.returncode == 0, lines[-5:]
    assert answers(zol_server, 2) == ALL
    # The exit ends once the first client's answers are read, well inside its bound; the late
    # client's connection, drained or never made, is no connection that could not drain.
    assert not [line for line in lines if b"draining" in line], lines[-5:]
    assert took < EXIT_LIMIT - 1, took



# Answers the two sockets of the loopback take whole (about 1.7 MB once compressed) while the
# server reads nothing: the drain writes its whole queue and only the server's taking is left.
HELD_SIZE = 64 << 10


@pytest.mark.parametrize("road", ["exit", "libc_exit"])
def test_a_drain_the_server_ends_during_the_exit_is_counted_with_what_its_socket_held(zol_server, child, road):
    c = start(zol_server, child, road, 0, HELD_SIZE)
    time.sleep(1.0)  # well into the exit's wait
    assert c.p.poll() is None, "the exit did not wait for the drain"
    # The server ends its side without reading: the drain ends there, before the exit's bound, with
    # what its socket held, which the exit's line counts.
    zol_server.must(cmd="fault", action="half_close")
    took, status, lines = exit_time(c)
    assert status == 0, lines[-5:]
    assert took < EXIT_LIMIT - 2, took
    cut = [line for line in lines if b"drain" in line]
    assert len(cut) == 1 and b"exit (5 s at most): 1 TCP connections" in cut[0], cut
    held = re.search(rb"whole, (\d+) bytes in their sockets not taken by the peer", cut[0])
    assert held and int(held.group(1)) > UNREAD_HELD, cut


def test_a_logout_drain_cut_long_before_the_exit_keeps_its_own_line(zol_server, child):
    c = start(zol_server, child, "logout", 0)
    # The server goes while the logout's connection drains (its bound is a minute): the drain ends
    # there, cut, and says so on its own line.
    zol_server.must(cmd="fault", action="close")
    own = []
    deadline = time.monotonic() + 20
    while not own and time.monotonic() < deadline:
        c.read(0.2)
        own = [line for line in c.lines if b"closed at the end of its drain (60 s at most)" in line]
    assert len(own) == 1, c.lines[-5:]
    frames = re.search(rb"drain \(60 s at most\): (\d+) queued frames", own[0])
    assert frames and int(frames.group(1)) > 0, own
    c.tell()
    took, status, lines = exit_time(c)
    assert status == 0, lines[-5:]
    # The exit had nothing left draining: no line of its own, no wait.
    assert not [line for line in lines if b"still draining" in line], lines[-5:]
    assert took < EXIT_LIMIT - 2, took
