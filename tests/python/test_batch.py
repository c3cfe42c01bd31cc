"""The batch scheduler against the loopback server: the in-flight limit as the server counts it,
results in the order their replies arrive, resending after the too-many-tasks refusal and after a
lost connection, tasks waiting for a login, keys, and two threads adding and iterating at once."""
import gc
import threading
import time

import pytest

import pyZOL

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def client(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert c.login() == 1
    return c


def frames(server, kind=None, name=None):
    log = server.must(cmd="log")["frames"]
    return [f for f in log if (kind is None or f.get("kind") == kind) and (name is None or f.get("name") == name)]


def inflight_max(server):
    return server.must(cmd="inflight")["max"]


def test_limit_in_flight(zol_server, client):
    zol_server.script(replies={"513": {"delay": 0.05}})
    b = pyZOL.Batch(5)
    added = [b.exec(client, "x%d" % i, key="k%d" % i) for i in range(10)]
    assert [a[0] for a in added] == [1] * 10
    ids = [a[1].id() for a in added]
    assert all(ids[:5]) and ids[5:] == [0] * 5
    keys = sorted(r.key() for r in b)
    assert keys == sorted("k%d" % i for i in range(10))
    assert inflight_max(zol_server) == 5
    assert len(frames(zol_server, 513)) == 10
    assert list(b) == []


@pytest.mark.parametrize("parallel,limit", [(1, 1), (3, 3), (-1, 8)])
def test_limits_as_the_server_sees_them(zol_server, client, parallel, limit):
    zol_server.script(replies={"513": {"delay": 0.05}})
    b = pyZOL.Batch(parallel)
    for i in range(8):
        b.exec(client, "x%d" % i)
    assert len([r for r in b if r.error() == 0]) == 8
    assert inflight_max(zol_server) == limit


def test_limit_zero_is_refused_before_anything_is_sent(zol_server, client):
    # 0 would queue every task and run none; 1 and -1 (no limit) are the neighbours that run.
    for args, kw in [((0,), {}), ((), {"parallel": 0}), ((0, 1), {})]:
        with pytest.raises(ValueError, match=r"^Batch\(parallel=0\) would run no task: .* negative number for no limit$"):
            pyZOL.Batch(*args, **kw)
    assert frames(zol_server, 513) == []


def test_results_come_in_the_order_of_their_replies(zol_server, client):
    delays = [0.4, 0.1, 0.3, 0.0, 0.2]
    zol_server.script(replies={"513": [{"delay": d} for d in delays] + [{}]})
    b = pyZOL.Batch(10)
    for i in range(5):
        b.exec(client, "x", key=str(i))
    assert [r.key() for r in b] == ["3", "1", "4", "2", "0"]


def test_replies_already_there_come_in_sending_order(zol_server, client):
    # The server holds both replies and writes them in reverse.
    zol_server.script(replies={"513": {"hold": 2}})
    b = pyZOL.Batch(5)
    first, second = b.exec(client, "a", key="a")[1], b.exec(client, "b", key="b")[1]
    zol_server.must(cmd="wait", kind=513, count=2)
    time.sleep(0.3)  # both replies have arrived
    assert [r.key() for r in b] == ["a", "b"]
    assert first.id() < second.id()


def test_too_many_tasks_is_sent_again(zol_server, client):
    zol_server.script(replies={"513": [{"mode": "busy"}, {"mode": "busy"}, {}]})
    b = pyZOL.Batch(5)
    task = b.exec(client, "x", key="only")[1]
    first_id = task.id()
    results = list(b)
    assert [(r.key(), r.error()) for r in results] == [("only", 0)]
    sent = [f["vid"] for f in frames(zol_server, 513)]
    assert len(sent) == 3 and sent[0] == first_id and task.id() == sent[-1] != first_id
    # Every sending, refused or answered, is forgotten on the server.
    zol_server.must(cmd="wait", name="remove", vid=sent[-1])
    removed = {f["vid"] for f in frames(zol_server, name="remove")}
    assert set(sent) <= removed


def test_lost_connection_without_reconnect(zol_server, client):
    zol_server.script(replies={"513": {"mode": "none"}})
    b = pyZOL.Batch(2, 0)
    for i in range(4):
        b.exec(client, "x", key=str(i))
    zol_server.must(cmd="wait", kind=513, count=2)
    zol_server.must(cmd="fault", action="reset")
    deadline = time.monotonic() + 10
    while not client.is_closed() and time.monotonic() < deadline:
        time.sleep(0.01)
    results = [(r.key(), r.error(), r.message()) for r in b]
    assert results == [("0", 1, "network interruption"), ("1", 1, "network interruption")]
    assert len(frames(zol_server, 513)) == 2


def test_lost_connection_with_reconnect_sends_again(zol_server, client):
    zol_server.script(replies={"513": {"mode": "none"}})
    b = pyZOL.Batch(5, 1)
    for i in range(3):
        b.exec(client, "x", key=str(i))
    zol_server.must(cmd="wait", kind=513, count=3)
    zol_server.script(replies={})
    zol_server.must(cmd="fault", action="reset")
    results = sorted((r.key(), r.error()) for r in b)
    assert results == [("0", 0), ("1", 0), ("2", 0)]
    assert len(frames(zol_server, 1)) == 2  # logged in again once


def test_tasks_wait_for_a_login(zol_server):
    zol_server.script(login={"users": {"user": "other"}})
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert pyZOL.Batch(5, 0).exec(c, "x") == [0, "not login."]
    b = pyZOL.Batch(5, 1)
    status, task = b.exec(c, "x", key="late")
    assert status == 2 and task.id() == 0
    zol_server.script()
    assert [(r.key(), r.error()) for r in b] == [("late", 0)]
    assert task.id() != 0


def test_task_keys(zol_server, client):
    b = pyZOL.Batch()
    task = b.exec(client, "x", key="first")[1]
    assert task.key() == "first"
    assert task.key("") == "first"
    assert task.key("second") == "second"
    assert [r.key() for r in b] == ["second"]


def test_batch_keeps_its_client(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert c.login() == 1
    b = pyZOL.Batch()
    b.exec(c, "x", key="k")
    del c
    gc.collect()
    it = iter(b)
    del b
    gc.collect()
    assert [r.key() for r in it] == ["k"]


def test_two_threads_add_and_iterate(zol_server, client):
    zol_server.script(replies={"513": [{"delay": (i % 7) * 0.003} for i in range(300)] + [{}]})
    b = pyZOL.Batch(8)
    total = 300
    got = []
    errors = []

    def adder():
        try:
            for i in range(total):
                b.exec(client, "x", key=str(i))
        except Exception as e:  # reported below
            errors.append(e)

    def taker():
        try:
            deadline = time.monotonic() + 40
            while len(got) < total and time.monotonic() < deadline:
                got.extend(r.key() for r in b)
        except Exception as e:
            errors.append(e)

    threads = [threading.Thread(target=adder), threading.Thread(target=taker)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(50)
    assert not any(t.is_alive() for t in threads), "deadlock"
    assert errors == []
    assert sorted(got, key=int) == [str(i) for i in range(total)]
    assert inflight_max(zol_server) <= 8
