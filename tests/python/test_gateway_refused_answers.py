"""Answers to server requests whose push the gateway refuses with HTTP 500, or cuts once its body went,
while their session lives on: one client answers 10 server requests while the gateway refuses or
cuts chosen answer pushes of its session. The gateway cannot have a refused answer, so it is pushed
again (four pushes at most); the server gets every answer, none twice, or each one it does not get
is named on a line of its own (arrived + counted = 10), never lost in silence. A cut push may have
been taken: it is not pushed again, and its line says so, whether the gateway relayed it or not.

Each case runs in a child process with a wall on every step: the log lines read are its own, and the
server's answers counted are those on its session's relay connection."""
import re

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(90)

WALL = 30  # seconds a child may take for any one step
COUNT = 10
FIRST_VID = 300
DROPPED = re.compile(rb"answer to server request (\d+) of \d+ bytes dropped")

CHILD = r"""
import sys
import pyZOL
from json_child import parent, say

pyZOL.register_proc("Answer", lambda n: n * 2)
c = pyZOL.Client(sys.argv[1], "user", "pass", "", 0, "", "")
assert c.login() == 1, c.last_error()
parent()  # the server sends its requests
c.logout()
say(out=1)
"""


@pytest.fixture
def child(zol_server):
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda: JsonChild(CHILD, url, wall=WALL)) as start:
        yield start


# The gateway's script for the session's answer pushes (counted from its first), the answers
# (1-based) named on a line, and those that do not reach the server. An answer is pushed at most
# four times.
@pytest.mark.parametrize("script,counted,missing", [
    ({"answer_fail": [3]}, [], []),
    ({"answer_fail": [5]}, [], []),
    ({"answer_fail": [4, 6]}, [], []),
    ({"answer_fail": [3, 4, 5]}, [], []),         # the fourth push takes it
    ({"answer_fail": [3, 4, 5, 6]}, [3], [3]),    # refused four times: dropped, with its line
    ({"answer_cut": [3]}, [3], [3]),
    ({"answer_cut": [3], "cut_relayed": 1}, [3], []),
], ids=["refused_3", "refused_5", "refused_4_6", "refused_3_times", "refused_4_times", "cut", "cut_relayed"])
def test_answers_refused_while_the_session_lives_are_pushed_again_or_counted(zol_server, child, script, counted,
                                                                            missing):
    zol_server.must(cmd="gateway", script=dict(script, pull_wait=0.2))
    before = set(zol_server.must(cmd="connections")["connections"])
    c = child()
    assert c.must_read() == {"ready": 1}
    conns = [n for n in zol_server.must(cmd="connections")["connections"] if n not in before]
    assert len(conns) == 1, conns
    vids = [FIRST_VID + i for i in range(COUNT)]
    for i, vid in enumerate(vids):
        zol_server.must(cmd="push", conn=conns[0], kind=1026, vid=vid,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, i]]}})
    # The server's wait of 5 s: far beyond the healthy figure (under a second, the pauses between
    # pushes included), so an answer not there by then did not come.
    found = zol_server.control(cmd="wait", kind=1026, conn=conns[0], count=COUNT, brief=True)
    arrived = [f["vid"] for f in found["frames"]]
    c.tell()
    assert c.must_read() == {"out": 1}
    c.wait_end()
    assert c.p.returncode == 0, b"\n".join(c.lines)[-2000:]
    told = [int(m.group(1)) for m in map(DROPPED.search, c.lines) if m]
    figures = {"arrived": arrived, "counted": told}
    assert len(set(arrived)) == len(arrived), figures  # none twice
    assert sorted(set(arrived) | set(told)) == vids, figures
    assert told == [vids[n - 1] for n in counted], figures
    assert sorted(set(vids) - set(arrived)) == [vids[n - 1] for n in missing], figures
    # Nothing else of the session was dropped: its end found nothing owed.
    assert [line for line in c.lines if b"dropped" in line] == [line for line in c.lines if DROPPED.search(line)], \
        c.lines
