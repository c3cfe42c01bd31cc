"""The loopback server itself, spoken to with the test wire codec over raw sockets: every
message kind it answers, its frame log, its scripts and its faults."""
import socket
import struct
import time

import pytest

import zolwire as zw

pytestmark = pytest.mark.timeout(60)


class Peer:
    """A raw client socket that sends frames and reads whole frames back."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.reader = zw.FrameReader()
        self.frames = []
        self.vid = 0

    def send(self, kind, payload=b"", vid=None):
        self.vid = self.vid + 1 if vid is None else vid
        self.sock.sendall(zw.build_frame(self.vid, kind, payload))
        return self.vid

    def request(self, kind, value, **kw):
        return self.send(kind, zw.encode(value), **kw)

    def recv(self, key=None):
        """The next frame (header, plain body), or None when the server closed; a decoding key
        for bodies that need one."""
        while not self.frames:
            data = self.sock.recv(1 << 20)
            if not data:
                return None
            self.frames += self.reader.feed(data)
        h, body = self.frames.pop(0)
        return h, zw.decode_body(h.prop, body, key) if h.length else b""

    def reply(self, key=None):
        h, plain = self.recv(key)
        kind, _, _ = zw.parse_data_header(plain)
        return h, kind, plain[8:]

    def close(self):
        self.sock.close()


@pytest.fixture
def peer(zol_server):
    p = Peer(zol_server.port)
    yield p
    p.close()


def exec_data(payload):
    body = zw.decode(payload)
    return body, zw.decode(body["data"]) if "data" in body else None


@pytest.mark.parametrize("login,sent,expected", [
    ({}, ("anyone", "x"), (0, None)),
    ({"users": {"u1": "p1"}, "usercfg": "cfg=1"}, ("u1", "p1"), (0, None)),
    ({"users": {"u1": "p1"}, "usercfg": "cfg=1"}, ("u1", "bad"), (-1, "invalid user or password")),
    ({"users": {"u1": "p1"}, "refuse_errorno": 7, "refuse_errormsg": "locked"}, ("zz", "p1"), (7, "locked")),
])
def test_login_accepts_or_refuses(zol_server, peer, login, sent, expected):
    zol_server.script(login=login)
    vid = peer.request(1, {"username": sent[0], "password": sent[1], "ver": 0.0})
    h, kind, payload = peer.reply()
    body = zw.decode(payload)
    assert (h.vid, kind) == (vid, 1)
    assert body["errorno"] == expected[0]
    assert body.get("errormsg") == expected[1]
    assert body["usercfg"] == login.get("usercfg", "")


def test_exec_echoes_or_answers_market_data(zol_server, peer):
    request = {"body": "return 1;", "sysparam": {"@FindRule@": 0, "Precision": 2}}
    vid = peer.request(513, request)
    h, kind, payload = peer.reply()
    body, data = exec_data(payload)
    assert (h.vid, kind, body["errorno"]) == (vid, 513, 0)
    assert zw.same_value(data, request)
    peer.request(513, {"body": "close();", "sysparam": {"@FindRule@": 0, "StockID": "SH600000"}})
    h, kind, payload = peer.reply()
    raw = zw.decode(payload)["data"]
    assert raw[0] == 0x90  # a quick array, as a server sends large results
    rows = zw.decode(raw)
    assert len(rows) == 5 and rows[0]["date"] == 45293.0 and set(rows[0]) == {"date", "open", "high", "low", "close", "vol"}


@pytest.mark.parametrize("form,expected", [
    ({"data": {"$packed": [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}]}}, {0: {"a": 1, "b": "x"}, 1: {"a": 2, "b": "y"}}),
    ({"data": {"$quick": [[1, 2], [3, 4]]}}, {0: {0: 1, 1: 2}, 1: {0: 3, 1: 4}}),
    ({"data": {"$matrix": {"headers": ["c1", "c2"], "rows": [[1, 2.5]]}}}, zw.Matrix(["c1", "c2"], [[1, 2.5]])),
    ({"data": {"$fixed": {"type": 1, "dims": [2], "values": [0.5, 1.5]}}}, zw.FixedMatrix(1, [2], [0.5, 1.5])),
    ({"data": [{"$int64": 5}, {"$wide": "w"}, {"$bin": "00ff"}, None]}, [zw.I64(5), zw.WStr("w"), b"\x00\xff", None]),
    ({"data_hex": "0a"}, None),
])
def test_exec_replies_with_any_value_kind(zol_server, peer, form, expected):
    zol_server.script(replies={"513": dict(form, env={"e": 1})})
    peer.request(513, {"body": "x"})
    _, _, payload = peer.reply()
    body, data = exec_data(payload)
    assert zw.same_value(data, expected)
    assert zw.decode(body["env"]) == {"e": 1}


def test_rules_in_order_busy_errors_and_no_reply(zol_server, peer):
    zol_server.script(replies={"513": [{"mode": "busy"}, {"errorno": 5, "errormsg": "bad"}, {"mode": "none"},
                                       {"mode": "echo"}]})
    answers = []
    for _ in range(3):
        peer.request(513, {"body": "x"})
    peer.request(513, {"body": "last"})
    for _ in range(3):
        h, _, payload = peer.reply()
        answers.append((h.vid, zw.decode(payload)))
    assert answers[0] == (1, {"errorno": -1, "errormsg": "无法执行太多的在线任务。"})
    assert answers[1] == (2, {"errorno": 5, "errormsg": "bad"})
    # The third request is never answered; the last rule stays.
    assert answers[2][0] == 4 and zw.decode(answers[2][1]["data"]) == {"body": "last"}


def test_delays_out_of_order_and_unknown_ids(zol_server, peer):
    zol_server.script(replies={"772": [{"hold": 3}, {"hold": 3}, {"hold": 3}, {"unknown_vid": True}]})
    for _ in range(3):
        peer.send(772, b"q\0")
    assert [peer.reply()[0].vid for _ in range(3)] == [3, 2, 1]
    peer.send(772, b"q\0")
    ids = {peer.reply()[0].vid for _ in range(2)}
    assert ids == {4, 100004}
    zol_server.script(replies={"513": [{"delay": 0.4}, {}]})
    start = time.monotonic()
    slow = peer.request(513, {"body": "slow"})
    fast = peer.request(513, {"body": "fast"})
    assert [peer.reply()[0].vid for _ in range(2)] == [fast, slow]
    assert time.monotonic() - start >= 0.4


def test_cancel_drops_a_delayed_reply(zol_server, peer):
    zol_server.script(replies={"513": [{"delay": 0.5}, {}]})
    slow = peer.request(513, {"body": "slow"})
    peer.sock.sendall(zw.cancel_frame(slow))
    later = peer.request(513, {"body": "next"})
    peer.sock.settimeout(1.5)
    assert peer.reply()[0].vid == later
    with pytest.raises(socket.timeout):
        peer.recv()


def test_key_store_round_trip(zol_server, peer):
    def ask(kind, **fields):
        peer.request(kind, fields)
        return zw.decode(peer.reply()[2])

    up = ask(258, type=3, keyname="k1", data=b"\x01\x02", AutoSaveVersion=1, datetime=45000.5)
    assert (up["type"], up["keyname"], up["datetime"]) == (3, "k1", 45000.5)
    ask(258, type=3, keyname="k0", data=b"", AutoSaveVersion=0)
    ask(258, type=4, keyname="other", data=b"z", AutoSaveVersion=0)
    listed = ask(259, type=3)
    assert listed["key"] == {0: "k0", 1: "k1"} and listed["datetime"] == {0: 0.0, 1: 45000.5}
    got = ask(257, type=3, lastmodified=0, keyname="k1")
    assert (got["data"], got["lastmodified"]) == (b"\x01\x02", up["lastmodified"])
    assert ask(262, type=3, keyname="k1") == {"type": 3, "keyname": "k1"}
    missing = ask(257, type=3, lastmodified=0, keyname="k1")
    assert missing["errorno"] != 0 and "k1" in missing["errormsg"]
    assert ask(262, type=3, keyname="nope")["errorno"] != 0


def test_admin_background_time_and_unknown_kinds(zol_server, peer):
    peer.send(772, "状态\0".encode("gbk"))
    assert peer.reply()[2] == b"ok: " + "状态".encode("gbk") + b"\0"
    peer.request(769, {"body": "run", "sysparam": {"@FindRule@": 0, "ResultName": "r1"}})
    assert zw.decode(peer.reply()[2]) == {"errorno": 0}
    peer.send(770)
    runs = zw.decode(peer.reply()[2])
    assert runs["FuncName"] == {0: "r1"} and runs["FuncHandle"] == {0: 1.0}
    peer.request(771, {"FuncHandle": 1.0})
    peer.reply()
    peer.send(770)
    assert zw.decode(peer.reply()[2])["FuncName"] == {}
    peer.send(4)
    assert len(zw.decode(peer.reply()[2])["datetime"]) == 19
    peer.send(999)
    assert zw.decode(peer.reply()[2])["errorno"] == -1


def test_frame_log_records_every_frame(zol_server, peer):
    peer.sock.sendall(zw.heartbeat_frame())
    vid = peer.request(513, {"body": "logged"})
    peer.sock.sendall(zw.build_frame(77, 772, b"svc\0", event=b"S" * 20))
    peer.sock.sendall(zw.remove_frame(vid))
    log = zol_server.must(cmd="wait", count=4)["frames"]
    beat, run, admin, remove = log[:4]
    assert (beat["name"], beat["vid"], beat["header_only"]) == ("heartbeat", 0, True)
    assert (run["kind"], run["name"], run["vid"], run["body"]) == (513, "P_RUNFUNC", vid, {"body": "logged"})
    assert (admin["event"], admin["body"], admin["vid"]) == ("S" * 20, "svc", 77)
    assert (remove["name"], remove["prop"]) == ("remove", 0x80000000)
    assert all(isinstance(f["t"], float) for f in log)


@pytest.mark.parametrize("prop", [0, 5, 8, 9, 10])
def test_reply_conversion_codes(zol_server, peer, prop):
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(65537, 1024)
    pub = zw.rsa_key_blob(key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1), 1024)
    pri = zw.rsa_key_blob(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                            serialization.NoEncryption()), 1024)
    send_key, read_key = {9: (b"k" * 32, b"k" * 32), 10: (pub, pri)}.get(prop, (None, None))
    zol_server.script(reply_prop=prop, reply_key_hex=send_key.hex() if send_key else None, reply_key_name="srv")
    peer.send(772, b"x\0")
    h, kind, payload = peer.reply(read_key)
    assert (h.prop, kind, payload, h.key_name) == (prop, 772, b"ok: x\0", b"srv")


def test_server_initiated_frames_and_the_clients_answer(zol_server, peer):
    zol_server.must(cmd="wait", name="accepted")
    zol_server.must(cmd="push", kind=1025, text="你好")
    h, kind, payload = peer.reply()
    assert (kind, payload) == (1025, "你好".encode("gbk"))
    zol_server.must(cmd="push", kind=1026, vid=31, word=9, request={"CmdType": "proc", "CmdText": "f", "CmdParam": [1, 2]})
    h, kind, payload = peer.reply()
    assert (h.vid, kind, payload[:4]) == (31, 1026, struct.pack("<I", 9))
    assert zw.decode(payload[4:]) == {"CmdType": "proc", "CmdText": "f", "CmdParam": {0: 1, 1: 2}}
    answer = struct.pack("<IBB", 9, 1, 4) + b"proc" + zw.encode(3)
    peer.send(1026, answer, vid=31)
    logged = zol_server.must(cmd="wait", kind=1026)["frames"][0]
    assert logged["body"] == {"word": 9, "cmdtype": "proc", "result": 3}


def test_faults_shape_the_byte_stream(zol_server, peer):
    zol_server.must(cmd="fault", action="split", size=3)
    peer.send(772, b"a\0")
    assert peer.reply()[2] == b"ok: a\0"
    zol_server.must(cmd="fault", action="coalesce", count=2)
    peer.send(772, b"b\0")
    peer.send(772, b"c\0")
    assert [peer.reply()[2] for _ in range(2)] == [b"ok: b\0", b"ok: c\0"]


@pytest.mark.parametrize("fault,when", [("close", "accept"), ("reset", "request"), ("bad_magic", "now"),
                                        ("oversized", "now")])
def test_connection_faults(zol_server, fault, when):
    if when == "accept":
        zol_server.must(cmd="fault", action=fault, when=when)
    p = Peer(zol_server.port)
    try:
        zol_server.must(cmd="wait", name="accepted")
        if when != "accept":
            zol_server.must(cmd="fault", action=fault, when=when)
        if when == "request":
            p.send(772, b"x\0")
        if fault in ("bad_magic", "oversized"):
            with pytest.raises(zw.ZolWireError):
                p.recv()
        else:
            try:
                assert p.recv() is None
            except ConnectionResetError:
                pass
    finally:
        p.close()


def test_bad_frames_from_a_client_end_its_connection(zol_server, peer):
    peer.sock.sendall(b"dBuX" + bytes(80))
    assert peer.recv() is None
    log = zol_server.must(cmd="wait", name="refused")["frames"]
    assert "magic" in log[0]["error"]
