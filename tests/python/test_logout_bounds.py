"""Ends that wait on nobody: `logout()`, `async_logout`, dropping the last reference (on a thread,
inside a coroutine, or by dropping a `Batch` that holds the client) return at once while the peer
holds what the ended session still owes it: a gateway that holds the session's `/end`, one that
holds each answer to a server request (three of them queued), and a TCP server that stops reading
while large answers wait to be written. A request waiting meanwhile ends at once with error 1, the
event loop is never stopped, a new session works at once, and the process still exits at once
(through a gateway that holds, once the exit's bound for gateway sessions has passed).
What the ended session still owes goes out on its own thread once the gateway takes it.

Each case runs in a child process; every step has a wall limit, so a wait the code should not make
fails the case instead of hanging the run."""
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(120)

WALL = 10  # seconds a child may take for any one step
HOLD = 30  # seconds the peer holds what it holds: far beyond every bound below
# A road must return within this, the loop's longest gap stay under it: far below HOLD, far above
# the few milliseconds a healthy end takes on a busy machine.
BOUND = 0.5
# The exit with an ended session's work still held: the healthy exit takes well under a second; a
# thread the exit has to wait for costs 5 s.
EXIT_BOUND = 3.0
# A peer that holds what an ended session owes (a gateway, or a TCP server that stopped reading)
# gets 5 s of the exit, and no more: far below HOLD.
OWED_EXIT_BOUND = 5.0 + EXIT_BOUND
ANSWERS = 3

CHILD = r"""
import asyncio, os, sys, threading, time
import pyZOL
from json_child import parent, say, threads_named

where, shape, road = sys.argv[1], sys.argv[2], sys.argv[3]
answers = int(sys.argv[4])

def make():
    if where.startswith("http"):
        return pyZOL.Client(where, "user", "pass", "", 0, "", "")
    return pyZOL.Client("user", "pass", "127.0.0.1", int(where))

handled = []
def answer(*args):
    handled.append(1)
    # Random bytes: compressing the answer leaves it as large as this.
    return os.urandom(8 << 20) if shape == "stopped" else 1

pyZOL.register_proc("Answer", answer)

box = [make()]
assert box[0].login() == 1

# A request the server never answers, waiting on another thread (the blocking roads only: the
# call holds a reference, so no drop could be the last one while it waits).
waiting = {}
def wait_one(c):
    r = c.exec("x", timeout=0)
    waiting["at"] = time.monotonic()
    waiting["r"] = [r.error(), r.message()]

waiter = None
batch = None
if road in ("logout", "async_logout", "finish"):
    waiter = threading.Thread(target=wait_one, args=(box[0],), daemon=True)
    waiter.start()
elif road == "batch_drop":
    batch = pyZOL.Batch(parallel=2)
    batch.exec(box[0], "x", key="k")
parent()  # the server has the request; the peer holds
if shape in ("answers", "stopped"):
    deadline = time.monotonic() + 5
    while len(handled) < answers and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.3)  # the answers are queued behind the held one
say(handled=len(handled))
parent()

async def ticked(step):
    gaps = []
    stop = False
    async def tick():
        last = time.monotonic()
        while not stop:
            await asyncio.sleep(0.001)
            now = time.monotonic()
            gaps.append(now - last)
            last = now
    ticker = asyncio.ensure_future(tick())
    await asyncio.sleep(0.2)
    gaps.clear()
    t0 = time.monotonic()
    await step()
    elapsed = time.monotonic() - t0
    await asyncio.sleep(0.2)
    stop = True
    await ticker
    return t0, elapsed, max(gaps)

gap = None
if road in ("logout", "finish"):
    t0 = time.monotonic()
    logged_out = box[0].logout()
    elapsed = time.monotonic() - t0
elif road == "drop":
    t0 = time.monotonic()
    box.clear()
    elapsed = time.monotonic() - t0
elif road == "batch_drop":
    box.clear()  # the batch holds the client
    t0 = time.monotonic()
    batch = None
    elapsed = time.monotonic() - t0
elif road == "async_logout":
    async def step():
        await box[0].async_logout()
    t0, elapsed, gap = asyncio.run(ticked(step))
elif road == "async_drop":
    async def step():
        box.clear()
    t0, elapsed, gap = asyncio.run(ticked(step))
out = {"elapsed": elapsed, "gap": gap}
if waiter is not None:
    waiter.join(5)
    out["waited"] = waiting.get("r")
    out["waited_after"] = waiting["at"] - t0 if "at" in waiting else None
if road == "finish":
    # What the ended session owes goes out on its own thread, which ends once it has. It names
    # itself once it runs, and lives a second at least (the gateway holds what it pushes that long):
    # seen first, then waited for.
    deadline = time.monotonic() + 30
    while not threads_named("http push") and time.monotonic() < deadline:
        time.sleep(0.005)
    out["thread_seen"] = threads_named("http push") > 0
    while threads_named("http push") and time.monotonic() < deadline:
        time.sleep(0.05)
    out["threads_left"] = threads_named("http push")
    out["finished_after"] = time.monotonic() - t0
else:
    # Another session works at once beside the ended one.
    c = box[0] if box else make()
    t1 = time.monotonic()
    logined = c.login()
    r = c.exec("return 1;", timeout=5000)
    out["again"] = [logined, r.error(), time.monotonic() - t1]
say(**out)
parent()
sys.exit(0)
"""


@pytest.fixture
def child():
    with children(lambda *args: JsonChild(CHILD, *args, ANSWERS, wall=WALL)) as start:
        yield start


def gateway_url(server):
    return "http://127.0.0.1:%d/gw" % server.gateway_port


def client_request(server, vid):
    server.must(cmd="push", kind=1026, vid=vid,
                request={"CmdType": "rdo2", "CmdText": "Answer", "CmdParam": {"$table": [[0, 1]]}})


def hold(server, shape, seconds):
    """Has the peer hold what the session owes it: its end, or its answers (the first one's push
    held, the others queued behind it), or, on TCP, the reading of the large answers."""
    if shape == "end":
        server.must(cmd="gateway", script={"pull_wait": 0.2, "end_hold": seconds})
        return
    if shape == "answers":
        server.must(cmd="gateway", script={"pull_wait": 0.2, "push_hold": seconds, "push_hold_kinds": ["answer"]})
    else:
        server.must(cmd="fault", action="stop_reading")
    for i in range(ANSWERS):
        client_request(server, 70 + i)


def start(zol_server, child, shape, road, seconds=HOLD):
    # The first exec is never answered, the next one is; without a waiting request, every one is.
    drop = road in ("drop", "async_drop")
    zol_server.script(replies={} if drop else {"513": [{"mode": "none"}, {}]})
    zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
    c = child(zol_server.port if shape == "stopped" else gateway_url(zol_server), shape, road)
    assert c.must_read() == {"ready": 1}
    if not drop:
        zol_server.must(cmd="wait", kind=513)
    hold(zol_server, shape, seconds)
    c.tell()
    assert c.must_read() == {"handled": ANSWERS if shape != "end" else 0}
    if shape == "answers":
        # The first answer's push is held at the gateway.
        zol_server.must(cmd="wait", kind=1026)
    assert c.must_read() == {"ready": 1}
    return c


ROADS = ["logout", "async_logout", "drop", "async_drop", "batch_drop"]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("shape", ["end", "answers", "stopped"])
def test_an_end_returns_at_once_whatever_the_peer_holds(zol_server, child, shape, road):
    c = start(zol_server, child, shape, road)
    c.tell()
    out = c.must_read()
    assert out["elapsed"] < BOUND, out
    if out["gap"] is not None:
        assert out["gap"] < BOUND, out
    if "waited" in out:
        assert out["waited"][0] == 1, out
        assert out["waited_after"] is not None and out["waited_after"] < BOUND, out
    logined, error, took = out["again"]
    assert (logined, error) == (1, 0) and took < 2.0, out
    assert c.must_read() == {"ready": 1}
    sent = time.monotonic()
    c.tell()
    c.p.wait(WALL)
    assert c.p.returncode == 0, b"\n".join(c.lines)
    assert time.monotonic() - sent < OWED_EXIT_BOUND


@pytest.mark.parametrize("shape", ["end", "answers"])
def test_what_the_ended_session_owes_goes_out_on_its_own_thread(zol_server, child, shape):
    # The gateway takes each held thing after 1 s: the answers, then the end.
    c = start(zol_server, child, shape, "finish", seconds=1)
    c.tell()
    out = c.must_read(WALL + 30)
    assert out["elapsed"] < BOUND and out["waited"][0] == 1, out
    assert out["thread_seen"] and out["threads_left"] == 0, out
    frames = zol_server.must(cmd="log")["frames"]
    expected = ANSWERS if shape == "answers" else 0
    assert len([f for f in frames if f.get("kind") == 1026]) == expected, frames
    ends = [r for r in zol_server.must(cmd="gateway_log")["requests"] if r["path"] == "/gw/end"]
    assert [r["status"] for r in ends] == [200], ends
    assert c.must_read() == {"ready": 1}
    c.tell()
    c.p.wait(WALL)
