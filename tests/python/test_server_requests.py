"""Requests the loopback server sends to a logged-in client: echo texts, procedures registered by
name, the catch-all callback, "RunningData", file commands that try to leave the peer's folders,
and functions that raise. Replies are checked as the server receives them."""
import contextlib
import os
import struct
import sys
import threading
import time

import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(60)

NIL = b"\x0a"


@pytest.fixture
def client(zol_server):
    c = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert c.login() == 1
    return c


def table(d):
    """A request table in the control channel's JSON form."""
    return {"$table": [[k, v] for k, v in d.items()]}


def push(server, vid, cmd_type, cmd_text, params=None, word=0, word56=0, **extra):
    request = {"CmdType": cmd_type, "CmdText": cmd_text}
    if params is not None:
        request["CmdParam"] = table(dict(enumerate(params)))
    request.update(extra)
    server.must(cmd="push", kind=1026, vid=vid, word=word, word56=word56, request=request)


def reply(server, vid):
    """The client's answer to request vid, waited for."""
    found = server.must(cmd="wait", kind=1026, vid=vid)["frames"]
    assert len(found) == 1
    return found[0]


def reply_value(server, vid, cmd_type="rdo2"):
    payload = bytes.fromhex(reply(server, vid)["payload_hex"])
    n = len(cmd_type.encode("gbk")) % 256
    assert payload[4:6] == bytes([1, n])
    return payload[6 + n:]


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


@contextlib.contextmanager
def unraisable_seen():
    """What reaches sys.unraisablehook meanwhile (set inside the test: pytest sets its own per phase)."""
    seen = []
    saved = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        yield seen
    finally:
        sys.unraisablehook = saved


class StdoutRecorder:
    """sys.stdout for a test whose printing happens on another thread: every write is kept.
    (Polling capfd would race that thread: taking its text truncates the capture file, and a
    write that lands between the read and the truncation is lost.)"""

    def __init__(self):
        self._lock = threading.Lock()
        self._parts = []

    def write(self, text):
        with self._lock:
            self._parts.append(text)
        return len(text)

    def flush(self):
        pass

    def text(self):
        with self._lock:
            return "".join(self._parts)


def test_echo_printed_then_handed_to_the_registered_function(zol_server, client, monkeypatch):
    printed = StdoutRecorder()
    monkeypatch.setattr(sys, "stdout", printed)
    # "Echo" is a procedure name, not the echo function.
    got_proc = []
    pyZOL.register_proc("Echo", got_proc.append)
    zol_server.must(cmd="push", kind=1025, text="你好 hello")
    assert wait_for(lambda: "ECHO:你好 hello\n" in printed.text())
    assert got_proc == []
    got = []
    pyZOL.register_proc("echo", got.append)
    zol_server.must(cmd="push", kind=1025, text="再见")
    assert wait_for(lambda: got == ["再见"])
    # A request after the echoes is answered: the echoes were seen before it, and never answered.
    push(zol_server, 11, "rdo2", "NoSuchProcedure")
    reply(zol_server, 11)
    assert printed.text() == "ECHO:你好 hello\n"
    assert [f for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 1025] == []


def test_procedure_reply_frame_bytes(zol_server, client):
    calls = []

    def total(a, b):
        calls.append((a, b))
        return a + b

    pyZOL.register_proc("Sum", total)
    push(zol_server, 77, "rdo2", "Sum", [1, 2], word=0x01020304, word56=0xA1B2C3D4)
    f = reply(zol_server, 77)
    assert calls == [(1, 2)]
    # 23 bytes that zlib cannot shrink: sent plain.
    assert (f["prop"], f["length"], f["word56"], f["event"]) == (0, 23, 0xA1B2C3D4, "")
    body = bytes.fromhex(f["payload_hex"])
    assert body == bytes.fromhex("04030201" "01" "04") + b"rdo2" + bytes.fromhex("0003000000")


def test_procedures_callback_and_nil(zol_server, client):
    pyZOL.register_proc("Join", lambda *args: "-".join(str(a) for a in args))
    seen = []

    def catch_all(name, params):
        seen.append((name, params))
        return {"handled": name}

    client.set_callback(catch_all)
    push(zol_server, 1, "rpc", "Join", ["a", 2, "名"])
    assert zw.decode(reply_value(zol_server, 1, "rpc")) == "a-2-名"
    push(zol_server, 2, "rdo2", "未注册", [5, "x"])
    assert zw.decode(reply_value(zol_server, 2)) == {"handled": "未注册"}
    assert seen == [("未注册", [5, "x"])]
    # Names are compared exactly.
    push(zol_server, 3, "rdo2", "join", [])
    assert zw.decode(reply_value(zol_server, 3)) == {"handled": "join"}
    # A client without a callback answers nil.
    other = pyZOL.Client("user", "pass", "127.0.0.1", zol_server.port)
    assert other.login() == 1
    push(zol_server, 4, "rdo2", "Unknown", [1])
    assert reply_value(zol_server, 4) == NIL
    del other


def test_running_data_is_never_answered(zol_server, client):
    got = []
    pyZOL.register_proc("RunningData", lambda text, data: got.append((text, data)))
    push(zol_server, 40, "RunningData", "tick", CmdData=table({"p": 1.5}))
    push(zol_server, 41, "runningdata", "no data")
    push(zol_server, 42, "rdo2", "NoSuchProcedure")
    reply(zol_server, 42)
    assert got == [("tick", {"p": 1.5}), ("no data", None)]
    answered = [f["vid"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 1026]
    assert answered == [42]


def test_raising_functions_do_not_end_the_process(zol_server, client):
    def boom(*args):
        raise ValueError("boom")

    with unraisable_seen() as seen:
        pyZOL.register_proc("Boom", boom)
        pyZOL.register_proc("Odd", lambda: object())
        push(zol_server, 50, "rdo2", "Boom", [1])
        assert reply_value(zol_server, 50) == NIL
        push(zol_server, 51, "rdo2", "Odd")
        assert reply_value(zol_server, 51) == NIL
        pyZOL.register_proc("RunningData", boom)
        push(zol_server, 52, "RunningData", "x")
        client.set_callback(boom)
        push(zol_server, 53, "rdo2", "ToCallback")
        assert reply_value(zol_server, 53) == NIL
        assert wait_for(lambda: len(seen) == 4)
    assert [type(u.exc_value) for u in seen] == [ValueError, RuntimeError, ValueError, ValueError]
    assert [u.object for u in seen] == [boom, seen[1].object, boom, boom]
    # The client still works.
    assert client.upload(5, "k", 1)[0] == 0


def test_bad_requests_are_ignored(zol_server, client):
    for vid, payload in [(60, b""), (61, b"\x01\x02"), (62, struct.pack("<I", 1) + b"\xff\xff"),
                         (63, struct.pack("<I", 1) + zw.encode(5))]:
        zol_server.must(cmd="push", kind=1026, vid=vid, payload_hex=payload.hex())
    push(zol_server, 64, "rdo2", "NoSuchProcedure")
    reply(zol_server, 64)
    answered = [f["vid"] for f in zol_server.must(cmd="log")["frames"] if f.get("kind") == 1026]
    assert answered == [64]


def test_file_commands_cannot_leave_the_peer_folders(zol_server, client, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    secret = outside / "secret.csv"
    secret.write_text("a,b\n1,2\n")
    inside = tmp_path / "share"
    inside.mkdir()
    os.symlink(outside, inside / "link")
    cases = [
        ("", str(secret)),                      # absolute path, the local user's empty alias
        ("share", str(secret)),                 # absolute path under an alias
        ("share", "../outside/secret.csv"),     # ..
        ("", "secret.csv"),                     # empty alias
        (str(inside), "link/secret.csv"),       # a folder as alias, through a link out
        ("share", "link/secret.csv"),
    ]
    vid = 100
    for alias, name in cases:
        push(zol_server, vid, "rdo2", "importfile", [0, alias, name])
        assert reply_value(zol_server, vid) == NIL, (alias, name)
        target = str(outside / ("new%d.csv" % vid))
        push(zol_server, vid + 1, "rdo", "ExportFile", [0, alias, name.replace("secret", "new%d" % vid), {"a": 1}])
        assert reply_value(zol_server, vid + 1, "rdo") == NIL, (alias, name)
        assert not os.path.exists(target)
        vid += 2
    assert sorted(os.listdir(outside)) == ["secret.csv"]
