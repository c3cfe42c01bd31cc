"""Guards of the ends, each seen from outside the process: a logout while two threads log in ends
both logins (the second one, waiting behind the first, counts logouts from before its wait); the
end of a TCP drain during the exit's wait ends that wait at once; no gateway session begins once
the exit has begun; a child forked beside more connections than one block of the table of sockets
closed at the fork holds keeps none of them; a blocking storage call in flight at a fork ends in
the child with the text every other request gives there.

Each case runs in a child process with a wall on every step."""
import subprocess
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 20  # seconds a child may take for any one step
CANCELLED = [-1, "login cancelled by logout."]
FORK_TEXT = "client made before the process forked: make a new Client in this process"

CHILD = r"""
import os, signal, socket, sys, threading, time
# Without pandas, whose teardown costs about a second, an exit costs what the module's does.
sys.modules["pandas"] = None
import pyZOL
from json_child import parent, register_answers, say, sockets_to

road, where = sys.argv[1], sys.argv[2]

def make():
    if where.startswith("http"):
        return pyZOL.Client(where, "user", "pass", "", 0, "", "")
    return pyZOL.Client("user", "pass", "127.0.0.1", int(where))

if road == "two_logins":
    # The server holds the first login's reply; a second thread's login waits behind it, and a
    # logout comes while both are in flight.
    c = make()
    got = {}
    def log_in(name):
        got[name] = c.login()
    t0 = time.monotonic()
    first = threading.Thread(target=log_in, args=("first",))
    first.start()
    time.sleep(0.2)
    second = threading.Thread(target=log_in, args=("second",))
    second.start()
    time.sleep(0.8)
    c.logout()
    first.join(10)
    second.join(10)
    ended = time.monotonic() - t0
    time.sleep(max(0.0, float(sys.argv[3]) + 0.5 - (time.monotonic() - t0)))  # past the late reply
    say(got=got, ended=ended, last=c.last_error(), logined=c.is_logined())
    parent()
    sys.exit(0)

if road == "drain_at_exit":
    # Answers far larger than the sockets hold, to a server that reads nothing until the exit waits.
    count, size = int(sys.argv[3]), int(sys.argv[4])
    handled, _ = register_answers(pyZOL, size)
    c = make()
    assert c.login() == 1
    parent()  # the server has sent its requests
    deadline = time.monotonic() + 15
    while len(handled) < count and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.1)  # the last answer is queued as its handler returns
    c.logout()
    say(handled=len(handled))
    sys.exit(0)

if road == "begin_at_exit":
    # A client logged in ends with the script; another one logs in from a daemon thread once the
    # parent has seen the exit end the first one's session.
    c = make()
    assert c.login() == 1, c.last_error()
    late = make()
    def at_exit():
        sys.stdin.readline()
        late.login()
    threading.Thread(target=at_exit, daemon=True).start()
    say(ready=1)
    sys.exit(0)

if road == "fork_many":
    # More connections than one block of the table of sockets a child closes at the fork holds.
    port = int(where)
    def peers():
        return len(sockets_to(port))
    clients = [make() for _ in range(int(sys.argv[3]))]
    logins = sum(x.login() for x in clients)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(w, str(peers()).encode())
        os._exit(0)
    os.close(w)
    began = time.monotonic()
    while not os.waitpid(pid, os.WNOHANG)[0]:
        if time.monotonic() - began > 10:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
        time.sleep(0.005)
    kept = os.read(r, 100).decode()
    say(logins=logins, parent=peers(), child=int(kept) if kept else None)
    sys.exit(0)

if road == "storage_fork":
    # Each blocking storage form in turn, its reply held by the server; a signal handler forks in its
    # wait. The child goes on where the parent waited and reports what the call gave there.
    c = make()
    assert c.login() == 1, c.last_error()
    forms = [("download_list", lambda: c.download_list(5)),
             ("download", lambda: c.download(5, "k")),
             ("upload", lambda: c.upload(5, "k", 1)),
             ("remove", lambda: c.remove(5, "k"))]
    seen = {}
    for name, call in forms:
        r, w = os.pipe()
        forked = []
        def fork_in_wait(*args):
            pid = os.fork()
            forked.append(pid)
            if pid != 0:
                raise InterruptedError("the parent stops waiting")
        signal.signal(signal.SIGALRM, fork_in_wait)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            got = call()
        except InterruptedError:
            got = None
        signal.setitimer(signal.ITIMER_REAL, 0)
        if forked and forked[0] == 0:
            os.close(r)
            os.write(w, repr(got).encode())
            os._exit(0)
        os.close(w)
        pid = forked[0] if forked else None
        status = None
        if pid:
            began = time.monotonic()
            while time.monotonic() - began < 10:
                done, st = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(st)
                    break
                time.sleep(0.005)
            else:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        out = b""
        while True:
            chunk = os.read(r, 1 << 16)
            if not chunk:
                break
            out += chunk
        os.close(r)
        seen[name] = [status, out.decode()]
    say(seen=seen)
    sys.exit(0)
"""


@pytest.fixture
def child():
    with children(lambda *args: JsonChild(CHILD, *args, wall=WALL)) as start:
        yield start


def exit_time(c, wall=WALL):
    """Seconds until the child ends, and its status."""
    t0 = time.monotonic()
    try:
        c.p.wait(wall)
    except subprocess.TimeoutExpired:
        pytest.fail("the child did not exit within %d s" % wall)
    took = time.monotonic() - t0
    while c.read(1) is not None:
        pass  # its last lines
    return took, c.p.returncode


def logins_reached(server):
    return len([f for f in server.must(cmd="log")["frames"] if f.get("kind") == 1])


LATE = 3.0  # seconds the server holds the first login's reply


def test_a_logout_ends_a_login_waiting_behind_another_threads_login(zol_server, child):
    # The first login's reply comes late, a later one at once: a second login that counted logouts
    # only after its wait would not see the logout, log in afresh and leave the client logged in.
    zol_server.script(replies={"1": [{"delay": LATE}, {}]})
    c = child("two_logins", zol_server.port, LATE)
    got = c.must_read()
    assert c.must_read() == {"ready": 1}
    assert got["got"] == {"first": 0, "second": 0}, got
    assert got["last"] == CANCELLED, got
    # Both ended with the logout (0.8 s after the second began), not after the late reply.
    assert got["ended"] < LATE - 0.5, got
    assert got["logined"] == 0, got
    assert logins_reached(zol_server) == 1, "the second login reached the server"
    c.tell()
    assert exit_time(c)[1] == 0


# Answers of 1 MiB (7/8 of it once compressed), 12 in all: far more than the sockets of a server
# that reads nothing hold, so the drain lasts until the server reads.
DRAIN_COUNT, DRAIN_SIZE = 12, 1 << 20
# After the child's logout the server waits this long (the exit has begun its wait meanwhile), then
# reads at full speed.
READS_AFTER = 0.5
# From then the drain ends within a fraction of a second and the exit with it; an exit that the
# drain's end does not wake waits for its whole bound (5 s from its start: 4.5 s from here).
WOKEN_WITHIN = 3.0


def test_the_end_of_a_tcp_drain_ends_the_exits_wait(zol_server, child):
    c = child("drain_at_exit", zol_server.port, DRAIN_COUNT, DRAIN_SIZE)
    assert c.must_read() == {"ready": 1}
    zol_server.must(cmd="fault", action="stop_reading")
    for i in range(DRAIN_COUNT):
        zol_server.must(cmd="push", kind=1026, vid=100 + i,
                        request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})
    c.tell()
    assert c.must_read() == {"handled": DRAIN_COUNT}
    time.sleep(READS_AFTER)
    assert c.p.poll() is None, "the exit did not wait for the drain"
    zol_server.must(cmd="fault", action="slow_reading", bytes=64 << 20, period=0.05)
    took, status = exit_time(c)
    assert status == 0
    assert took < WOKEN_WITHIN, took
    found = zol_server.control(cmd="wait", kind=1026, count=DRAIN_COUNT, brief=True)
    assert sorted(f["vid"] for f in found["frames"]) == list(range(100, 100 + DRAIN_COUNT))


HOLD = 2.0  # seconds the gateway holds an /end: the exit waits that long


def test_no_gateway_session_begins_once_the_exit_has_begun(zol_server, child):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "end_hold": HOLD})
    c = child("begin_at_exit", "http://127.0.0.1:%d/gw" % zol_server.gateway_port)
    assert c.must_read() == {"ready": 1}
    # The exit ends the logged-in client's session: its /end reaches the gateway, which holds it.
    deadline = time.monotonic() + WALL
    while not [r for r in zol_server.must(cmd="gateway_log")["requests"] if r["path"] == "/gw/end"]:
        assert time.monotonic() < deadline, "no /end reached the gateway"
        time.sleep(0.02)
    c.tell()  # the daemon thread logs in now
    took, status = exit_time(c)
    assert status == 0
    log = zol_server.must(cmd="gateway_log")
    begun = [r for r in log["requests"] if r["path"] == "/gw/begin"]
    ended = [r["token"] for r in log["requests"] if r["path"] == "/gw/end"]
    assert log["begins"] == 1, (log["begins"], begun)
    assert len(ended) == 1, ended
    assert took < 5.0 + 3.0, took


CONNECTIONS = 140  # past the 128 entries of the first block


def test_a_child_forked_beside_many_connections_keeps_none_of_them(zol_server, child):
    c = child("fork_many", zol_server.port, CONNECTIONS)
    got = c.must_read(wall=60)
    assert got == {"logins": CONNECTIONS, "parent": CONNECTIONS, "child": 0}, got
    assert exit_time(c)[1] == 0


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_blocking_storage_call_in_flight_at_a_fork_ends_forked_off_in_the_child(zol_server, child, transport):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    zol_server.script(replies={str(k): {"mode": "none"} for k in (257, 258, 259, 262)})
    where = str(zol_server.port) if transport == "tcp" else "http://127.0.0.1:%d/gw" % zol_server.gateway_port
    c = child("storage_fork", where)
    seen = c.must_read(wall=40)["seen"]
    want = repr([-1, FORK_TEXT])
    assert seen == {name: [0, want] for name in ("download_list", "download", "upload", "remove")}, seen
    assert exit_time(c)[1] == 0
