#!/usr/bin/python3
"""Writes the seed corpus of the stream fuzzer (tests/data/fuzz/stream/): one value of every
kind of the binary stream format, written by the tests' own codec (tests/tools/zolwire.py),
two quick-array shapes it does not choose itself, and a few broken ones by hand."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zolwire as zw  # noqa: E402

out = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "stream")
os.makedirs(out, exist_ok=True)

i32 = lambda v: struct.pack("<i", v)


def quick(rows, cols, k, m, mode, body, pool):
    head = 28 + len(body)
    return b"\x90" + b"".join(i32(x) for x in (rows, cols, k, m, mode, head + len(pool), head)) + body + pool


def deep(levels):
    v = None
    for _ in range(levels):
        v = {0: v}
    return v


seeds = {
    "int": zw.encode(-7),
    "real": zw.encode(3.25),
    "int64": zw.encode(zw.I64(1 << 40)),
    "nil": zw.encode(None),
    "string": zw.encode("\u4e2d\u6587abc"),
    "interned": zw.encode(zw.Interned("k")),
    "binary": zw.encode(b"\x00\x01\xff"),
    "wide": zw.encode(zw.WStr("hi")),
    "table": zw.encode({"a": 1, 3: "x", 1 << 33: None}),
    "nested": zw.encode({"t": {0: {"z": 0.5}}}),
    "matrix": zw.encode(zw.Matrix(["x", "y"], [[1, 2.0]])),
    "fixedmatrix": zw.encode(zw.FixedMatrix(0, [2, 2], range(4))),
    "fixedmatrix_double": zw.encode(zw.FixedMatrix(1, [3], [x / 4 for x in range(3)])),
    "graph": zw.encode(zw.Graph(7, b"g", {"p": 1}, [{"v": 0.5}])),
    "graphgroup": zw.encode(zw.GraphGroup({}, {4: 2})),
    "packed": zw.encode([{"a": 1, "b": "x"}, {"a": 0x5774ECB9, "b": None}], packed=True),
    "packed_wide_int64": zw.encode([{"w": zw.WStr("A"), "n": zw.I64(-5)}], packed=True),
    "quick_1d": zw.encode([1, 2, 3], quick=True),
    "quick_mixed": zw.encode([1, 2.5, "x"], quick=True),
    # Records by key index with a shared key pool (mode 1), not the codec's choice.
    "quick_record": quick(2, 0, 2, 0, 1, i32(0) + i32(1) + i32(1) + i32(2) + i32(7) + i32(8), b"kmm"),
    "quick_2d": zw.encode([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}], quick=True),
    "quick_nil_columns": zw.encode([[r, None, None, None] for r in range(5)], quick=True),
    "packed_nil_fields": zw.encode([{"v": v, "n": None} for v in (1, 2, 3)], packed=True),
    # A mixed cell holding a whole table in the pool (mode 0), not the codec's choice.
    "quick_embedded": quick(1, 0, 0, 0, 0, b"\x05" + i32(0) + i32(len(zw.encode({"e": None}))),
                            zw.encode({"e": None})),
    "any_unknown": zw.encode(zw.AnyRecord("xyz", 1)),
    "bad_short_table": b"\x05\x01\x00",
    "bad_duplicate": zw.encode(zw.Raw(b"\x05\x02\x00\x00\x00" + zw.encode(1) + zw.encode(5) + zw.encode(1)
                                      + zw.encode(6))),
    "bad_packed_rows": b"\x85" + bytes.fromhex("ffffff7f000000000000"),
    "bad_matrix_shape": b"\x11" + i32(0x7fffffff) + i32(0x7fffffff),
    "deep": zw.encode(deep(300)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
