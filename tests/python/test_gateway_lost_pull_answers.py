"""Answers to server requests still queued when their gateway session's pull is lost: one client
answers 10 server requests while the gateway holds its first answer push, so the other nine wait in
the session's push queue; then the gateway drops the session (its pulls get 404). The session pushes
no more, and a later session is another link to the server, which never sent those requests: each
answer that does not reach the server is named on a line of its own (arrived + counted = 10, none
counted twice), never lost in silence. The held push went out whole, so it may have arrived: its line
says so, and it is not pushed again.

The case runs in a child process with a wall on every step: the log lines read are its own, and the
server's answers counted are those on its session's relay connection."""
import re
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(90)

WALL = 30  # seconds a child may take for any one step
COUNT = 10
FIRST_VID = 500
DROPPED = re.compile(rb"answer to server request (\d+) of \d+ bytes dropped")

CHILD = r"""
import sys
import pyZOL
from json_child import parent, say

def answer(n):
    say(served=n)
    return n * 2

pyZOL.register_proc("Answer", answer)
c = pyZOL.Client(sys.argv[1], "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
parent()  # the server sends its requests, the gateway drops the session
c.logout()
say(out=1)
"""


@pytest.fixture
def child(zol_server):
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda: JsonChild(CHILD, url, wall=WALL)) as start:
        yield start


def told(lines):
    return [int(m.group(1)) for m in map(DROPPED.search, lines) if m]


def test_answers_queued_when_the_pull_is_lost_are_counted(zol_server, child):
    # The held push stays held far beyond the test: only the session's loss ends it.
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "push_hold": 60, "push_hold_kinds": ["answer"]})
    before = set(zol_server.must(cmd="connections")["connections"])
    c = child()
    assert c.must_read() == {"ready": 1}
    conns = [n for n in zol_server.must(cmd="connections")["connections"] if n not in before]
    assert len(conns) == 1, conns
    vids = [FIRST_VID + i for i in range(COUNT)]
    for i, vid in enumerate(vids):
        zol_server.must(cmd="push", conn=conns[0], kind=1026, vid=vid,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, i]]}})
    served = sorted(c.must_read()["served"] for _ in vids)
    assert served == list(range(COUNT))
    # The first answer pushed is relayed, then held; the others queue behind it. An answer still
    # being built when the session goes is refused at its queue, on a line too.
    found = zol_server.control(cmd="wait", kind=1026, conn=conns[0], count=1, brief=True)
    assert found["count"] == 1, found
    zol_server.must(cmd="gateway_drop")
    # The lines come once the pull notices the loss (within a pull_wait); the wall is far beyond.
    deadline = time.monotonic() + 15
    while set(told(c.lines)) != set(vids) and time.monotonic() < deadline:
        c.read(wall=0.2)
    c.tell()
    assert c.must_read() == {"out": 1}
    c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    arrived = [f["vid"] for f in zol_server.must(cmd="log")["frames"]
               if f.get("kind") == 1026 and f.get("conn") == conns[0]]
    counted = told(c.lines)
    figures = {"arrived": arrived, "counted": counted}
    assert len(arrived) == 1, figures  # the held one; the session went before any other
    assert len(set(counted)) == len(counted), figures  # none counted twice
    assert sorted(counted) == vids, figures
    # Nothing else of the session was dropped: its end found nothing owed.
    assert [line for line in c.lines if b"dropped" in line] == [line for line in c.lines if DROPPED.search(line)], \
        c.lines
