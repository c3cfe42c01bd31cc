"""The end of a process whose gateway session still owes the gateway what its handlers answered:
right after `logout()`, after dropping the client, at the end of a script that never logged out,
and with a client that is never destroyed. Against a gateway that takes 10 ms a push, every
answer reaches the server, in the order the server asked, and then exactly one `/end`. Against a
gateway that holds (an answer's push, or the end), the exit gives it its bound and no more,
and one log line tells what was not pushed.

Each case runs in a child process with a wall on every step."""
import re
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(150)

WALL = 30  # seconds a child may take for any one step
ANSWERS = 100
FIRST_VID = 300
# What the exit waits at most for a gateway that holds (zolclient::kExitBound).
EXIT_BOUND = 5.0
# Beyond the bound, the exit stops its transfers and finalises: well under a second when healthy,
# far from the 30 s the gateway holds.
SLACK = 3.0
HOLD = 30

CHILD = r"""
import ctypes, sys, threading, time
import pyZOL
from json_child import parent, say

url, road, answers, extra = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

# The first handler holds the others until every request is there: then they answer in a burst,
# and nearly all their answers are still owed when the road is taken.
released = threading.Event()
handled = []
def answer(*args):
    released.wait(20)
    handled.append(1)
    return len(handled)

pyZOL.register_proc("Answer", answer)
# Clients that stay logged in beside it, made first: the server sends its requests to the last.
others = [pyZOL.Client(url, "user", "pass", "", 0, "", "") for _ in range(extra)]
assert all(o.login() == 1 for o in others)
c = pyZOL.Client(url, "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
parent()  # the server sends its requests
released.set()
deadline = time.monotonic() + 20
while len(handled) < answers and time.monotonic() < deadline:
    time.sleep(0.001)
time.sleep(0.05)  # the last answer is queued as its handler returns
say(handled=len(handled))
if road == "logout":
    c.logout()
elif road == "drop":
    del c
elif road == "never_destroyed":
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(c))
    del c
if road != "script_end":
    sys.exit(0)
"""


@pytest.fixture
def child(zol_server):
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda road, extra=0: JsonChild(CHILD, url, road, ANSWERS, extra, wall=WALL)) as start:
        yield start


def pulled_frames(server):
    return sum(r.get("frames", 0) for r in server.must(cmd="gateway_log")["requests"] if r["path"] == "/gw/pull")


def run(server, child, road, script, extra=0):
    """A child that logs in (beside `extra` clients that stay logged in), has ANSWERS server
    requests answered with the gateway scripted so, then takes the road and exits: the seconds
    from the word to its exit, and its lines."""
    server.must(cmd="gateway", script=script)
    c = child(road, extra)
    assert c.must_read() == {"ready": 1}
    for i in range(ANSWERS):
        server.must(cmd="push", kind=1026, vid=FIRST_VID + i,
                    request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
    # Every request has been pulled (after the logins' replies).
    deadline = time.monotonic() + WALL
    while pulled_frames(server) < ANSWERS + 1 + extra:
        assert time.monotonic() < deadline, pulled_frames(server)
        time.sleep(0.02)
    c.tell()
    assert c.must_read() == {"handled": ANSWERS}
    took = c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    return took, c.lines


def answers_arrived(server, count=ANSWERS):
    """The vids of the answers the server got, in arrival order."""
    server.control(cmd="wait", kind=1026, count=count)  # within the server's own 5 s
    return [f["vid"] for f in server.must(cmd="log")["frames"] if f.get("kind") == 1026]


@pytest.mark.parametrize("road", ["logout", "drop", "script_end", "never_destroyed"])
def test_every_owed_answer_and_one_end_reach_a_slow_gateway_at_exit(zol_server, child, road):
    took, lines = run(zol_server, child, road, {"pull_wait": 0.2, "push_hold": 0.01})
    arrived = answers_arrived(zol_server)
    requests = [r for r in zol_server.must(cmd="gateway_log")["requests"] if r["path"] in ("/gw/push", "/gw/end")]
    ends = [i for i, r in enumerate(requests) if r["path"] == "/gw/end"]
    figures = {"answers": len(arrived), "ends": len(ends), "exit": round(took, 2)}
    assert arrived == list(range(FIRST_VID, FIRST_VID + ANSWERS)), figures
    assert len(ends) == 1 and requests[ends[0]]["status"] == 200, figures
    # The end goes last: after every push.
    assert ends[0] == len(requests) - 1, figures
    assert took < EXIT_BOUND + SLACK, figures
    assert not [line for line in lines if b"dropped" in line or b"cut at exit" in line], lines


# Each session cut counts in the one line: the held answers (the one held reached the server
# unconfirmed, and counts among them) or the held ends, of the road's client and of those beside it.
@pytest.mark.parametrize("hold, road, extra, cut_answers, cut_ends", [
    ("answers", "logout", 0, ANSWERS, 1),
    ("answers", "script_end", 1, ANSWERS, 1),
    ("end", "drop", 0, 0, 1),
    ("end", "script_end", 2, 0, 3),
])
def test_a_gateway_that_holds_costs_the_exit_its_bound_and_one_line(zol_server, child, hold, road, extra,
                                                                    cut_answers, cut_ends):
    if hold == "answers":
        script = {"pull_wait": 0.2, "push_hold": HOLD, "push_hold_kinds": ["answer"]}
    else:
        script = {"pull_wait": 0.2, "end_hold": HOLD}
    took, lines = run(zol_server, child, road, script, extra)
    # It waited for the gateway, and no longer than its bound.
    assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, took
    cut = [line for line in lines if b"cut at exit" in line]
    assert len(cut) == 1, lines
    numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
    assert numbers and (int(numbers.group(1)), int(numbers.group(2))) == (cut_answers, cut_ends), cut
    arrived = answers_arrived(zol_server, ANSWERS if hold == "end" else 1)
    assert len(arrived) == (ANSWERS if hold == "end" else 1), cut
    # Nothing was dropped on a line of its own.
    assert not [line for line in lines if b"dropped" in line and b"cut at exit" not in line], lines
