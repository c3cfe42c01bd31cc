"""A login's life on both transports: every gateway session a login begins is ended at the gateway
(a refused login, its retries, a login again after a lost pull, and the client's drop), and a
logout ends a login in flight (the blocking login, `async_login`, and the login a blocking exec
makes by itself): that login ends cancelled, the client stays logged out and no request reaches
the server, and a later login works.

Each case runs in a child process with a wall on every step."""
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 20  # seconds a child may take for any one step
LATE = 3.0  # seconds the server holds the first login's reply
# A login a logout ended returns this long after it began at most: it ends about 0.1 s after the
# logout (0.5 s in); without that it would wait for the late reply (LATE).
ENDED_BY = 2.0
CANCELLED = [-1, "login cancelled by logout."]

CHILD = r"""
import asyncio, gc, socket, sys, threading, time
import pyZOL
from json_child import parent, say

where, road, late, shape = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]

def relay(a, b):
    try:
        while True:
            data = a.recv(1 << 16)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def tunnel(conn, port, hold):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        time.sleep(hold)
        server = socket.create_connection(("127.0.0.1", port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    except OSError:
        return
    for a, b in ((conn, server), (server, conn)):
        threading.Thread(target=relay, args=(a, b), daemon=True).start()

def proxy(listener, port):
    # A CONNECT proxy that answers its first client late, later ones at once.
    hold = late
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=tunnel, args=(conn, port, hold), daemon=True).start()
        hold = 0

def make():
    if where.startswith("http"):
        return pyZOL.Client(where, "user", "pass", "", 0, "", "")
    if shape == "connect":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        threading.Thread(target=proxy, args=(listener, int(where)), daemon=True).start()
        return pyZOL.Client("user", "pass", "127.0.0.1", int(where), "127.0.0.1", listener.getsockname()[1])
    return pyZOL.Client("user", "pass", "127.0.0.1", int(where))

async def awaited(make_awaitable):
    return await make_awaitable()

c = make()
if road == "refused":
    # Ten refused logins, then the client dropped.
    got = [c.login() for _ in range(10)]
    say(logins=got, last=c.last_error())
    del c
    gc.collect()
    parent()
    sys.exit(0)
if road == "relogin":
    first = c.login()
    parent()  # the parent makes the next pull fail
    deadline = time.monotonic() + 10
    while c.is_logined() and time.monotonic() < deadline:
        time.sleep(0.05)
    lost = c.is_logined()
    again = c.login()
    r = c.exec("return 1;", timeout=5000)
    say(first=first, lost=lost, again=again, exec=r.error())
    del c, r
    gc.collect()
    parent()
    sys.exit(0)

# A logout 0.5 s into a login whose reply comes late.
done = {}
def logout_later():
    time.sleep(0.5)
    t = time.monotonic()
    c.logout()
    done["logout"] = time.monotonic() - t

t0 = time.monotonic()
threading.Thread(target=logout_later).start()
if road == "login":
    got = c.login()
elif road == "async_login":
    # On the gateway the call itself logs in; on TCP the await waits for the reply.
    got = asyncio.run(awaited(c.async_login))
else:
    r = c.exec("return 1;", timeout=10000)
    got = [r.error(), r.message()]
ended = time.monotonic() - t0
last = c.last_error()
while "logout" not in done and time.monotonic() - t0 < 10:
    time.sleep(0.01)
# Past the late reply: nothing of that login logs the client in.
time.sleep(max(0.0, late + 1.0 - (time.monotonic() - t0)))
r = asyncio.run(awaited(lambda: c.async_exec("return 2;", timeout=5000)))
say(got=got, ended=ended, last=last, logout=done.get("logout"), logined=c.is_logined(),
    after=[r.error(), r.message()])
parent()
again = c.login()
r = c.exec("return 3;", timeout=5000)
say(again=again, exec=[r.error(), r.message()], last=c.last_error())
parent()
sys.exit(0)
"""


@pytest.fixture
def child():
    with children(lambda where, road, shape="": JsonChild(CHILD, where, road, LATE, shape or "-", wall=WALL)) as start:
        yield start


def gateway_url(server):
    return "http://127.0.0.1:%d/gw" % server.gateway_port


def sessions(server):
    """The tokens the gateway issued, and those whose session got its /end."""
    log = server.must(cmd="gateway_log")
    issued = [r["issued"] for r in log["requests"] if r["path"] == "/gw/begin" and "issued" in r]
    ended = [r["token"] for r in log["requests"] if r["path"] == "/gw/end"]
    return issued, ended, log


def all_ended(server, seconds=10):
    """Waits (bounded) until every session the gateway issued got its /end and the server has no
    relay connection left; what the gateway and the server have then."""
    deadline = time.monotonic() + seconds
    while True:
        issued, ended, log = sessions(server)
        conns = server.must(cmd="connections")["connections"]
        if (issued and sorted(ended) == sorted(issued) and not conns) or time.monotonic() > deadline:
            return issued, ended, log, conns
        time.sleep(0.05)


def test_refused_gateway_logins_end_every_session_they_began(zol_server, child):
    zol_server.script(login={"users": {"someone": "else"}})
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    c = child(gateway_url(zol_server), "refused")
    got = c.must_read()
    assert c.must_read() == {"ready": 1}  # the client dropped
    assert got["logins"] == [0] * 10 and got["last"] == [-1, "invalid user or password"], got
    issued, ended, log, conns = all_ended(zol_server)
    # One session begun per login, each ended once; none left open at the gateway or the server.
    assert log["begins"] == 10 and len(set(issued)) == 10, log["begins"]
    assert sorted(ended) == sorted(issued), (len(ended), len(issued))
    assert log["open"] == [] and conns == [], (log["open"], conns)
    c.tell()


def test_a_login_again_after_a_lost_pull_ends_the_session_it_leaves(zol_server, child):
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    c = child(gateway_url(zol_server), "relogin")
    assert c.must_read() == {"ready": 1}
    first, _, _ = sessions(zol_server)  # the next script starts a new log
    # The next pull fails: the session is lost to the client, yet the gateway keeps it.
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "pull_fail": [1]})
    c.tell()
    got = c.must_read()
    assert got == {"first": 1, "lost": 0, "again": 1, "exec": 0}, got
    assert c.must_read() == {"ready": 1}  # the client dropped
    issued, ended, log, conns = all_ended(zol_server)
    issued = first + issued
    assert len(set(issued)) == 2 and sorted(ended) == sorted(issued), (issued, ended)
    assert log["open"] == [] and conns == [], (log["open"], conns)
    c.tell()


@pytest.mark.parametrize("road", ["login", "async_login", "exec"])
@pytest.mark.parametrize("transport,late", [("tcp", "reply"), ("tcp", "connect"), ("gateway", "reply"),
                                            ("gateway", "begin")])
def test_a_logout_ends_a_login_in_flight(zol_server, child, transport, late, road):
    # The first login's reply comes late (or the proxy's answer to its connect, or, on the
    # gateway, the answer to its begin); a later one at once.
    if late == "connect":
        zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    elif late == "reply":
        zol_server.script(replies={"1": [{"delay": LATE}, {}]})
        zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    else:
        zol_server.must(cmd="gateway", script={"pull_wait": 0.2, "begin_hold": LATE})
    c = child(zol_server.port if transport == "tcp" else gateway_url(zol_server), road, late)
    got = c.must_read()
    assert c.must_read() == {"ready": 1}
    assert got["got"] == ([-1, "not login."] if road == "exec" else 0), got
    assert got["last"] == CANCELLED, got
    if late in ("reply", "begin") or (late == "connect" and road != "async_login"):
        # A login waiting for its reply, its connect or a gateway's begin ends at once (the begin
        # goes on, on its own thread, to end the session it brings); an async_login's connect is
        # awaited.
        assert got["ended"] < ENDED_BY, got
    # The logout waited for nothing; the client stays logged out past the late reply, and an
    # asynchronous request (which never logs in) finds no login.
    assert got["logout"] < 0.5, got
    assert got["logined"] == 0 and got["after"] == [-1, "not login."], got
    frames = zol_server.must(cmd="log")["frames"]
    assert [f for f in frames if f.get("kind") == 513] == [], "a request reached the server"
    assert len([f for f in frames if f.get("kind") == 1]) == (1 if late == "reply" else 0)
    if transport == "gateway":
        deadline = time.monotonic() + 10
        issued, ended, _ = sessions(zol_server)
        while not ended and time.monotonic() < deadline:
            time.sleep(0.05)
            issued, ended, _ = sessions(zol_server)
        # The cancelled login's session was ended.
        assert len(issued) == 1 and ended == issued, (issued, ended)
        zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    c.tell()
    got = c.must_read()
    assert c.must_read() == {"ready": 1}
    assert got == {"again": 1, "exec": [0, ""], "last": [0, ""]}, got
    assert len([f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 513]) == 1
    c.tell()
