"""Asynchronous operations as asyncio expects them: an Awaitable is a coroutine that
asyncio.create_task takes; a cancelled await (task.cancel(), a wait_for time-out, Ctrl-C under
asyncio.run, a closed coroutine) gives up on its request with one cancel frame and leaves the
task table at once; an idle await sleeps in the loop instead of polling it. An awaited login that
Ctrl-C ends (a gateway's on the loop's thread too) leaves last_error() saying it was interrupted, one
given up otherwise leaves it as the login began."""
import asyncio
import collections.abc
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import pyZOL
from json_child import JsonChild, child_env, children, watched

pytestmark = pytest.mark.timeout(60)


def run(coro, limit=20):
    return asyncio.run(asyncio.wait_for(coro, limit))


def cancels(server, vid):
    """The cancel frames the server got for vid, after time for a second one to arrive."""
    server.must(cmd="wait", kind=514, vid=vid)
    time.sleep(0.2)
    return [f for f in server.must(cmd="log")["frames"] if f.get("kind") == 514 and f.get("vid") == vid]


# How each cancellable request starts, and the frame kind it is sent as.
STARTS = {
    "exec": (lambda c: c.async_exec("slow"), 513),
    "call": (lambda c: c.async_call("f", 1), 513),
    "query": (lambda c: c.async_query("SH600000", "日线", 20240101, 20240110), 513),
    "download": (lambda c: c.async_download(0x100, "k"), 257),
    "upload": (lambda c: c.async_upload(0x100, "k", 1), 258),
}


def test_an_awaitable_is_a_coroutine_for_create_task(zol_server, logged):
    a = logged.async_exec("return 1;")
    assert isinstance(a, collections.abc.Coroutine) and asyncio.iscoroutine(a)

    async def main():
        t = asyncio.create_task(a)
        return await t

    r = run(main())
    assert r.error() == 0
    # Built from Python it has nothing to await, also through send.
    with pytest.raises(RuntimeError):
        pyZOL.Awaitable().send(None)


@pytest.mark.parametrize("name", sorted(STARTS))
def test_a_cancelled_task_cancels_its_request_once(zol_server, logged, name):
    start, kind = STARTS[name]
    zol_server.script(replies={str(kind): {"mode": "none"}})

    async def main():
        t = asyncio.create_task(start(logged))
        vid = None
        for _ in range(200):
            await asyncio.sleep(0.01)
            sent = [f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == kind]
            if sent:
                vid = sent[0]["vid"]
                break
        assert vid is not None and len(logged.task_list()) == 1
        t.cancel()
        with pytest.raises(asyncio.CancelledError):
            await t
        # Left the table before the cancellation reached the awaiting code.
        assert logged.task_list() == []
        return vid

    vid = run(main())
    assert len(cancels(zol_server, vid)) == 1


def test_a_wait_for_time_out_cancels_the_request(zol_server, logged):
    zol_server.script(replies={"513": {"mode": "none"}})

    async def main():
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(logged.async_exec("slow"), 0.2)
        assert logged.task_list() == []

    run(main())
    vid = zol_server.must(cmd="wait", kind=513)["frames"][0]["vid"]
    assert len(cancels(zol_server, vid)) == 1


def test_a_closed_coroutine_cancels_and_a_thrown_exception_is_raised(zol_server, logged):
    zol_server.script(replies={"513": {"mode": "none"}})
    a = logged.async_exec("slow")
    assert a.__next__() is None  # pending, polled: no loop runs here
    assert len(logged.task_list()) == 1
    with pytest.raises(ValueError, match="stop"):
        a.throw(ValueError("stop"))
    assert logged.task_list() == []
    with pytest.raises(RuntimeError):
        a.__next__()  # nothing left to await
    vid = zol_server.must(cmd="wait", kind=513)["frames"][0]["vid"]
    assert len(cancels(zol_server, vid)) == 1
    b = logged.async_exec("slow")
    b.close()
    assert logged.task_list() == []
    with pytest.raises(KeyError):
        b.throw(KeyError)  # a class is raised as a generator raises it


def test_a_reply_or_deadline_ends_the_await_and_others_stay_untouched(zol_server, logged):
    zol_server.script(replies={"513": [{"delay": 0.3}, {"mode": "none"}, {"delay": 0.1}]})

    async def main():
        slow = asyncio.create_task(logged.async_exec("a"))
        never = asyncio.create_task(logged.async_exec("b", timeout=400))
        quick = asyncio.create_task(logged.async_exec("c"))
        return await asyncio.gather(slow, never, quick)

    start = time.monotonic()
    a, b, c = run(main())
    assert (a.error(), c.error()) == (0, 0)
    assert (b.error(), b.message()) == (-3, "timeout")
    assert 0.38 <= time.monotonic() - start < 3
    assert logged.task_list() == []


def test_an_idle_await_costs_almost_no_cpu(zol_server, logged):
    zol_server.script(replies={"513": {"delay": 1.0}})

    async def main():
        cpu, wall = time.process_time(), time.monotonic()
        r = await logged.async_exec("x")
        return r, time.process_time() - cpu, time.monotonic() - wall

    r, cpu, wall = run(main())
    assert r.error() == 0 and wall >= 0.95
    # Polling every iteration burnt a whole core; sleeping in the selector costs milliseconds.
    assert cpu < 0.2, cpu


def test_many_concurrent_awaits(zol_server, logged):
    async def main():
        rs = await asyncio.gather(*[logged.async_exec("return %d;" % i) for i in range(300)])
        return rs

    rs = run(main())
    assert [r.error() for r in rs] == [0] * 300
    assert logged.task_list() == []


def test_ctrl_c_under_asyncio_run_cancels_the_request(zol_server):
    child = r"""
import asyncio, json, signal, sys
import pyZOL
from json_child import signals_wake_asyncio_loops
signal.signal(signal.SIGINT, signal.default_int_handler)  # even where this run inherited it ignored
signals_wake_asyncio_loops()  # the loop is asleep when Ctrl-C comes
c = pyZOL.Client("user", "pass", "127.0.0.1", int(sys.argv[1]))
assert c.login() == 1
async def main():
    print("ready", flush=True)
    return await c.async_exec("slow")
try:
    asyncio.run(main())
    out = {"raised": None}
except BaseException as e:
    out = {"raised": type(e).__name__}
out["tasks"] = len(c.task_list())
print(json.dumps(out), flush=True)
sys.stdin.readline()
"""
    zol_server.script(replies={"513": {"mode": "none"}})
    p = subprocess.Popen([sys.executable, "-c", child, str(zol_server.port)], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True, env=child_env())
    try:
        assert p.stdout.readline().strip() == "ready"
        vid = zol_server.must(cmd="wait", kind=513)["frames"][0]["vid"]
        p.send_signal(signal.SIGINT)
        out = json.loads(p.stdout.readline())
        assert out == {"raised": "KeyboardInterrupt", "tasks": 0}
        assert len(cancels(zol_server, vid)) == 1
    finally:
        p.stdin.close()
        try:
            p.wait(10)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()


HOLD = 10.0  # seconds the server holds the first login's reply
INTERRUPTED = [-1, "login interrupted."]

# The child of one awaited login: the client made on the transport the case names, the road run
# under asyncio.run once the parent says so, what it ended with reported, then a login again.
AWAITED_LOGIN = r"""
import asyncio, signal, sys, threading, time
import pyZOL
from json_child import parent, say, signals_wake_asyncio_loops

signal.signal(signal.SIGINT, signal.default_int_handler)  # even where this run inherited it ignored
signals_wake_asyncio_loops()  # a TCP login's loop, or a swallowing task's, is asleep when Ctrl-C comes
where, road = sys.argv[1], sys.argv[2]
if where.startswith("http"):
    a = pyZOL.AsyncClient(where, "user", "pass", "", 0, "", "")
else:
    a = pyZOL.AsyncClient("user", "pass", "127.0.0.1", int(where))
c = a.c

async def awaiting():
    return await c.async_login()

async def cancelled():
    t = asyncio.create_task(c.async_login())
    await asyncio.sleep(0.5)
    t.cancel()
    try:
        return await t
    except asyncio.CancelledError:
        return "cancelled"

async def timed_out():
    try:
        return await asyncio.wait_for(c.async_login(), 0.5)
    except asyncio.TimeoutError:
        return "timed out"

async def swallow_ctrl_c():
    # The run's first Ctrl-C cancels this task while it sleeps; it goes on as if nothing happened.
    try:
        say(sleeping=1)
        await asyncio.sleep(30)
    except asyncio.CancelledError:
        asyncio.current_task().uncancel()

async def timed_out_after_swallowed_ctrl_c():
    await swallow_ctrl_c()
    return await timed_out()

async def awaiting_after_swallowed_ctrl_c():
    await swallow_ctrl_c()
    return await awaiting()

roads = {
    "async_login": lambda: c.async_login(),
    "AsyncClient.login": lambda: a.login(),
    "coroutine": awaiting,
    "cancel": cancelled,
    "wait_for": timed_out,
    "wait_for after a swallowed Ctrl-C": timed_out_after_swallowed_ctrl_c,
    "coroutine after a swallowed Ctrl-C": awaiting_after_swallowed_ctrl_c,
}
def say_when_running():
    # The run's own Ctrl-C handler is in place: a Ctrl-C from now on is the run's. (An awaitable
    # made before the run sends its login before the run has begun.)
    while signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        time.sleep(0.002)
    say(running=1)

if parent() == "say when running":
    threading.Thread(target=say_when_running, daemon=True).start()
try:
    out = {"result": asyncio.run(roads[road]())}
except BaseException as e:
    out = {"raised": type(e).__name__}
say(last=c.last_error(), logined=c.is_logined(), tasks=len(c.task_list()), **out)
say(later=c.login(), last=c.last_error())
"""


@pytest.fixture
def awaited_login(zol_server):
    """start(transport, road): the child of one awaited login against zol_server, which holds the
    reply to the first login HOLD s and answers the next at once."""
    zol_server.script(replies={"1": [{"delay": HOLD}, {}]})

    def make(transport, road):
        where = zol_server.port if transport == "tcp" else "http://127.0.0.1:%d/gw" % zol_server.gateway_port
        return JsonChild(AWAITED_LOGIN, where, road, wall=3 * HOLD)

    with children(make) as start:
        yield start


@pytest.mark.parametrize("road", ["async_login", "AsyncClient.login", "coroutine"])
@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_ctrl_c_under_asyncio_run_ends_an_awaited_login_as_interrupted(zol_server, awaited_login, transport, road):
    # A gateway's login runs on the loop's thread inside async_login: Ctrl-C ends it there too.
    child = awaited_login(transport, road)
    assert child.must_read() == {"ready": 1}
    if transport == "tcp":
        # A TCP login sends its frame from the "io" thread, before the run may have begun.
        child.tell("say when running")
        assert child.must_read() == {"running": 1}
    else:
        child.tell()
    zol_server.must(cmd="wait", kind=1)  # the login waits for its reply
    sent = time.monotonic()
    child.p.send_signal(signal.SIGINT)
    out = child.must_read()
    ended = time.monotonic() - sent
    # At once (healthy: within a step of 0.1 s), long before the held reply would have come.
    assert ended < HOLD / 3, (out, ended)
    assert out == {"raised": "KeyboardInterrupt", "last": INTERRUPTED, "logined": 0, "tasks": 0}, out
    assert child.must_read() == {"later": 1, "last": [0, ""]}


@pytest.mark.parametrize("road", ["cancel", "wait_for", "wait_for after a swallowed Ctrl-C"])
def test_an_awaited_login_given_up_without_ctrl_c_is_cancelled_not_interrupted(zol_server, awaited_login, road):
    child = awaited_login("tcp", road)
    assert child.must_read() == {"ready": 1}
    child.tell()
    if road.endswith("swallowed Ctrl-C"):
        assert child.must_read() == {"sleeping": 1}
        child.p.send_signal(signal.SIGINT)
    out = child.must_read()
    # The client's last error stays as the login left it when it began.
    result = "cancelled" if road == "cancel" else "timed out"
    assert out == {"result": result, "last": [0, ""], "logined": 0, "tasks": 0}, out
    assert child.must_read() == {"later": 1, "last": [0, ""]}


def test_a_gateway_login_after_a_swallowed_ctrl_c_goes_on(zol_server, awaited_login):
    # Only a Ctrl-C that comes while the gateway's login waits on the loop's thread ends it.
    zol_server.script(replies={})
    child = awaited_login("gateway", "coroutine after a swallowed Ctrl-C")
    assert child.must_read() == {"ready": 1}
    child.tell()
    assert child.must_read() == {"sleeping": 1}
    child.p.send_signal(signal.SIGINT)
    assert child.must_read() == {"result": 1, "last": [0, ""], "logined": 1, "tasks": 0}


def test_each_loop_wakes_through_one_descriptor_released_with_the_loop(zol_server, logged):
    import gc
    import os

    def fds():
        return len(os.listdir("/proc/self/fd"))

    zol_server.script(replies={"513": {"delay": 0.01}})  # the replies come after the first step

    async def two():
        a, b = await asyncio.gather(logged.async_exec("return 1;"), logged.async_exec("return 2;"))
        return a.error() + b.error()

    assert asyncio.run(two()) == 0
    gc.collect()
    before = fds()
    for _ in range(100):
        assert asyncio.run(two()) == 0
    gc.collect()
    # A loop's own selector and self-pipe are released with it; so is its wake descriptor.
    assert fds() - before < 5


ABANDONED_LOGIN = r"""
import asyncio, json, sys
import pyZOL
port, how = int(sys.argv[1]), sys.argv[2]
c = pyZOL.Client("user", "pass", "127.0.0.1", port)
async def main():
    if how == "wait_for":
        try:
            await asyncio.wait_for(c.async_login(), 0.3)
        except asyncio.TimeoutError:
            pass
    elif how == "cancel":
        t = asyncio.create_task(c.async_login())
        await asyncio.sleep(0.3)
        assert len(c.task_list()) == 1
        t.cancel()
        try:
            await t
        except asyncio.CancelledError:
            pass
    else:
        a = c.async_login()
        await asyncio.sleep(0.3)
        a.close()
    out = {"tasks": len(c.task_list())}
    await asyncio.sleep(1.2)  # past the login reply, which comes after 1 s
    out["late"] = [c.is_logined(), len(c.task_list())]
    return out
out = asyncio.run(main())
out["login"] = c.login()
print(json.dumps(out), flush=True)
"""


@pytest.mark.parametrize("how", ["wait_for", "cancel", "close"])
def test_an_abandoned_async_login_leaves_the_table_and_its_connection(zol_server, how):
    # The first login answers after 1 s; the await gives up at 0.3 s.
    zol_server.script(replies={"1": [{"delay": 1.0}, {}]})
    done = subprocess.run([sys.executable, "-c", ABANDONED_LOGIN, str(zol_server.port), how],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    # Gone from the table at once; the late reply logs nothing in; a later login opens a fresh connection.
    assert json.loads(done.stdout) == {"tasks": 0, "late": [0, 0], "login": 1}
    first = zol_server.must(cmd="wait", kind=1, count=2)["frames"][0]["conn"]
    zol_server.must(cmd="wait", name="closed", conn=first)


DROPPED_LOGINS = r"""
import gc, json, sys
import pyZOL
port, order = int(sys.argv[1]), sys.argv[2]

def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

def rounds(n):
    for _ in range(n):
        c = pyZOL.Client("user", "pass", "127.0.0.1", port)
        a = c.async_login()
        if order == "awaitable first":
            del a, c
        else:
            del c, a

rounds(500)  # the first connections, threads and buffers of the process
gc.collect()
before = rss_kib()
rounds(10000)
gc.collect()
print(json.dumps({"grew_kib": rss_kib() - before}), flush=True)
"""


@pytest.mark.parametrize("order", ["awaitable first", "client first"])
def test_ten_thousand_dropped_logins_leave_memory_flat(zol_server, order):
    # A server that never answers a login: each attempt is connected, or connecting, when dropped.
    zol_server.script(replies={"1": {"mode": "none"}})
    done = subprocess.run([sys.executable, "-c", DROPPED_LOGINS, str(zol_server.port), order],
                          capture_output=True, text=True, timeout=50)
    assert done.returncode == 0, done.stderr
    # Attempts piling up held about 10 KiB a login (some 90 MiB here); one attempt holds ~40 KiB.
    assert json.loads(done.stdout)["grew_kib"] < 16 * 1024


GIVEN_UP_LOGIN = r"""
import asyncio, gc, json, sys
import pyZOL
port, how = int(sys.argv[1]), sys.argv[2]
c = pyZOL.Client("user", "pass", "127.0.0.1", port)

async def main():
    global c
    loop = asyncio.get_running_loop()
    a = c.async_login()
    t = None
    if how == "cancel":
        t = asyncio.ensure_future(a)
    elif how == "wait_for":
        t = asyncio.ensure_future(asyncio.wait_for(a, 60))
    print(json.dumps({"started": 1}), flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)  # the server has the login frame
    if t is not None:
        t.cancel()  # for wait_for, the cancellation its time-out makes
        try:
            await t
        except asyncio.CancelledError:
            pass
    elif how == "close":
        a.close()
    elif how == "drop":
        del a
    else:
        del a, c
        c = None
    gc.collect()
    print(json.dumps({"given_up": 1}), flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)  # the server saw the connection close
    return None if c is None else [c.is_logined(), len(c.task_list()), c.login()]

print(json.dumps({"after": asyncio.run(main())}), flush=True)
"""


def closed_within(server, conn, seconds):
    """Whether the server logs conn closed within about seconds (its waits last 5 s each)."""
    deadline = time.monotonic() + seconds
    while True:
        if server.control(cmd="wait", name="closed", conn=conn).get("ok"):
            return True
        if time.monotonic() >= deadline:
            return False


@pytest.mark.parametrize("how", ["cancel", "wait_for", "close", "drop", "client"])
def test_a_given_up_login_closes_its_connection_long_before_the_late_reply(zol_server, how):
    # The first login would be answered after 30 s; giving up on it closes its connection at once.
    zol_server.script(replies={"1": [{"delay": 30.0}, {}]})
    with watched(GIVEN_UP_LOGIN, zol_server.port, how, seconds=50) as child:
        assert json.loads(child.stdout.readline()) == {"started": 1}
        first = zol_server.must(cmd="wait", kind=1)["frames"][0]["conn"]
        child.stdin.write("\n")
        child.stdin.flush()
        assert json.loads(child.stdout.readline()) == {"given_up": 1}
        # Well before the reply's 30 s.
        assert closed_within(zol_server, first, 10), "the given-up login's connection is still open"
        child.stdin.write("\n")
        child.stdin.flush()
        after = json.loads(child.stdout.readline())["after"]
        # Nothing logged in, nothing left in the table; a later login opens a fresh connection.
        assert after == (None if how == "client" else [0, 0, 1])
        assert child.wait(20) == 0


# Run in a network and mount namespace of its own: only a loopback device, and a resolver
# configuration naming a name server on it that hears every query and answers none, so each
# name takes RES_OPTIONS' 3 s to resolve and no real name server is ever asked.
SLOW_NAME = r"""
import asyncio, contextlib, json, socket, sys, time
from own_names import name_socket
silent = name_socket()
print(json.dumps({"ready": 1}), flush=True)
import pyZOL
how = sys.argv[1]

async def main():
    gaps, stop = [], []
    async def ticker():
        last = time.monotonic()
        while not stop:
            await asyncio.sleep(0.01)
            now = time.monotonic()
            gaps.append(now - last)
            last = now
    tick = asyncio.create_task(ticker())
    c = pyZOL.Client("user", "pass", "zol-slow-name.invalid", 443)
    out = {"tables": [], "drops": []}
    if how == "many":
        # More given up than may wind down at once: a later login to an address waits for them
        # (until the resolver is done with the name), then connects.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        listener.setblocking(False)
        first = time.monotonic()
        for _ in range(80):
            a = c.async_login()
            await asyncio.sleep(0.01)  # its name waits for the resolver behind the first
            begun = time.monotonic()
            del a
            out["drops"].append(time.monotonic() - begun)
        out["tables"].append(len(c.task_list()))
        d = pyZOL.Client("user", "pass", "127.0.0.1", listener.getsockname()[1])
        t = asyncio.ensure_future(d.async_login())
        accepted, _ = await asyncio.wait_for(asyncio.get_running_loop().sock_accept(listener), 20)
        out["connected_after"] = time.monotonic() - first
        accepted.close()
        t.cancel()
    for _ in range(3 if how != "many" else 0):
        a = c.async_login()
        t = asyncio.ensure_future(a) if how == "cancel" else None
        await asyncio.sleep(0.3)  # the name is still being resolved
        begun = time.monotonic()
        if how == "drop":
            del a
        elif how == "close":
            a.close()
        elif how == "cancel":
            t.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await t
        else:
            del c
        out["drops"].append(time.monotonic() - begun)
        if how == "client":
            del a
            c = pyZOL.Client("user", "pass", "zol-slow-name.invalid", 443)
        out["tables"].append(len(c.task_list()))
        await asyncio.sleep(0.1)
    stop.append(1)
    await tick
    out["gap"] = max(gaps)
    return out

print(json.dumps(asyncio.run(main())), flush=True)
"""


def with_own_name_server(tmp_path, script, arg, seconds, wall):
    """What script printed after its ready line, run in a namespace of its own with the resolver
    asking 127.0.0.1 and waiting up to seconds for an answer."""
    from own_names import own_namespace

    # The script's helpers (own_names.py) stand beside this file.
    path = os.pathsep.join(filter(None, [os.path.dirname(os.path.abspath(__file__)), os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, PYTHONPATH=path)
    try:
        child = subprocess.Popen([*own_namespace(tmp_path, seconds), sys.executable, "-c", script, arg],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    except FileNotFoundError:
        pytest.skip("no unshare to give the test a name server of its own")
    try:
        out, err = child.communicate(timeout=wall)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail("the child hung: " + err[-2000:])
    lines = out.splitlines()
    if not lines or json.loads(lines[0]) != {"ready": 1}:
        pytest.skip("no namespace for a name server of the test's own: " + err[-500:])
    assert child.returncode == 0, err
    return json.loads(lines[1])


@pytest.mark.parametrize("how", ["drop", "close", "cancel", "client", "many"])
def test_a_login_given_up_during_slow_name_resolution_never_stalls_the_loop(tmp_path, how):
    got = with_own_name_server(tmp_path, SLOW_NAME, how, 3, 40)
    # Each give-up waited about 1 s for the resolver on the loop's thread; now it only starts the abort.
    assert max(got["drops"]) < 0.25, got
    assert got["gap"] < 0.25, got
    # The operation left the table at once, every time.
    assert got["tables"] == ([0] if how == "many" else [0, 0, 0]), got
    if how == "many":
        # Not before the resolver is done with the first name, 3 s after it began; then at once.
        assert 2.5 < got["connected_after"] < 15, got


HELD_REPLY_LOGINS = r"""
import asyncio, contextlib, gc, json, sys, time
import pyZOL
port, n = int(sys.argv[1]), int(sys.argv[2])
c = pyZOL.Client("user", "pass", "127.0.0.1", port)

async def main():
    loop = asyncio.get_running_loop()
    for i in range(n):
        a = c.async_login()
        t = asyncio.ensure_future(a) if i % 3 == 0 else None
        print(json.dumps({"started": i}), flush=True)
        # The server has this login's frame (its reply is held), or gave up waiting for it.
        await loop.run_in_executor(None, sys.stdin.readline)
        if t is not None:
            t.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await t
        elif i % 3 == 1:
            a.close()
        else:
            del a
            gc.collect()
    begun = time.monotonic()
    try:
        logined = await asyncio.wait_for(c.async_login(), 10)
    except asyncio.TimeoutError:
        logined = None
    return {"login": logined, "seconds": time.monotonic() - begun, "tables": len(c.task_list())}

print(json.dumps(asyncio.run(main())), flush=True)
"""


def test_logins_given_up_while_their_replies_are_awaited_leave_no_slot_taken(zol_server):
    # More than the 64 attempts that may wind down at once: each is connected and its login frame
    # at the server (which holds the reply) when it is given up, so nothing of it winds down.
    n = 65
    zol_server.script(replies={"1": [{"mode": "none"}] * n + [{}]})
    with watched(HELD_REPLY_LOGINS, zol_server.port, n, seconds=50) as child:
        reached = []
        for i in range(n):
            assert json.loads(child.stdout.readline()) == {"started": i}
            reached.append(zol_server.control(cmd="wait", kind=1, count=i + 1)["count"])
            child.stdin.write("\n")
            child.stdin.flush()
        got = json.loads(child.stdout.readline())
        # Every attempt reached the server, the 65th too; then a fresh login is answered at once.
        assert reached == list(range(1, n + 1))
        assert got["login"] == 1 and got["tables"] == 0, got
        assert got["seconds"] < 3, got
        assert child.wait(20) == 0


# As SLOW_NAME, with a name server that holds every query until the script lets it answer (no
# such name): the first name's resolution, and every given-up login queued behind it, winds down
# only then.
HELD_NAME = r"""
import asyncio, json, socket, sys, threading, time
from own_names import Listener, name_socket
names = name_socket()
print(json.dumps({"ready": 1}), flush=True)
import pyZOL
given_up = int(sys.argv[1])
asked, release = threading.Event(), threading.Event()

def name_server():
    held = []
    while True:
        query, peer = names.recvfrom(4096)
        if query:
            asked.set()
            held.append((query, peer))
        if not release.is_set():
            continue
        for query, peer in held:
            end = query.index(b"\0", 12) + 5  # the question: its name and its type and class
            names.sendto(query[:2] + b"\x81\x83" + query[4:6] + bytes(6) + query[12:end], peer)
        held = []

threading.Thread(target=name_server, daemon=True).start()
listener = Listener()
port, accepted = listener.port, listener.accepted

async def main():
    loop = asyncio.get_running_loop()
    c = pyZOL.Client("user", "pass", "zol-held-name.invalid", 443)
    a = c.async_login()
    if not await loop.run_in_executor(None, asked.wait, 10):
        return {"asked": False}
    del a  # held in the resolver
    for _ in range(given_up - 1):
        a = c.async_login()
        # Its name is queued behind the held one.
        if not await listener.steps_taken_up():
            return {"asked": True, "taken_up": False}
        del a
    out = {"asked": True, "tables": len(c.task_list())}
    # A login to an address, while that many given-up attempts wind down.
    d = pyZOL.Client("user", "pass", "127.0.0.1", port)
    t = asyncio.ensure_future(d.async_login())
    begun = time.monotonic()
    out["connected_while_held"] = await accepted(1.0)
    out["held_seconds"] = time.monotonic() - begun
    release.set()
    names.sendto(b"", ("127.0.0.1", 53))  # wakes the name server for what it holds
    begun = time.monotonic()
    out["connected_after_answer"] = await accepted(10) if not out["connected_while_held"] else None
    out["after_answer_seconds"] = time.monotonic() - begun
    t.cancel()
    return out

print(json.dumps(asyncio.run(main())), flush=True)
"""


@pytest.mark.parametrize("given_up", [63, 64])
def test_up_to_64_given_up_logins_wind_down_at_once_and_a_later_login_waits_for_them(tmp_path, given_up):
    got = with_own_name_server(tmp_path, HELD_NAME, str(given_up), 30, 45)
    assert got["asked"] and got["tables"] == 0, got
    if given_up < 64:
        # Room for one more: the login connects at once, the resolver still held.
        assert got["connected_while_held"], got
    else:
        # The bound is reached: the login waits until a given-up attempt ends, then connects.
        assert not got["connected_while_held"], got
        assert got["connected_after_answer"], got


# As HELD_NAME, with two names the name server holds until the parent lets each go (no such
# name): given-up logins on the first name, one live login on the second queued right behind the
# first given-up one, then the other given-up ones. Letting the first name go winds down one
# given-up attempt; the others wait behind the live login, held on the second name.
HELD_NAMES = r"""
import asyncio, json, socket, sys, threading, time
from own_names import Listener, name_socket
names = name_socket()
print(json.dumps({"ready": 1}), flush=True)
import pyZOL
given_up = int(sys.argv[1])
FIRST, SECOND = "zol-held-a.invalid", "zol-held-b.invalid"
asked = {FIRST: threading.Event(), SECOND: threading.Event()}
released = set()
lock = threading.Lock()

def question(query):
    labels, i = [], 12
    while query[i]:
        labels.append(query[i + 1:i + 1 + query[i]].decode())
        i += 1 + query[i]
    return ".".join(labels), i + 5  # the name, and the end of the question (type and class)

def name_server():
    held = []
    while True:
        query, peer = names.recvfrom(4096)
        if query:
            held.append((query, peer))
        keep = []
        for query, peer in held:
            name, end = question(query)
            if name in asked:
                asked[name].set()
            with lock:
                go = name in released
            if go:
                names.sendto(query[:2] + b"\x81\x83" + query[4:6] + bytes(6) + query[12:end], peer)
            else:
                keep.append((query, peer))
        held = keep

def release(name):
    with lock:
        released.add(name)
    names.sendto(b"", ("127.0.0.1", 53))  # wakes the name server for what it holds

threading.Thread(target=name_server, daemon=True).start()
listener = Listener()
port, accepted = listener.port, listener.accepted

async def main():
    loop = asyncio.get_running_loop()
    c = pyZOL.Client("user", "pass", FIRST, 443)
    live = pyZOL.Client("user", "pass", SECOND, 443)
    a = c.async_login()
    if not await loop.run_in_executor(None, asked[FIRST].wait, 10):
        return {"asked": False}
    del a  # held in the resolver
    held_live = asyncio.ensure_future(live.async_login())
    await asyncio.sleep(0)  # the task begins its login
    if not await listener.steps_taken_up():  # queued behind the held name
        return {"asked": True, "taken_up": False}
    for _ in range(given_up - 1):
        a = c.async_login()
        # Its name is queued behind the live login.
        if not await listener.steps_taken_up():
            return {"asked": True, "taken_up": False}
        del a
    out = {"asked": True, "tables": len(c.task_list())}
    # Two logins to an address, while that many given-up attempts wind down: both wait.
    clients = [pyZOL.Client("user", "pass", "127.0.0.1", port) for _ in range(2)]
    tasks = [asyncio.ensure_future(d.async_login()) for d in clients]
    out["connected_while_held"] = await accepted(1.0)
    release(FIRST)
    out["first_after_one"] = await accepted(10)
    out["second_after_one"] = await accepted(1.5)
    out["live_held"] = asked[SECOND].is_set() and not held_live.done()
    release(SECOND)
    out["second_after_all"] = await accepted(10) if not out["second_after_one"] else None
    out["live"] = await asyncio.wait_for(held_live, 10)
    for t in tasks:
        t.cancel()
    return out

print(json.dumps(asyncio.run(main())), flush=True)
"""


def test_one_given_up_login_wound_down_lets_one_waiting_login_start(tmp_path):
    got = with_own_name_server(tmp_path, HELD_NAMES, "64", 30, 50)
    assert got["asked"] and got["tables"] == 0, got
    assert not got["connected_while_held"], got
    # One of the 64 wound down, 63 wait behind the live login's name: room for one login, not two.
    assert got["live_held"], got
    assert got["first_after_one"] and not got["second_after_one"], got
    # Once the others wind down, the second one connects too.
    assert got["second_after_all"] and got["live"] == 0, got
