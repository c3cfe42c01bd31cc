"""The threading rules of the client under load, against the loopback server: many Python threads
on one Client, blocking calls beside asyncio tasks, time-outs and cancels racing replies, lost
connections and a killed server under requests in flight, the last reference to a Client or an
Awaitable dropped on a network thread, procedures that call back into the client serving them,
batches fed and drained by several threads, a gateway client under concurrent requests and
failures, and an interpreter that exits with requests in flight.

Every test runs under a hard watchdog: a deadlock prints the stacks of all threads and ends the
run instead of hanging it."""
import asyncio
import faulthandler
import gc
import os
import random
import signal
import sys
import textwrap
import threading
import time

import pytest

import pyZOL
from harness import LoopbackServer

TEST_LIMIT = 40
pytestmark = pytest.mark.timeout(TEST_LIMIT)


@pytest.fixture(autouse=True)
def watchdog():
    """pytest-timeout cannot interrupt a main thread stuck in native code: this one can."""
    faulthandler.dump_traceback_later(TEST_LIMIT + 15, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def client(zol_server):
    return pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)


@pytest.fixture
def logged(client):
    assert client.login() == 1
    return client


def in_threads(targets, limit=30):
    """Runs each callable on a thread of its own; their results in order. A thread still running
    after limit seconds is a deadlock; an exception in one is raised here."""
    results = [None] * len(targets)
    errors = []

    def run(i, f):
        try:
            results[i] = f()
        except BaseException as e:  # handed to the test below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, f), daemon=True) for i, f in enumerate(targets)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + limit
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    stuck = [t.name for t in threads if t.is_alive()]
    assert not stuck, "threads still running: %s" % stuck
    if errors:
        raise errors[0]
    return results


def run_loop(coro, limit=30):
    return asyncio.run(asyncio.wait_for(coro, limit))


def spread(n, step=0.004, kinds=5):
    """Reply rules with small different delays, so that replies overtake each other."""
    return [{"delay": (i % kinds) * step} for i in range(n)] + [{}]


def body(result):
    assert result.error() == 0, (result.error(), result.message())
    return result.value()["body"]


def closing_frames(server, vids, settle=0.3, timeout=10):
    """For each of vids, the cancel and remove frames the client sent for it: read once every vid
    has one, and again a moment later so that a second one would show."""
    def read():
        seen = {v: [] for v in vids}
        for f in server.must(cmd="log")["frames"]:
            if f.get("vid") in seen and (f.get("kind") == 514 or f.get("name") == "remove"):
                seen[f["vid"]].append("cancel" if f.get("kind") == 514 else "remove")
        return seen

    deadline = time.monotonic() + timeout
    while not all(read().values()) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(settle)
    return read()


def vids_of(server, kind):
    return [f["vid"] for f in server.must(cmd="log")["frames"] if f.get("kind") == kind]


# ---------------------------------------------------------------- many threads, one client

def mixed_requests(c, t, rounds):
    """Every blocking request kind in turn, each checked against what this thread sent."""
    for j in range(rounds):
        tag = "t%d_%d" % (t, j)
        kind = j % 5
        if kind == 0:
            assert body(c.exec(tag, timeout=10000)) == tag
        elif kind == 1:
            r = c.call("f_" + tag, t, j, timeout=10000)
            assert r.error() == 0 and r.value()["sysparam"]["Paras"] == [t, j]
        elif kind == 2:
            stock = "SZ%06d" % (t * 1000 + j)
            r = c.query(stock, "日线", 20240101, 20240110, timeout=10000)
            assert r.error() == 0 and r.value()["sysparam"]["Paras"][2] == stock
        elif kind == 3:
            assert c.admin(tag) == "ok: " + tag
        else:
            assert c.upload(9, tag, [t, j])[0] == 0
            code, item = c.download(9, tag)
            assert code == 0 and pyZOL.DecodeStream(item["data"]) == [t, j]
            assert c.remove(9, tag)[0] == 0
    return rounds


def test_threads_share_one_client(zol_server, client):
    zol_server.script(replies={"513": spread(300), "772": spread(100, 0.003)})
    threads, rounds = 8, 25
    # Every thread's first call finds the client logged out: they log in one at a time.
    done = in_threads([lambda t=t: mixed_requests(client, t, rounds) for t in range(threads)])
    assert done == [rounds] * threads
    assert len(vids_of(zol_server, 1)) == 1
    sent = [f["vid"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") in (513, 772, 257, 258, 262)]
    assert len(sent) == len(set(sent)) == threads * (rounds // 5 * 7)
    assert zol_server.must(cmd="store")["keys"] == []


def test_blocking_threads_beside_asyncio_tasks(zol_server, logged):
    zol_server.script(replies={"513": spread(400, 0.003, 7), "772": spread(100, 0.003)})
    stop = threading.Event()
    counts = []

    def blocking(t):
        n = 0
        while not stop.is_set() and n < 200:
            tag = "b%d_%d" % (t, n)
            assert body(logged.exec(tag, timeout=10000)) == tag
            n += 1
        counts.append(n)

    async def one(i):
        tag = "a%d" % i
        if i % 4 == 3:
            assert await logged.async_admin(tag) == "ok: " + tag
        elif i % 4 == 2:
            assert (await logged.async_upload(11, tag, i))[0] == 0
            code, item = await logged.async_download(11, tag)
            assert code == 0 and pyZOL.DecodeStream(item["data"]) == i
        else:
            assert body(await logged.async_exec(tag, timeout=10000)) == tag

    async def main():
        for _ in range(3):
            await asyncio.gather(*[one(i) for i in range(60)])

    workers = [threading.Thread(target=blocking, args=(t,), daemon=True) for t in range(4)]
    for w in workers:
        w.start()
    try:
        run_loop(main())
    finally:
        stop.set()
        for w in workers:
            w.join(20)
    assert not any(w.is_alive() for w in workers), "deadlock"
    assert len(counts) == 4 and min(counts) > 0
    assert logged.task_list() == []


# ---------------------------------------------------------------- time-outs and cancels

def test_time_outs_and_cancels_race_replies(zol_server, logged):
    # Replies around the time-outs: some arrive first, some after, some while the cancel runs.
    rng = random.Random(7)
    zol_server.script(replies={"513": [{"delay": rng.uniform(0, 0.04)} for _ in range(600)] + [{}]})
    outcomes = []

    def blocking(t):
        for j in range(25):
            tag = "b%d_%d" % (t, j)
            r = logged.exec(tag, timeout=rng.choice([15, 20, 30]))
            if r.error() == 0:
                assert body(r) == tag
            else:
                assert (r.error(), r.message()) == (-3, "timeout.")
            outcomes.append(r.error())

    async def one(i):
        tag = "a%d" % i
        a = logged.async_exec(tag, timeout=rng.choice([0, 15, 20, 30]))
        task = asyncio.ensure_future(a)
        if i % 3 == 0:
            await asyncio.sleep(rng.uniform(0, 0.03))
            for address in logged.task_list():
                logged.task_cancel(address)
        r = await task
        if r.error() == 0 and not r.cancelled():
            assert body(r) == tag
        elif r.error() == 0:
            assert r.value() is None
        else:
            assert (r.error(), r.message()) == (-3, "timeout")
        # Handed over once: the awaitable has nothing more.
        with pytest.raises(RuntimeError):
            a.__next__()
        outcomes.append(r.error())

    async def main():
        await asyncio.gather(*[one(i) for i in range(150)])

    workers = [threading.Thread(target=blocking, args=(t,), daemon=True) for t in range(4)]
    for w in workers:
        w.start()
    run_loop(main())
    for w in workers:
        w.join(20)
    assert not any(w.is_alive() for w in workers), "deadlock"
    assert len(outcomes) == 250 and 0 in outcomes and -3 in outcomes
    # Each request is closed exactly once on the wire: a cancel when the time-out or cancel found
    # it waiting, else a remove after its reply; never both, never twice.
    vids = vids_of(zol_server, 513)
    assert len(vids) == 250
    closed = closing_frames(zol_server, vids)
    wrong = {v: c for v, c in closed.items() if len(c) != 1}
    assert not wrong
    assert logged.task_list() == []


# ---------------------------------------------------------------- lost connections

def wait_in_flight(server, kind, count):
    assert server.must(cmd="wait", kind=kind, count=count, timeout=10)["count"] >= count


def test_disconnect_completes_every_request_in_flight(zol_server, logged):
    zol_server.script(replies={"513": {"mode": "none"}, "772": {"mode": "none"}, "259": {"mode": "none"}})
    lost = (1, "network interruption")

    async def pending():
        ops = [asyncio.ensure_future(logged.async_exec("a%d" % i)) for i in range(20)]
        ops.append(asyncio.ensure_future(logged.async_admin("x")))
        ops.append(asyncio.ensure_future(logged.async_download_list(3)))
        wait_in_flight(zol_server, 513, 26)
        wait_in_flight(zol_server, 772, 4)
        wait_in_flight(zol_server, 259, 3)
        # Closed from another thread while this loop and the blocked threads wait.
        await asyncio.get_running_loop().run_in_executor(None, logged.TEST_disconnect)
        return await asyncio.gather(*ops)

    blocked = [lambda i=i: logged.exec("b%d" % i) for i in range(6)]
    blocked += [lambda i=i: logged.admin("c%d" % i) for i in range(3)]
    blocked += [lambda: logged.download_list(3), lambda: logged.download_list(4)]
    results = in_threads(blocked + [lambda: run_loop(pending())])
    assert [(r.error(), r.message()) for r in results[:6]] == [lost] * 6
    assert results[6:9] == ["network interruption"] * 3
    assert [r[0] for r in results[9:11]] == [1, 1]
    async_results = results[-1]
    assert [(r.error(), r.message()) for r in async_results[:20]] == [lost] * 20
    assert async_results[20] == "network interruption"
    assert async_results[21][0] == 1
    # The next call logs in again.
    zol_server.script()
    assert body(logged.exec("again", timeout=10000)) == "again"


def test_disconnects_racing_new_requests(zol_server, logged):
    zol_server.script(replies={"513": spread(600, 0.002)})
    stop = threading.Event()

    def requests(t):
        counts = {}
        n = 0
        while not stop.is_set() and n < 400:
            tag = "r%d_%d" % (t, n)
            r = logged.exec(tag, timeout=10000)
            if r.error() == 0:
                assert body(r) == tag
            else:
                assert (r.error(), r.message()) in ((1, "network interruption"), (-1, "not login."))
            counts[r.error()] = counts.get(r.error(), 0) + 1
            n += 1
        return counts

    def breaker():
        for _ in range(15):
            time.sleep(random.uniform(0.005, 0.03))
            logged.TEST_disconnect()
        stop.set()

    results = in_threads([lambda t=t: requests(t) for t in range(5)] + [breaker])
    assert sum(c.get(0, 0) for c in results[:5]) > 0
    assert body(logged.exec("after", timeout=10000)) == "after"


def test_server_killed_under_requests_in_flight():
    server = LoopbackServer()
    try:
        server.script(replies={"513": {"mode": "none"}, "772": {"mode": "none"}})
        c = pyZOL.Client("user", "pass", "127.0.0.1", server.port)
        assert c.login() == 1

        async def pending():
            ops = [asyncio.ensure_future(c.async_exec("a%d" % i)) for i in range(20)]
            await asyncio.sleep(0)
            wait_in_flight(server, 513, 28)
            wait_in_flight(server, 772, 2)
            server.proc.send_signal(signal.SIGKILL)
            return await asyncio.gather(*ops)

        blocked = [lambda i=i: c.exec("b%d" % i) for i in range(8)] + [lambda: c.admin("x")] * 2
        results = in_threads(blocked + [lambda: run_loop(pending())])
        assert [r.error() for r in results[:8]] == [1] * 8
        assert results[8:10] == ["network interruption"] * 2
        assert [r.error() for r in results[-1]] == [1] * 20
        server.proc.wait(10)
        # Nobody answers any more: the next call fails to log in, at once.
        r = c.exec("x", timeout=5000)
        assert (r.error(), r.message()) == (-1, "not login.")
    finally:
        server.stop()


# ---------------------------------------------------------------- last references on network threads

def push_request(server, vid, name, params=(), conn=None):
    request = {"CmdType": "rdo2", "CmdText": name,
               "CmdParam": {"$table": [[i, p] for i, p in enumerate(params)]}}
    cmd = dict(cmd="push", kind=1026, vid=vid, request=request)
    if conn is not None:
        cmd["conn"] = conn
    server.must(**cmd)


def answered(server, vid, timeout=10):
    return server.must(cmd="wait", kind=1026, vid=vid, timeout=timeout)["frames"]


def gateway_client(server):
    return pyZOL.Client("http://127.0.0.1:%d/gw" % server.gateway_port, "user", "pass", "", 0, "", "")


@pytest.mark.parametrize("how", ["procedure", "callback", "echo", "gateway"])
def test_client_dropped_by_the_request_it_serves(zol_server, how):
    if how == "gateway":
        # Served on the "http pull" thread instead of an "io" thread.
        zol_server.must(cmd="gateway", script={})
        holder = [gateway_client(zol_server)]
    else:
        holder = [pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)]
    assert holder[0].login() == 1
    ran = threading.Event()

    def drop(*args):
        # The last reference goes while its own connection is dispatching this request.
        holder.clear()
        gc.collect()
        ran.set()
        return 5

    if how in ("procedure", "gateway"):
        pyZOL.register_proc("DropOwnClient", drop)
        push_request(zol_server, 31, "DropOwnClient")
    elif how == "callback":
        holder[0].set_callback(drop)
        push_request(zol_server, 31, "NoSuchProcedureHere")
    else:
        pyZOL.register_proc("echo", drop)
        zol_server.must(cmd="push", kind=1025, text="bye")
    try:
        assert ran.wait(10)
        if how != "echo":
            # Answered before the client goes.
            assert len(answered(zol_server, 31)) == 1
        assert zol_server.must(cmd="wait", name="closed", timeout=10)["ok"]
    finally:
        if how == "echo":
            pyZOL.register_proc("echo", lambda text: None)
    # The process goes on serving other clients.
    other = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert body(other.exec("next", timeout=10000)) == "next"


def test_awaitables_dropped_on_a_network_thread(zol_server, logged):
    zol_server.script(replies={"513": {"delay": 0.2}})
    held = [logged.async_exec("p%d" % i, timeout=t) for i, t in enumerate([0, 50, 5000] * 5)]
    ran = threading.Event()

    def drop():
        held.clear()
        gc.collect()
        ran.set()
        return 1

    pyZOL.register_proc("DropAwaitables", drop)
    push_request(zol_server, 32, "DropAwaitables")
    assert ran.wait(10)
    assert len(answered(zol_server, 32)) == 1
    # Their replies come to operations nobody awaits any more.
    wait_in_flight(zol_server, 513, 15)
    time.sleep(0.4)
    assert logged.task_list() == []
    assert body(logged.exec("still", timeout=10000)) == "still"


def test_client_dropped_by_another_thread_while_tasks_await(zol_server):
    zol_server.script(replies={"513": {"mode": "none"}})
    holder = [pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)]
    assert holder[0].login() == 1

    async def main():
        ops = [asyncio.ensure_future(holder[0].async_exec("x%d" % i)) for i in range(30)]
        await asyncio.sleep(0.05)

        def drop():
            holder.clear()
            gc.collect()

        await asyncio.get_running_loop().run_in_executor(None, drop)
        return await asyncio.gather(*ops)

    results = run_loop(main())
    assert [(r.error(), r.message()) for r in results] == [(1, "network interruption")] * 30
