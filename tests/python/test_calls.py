"""Function calls and market-data queries against the loopback server: the program texts and
request tables they send (read back from the server's log and its echo), keyword handling,
conversion failures, time-outs, and query results as DataFrames indexed by "date"."""
import datetime
import re

import pandas
import pandas.testing as pdt
import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(60)

PROGRAM = ("program vqcode;\n\t\t\t{code}\n\t\t\tBEGIN\n\t\t\t  {settings}\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n"
           "\t\t\t  return {name}({args});\n\t\t\tEND.\n\t\t\t ")
PROGRAM_NO_ARGS = "program vqcode;\n\t\t\t{code}\n\t\t\tBEGIN\n\t\t\t  {settings}\n\t\t\t  return {name}();\n\t\t\tEND.\n\t\t\t "
DAY_FIELDS = (' ["StockID"], ["StockName"], ["date"], ["price"], ["open"], ["close"], ["high"], ["low"], ["vol"], '
              '["amount"], ["cjbs"], ["yclose"], ["syl1"], ["syl2"] ')
QUERY_FUNCTION = ("\n\t\tfunction {name}(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select {fields} from {table} "
                  "datekey begT to endT of stks end;\n\t\tend;\n\t")


@pytest.fixture
def client(zol_server):
    zol_server.script(replies={"513": {"mode": "echo"}})
    return pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)


def sent(server, kind=513):
    """The decoded request tables the server received, in order."""
    return [zw.decode(bytes.fromhex(f["payload_hex"])) for f in server.must(cmd="log")["frames"] if f.get("kind") == kind]


def table(body, *, paras=(), **sysparam):
    sp = {"@FindRule@": 0}
    sp.update(sysparam)
    sp["Paras"] = dict(enumerate(paras))
    return {"body": body, "sysparam": sp}


@pytest.mark.parametrize("args,kwargs,expected", [
    ((), {}, table(" return f();")),
    ((1, "文本"), {}, table(PROGRAM.format(code="", settings="", name="f", args="Paras[0],Paras[1]"), paras=(1, "文本"))),
    ((), {"rate": 1, "cycle": "x"}, table("SetSysParam(\"Cycle\", 'x');SetSysParam(\"bRate\", 1); return f();")),
    ((), {"code": "function f();begin return 1;end;"},
     table(PROGRAM_NO_ARGS.format(code="function f();begin return 1;end;", settings="", name="f"))),
    # every setting, given out of order, comes in the fixed order; stock and nday go to sysparam
    ((2.5,), {"emptymode": 5, "viewpoint": 20240102, "reportmode": 4, "precision": 3, "rateday": -1,
              "rate": 0, "time": "2024-01-02 06:00:00", "cycle": "日线", "stock": "", "nday": 0, "unknown": object()},
     table(PROGRAM.format(code="", name="f", args="Paras[0]",
                          settings="SetSysParam(\"Cycle\", '日线');SetSysParam(\"CurrentDate\", 45293.25);"
                                   "SetSysParam(\"bRate\", 0);SetSysParam(\"RateDay\", -1);"
                                   "SetSysParam(\"Precision\", 3);SetSysParam(\"viewpoint\", 45293);"
                                   "SetSysParam(\"ReportMode\", 4);SetSysParam(\"EmptyMode\", 5);"),
           paras=(2.5,), StockID="", nDay=0)),
    ((), {"time": 43831.5, "rateday": 0, "stock": "SH600000", "nday": 3},
     table("SetSysParam(\"CurrentDate\", 43831.5);SetSysParam(\"RateDay\", 0); return f();", StockID="SH600000",
           nDay=3)),
    # texts spliced into the program stay inside their literal
    ((), {"cycle": "x');Kill(\"a\\\n"},
     table("SetSysParam(\"Cycle\", 'x\\');Kill(\\\"a\\\\\\n'); return f();")),
])
def test_program_and_request_table(zol_server, client, args, kwargs, expected):
    r = client.call("f", *args, timeout=10000, **kwargs)
    assert r.error() == 0, r
    got = sent(zol_server)
    assert got == [expected]
    assert list(got[0]["sysparam"]) == list(expected["sysparam"])
    # the echo comes back as the reply's value (a table keyed 0..n-1 reads as a list)
    value = r.value()
    assert value["body"] == expected["body"]
    assert value["sysparam"]["Paras"] == list(expected["sysparam"]["Paras"].values())


def test_positional_values_reach_paras(zol_server, client):
    values = (None, True, -7, 2 ** 40, 0.1, b"ab\x01", "中文", [1, [2, "x"]], {"a": 1, 3: "b"},
              datetime.datetime(2024, 1, 2, 6, 0))
    r = client.call("g", *values, timeout=10000)
    assert r.error() == 0
    paras = sent(zol_server)[0]["sysparam"]["Paras"]
    assert list(paras) == list(range(len(values)))
    assert paras[0] is None and paras[1] == 1 and paras[2] == -7 and paras[3] == 2 ** 40
    assert paras[4] == 0.1 and paras[5] == "ab\x01" and paras[6] == "中文"
    assert paras[7] == {0: 1, 1: {0: 2, 1: "x"}} and paras[8] == {"a": 1, 3: "b"}
    assert paras[9] == pyZOL.DatetimeToDouble(values[9])
    assert "return g(" + ",".join("Paras[%d]" % i for i in range(len(values))) + ");" in sent(zol_server)[0]["body"]


@pytest.mark.parametrize("value", [0.1, 1 / 3, 1e15, 1e16, 1e-5, 5e-324, 1.7976931348623157e308, 45292.0, -0.0,
                                   123456789.123456789, 2.0 ** 60, 43831.000011574074])
def test_doubles_are_written_shortest(zol_server, client, value):
    client.call("f", time=value, timeout=10000)
    body = sent(zol_server)[0]["body"]
    text = re.fullmatch(r'SetSysParam\("CurrentDate", (.*)\); return f\(\);', body).group(1)
    expected = repr(value)
    assert text == (expected[:-2] if expected.endswith(".0") else expected)
    assert float(text) == value


@pytest.mark.parametrize("kwargs", [
    {"cycle": 5}, {"code": 1}, {"service": 2.0}, {"stock": None}, {"rate": "1"}, {"rate": 1.5},
    {"precision": "x"}, {"reportmode": None}, {"emptymode": []}, {"timeout": "10"}, {"bgrun": 0.5}, {"nday": "3"},
    {"time": "not a date"}, {"rateday": "2019-13-45"}, {"viewpoint": object()},
])
def test_keyword_of_the_wrong_kind_raises_and_sends_nothing(zol_server, client, kwargs):
    assert client.login() == 1
    with pytest.raises((TypeError, ValueError, IndexError, RuntimeError)):
        client.call("f", **kwargs)
    assert sent(zol_server) == []


@pytest.mark.parametrize("name", ["", "f()", "f;Kill", "f x", "1f", "f'", "a\nb", "f\x00"])
def test_a_name_that_is_not_a_function_name_is_refused(zol_server, client, name):
    assert client.login() == 1
    with pytest.raises(ValueError):
        client.call(name)
    assert sent(zol_server) == []


def test_unconvertible_argument_sends_nothing(zol_server, client, capsys):
    assert client.login() == 1
    with pytest.raises(RuntimeError, match="to_object not implemented for this type of object: set"):
        client.call("f", 1, {1, 2})
    assert sent(zol_server) == []


def test_debug_prints_the_program(zol_server, client, capsys):
    client.call("f", 1, debug=False, timeout=10000)
    out = capsys.readouterr().out
    assert out == "source:" + PROGRAM.format(code="", settings="", name="f", args="Paras[0]") + "\n\n"
    client.call("f", timeout=10000)
    assert capsys.readouterr().out == ""


def test_service_background_and_names(zol_server, client):
    client.default_service("默认")
    client.call("f", timeout=10000)
    client.call("f", service="正式版", timeout=10000)
    events = [f["event"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 513]
    assert events == [s.encode("gbk").decode("latin-1") for s in ("默认", "正式版")]
    r = client.call("后台函数", 7, bgrun=1, timeout=10000)
    assert (r.error(), r.value()) == (0, None)
    bg = sent(zol_server, 769)
    assert bg == [table(PROGRAM.format(code="", settings="", name="后台函数", args="Paras[0]"), paras=(7,),
                        ResultName="后台函数")]


def test_outcomes(zol_server, client):
    zol_server.script(login={"users": {"someone": "else"}})
    r = client.call("f")
    assert (r.error(), r.message()) == (-1, "not login.")
    zol_server.must(cmd="reset")
    zol_server.script(replies={"513": {"errorno": 1201, "errormsg": "语法错误"}})
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    r = c.call("f", timeout=10000)
    assert (r.error(), r.message()) == (1201, "语法错误")
    zol_server.script(replies={"513": {"delay": 2}})
    assert c.login() == 1
    r = c.call("f", timeout=100)
    assert (r.error(), r.message()) == (-3, "timeout.")
    zol_server.must(cmd="wait", kind=514, count=1, timeout=5)


def test_signatures():
    doc = pyZOL.Client.call.__doc__
    assert doc.startswith("call(self: pyZOL.Client, func: str, /, *args, **kwargs) -> pyZOL.VqResultValue")
    assert "调用函数并返回结果。" in doc and "    code: " in doc
    doc = pyZOL.Client.query.__doc__
    assert doc.startswith("query(self: pyZOL.Client, stock: object, cycle: object, begin_time: object, end_time: "
                          "object, rate: int = 0, rateday: object = None")
    assert "查询数据。" in doc


# ---------------------------------------------------------------- queries

def query_table(server):
    """The query's request table, its function text split from the rest of the program."""
    (t,) = sent(server)
    m = re.fullmatch(r"program vqcode;\n\t\t\t(.*)\n\t\t\tBEGIN\n\t\t\t  (.*)\n\t\t\t  Paras:=GetSysParam\(\"Paras\"\);"
                     r"\n\t\t\t  return (query_\w+)\(Paras\[0\],Paras\[1\],Paras\[2\]\);\n\t\t\tEND\.\n\t\t\t ",
                     t["body"], re.S)
    assert m, t["body"]
    return m.group(1), m.group(2), m.group(3), t["sysparam"]


@pytest.mark.parametrize("cycle,fields,selected,table_name", [
    ("日线", None, DAY_FIELDS, "markettable"),
    ("年线", [], DAY_FIELDS, "markettable"),
    ("5分钟线", None, "*", "markettable"),
    ("成交明细", None, "*", "tradetable"),
    ("成交明细", "close", "['close']", "tradetable"),
    ("日线", "close", "['close']", "markettable"),
    ("日线", "close, open ,high", "['close'],['open'],['high']", "markettable"),
    ("日线", "a,,b", "['a'],[''],['b']", "markettable"),
    ("日线", "", "['']", "markettable"),
    ("日线", ["close", " open"], "['close'],[' open']", "markettable"),
    ("日线", ("成交量",), "['成交量']", "markettable"),
    ("日线", 5, DAY_FIELDS, "markettable"),
    ("日线", {"close": 1}, DAY_FIELDS, "markettable"),
    ("日线", "x'] from t; Kill(['", "['x\\'] from t; Kill([\\'']", "markettable"),
])
def test_query_program(zol_server, client, cycle, fields, selected, table_name):
    r = client.query("SH600000", cycle, 43831.0, 20240105, fields=fields, timeout=10000)
    assert r.error() == 0, r
    function, settings, name, sysparam = query_table(zol_server)
    assert re.fullmatch(r"query_[0-9A-Za-z]{32}", name) and len(set(name[6:])) == 32
    assert function == QUERY_FUNCTION.format(name=name, fields=selected, table=table_name)
    assert settings == "SetSysParam(\"Cycle\", '%s');SetSysParam(\"bRate\", 0);" % cycle
    # 2024-01-05 is a UTC+8 date
    assert sysparam == {"@FindRule@": 0, "Paras": {0: 43831.0, 1: 45296.0, 2: "SH600000"}}


def test_query_settings_and_names(zol_server, client):
    stocks = ["SH600000", "SZ000001"]
    client.query(stocks, "日线", "2024-01-02 13:30:00", datetime.datetime(2024, 1, 5, 15), rate=1, rateday=0,
                 precision=2, viewpoint=45300.5, service="正式版", timeout=10000)
    client.query("SH600000", "日线", 1.0, 2.0, timeout=10000)
    log = [f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 513]
    assert [f["event"] for f in log] == ["正式版".encode("gbk").decode("latin-1"), ""]
    first, second = (zw.decode(bytes.fromhex(f["payload_hex"])) for f in log)
    assert first["sysparam"]["Paras"] == {0: 45293.5625, 1: pyZOL.DatetimeToDouble(datetime.datetime(2024, 1, 5, 15)),
                                          2: {0: "SH600000", 1: "SZ000001"}}
    assert ("SetSysParam(\"Cycle\", '日线');SetSysParam(\"bRate\", 1);SetSysParam(\"RateDay\", 0);"
            "SetSysParam(\"Precision\", 2);SetSysParam(\"viewpoint\", 45300.5);") in first["body"]
    names = [re.search(r"function (query_\w+)\(", t["body"]).group(1) for t in (first, second)]
    assert names[0] != names[1]


@pytest.mark.parametrize("call", [
    lambda c: c.query("S", 5, 1.0, 2.0),
    lambda c: c.query("S", "日线", "bad date", 2.0),
    lambda c: c.query("S", "日线", 1.0, 2.0, fields=["close", 3]),
    lambda c: c.query({1, 2}, "日线", 1.0, 2.0),
])
def test_query_refusals_send_nothing(zol_server, client, call):
    assert client.login() == 1
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        call(client)
    assert sent(zol_server) == []


def test_query_result_is_a_dataframe_indexed_by_date(zol_server, client):
    days = [45293.0, 45294.0, 45295.0]
    data = {"date": days, "close": [7.1, 7.2, 7.15], "StockID": ["SH600000"] * 3}
    zol_server.script(replies={"513": {"data": data}})
    r = client.query("SH600000", "日线", 20240102, 20240104, timeout=10000)
    assert r.error() == 0
    dates = [pyZOL.DoubleToDatetime(d) for d in days]
    expected = pandas.DataFrame({"date": dates, "close": data["close"], "StockID": data["StockID"]}, index=dates)
    pdt.assert_frame_equal(r.dataframe(), expected)
    # a call of the same reply keeps plain values
    r = client.call("f", timeout=10000)
    assert r.value() == {k: list(v) for k, v in data.items()}


@pytest.mark.parametrize("data,entries", [
    ({"close": [7.1], "StockID": ["SH600000"]}, "'close', 'StockID'"),
    ({"Date": [45293.0]}, "'Date'"),  # the name is matched exactly
])
def test_query_dataframe_of_a_reply_without_dates_names_what_is_missing(zol_server, client, data, entries):
    zol_server.script(replies={"513": {"data": data}})
    r = client.query("SH600000", "日线", 20240102, 20240104, timeout=10000)
    assert r.error() == 0
    with pytest.raises(KeyError) as e:
        r.dataframe()
    assert e.value.args == ('dataframe() of a query reply indexes its rows by the reply\'s "date" entry, and this '
                            'reply has none (its entries: %s)' % entries,)


def test_failed_query_is_not_marked(zol_server, client):
    zol_server.script(replies={"513": {"errorno": 7, "errormsg": "no table"}})
    r = client.query("SH600000", "日线", 1.0, 2.0, timeout=10000)
    assert (r.error(), r.message()) == (7, "no table")
    assert r.dataframe().empty
    zol_server.script(replies={"513": {"delay": 2}})
    r = client.query("SH600000", "日线", 1.0, 2.0, timeout=100)
    assert (r.error(), r.message()) == (-3, "timeout.")


# ---------------------------------------------------------------- asynchronous forms

def run(coro, limit=20):
    import asyncio
    return asyncio.run(asyncio.wait_for(coro, limit))


async def _gather(*awaitables):
    import asyncio
    return await asyncio.gather(*awaitables)


def test_async_call_sends_what_call_sends(zol_server, client):
    assert client.login() == 1
    kwargs = {"cycle": "日线", "rate": 1, "stock": "SZ000001", "nday": 2}
    blocking = client.call("f", 1, "x", timeout=10000, **kwargs)
    r = run(client.async_call("f", 1, "x", timeout=10000, **kwargs))
    assert (r.error(), blocking.error()) == (0, 0)
    first, second = sent(zol_server)
    assert first == second
    assert r.value() == blocking.value()


def test_async_call_outcomes(zol_server, client):
    # without a login it answers at once and builds nothing, so argument errors do not surface
    r = run(client.async_call("f", {1}))
    assert (r.error(), r.message()) == (-1, "not login.")
    assert client.login() == 1
    with pytest.raises(ValueError):
        client.async_call("f;Kill")
    with pytest.raises((TypeError, RuntimeError)):
        client.async_call("f", rate="x")
    assert sent(zol_server) == []
    zol_server.script(replies={"513": {"errorno": 9, "errormsg": "错"}})
    r = run(client.async_call("f"))
    assert (r.error(), r.message()) == (9, "错")
    zol_server.script(replies={"513": {"delay": 2}})
    r = run(client.async_call("f", timeout=100))
    assert (r.error(), r.message()) == (-3, "timeout")
    zol_server.must(cmd="wait", kind=514, count=1, timeout=5)
    assert len(frames_of(zol_server, 514)) == 1


def frames_of(server, kind):
    return [f for f in server.must(cmd="log")["frames"] if f.get("kind") == kind]


def test_async_query_builds_as_query_and_shapes_a_dataframe(zol_server, client):
    days = [45293.0, 45294.0]
    data = {"date": days, "close": [7.1, 7.2]}
    assert client.login() == 1
    zol_server.script(replies={"513": {"data": data}})
    rs = run(_gather(*(client.async_query("SH600000", "成交明细", 20240102, 20240103, fields="close", timeout=10000)
                       for _ in range(3))))
    dates = [pyZOL.DoubleToDatetime(d) for d in days]
    expected = pandas.DataFrame({"date": dates, "close": data["close"]}, index=dates)
    for r in rs:
        assert r.error() == 0
        pdt.assert_frame_equal(r.dataframe(), expected)
    tables = sent(zol_server)
    names = {re.search(r"function (query_\w+)\(", t["body"]).group(1) for t in tables}
    assert len(names) == 3
    for t in tables:
        name = re.search(r"function (query_\w+)\(", t["body"]).group(1)
        assert QUERY_FUNCTION.format(name=name, fields="['close']", table="tradetable") in t["body"]
        assert t["sysparam"]["Paras"] == {0: 45293.0, 1: 45294.0, 2: "SH600000"}


def test_async_query_failures(zol_server, client):
    # argument errors come first, logged in or not
    with pytest.raises((TypeError, RuntimeError)):
        client.async_query("S", 5, 1.0, 2.0)
    r = run(client.async_query("S", "日线", 1.0, 2.0))
    assert (r.error(), r.message()) == (-1, "not login.")
    assert r.dataframe().empty
    assert client.login() == 1
    zol_server.script(replies={"513": {"errorno": 7, "errormsg": "no table"}})
    r = run(client.async_query("S", "日线", 1.0, 2.0))
    assert (r.error(), r.message()) == (7, "no table")
    assert r.dataframe().empty
    zol_server.script(replies={"513": {"delay": 2}})
    r = run(client.async_query("S", "日线", 1.0, 2.0, timeout=100))
    assert (r.error(), r.message()) == (-3, "timeout")


def test_async_client_and_async_util_reach_call_and_query(zol_server):
    zol_server.script(replies={"513": {"mode": "echo"}})
    ac = pyZOL.AsyncClient("user", "pass", "127.0.0.1", zol_server.port)

    async def both():
        assert await ac.login() == 1
        r1 = await ac.call("f", 5, cycle="x", timeout=10000)
        r2 = await pyZOL.async_util.async_call(ac.c, "g", timeout=10000)
        r3 = await ac.query("SH600000", "日线", 1.0, 2.0, timeout=10000)
        return r1, r2, r3

    r1, r2, r3 = run(both())
    assert r1.value()["body"] == PROGRAM.format(code="", settings="SetSysParam(\"Cycle\", 'x');", name="f",
                                                args="Paras[0]")
    assert r2.value()["body"] == " return g();"
    assert r3.error() == 0 and "select " + DAY_FIELDS + " from markettable" in sent(zol_server)[2]["body"]


# ---------------------------------------------------------------- batch forms

def test_batch_call_sends_what_call_sends_and_keeps_keys(zol_server, client):
    assert client.login() == 1
    kwargs = {"cycle": "日线", "rate": 1, "stock": "SZ000001", "nday": 2, "code": "function f(a);begin return a;end;"}
    client.call("f", 1, "x", timeout=10000, **kwargs)
    b = pyZOL.Batch(2)
    # timeout and bgrun belong to the client's own forms: a batch ignores them
    added = [b.call(client, "f", 1, "x", key="k%d" % i, timeout="ignored", bgrun=1, **kwargs) for i in range(3)]
    assert [a[0] for a in added] == [1, 1, 1]
    results = list(b)
    assert sorted(r.key() for r in results) == ["k0", "k1", "k2"]
    tables = sent(zol_server)
    assert len(tables) == 4 and all(t == tables[0] for t in tables)
    assert sent(zol_server, 769) == []
    assert all(r.value()["body"] == tables[0]["body"] for r in results)


def test_batch_call_refusals(zol_server, client):
    b = pyZOL.Batch()
    zol_server.script(login={"users": {"someone": "else"}})
    assert b.call(client, "f", 1) == [0, "not login."]
    zol_server.script(replies={"513": {"mode": "echo"}})
    assert client.login() == 1
    with pytest.raises(RuntimeError):
        b.call(client, "f", {1})
    with pytest.raises(ValueError):
        b.call(client, "f()")
    with pytest.raises((TypeError, RuntimeError)):
        b.call(client, "f", key=5)
    assert sent(zol_server) == [] and list(b) == []
    # a batch that reconnects keeps the task until a login succeeds
    zol_server.must(cmd="reset")
    zol_server.script(replies={"513": {"mode": "echo"}}, login={"users": {"someone": "else"}})
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    rb = pyZOL.Batch(5, 1)
    status, task = rb.call(c, "g", 3, key="later")
    assert status == 2 and task.id() == 0
    zol_server.script(replies={"513": {"mode": "echo"}})
    (r,) = list(rb)
    assert r.key() == "later" and r.value()["body"].endswith("return g(Paras[0]);\n\t\t\tEND.\n\t\t\t ")


def test_batch_query_marks_every_result(zol_server, client):
    assert client.login() == 1
    days = [45293.0, 45294.0]
    data = {"date": days, "close": [7.1, 7.2]}
    zol_server.script(replies={"513": [{"data": data}, {"errorno": 3, "errormsg": "bad"}]})
    b = pyZOL.Batch(1)
    first = b.query(client, stock="SH600000", cycle="日线", begin_time=20240102, end_time="2024-01-03",
                    fields=["close"], key="ok")
    second = b.query(client, stock=["SH600000"], cycle="1分钟线", begin_time=1.0, end_time=2.0, key="bad")
    assert (first[0], second[0]) == (1, 1)
    results = {r.key(): r for r in b}
    dates = [pyZOL.DoubleToDatetime(d) for d in days]
    pdt.assert_frame_equal(results["ok"].dataframe(),
                           pandas.DataFrame({"date": dates, "close": data["close"]}, index=dates))
    # a failed query comes back with its error (a batch marks it all the same)
    assert (results["bad"].error(), results["bad"].message()) == (3, "bad")
    one, two = sent(zol_server)
    assert "select ['close'] from markettable" in one["body"] and "select * from markettable" in two["body"]
    assert one["sysparam"]["Paras"] == {0: 45293.0, 1: 45294.0, 2: "SH600000"}
    assert two["sysparam"]["Paras"] == {0: 1.0, 1: 2.0, 2: {0: "SH600000"}}
    assert "SetSysParam(\"bRate\", 0);" in one["body"] and "timeout" not in one["body"]
    with pytest.raises(TypeError):
        b.query(client, "SH600000", "日线", 1.0, 2.0)


def test_batch_signatures():
    assert pyZOL.Batch.call.__doc__.startswith(
        "call(self: pyZOL.Batch, client: pyZOL.Client, func: str, /, *args, **kwargs) -> object")
    assert pyZOL.Batch.query.__doc__.startswith(
        "query(self: pyZOL.Batch, client: pyZOL.Client, *, stock: object, cycle: object, begin_time: object")
