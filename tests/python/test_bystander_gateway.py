"""A gateway that holds what the client pushes, or pulls whose body does not end, beside a
healthy bystander: a TCP client of a server of its own, in the same process, timing its execs.
No push the gateway holds (cancel, remove, an async request's) makes the bystander, the event
loop or the caller wait: each caller returns within its own time-out and the bystander's worst
wait stays under 0.5 s. A reply inside a pull that never ends is delivered as it arrives, and
the client's memory stays flat meanwhile. Each case runs in a child process with a wall limit."""
import subprocess
import time

import pytest

from json_child import JsonChild, children

pytestmark = pytest.mark.timeout(180)

WALL = 20  # seconds a child may take for any one step
# A held push that stalled a thread the bystander needs would hold it for the push's bound (2 s
# for a cancel or remove) or the hold (40 s); a healthy bystander waits only for the scheduler,
# up to 0.12 s seen on a busy 2-core machine with the sanitizer build beside.
BYSTANDER_WORST = 0.5
HOLD = 40  # seconds the gateway holds a push: longer than any wall here

CHILD = r"""
import asyncio, sys, threading, time
import pyZOL
from bystander import Bystander
from json_child import parent, rss, say
url, case, bystander_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
c = pyZOL.Client(url, "user", "pass", "", 0, "", "")

def timed(call):
    start = time.monotonic()
    out = call()
    return out, time.monotonic() - start

b = Bystander(bystander_port).start()
if case != "login":
    assert c.login() == 1
parent()
b.reset()
if case == "cancels":
    # Five requests time out together; their five cancels are held one after another.
    out = [None] * 5
    def run(i):
        r, elapsed = timed(lambda: c.exec("x%d" % i, timeout=500))
        out[i] = [r.error(), elapsed]
    threads = [threading.Thread(target=run, args=(i,)) for i in range(5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(3)  # the cancels are held meanwhile
    say(results=out)
elif case == "async_removes":
    async def main():
        out = []
        for _ in range(2):
            r, elapsed = await timed_async(c.async_exec("return 1;"))
            out.append([r.error(), elapsed])
        await asyncio.sleep(3)  # the removes are held meanwhile
        return out
    async def timed_async(aw):
        start = time.monotonic()
        r = await aw
        return r, time.monotonic() - start
    say(results=asyncio.run(main()))
elif case == "async_push":
    async def main():
        gaps = []
        async def ticker():
            last = time.monotonic()
            while True:
                await asyncio.sleep(0.01)
                now = time.monotonic()
                gaps.append(now - last)
                last = now
        tick = asyncio.ensure_future(ticker())
        start = time.monotonic()
        try:
            await asyncio.wait_for(c.async_exec("slow"), 2.0)
            outcome = "returned"
        except asyncio.TimeoutError:
            outcome = "timeout"
        elapsed = time.monotonic() - start
        await asyncio.sleep(1)
        tick.cancel()
        return outcome, elapsed, max(gaps), len(c.task_list())
    outcome, elapsed, gap, tasks = asyncio.run(main())
    say(outcome=outcome, elapsed=elapsed, gap=gap, tasks=tasks)
elif case == "exec":
    r, elapsed = timed(lambda: c.exec("return 1;", timeout=2000))
    time.sleep(2)  # its remove is held meanwhile
    say(results=[[r.error(), elapsed]])
elif case == "login":
    ok, elapsed = timed(c.login)
    time.sleep(2)  # the login's remove is held meanwhile
    say(results=[[ok - 1, elapsed]])
elif case == "batch":
    batch = pyZOL.Batch(2)
    start = time.monotonic()
    for i in range(3):
        batch.exec(c, "return %d;" % i, key="k%d" % i)
    out = []
    for r in batch:
        out.append([r.error(), time.monotonic() - start])
    time.sleep(2)  # the removes are held meanwhile
    say(results=out)
elif case == "stream":
    before = rss()
    r, elapsed = timed(lambda: c.exec("return 1;", timeout=20000))
    peak = rss()
    for _ in range(30):  # the pull goes on meanwhile
        time.sleep(0.1)
        peak = max(peak, rss())
    say(results=[[r.error(), elapsed]], growth=peak - before)
say(bystander=b.stop())
"""


@pytest.fixture(scope="module")
def bystander_server():
    from harness import LoopbackServer

    server = LoopbackServer()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def run(zol_server, bystander_server):
    with children(lambda *args: JsonChild(CHILD, *args, wall=WALL, stderr=subprocess.DEVNULL)) as child:

        def start(case, gateway_script, server_script=None, ready=None):
            bystander_server.must(cmd="reset")
            zol_server.must(cmd="gateway", script={"pull_wait": 0.2})
            if server_script:
                zol_server.script(**server_script)
            url = "http://127.0.0.1:%d/gw" % zol_server.gateway_port
            c = child(url, case, bystander_server.port)
            assert c.must_read() == {"ready": 1}
            zol_server.must(cmd="gateway", script=gateway_script)
            if ready:
                ready()
            c.tell()
            out = c.must_read()
            out.update(c.must_read())
            return out

        yield start


def frames(server, kind):
    return [f["vid"] for f in server.must(cmd="log")["frames"] if f.get("kind") == kind]


def held(kinds):
    return {"pull_wait": 0.2, "push_hold": HOLD, "push_hold_kinds": kinds}


@pytest.mark.parametrize("case,kinds,server_script,limit", [
    # Each exec ends on its time-out of 0.5 s; its cancel waits in the session's queue.
    ("cancels", ["cancel"], {"replies": {"513": {"mode": "none"}}}, 1.5),
    # Answered at once: the await does not wait for the remove that follows.
    ("async_removes", ["remove"], None, 1.0),
    ("exec", ["remove"], None, 1.0),
    # The login's remove is held: the login is over once its reply came.
    ("login", ["remove"], None, 2.0),
    ("batch", ["remove"], None, 2.0),
])
def test_held_pushes_delay_neither_the_caller_nor_the_bystander(zol_server, run, case, kinds, server_script, limit):
    out = run(case, held(kinds), server_script)
    expected = -3 if case == "cancels" else 0
    for error, elapsed in out["results"]:
        assert error == expected and elapsed < limit, out
    assert out["bystander"]["worst"] < BYSTANDER_WORST and not out["bystander"]["errors"], out
    if case == "cancels":
        # Each request that went out gets its one cancel (the first is held, the rest queued).
        asked = frames(zol_server, 513)
        assert len(asked) == 5, asked
        deadline = time.monotonic() + 5
        while not frames(zol_server, 514) and time.monotonic() < deadline:
            time.sleep(0.05)
        cancelled = frames(zol_server, 514)
        assert cancelled and set(cancelled) <= set(asked) and len(set(cancelled)) == len(cancelled), cancelled


def test_a_held_async_push_leaves_the_loop_free_and_wait_for_on_time(zol_server, run):
    out = run("async_push", held(["request"]), {"replies": {"513": {"mode": "none"}}})
    assert out["outcome"] == "timeout" and 1.9 < out["elapsed"] < 3.0, out
    assert out["gap"] < 0.5 and out["tasks"] == 0, out
    assert out["bystander"]["worst"] < BYSTANDER_WORST, out
    # Its body went out whole before the gateway held the answer: one cancel follows it.
    asked = frames(zol_server, 513)
    deadline = time.monotonic() + 5
    while not frames(zol_server, 514) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert len(asked) == 1 and frames(zol_server, 514) == asked, (asked, frames(zol_server, 514))


@pytest.mark.parametrize("shape", ["chunk", "length", "heartbeats"])
def test_a_reply_inside_an_endless_pull_comes_at_once(zol_server, run, shape):
    def streaming():
        deadline = time.monotonic() + WALL
        while not any(r.get("stream") for r in zol_server.must(cmd="gateway_log")["requests"]):
            assert time.monotonic() < deadline, "no endless pull began"
            time.sleep(0.05)

    out = run("stream", {"pull_wait": 0.2, "pull_stream": shape, "pull_stream_wall": 30}, ready=streaming)
    [[error, elapsed]] = out["results"]
    assert error == 0 and elapsed < 1.0, out
    assert out["growth"] < 16 << 20, out
    assert out["bystander"]["worst"] < BYSTANDER_WORST, out
