"""Answers to server requests that their gateway session does not push while it lives. One client
answers 10 server requests while the gateway refuses or cuts chosen answer pushes of its session. The
gateway cannot have a refused answer, so it is pushed again (four pushes at most); the server gets
every answer, none twice, or each one it does not get is named on a line of its own (arrived +
counted = 10), never lost in silence. A cut push may have been taken: it is not pushed again, and its
line says so, whether the gateway relayed it or not. The pauses between the pushes of a refused answer
double from 100 ms. Answers still queued when the session's pull is lost are never pushed (a later
session is another link to the server, which never sent their requests): each is named on its line.
An ended session's answer refused for good is counted by its wind-down's line instead.

Each case runs in a child process with a wall on every step: the log lines read are its own, and the
server's answers counted are those on its session's relay connection."""
import re
import time

import pytest

from json_child import JsonChild, children
from zolgateway import frame_kind

pytestmark = pytest.mark.timeout(90)

WALL = 30  # seconds a child may take for any one step
COUNT = 10
FIRST_VID = 300
DROPPED = re.compile(rb"answer to server request (\d+) of \d+ bytes dropped")

CHILD = r"""
import sys
import pyZOL
from json_child import parent, say

%(register)s
c = pyZOL.Client(sys.argv[1], "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
parent()  # the server sends its requests
c.logout()
say(out=1)
"""


ANSWERING_CHILD = CHILD % {"register": 'pyZOL.register_proc("Answer", lambda n: n * 2)'}
# The same client, telling each call of its handler as it runs.
SAYING_CHILD = CHILD % {"register": 'pyZOL.register_proc("Answer", lambda n: say(served=n) or n * 2)'}
# A client that answers floods, and tells when it serves "Mark": its handlers run one at a time, so
# every answer asked before it has been queued or refused by then.
FLOODED_CHILD = CHILD % {"register": 'pyZOL.register_proc("Flood", lambda *a: 1)\n'
                                     'pyZOL.register_proc("Mark", lambda *a: say(marked=1) or 1)'}


@pytest.fixture
def child(zol_server):
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda script=ANSWERING_CHILD: JsonChild(script, url, wall=WALL)) as start:
        yield start


def told(lines):
    return [int(m.group(1)) for m in map(DROPPED.search, lines) if m]


def session_of(zol_server, start, script):
    """The child logged in through the gateway scripted so, and its session's relay connection."""
    zol_server.must(cmd="gateway", script=script)
    before = set(zol_server.must(cmd="connections")["connections"])
    c = start()
    assert c.must_read() == {"ready": 1}
    conns = [n for n in zol_server.must(cmd="connections")["connections"] if n not in before]
    assert len(conns) == 1, conns
    return c, conns[0]


def answer_pushes(zol_server):
    """The gateway's log entries of the answer pushes since its script was set."""
    requests = zol_server.must(cmd="gateway_log")["requests"]
    return [r for r in requests if r["path"] == "/gw/push" and frame_kind(bytes.fromhex(r["body_hex"])) == "answer"]


def ask(zol_server, conn, vids):
    for i, vid in enumerate(vids):
        zol_server.must(cmd="push", conn=conn, kind=1026, vid=vid,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, i]]}})


def out(c, besides=()):
    c.tell()
    assert c.must_read() == {"out": 1}
    c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    # Nothing else of the session was dropped (its end found nothing owed), but the lines besides.
    others = [line for line in c.lines if b"dropped" in line and not DROPPED.search(line)]
    assert [line for line in others if not any(b in line for b in besides)] == [], others


# What the line of an answer not pushed says: refused each time, or cut once its body went out (it
# may have arrived; a cut push is no failed one).
REFUSED_4 = b"the gateway refused its 4 pushes (HTTP 500)"
MAY_HAVE_ARRIVED = b"its push went out but the gateway did not confirm it (it may have arrived; not pushed again)"


# The gateway's script for the session's answer pushes (counted from its first), the answers
# (1-based) named on a line, what their line says, and those that do not reach the server. An answer
# is pushed at most four times.
@pytest.mark.parametrize("script,counted,why,missing", [
    ({"answer_fail": [3]}, [], None, []),
    ({"answer_fail": [5]}, [], None, []),
    ({"answer_fail": [4, 6]}, [], None, []),
    ({"answer_fail": [3, 4, 5]}, [], None, []),                 # the fourth push takes it
    ({"answer_fail": [3, 4, 5, 6]}, [3], REFUSED_4, [3]),       # refused four times: dropped, with its line
    ({"answer_cut": [3]}, [3], MAY_HAVE_ARRIVED, [3]),
    ({"answer_cut": [3], "cut_relayed": 1}, [3], MAY_HAVE_ARRIVED, []),
], ids=["refused_3", "refused_5", "refused_4_6", "refused_3_times", "refused_4_times", "cut", "cut_relayed"])
def test_answers_refused_while_the_session_lives_are_pushed_again_or_counted(zol_server, child, script, counted,
                                                                            why, missing):
    c, conn = session_of(zol_server, child, dict(script, pull_wait=0.2))
    vids = [FIRST_VID + i for i in range(COUNT)]
    ask(zol_server, conn, vids)
    # The server's wait of 5 s: far beyond the healthy figure (under a second, the pauses between
    # pushes included), so an answer not there by then did not come.
    found = zol_server.control(cmd="wait", kind=1026, conn=conn, count=COUNT, brief=True)
    arrived = [f["vid"] for f in found["frames"]]
    out(c)
    counted_vids = told(c.lines)
    figures = {"arrived": arrived, "counted": counted_vids}
    assert len(set(arrived)) == len(arrived), figures  # none twice
    assert sorted(set(arrived) | set(counted_vids)) == vids, figures
    assert counted_vids == [vids[n - 1] for n in counted], figures
    assert sorted(set(vids) - set(arrived)) == [vids[n - 1] for n in missing], figures
    lines = [line for line in c.lines if DROPPED.search(line)]
    assert all(line.endswith(b"dropped: " + why) for line in lines), lines


# The pauses between the pushes of a refused answer double from 100 ms: the gateway refuses the first
# three pushes at once and the fourth takes it. Each push reaches the gateway at least its pause after
# the one before did (0.1, 0.2 and 0.4 s, on the gateway's clock; the refusal and the next push's
# way only add to it), so a gateway busy for half a second still gets the answer. Pauses that do not
# double (0.1 s each) bring the fourth push about 0.3 s after the third.
def test_the_pauses_between_the_pushes_of_a_refused_answer_double(zol_server, child):
    c, conn = session_of(zol_server, child, {"pull_wait": 0.2, "answer_fail": [1, 2, 3]})
    ask(zol_server, conn, [FIRST_VID])
    found = zol_server.control(cmd="wait", kind=1026, conn=conn, count=1, brief=True)
    out(c)
    pushes = [(r["t"], r["status"]) for r in answer_pushes(zol_server)]
    figures = {"pushes": pushes, "arrived": [f["vid"] for f in found["frames"]]}
    assert [status for _, status in pushes] == [500, 500, 500, 200], figures
    assert figures["arrived"] == [FIRST_VID], figures
    gaps = [round(b[0] - a[0], 3) for a, b in zip(pushes, pushes[1:])]
    # A millisecond for the clock's rounding.
    assert all(gap >= pause - 0.001 for gap, pause in zip(gaps, [0.1, 0.2, 0.4])), (gaps, figures)


# A client that logs out while the gateway refuses the answer its session is pushing, slowly (each
# refusal held 1 s, so the logout comes while the session still pushes it, however slow the
# machine); the wind-down goes on pushing it, and after its last push the client waits for
# the parent again.
ENDING_CHILD = r"""
import sys
import pyZOL
from json_child import parent, say

pyZOL.register_proc("Answer", lambda n: n * 2)
c = pyZOL.Client(sys.argv[1], "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
parent()  # the gateway holds the answer's first push
c.logout()
say(out=1)
parent()  # the wind-down has ended
"""
WOUND_DOWN = re.compile(rb"gateway session ended: (\d+) of what it owed the gateway dropped unpushed")


# The answer an ended session's wind-down pushes, refused four times, is counted in the wind-down's
# one line, never named on a line of its own as a living session's is; it reaches the server never.
def test_an_ended_sessions_answer_refused_for_good_is_counted_by_its_wind_down(zol_server, child):
    c, conn = session_of(zol_server, lambda: child(ENDING_CHILD),
                         {"pull_wait": 0.2, "answer_fail": [1, 2, 3, 4], "refuse_hold": 1.0})
    ask(zol_server, conn, [FIRST_VID])
    deadline = time.monotonic() + WALL
    while not answer_pushes(zol_server) and time.monotonic() < deadline:
        time.sleep(0.05)
    c.tell()
    assert c.must_read() == {"out": 1}
    # The four pushes take 4 x 1 s and the pauses 0.7 s more: the wall is far beyond.
    deadline = time.monotonic() + 15
    while not any(map(WOUND_DOWN.search, c.lines)) and time.monotonic() < deadline:
        c.read(wall=0.2)
    c.tell()
    c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    pushes = [r["status"] for r in answer_pushes(zol_server)]
    wound = [m.group(1) for m in map(WOUND_DOWN.search, c.lines) if m]
    figures = {"pushes": pushes, "wind-down": wound, "named": told(c.lines)}
    assert pushes == [500] * 4, figures
    assert wound == [b"1"], figures
    assert told(c.lines) == [], figures
    frames = zol_server.must(cmd="log")["frames"]
    assert [f["vid"] for f in frames if f.get("kind") == 1026 and f.get("conn") == conn] == [], figures


# The gateway holds the session's first answer push, so the other nine wait in its push queue; then it
# drops the session (its pulls get 410 and 404). The held push went out whole: it may have arrived,
# and is not pushed again. The nine queued are each counted once.
def test_answers_queued_when_the_pull_is_lost_are_counted(zol_server, child):
    # Held far beyond the test: only the session's loss ends the push.
    c, conn = session_of(zol_server, lambda: child(SAYING_CHILD),
                         {"pull_wait": 0.2, "push_hold": 60, "push_hold_kinds": ["answer"]})
    vids = [FIRST_VID + i for i in range(COUNT)]
    ask(zol_server, conn, vids)
    assert sorted(c.must_read()["served"] for _ in vids) == list(range(COUNT))
    # The first answer pushed is relayed, then held. An answer still being built when the session
    # goes is refused at its queue, on a line too.
    assert zol_server.control(cmd="wait", kind=1026, conn=conn, count=1, brief=True)["count"] == 1
    zol_server.must(cmd="gateway_drop")
    # The lines come once the pull notices the loss (within a pull_wait); the wall is far beyond.
    deadline = time.monotonic() + 15
    while set(told(c.lines)) != set(vids) and time.monotonic() < deadline:
        c.read(wall=0.2)
    out(c)
    frames = zol_server.must(cmd="log")["frames"]
    arrived = [f["vid"] for f in frames if f.get("kind") == 1026 and f.get("conn") == conn]
    counted = told(c.lines)
    figures = {"arrived": arrived, "counted": counted}
    assert len(arrived) == 1, figures  # the held one: the session went before any other
    assert len(set(counted)) == len(counted), figures  # none counted twice
    assert sorted(counted) == vids, figures


# The session's push queue holds kQueueFrames (4096) answers behind the push the gateway holds: the
# answer that fills it is taken, the next one is dropped, on its line. Then the gateway drops the
# session, and the queued ones are counted as above.
def test_an_answer_the_full_push_queue_drops_is_counted(zol_server, child):
    queue, flood, mark = 4096, 700, 900
    c, conn = session_of(zol_server, lambda: child(FLOODED_CHILD),
                         {"pull_wait": 0.2, "push_hold": 60, "push_hold_kinds": ["answer"]})
    # The first answer is being pushed (relayed and held) before the queue fills behind it.
    zol_server.must(cmd="flood", conn=conn, vid=flood, count=1, cmd_type="rdo2", cmd_text="Flood")
    assert zol_server.control(cmd="wait", kind=1026, conn=conn, count=1, brief=True)["count"] == 1
    zol_server.must(cmd="flood", conn=conn, vid=flood, count=queue, cmd_type="rdo2", cmd_text="Flood")
    zol_server.must(cmd="push", conn=conn, kind=1026, vid=mark,
                    request={"CmdType": "rdo2", "CmdText": "Mark", "CmdParam": {"$table": []}})
    assert c.must_read() == {"marked": 1}
    zol_server.must(cmd="gateway_drop")
    deadline = time.monotonic() + 20
    while len(told(c.lines)) < queue + 2 and time.monotonic() < deadline:
        c.read(wall=0.2)
    out(c, besides=[b"gateway push queue full"])
    counted = told(c.lines)
    full = [line for line in c.lines if DROPPED.search(line) and b"queue is full" in line]
    figures = {"counted": len(counted), "refused": [told([line]) for line in full]}
    # The queue's refusal: the mark alone, the first answer past the bound.
    assert len(full) == 1 and told(full) == [mark], figures
    # The held one (it may have arrived), the queued ones, and the mark: each once.
    assert sorted(counted) == [flood] * (queue + 1) + [mark], figures
