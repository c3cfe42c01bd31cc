"""The ZOL binary stream and the server frames, in Python.

Written from the byte layouts alone (never from the C++ code), so that the tests
and the loopback server check the C++ side against an independent reading of
the format. Standard library only; conversion codes 9 and 10 need the
cryptography package.

Values (both directions):
    None            nil (10)                 int        integer (0), or int64 (20)
    float           real (1)                                outside the 32-bit range
    str             GBK string (2)           I64        int64 (20) whatever its size
    Interned        interned string (6)      bytes      binary (11)
    WStr            wide string (24)         dict/list  table (5); a list is keyed 0..n-1
    Matrix, FixedMatrix, Graph, GraphGroup, AnyRecord, Tag (a tag-only value),
    Raw             bytes already in the stream format, written as they are

Texts are GBK; bytes that are not GBK survive a round trip as surrogate escapes.
Decoded tables are dicts: string keys (str) first in stream order, then integer keys.

Frames: Header, data_header, build_frame and the header-only / data-header-only
shapes, encode_body / decode_body for the conversion codes 0, 5, 8, 9 and 10,
and FrameReader, which cuts frames out of a byte stream.
"""
import math
import struct
import zlib

__all__ = [
    "ZolWireError", "I64", "Interned", "WStr", "Matrix", "FixedMatrix", "Graph", "GraphGroup",
    "AnyRecord", "Tag", "Raw", "encode", "decode", "decode_prefix", "same_value",
    "HEADER_SIZE", "DATA_HEADER_SIZE", "MAGIC", "Header", "data_header", "parse_data_header",
    "build_frame", "heartbeat_frame", "remove_frame", "cancel_frame", "logout_frame",
    "encode_body", "decode_body", "FrameReader", "kind_name", "rsa_key_blob", "REMOVE_FLAG",
    "PACKED_MISSING_INT", "PACKED_MISSING_REAL", "PACKED_MISSING_INT64",
]


class ZolWireError(ValueError):
    """A short or malformed stream, frame or body."""


# ---------------------------------------------------------------- value kinds

class I64(int):
    """An integer written as int64 (20) even when it fits 32 bits."""


class Interned(str):
    """An interned string (6)."""


class WStr(str):
    """A wide string (24), UTF-16LE on the wire."""


class Matrix:
    """Matrix (17): cols header values, then rows of cols values each."""

    def __init__(self, headers, rows=()):
        self.headers = list(headers)
        self.rows = [list(r) for r in rows]

    def __eq__(self, other):
        return isinstance(other, Matrix) and same_value(self.headers, other.headers) and \
            len(self.rows) == len(other.rows) and all(same_value(a, b) for a, b in zip(self.rows, other.rows))

    def __repr__(self):
        return "Matrix(%r, %r)" % (self.headers, self.rows)


class FixedMatrix:
    """Fixed n-dimensional array (27): element type 0 (int32), 1 (double) or 20 (int64),
    the dimension sizes, and the elements in row-major order (flat)."""

    def __init__(self, etype, dims, values):
        self.etype, self.dims, self.values = etype, tuple(dims), list(values)

    def __eq__(self, other):
        return isinstance(other, FixedMatrix) and (self.etype, self.dims) == (other.etype, other.dims) and \
            all(same_value(a, b) for a, b in zip(self.values, other.values)) and len(self.values) == len(other.values)

    def __repr__(self):
        return "FixedMatrix(%r, %r, %r)" % (self.etype, self.dims, self.values)


class Graph:
    """Graph (8): kind word, name (at most 31 bytes), first table, second table (packed form)."""

    def __init__(self, kind=0, name=b"", table=None, rows=None):
        self.kind, self.name = kind, name
        self.table = {} if table is None else table
        self.rows = {} if rows is None else rows

    def __eq__(self, other):
        return isinstance(other, Graph) and (self.kind, self.name) == (other.kind, other.name) and \
            same_value(self.table, other.table) and same_value(self.rows, other.rows)

    def __repr__(self):
        return "Graph(%r, %r, %r, %r)" % (self.kind, self.name, self.table, self.rows)


class GraphGroup:
    """Graph group (9): two plain tables."""

    def __init__(self, first=None, second=None):
        self.first = {} if first is None else first
        self.second = {} if second is None else second

    def __eq__(self, other):
        return isinstance(other, GraphGroup) and same_value(self.first, other.first) and \
            same_value(self.second, other.second)

    def __repr__(self):
        return "GraphGroup(%r, %r)" % (self.first, self.second)


class AnyRecord:
    """Any record (0x87): the manager's name and the content it made."""

    def __init__(self, type_name, content):
        self.type_name, self.content = type_name, content

    def __eq__(self, other):
        return isinstance(other, AnyRecord) and self.type_name == other.type_name and \
            same_value(self.content, other.content)

    def __repr__(self):
        return "AnyRecord(%r, %r)" % (self.type_name, self.content)


class Tag:
    """A value written as its type byte alone (a function value, an unknown tag)."""

    def __init__(self, tag):
        self.tag = tag

    def __eq__(self, other):
        return isinstance(other, Tag) and self.tag == other.tag

    def __repr__(self):
        return "Tag(%d)" % self.tag


class Raw:
    """Bytes that already hold one value in the stream format."""

    def __init__(self, data):
        self.data = bytes(data)


def same_value(a, b):
    """Equality as a ZOL reader sees it: string keys in order, integer keys in any order,
    reals bit for bit (NaN equals NaN), and the kind of every value."""
    if isinstance(a, (dict, list)) and isinstance(b, (dict, list)):
        a, b = _as_dict(a), _as_dict(b)
        sa = [k for k in a if isinstance(k, str)]
        sb = [k for k in b if isinstance(k, str)]
        ia = {k for k in a if not isinstance(k, str)}
        ib = {k for k in b if not isinstance(k, str)}
        return sa == sb and ia == ib and all(same_value(a[k], b[k]) for k in a)
    if _kind(a) != _kind(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))
    return a == b


def _as_dict(v):
    return dict(enumerate(v)) if isinstance(v, list) else v


def _kind(v):
    return _tag_of(v) if not isinstance(v, (Raw, AnyRecord)) else type(v)


def _tag_of(v):
    """The type tag a value is written with."""
    if v is None:
        return 10
    if isinstance(v, bool):
        return 0
    if isinstance(v, I64):
        return 20
    if isinstance(v, int):
        return 0 if -0x80000000 <= v <= 0x7FFFFFFF else 20
    if isinstance(v, float):
        return 1
    if isinstance(v, Interned):
        return 6
    if isinstance(v, WStr):
        return 24
    if isinstance(v, str):
        return 2
    if isinstance(v, (bytes, bytearray)):
        return 11
    if isinstance(v, (dict, list, tuple)):
        return 5
    if isinstance(v, Matrix):
        return 17
    if isinstance(v, FixedMatrix):
        return 27
    if isinstance(v, Graph):
        return 8
    if isinstance(v, GraphGroup):
        return 9
    if isinstance(v, AnyRecord):
        return 0x87
    if isinstance(v, Tag):
        return v.tag
    if isinstance(v, Raw):
        return v.data[0] if v.data else None
    raise TypeError("no ZOL value kind for %r" % type(v).__name__)


# ---------------------------------------------------------------- writer

_i32 = struct.Struct("<i")
_u32 = struct.Struct("<I")
_i64 = struct.Struct("<q")
_f64 = struct.Struct("<d")

PACKED_MISSING_INT = 1467280569
PACKED_MISSING_REAL = 1467280569.0
PACKED_MISSING_INT64 = 7212392671467280569


def _gbk(s):
    return s.encode("gbk", "surrogateescape")


def _wide(s):
    return s.encode("utf-16-le", "surrogatepass")


def _s32(n):
    """Low 32 bits as a signed number."""
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


def _s64(n):
    n &= 0xFFFFFFFFFFFFFFFF
    return n - (1 << 64) if n & (1 << 63) else n


def encode(value, packed=False, quick=False):
    """One value in the stream format. packed: a table at the top is written as a packed
    table (0x85). quick: tables that qualify are written as quick arrays (0x90); like the
    writer's option it reaches the values inside a quick array, not those of a plain table."""
    out = bytearray()
    _write(out, value, packed, quick)
    return bytes(out)


def _items(t):
    """Entries of a table in stream order: string keys as given, then integer keys."""
    t = _as_dict(t) if not isinstance(t, tuple) else dict(enumerate(t))
    strs = [(k, v) for k, v in t.items() if isinstance(k, str)]
    ints = [(k, v) for k, v in t.items() if not isinstance(k, str)]
    for k, _ in ints:
        if not isinstance(k, int):
            raise TypeError("table keys are str or int, not %r" % type(k).__name__)
    return strs, ints


def _write_key(out, k):
    if isinstance(k, str):
        _write_text(out, 6, _gbk(k))
    elif -0x80000000 <= k <= 0x7FFFFFFF:
        out += b"\x00" + _i32.pack(k)
    else:
        out += b"\x14" + _i64.pack(k)


def _write_text(out, tag, b):
    out.append(tag)
    out += _u32.pack(len(b))
    out += b
    out.append(0)


def _write_table_body(out, t):
    strs, ints = _items(t)
    out += _u32.pack(len(strs) + len(ints))
    for k, v in strs + ints:
        _write_key(out, k)
        _write(out, v, False, False)


def _write(out, v, packed, quick):
    tag = _tag_of(v)
    if isinstance(v, Raw):
        out += v.data
    elif tag == 5:
        if packed:
            out.append(0x85)
            _write_packed_body(out, v)
        elif quick and _quick_shape(v) is not None:
            out.append(0x90)
            _write_quick(out, v, _quick_shape(v), quick)
        else:
            out.append(5)
            _write_table_body(out, v)
    elif tag == 0:
        out += b"\x00" + _i32.pack(int(v))
    elif tag == 20:
        out += b"\x14" + _i64.pack(int(v))
    elif tag == 1:
        out += b"\x01" + _f64.pack(v)
    elif tag in (2, 6):
        _write_text(out, tag, _gbk(v))
    elif tag == 24:
        b = _wide(v)
        out.append(24)
        out += _u32.pack(len(b) // 2) + b + b"\0\0"
    elif tag == 11:
        out.append(11)
        out += _u32.pack(len(v)) + bytes(v)
    elif tag == 10:
        out.append(10)
    elif tag == 17:
        cols = len(v.headers)
        out.append(17)
        out += _u32.pack(cols) + _u32.pack(len(v.rows))
        for cell in v.headers:
            _write(out, cell, False, quick)
        for row in v.rows:
            if len(row) != cols:
                raise ValueError("matrix row of %d cells for %d columns" % (len(row), cols))
            for cell in row:
                _write(out, cell, False, quick)
    elif tag == 27:
        fmt = {0: "<i", 1: "<d", 20: "<q"}[v.etype]
        out.append(27)
        out += _u32.pack(v.etype) + _u32.pack(len(v.dims))
        for d in v.dims:
            out += _i64.pack(d)
        if math.prod(v.dims) != len(v.values):
            raise ValueError("fixed matrix of %r holds %d elements" % (v.dims, len(v.values)))
        for x in v.values:
            out += struct.pack(fmt, x)
    elif tag == 8:
        name = bytes(v.name)[:31]
        out.append(8)
        out += _u32.pack(v.kind) + name.ljust(32, b"\0")
        _write_table_body(out, v.table)
        _write_packed_body(out, v.rows)
    elif tag == 9:
        out.append(9)
        _write_table_body(out, v.first)
        _write_table_body(out, v.second)
    elif tag == 0x87:
        out.append(0x87)
        _write(out, {"type": v.type_name, "content": v.content}, False, False)
    else:
        out.append(tag)


# Packed tables: one field list taken from the first row, fixed cells per field type.

def _field_type(rows, name):
    found = None
    saw64 = saw32 = False
    for row in rows:
        if name not in row or row[name] is None:
            continue
        t = _tag_of(row[name])
        if t == 20:
            saw64 = True
        elif t == 0:
            saw32 = True
        elif t != found:
            return t
    return 20 if saw64 else 0 if saw32 else 10


def _trunc_nudged(x):
    return math.trunc(x + 0.000001) if x > 0 else math.trunc(x - 0.000001)


def _packed_cell(out, ftype, v):
    t = _tag_of(v) if v is not None else 10
    if ftype == 0:
        if t == 0:
            out += _i32.pack(int(v))
        elif t == 1:
            out += _i32.pack(_s32(_trunc_nudged(v)))
        elif t == 20:
            out += _i32.pack(_s32(math.trunc(float(v))))
        else:
            out += _i32.pack(PACKED_MISSING_INT)
    elif ftype == 1:
        out += _f64.pack(float(v) if t in (0, 1, 20) else PACKED_MISSING_REAL)
    elif ftype == 20:
        if t in (0, 20):
            out += _i64.pack(int(v))
        elif t == 1:
            out += _i64.pack(_s64(_trunc_nudged(v)))
        else:
            out += _i64.pack(PACKED_MISSING_INT64)
    elif ftype in (2, 6, 24):
        if t != ftype:
            out += _i32.pack(-1)
        elif ftype == 24:
            b = _wide(v)
            out += _u32.pack(len(b) // 2) + b + b"\0\0"
        else:
            b = _gbk(v)
            out += _u32.pack(len(b)) + b + b"\0"


def _write_packed_body(out, t):
    strs, ints = _items(t)
    rows = [(k, v) for k, v in ints if isinstance(v, (dict, list, tuple))]
    first = min(rows, key=lambda kv: kv[0])[1] if rows else {}
    names = [k for k in _as_dict(first) if isinstance(k, str)] if rows else []
    if not names:
        out += _i32.pack(0)
        return
    table_rows = [_as_dict(v) for _, v in rows]
    fields = [(n, _field_type(table_rows, n)) for n in names]
    out += _i32.pack(len(rows)) + _i32.pack(len(fields))
    for n, ft in fields:
        b = _gbk(n)
        out.append(ft)
        out += _u32.pack(len(b)) + b + b"\0"
    for _, row in sorted(rows, key=lambda kv: kv[0]):
        row = _as_dict(row)
        for n, ft in fields:
            _packed_cell(out, ft, row.get(n))


# Quick arrays: one block of fixed-size cells and a string pool.

_QUICK_TAGS = (0, 1, 2, 5, 10, 11, 20, 24)


def _quick_shape(t):
    """None when the table does not qualify; else (keys, elements, uniform, common, 2-D info)."""
    if isinstance(t, (list, tuple)):
        keys, elems = None, list(t)
    else:
        ks = list(t)
        if not ks:
            return None
        if all(isinstance(k, str) for k in ks):
            keys = ks
        elif ks == list(range(len(ks))):
            keys = None
        else:
            return None
        elems = list(t.values())
    if not elems:
        return None
    tags = []
    for e in elems:
        if isinstance(e, Raw):
            return None
        tag = _tag_of(e)
        if tag not in _QUICK_TAGS:
            return None
        tags.append(tag)
    uniform = all(x == tags[0] for x in tags)
    two_d = None
    if uniform and tags[0] == 5:
        two_d = _quick_2d(elems)
    return keys, elems, uniform, tags[0], two_d


def _quick_2d(rows):
    first = _as_dict(rows[0])
    fk = list(first)
    if not fk:
        return None
    if all(isinstance(k, str) for k in fk):
        named = True
    elif fk == list(range(len(fk))):
        named = False
    else:
        return None
    same = True
    for r in rows[1:]:
        rk = list(_as_dict(r))
        if rk != fk:
            return None
    for r in rows[1:]:
        if not same:
            break
        r = _as_dict(r)
        for k in fk:
            if _tag_of(r[k]) != _tag_of(first[k]):
                same = False
                break
    return fk, named, same


def _quick_cell(out, pool, v, write_type, quick):
    t = _tag_of(v)
    if write_type:
        out.append(t)
    if t == 0:
        out += _i32.pack(int(v))
    elif t == 1:
        out += _f64.pack(v)
    elif t == 20:
        out += _i64.pack(int(v))
    elif t == 10:
        pass
    elif t in (2, 11, 24):
        b = _gbk(v) if t == 2 else _wide(v) if t == 24 else bytes(v)
        out += _i32.pack(len(pool)) + _i32.pack(len(b))
        pool += b
    else:
        start = len(pool)
        _write(pool, v, False, quick)
        out += _i32.pack(start) + _i32.pack(len(pool) - start)


def _write_quick(out, t, shape, quick):
    keys, elems, uniform, common, two_d = shape
    block = bytearray()
    pool = bytearray()
    k = len(keys) if keys else 0
    if two_d is None:
        block += struct.pack("<7i", len(elems), 0, k, common if uniform else 0, 1 if uniform else 0, 0, 0)
        for key in keys or ():
            b = _gbk(key)
            block += _i32.pack(len(pool)) + _i32.pack(len(b))
            pool += b
        for e in elems:
            _quick_cell(block, pool, e, not uniform, quick)
    else:
        colkeys, named, same = two_d
        cols = len(colkeys)
        m = cols if named else 0
        block += struct.pack("<7i", len(elems), cols, k, m, cols if same else 0, 0, 0)
        for key in (keys or []) + (colkeys if named else []):
            b = _gbk(key)
            block += _i32.pack(len(pool)) + _i32.pack(len(b))
            pool += b
        first = _as_dict(elems[0])
        if same:
            block += bytes(_tag_of(first[c]) for c in colkeys)
        for r in elems:
            r = _as_dict(r)
            for c in colkeys:
                _quick_cell(block, pool, r[c], not same, quick)
    struct.pack_into("<ii", block, 20, len(block) + len(pool), len(block))
    out += block + pool


# ---------------------------------------------------------------- reader

MAX_DEPTH = 200


class _Reader:
    def __init__(self, data, pos=0, end=None):
        self.b = memoryview(bytes(data)) if not isinstance(data, memoryview) else data
        self.p = pos
        self.end = len(self.b) if end is None else end
        self.depth = 0

    def left(self):
        return self.end - self.p

    def need(self, n):
        if n < 0 or self.left() < n:
            raise ZolWireError("stream ends %d bytes short at offset %d" % (n - self.left(), self.p))

    def take(self, n):
        self.need(n)
        s = bytes(self.b[self.p:self.p + n])
        self.p += n
        return s

    def i32(self):
        return _i32.unpack(self.take(4))[0]

    def i64(self):
        return _i64.unpack(self.take(8))[0]

    def f64(self):
        return _f64.unpack(self.take(8))[0]

    def length(self):
        n = self.i32()
        if n < 0:
            raise ZolWireError("negative length %d at offset %d" % (n, self.p - 4))
        return n

    def text(self):
        n = self.length()
        self.need(n + 1)
        return self.take(n + 1)[:n]

    def value(self):
        if self.left() <= 0:
            raise ZolWireError("no value at offset %d" % self.p)
        self.depth += 1
        if self.depth > MAX_DEPTH:
            raise ZolWireError("values nested deeper than %d" % MAX_DEPTH)
        try:
            return self._value()
        finally:
            self.depth -= 1

    def _value(self):
        tag = self.take(1)[0]
        if tag == 0:
            return self.i32()
        if tag == 1:
            return self.f64()
        if tag == 20:
            return I64(self.i64())
        if tag == 2:
            return self.text().decode("gbk", "surrogateescape")
        if tag == 6:
            return Interned(self.text().decode("gbk", "surrogateescape"))
        if tag == 11:
            return self.take(self.length())
        if tag == 24:
            n = self.length()
            self.need(2 * (n + 1))
            return WStr(self.take(2 * (n + 1))[:2 * n].decode("utf-16-le", "surrogatepass"))
        if tag == 5:
            self.need(4)
            n = _i32.unpack_from(self.b, self.p)[0]
            if n < 0 or 4 + 6 * n > self.left():
                raise ZolWireError("table of %d entries in %d bytes" % (n, self.left()))
            return self.table_body()
        if tag == 8:
            self.need(36)
            kind = _u32.unpack(self.take(4))[0]
            name = self.take(32)[:31].split(b"\0", 1)[0]
            table = self.table_body()
            rows = self.packed_body()
            return Graph(kind, name, table, rows)
        if tag == 9:
            return GraphGroup(self.table_body(), self.table_body())
        if tag == 17:
            self.need(8)
            cols, rows = self.i32(), self.i32()
            if cols < 1 or rows < 0:
                raise ZolWireError("matrix of %d columns and %d rows" % (cols, rows))
            headers = [self.value() for _ in range(cols)]
            if rows * cols > self.left():
                raise ZolWireError("matrix of %d cells in %d bytes" % (rows * cols, self.left()))
            return Matrix(headers, [[self.value() for _ in range(cols)] for _ in range(rows)])
        if tag == 27:
            self.need(8)
            etype, d = self.i32(), self.i32()
            if etype not in (0, 1, 20) or not 1 <= d <= 64:
                raise ZolWireError("fixed matrix of element type %d and %d dimensions" % (etype, d))
            self.need(8 * d)
            dims = [self.i64() for _ in range(d)]
            count = 1
            for x in dims:
                if x < 0:
                    raise ZolWireError("negative dimension %d" % x)
                count *= x
                if count >= 1 << 63:
                    raise ZolWireError("fixed matrix size overflows")
            size = 4 if etype == 0 else 8
            if count * size > self.left():
                raise ZolWireError("fixed matrix of %d elements in %d bytes" % (count, self.left()))
            raw = self.take(count * size)
            fmt = {0: "<%di", 1: "<%dd", 20: "<%dq"}[etype] % count
            return FixedMatrix(etype, dims, struct.unpack(fmt, raw))
        if tag == 0x85:
            return self.packed_body()
        if tag == 0x87:
            t = self.value()
            if not isinstance(t, dict) or _tag_of(t.get("type")) != 2:
                raise ZolWireError("Any record without a type name")
            return AnyRecord(t["type"], t.get("content"))
        if tag == 0x90:
            return self.quick()
        return None

    def table_body(self):
        n = self.i32()
        if n < 0:
            raise ZolWireError("negative entry count %d" % n)
        strs, ints = {}, {}
        for _ in range(n):
            key = self.value()
            kt = _tag_of(key) if key is not None else 10
            value = self.value()
            if kt not in (0, 6, 20):
                continue
            target = strs if kt == 6 else ints
            k = str(key) if kt == 6 else int(key)
            if target.get(k) is not None:
                raise ZolWireError("key %r repeated" % (k,))
            target[k] = value
        strs.update(ints)
        return strs

    def packed_body(self):
        r = self.i32()
        if r == 0:
            return {}
        if r < 0:
            raise ZolWireError("negative row count %d" % r)
        self.need(4)
        f = self.i32()
        if f < 0 or 6 * f > self.left():
            raise ZolWireError("%d fields in %d bytes" % (f, self.left()))
        fields = []
        for _ in range(f):
            self.need(6)
            ft = self.take(1)[0]
            fields.append((self.text().decode("gbk", "surrogateescape"), ft))
        out = {}
        for i in range(r):
            row = {}
            for name, ft in fields:
                v = None
                if ft == 0:
                    x = self.i32()
                    v = None if x == PACKED_MISSING_INT else x
                elif ft == 1:
                    x = self.f64()
                    v = None if x == PACKED_MISSING_REAL else x
                elif ft == 20:
                    x = self.i64()
                    v = None if x == PACKED_MISSING_INT64 else I64(x)
                elif ft in (2, 6):
                    n = self.i32()
                    if n >= 0:
                        self.need(n + 1)
                        s = self.take(n + 1)[:n].decode("gbk", "surrogateescape")
                        v = Interned(s) if ft == 6 else s
                elif ft == 24:
                    n = self.i32()
                    if n >= 0:
                        self.need(2 * (n + 1))
                        v = WStr(self.take(2 * (n + 1))[:2 * n].decode("utf-16-le", "surrogatepass"))
                row[name] = v
            out[i] = row
        return out

    def quick(self):
        b = self.p
        self.need(28)
        rows, cols, k, m, mode, size, pool = struct.unpack_from("<7i", self.b, b)
        if rows < 1 or cols < 0 or k < 0 or m < 0:
            raise ZolWireError("quick array header %r" % ((rows, cols, k, m),))
        if k not in (0, rows):
            raise ZolWireError("quick array with %d row keys for %d rows" % (k, rows))
        if cols == 0:
            if mode not in (0, 1) or size > self.left() or size < 28 + 8 * k:
                raise ZolWireError("quick array block of %d bytes, type mode %d" % (size, mode))
        else:
            if mode not in (0, cols) or size < 28 + 8 * (k + m) + mode or size > self.left() or m not in (0, cols):
                raise ZolWireError("quick array block of %d bytes, type mode %d" % (size, mode))
        end = b + size
        cur = [b + 28]

        def fixed(fmt, n):
            if cur[0] + n > end:
                raise ZolWireError("quick cell past the block end")
            x = struct.unpack_from(fmt, self.b, cur[0])[0]
            cur[0] += n
            return x

        def pooled():
            off, ln = fixed("<i", 4), fixed("<i", 4)
            if off < 0 or ln < 0 or pool < 0 or b + pool + off + ln > end:
                raise ZolWireError("quick pool entry (%d, %d) outside the block" % (off, ln))
            start = b + pool + off
            return bytes(self.b[start:start + ln])

        def cell(t):
            if t == 0:
                return fixed("<i", 4)
            if t == 1:
                return fixed("<d", 8)
            if t == 20:
                return I64(fixed("<q", 8))
            if t == 10:
                return None
            if t == 2:
                return pooled().decode("gbk", "surrogateescape")
            if t == 24:
                raw = pooled()
                return WStr(raw[:len(raw) // 2 * 2].decode("utf-16-le", "surrogatepass"))
            if t == 11:
                return pooled()
            inner = _Reader(pooled())
            inner.depth = self.depth
            return inner.value()

        keys = [pooled().decode("gbk", "surrogateescape") for _ in range(k)]
        out = {}
        if cols == 0:
            if mode == 1:
                types = [m] * rows
            elif size == 28 + 8 * k + sum(len(_gbk(x)) for x in keys):
                types = None
            else:
                types = []
            for i in range(rows):
                key = keys[i] if k else i
                if types is None:
                    v = {}
                else:
                    v = cell(m if mode == 1 else fixed("<B", 1))
                out.pop(key, None)
                out[key] = v
        else:
            names = [pooled().decode("gbk", "surrogateescape") for _ in range(m)]
            if len(set(names)) != len(names):
                raise ZolWireError("quick array repeats a column name")
            coltypes = [fixed("<B", 1) for _ in range(cols)] if mode == cols else None
            colkeys = names if m else list(range(cols))
            for i in range(rows):
                key = keys[i] if k else i
                if key in out:
                    raise ZolWireError("quick array repeats row key %r" % (key,))
                row = {}
                for c in range(cols):
                    row[colkeys[c]] = cell(coltypes[c] if coltypes else fixed("<B", 1))
                out[key] = row
        if size > self.left():
            raise ZolWireError("quick block past the stream end")
        self.p = end
        return _order(out)


def _order(t):
    strs = {k: v for k, v in t.items() if isinstance(k, str)}
    strs.update({k: v for k, v in t.items() if not isinstance(k, str)})
    return strs


def decode_prefix(data, pos=0):
    """Reads one value at pos; returns (value, position after it)."""
    r = _Reader(data, pos)
    try:
        v = r.value()
    except (struct.error, UnicodeError) as e:
        raise ZolWireError(str(e)) from None
    return v, r.p


def decode(data):
    """Reads one value that must fill the bytes exactly."""
    v, end = decode_prefix(data)
    if end != len(data):
        raise ZolWireError("%d bytes after the value" % (len(data) - end))
    return v


# ---------------------------------------------------------------- frames

HEADER_SIZE = 84
DATA_HEADER_SIZE = 8
MAGIC = b"dBuG"
REMOVE_FLAG = 0x80000000
_header = struct.Struct("<4sIIIi40s20sI")

_NAMES = {8: "P_SERVPARAM", 9: "P_EVENT", 170: "P_HQSYNC", 171: "P_HQSYNCEX", 513: "P_RUNFUNC",
          514: "P_CANCEL", 515: "P_REAL", 516: "P_GRIDR", 517: "P_GRIDA", 518: "P_GRIDR", 519: "P_GRIDF",
          520: "P_GRIDC", 521: "P_CANCELE", 769: "P_RUNBG", 771: "P_STOPBG", 772: "P_ADMIN",
          773: "P_ADMINE", 774: "P_ADMINB", 775: "P_ADMINC", 776: "P_ADMINL", 1025: "P_ECHO",
          1026: "P_CLIENTR", 1281: "P_SUBSCR", 1282: "P_CANCELS"}


def kind_name(kind):
    """Display name of a message kind; "P_" and the number for the unnamed ones."""
    return _NAMES.get(kind, "P_%d" % kind)


class Header:
    """The 84-byte frame header. length is signed as a reader sees it."""

    __slots__ = ("vid", "prop", "length", "key_name", "event", "word80", "reserved", "key_field")

    def __init__(self, vid=0, prop=0, length=0, key_name=b"", event=b"", word80=0, reserved=0):
        self.vid, self.prop, self.length = vid, prop, length
        self.key_name, self.event, self.word80, self.reserved = key_name, event, word80, reserved
        # The 40 bytes of the key field as read, past a terminator too.
        self.key_field = bytes(key_name)[:40].ljust(40, b"\0")

    def pack(self):
        return _header.pack(MAGIC, self.reserved, self.vid & 0xFFFFFFFF, self.prop & 0xFFFFFFFF,
                            _s32(self.length), bytes(self.key_name)[:40], bytes(self.event)[:20], self.word80)

    @classmethod
    def unpack(cls, data):
        if len(data) < HEADER_SIZE:
            raise ZolWireError("header of %d bytes" % len(data))
        magic, reserved, vid, prop, length, key, event, word80 = _header.unpack_from(data)
        if magic != MAGIC:
            raise ZolWireError("bad magic %r" % magic)
        h = cls(vid, prop, length, key.split(b"\0", 1)[0], event.rstrip(b"\0"), word80, reserved)
        h.key_field = key
        return h

    def __repr__(self):
        return "Header(vid=%d, prop=%#x, length=%d, key=%r, event=%r, word80=%d)" % (
            self.vid, self.prop, self.length, self.key_name, self.event, self.word80)


def data_header(kind, version=4, flags=0):
    return struct.pack("<IHBB", kind & 0xFFFFFFFF, version, flags, 0)


def parse_data_header(body):
    """(kind, version, flags) of a decoded body."""
    if len(body) < DATA_HEADER_SIZE:
        raise ZolWireError("body of %d bytes has no data header" % len(body))
    kind, version, flags, _ = struct.unpack_from("<IHBB", body)
    return kind, version, flags


def build_frame(vid, kind, payload=b"", prop=None, event=b"", key_name=b"", word80=0, key=None, version=4, flags=0):
    """A frame with data header and payload. prop None compresses with zlib when the
    compressed body is no longer than the plain one (code 5), else sends it plain (0)."""
    plain = data_header(kind, version, flags) + bytes(payload)
    if prop is None:
        z = zlib.compress(plain)
        prop, body = (5, z) if len(z) <= len(plain) else (0, plain)
    else:
        body = encode_body(prop, plain, key)
    return Header(vid, prop, len(body), key_name, event, word80).pack() + body


def heartbeat_frame():
    return Header().pack()


def remove_frame(vid):
    return Header(vid, REMOVE_FLAG).pack()


def cancel_frame(vid):
    return Header(vid, 0, DATA_HEADER_SIZE).pack() + data_header(514)


def logout_frame(vid):
    return Header(vid, 0, DATA_HEADER_SIZE).pack() + data_header(3)


# Body conversion codes.

def _prefixed(plain):
    z = zlib.compress(plain)
    return struct.pack("<II8x", len(plain), len(z)) + z


def _unprefix(buf):
    if len(buf) < 16:
        raise ZolWireError("prefixed body of %d bytes" % len(buf))
    plain_len = _u32.unpack_from(buf)[0]
    try:
        out = zlib.decompress(bytes(buf[16:]))
    except zlib.error as e:
        raise ZolWireError("prefixed body does not inflate: %s" % e) from None
    if len(out) != plain_len:
        raise ZolWireError("prefixed body inflates to %d bytes, prefix says %d" % (len(out), plain_len))
    return out


def _aes(key, data, encrypt):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    c = Cipher(algorithms.AES(bytes(key)), modes.CBC(b"\0" * 16))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def _aes_encode(key, p):
    n = len(p)
    full = n & ~15
    last = p[full:] + b"\0" * (16 - (n - full))
    last = last[:15] + bytes([n - full])
    return _aes(key, p[:full] + last, True)


def _aes_decode(key, c):
    if not c or len(c) % 16:
        raise ZolWireError("AES body of %d bytes" % len(c))
    p = _aes(key, c, False)
    n = len(c) - 16 + p[-1]
    if n < 0:
        raise ZolWireError("AES body with a bad last block")
    return p[:n]


def rsa_key_blob(der, bits, user_id=b""):
    """An RSA key blob: DER length, key size in bits, the PKCS #1 DER key, the user ID."""
    size = 1024 if bits <= 1024 else 2048
    blob = bytearray(size)
    struct.pack_into("<ii", blob, 0, len(der), bits)
    blob[8:8 + len(der)] = der
    blob[size - 256:size - 256 + len(user_id[:31])] = user_id[:31]
    return bytes(blob)


def _rsa_key(blob):
    from cryptography.hazmat.primitives import serialization
    n, bits = struct.unpack_from("<ii", blob)
    der = bytes(blob[8:8 + n])
    try:
        return serialization.load_der_private_key(der, None), bits
    except ValueError:
        return serialization.load_der_public_key(der), bits


def _rsa_encode(blob, p):
    """PKCS #1 v1.5 blocks of k - 11 bytes: with the public key (type 2) or, for a private
    blob, as the raw private operation (type 1), as the two key kinds require."""
    from cryptography.hazmat.primitives.asymmetric import padding, rsa
    key, bits = _rsa_key(blob)
    k = bits // 8
    out = bytearray()
    for i in range(0, len(p), k - 11):
        piece = p[i:i + k - 11]
        if isinstance(key, rsa.RSAPublicKey):
            out += key.encrypt(piece, padding.PKCS1v15())
        else:
            nums = key.private_numbers()
            em = b"\x00\x01" + b"\xff" * (k - 3 - len(piece)) + b"\x00" + piece
            c = pow(int.from_bytes(em, "big"), nums.d, nums.public_numbers.n)
            out += c.to_bytes(k, "big")
    return bytes(out)


def _rsa_decode(blob, c):
    from cryptography.hazmat.primitives.asymmetric import padding, rsa
    key, bits = _rsa_key(blob)
    k = bits // 8
    if not c or len(c) % k:
        raise ZolWireError("RSA body of %d bytes for %d-byte blocks" % (len(c), k))
    out = bytearray()
    for i in range(0, len(c), k):
        block = c[i:i + k]
        if isinstance(key, rsa.RSAPrivateKey):
            out += key.decrypt(block, padding.PKCS1v15())
        else:
            nums = key.public_numbers()
            em = pow(int.from_bytes(block, "big"), nums.e, nums.n).to_bytes(k, "big")
            if em[:2] != b"\x00\x01" or b"\x00" not in em[2:]:
                raise ZolWireError("RSA block without type-1 padding")
            out += em[em.index(b"\x00", 2) + 1:]
    return bytes(out)


def encode_body(prop, plain, key=None):
    """The body of a frame with conversion code prop: 0 plain, 5 zlib, 8 prefixed zlib,
    9 prefixed and AES-256-CBC (32-byte key), 10 prefixed and RSA (a key blob)."""
    plain = bytes(plain)
    if prop == 0 or prop & REMOVE_FLAG:
        return plain
    if prop == 5:
        return zlib.compress(plain)
    if prop == 8:
        return _prefixed(plain)
    if prop == 9:
        return _aes_encode(key, _prefixed(plain))
    if prop == 10:
        return _rsa_encode(key, _prefixed(plain))
    raise ValueError("conversion code %d is not written here" % prop)


def decode_body(prop, body, key=None):
    """The plain body (data header first) of a body with conversion code prop."""
    body = bytes(body)
    if prop == 0:
        return body
    if prop == 5:
        try:
            return zlib.decompress(body)
        except zlib.error as e:
            raise ZolWireError("body does not inflate: %s" % e) from None
    if prop == 8:
        return _unprefix(body)
    if prop == 9:
        return _unprefix(_aes_decode(key, body))
    if prop == 10:
        return _unprefix(_rsa_decode(key, body))
    raise ZolWireError("conversion code %d is not read here" % prop)


class FrameReader:
    """Cuts frames out of bytes as they arrive. feed() returns (Header, body) pairs, the
    body still as sent. A bad magic, a negative length or one above max_length raises
    ZolWireError; after that the reader refuses everything."""

    def __init__(self, max_length=0x40000000):
        self.buf = bytearray()
        self.max_length = max_length
        self.failed = None

    def feed(self, data):
        if self.failed:
            raise ZolWireError(self.failed)
        self.buf += data
        frames = []
        while len(self.buf) >= HEADER_SIZE:
            try:
                h = Header.unpack(self.buf)
                if h.length < 0 or h.length > self.max_length:
                    raise ZolWireError("frame length %d" % h.length)
            except ZolWireError as e:
                self.failed = str(e)
                raise
            if len(self.buf) < HEADER_SIZE + h.length:
                break
            body = bytes(self.buf[HEADER_SIZE:HEADER_SIZE + h.length])
            del self.buf[:HEADER_SIZE + h.length]
            frames.append((h, body))
        return frames
