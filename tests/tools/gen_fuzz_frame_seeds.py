#!/usr/bin/python3
"""Writes the seed corpus of the frame fuzzer into tests/data/fuzz/frame/:
valid frames of every shape and conversion code the fuzzer can decode with
its fixed AES key, and a few malformed ones."""
import os
import struct
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "frame")
AES_KEY = bytes((i * 7 + 1) & 0xFF for i in range(32))  # the fuzzer's key


def header(vid, prop, length, key=b"", event=b"", word80=0):
    return b"dBuG" + struct.pack("<IIIi", 0, vid, prop, length) + key.ljust(40, b"\0")[:40] + \
        event.ljust(20, b"\0")[:20] + struct.pack("<I", word80)


def body(kind, payload, flags=0):
    return struct.pack("<IHBB", kind, 4, flags, 0) + payload


def frame(vid, prop, b, **kw):
    return header(vid, prop, len(b), **kw) + b


def prefixed(plain):
    z = zlib.compress(plain)
    return struct.pack("<II", len(plain), len(z)) + b"\0" * 8 + z


def aes_cbc(data):
    enc = Cipher(algorithms.AES(AES_KEY), modes.CBC(b"\0" * 16)).encryptor()
    return enc.update(data) + enc.finalize()


def code9(plain):
    p = prefixed(plain)
    full = len(p) & ~15
    last = p[full:].ljust(15, b"\0") + bytes([len(p) - full])
    return aes_cbc(p[:full] + last)


def code6(plain):
    p = prefixed(plain)
    pad = 16 - len(p) % 16
    return aes_cbc(p + bytes([pad]) * pad)


def text(tag, t):
    return bytes([tag]) + struct.pack("<I", len(t)) + t + b"\0"


def k(t):
    return text(6, t)


def st(t):
    return text(2, t)


def i32(v):
    return b"\0" + struct.pack("<i", v)


def real(v):
    return b"\x01" + struct.pack("<d", v)


def binary(b):
    return b"\x0b" + struct.pack("<I", len(b)) + b


def table(pairs):
    return b"\x05" + struct.pack("<I", len(pairs)) + b"".join(a + b for a, b in pairs)


def column(values):
    return table([(i32(i), v) for i, v in enumerate(values)])


login = bytes.fromhex("05030000000608000000757365726e616d6500020500000075736572310006080000"
                      "0070617373776f7264000205000000706173733100060300000076657200010000000000000000")
exec_body = body(513, b"\x05\x01\x00\x00\x00\x06\x04\x00\x00\x00data\x00\x0b\x03\x00\x00\x00abc")
seeds = {
    "login_zlib": frame(1, 5, zlib.compress(body(1, login))),
    "login_plain": frame(1, 0, body(1, login)),
    "exec_reply": frame(2, 0, exec_body),
    "cancel": frame(7, 0, body(514, b"")),
    "remove_heartbeat": header(7, 0x80000000, 0) + header(0, 0, 0),
    "three_frames": frame(1, 0, body(1025, b"echo\0")) + frame(2, 5, zlib.compress(exec_body)) + header(3, 0, 0),
    "code8": frame(4, 8, prefixed(exec_body)),
    "code9": frame(5, 9, code9(exec_body), word80=513),
    "code9_client_request": frame(5, 9, code9(body(1026, b"x" * 24)), word80=1026),
    "code6": frame(6, 6, code6(exec_body), word80=513),
    "code7_garbage": frame(7, 7, bytes(range(64)) * 2, key=b"srv", word80=9),
    "code10_garbage": frame(8, 10, bytes(range(128)), key=b"../etc/passwd", word80=9),
    "trailer": frame(9, 0, body(513, b"A" * 20 + b"\0" * 5 + struct.pack("<i", 6) + b"SECRET" + b"\0" * 5, flags=0x2B),
                     word80=20),
    "trailer_lying": frame(9, 0, body(513, b"\0" * 5 + struct.pack("<i", 0x7FFFFFFF) + b"\0" * 3), word80=12),
    "negative_length": header(1, 0, -84) + b"\0" * 16,
    "uncountable_length": header(1, 0, 0x7FFFFFFF) + b"\0" * 16,
    "short_body": frame(1, 0, b"\x01\x00\x00"),
    "truncated": frame(1, 0, body(513, b"x" * 100))[:150],
    "zlib_bomb": frame(1, 5, zlib.compress(b"\0" * (4 << 20), 9)),
    "zlib_short_plain": frame(1, 5, zlib.compress(b"abc")),
    "code8_lying_size": frame(1, 8, struct.pack("<II", 0xFFFFFFF0, 10) + b"\0" * 8 + zlib.compress(b"hi")),
}

# Reply bodies the client decodes.
seeds.update({
    "reply_login": frame(1, 0, body(1, table([(k(b"errorno"), i32(0)), (k(b"usercfg"), binary(b"cfg\0x"))]))),
    "reply_exec": frame(2, 0, body(513, table([(k(b"errorno"), i32(0)),
                                               (k(b"data"), binary(table([(k(b"x"), real(1.5))]))),
                                               (k(b"env"), binary(b"\x0a"))]))),
    "reply_bglist": frame(3, 0, body(770, table([(k(b"FuncHandle"), column([real(1.0), real(2.0)])),
                                                 (k(b"FuncName"), column([st(b"a"), st(b"b")])),
                                                 (k(b"SubmitTime"), column([i32(1), i32(2)])),
                                                 (k(b"ElapsedTime"), column([i32(3), i32(4)]))]))),
    "reply_keylist": frame(4, 0, body(259, table([(k(b"type"), i32(1)), (k(b"lastmodified"), column([i32(5)])),
                                                  (k(b"datetime"), column([real(45000.5)])),
                                                  (k(b"key"), column([st(b"key1")]))]))),
    "reply_download": frame(5, 0, body(257, table([(k(b"type"), i32(1)), (k(b"lastmodified"), i32(2)),
                                                   (k(b"keyname"), st(b"k")), (k(b"datetime"), real(1.0)),
                                                   (k(b"data"), binary(b"abc"))]))),
    "request_upload": frame(6, 0, body(258, table([(k(b"type"), i32(1)), (k(b"keyname"), st(b"k")),
                                                   (k(b"data"), binary(b"abc")), (k(b"AutoSaveVersion"), real(0.9999995)),
                                                   (k(b"oldver"), i32(3))]))),
})

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
