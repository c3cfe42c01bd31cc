"""A Client on an HTTP long-polling gateway (the fake gateway of the loopback kit in front of
the loopback server): the four gateway requests with their token and bodies, the same answers
as on TCP with pulls cut anywhere and several frames in one pull, the empty service field,
failed begins, pushes and pulls, logout (also while requests wait, at a gateway that keeps answering
the ended session's pulls, and while the gateway holds a pull open), a process that exits with its
pull thread alive, and the asynchronous forms with their time-outs, cancels, removes and lost
sessions."""
import asyncio
import gc
import json
import os
import random
import subprocess
import sys
import textwrap
import threading
import time

import pandas.testing as pdt
import pytest

import pyZOL
import zolwire as zw
from json_child import watched

pytestmark = pytest.mark.timeout(90)


@pytest.fixture
def gateway(zol_server):
    zol_server.must(cmd="gateway", script={})
    return zol_server


def url(server, remote=""):
    return "%shttp://127.0.0.1:%d/gw" % (remote + "+" if remote else "", server.gateway_port)


def client(server, remote=""):
    return pyZOL.Client(url(server, remote), "user", "pass", "", 0, "", "")


def requests(server, path=None):
    log = server.must(cmd="gateway_log")["requests"]
    return [r for r in log if path is None or r["path"] == "/gw/" + path]


def test_session_requests_carry_the_issued_token(gateway):
    c = client(gateway)
    assert c.is_logined() == 0
    assert c.login() == 1 and c.is_logined() == 1 and not c.is_closed()
    r = c.exec("return 1;", timeout=10000)
    assert r.error() == 0
    begin = requests(gateway, "begin")
    assert [(b["method"], b["token"], b["body_hex"]) for b in begin] == [("POST", None, "")]
    token = [r["token"] for r in requests(gateway) if r["path"] != "/gw/begin"]
    # The issued token has characters that only survive when escaped.
    issued = requests(gateway, "begin")[0]["issued"]
    assert issued.startswith("s+1/2=3&4 5%") and token and set(token) == {issued}, token
    pushes = requests(gateway, "push")
    assert all(p["method"] == "POST" and p["status"] == 200 for p in pushes)
    assert all(p["method"] == "GET" for p in requests(gateway, "pull"))
    # The login, its remove, the exec and its remove went through the gateway to the server (the
    # removes on their own way: they may pass the exec).
    gateway.must(cmd="wait", name="remove", count=2)
    kinds = [f.get("kind") if f.get("kind") else f["name"] for f in gateway.must(cmd="log")["frames"]
             if "vid" in f]
    assert kinds[0] == 1 and sorted(kinds[1:], key=str) == [513, "remove", "remove"]


def test_named_remote_is_the_begin_body(gateway):
    c = client(gateway, "srv1")
    assert c.login() == 1
    assert bytes.fromhex(requests(gateway, "begin")[0]["body_hex"]) == b"remote=srv1"


@pytest.mark.parametrize("script,rule", [
    ({"cuts": [1, 83, 1, 2, 5, 100, 7, 3]}, {}),
    # the server answers three requests at once, the gateway hands them over in one pull
    ({"gather": 0.3}, {"hold": 3}),
    ({"cuts": [90, 90, 90, 1, 200, 5000, 3], "gather": 0.3}, {"hold": 3}),
])
def test_same_answers_as_on_tcp_whatever_the_pull_cuts(gateway, script, rule):
    tcp = pyZOL.Client("user", "pass", "127.0.0.1", gateway.port)
    expected = tcp.exec("return close();", stock="SH600000", timeout=10000).stream()
    del tcp
    gateway.must(cmd="reset")
    c = client(gateway)
    assert c.login() == 1
    gateway.must(cmd="gateway", script=script)
    gateway.script(replies={"513": rule})
    results = [None] * 3

    def run(i):
        results[i] = c.exec("return close();", stock="SH600000", timeout=20000)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [r.error() for r in results] == [0, 0, 0]
    assert [r.stream() for r in results] == [expected] * 3
    assert c.admin("status") == "ok: status"
    assert c.list_bgrun() == ["+OK"]
    lengths = [p.get("reply_length") for p in requests(gateway, "pull") if p.get("reply_length")]
    if "cuts" in script:
        # A cut takes at most its size: the first ones end inside and right after a header.
        cuts = script["cuts"]
        assert all(n <= cut for n, cut in zip(lengths, cuts)) and lengths[:2] == cuts[:2]
    frames = [p.get("frames", 0) for p in requests(gateway, "pull")]
    if rule:
        assert max(frames) >= (2 if "cuts" in script else 3)
    if "cuts" in script:
        assert 0 in frames


def test_service_field_is_always_empty(gateway):
    c = client(gateway)
    c.default_service("正式版")
    assert c.exec("a", timeout=10000).error() == 0
    assert c.exec("b", service="测试", timeout=10000).error() == 0
    events = [f["event"] for f in gateway.must(cmd="log")["frames"] if f.get("kind") == 513]
    assert events == ["", ""]
    for p in requests(gateway, "push"):
        assert bytes.fromhex(p["body_hex"])[60:80] == bytes(20)


@pytest.mark.parametrize("script,error,lasting", [
    ({"begin_status": 503}, [-1, "disconnected."], True),
    ({"begin_text": "nothing"}, [-1, "disconnected."], True),
    ({"push_fail": [1]}, [-1, "connect error."], False),
    ({"pull_fail": [1]}, [-1, "connect error."], False),
])
def test_failed_login_steps(gateway, script, error, lasting):
    gateway.must(cmd="gateway", script=script)
    c = client(gateway)
    assert c.login() == 0
    assert c.last_error() == error
    assert c.is_logined() == 0
    # The next call begins a new session, which succeeds once the fault has passed.
    r = c.exec("x", timeout=10000)
    assert (r.error(), r.message()) == ((-1, "not login.") if lasting else (0, ""))


def test_refused_login_reports_the_server_error(gateway):
    gateway.script(login={"users": {"someone": "else"}})
    c = client(gateway)
    assert c.login() == 0
    code, message = c.last_error()
    assert code != 0 and message


def test_failed_push_completes_at_once_and_the_session_stays(gateway):
    c = client(gateway)
    assert c.login() == 1
    gateway.must(cmd="wait", name="remove")  # the login's, pushed on its own
    # Pushes are counted from the new script on.
    gateway.must(cmd="gateway", script={"push_fail": [1]})
    r = c.exec("x", timeout=10000)
    assert (r.error(), r.message()) == (1, "network interruption")
    assert c.is_logined() == 1
    assert c.exec("y", timeout=10000).error() == 0


def test_lost_pull_fails_the_waiting_request_and_the_next_call_logs_in_again(gateway):
    c = client(gateway)
    assert c.login() == 1
    gateway.script(replies={"513": {"delay": 30}})
    t = threading.Timer(0.5, lambda: gateway.must(cmd="gateway_drop"))
    t.start()
    r = c.exec("slow", timeout=20000)
    t.join()
    assert (r.error(), r.message()) == (1, "network interruption")
    assert c.is_logined() == 0
    gateway.script()
    assert c.exec("again", timeout=10000).error() == 0
    assert len(requests(gateway, "begin")) == 2


def test_timeout_cancels_through_the_gateway(gateway):
    c = client(gateway)
    gateway.script(replies={"513": {"delay": 5}})
    r = c.exec("slow", timeout=300)
    assert (r.error(), r.message()) == (-3, "timeout.")
    gateway.must(cmd="wait", kind=514, count=1, timeout=5)


def test_logout_ends_the_session(gateway):
    c = client(gateway)
    c.logout()  # never logged in: nothing sent
    assert requests(gateway, "end") == []
    assert c.login() == 1
    assert c.logout() == 0
    assert c.is_logined() == 0
    # The end goes out on the session's own thread: the logout does not wait for it.
    deadline = time.monotonic() + 5
    while not requests(gateway, "end") and time.monotonic() < deadline:
        time.sleep(0.02)
    assert len(requests(gateway, "end")) == 1
    assert c.exec("z", timeout=10000).error() == 0
    assert len(requests(gateway, "begin")) == 2


@pytest.mark.parametrize("ending", ["", "del c\n", "c.logout()\n"])
def test_exit_with_the_pull_thread_alive(gateway, ending):
    code = textwrap.dedent("""\
        import pyZOL
        c = pyZOL.Client(%r, "user", "pass", "", 0, "", "")
        r = c.exec("return 1;", timeout=10000)
        assert r.error() == 0, r
        print("ran", flush=True)
        """ % url(gateway)) + ending
    env = dict(os.environ)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60, env=env)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    assert p.stdout.startswith(b"ran\n")


@pytest.fixture
def tinyproxy(tmp_path):
    """tinyproxy on 127.0.0.1 with Basic authentication for user "pu" and password "pp"."""
    import socket
    import time
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = tmp_path / "tinyproxy.conf"
    conf.write_text("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nAllow 127.0.0.1\nLogLevel Critical\n"
                    "DisableViaHeader No\nBasicAuth pu pp\n" % port)
    p = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        yield port
    finally:
        # tinyproxy may wait for a relayed long poll before it ends on a terminate.
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)


@pytest.mark.parametrize("user,password,logged", [("pu", "pp", 1), ("pu", "wrong", 0)])
def test_both_sessions_go_through_the_proxy(gateway, tinyproxy, user, password, logged):
    c = pyZOL.Client(url(gateway), "user", "pass", "127.0.0.1", tinyproxy, user, password)
    assert c.login() == logged
    if not logged:
        assert c.last_error() == [-1, "disconnected."]
        assert requests(gateway) == []
        return
    assert c.exec("return 1;", timeout=10000).error() == 0
    # The first request of each session opens its proxy connection, and the proxy names itself
    # there (later requests on that connection are relayed as they are).
    seen = requests(gateway)
    assert {r["path"] for r in seen} == {"/gw/begin", "/gw/push", "/gw/pull"}
    for path in ("begin", "pull"):
        assert "tinyproxy" in (requests(gateway, path)[0]["via"] or ""), path


def test_storage_and_calls_give_the_same_answers_as_on_tcp(gateway):
    def run(c):
        assert c.login() == 1
        out = [c.upload(5, "k", b"abc"), c.download(5, "k"), c.remove(5, "k"), c.download(5, "k")]
        for answer in out:
            if isinstance(answer[1], dict):
                answer[1].pop("lastmodified", None)
                answer[1].pop("LastModified", None)
        return out + [c.call("f", 1, "二").value()]

    expected = run(pyZOL.Client("user", "pass", "127.0.0.1", gateway.port))
    assert expected[3][0] == 1 and expected[1][1]["data"].endswith(b"abc\0")
    assert run(client(gateway)) == expected


# ---- asynchronous operations on a gateway client

def run(coro, limit=20):
    """The coroutine on a fresh event loop, bounded by its own watchdog."""
    return asyncio.run(asyncio.wait_for(coro, limit))


async def _await(a):
    return await a


def server_frames(server, kind=None, name=None, vid=None):
    return [f for f in server.must(cmd="log")["frames"]
            if (kind is None or f.get("kind") == kind) and (name is None or f.get("name") == name)
            and (vid is None or f.get("vid") == vid)]


LIST_ANSWERS = {"download_list": [1, "decode error"], "download": [1, "decode error"],
                "upload": [1, "upload error"], "remove": [1, "remove error"]}


def storage_ops(c, type_=5, timeout=10000):
    return {"download_list": lambda: c.async_download_list(type_, timeout=timeout),
            "download": lambda: c.async_download(type_, "k", timeout=timeout),
            "upload": lambda: c.async_upload(type_, "k", {"a": 1}, timeout=timeout),
            "remove": lambda: c.async_remove(type_, "k", timeout=timeout)}


def test_async_forms_give_the_same_values_as_on_tcp(gateway):
    days = [45293.0, 45294.0]

    async def scenario(c):
        assert await c.async_login() == 1
        out = [(await c.async_exec("return 1;", stock="SH600000", timeout=10000)).value(),
               (await c.async_call("f", 1, "二", timeout=10000)).value(),
               (await c.async_exec("代码", bgrun=1, resultname="结果", timeout=10000)).error(),
               await c.async_admin("状态"),
               await c.async_upload(7, "键", [1, 2.5, "三"]),
               await c.async_upload(7, "other", b"\x00\xff"),
               await c.async_download_list(7),
               await c.async_download(7, "键", crc=3),
               await c.async_remove(7, "键"),
               await c.async_download(7, "键"),
               await c.async_download_list(7),
               await c.async_upload(0x6002, "k", 1)]
        gateway.script(replies={"513": {"data": {"date": days, "close": [7.1, 7.2]}}})
        q = await c.async_query("SH600000", "日线", 20240102, 20240103, fields="close", timeout=10000)
        return out, q.dataframe()

    def settled_kinds():
        """Kinds of what reached the server once each reply's id was forgotten, exactly once
        (removes are posted, so they may pass the next request: compared as a multiset)."""
        sent = [f for f in server_frames(gateway) if f.get("kind") not in (None, 1)]
        assert len(sent) == 12 and 769 in {f["kind"] for f in sent}
        for f in sent:
            assert gateway.must(cmd="wait", name="remove", vid=f["vid"])["count"] == 1
        return sorted(str(f.get("kind") or f["name"]) for f in server_frames(gateway) if "vid" in f)

    # Each client lives until its removes are counted: a remove still posted when its client
    # goes is dropped with the session, which the server forgets whole.
    tcp = pyZOL.Client("user", "pass", "127.0.0.1", gateway.port)
    expected, frame = run(scenario(tcp))
    tcp_kinds = settled_kinds()
    del tcp
    gateway.must(cmd="reset")
    gw = client(gateway)
    got, gframe = run(scenario(gw))
    assert got == expected
    pdt.assert_frame_equal(gframe, frame)
    assert expected[2] == 0 and expected[3] == "ok: 状态" and expected[7][0] == 0 and expected[9][0] == 1
    assert list(frame.columns) == ["date", "close"] and len(frame) == 2
    # Every request went through the gateway.
    assert settled_kinds() == tcp_kinds
    del gw
    assert {bytes.fromhex(p["body_hex"])[60:80] for p in requests(gateway, "push")} == {bytes(20)}


def test_not_logged_in_gateway_client_answers_at_once_and_sends_nothing(gateway):
    c = client(gateway)
    for a in (c.async_exec("x", timeout=10), c.async_call("f", 1),
              c.async_query("SH600000", "日线", 20240102, 20240103)):
        r = run(_await(a))
        assert (r.error(), r.message()) == (-1, "not login.")
    assert run(_await(c.async_admin("x"))) == "not login"
    answers = {op: run(_await(make())) for op, make in storage_ops(c).items()}
    assert answers == {"download_list": "not login", "download": "not login",
                       "upload": [-1, "not login"], "remove": [-1, "not login"]}
    assert c.task_list() == []
    assert requests(gateway) == [] and server_frames(gateway) == []


@pytest.mark.parametrize("kind,start,answer", [
    (513, lambda c: c.async_exec("slow", timeout=50), None),
    (257, lambda c: c.async_download(5, "k", timeout=50), [-3, "timeout"]),
    (258, lambda c: c.async_upload(5, "k", 1, timeout=-1), [-3, "timeout"]),
])
def test_time_out_sends_one_cancel_and_no_remove(gateway, kind, start, answer):
    c = client(gateway)
    assert c.login() == 1
    gateway.script(replies={str(kind): {"mode": "none"}})
    r = run(_await(start(c)))
    if answer is None:
        assert (r.error(), r.message(), r.cancelled()) == (-3, "timeout", True)
    else:
        assert r == answer
    deadline = time.monotonic() + 1
    while not server_frames(gateway, kind=kind) and time.monotonic() < deadline:
        time.sleep(0.05)
    asked = server_frames(gateway, kind=kind)
    # With no time at all the request may be given up before it went out: then nothing follows.
    assert asked or kind == 258
    if asked:
        vid = asked[0]["vid"]
        gateway.must(cmd="wait", kind=514, vid=vid)
    time.sleep(0.3)  # a second cancel or a remove would be there by now
    # Read again: on a busy machine the request may reach the server only after the wait above (yet
    # always before its cancel, which is then awaited too).
    asked = server_frames(gateway, kind=kind)
    for f in asked:
        gateway.must(cmd="wait", kind=514, vid=f["vid"])
    assert [f["vid"] for f in server_frames(gateway, kind=514)] == [f["vid"] for f in asked]
    login = server_frames(gateway, kind=1)[0]["vid"]
    assert [f for f in server_frames(gateway, name="remove") if f["vid"] != login] == []
    assert c.task_list() == []
    # The session goes on.
    gateway.script()
    assert run(_await(c.async_exec("return 1;", timeout=10000))).error() == 0


def test_task_cancel_on_a_gateway_client(gateway):
    c = client(gateway)
    assert c.login() == 1
    gateway.script(replies={"513": [{"delay": 0.3}, {"mode": "none"}], "772": {"mode": "none"}})

    async def main():
        first = asyncio.ensure_future(c.async_exec("a"))
        second = asyncio.ensure_future(c.async_exec("b"))
        admin = c.async_admin("never")
        await asyncio.sleep(0)
        assert len(c.task_list()) == 3
        one = await first
        assert one.error() == 0 and not one.cancelled()
        left = c.task_list()
        assert len(left) == 2
        # The admin cannot be cancelled; the exec can, once.
        assert sorted(c.task_cancel(t) for t in left) == [0, 1]
        two = await second
        assert (two.error(), two.cancelled()) == (0, True)
        assert [c.task_cancel(t) for t in left] == [0, 0]
        return one, admin

    one, admin = run(main())
    vids = [f["vid"] for f in server_frames(gateway, kind=513)]
    gateway.must(cmd="wait", kind=514, vid=vids[1])
    time.sleep(0.3)
    assert [f["vid"] for f in server_frames(gateway, kind=514)] == [vids[1]]
    assert [f["vid"] for f in server_frames(gateway, name="remove") if f["vid"] in vids] == [vids[0]]
    assert len(c.task_list()) == 1  # the admin still waits
    c.logout()
    assert run(_await(admin)) == "network interruption"
    assert c.task_list() == []


def test_session_ending_mid_request_completes_every_awaitable(gateway):
    c = client(gateway)
    assert c.login() == 1
    gateway.script(replies={str(k): {"mode": "none"} for k in (513, 772, 257, 258, 259, 262)})

    async def main():
        pending = [c.async_exec("x", timeout=0), c.async_call("f"), c.async_admin("a")]
        pending += [make() for make in storage_ops(c, timeout=0).values()]
        futures = [asyncio.ensure_future(_await(p)) for p in pending]
        await asyncio.sleep(0.05)
        gateway.must(cmd="wait", kind=262)
        gateway.must(cmd="gateway_drop")
        return await asyncio.gather(*futures)

    got = run(main())
    assert [(r.error(), r.message()) for r in got[:2]] == [(1, "network interruption")] * 2
    assert got[2] == "network interruption"
    assert got[3:] == list(LIST_ANSWERS.values())
    assert c.task_list() == []
    # Asynchronous forms never log in: the ended session leaves the client logged out.
    assert c.is_logined() == 0
    r = run(_await(c.async_exec("y")))
    assert (r.error(), r.message()) == (-1, "not login.")
    assert run(c.async_login()) == 1
    gateway.script()
    assert run(_await(c.async_exec("return 1;", timeout=10000))).error() == 0


def test_failed_push_completes_the_awaitable_at_once(gateway):
    c = client(gateway)
    assert c.login() == 1
    gateway.must(cmd="wait", name="remove")  # the login's, pushed on its own
    gateway.must(cmd="gateway", script={"push_fail": [1, 2]})
    r = run(_await(c.async_exec("x", timeout=10000)))
    assert (r.error(), r.message()) == (1, "network interruption")
    assert run(_await(c.async_remove(5, "k"))) == [1, "remove error"]
    assert c.is_logined() == 1 and c.task_list() == []
    assert run(_await(c.async_exec("return 1;", timeout=10000))).error() == 0


@pytest.mark.parametrize("timeout", [0, -1])
def test_client_destroyed_while_a_gateway_operation_waits(gateway, timeout):
    c = client(gateway)
    assert c.login() == 1
    gateway.script(replies={"513": {"mode": "none"}})
    a = c.async_exec("x", timeout=timeout)
    gateway.must(cmd="wait", kind=513)
    del c
    gc.collect()
    r = run(_await(a))
    # The session ended with the client: the request fails, or its time-out comes first and
    # the gone client is not asked to cancel.
    outcomes = [(1, "network interruption")] + ([(-3, "timeout")] if timeout else [])
    assert (r.error(), r.message()) in outcomes
    time.sleep(0.2)
    assert server_frames(gateway, kind=514) == []


def test_many_at_once_with_delays_and_time_outs(gateway):
    c = client(gateway)
    assert c.login() == 1
    rng = random.Random(11)
    n = 200
    delays = [rng.choice([0, 0, 0.01, 0.05, 0.2]) for _ in range(n)]
    timeouts = [rng.choice([0, 0, 5000, 30, 100]) for _ in range(n)]
    gateway.script(replies={"513": [{"delay": d} for d in delays] + [{}]})

    async def main():
        ops = [c.async_exec("r%d" % i, timeout=t) for i, t in enumerate(timeouts)]
        return await asyncio.gather(*[_await(o) for o in ops])

    results = run(main(), 60)
    for r, t in zip(results, timeouts):
        # Each completes once, either with its reply or with its time-out.
        assert r.error() in ((0, -3) if t in (30, 100) else (0,)), (r.error(), r.message(), t)
    timed_out = sum(r.error() == -3 for r in results)
    assert timed_out > 0
    # A cancel for each time-out that found its request waiting, a remove for each reply.
    gateway.must(cmd="wait", name="remove", count=n - timed_out, timeout=10)
    assert c.task_list() == []
    assert run(_await(c.async_exec("return 1;", timeout=10000))).error() == 0


def test_batch_on_a_gateway_client_gives_the_same_results_as_on_tcp(gateway):
    def scenario(c):
        assert c.login() == 1
        b = pyZOL.Batch(2)
        for i in range(5):
            assert b.exec(c, "return %d;" % i, key="e%d" % i)[0] == 1
        assert b.call(c, "f", 1, "二", key="f")[0] == 1
        return sorted((r.key(), r.error(), repr(r.value())) for r in b)

    def settled():
        sent = server_frames(gateway, kind=513)
        assert len(sent) == 6
        for f in sent:
            assert gateway.must(cmd="wait", name="remove", vid=f["vid"])["count"] == 1

    tcp = pyZOL.Client("user", "pass", "127.0.0.1", gateway.port)
    expected = scenario(tcp)
    settled()  # while the client lives: removes still posted go with it
    assert [e[1] for e in expected] == [0] * 6
    gateway.must(cmd="reset")
    gw = client(gateway)
    assert scenario(gw) == expected
    settled()
    assert len(requests(gateway, "push")) >= 6 + 6


# ---- a logout while requests wait, at a gateway that keeps the ended session and answers its pulls

BLOCKING = {
    "exec": lambda c: c.exec("x", timeout=0),
    "exec with a time-out": lambda c: c.exec("x", timeout=20000),
    "call": lambda c: c.call("f", 1, timeout=0),
    "query": lambda c: c.query("SH600000", "日线", 20240102, 20240103, timeout=0),
}


def kept_session(gateway):
    """A logged-in gateway client whose gateway keeps the session after its end and answers each
    pull within 0.1 s, in front of a server that answers no request."""
    c = client(gateway)
    assert c.login() == 1
    gateway.must(cmd="wait", name="remove")  # the login's
    gateway.must(cmd="gateway", script={"end_keeps": True, "pull_wait": 0.1})
    return c


def outcome(r):
    return (r.error(), r.message()) if isinstance(r, pyZOL.VqResultValue) else r


def logout_while_waiting(server, c, start):
    """One blocking request in a thread, logged out once the server has it: its outcome and the
    seconds from the logout to it, or (None, None) while it still waits after 5 s."""
    server.must(cmd="log", clear=True)
    got = {}

    def wait():
        r = start(c)
        got["at"] = time.monotonic()
        got["r"] = r

    t = threading.Thread(target=wait, daemon=True)
    t.start()
    server.must(cmd="wait", kind=513)
    t0 = time.monotonic()
    assert c.logout() == 0
    t.join(5)
    if "r" not in got:
        return None, None
    return outcome(got["r"]), got["at"] - t0


def pulls_after_settling(gateway):
    """Pulls that reach the gateway in a second once 0.3 s have passed."""
    time.sleep(0.3)
    before = gateway.must(cmd="gateway_log")["pulls"]
    time.sleep(1.0)
    return gateway.must(cmd="gateway_log")["pulls"] - before


@pytest.mark.parametrize("form", list(BLOCKING))
def test_logout_ends_a_waiting_blocking_request_at_once_and_the_pulling(gateway, form):
    gateway.script(replies={"513": {"mode": "none"}})
    tcp = pyZOL.Client("user", "pass", "127.0.0.1", gateway.port)
    assert tcp.login() == 1
    expected, _ = logout_while_waiting(gateway, tcp, BLOCKING[form])
    assert expected == (1, "network interruption")
    c = kept_session(gateway)
    try:
        got, seconds = logout_while_waiting(gateway, c, BLOCKING[form])
        assert got == expected
        assert seconds < 1.0
        assert pulls_after_settling(gateway) == 0
    finally:
        gateway.must(cmd="gateway_drop")  # ends a session the client left pulling


def test_async_logout_ends_every_waiting_awaitable_and_batch_entry_at_once(gateway):
    gateway.script(replies={str(k): {"mode": "none"} for k in (513, 772, 257)})

    def scenario(c):
        assert c.login() == 1
        b = pyZOL.Batch(2)
        assert b.exec(c, "x", key="e")[0] == 1
        assert b.call(c, "f", 1, key="f")[0] == 1

        async def main():
            pending = [c.async_exec("x", timeout=0), c.async_exec("x", timeout=20000), c.async_call("f", 1),
                       c.async_query("SH600000", "日线", 20240102, 20240103), c.async_admin("a"),
                       c.async_download(5, "k", timeout=0)]
            futures = [asyncio.ensure_future(_await(p)) for p in pending]
            await asyncio.sleep(0.05)
            gateway.must(cmd="wait", kind=513, count=6)
            gateway.must(cmd="wait", kind=772)
            gateway.must(cmd="wait", kind=257)
            t0 = time.monotonic()
            assert await c.async_logout() == 0
            done = await asyncio.wait_for(asyncio.gather(*futures), 5)
            return [outcome(r) for r in done], time.monotonic() - t0

        got, seconds = run(main())
        entries = []
        t = threading.Thread(target=lambda: entries.extend((r.key(),) + outcome(r) for r in b), daemon=True)
        t.start()
        t.join(5)
        return got, seconds, sorted(entries)

    gateway.must(cmd="log", clear=True)
    expected, _, tcp_entries = scenario(pyZOL.Client("user", "pass", "127.0.0.1", gateway.port))
    assert expected == [(1, "network interruption")] * 4 + ["network interruption", [1, "decode error"]]
    assert tcp_entries == [("e", 1, "network interruption"), ("f", 1, "network interruption")]
    c = kept_session(gateway)
    gateway.must(cmd="log", clear=True)
    try:
        got, seconds, entries = scenario(c)
        assert got == expected and entries == tcp_entries
        assert seconds < 1.0
        assert pulls_after_settling(gateway) == 0
    finally:
        gateway.must(cmd="gateway_drop")


HELD_PULL_LOGOUT = r"""
import json, sys, time
import pyZOL
from json_child import threads_named

c = pyZOL.Client(sys.argv[1], "user", "pass", "", 0, "", "")
login = c.login()
begun = time.monotonic()
while not threads_named("http pull") and time.monotonic() - begun < 5:
    time.sleep(0.005)  # the thread names itself once it runs
print(json.dumps({"login": login, "pulls": threads_named("http pull")}), flush=True)
sys.stdin.readline()  # the gateway holds the session's pull open
begun = time.monotonic()
out = {"logout": c.logout(), "logout_seconds": time.monotonic() - begun}
while threads_named("http pull") and time.monotonic() - begun < 5:
    time.sleep(0.005)
out["gone_seconds"] = time.monotonic() - begun
out["pulls"] = threads_named("http pull")
print(json.dumps(out), flush=True)
"""


def test_logout_ends_the_pull_the_gateway_holds_open(gateway):
    try:
        with watched(HELD_PULL_LOGOUT, url(gateway), seconds=50) as child:
            assert json.loads(child.stdout.readline()) == {"login": 1, "pulls": 1}
            gateway.must(cmd="wait", name="remove")  # the login's
            # Each pull from now on is held for 30 s unless something arrives; the session outlives its
            # end, so only the client can end the pull.
            gateway.must(cmd="gateway", script={"end_keeps": True, "pull_wait": 30})
            deadline = time.monotonic() + 10
            while not requests(gateway, "pull") and time.monotonic() < deadline:
                time.sleep(0.01)
            assert requests(gateway, "pull"), "no pull began under the holding script"
            child.stdin.write("\n")
            child.stdin.flush()
            got = json.loads(child.stdout.readline())
            assert got["logout"] == 0 and got["pulls"] == 0, got
            assert got["gone_seconds"] < 1.0, got
            assert child.wait(20) == 0
    finally:
        gateway.must(cmd="gateway_drop")
