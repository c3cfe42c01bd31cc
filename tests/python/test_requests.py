"""Requests of a Client against the loopback server: the exact request bodies, the outcome of
every way a request can end, the waits and their time-outs, the GIL while waiting, admin and the
background-run operations, the default service, and replies as values and DataFrames."""
import datetime
import struct
import threading
import time

import pandas
import pandas.testing as pdt
import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def client(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    yield c


def frames(server, kind=None, name=None):
    log = server.must(cmd="log")["frames"]
    return [f for f in log if (kind is None or f.get("kind") == kind) and (name is None or f.get("name") == name)]


def payloads(server, kind):
    return [bytes.fromhex(f["payload_hex"]) for f in frames(server, kind)]


def request(code, **sysparam):
    sp = {"@FindRule@": 0}
    sp.update(sysparam)
    return zw.encode({"body": code, "sysparam": sp})


@pytest.mark.parametrize("kwargs,sysparam", [
    ({}, {}),
    ({"stock": "SH600000", "cycle": "日线"}, {"StockID": "SH600000", "Cycle": "日线"}),
    ({"time": 43831.5}, {"CurrentDate": 43831.5}),
    ({"time": "2020-01-01"}, {"CurrentDate": 43831.0}),
    ({"time": 20200101}, {"CurrentDate": 43831.0}),
    ({"rate": 1, "rateday": 0}, {"bRate": 1, "RateDay": 0.0}),
    ({"rateday": -1, "viewpoint": 20200101}, {"RateDay": -1.0, "viewpoint": 43831.0}),
    ({"viewpoint": "2020-01-01 03:00"}, {"viewpoint": 43831.125}),
    ({"nday": 0}, {}),
    ({"nday": 3, "precision": 2, "reportmode": 1, "emptymode": 0}, {"nDay": 3, "Precision": 2, "ReportMode": 1,
                                                                    "EmptyMode": 0}),
    # every setting at once keeps the fixed order, whatever order the keywords came in
    ({"emptymode": 5, "stock": "S", "viewpoint": 1.5, "nday": 2, "cycle": "C", "precision": 3, "time": 2.5,
      "reportmode": 4, "rate": 1, "rateday": 3.5},
     {"StockID": "S", "Cycle": "C", "CurrentDate": 2.5, "bRate": 1, "RateDay": 3.5, "nDay": 2, "Precision": 3,
      "ReportMode": 4, "EmptyMode": 5, "viewpoint": 1.5}),
])
def test_exec_request_body_is_byte_exact(zol_server, client, kwargs, sysparam):
    r = client.exec("return 1;", timeout=10000, **kwargs)
    assert r.error() == 0, r
    assert payloads(zol_server, 513) == [request("return 1;", **sysparam)]


def test_background_run_request_and_refusal(zol_server, client):
    r = client.exec("x", bgrun=1)
    assert (r.error(), r.message()) == (-2, "resultname is empty")
    r = client.exec("代码", bgrun=1, resultname="结果", timeout=10000)
    assert (r.error(), r.value()) == (0, None)
    assert payloads(zol_server, 769) == [request("代码", ResultName="结果")]
    assert payloads(zol_server, 513) == []


def test_services_in_the_frame_header(zol_server, client):
    assert client.default_service() == ""
    client.exec("a", timeout=10000)
    assert client.default_service(5) == "5"
    assert client.default_service() == "5"
    client.exec("b", timeout=10000)
    client.exec("c", service="正式版", timeout=10000)
    events = [f["event"] for f in frames(zol_server, 513)]
    assert events == ["", "5", "正式版".encode("gbk").decode("latin-1")]


def test_reply_values_and_dataframes(zol_server, client):
    r = client.exec("return close();", stock="SH600000", timeout=10000)
    assert r.error() == 0 and repr(r) == "VqResultValue<+OK>"
    import zolserver
    rows = zolserver.market_rows("SH600000")
    assert r.stream() == zw.encode(rows, quick=True)
    assert r.value() == dict(enumerate(rows))
    expected = pandas.DataFrame.from_dict(dict(enumerate(rows)), orient="index")
    pdt.assert_frame_equal(r.dataframe(), expected)
    assert zw.decode(r.stream_v1()) == zw.decode(zw.encode(rows))
    text = r.stn()
    assert text.lstrip().startswith(b"array(") and b'"open":7.1,' in text and text.count(b'"date":') == len(rows)


def _remove_vids(server):
    return [f["vid"] for f in frames(server, name="remove")]


@pytest.mark.parametrize("rule,code,message", [
    ({"errorno": 1201, "errormsg": "语法错误"}, 1201, "语法错误"),
    ({"errorno": 5, "errormsg": ""}, 5, ""),
])
def test_server_errors(zol_server, client, rule, code, message):
    zol_server.script(replies={"513": rule})
    r = client.exec("bad", timeout=10000)
    assert (r.error(), r.message()) == (code, message)
    assert r.value() is None
    assert repr(r) == "VqResultValue<-ERROR:%s>" % message


def test_not_logged_in(zol_server, client):
    zol_server.script(login={"users": {"someone": "else"}})
    r = client.exec("x", timeout=1000)
    assert (r.error(), r.message()) == (-1, "not login.")
    assert client.admin("x") == "not login."
    assert client.list_bgrun() == ["-ERROR: not login!"]
    assert client.stop_bgrun(1.0) == 0
    assert frames(zol_server, 513) == []


@pytest.mark.parametrize("timeout", [50, -1])
def test_timeout_cancels_once_and_removes_nothing(zol_server, client, timeout):
    assert client.login() == 1
    zol_server.script(replies={"513": {"delay": 2}})
    start = time.monotonic()
    r = client.exec("slow", timeout=timeout)
    took = time.monotonic() - start
    assert (r.error(), r.message(), r.cancelled()) == (-3, "timeout.", False)
    assert took < 1.5
    vid = zol_server.must(cmd="wait", kind=513, count=1, timeout=5)["frames"][0]["vid"]
    zol_server.must(cmd="wait", kind=514, count=1, timeout=5)
    assert [f["vid"] for f in frames(zol_server, 514)] == [vid]
    time.sleep(0.2)
    assert vid not in _remove_vids(zol_server)


def test_no_timeout_waits_for_a_late_reply_and_removes(zol_server, client):
    zol_server.script(replies={"513": {"delay": 0.4}})
    start = time.monotonic()
    r = client.exec("slow", timeout=0)
    assert r.error() == 0 and time.monotonic() - start >= 0.35
    vid = frames(zol_server, 513)[0]["vid"]
    zol_server.must(cmd="wait", name="remove", vid=vid, timeout=5)


def test_lost_connection(zol_server, client):
    assert client.login() == 1
    zol_server.must(cmd="fault", when="request", kind=513, action="close")
    r = client.exec("x", timeout=10000)
    assert (r.error(), r.message()) == (1, "network interruption")


def test_undecodable_replies(zol_server, client):
    zol_server.script(replies={"769": {"payload_hex": "ff00"}, "513": {"payload_hex": "050100"}})
    r = client.exec("x", bgrun=1, resultname="n", timeout=10000)
    assert (r.error(), r.message()) == (-4, "can't decode value")
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        client.exec("y", timeout=10000)


def test_gil_is_released_while_waiting(zol_server, client):
    assert client.login() == 1
    zol_server.script(replies={"513": {"delay": 0.6}})
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set() and len(ticks) < 10000:
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        r = client.exec("slow", timeout=5000)
    finally:
        stop.set()
        t.join(5)
    assert r.error() == 0
    assert len(ticks) >= 20


def test_admin(zol_server, client):
    assert client.admin("状态") == "ok: 状态"
    assert client.admin("") == "ok: "
    assert payloads(zol_server, 772) == ["状态".encode("gbk") + b"\0", b"\0"]
    zol_server.must(cmd="fault", when="request", kind=772, action="close")
    assert client.admin("x") == "network interruption"


def test_background_runs(zol_server, client):
    assert client.list_bgrun() == ["+OK"]
    assert client.exec("x", bgrun=1, resultname="跑", timeout=10000).error() == 0
    listed = client.list_bgrun()
    assert listed[0] == "+OK" and len(listed) == 2
    handle, name, submitted, elapsed = listed[1]
    assert (name, isinstance(submitted, datetime.datetime), isinstance(elapsed, int)) == ("跑", True, True)
    assert abs((datetime.datetime.now() - submitted).total_seconds()) < 120
    assert client.stop_bgrun(handle) == 1
    assert client.list_bgrun() == ["+OK"]
    zol_server.script(replies={"770": {"payload_hex": "ff"}, "771": {"errorno": 3}})
    assert client.list_bgrun() == []
    assert client.stop_bgrun(handle) == 0


def test_stop_without_an_answer_gives_up_after_five_seconds(zol_server, client):
    assert client.login() == 1
    zol_server.script(replies={"771": {"mode": "none"}})
    start = time.monotonic()
    assert client.stop_bgrun(1.0) == 0
    assert 4.5 < time.monotonic() - start < 10
    zol_server.must(cmd="wait", kind=514, count=1, timeout=5)


def test_signatures_of_exec():
    doc = pyZOL.Client.exec.__doc__
    assert doc.startswith("exec(self: pyZOL.Client, code: str, *, service: str = '', timeout: int = 0")
    assert "执行任意代码，返回结果。" in doc and "Parameters:" in doc
    with pytest.raises(TypeError):
        pyZOL.Client("u", "p", "127.0.0.1", 1).exec("a", "service")
