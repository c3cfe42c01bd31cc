"""Asynchronous operations against the loopback server: the awaitable's steps, immediate answers
without a login, time-outs with their one cancel frame, the task table, lost connections, the
asynchronous login and logout, a dying client, and many operations at once with memory flat."""
import asyncio
import gc
import random
import socket
import time

import pytest

import pyZOL

pytestmark = pytest.mark.timeout(60)


def run(coro, limit=20):
    """The coroutine on a fresh event loop, bounded by its own watchdog."""
    return asyncio.run(asyncio.wait_for(coro, limit))


def frames(server, kind=None, name=None):
    log = server.must(cmd="log")["frames"]
    return [f for f in log if (kind is None or f.get("kind") == kind) and (name is None or f.get("name") == name)]


def step(awaitable):
    """One polling step: ("value", v) when it finished, ("pending", None) when it yielded."""
    try:
        assert awaitable.__next__() is None
        return ("pending", None)
    except StopIteration as e:
        return ("value", e.value)


def test_awaitable_protocol():
    a = pyZOL.Awaitable()
    assert iter(a) is a and a.__await__() is a
    with pytest.raises(RuntimeError):
        run(_await(a))


async def _await(a):
    return await a


def test_without_login_everything_answers_at_once_and_sends_nothing(zol_server, client):
    r = run(client.async_exec("return 1;", timeout=10))
    assert (r.error(), r.message()) == (-1, "not login.")
    assert run(client.async_admin("x")) == "not login"
    assert client.task_list() == []
    # The answer is there at the first step: no yield to the loop.
    kind, value = step(client.async_exec("y"))
    assert kind == "value" and value.error() == -1
    assert frames(zol_server) == []


def test_a_finished_awaitable_delivers_once(logged):
    a = logged.async_exec("return 1;")
    for _ in range(2000):
        kind, r = step(a)
        if kind == "value":
            break
        time.sleep(0.005)
    assert kind == "value" and r.error() == 0
    with pytest.raises(RuntimeError):
        step(a)


def test_refused_background_run(zol_server, logged):
    r = run(logged.async_exec("x", bgrun=1))
    assert (r.error(), r.message()) == (-2, "resultname is empty")
    r = run(logged.async_exec("代码", bgrun=1, resultname="结果", timeout=5000))
    assert (r.error(), r.value()) == (0, None)
    assert len(frames(zol_server, 769)) == 1 and frames(zol_server, 513) == []


def test_python_argument_errors_reach_the_caller(zol_server, logged):
    # pybind11's cast error, as the blocking exec raises it
    with pytest.raises(RuntimeError, match="cast"):
        logged.async_exec("x", precision="two")
    assert frames(zol_server, 513) == [] and logged.task_list() == []


@pytest.mark.parametrize("timeout", [50, -1])
def test_time_out_cancels_with_exactly_one_frame(zol_server, logged, timeout):
    zol_server.script(replies={"513": {"mode": "none"}})
    # Timed from before the request is made: its time-out may run from then.
    start = time.monotonic()
    a = logged.async_exec("slow", timeout=timeout)
    r = run(_await(a))
    elapsed = time.monotonic() - start
    assert (r.error(), r.message(), r.cancelled()) == (-3, "timeout", True)
    if timeout > 0:
        assert elapsed >= 0.045
    vid = zol_server.must(cmd="wait", kind=513)["frames"][0]["vid"]
    zol_server.must(cmd="wait", kind=514, vid=vid)
    time.sleep(0.2)  # a second cancel would be on its way by now
    assert [f["vid"] for f in frames(zol_server, 514)] == [vid]
    assert logged.task_list() == []


def test_no_time_out_keeps_polling(zol_server, logged):
    zol_server.script(replies={"513": {"mode": "none"}})

    async def main():
        t = asyncio.ensure_future(logged.async_exec("never"))
        await asyncio.sleep(0.3)
        assert not t.done()
        assert logged.task_cancel(logged.task_list()[0]) == 1
        return await t

    r = run(main())
    assert (r.error(), r.cancelled()) == (0, True)


def test_task_list_and_cancel(zol_server, logged):
    zol_server.script(replies={"513": [{"delay": 0.3}, {"mode": "none"}]})
    other = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)

    async def main():
        first = asyncio.ensure_future(logged.async_exec("a"))
        second = asyncio.ensure_future(logged.async_exec("b"))
        await asyncio.sleep(0)  # both sent
        assert len(logged.task_list()) == 2
        one = await first
        assert one.error() == 0 and not one.cancelled()
        left = logged.task_list()
        assert len(left) == 1
        foreign = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
        assert foreign.task_cancel(left[0]) == 0
        assert logged.task_cancel(None) == 0
        assert logged.task_cancel(left[0]) == 1
        two = await second
        assert (two.error(), two.cancelled()) == (0, True)
        assert logged.task_cancel(left[0]) == 0
        assert logged.task_list() == []

    run(main())
    assert other.task_list() == []
    # The cancel completes the operation here before its frame reaches the server.
    zol_server.must(cmd="wait", kind=514)
    time.sleep(0.2)  # a second cancel would be on its way by now
    assert len(frames(zol_server, 514)) == 1


def test_only_exec_kinds_can_be_cancelled(zol_server, logged):
    zol_server.script(replies={"772": {"delay": 0.5}})

    async def main():
        a = asyncio.ensure_future(logged.async_admin(""))
        await asyncio.sleep(0)
        tasks = logged.task_list()
        assert len(tasks) == 1
        assert logged.task_cancel(tasks[0]) == 0
        return await a

    assert run(main()) == "ok: "
    # An empty text goes as one NUL byte.
    assert frames(zol_server, 772)[0]["payload_hex"] == "00"


def test_lost_connection_completes_every_pending_operation(zol_server, logged):
    zol_server.script(replies={"513": {"mode": "none"}, "772": {"mode": "none"}})

    async def main():
        pending = [asyncio.ensure_future(logged.async_exec("x%d" % i)) for i in range(3)]
        admin = asyncio.ensure_future(logged.async_admin("a"))
        await asyncio.sleep(0.05)
        zol_server.must(cmd="wait", kind=513, count=3)
        zol_server.must(cmd="fault", action="reset")
        return [await p for p in pending], await admin

    results, text = run(main())
    assert [(r.error(), r.message()) for r in results] == [(1, "network interruption")] * 3
    assert text == "network interruption"
    assert logged.task_list() == []


def test_async_login_states(zol_server, client):
    assert run(client.async_login()) == 1 and client.is_logined() == 1
    logins = len(frames(zol_server, 1))
    # Already logged in: nothing on the network.
    assert run(client.async_login()) == 1
    assert len(frames(zol_server, 1)) == logins
    assert run(client.async_logout()) == 0
    assert client.is_logined() == 0 and client.is_closed()
    r = run(client.async_exec("x"))
    assert r.message() == "not login."
    # Logged in again through the connection the login made; the old one is gone.
    assert run(client.async_login()) == 1
    assert run(client.async_exec("y", timeout=5000)).error() == 0
    assert client.last_error() == [0, ""]


def test_async_login_refused_and_unreachable(zol_server, client):
    zol_server.script(login={"users": {"user": "other"}, "refuse_errorno": -7, "refuse_errormsg": "密码错误"})
    assert run(client.async_login()) == 0
    assert client.last_error() == [-7, "密码错误"]
    assert client.is_logined() == 0

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there
    c = pyZOL.Client("user", "pass", "127.0.0.1", port)
    assert run(c.async_login()) == 0
    code, text = c.last_error()
    assert code != 0 and text


def test_replaced_connection_is_closed(zol_server, client):
    assert client.login() == 1
    zol_server.must(cmd="wait", name="accepted")
    client.TEST_disconnect()
    assert run(client.async_login()) == 1
    zol_server.must(cmd="wait", name="closed")
    assert len(zol_server.must(cmd="connections")["connections"]) == 1


def test_client_destroyed_while_an_operation_waits(zol_server):
    zol_server.script(replies={"513": {"mode": "none"}})
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert c.login() == 1
    a = c.async_exec("x")
    zol_server.must(cmd="wait", kind=513)
    del c
    gc.collect()
    r = run(_await(a))
    assert (r.error(), r.message()) == (1, "network interruption")


def test_async_util_and_async_client(zol_server):
    bare = pyZOL.AsyncClient()
    assert not hasattr(bare, "c")
    ac = pyZOL.AsyncClient("user", "pass", "127.0.0.1", zol_server.port)
    assert isinstance(ac.c, pyZOL.Client)

    async def main():
        assert await ac.login() == 1
        r = await ac.exec("return 2;", timeout=5000)
        assert r.error() == 0
        assert await pyZOL.async_util.async_admin(ac.c, "hi") == "ok: hi"
        r = await pyZOL.async_util.async_exec(ac.c, "z", stock="XX000001", timeout=5000)
        assert r.value()["sysparam"]["StockID"] == "XX000001"
        assert ac.task_list() == []
        assert ac.task_cancel(None) == 0
        return await ac.logout()

    assert run(main()) == 0


def _rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def test_a_thousand_at_once_with_delays_and_time_outs(zol_server, logged):
    rng = random.Random(7)

    async def round_(n=1000):
        delays = [rng.choice([0, 0, 0.01, 0.05, 0.2]) for _ in range(n)]
        zol_server.script(replies={"513": [{"delay": d} for d in delays] + [{}]})
        timeouts = [rng.choice([0, 0, 5000, 30, 100]) for _ in range(n)]
        ops = [logged.async_exec("r%d" % i, timeout=t) for i, t in enumerate(timeouts)]
        results = await asyncio.gather(*[_await(o) for o in ops])
        for r, t in zip(results, timeouts):
            # Each completes once, either with its reply or with its time-out.
            assert r.error() in ((0, -3) if t in (30, 100) else (0,)), (r.error(), r.message(), t)
            if r.error() == -3:
                assert r.message() == "timeout"
        return sum(r.error() == -3 for r in results)

    timed_out = run(round_(), 60)
    assert timed_out > 0
    # Late replies of timed-out requests are gone; then memory stays flat round after round.
    time.sleep(0.3)
    gc.collect()
    base = _rss_kb()
    for _ in range(3):
        run(round_(), 60)
        time.sleep(0.3)
        gc.collect()
    assert _rss_kb() - base < 8 * 1024
    assert logged.task_list() == []
