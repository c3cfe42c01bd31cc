"""Stored items against the loopback server's key store: the request bodies, an upload → list →
download → remove round trip, and every answer of the four operations (not logged in, reserved
type, time-out, undecodable reply, lost connection, server error, success)."""
import asyncio
import datetime

import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(60)

RESERVED_TEXT = "Invalid Type(Reserved for System Type)!"
KINDS = {"download_list": 259, "download": 257, "upload": 258, "remove": 262}


@pytest.fixture
def client(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert c.login() == 1
    return c


def frames(server, kind):
    return [f for f in server.must(cmd="log")["frames"] if f.get("kind") == kind]


def requests(server, kind):
    return [zw.decode(bytes.fromhex(f["payload_hex"])) for f in frames(server, kind)]


def call(client, op, timeout=10000):
    """One operation with fixed arguments, by name."""
    if op == "download_list":
        return client.download_list(5, timeout=timeout)
    if op == "download":
        return client.download(5, "k", timeout=timeout)
    if op == "upload":
        return client.upload(5, "k", {"a": 1}, timeout=timeout)
    return client.remove(5, "k", timeout=timeout)


def date(d):
    """A date double (days since 1899-12-30) as the datetime of its calendar fields."""
    return datetime.datetime(1899, 12, 30) + datetime.timedelta(days=d)


def test_round_trip_through_the_key_store(zol_server, client):
    value = {"名字": "值", "n": 3, "list": [1.5, 2.5]}
    answer = client.upload(7, "键一", value)
    assert answer == [0, {"type": 7, "lastmodified": 1, "keyname": "键一"}]
    assert client.upload(7, "second", [1, 2, 3]) == [0, {"type": 7, "lastmodified": 2, "keyname": "second"}]
    # The stored bytes are the value's stream, keyed by the GBK key.
    store = {(t, n): bytes.fromhex(d) for t, n, d, _ in zol_server.must(cmd="store")["keys"]}
    assert set(store) == {(7, "键一"), (7, "second")}
    assert zw.decode(store[(7, "键一")]) == {"名字": "值", "n": 3, "list": {0: 1.5, 1: 2.5}}
    assert zw.decode(store[(7, "second")]) == {0: 1, 1: 2, 2: 3}
    assert client.download_list(7) == [0, [["second", 2], ["键一", 1]]]
    assert client.download_list(8) == [0, []]
    got = client.download(7, "键一", crc=99)
    assert got == [0, {"data": store[(7, "键一")], "LastModified": 1, "LastTime": date(0.0)}]
    assert list(got[1]) == ["data", "LastModified", "LastTime"]
    assert pyZOL.DecodeStream(got[1]["data"]) == value
    assert client.remove(7, "键一") == [0, {"type": 7, "keyname": "键一"}]
    assert client.download_list(7) == [0, [["second", 2]]]
    assert client.download(7, "键一") == [1, "key not found: 键一"]
    assert client.remove(7, "键一") == [-2, "key not found: 键一"]


def test_request_bodies(zol_server, client):
    client.download_list(3)
    client.download(3, "键", crc=12345)
    client.upload(3, "键", "text")
    client.remove(3, "键")
    assert requests(zol_server, 259) == [{"type": 3}]
    # The crc travels as "lastmodified"; the key in GBK.
    assert requests(zol_server, 257) == [{"type": 3, "lastmodified": 12345, "keyname": "键"}]
    upload = requests(zol_server, 258)
    assert len(upload) == 1
    assert upload[0]["type"] == 3 and upload[0]["keyname"] == "键" and upload[0]["AutoSaveVersion"] == 0
    assert zw.decode(upload[0]["data"]) == "text"
    assert requests(zol_server, 262) == [{"type": 3, "keyname": "键"}]


def test_not_logged_in_sends_nothing(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    for op in KINDS:
        assert call(c, op) == [-1, "not login"], op
    # The login check comes before the reserved type.
    assert c.upload(0x6002, "k", 1) == [-1, "not login"]
    assert c.is_logined() == 0
    log = zol_server.must(cmd="log")["frames"]
    assert [f for f in log if f.get("kind") is not None] == []


@pytest.mark.parametrize("type_", [0x6002, 0x6003])
def test_reserved_types_are_refused_without_sending(zol_server, client, type_):
    assert client.upload(type_, "k", {"a": 1}) == [type_, RESERVED_TEXT]
    # Refused before the data is looked at.
    assert client.upload(type_, "k", object()) == [type_, RESERVED_TEXT]
    assert frames(zol_server, 258) == []
    # The other operations pass the code on, and so does the next type up.
    assert client.download_list(type_)[0] == 0
    assert client.upload(0x6004, "k", 1)[0] == 0
    assert [r["type"] for r in requests(zol_server, 258)] == [0x6004]


def test_unconvertible_data_raises_and_sends_nothing(zol_server, client):
    with pytest.raises(RuntimeError):
        client.upload(5, "k", object())
    assert frames(zol_server, 258) == []


@pytest.mark.parametrize("op", list(KINDS))
def test_time_out_cancels_the_request(zol_server, client, op):
    zol_server.script(replies={str(KINDS[op]): {"mode": "none"}})
    assert call(client, op, timeout=50) == [-3, "timeout"]
    sent = frames(zol_server, KINDS[op])
    assert len(sent) == 1
    assert zol_server.must(cmd="wait", kind=514, vid=sent[0]["vid"])["count"] == 1


UNDECODABLE = {"download_list": [1, "decode error"], "download": [1, "decode error"],
               "upload": [-4, "can't decode value"], "remove": [-4, "can't decode value"]}
LOST = {"download_list": [1, "decode error"], "download": [1, "decode error"],
        "upload": [1, "upload error"], "remove": [1, "remove error"]}


@pytest.mark.parametrize("op", list(KINDS))
@pytest.mark.parametrize("payload", [b"", b"\xff\x00", zw.encode([1, 2])[:3], zw.encode(5)])
def test_undecodable_replies(zol_server, client, op, payload):
    zol_server.script(replies={str(KINDS[op]): {"payload_hex": payload.hex()}})
    expected = UNDECODABLE[op]
    if op in ("upload", "remove") and payload == b"":
        # An empty payload from a live connection is no table either.
        expected = [-4, "can't decode value"]
    assert call(client, op) == expected


@pytest.mark.parametrize("op", list(KINDS))
def test_lost_connection(zol_server, client, op):
    zol_server.must(cmd="fault", when="request", kind=KINDS[op], action="close")
    assert call(client, op) == LOST[op]


@pytest.mark.parametrize("rule,answers", [
    ({"errorno": 7, "errormsg": "坏了"},
     {"download_list": [1, "decode error"], "download": [1, "坏了"], "upload": [7, "坏了"], "remove": [7, "坏了"]}),
    ({"errorno": 9},
     {"download_list": [1, "decode error"], "download": [1, "error"], "upload": [9], "remove": [9]}),
])
def test_server_errors(zol_server, client, rule, answers):
    for op, expected in answers.items():
        zol_server.script(replies={str(KINDS[op]): rule})
        assert call(client, op) == expected, op


@pytest.mark.parametrize("reply,expected", [
    # Key columns beside a server error are still the server's error.
    ({"errorno": 4, "errormsg": "满了", "type": 5, "lastmodified": [1], "key": ["a"]}, [4, "满了"]),
    ({"type": 5, "lastmodified": [], "key": []}, [0, []]),
    ({"type": 5, "lastmodified": [3, 4], "datetime": [45000.5, 0.0], "key": ["x", "名"]},
     [0, [["x", 3, date(45000.5)], ["名", 4, date(0.0)]]]),
])
def test_list_replies(zol_server, client, reply, expected):
    zol_server.script(replies={"259": {"payload_hex": zw.encode(reply).hex()}})
    assert client.download_list(5) == expected


@pytest.mark.parametrize("reply,expected", [
    ({"errorno": 0, "type": 5, "lastmodified": 8, "keyname": "k"},
     [0, {"LastModified": 8, "LastTime": date(0.0)}]),
    ({"type": 5, "lastmodified": 8, "keyname": "k", "data": b"", "datetime": 45000.25},
     [0, {"LastModified": 8, "LastTime": date(45000.25)}]),
    ({"type": 5, "lastmodified": -1, "keyname": "k", "data": b"\x00\x01"},
     [0, {"data": b"\x00\x01", "LastModified": -1, "LastTime": date(0.0)}]),
])
def test_download_replies(zol_server, client, reply, expected):
    zol_server.script(replies={"257": {"payload_hex": zw.encode(reply).hex()}})
    assert client.download(5, "k") == expected


@pytest.mark.parametrize("op", ["upload", "remove"])
@pytest.mark.parametrize("reply,expected", [
    ({"errorno": 0}, [0]),
    ({"errorno": 5, "errormsg": "说明"}, [5, "说明"]),
    ({"errorno": 5, "errormsg": 3}, [5]),
    ({"other": [1, 2]}, [0, {"other": [1, 2]}]),
])
def test_key_change_replies(zol_server, client, op, reply, expected):
    zol_server.script(replies={str(KINDS[op]): {"payload_hex": zw.encode(reply).hex()}})
    assert call(client, op) == expected


def run(coro, limit=20):
    return asyncio.run(asyncio.wait_for(coro, limit))


async def async_call(client, op, timeout=10000):
    if op == "download_list":
        return await client.async_download_list(5, timeout=timeout)
    if op == "download":
        return await client.async_download(5, "k", timeout=timeout)
    if op == "upload":
        return await client.async_upload(5, "k", {"a": 1}, timeout=timeout)
    return await client.async_remove(5, "k", timeout=timeout)


def test_async_round_trip(zol_server, client):
    async def scenario():
        up = await client.async_upload(7, "键", [1, 2])
        listed = await client.async_download_list(7)
        got = await client.async_download(7, "键", crc=3)
        gone = await client.async_remove(7, "键")
        return up, listed, got, gone, await client.async_download_list(7)

    up, listed, got, gone, after = run(scenario())
    assert up == [0, {"type": 7, "lastmodified": 1, "keyname": "键"}]
    assert listed == [0, [["键", 1]]]
    assert got[0] == 0 and zw.decode(got[1]["data"]) == {0: 1, 1: 2} and got[1]["LastModified"] == 1
    assert gone == [0, {"type": 7, "keyname": "键"}]
    assert after == [0, []]
    assert requests(zol_server, 257) == [{"type": 7, "lastmodified": 3, "keyname": "键"}]
    # Each reply's id is released on the server.
    for kind in (257, 258, 259, 262):
        for f in frames(zol_server, kind):
            assert zol_server.must(cmd="wait", name="remove", vid=f["vid"])["count"] == 1


def test_async_answers_without_sending(zol_server, client):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    answers = {op: run(async_call(c, op)) for op in KINDS}
    # Two of them answer with the bare text.
    assert answers == {"download_list": "not login", "download": "not login",
                       "upload": [-1, "not login"], "remove": [-1, "not login"]}
    assert run(c.async_upload(0x6002, "k", 1)) == [-1, "not login"]
    assert run(client.async_upload(0x6003, "k", object())) == [0x6003, RESERVED_TEXT]
    with pytest.raises(RuntimeError):
        client.async_upload(5, "k", object())
    assert frames(zol_server, 258) == []


@pytest.mark.parametrize("op", list(KINDS))
def test_async_time_out_and_lost_connection(zol_server, client, op):
    zol_server.script(replies={str(KINDS[op]): {"mode": "none"}})
    assert run(async_call(client, op, timeout=50)) == [-3, "timeout"]
    sent = frames(zol_server, KINDS[op])
    assert zol_server.must(cmd="wait", kind=514, vid=sent[0]["vid"])["count"] == 1
    zol_server.must(cmd="fault", when="request", kind=KINDS[op], action="close")
    assert run(async_call(client, op, timeout=0)) == LOST[op]
