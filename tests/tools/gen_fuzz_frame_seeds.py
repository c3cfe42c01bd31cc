#!/usr/bin/python3
"""Writes the seed corpus of the frame fuzzer into tests/data/fuzz/frame/:
valid frames of every shape and conversion code the fuzzer can decode with
its fixed AES key, and a few malformed ones. Frames and values come from the
tests' own codec of the wire (tests/tools/zolwire.py)."""
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zolwire as zw  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "frame")
AES_KEY = bytes((i * 7 + 1) & 0xFF for i in range(32))  # the fuzzer's key


def header(vid, prop, length, key=b"", event=b"", word80=0):
    return zw.Header(vid, prop, length, key_name=key, event=event, word80=word80).pack()


def body(kind, payload, flags=0):
    return zw.data_header(kind, flags=flags) + payload


def frame(vid, prop, b, **kw):
    return header(vid, prop, len(b), **kw) + b


def code6(plain):
    # AES-CBC of the prefixed body with PKCS #7 padding: a code the codec of the tests does not write.
    p = zw.encode_body(8, plain)
    pad = 16 - len(p) % 16
    enc = Cipher(algorithms.AES(AES_KEY), modes.CBC(b"\0" * 16)).encryptor()
    return enc.update(p + bytes([pad]) * pad) + enc.finalize()


login = zw.encode({"username": "user1", "password": "pass1", "ver": 0.0})
exec_body = body(513, zw.encode({"data": b"abc"}))
seeds = {
    "login_zlib": frame(1, 5, zlib.compress(body(1, login))),
    "login_plain": frame(1, 0, body(1, login)),
    "exec_reply": frame(2, 0, exec_body),
    "cancel": frame(7, 0, body(514, b"")),
    "remove_heartbeat": zw.remove_frame(7) + zw.heartbeat_frame(),
    "three_frames": frame(1, 0, body(1025, b"echo\0")) + frame(2, 5, zlib.compress(exec_body)) + header(3, 0, 0),
    "code8": frame(4, 8, zw.encode_body(8, exec_body)),
    "code9": frame(5, 9, zw.encode_body(9, exec_body, AES_KEY), word80=513),
    "code9_client_request": frame(5, 9, zw.encode_body(9, body(1026, b"x" * 24), AES_KEY), word80=1026),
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

# Reply bodies the client decodes (a list is a table keyed 0..n-1).
seeds.update({
    "reply_login": frame(1, 0, body(1, zw.encode({"errorno": 0, "usercfg": b"cfg\0x"}))),
    "reply_exec": frame(2, 0, body(513, zw.encode({"errorno": 0, "data": zw.encode({"x": 1.5}),
                                                   "env": zw.encode(None)}))),
    "reply_bglist": frame(3, 0, body(770, zw.encode({"FuncHandle": [1.0, 2.0], "FuncName": ["a", "b"],
                                                     "SubmitTime": [1, 2], "ElapsedTime": [3, 4]}))),
    "reply_keylist": frame(4, 0, body(259, zw.encode({"type": 1, "lastmodified": [5], "datetime": [45000.5],
                                                      "key": ["key1"]}))),
    "reply_download": frame(5, 0, body(257, zw.encode({"type": 1, "lastmodified": 2, "keyname": "k",
                                                       "datetime": 1.0, "data": b"abc"}))),
    "request_upload": frame(6, 0, body(258, zw.encode({"type": 1, "keyname": "k", "data": b"abc",
                                                       "AutoSaveVersion": 0.9999995, "oldver": 3}))),
})

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
