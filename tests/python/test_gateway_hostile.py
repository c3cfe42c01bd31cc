"""A hostile gateway (the fake gateway of the loopback kit, scripted): begins and pulls held
open, pushes answered one byte at a time (and an await cancelled meanwhile), one large pull, a
pull of frames the reader refuses; and a server request whose handler logs out, logs in again
and runs a request, on the gateway and on TCP (its answer goes nowhere). Each case runs in a
child process with a wall limit: a wait without its limit fails it instead of hanging the run."""
import signal
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 20  # seconds a child may take for any one step

# Reports JSON lines; "ready" when it waits for the parent, which may answer on stdin.
CHILD = r"""
import asyncio, signal, sys, threading, time
import pyZOL
from json_child import parent, rss, say
signal.signal(signal.SIGINT, signal.default_int_handler)
where, case = sys.argv[1], sys.argv[2]
if where.startswith("http"):
    c = pyZOL.Client(where, "user", "pass", "", 0, "", "")
else:
    c = pyZOL.Client("user", "pass", "127.0.0.1", int(where))

def interrupted(call):
    start = time.monotonic()
    try:
        out = {"result": repr(call())}
    except BaseException as e:
        out = {"raised": type(e).__name__}
    out["elapsed"] = time.monotonic() - start
    out["tasks"] = len(c.task_list())
    say(**out)

if case == "login":
    say(ready=1)
    interrupted(c.login)
elif case == "exec":
    say(ready=1)
    interrupted(lambda: c.exec("x", timeout=2000))
elif case == "async_login":
    say(ready=1)
    interrupted(lambda: asyncio.run(c.async_login()))
elif case == "behind":
    # Another thread's login holds the client's login; this caller waits behind it.
    threading.Thread(target=c.login, daemon=True).start()
    time.sleep(0.3)
    say(ready=1)
    interrupted(lambda: c.exec("x", timeout=2000))
elif case == "drip":
    assert c.login() == 1
    parent()
    out = [None] * 3
    def run(i):
        start = time.monotonic()
        r = c.exec("x%d" % i, timeout=2000)
        out[i] = [r.error(), r.message(), time.monotonic() - start]
    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    say(results=out)
    parent()
    say(after=c.exec("return 1;", timeout=10000).error())
    parent()  # the session lives on while the parent counts the cancels
elif case == "cancel":
    assert c.login() == 1
    async def main():
        t = asyncio.ensure_future(c.async_exec("slow"))
        await asyncio.sleep(0.2)
        parent()
        start = time.monotonic()
        t.cancel()
        try:
            await t
        except asyncio.CancelledError:
            pass
        return time.monotonic() - start, len(c.task_list())
    elapsed, tasks = asyncio.run(main())
    say(elapsed=elapsed, tasks=tasks)
elif case == "large":
    assert c.login() == 1
    assert c.exec("return 1;", timeout=10000).error() == 0
    before = rss()
    parent()
    # Each reply comes in a pull after the large one: by then that one is consumed.
    errors = [c.exec("return 1;", timeout=10000).error() for _ in range(2)]
    time.sleep(0.2)
    say(errors=errors, growth=rss() - before)
elif case == "bad":
    assert c.login() == 1
    parent()
    deadline = time.monotonic() + 5
    while c.is_logined() and time.monotonic() < deadline:
        time.sleep(0.05)
    ended = not c.is_logined()
    say(ended=ended, after=c.exec("return 1;", timeout=10000).error(), logined=c.is_logined())
elif case == "handlers":
    done = threading.Event()
    seen = []
    def again(*args):
        c.logout()
        seen.append(c.is_logined())
        r = c.exec("return 1;", timeout=5000)
        seen.append([r.error(), c.is_logined()])
        done.set()
        return 7
    pyZOL.register_proc("echo", again)
    pyZOL.register_proc("Again", again)
    assert c.login() == 1
    for kind in ("echo", "request"):
        say(ready=1)
        say(kind=kind, handled=done.wait(8), seen=seen, after=c.exec("return 2;", timeout=5000).error())
        done.clear()
        del seen[:]
    pyZOL.register_proc("Plain", lambda *args: 8)
    parent()
"""


@pytest.fixture
def child():
    with children(lambda where, case: JsonChild(CHILD, where, case, wall=WALL)) as start:
        yield start


def gateway_url(server):
    return "http://127.0.0.1:%d/gw" % server.gateway_port


def pulled(server, length, wall=WALL):
    """Waits until the gateway has answered a pull of at least length bytes."""
    deadline = time.monotonic() + wall
    while time.monotonic() < deadline:
        if any(r.get("reply_length", 0) >= length for r in server.must(cmd="gateway_log")["requests"]):
            return
        time.sleep(0.05)
    raise AssertionError("no pull of %d bytes" % length)


@pytest.mark.parametrize("case,hold", [("login", "pull_hold"), ("exec", "pull_hold"), ("async_login", "pull_hold"),
                                       ("behind", "pull_hold"), ("login", "begin_hold")])
def test_ctrl_c_ends_a_login_the_gateway_holds(zol_server, child, case, hold):
    zol_server.must(cmd="gateway", script={hold: 30})
    c = child(gateway_url(zol_server), case)
    assert c.must_read() == {"ready": 1}
    time.sleep(0.5)
    sent = time.monotonic()
    c.p.send_signal(signal.SIGINT)
    out = c.must_read()
    assert out["raised"] == "KeyboardInterrupt", out
    assert time.monotonic() - sent < 1.5, out
    # Nothing is left pending: the asynchronous login is finished, with 0.
    assert out["tasks"] == 0


def test_dripping_push_ends_within_the_request_time_out(zol_server, child):
    # The request whose push went out is never answered; the one after is.
    zol_server.script(replies={"513": [{"mode": "none"}, {}]})
    zol_server.must(cmd="gateway", script={})
    c = child(gateway_url(zol_server), "drip")
    assert c.must_read() == {"ready": 1}
    # The login's remove has had its answer: no push of before the drip is dripped (one would hold
    # the lane of cancels for its limit).
    zol_server.must(cmd="wait", name="remove", count=1)
    # Each push is answered one byte every half second: about 40 s for a whole answer.
    zol_server.must(cmd="gateway", script={"push_drip": 0.5})
    c.tell()
    out = c.must_read()
    # Three requests at once: the two that wait for the push session give up with their own
    # time-out as the one that holds it does. One that began a little later may still have time
    # left when the held push is given up: its push then goes out and it may be answered in time.
    answered = 0
    for error, message, elapsed in out["results"]:
        if (error, message) == (0, ""):
            answered += 1
            assert elapsed < 3.5, out
        else:
            assert (error, message) == (-3, "timeout."), out
            assert 1.9 < elapsed < 3.5, out
    assert answered < 3, out
    assert c.must_read() == {"ready": 1}
    zol_server.must(cmd="gateway", script={})
    c.tell()
    # The session goes on once the gateway answers again.
    assert c.must_read() == {"after": 0}
    # The push that held the session went out whole: the server has that request, and its
    # time-out cancels it there. Those behind it went out only when their time had not run out
    # as the held one was given up (then each gets its cancel as well); the last is the request
    # made afterwards, answered. A cancel waits its turn behind one whose answer the gateway
    # drips (up to the short push's limit of 2 s): the session must live until it goes, since
    # cancels are of no use once the session ended (its end ends the server's relay), and an
    # end drops the ones still queued.
    deadline = time.monotonic() + WALL
    while True:
        frames = zol_server.must(cmd="log")["frames"]
        asked = [f["vid"] for f in frames if f.get("kind") == 513]
        cancelled = [f["vid"] for f in frames if f.get("kind") == 514]
        removed = [f["vid"] for f in frames if f.get("name") == "remove" and f["vid"] in asked[:-1]]
        # Each ends with one cancel or, its answer taken, one remove: an answered request gets no
        # cancel; one whose answer came as its time ran out may get a remove instead.
        settled = (sorted(cancelled + removed) == sorted(asked[:-1])
                   and len(cancelled) <= len(asked) - 1 - answered)
        if (cancelled and settled) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert 2 <= len(asked) <= 4 and cancelled and settled, (asked, cancelled, removed, answered)
    c.tell()


def test_a_cancelled_await_ends_at_once_while_the_gateway_holds_pushes(zol_server, child):
    zol_server.script(replies={"513": {"mode": "none"}})
    zol_server.must(cmd="gateway", script={})
    c = child(gateway_url(zol_server), "cancel")
    assert c.must_read() == {"ready": 1}
    zol_server.must(cmd="wait", kind=513)
    zol_server.must(cmd="gateway", script={"push_drip": 0.5})
    c.tell()
    out = c.must_read()
    # The cancel frame goes out on its own time: the await does not wait for the gateway.
    assert out["elapsed"] < 0.5 and out["tasks"] == 0, out


def test_one_large_pull_is_not_kept(zol_server, child):
    zol_server.must(cmd="gateway", script={})
    c = child(gateway_url(zol_server), "large")
    assert c.must_read() == {"ready": 1}
    heartbeat = b"dBuG" + bytes(80)
    count = (32 << 20) // len(heartbeat)  # 32 MiB of heartbeats, all consumed
    zol_server.must(cmd="gateway", script={"inject_hex": heartbeat.hex(), "inject_repeat": count})
    pulled(zol_server, count * len(heartbeat))
    c.tell()
    out = c.must_read()
    assert out["errors"] == [0, 0], out
    assert out["growth"] < 16 << 20, out


def test_a_pull_of_refused_frames_ends_the_session_with_one_line(zol_server, child):
    zol_server.must(cmd="gateway", script={})
    c = child(gateway_url(zol_server), "bad")
    assert c.must_read() == {"ready": 1}
    junk = bytes(84)  # no frame header: the reader refuses it
    zol_server.must(cmd="gateway", script={"inject_hex": junk.hex(), "inject_repeat": 100000})
    pulled(zol_server, 84 * 100000)
    c.tell()
    out = c.must_read()
    # The reading ended there (the session with it); the next request begins a new one.
    assert out == {"ended": True, "after": 0, "logined": 1}, out
    assert len(zol_server.must(cmd="gateway_log")["requests"]) > 0
    refused = [line for line in c.lines if b"refused" in line]
    assert len(refused) == 1, refused[:3]


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_a_handler_logs_in_again_and_runs_a_request(zol_server, child, transport):
    zol_server.must(cmd="gateway", script={})
    c = child(gateway_url(zol_server) if transport == "gateway" else zol_server.port, "handlers")
    for kind in ("echo", "request"):
        assert c.must_read() == {"ready": 1}
        if kind == "echo":
            zol_server.must(cmd="push", kind=1025, text="again")
        else:
            zol_server.must(cmd="push", kind=1026, vid=61,
                            request={"CmdType": "rdo2", "CmdText": "Again", "CmdParam": {"$table": [[0, 1]]}})
        out = c.must_read()
        assert out == {"kind": kind, "handled": True, "seen": [0, [0, 1]], "after": 0}, out
    # Its answer belonged to the session its handler logged out of: it goes nowhere, never to the new
    # one under an id that one may use. A request of the new one, served behind it, is answered there.
    assert c.must_read() == {"ready": 1}
    conn = max(zol_server.must(cmd="connections")["connections"])
    zol_server.must(cmd="push", kind=1026, vid=62, conn=conn, request={"CmdType": "rdo2", "CmdText": "Plain"})
    assert [f["conn"] for f in zol_server.must(cmd="wait", kind=1026, vid=62)["frames"]] == [conn]
    frames = zol_server.must(cmd="log")["frames"]
    assert [f for f in frames if f.get("kind") == 1026 and f.get("vid") == 61] == []
    c.tell()
