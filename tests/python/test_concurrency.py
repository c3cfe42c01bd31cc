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
import subprocess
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


def gateway_client(server):
    return pyZOL.Client("http://127.0.0.1:%d/gw" % server.gateway_port, "user", "pass", "", 0, "", "")


@pytest.fixture(params=["tcp", "gateway"])
def either(request, zol_server):
    """A logged-in client on TCP, or on the fake HTTP gateway (replies on its "http pull" thread)."""
    if request.param == "tcp":
        c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    else:
        zol_server.must(cmd="gateway", script={})
        c = gateway_client(zol_server)
    assert c.login() == 1
    return c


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


def exec_until(client, stop, prefix, most):
    """Blocking execs, each checked against its own code, until stop is set or most have run."""
    n = 0
    while not stop.is_set() and n < most:
        tag = prefix + str(n)
        assert body(client.exec(tag, timeout=10000)) == tag
        n += 1
    return n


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


def test_blocking_threads_beside_asyncio_tasks(zol_server, either):
    c = either
    zol_server.script(replies={"513": spread(400, 0.003, 7), "772": spread(100, 0.003)})
    stop = threading.Event()

    async def one(i):
        tag = "a%d" % i
        if i % 4 == 3:
            assert await c.async_admin(tag) == "ok: " + tag
        elif i % 4 == 2:
            assert (await c.async_upload(11, tag, i))[0] == 0
            code, item = await c.async_download(11, tag)
            assert code == 0 and pyZOL.DecodeStream(item["data"]) == i
        else:
            assert body(await c.async_exec(tag, timeout=10000)) == tag

    async def main():
        try:
            for _ in range(3):
                await asyncio.gather(*[one(i) for i in range(60)])
        finally:
            stop.set()

    blocking = [lambda t=t: exec_until(c, stop, "b%d_" % t, 200) for t in range(4)]
    counts = in_threads(blocking + [lambda: run_loop(main())])
    assert min(counts[:4]) > 0
    assert c.task_list() == []


def test_default_service_changed_while_threads_send(zol_server, logged):
    # Names longer than a short string's own buffer: a torn read would show as another name.
    names = ["服务节点%d" % i + "x" * i for i in range(6)]
    stop = threading.Event()

    def flip():
        i = 0
        while not stop.is_set():
            assert logged.default_service(names[i % len(names)]) == names[i % len(names)]
            i += 1

    def send(t):
        try:
            for j in range(100):
                assert logged.exec("s%d_%d" % (t, j), timeout=10000).error() == 0
        finally:
            stop.set()

    in_threads([flip] + [lambda t=t: send(t) for t in range(4)])
    seen = {f["event"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 513}
    expected = {n.encode("gbk")[:20].decode("latin-1") for n in names}
    assert seen <= expected and len(seen) > 1


# ---------------------------------------------------------------- time-outs and cancels

def test_time_outs_and_cancels_race_replies(zol_server, either, request):
    c = either
    # Replies around the time-outs: some arrive first, some after, some while the cancel runs.
    rng = random.Random(7)
    zol_server.script(replies={"513": [{"delay": rng.uniform(0, 0.04)} for _ in range(600)] + [{}]})
    outcomes = []

    def blocking(t):
        for j in range(25):
            tag = "b%d_%d" % (t, j)
            r = c.exec(tag, timeout=rng.choice([15, 20, 30]))
            if r.error() == 0:
                assert body(r) == tag
            else:
                assert (r.error(), r.message()) == (-3, "timeout.")
            outcomes.append(r.error())

    async def one(i):
        tag = "a%d" % i
        a = c.async_exec(tag, timeout=rng.choice([0, 15, 20, 30]))
        task = asyncio.ensure_future(a)
        if i % 3 == 0:
            await asyncio.sleep(rng.uniform(0, 0.03))
            for address in c.task_list():
                c.task_cancel(address)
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

    in_threads([lambda t=t: blocking(t) for t in range(4)] + [lambda: run_loop(main())])
    assert len(outcomes) == 250 and 0 in outcomes and -3 in outcomes
    # Each request that went out is closed exactly once on the wire: a cancel when the time-out or
    # cancel found it waiting, else a remove after its reply; never both, never twice. On the
    # gateway a request given up while its push still waits in the session's queue never goes out.
    vids = vids_of(zol_server, 513)
    if request.node.callspec.params["either"] == "tcp":
        assert len(vids) == 250
    else:
        assert 0 < len(vids) <= 250 and len(set(vids)) == len(vids)
    closed = closing_frames(zol_server, vids)
    wrong = {v: frames for v, frames in closed.items() if len(frames) != 1}
    assert not wrong
    assert c.task_list() == []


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


def exec_or_lost(client, tag):
    """An exec of tag that either echoes it or was lost with its connection; its error code."""
    r = client.exec(tag, timeout=10000)
    if r.error() == 0:
        assert body(r) == tag
    else:
        assert (r.error(), r.message()) in ((1, "network interruption"), (-1, "not login."))
    return r.error()


def test_disconnects_racing_new_requests(zol_server, logged):
    zol_server.script(replies={"513": spread(600, 0.002)})
    stop = threading.Event()

    def requests(t):
        counts = {}
        n = 0
        while not stop.is_set() and n < 400:
            error = exec_or_lost(logged, "r%d_%d" % (t, n))
            counts[error] = counts.get(error, 0) + 1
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


@pytest.mark.parametrize("how", ["procedure", "callback", "gateway"])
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

    if how == "callback":
        holder[0].set_callback(drop)
        push_request(zol_server, 31, "NoSuchProcedureHere")
    else:
        pyZOL.register_proc("DropOwnClient", drop)
        push_request(zol_server, 31, "DropOwnClient")
    assert ran.wait(10)
    # Answered before the client goes.
    assert len(answered(zol_server, 31)) == 1
    assert zol_server.must(cmd="wait", name="closed", timeout=10)["ok"]
    # The process goes on serving other clients.
    other = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert body(other.exec("next", timeout=10000)) == "next"


ECHO_CHILD = """
import gc, threading
import pyZOL
from harness import LoopbackServer

server = LoopbackServer()
holder = [pyZOL.Client("user", "pass", "127.0.0.1", server.port)]
assert holder[0].login() == 1
ran = threading.Event()

def drop(text):
    holder.clear()
    gc.collect()
    ran.set()

pyZOL.register_proc("echo", drop)
server.must(cmd="push", kind=1025, text="bye")
assert ran.wait(10)
assert server.must(cmd="wait", name="closed", timeout=10)["ok"]
other = pyZOL.Client("user", "pass", "127.0.0.1", server.port)
assert other.exec("next", timeout=10000).error() == 0
server.stop()
print("done", flush=True)
"""


def child(code, *args):
    """code in a fresh interpreter (the echo function, once registered, stays for the process)."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(pyZOL.__file__), os.path.join(here, "..", "server"),
                                         os.path.join(here, "..", "tools")])
    return subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(code)] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=30, env=env)


def test_client_dropped_by_its_echo_function():
    p = child(ECHO_CHILD)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "done"


@pytest.mark.parametrize("transport", ["tcp", "gateway"])
def test_procedure_during_the_login_uses_the_client(zol_server, transport):
    # The request comes before the login reply; the procedure runs on the handler thread, where
    # no lock of the transport is held, so it waits for the login in progress like any caller.
    zol_server.script(replies={"1": {"delay": 0.5}})
    if transport == "tcp":
        c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    else:
        zol_server.must(cmd="gateway", script={})
        c = gateway_client(zol_server)
    seen = []

    def during():
        seen.append(c.is_logined())
        r = c.exec("inner", timeout=5000)
        seen.append((r.error(), r.message()))
        seen.append(c.login())
        return 1

    pyZOL.register_proc("DuringLogin", during)

    def push_during_login():
        wait_in_flight(zol_server, 1, 1)
        push_request(zol_server, 41, "DuringLogin")

    start = time.monotonic()
    logins = in_threads([c.login, push_during_login])
    assert logins[0] == 1 and time.monotonic() - start < 5
    # Logged out when it starts, its request runs once the login is done.
    assert len(answered(zol_server, 41)) == 1
    assert seen == [0, (0, ""), 1]
    assert body(c.exec("after", timeout=10000)) == "after"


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


# ---------------------------------------------------------------- procedures calling back

def test_procedures_call_back_into_the_client_they_serve(zol_server, either):
    c = either
    zol_server.script(replies={"513": spread(400, 0.002)})
    started = []
    inner = []

    def reenter(i):
        # On the network thread, with the GIL, inside this client's dispatch.
        started.append(c.async_exec("inner%d" % i, timeout=10000))
        assert c.is_logined() == 1 and not c.is_closed()
        c.task_list()
        c.last_error()
        # A blocking request waits for a reply that comes behind this dispatch: its time-out
        # ends the wait.
        inner.append(c.exec("blocked%d" % i, timeout=100).error())
        return i * 2

    def catch_all(name, params):
        return reenter(params[0] + 100)

    pyZOL.register_proc("Reenter", reenter)
    c.set_callback(catch_all)
    stop = threading.Event()


    def server_requests():
        try:
            for i in range(6):
                push_request(zol_server, 200 + i, "Reenter" if i % 2 == 0 else "ToCatchAll", [i])
                assert len(answered(zol_server, 200 + i)) == 1
        finally:
            stop.set()

    traffic = [lambda t=t: exec_until(c, stop, "x%d_" % t, 300) for t in range(3)]
    counts = in_threads(traffic + [server_requests])
    assert min(counts[:3]) > 0
    assert len(inner) == 6 and set(inner) <= {0, -3}

    async def collect():
        return [await a for a in started]

    assert [body(r) for r in run_loop(collect())] == ["inner%d" % i for i in (0, 101, 2, 103, 4, 105)]
    assert body(c.exec("after", timeout=10000)) == "after"


# ---------------------------------------------------------------- batches

def feed_and_drain(batch, client, prefix, adders, takers, per_adder, disconnect=None):
    """adders threads add per_adder tasks each while takers threads iterate; the keys that came
    back, and the errors seen."""
    total = adders * per_adder
    got, errors = [], []
    lock = threading.Lock()
    added = threading.Event()
    adding = [adders]

    def add(a):
        for i in range(per_adder):
            status, task = batch.exec(client, "%s%d_%d" % (prefix, a, i), key="%s%d_%d" % (prefix, a, i))
            assert status == 1 and isinstance(task, pyZOL.Task)
        with lock:
            adding[0] -= 1
            if not adding[0]:
                added.set()

    def take():
        deadline = time.monotonic() + 25
        while time.monotonic() < deadline:
            for r in batch:
                with lock:
                    got.append(r.key())
                    if r.error():
                        errors.append((r.error(), r.message()))
            with lock:
                if added.is_set() and len(got) >= total:
                    return
            time.sleep(0.002)

    targets = [lambda a=a: add(a) for a in range(adders)] + [take] * takers
    if disconnect:
        targets.append(disconnect)
    in_threads(targets)
    return got, errors


def test_batches_fed_and_drained_by_several_threads(zol_server, logged):
    zol_server.script(replies={"513": spread(800, 0.002, 7)})
    one, two = pyZOL.Batch(6), pyZOL.Batch(3)
    results = in_threads([
        lambda: feed_and_drain(one, logged, "p", adders=3, takers=2, per_adder=60),
        lambda: feed_and_drain(two, logged, "q", adders=2, takers=2, per_adder=40),
        lambda: [body(logged.exec("plain%d" % i, timeout=10000)) for i in range(40)],
    ])
    (got1, errors1), (got2, errors2), plain = results
    assert errors1 == errors2 == []
    assert sorted(got1) == sorted("p%d_%d" % (a, i) for a in range(3) for i in range(60))
    assert sorted(got2) == sorted("q%d_%d" % (a, i) for a in range(2) for i in range(40))
    assert plain == ["plain%d" % i for i in range(40)]
    assert zol_server.must(cmd="inflight")["max"] <= 6 + 3 + 1


def test_reconnecting_batch_with_connections_lost_under_it(zol_server, logged):
    zol_server.script(replies={"513": spread(800, 0.003, 7)})
    batch = pyZOL.Batch(5, 1)

    def disconnect():
        for _ in range(4):
            time.sleep(0.05)
            logged.TEST_disconnect()

    got, errors = feed_and_drain(batch, logged, "r", adders=3, takers=2, per_adder=50, disconnect=disconnect)
    # Lost requests are sent again on a new connection: every task ends once, without error.
    assert errors == []
    assert sorted(got) == sorted("r%d_%d" % (a, i) for a in range(3) for i in range(50))
    assert len(vids_of(zol_server, 1)) >= 2


# ---------------------------------------------------------------- gateway client

@pytest.fixture
def gateway(zol_server):
    zol_server.must(cmd="gateway", script={})
    c = gateway_client(zol_server)
    assert c.login() == 1
    return c


def test_gateway_client_shared_by_threads(zol_server, gateway):
    zol_server.script(replies={"513": spread(200, 0.004), "772": spread(50, 0.004)})
    done = in_threads([lambda t=t: mixed_requests(gateway, t, 10) for t in range(6)])
    assert done == [10] * 6
    pushed = [f["vid"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") in (513, 772, 257, 258, 262)]
    assert len(pushed) == len(set(pushed)) == 6 * 14


def test_gateway_push_and_pull_failures_racing(zol_server, gateway):
    zol_server.script(replies={"513": {"delay": 0.05}})
    # Pushes and pulls counted from here: a push fails while a pull fails under other requests.
    zol_server.must(cmd="gateway", script={"push_fail": [4, 9, 15], "pull_fail": [3, 8], "pull_wait": 0.2})
    outcomes = []

    def requests(t):
        for j in range(12):
            outcomes.append(exec_or_lost(gateway, "g%d_%d" % (t, j)))

    async def one(i):
        tag = "ga%d" % i
        r = await gateway.async_exec(tag, timeout=10000)
        if r.error() == 0:
            assert body(r) == tag
        else:
            assert (r.error(), r.message()) in ((1, "network interruption"), (-1, "not login."))
        return r.error()

    async def operations():
        results = []
        for k in range(4):
            results += await asyncio.gather(*[one(10 * k + i) for i in range(10)])
        return results

    done = in_threads([lambda t=t: requests(t) for t in range(5)] + [lambda: run_loop(operations())])
    assert len(outcomes) == 60 and 1 in outcomes and 0 in outcomes
    assert len(done[-1]) == 40
    # Sessions were begun again after each lost pull, and the client still works.
    zol_server.must(cmd="gateway", script={})
    assert body(gateway.exec("after", timeout=10000)) == "after"
    assert gateway.is_logined() == 1


def test_gateway_session_dropped_under_waiting_threads(zol_server, gateway):
    zol_server.script(replies={"513": {"mode": "none"}, "772": {"mode": "none"}, "259": {"mode": "none"}})
    waiting = [lambda i=i: gateway.exec("w%d" % i) for i in range(6)]

    def drop():
        wait_in_flight(zol_server, 513, 6)
        wait_in_flight(zol_server, 772, 1)
        wait_in_flight(zol_server, 259, 1)
        zol_server.must(cmd="gateway_drop")

    results = in_threads(waiting + [drop, lambda: gateway.admin("a"), lambda: gateway.download_list(3)])
    assert [(r.error(), r.message()) for r in results[:6]] == [(1, "network interruption")] * 6
    assert results[7] == "network interruption" and results[8][0] == 1
    assert gateway.is_logined() == 0
    # A lost request left nothing on the server to forget: no remove is pushed for it.
    lost = {f["vid"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") in (513, 772, 259)}
    removed = set()
    for p in zol_server.must(cmd="gateway_log")["requests"]:
        frame = bytes.fromhex(p["body_hex"])
        if p["path"] == "/gw/push" and int.from_bytes(frame[12:16], "little") == 0x80000000:
            removed.add(int.from_bytes(frame[8:12], "little"))
    assert len(lost) == 8 and not removed & lost
    zol_server.script()
    assert body(gateway.exec("again", timeout=10000)) == "again"


# ---------------------------------------------------------------- exit with requests in flight

EXIT_CHILD = """
import asyncio, sys, threading, time
import pyZOL
from harness import LoopbackServer

leave_after = float(sys.argv[1])
server = LoopbackServer()
server.script(replies={"513": {"delay": 0.25}, "772": {"delay": 0.25}, "258": {"delay": 0.25}})
server.must(cmd="gateway", script={})
c = pyZOL.Client("user", "pass", "127.0.0.1", server.port)
g = pyZOL.Client("http://127.0.0.1:%d/gw" % server.gateway_port, "user", "pass", "", 0, "", "")
assert c.login() == 1 and g.login() == 1

def slow(*args):
    time.sleep(0.2)
    c.async_exec("from a procedure")
    return 1

pyZOL.register_proc("Slow", slow)
pyZOL.register_proc("echo", lambda text: time.sleep(0.2))
calls = [lambda: c.exec("x"), lambda: c.exec("y", timeout=100), lambda: c.admin("z"),
         lambda: c.upload(3, "k", [1, 2]), lambda: g.exec("gx"), lambda: g.admin("gz")]
for f in calls * 2:
    threading.Thread(target=f, daemon=True).start()
pending = [c.async_exec("a%d" % i, timeout=t) for i, t in enumerate([0, 100, 5000] * 4)]
server.must(cmd="push", kind=1026, vid=9, conn=1,
            request={"CmdType": "rdo2", "CmdText": "Slow", "CmdParam": {"$table": [[0, 1]]}})
server.must(cmd="push", kind=1025, conn=1, text="hello")
time.sleep(leave_after)
print("leaving", flush=True)
"""


EXIT_LOST_CHILD = """
import threading
import pyZOL
from harness import LoopbackServer

server = LoopbackServer()
server.script(replies={"513": {"mode": "none"}, "772": {"mode": "none"}, "259": {"mode": "none"}})
server.must(cmd="gateway", script={})
g = pyZOL.Client("http://127.0.0.1:%d/gw" % server.gateway_port, "user", "pass", "", 0, "", "")
assert g.login() == 1
calls = [lambda: g.exec("x"), lambda: g.admin("y"), lambda: g.download_list(3), lambda: g.exec("z", timeout=300)]
for f in calls * 2:
    threading.Thread(target=f, daemon=True).start()
server.must(cmd="wait", kind=513, count=4)
print("leaving", flush=True)
"""


def test_exit_while_a_gateway_session_leaves_requests_unanswered():
    # The session ends at exit: the waiting threads wake with their requests lost while the
    # process is going, and must not push or log anything then.
    p = child(EXIT_LOST_CHILD)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "leaving"


@pytest.mark.parametrize("leave_after", [0.0, 0.1, 0.25])
def test_exit_with_requests_in_flight(leave_after):
    # The interpreter ends while threads wait, replies arrive, operations are pending and a
    # procedure runs; it must end at once and cleanly, whichever of these it meets.
    start = time.monotonic()
    p = child(EXIT_CHILD, leave_after)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "leaving"
    assert "Fatal Python error" not in p.stderr
    assert time.monotonic() - start < 15
