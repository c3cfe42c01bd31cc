#!/usr/bin/python3
"""Crafts binary streams whose bytes claim far more than they hold: cells that share one
embedded value, cells that take no bytes, keys that fall on one table chain, and nesting to the
depth limit; plus sound streams of the same shapes. Whole values and frames come from the tests'
codec of the wire (tests/tools/zolwire.py), the shapes that lie are put together here.

    gen_stream_hostile.py OUTDIR            every case as OUTDIR/<name>.bin
    gen_stream_hostile.py --corpus          the small cases into the fuzz corpora that CI replays

The stream bounds tests run it into a temporary folder."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zolwire as zw  # noqa: E402

# ---- the stream format: whole values from the tests' codec, the lying shapes by hand ----
i32 = lambda v: struct.pack("<i", v)
u32 = lambda v: struct.pack("<I", v)
NIL = zw.encode(None)


def int_(v):
    return zw.encode(v)


def int64(v):
    return zw.encode(zw.I64(v))


def key(b):
    return zw.encode(zw.Interned(b.decode("gbk", "surrogateescape")))


def gbk(s):
    return zw.encode(s)


def table_body(pairs):
    return u32(len(pairs)) + b"".join(k + v for k, v in pairs)


def table(pairs):
    return b"\x05" + table_body(pairs)


def packed_body(rows, fields, cells=b""):
    """fields: (type, name) pairs; cells: every row's cells, already encoded."""
    if rows == 0:
        return i32(0)
    return i32(rows) + i32(len(fields)) + b"".join(bytes([t]) + u32(len(n)) + n + b"\0" for t, n in fields) + cells


def packed(rows, fields, cells=b""):
    return b"\x85" + packed_body(rows, fields, cells)


def quick(rows, cols, k, m, mode, area, pool):
    """area: key pairs, column types and cells after the 28-byte header; pool: the string pool."""
    head = 28 + len(area)
    return b"\x90" + b"".join(i32(x) for x in (rows, cols, k, m, mode, head + len(pool), head)) + area + pool


def quick_shared(n, value):
    """A one-dimensional quick array of n cells of type 5 that all point at one embedded value."""
    return quick(n, 0, 0, 5, 1, (i32(0) + i32(len(value))) * n, value)


def matrix(cols, rows, values):
    return b"\x11" + u32(cols) + u32(rows) + b"".join(values)


def any_record(type_name, content):
    return b"\x87" + table([(key(b"type"), gbk(type_name)), (key(b"content"), content)])


def graph(first_pairs, packed_second=i32(0), kind=0, name=b"g"):
    return b"\x08" + u32(kind) + name.ljust(32, b"\0") + table_body(first_pairs) + packed_second


# ---- frames (for the frame fuzzer's corpus) ----
def frame(kind, payload, compress):
    body = zw.data_header(kind) + payload
    prop = 0
    if compress:
        body, prop = zlib.compress(body, 9), 5
    return zw.Header(1, prop, len(body)).pack() + body


# ---- the cases ----
DEPTH_LIMIT = 2000  # levels the reader accepts


def nested(level, depth, inner=NIL):
    v = inner
    for _ in range(depth):
        v = level(v)
    return v


NEST = {
    "table": lambda v: table([(int_(0), v)]),
    "matrix": lambda v: matrix(1, 1, [gbk("c"), v]),
    "quick": lambda v: quick(1, 0, 0, 0, 0, b"\x05" + i32(0) + i32(len(v)), v),
    "any": lambda v: any_record("t", v),
    "graph": lambda v: graph([(int_(0), v)]),
}

# Levels of each kind that reach the depth limit: an Any record is two values deep (the record's
# table, then its content), every other kind one.
PER_LEVEL = {"any": 2}


def deepest(kind):
    return (DEPTH_LIMIT - 1) // PER_LEVEL.get(kind, 1)  # the innermost nil is a value too


NIL_ROWS = packed(65536, [(0x0A, b"")])  # 65,536 row tables from 15 bytes


def hostile():
    """Streams that must be refused, or read within the budget."""
    shared = quick_shared(10, NIL_ROWS)
    cases = {
        "shared_cells": shared,
        "shared_cells_twice": quick_shared(10, quick_shared(10, NIL_ROWS)),
        "shared_cells_any": quick_shared(10, any_record("t", quick_shared(10, any_record(
            "t", quick_shared(10, any_record("t", quick_shared(10, NIL_ROWS))))))),
        "nil_rows": NIL_ROWS,
        "nil_rows_padded": NIL_ROWS + b"\0" * (1 << 20),
        "nil_quick": quick(65536, 0, 0, 0x0A, 1, b"", b""),
        "nil_quick_padded": quick(1 << 20, 0, 0, 0x0A, 1, b"", b"") + b"\0" * (1 << 20),
        "nil_columns": quick(64, 1024, 0, 0, 1024, b"\x0a" * 1024, b""),
        # Keys that differ only above bit 32 share their low word, so all fall on one chain.
        "int64_keys": table([(int64((i + 1) << 32), NIL) for i in range(100000)]),
        # Texts of 80 bytes are hashed over their first 26 bytes only.
        "string_keys": table([(key(b"p" * 56 + b"%024d" % i), NIL) for i in range(14500)]),
    }
    # Matrices whose header value is the next matrix: a header cannot be one, but the reader
    # gets there only after the innermost level.
    cases["matrix_headers"] = nested(lambda v: matrix(1, 0, [v]), 1990)
    for kind, level in NEST.items():
        cases["too_deep_" + kind] = nested(level, deepest(kind) + 1)
    return cases


def sound():
    """Streams of the same shapes that a writer makes: each must read back."""
    rows = 1000000
    ints = struct.pack("<%di" % rows, *range(rows))
    pair = struct.Struct("<BiBi")
    cases = {
        # A packed table of one integer field and a quick array of one integer column.
        "packed_rows": packed(rows, [(0x00, b"v")], ints),
        "quick_rows": quick(rows, 1, 0, 0, 1, b"\x00" + ints, b""),
        "int_keys": b"\x05" + u32(rows) + b"".join(pair.pack(0, i * 7, 0, i) for i in range(rows)),
        "int64_spread": table([(int64((i << 33) | (i * 2654435761 & 0xFFFFFFFF)), NIL) for i in range(100000)]),
        "string_spread": table([(key(b"%024d" % i + b"p" * 56), NIL) for i in range(14500)]),
    }
    for kind, level in NEST.items():
        cases["deepest_" + kind] = nested(level, deepest(kind))
    return cases


def main():
    if sys.argv[1:] == ["--corpus"]:
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fuzz")
        small = {n: v for n, v in hostile().items() if len(v) <= 4096}
        for name, v in small.items():
            with open(os.path.join(data, "stream", "hostile_" + name), "wb") as f:
                f.write(v)
        padded = hostile()["nil_rows_padded"]
        for name, v in {"nil_rows": NIL_ROWS, "nil_rows_padded": padded}.items():
            with open(os.path.join(data, "frame", "hostile_" + name), "wb") as f:
                f.write(frame(2, v, compress=True))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for group in (hostile(), sound()):
        for name, v in group.items():
            with open(os.path.join(out, name + ".bin"), "wb") as f:
                f.write(v)


if __name__ == "__main__":
    main()
