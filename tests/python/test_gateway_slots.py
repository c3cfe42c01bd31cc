"""More gateway sessions ending together than may wind down at once, and begins their login gave
up. 70 clients, each owing the gateway 10 answers, end together (at the end of the script, and by
logout with the process living on) against a gateway that takes 20 ms an answer: the 64 that wind
down at once and the 6 that wait their turn push every answer, in the order the server asked, and
one `/end` each, with no line about anything dropped. A login whose `begin` the gateway holds, given
up at the end of the script (a daemon thread's login) or by Ctrl-C (with the process ending, and
living on): the session the gateway issues after all gets its one `/end`, and `last_error()` after
Ctrl-C says the login was interrupted.

Each case runs in a child process with a wall on every step."""
import re
import signal
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 30  # seconds a child may take for any one step
CLIENTS = 70  # beyond the 64 ended sessions that wind down at once (HttpContext::kWindingDownMost)
EACH = 10  # answers each client owes at its end
FIRST_VID = 1000
HOLD = 2.0  # seconds the gateway holds a begin
# What the exit waits at most for the gateway (zolclient::kExitBound), and what a healthy
# child may take beyond it to finalise.
EXIT_BOUND = 5.0
SLACK = 3.0
# With the process living on, the time the parent gives the wind-downs and a given-up begin: far
# beyond the healthy figures (about 1 s; the begin's HOLD), far below the gateway's limit (60 s)
# that would end a held transfer anyway.
SETTLE = 12.0
INTERRUPTED = [-1, "login interrupted."]

CHILD = r"""
import os, signal, sys, threading, time
import pyZOL
from json_child import parent, say

# Ctrl-C as an interactive Python has it, even where this run was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
url, road, clients, each = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def client():
    return pyZOL.Client(url, "user", "pass", "", 0, "", "")

if road in ("script_end", "logout"):
    # Every handler holds until every request is there: then they answer in a burst, and nearly
    # every answer is still owed when the clients end.
    released = threading.Event()
    handled = []
    def answer(*args):
        released.wait(20)
        handled.append(1)
        return len(handled)
    pyZOL.register_proc("Answer", answer)
    cs = [client() for _ in range(clients)]
    for c in cs:
        assert c.login() == 1, c.last_error()
    parent()  # the server sends its requests
    released.set()
    deadline = time.monotonic() + 20
    while len(handled) < clients * each and time.monotonic() < deadline:
        time.sleep(0.002)
    time.sleep(0.05)  # the last answer is queued as its handler returns
    say(handled=len(handled))
    if road == "logout":
        for c in cs:
            c.logout()
        say(logged_out=1)
        parent()  # the parent has counted, the process living on
        sys.exit(0)
    # script_end: the script ends with every client still logged in.
elif road == "daemon":
    # A daemon thread's login waits for the begin the gateway holds when the script ends.
    c = client()
    threading.Thread(target=c.login, daemon=True).start()
    parent()  # the begin is at the gateway
else:
    # Ctrl-C while the main thread's login waits for the begin the gateway holds.
    c = client()
    parent()
    threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    if road == "ctrl_c_exit":
        c.login()  # KeyboardInterrupt ends the script
    try:
        got = c.login()
    except KeyboardInterrupt:
        got = "KeyboardInterrupt"
    say(got=got, last=c.last_error(), logined=c.is_logined())
    parent()  # the parent has seen the session ended, the process living on
"""


@pytest.fixture
def child(zol_server):
    url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    with children(lambda road, clients=0, each=0: JsonChild(CHILD, url, road, clients, each, wall=WALL)) as start:
        yield start


def gateway_log(server):
    return server.must(cmd="gateway_log")


def sessions(log):
    """The tokens the gateway issued, and those of the /ends it was asked for."""
    issued = [r["issued"] for r in log["requests"] if r["path"] == "/gw/begin" and "issued" in r]
    ended = [r["token"] for r in log["requests"] if r["path"] == "/gw/end"]
    return issued, ended


def until(done, seconds):
    """Polls done() (bounded); its last value."""
    deadline = time.monotonic() + seconds
    while True:
        got = done()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def exited(c):
    """The child's exit status and the seconds it took from now, its last lines read."""
    took = c.wait_end()
    return c.p.returncode, took


def dropped_lines(c):
    return [line for line in c.lines if b"dropped" in line or b"unannounced" in line or b"cut at exit" in line]


def answers_by_connection(server):
    """The vids of the answers the server got, in arrival order, by relay connection."""
    got = {}
    for f in server.control(cmd="wait", kind=1026, count=CLIENTS * EACH, brief=True)["frames"]:
        got.setdefault(f["conn"], []).append(f["vid"])
    return got


def owing(server, child, road, script):
    """A child whose CLIENTS clients each answered EACH server requests, about to take the road
    with nearly every answer still owed; the vids each relay connection was asked, in order."""
    server.must(cmd="gateway", script=script)
    c = child(road, CLIENTS, EACH)
    assert c.must_read(WALL * 2) == {"ready": 1}
    conns = server.must(cmd="connections")["connections"]
    assert len(conns) == CLIENTS, conns
    expected = {}
    for k, conn in enumerate(conns):
        vids = [FIRST_VID + k * EACH + i for i in range(EACH)]
        expected[conn] = vids
        for vid in vids:
            server.must(cmd="push", conn=conn, kind=1026, vid=vid,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
    c.tell()
    assert c.must_read() == {"handled": CLIENTS * EACH}
    return c, expected


@pytest.mark.parametrize("road", ["script_end", "logout"])
def test_sessions_past_the_wind_down_slots_wait_their_turn_and_owe_nothing(zol_server, child, road):
    c, expected = owing(zol_server, child, road,
                        {"pull_wait": 0.2, "push_hold": 0.02, "push_hold_kinds": ["answer"]})
    if road == "logout":
        assert c.must_read() == {"logged_out": 1}
        # Counted while the process lives on: nothing of the exit's helps.
        until(lambda: len(sessions(gateway_log(zol_server))[1]) >= CLIENTS, SETTLE)
        time.sleep(0.3)  # a second /end of a session would come now
        got = answers_by_connection(zol_server)
        issued, ended = sessions(gateway_log(zol_server))
        c.tell()
        status, took = exited(c)
    else:
        status, took = exited(c)
        got = answers_by_connection(zol_server)
        issued, ended = sessions(gateway_log(zol_server))
    figures = {"answers": sum(len(v) for v in got.values()), "ends": len(ended), "issued": len(issued),
               "exit": round(took, 2)}
    assert status == 0, (figures, b"\n".join(c.lines)[-2000:])
    # Every answer, in the order the server asked on its session; one /end for each session.
    assert got == expected, figures
    assert len(issued) == CLIENTS and sorted(ended) == sorted(issued), figures
    assert gateway_log(zol_server)["open"] == [], figures
    assert not dropped_lines(c), c.lines
    assert took < EXIT_BOUND + SLACK, figures


def test_the_exits_bound_counts_the_sessions_waiting_their_turn_in_its_one_line(zol_server, child):
    # The gateway holds every /end: the 64 sessions with a slot push their answers and hold it, the
    # 6 behind them wait for the whole of the exit's bound.
    c, expected = owing(zol_server, child, "script_end",
                        {"pull_wait": 0.2, "push_hold": 0.02, "push_hold_kinds": ["answer"], "end_hold": 60})
    status, took = exited(c)
    assert status == 0, c.lines
    assert EXIT_BOUND - 1.0 < took < EXIT_BOUND + SLACK, took
    cut = [line for line in c.lines if b"cut at exit" in line]
    assert len(cut) == 1 and dropped_lines(c) == cut, c.lines
    numbers = re.search(rb"(\d+) answers to server requests and (\d+) session ends", cut[0])
    # The child is gone: every answer pushed has reached the server.
    arrived = len([f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 1026])
    # Every session's end is counted (held, or never pushed), and every answer either reached the
    # server or is counted: nothing went unsaid.
    assert numbers and int(numbers.group(2)) == CLIENTS, cut
    assert arrived + int(numbers.group(1)) == CLIENTS * EACH, (arrived, cut)
    assert len(sessions(gateway_log(zol_server))[1]) == 64, "the ends pushed at once"


@pytest.mark.parametrize("road", ["daemon", "ctrl_c_exit", "ctrl_c_live"])
def test_a_begin_given_up_still_ends_the_session_it_brings(zol_server, child, road):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "begin_hold": HOLD})
    c = child(road)
    if road == "daemon":
        assert c.must_read() == {"ready": 1}
        assert until(lambda: gateway_log(zol_server)["begins"] >= 1, 10), "no begin reached the gateway"
        c.tell()  # the script ends
        status, took = exited(c)
        # The exit waited for the begin (the gateway holds it HOLD s), and no longer than its bound.
        assert status == 0 and took < EXIT_BOUND + SLACK, (status, took, c.lines)
    else:
        assert c.must_read() == {"ready": 1}
        c.tell()
        if road == "ctrl_c_exit":
            status, took = exited(c)
            assert status == -signal.SIGINT and took < EXIT_BOUND + SLACK, (status, took, c.lines)
        else:
            got = c.must_read()
            assert got == {"got": "KeyboardInterrupt", "last": INTERRUPTED, "logined": 0}, got
    # The gateway issued one session after the login gave its begin up: it got its one /end.
    log = until(lambda: (lambda g: g if sessions(g)[1] else None)(gateway_log(zol_server)), SETTLE) or \
        gateway_log(zol_server)
    issued, ended = sessions(log)
    assert len(issued) == 1 and ended == issued and log["open"] == [], (issued, ended, log["open"])
    if road == "ctrl_c_live":
        c.tell()
        status, _ = exited(c)
        assert status == 0, c.lines
    assert not dropped_lines(c), c.lines
