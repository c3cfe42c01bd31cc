"""The direct stream decoder (DecodeStreamV2) and the value-tree route (DecodeStream) over the
same bytes, written by the tests' own codec or by hand: shapes, the listed differences between
the two routes and no others, and hostile streams."""
import math
import struct
import sys
import time

import pytest
from hypothesis import given, settings, strategies as st

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(120)

i32 = struct.Struct("<i").pack
i64 = struct.Struct("<q").pack


def table(*pairs):
    """A table body with its entries in exactly this order; keys and values are values of the
    codec (or zw.Raw)."""
    out = b"\x05" + i32(len(pairs))
    for k, v in pairs:
        out += zw.encode(zw.Interned(k) if isinstance(k, str) else k) + zw.encode(v)
    return out


def quick(rows, cols, keys, m, mode, cells, pool=b"", names=(), types=b""):
    """A quick array block: row-key pairs (offset, length), name pairs, type bytes, cells, pool."""
    head = b"".join(i32(o) + i32(n) for o, n in list(keys) + list(names)) + types + cells
    pool_off = 28 + len(head)
    block = struct.pack("<7i", rows, cols, len(keys), m, mode, pool_off + len(pool), pool_off)
    return b"\x90" + block + head + pool


def both(data):
    return pyZOL.DecodeStreamV2(data), pyZOL.DecodeStream(data)


# ---- the two routes agree where the format leaves no choice

@pytest.mark.parametrize("value,expected", [
    (0, 0), (-1, -1), (2 ** 31 - 1, 2 ** 31 - 1), (zw.I64(-2 ** 63), -2 ** 63), (1.5, 1.5), ("", ""),
    ("中文 text", "中文 text"), (b"", b""), (b"\x00\xff", b"\x00\xff"), (zw.WStr("A\U0001F600"), "A\U0001F600"),
    (None, None), ([1, 2, 3], [1, 2, 3]), (["a", [1.25, None], {"k": "v"}], ["a", [1.25, None], {"k": "v"}]),
    ({"a": 1, "b": {"c": [True, False]}}, {"a": 1, "b": {"c": [1, 0]}}),
    (zw.Interned("k"), "k"),
])
def test_routes_agree(value, expected):
    v2, tree = both(zw.encode(value))
    assert v2 == tree == expected
    assert type(v2) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1, v2) == math.copysign(1, expected)


def _json_like():
    scalars = st.one_of(st.integers(-2 ** 31, 2 ** 31 - 1), st.floats(allow_nan=False),
                        st.text(alphabet=st.characters(blacklist_categories=("Cs",), max_codepoint=0x9fff)
                                .filter(lambda c: c.encode("gbk", "ignore") and c != "\x00"), max_size=8),
                        st.binary(max_size=8), st.none())
    return st.recursive(scalars, lambda kids: st.one_of(
        st.lists(kids, min_size=1, max_size=4),
        st.dictionaries(st.text(alphabet="abcxyz", min_size=1, max_size=3), kids, min_size=1, max_size=4)),
        max_leaves=20)


@settings(max_examples=200, deadline=None)
@given(_json_like())
def test_routes_agree_on_generated_values(value):
    data = zw.encode(value)
    v2, tree = both(data)
    assert v2 == tree == value


@pytest.mark.parametrize("width", [1, 6, 9, 40])
def test_rows_of_tables_are_as_small_as_dicts_python_builds(width):
    # The compact table Python gives text keys inserted one by one, not the general one of a
    # presized dict, which is half as large again per entry.
    keys = ["k%d" % i for i in range(width)]
    rows = [dict(zip(keys, range(r, r + width))) for r in range(3)]
    literal = sys.getsizeof({k: 0 for k in keys})
    for data in (zw.encode(rows, packed=True), zw.encode(rows, quick=True),
                 zw.encode(zw.Matrix(keys, [list(r.values()) for r in rows]))):
        for decode in (pyZOL.DecodeStreamV2, pyZOL.DecodeStream):
            out = decode(data)
            out = list(out.values()) if isinstance(out, dict) else out
            assert out == rows
            assert [list(r) for r in out] == [keys] * 3
            assert [sys.getsizeof(r) for r in out] == [literal] * 3


# ---- where the two routes differ, exactly as documented

def _code(prefix, k, size):
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    tail = ""
    for _ in range(size - len(prefix)):
        k, d = divmod(k, len(digits))
        tail = digits[d] + tail
    return prefix + tail


@pytest.mark.parametrize("size", [7, 8])
def test_codes_sharing_their_first_bytes_decode_in_linear_time(size):
    # A column of distinct codes ("SH60...") as list cells and as table keys: texts that differ
    # only after their first bytes must not all land in one slot of the decoder's text table.
    n = 100000
    codes = [_code("SH60", k, size) for k in range(n)]
    assert len(set(codes)) == n
    cells = b"".join(b"\x00" + i32(k) + b"\x02" + i32(size) + c.encode() + b"\0" for k, c in enumerate(codes))
    keyed = b"".join(b"\x06" + i32(size) + c.encode() + b"\0\x00" + i32(k) for k, c in enumerate(codes))
    for data, expected in ((b"\x05" + i32(n) + cells, codes), (b"\x05" + i32(n) + keyed, dict(zip(codes, range(n))))):
        for decode in (pyZOL.DecodeStreamV2, pyZOL.DecodeStream):
            start = time.process_time()
            got = decode(data)
            took = time.process_time() - start
            assert got == expected
            assert took < 2.5, (decode.__name__, took)


def test_listed_differences():
    rows = [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}]
    cases = [
        # empty table
        (zw.encode({}), [], {}),
        # a table that turns into a dict: stream order here, str keys first on the tree route
        (table((0, "a"), ("k", "b"), (2, "c")), {0: "a", "k": "b", 2: "c"}, {"k": "b", 0: "a", 2: "c"}),
        # packed table: rows on both routes
        (zw.encode(rows, packed=True), rows, rows),
        # quick array: keyed by row number, or a list by the table rule
        (zw.encode(rows, quick=True), {0: rows[0], 1: rows[1]}, rows),
        # graph: rows of data against columns, and the name's trailing zero bytes
        (zw.encode(zw.Graph(3, "图一".encode("gbk"), {"p": 1}, rows)),
         {"style": 3, "name": "图一" + "\0" * 28, "prop": {"p": 1}, "data": rows},
         {"style": 3, "name": "图一", "prop": [1], "data": {"a": [1, 2], "b": ["x", "y"]}}),
        # graph group: its tables through the property rule on the tree route (no row names: a list)
        (zw.encode(zw.GraphGroup({"a": 1}, {0: {"r": 1}})), {"prop": {"a": 1}, "data": [{"r": 1}]},
         {"prop": [1], "data": {0: {"r": 1}}}),
        # fixed matrix: None on both, and the value after it is read in its place
        (table((0, zw.FixedMatrix(1, (2, 2), [1.0, 2.0, 3.0, 4.0])), (1, 7)), [None, 7], [None, 7]),
        # matrix: rows of lists under a positional header, of dicts otherwise
        (zw.encode(zw.Matrix([0, 1], [[1, "a"], [2, "b"]])), [[1, "a"], [2, "b"]], [[1, "a"], [2, "b"]]),
        (zw.encode(zw.Matrix(["x", "y"], [[1, "a"]])), [{"x": 1, "y": "a"}], [{"x": 1, "y": "a"}]),
    ]
    for data, v2, tree in cases:
        got_v2, got_tree = both(data)
        assert got_v2 == v2 and list(got_v2) == list(v2) if isinstance(v2, dict) else got_v2 == v2
        assert got_tree == tree
        if isinstance(tree, dict):
            assert list(got_tree) == list(tree)


@pytest.mark.parametrize("data,expected", [
    (table((0, "a"), (1, "b"), (5, "c")), {0: "a", 1: "b", 5: "c"}),
    (table((0, "a"), (1, "b"), (2, "c")), ["a", "b", "c"]),
    # a key of another kind keeps the list: the value lands at its place
    (table((0, "a"), (2.5, "b"), (2, "c")), ["a", "b", "c"]),
    # integer keys beyond 32 bits are ordinary keys
    (table((0, "a"), (zw.I64(2 ** 40), "b")), {0: "a", 2 ** 40: "b"}),
    (table((zw.I64(0), "a"), (zw.I64(1), "b")), ["a", "b"]),
    # a dict drops keys that are neither int nor str
    (table(("k", 1), (1.5, 2), (None, 3)), {"k": 1}),
    # wide string AB: six bytes of units and terminator, then the next value
    (table((0, zw.Raw(b"\x18" + i32(2) + "AB".encode("utf-16-le") + b"\0\0")), (1, 9)), ["AB", 9]),
    # packed table: the missing int and real read as None; row count 0 uses its four bytes only
    (b"\x85" + i32(1) + i32(2) + b"\x00" + i32(1) + b"a\0" + b"\x01" + i32(1) + b"b\0"
     + i32(1467280569) + struct.pack("<d", 1467280569.0), [{"a": None, "b": None}]),
    (table((0, zw.Raw(b"\x85" + i32(0))), (1, 5)), [[], 5]),
    # quick array, one value per row, all of type 0
    (quick(2, 0, [], 0, 1, i32(10) + i32(11)), {0: 10, 1: 11}),
    # quick array with row keys, cells typed one by one, a text cell and an embedded value
    (quick(2, 0, [(0, 1), (1, 1)], 0, 0, b"\x02" + i32(2) + i32(2) + b"\x05" + i32(4) + i32(len(zw.encode([1, 2]))),
           pool=b"ab" + "中".encode("gbk") + zw.encode([1, 2])), {"a": "中", "b": [1, 2]}),
    # two columns with names and fixed types; a nil column takes no bytes
    (quick(1, 2, [], 2, 2, i32(5), pool=b"xy", names=[(0, 1), (1, 1)], types=b"\x00\x0a"),
     {0: {"x": 5, "y": None}}),
    # tag-only kinds read as None
    (table((0, zw.Tag(7)), (1, zw.Tag(255))), [None, None]),
])
def test_decoder_shapes(data, expected):
    got = pyZOL.DecodeStreamV2(data)
    assert got == expected
    assert type(got) is type(expected)


# ---- hostile streams: a value or "stream decode error", never a crash or a hang

def _rich_stream():
    rows = [{"a": i, "b": float(i), "c": "t%d" % i} for i in range(3)]
    return zw.encode({"p": zw.Raw(zw.encode(rows, packed=True)), "q": zw.Raw(zw.encode(rows, quick=True)),
                      "m": zw.Matrix(["x"], [[1]]), "g": zw.Graph(1, b"g", {"k": 1}, rows),
                      "w": zw.WStr("wide"), "b": b"bin", 5: zw.I64(2 ** 40)})


def test_every_cut_raises_decode_error():
    data = _rich_stream()
    pyZOL.DecodeStreamV2(data)
    for n in range(len(data)):
        with pytest.raises(RuntimeError, match="^stream decode error$"):
            pyZOL.DecodeStreamV2(data[:n])


def _nested(depth):
    return b"\x05\x01\x00\x00\x00\x00\x00\x00\x00\x00" * depth + b"\x0a"


@pytest.mark.parametrize("data", [
    b"\x40",                                       # unknown tag
    b"\x05" + i32(-1),                             # negative count
    b"\x05" + i32(1000),                           # count beyond the bytes
    b"\x02" + i32(-1) + b"\0",                     # negative text length
    b"\x0b" + i32(10) + b"abc",                    # binary beyond the bytes
    b"\x11" + i32(0) + i32(0),                     # matrix without columns
    b"\x11" + i32(1) + i32(2 ** 31 - 1) + b"\x0a",  # matrix rows beyond the bytes
    b"\x1b" + i32(1) + i32(1) + i64(2 ** 40),      # fixed matrix beyond the bytes
    b"\x1b" + i32(9) + i32(1) + i64(1),            # fixed matrix of an unknown element type
    quick(2, 0, [], 0, 1, i32(1)),                 # second cell past the block
    quick(1, 0, [(5, 1)], 0, 0, b"\x0a", pool=b"a"),      # row key outside the pool
    quick(1, 0, [(0, -1)], 0, 0, b"\x0a", pool=b"a"),     # negative key length
    quick(1, 0, [], 0, 0, b"\x02" + i32(0) + i32(2 ** 31 - 1)),  # text cell longer than the block
    quick(1, 0, [], 0, 7, b""),                    # type mode of a one-column block
    quick(1, 2, [], 0, 1, b""),                    # type mode neither 0 nor the column count
    quick(2, 0, [(0, 1)], 0, 0, b"\x0a\x0a", pool=b"a"),  # row keys for some rows only
    b"\x90" + struct.pack("<7i", 1, 0, 0, 0, 0, 28, 1000),  # pool beyond the block
    b"\x90" + struct.pack("<7i", 1, 0, 0, 0, 0, 1 << 30, 28),  # block beyond the bytes
    b"\x85" + i32(1) + i32(1) + b"\x02" + i32(-5) + b"\0",   # negative column name length
    _nested(2001),                                 # deeper than the reader allows
])
def test_hostile_streams_raise_decode_error(data):
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        pyZOL.DecodeStreamV2(data)


def test_matrix_header_that_python_cannot_hash():
    data = zw.encode(zw.Matrix([[1]], [[2]]))
    with pytest.raises(TypeError, match="unhashable"):
        pyZOL.DecodeStreamV2(data)


def test_nesting_within_the_limit_is_read():
    v = pyZOL.DecodeStreamV2(_nested(1900))
    depth = 0
    while isinstance(v, list):
        v, depth = v[0], depth + 1
    assert depth == 1900


@pytest.mark.parametrize("data", [
    # two billion packed rows of one column whose cells take no bytes
    b"\x85" + i32(2 ** 31 - 1) + i32(1) + b"\x0a" + i32(1) + b"a\0",
    # two billion quick rows of nil cells
    b"\x90" + struct.pack("<7i", 2 ** 31 - 1, 0, 0, 10, 1, 28, 28),
    # ten thousand cells that all point at one embedded table of 2,000 entries
    quick(10000, 0, [], 5, 1, (i32(0) + i32(len(zw.encode(list(range(2000)))))) * 10000,
          pool=zw.encode(list(range(2000)))),
])
def test_cheap_bytes_cannot_claim_unbounded_work(data):
    start = time.monotonic()
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        pyZOL.DecodeStreamV2(data)
    assert time.monotonic() - start < 10


def test_rows_with_no_fields_read_the_same_on_both_routes():
    # A field count of 0 is a count like any other: three empty rows, read under the budget, and
    # the value after them read from right after the count.
    rows = b"\x85" + i32(3) + i32(0)
    assert both(rows) == ([{}, {}, {}], [{}, {}, {}])
    assert both(table((0, zw.Raw(rows)), (1, 7))) == ([[{}, {}, {}], 7], [[{}, {}, {}], 7])
    # Two billion of them are refused by both, in bounded time.
    start = time.monotonic()
    for decode in (pyZOL.DecodeStreamV2, pyZOL.DecodeStream):
        with pytest.raises(RuntimeError):
            decode(b"\x85" + i32(2 ** 31 - 1) + i32(0))
    assert time.monotonic() - start < 10


def test_graph_name_that_is_not_gbk_does_not_crash():
    data = zw.encode(zw.Graph(0, b"\xff\xfe\x80", {}, []))
    v2, tree = both(data)
    assert isinstance(v2["name"], str) and isinstance(tree["name"], str)


# ---- DecodeStream's own choices

def test_decode_stream_dates_and_errors():
    data = zw.encode([{"date": 43831.0, "n": 1}, {"date": 43831.5, "n": 2}])
    import datetime
    whole = pyZOL.DecodeStream(data, True)
    assert whole[0] == {"date": datetime.datetime(2020, 1, 1), "n": datetime.datetime(1899, 12, 31)}
    named = pyZOL.DecodeStream(data, ["date", 5])
    assert named[1] == {"date": datetime.datetime(2020, 1, 1, 12), "n": 2}
    plain = [{"date": 43831.0, "n": 1}, {"date": 43831.5, "n": 2}]
    assert pyZOL.DecodeStream(data) == pyZOL.DecodeStream(data, "date") == plain
    with pytest.raises(RuntimeError, match="^Unable decode stream!$"):
        pyZOL.DecodeStream(b"\x05")
    with pytest.raises(TypeError):
        pyZOL.DecodeStream("text")
