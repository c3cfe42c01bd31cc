#!/usr/bin/python3
"""Seeds of the client fuzzer (tests/data/fuzz/client/): proxy replies and login
texts (first byte 0), runs of server frames written by the tests' own wire
codec (first byte 1; id fields 0 to 3 name the requests that wait), and file
commands of requests the server sends (first byte 2) on the alias "share" that
the fuzzer opens: files inside it, a link out of it, ".." and absolute names."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zolwire as zw  # noqa: E402

OUT = os.path.join(HERE, "..", "data", "fuzz", "client")


def texts():
    yield "status_200", b"HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n"
    yield "status_407", b"HTTP/1.0 407 Proxy Authentication Required\r\n"
    yield "server_list", "a=1\neventlist=a;b;\r\nEventList=;;c".encode()
    yield "gateway_url", b"desk+https://gw.example.com:8443/zol?x=1"
    yield "password_hex", b"0102ff"


def frames():
    login = zw.encode({"errorno": 0, "errormsg": "", "usercfg": "EventList=a"})
    reply = zw.encode({"errorno": 0, "data": zw.encode([1, 2.5, "x"])})
    keys = zw.encode({"type": 1, "lastmodified": [3, 4], "key": ["k1", "k2"], "datetime": [1.5, 2]})
    yield "reply_and_login", zw.build_frame(0, 513, reply) + zw.build_frame(100, 1, login)
    yield "echo_heartbeat_remove", zw.build_frame(7, 1025, "回声".encode("gbk")) + zw.heartbeat_frame() + zw.remove_frame(1)
    yield "unmatched_storage", zw.build_frame(200, 259, keys) + zw.build_frame(201, 262, zw.encode({"type": 1, "keyname": "k"}))
    bad = bytearray(zw.build_frame(2, 513, reply, prop=5))
    bad[84 + 3] ^= 0xFF
    yield "broken_zlib_then_reply", bytes(bad) + zw.build_frame(3, 772, b"ok\0")
    yield "truncated", zw.build_frame(1, 513, reply)[:100]
    yield "negative_length", zw.Header(0, 0, -5).pack() + zw.build_frame(0, 1, zlib.compress(b"x"))


def file_commands():
    def command(text, params, kind="rdo"):
        return struct.pack("<I", 7) + zw.encode({"CmdType": kind, "CmdText": text, "CmdParam": params})

    yield "import_inside", command("importfile", {1: "share", 2: "a.csv", 4: True, 5: False})
    yield "import_subfolder_wide", command("importfile", {1: zw.WStr("share"), 2: zw.WStr("sub\\b.csv"), 7: 1})
    yield "import_through_link", command("importfile", {1: "share", 2: "out/s.csv"})
    yield "import_dotdot", command("importfile", {1: "share", 2: "sub/../../secret/s.csv"})
    yield "export_new_folder", command("exportfile", {1: "share", 2: "new/deeper/x.csv", 3: {"a": [1, 2]}, 4: 1},
                                       "rdo2")
    yield "export_through_link", command("exportfile", {1: "share", 2: "out/s.csv", 3: [1, "x"], 4: 0, 5: 1})
    yield "export_absolute", command("exportfile", {1: "share", 2: "/tmp/x.stm", 3: 5})


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in texts():
        with open(os.path.join(OUT, "text_" + name), "wb") as f:
            f.write(b"\0" + data)
    for name, data in frames():
        with open(os.path.join(OUT, "frames_" + name), "wb") as f:
            f.write(b"\1" + data)
    for name, data in file_commands():
        with open(os.path.join(OUT, "request_" + name), "wb") as f:
            f.write(b"\2" + data)


if __name__ == "__main__":
    main()
