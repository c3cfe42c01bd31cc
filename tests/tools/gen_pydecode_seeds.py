#!/usr/bin/python3
"""Writes the seed corpus of the stream-to-Python fuzzer (tests/data/fuzz/pydecode/): values of
every kind through the tests' own codec, execute reply envelopes, and a few broken streams."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zolwire as zw  # noqa: E402

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fuzz", "pydecode")
os.makedirs(out, exist_ok=True)

rows = [{"i": n, "r": n / 4, "t": "行%d" % n, "w": zw.WStr("w"), "b": b"\x01", "n": None} for n in range(3)]
value = {"a": [1, 2.5, "中文"], "m": zw.Matrix(["x", "y"], [[1, None]]), "p": zw.Matrix([0], [[3]]),
         "g": zw.Graph(2, b"g", {"k": 1}, rows[:2]), "gg": zw.GraphGroup({"a": 1}, {0: {"r": 1}}),
         "f": zw.FixedMatrix(0, (2,), [1, 2]), "any": zw.AnyRecord("T", [1]), 7: zw.I64(1 << 40)}


def envelope(data=None, env=None, errorno=0, errormsg=""):
    body = {"errorno": errorno, "errormsg": errormsg}
    if data is not None:
        body["data"] = data
    if env is not None:
        body["env"] = env
    return zw.encode(body)


seeds = {
    "value": zw.encode(value),
    "packed": zw.encode(rows, packed=True),
    "quick_rows": zw.encode(rows, quick=True),
    "quick_values": zw.encode([1, 2.0, "x", b"y", None, [1]], quick=True),
    "quick_named": zw.encode({"r1": {"a": 1, "b": "x"}, "r2": {"a": 2, "b": "y"}}, quick=True),
    "table_turns_dict": b"\x05" + struct.pack("<i", 3) + zw.encode(0) + zw.encode("a") + zw.encode(zw.Interned("k"))
    + zw.encode(1) + zw.encode(zw.I64(1 << 40)) + zw.encode(2),
    "envelope": envelope(zw.encode(rows, packed=True), zw.encode({"e": 1})),
    "envelope_error": envelope(errorno=5, errormsg="错误"),
    "envelope_nil_data": zw.encode({"errorno": 0, "data": None}),
    "broken_cut": zw.encode(value)[:-3],
    "broken_tag": b"\x05" + struct.pack("<i", 1) + zw.encode(0) + b"\x40",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
