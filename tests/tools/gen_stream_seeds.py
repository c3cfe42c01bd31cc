#!/usr/bin/python3
"""Writes the seed corpus of the stream fuzzer (tests/data/fuzz/stream/): one value of every
kind of the binary stream format, built here byte by byte, plus a few broken ones."""
import os
import struct

out = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "stream")
os.makedirs(out, exist_ok=True)

i32 = lambda v: struct.pack("<i", v)
u32 = lambda v: struct.pack("<I", v)
i64 = lambda v: struct.pack("<q", v)
f64 = lambda v: struct.pack("<d", v)


def text(tag, s):
    b = s.encode("gbk")
    return bytes([tag]) + u32(len(b)) + b + b"\0"


def key(s):
    return text(6, s)


def table(pairs):
    return b"\x05" + u32(len(pairs)) + b"".join(k + v for k, v in pairs)


def quick(rows, cols, k, m, mode, body, pool):
    head = 28 + len(body)
    return b"\x90" + b"".join(i32(x) for x in (rows, cols, k, m, mode, head + len(pool), head)) + body + pool


EMB = table([(key("e"), b"\x0a")])

seeds = {
    "int": b"\x00" + i32(-7),
    "real": b"\x01" + f64(3.25),
    "int64": b"\x14" + i64(1 << 40),
    "nil": b"\x0a",
    "string": text(2, "\u4e2d\u6587abc"),
    "interned": key("k"),
    "binary": b"\x0b" + u32(3) + b"\x00\x01\xff",
    "wide": b"\x18" + u32(2) + "hi".encode("utf-16-le") + b"\0\0",
    "table": table([(key("a"), b"\x00" + i32(1)), (b"\x00" + i32(3), text(2, "x")),
                    (b"\x14" + i64(1 << 33), b"\x0a")]),
    "nested": table([(key("t"), table([(b"\x00" + i32(0), table([(key("z"), b"\x01" + f64(0.5))]))]))]),
    "matrix": b"\x11" + u32(2) + u32(1) + text(2, "x") + text(2, "y") + b"\x00" + i32(1) + b"\x01" + f64(2.0),
    "fixedmatrix": b"\x1b" + u32(0) + u32(2) + i64(2) + i64(2) + b"".join(i32(x) for x in range(4)),
    "fixedmatrix_double": b"\x1b" + u32(1) + u32(1) + i64(3) + b"".join(f64(x / 4) for x in range(3)),
    "graph": b"\x08" + u32(7) + b"g".ljust(32, b"\0") + u32(1) + key("p") + b"\x00" + i32(1)
             + i32(1) + i32(1) + b"\x01" + u32(1) + b"v\0" + f64(0.5),
    "graphgroup": b"\x09" + u32(0) + u32(1) + b"\x00" + i32(4) + b"\x00" + i32(2),
    "packed": b"\x85" + i32(2) + i32(2) + b"\x00" + u32(1) + b"a\0" + b"\x02" + u32(1) + b"b\0"
              + i32(1) + u32(1) + b"x\0" + i32(0x5774ECB9) + i32(-1),
    "packed_wide_int64": b"\x85" + i32(1) + i32(2) + b"\x18" + u32(1) + b"w\0" + b"\x14" + u32(1) + b"n\0"
                         + u32(1) + "A".encode("utf-16-le") + b"\0\0" + i64(-5),
    "quick_1d": quick(3, 0, 0, 0, 1, i32(1) + i32(2) + i32(3), b""),
    "quick_mixed": quick(3, 0, 0, 0, 0, b"\x00" + i32(1) + b"\x01" + f64(2.5) + b"\x02" + i32(0) + i32(1), b"x"),
    "quick_record": quick(2, 0, 2, 0, 1, i32(0) + i32(1) + i32(1) + i32(2) + i32(7) + i32(8), b"kmm"),
    "quick_2d": quick(2, 2, 0, 2, 2, i32(0) + i32(1) + i32(1) + i32(1) + b"\x00\x02"
                      + i32(1) + i32(2) + i32(1) + i32(2) + i32(3) + i32(1), b"abxy"),
    "quick_nil_columns": quick(5, 4, 0, 0, 4, b"\x00\x0a\x0a\x0a" + b"".join(i32(r) for r in range(5)), b""),
    "packed_nil_fields": b"\x85" + i32(3) + i32(2) + b"\x00" + u32(1) + b"v\0" + b"\x0a" + u32(1) + b"n\0"
                         + i32(1) + i32(2) + i32(3),
    "quick_embedded": quick(1, 0, 0, 0, 0, b"\x05" + i32(0) + i32(len(EMB)), EMB),
    "any_unknown": b"\x87" + table([(key("type"), text(2, "xyz")), (key("content"), b"\x00" + i32(1))]),
    "bad_short_table": b"\x05\x01\x00",
    "bad_duplicate": b"\x05" + u32(2) + b"\x00" + i32(1) + b"\x00" + i32(5) + b"\x00" + i32(1) + b"\x00" + i32(6),
    "bad_packed_rows": b"\x85" + bytes.fromhex("ffffff7f000000000000"),
    "bad_matrix_shape": b"\x11" + i32(0x7fffffff) + i32(0x7fffffff),
    "deep": (b"\x05" + u32(1) + b"\x00" + i32(0)) * 300 + b"\x0a",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
