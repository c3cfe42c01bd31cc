"""DataFrames built column by column from packed tables and typed quick arrays, against the
road that decodes the rows first and lets pandas build the frame from them (the oracle): same
values, dtypes, index and columns for every shape."""
import math
import struct

import numpy
import pandas
import pandas.testing as pdt
import pytest
from hypothesis import given, settings, strategies as st

import pyZOL
import zolwire as zw
from proc_status import status_kib

pytestmark = pytest.mark.timeout(120)


def result_of(data):
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    r.__setstate__({"error": 0, "message": "", "sv": data.hex(), "key": "", "value": None})
    return r


def rows_road(data):
    """The frame pandas makes of the decoded value: a list of rows as they are, a dict of rows
    keyed by the row with its integer keys sorted."""
    value = pyZOL.DecodeStreamV2(data)
    if not isinstance(value, dict):
        return pandas.DataFrame(value)
    df = pandas.DataFrame.from_dict(value, "index")
    return df.sort_index() if df.index.dtype.kind == "i" else df


def assert_same_frame(data):
    got = result_of(data).dataframe()
    expected = rows_road(data)
    pdt.assert_frame_equal(got, expected, check_exact=True, check_index_type=True,
                           check_column_type=True)
    assert list(got.dtypes) == list(expected.dtypes)
    # A result decodes its reply again on every call.
    pdt.assert_frame_equal(result_of(data).dataframe(), got)
    return got


# GBK texts whose second byte lies in each class: 0x40-0x7E, 0x80-0xA0, 0xA1-0xFE, and bytes
# that GBK cannot map (0x7F and 0xFF as second byte, a lead byte at the end).
GBK_TEXTS = [b"\x81\x40", b"\x81\x7e", b"\x81\x80", b"\xb0\xa0", b"\xb0\xa1", b"\xd6\xd0\xb9\xfa",
             b"\xfe\xfe", b"\x81\x7f", b"\x81\xff", b"ab\x81", b"", b"plain"]
TEXTS = [b.decode("gbk", "surrogateescape") for b in GBK_TEXTS]


def _rows(columns, n):
    return [{name: cells[r % len(cells)] for name, cells in columns} for r in range(n)]


SHAPES = {
    "each kind": [("i", [1, -2, 2 ** 31 - 1]), ("big", [zw.I64(2 ** 40), zw.I64(-2 ** 62)]),
                  ("r", [0.5, -0.0, float("inf"), float("nan")]), ("t", ["a", "中文", ""]),
                  ("w", [zw.WStr("宽"), zw.WStr("")])],
    "missing cells": [("i", [1, None, 3]), ("r", [None, 2.5]), ("t", ["x", None]),
                      ("big", [zw.I64(2 ** 60 + 1), None]), ("w", [None, zw.WStr("w")])],
    "all missing": [("i", [None]), ("r", [None]), ("t", [None]), ("n", [5])],
    "gbk texts": [("t", TEXTS), ("k", [1])],
    "mixed kinds": [("a", [1, "text", 2.5]), ("b", ["x", 7]), ("c", [1.5, 2])],
    "nan reals only": [("r", [float("nan")]), ("i", [1])],
}


@pytest.mark.parametrize("n", [1, 2, 7])
@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("form", ["packed", "quick", "rows"])
def test_shapes_match_the_rows_road(shape, form, n):
    rows = _rows(SHAPES[shape], n)
    if form == "quick" and shape == "each kind":
        rows = [dict(row, b=b"\x00b") for row in rows]
    data = zw.encode(rows, packed=form == "packed", quick=form == "quick")
    assert_same_frame(data)


def test_zero_rows():
    for data in (zw.encode([], packed=True), b"\x85" + struct.pack("<i", 0)):
        assert result_of(data).dataframe().empty
        assert_same_frame(data)


def test_quick_columns_named_by_number_and_keyed_rows():
    assert_same_frame(zw.encode([[1, "x", 2.5], [2, "y", None]], quick=True))
    got = assert_same_frame(zw.encode([{"a": 1}, {"a": 2}, {"a": 3}], quick=True))
    assert list(got.index) == [0, 1, 2] and got.index.dtype == numpy.int64
    # rows keyed by texts stay on the rows road
    assert_same_frame(zw.encode({"r1": {"a": 1}, "r2": {"a": 2}}, quick=True))


def test_blocks_are_consolidated_like_pandas():
    rows = [{"i": r, "r": r / 2, "t": "t%d" % (r % 3), "j": -r, "s": r * 0.25} for r in range(50)]
    got = assert_same_frame(zw.encode(rows, packed=True))
    assert got._mgr.nblocks == 3
    got.iloc[0, 0] = 99  # the frame owns writable memory
    assert got["i"][0] == 99
    # a frame with holes in a column of whole numbers moves that column to the reals
    rows[3]["i"] = None
    got = assert_same_frame(zw.encode(rows, packed=True))
    assert got["i"].dtype == numpy.float64 and math.isnan(got["i"][3])


def test_repeated_texts_are_one_object():
    rows = [{"t": ["甲", "乙"][r % 2], "n": r} for r in range(100)]
    for form in ({"packed": True}, {"quick": True}):
        df = result_of(zw.encode(rows, **form)).dataframe()
        assert len({id(x) for x in df["t"]}) == 2


@pytest.mark.parametrize("form", ["packed", "quick"])
def test_truncated_tables_raise(form):
    rows = [{"i": r, "r": r * 1.5, "t": "中%d" % r} for r in range(4)]
    data = zw.encode(rows, **{form: True})
    for n in range(1, len(data)):
        with pytest.raises(RuntimeError, match="^stream decode error$"):
            result_of(data[:n]).dataframe()


def test_row_counts_beyond_the_bytes_raise():
    # a typed quick block claiming more rows than its cells hold
    data = bytearray(zw.encode([{"a": 1, "b": 2.5}] * 3, quick=True))
    struct.pack_into("<i", data, 1, 1 << 28)
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        result_of(bytes(data)).dataframe()
    # a packed table claiming more rows than its bytes
    data = bytearray(zw.encode([{"a": 1}], packed=True))
    struct.pack_into("<i", data, 1, 1 << 30)
    with pytest.raises(RuntimeError, match="^stream decode error$"):
        result_of(bytes(data)).dataframe()


def test_packed_columns_of_types_without_bytes():
    # binary columns in a packed table read as None cells: a column of nothing
    data = b"\x85" + struct.pack("<ii", 2, 2) + b"\x0b" + struct.pack("<i", 1) + b"b\0" + \
        b"\x00" + struct.pack("<i", 1) + b"a\0" + struct.pack("<ii", 4, 5)
    got = assert_same_frame(data)
    assert list(got["b"]) == [None, None] and list(got["a"]) == [4, 5]


def test_without_the_block_interface(monkeypatch):
    import pandas.core.internals as internals
    monkeypatch.delattr(internals, "BlockManager")
    rows = [{"i": r, "r": None if r == 1 else r / 4, "t": "中", "n": None} for r in range(3)]
    assert_same_frame(zw.encode(rows, packed=True))
    assert_same_frame(zw.encode(rows, quick=True))


_cells = {
    "int": st.integers(-2 ** 31, 2 ** 31 - 1).filter(lambda v: v != zw.PACKED_MISSING_INT),
    "int64": st.integers(-2 ** 63, 2 ** 63 - 1).filter(lambda v: v != zw.PACKED_MISSING_INT64).map(zw.I64),
    "real": st.floats(allow_nan=True).filter(lambda v: v != zw.PACKED_MISSING_REAL),
    "text": st.sampled_from(TEXTS + ["中", "a", "x" * 70]),
    "wide": st.sampled_from(["宽", "", "ab"]).map(zw.WStr),
}


@st.composite
def tables(draw):
    kinds = draw(st.lists(st.sampled_from(sorted(_cells)), min_size=1, max_size=5))
    n = draw(st.integers(1, 12))
    missing = draw(st.floats(0, 1))
    columns = []
    for j, kind in enumerate(kinds):
        cells = [None if draw(st.floats(0, 1)) < missing else draw(_cells[kind]) for _ in range(n)]
        columns.append(("c%d" % j, cells))
    return [{name: cells[r] for name, cells in columns} for r in range(n)]


@settings(max_examples=150, deadline=None)
@given(tables(), st.sampled_from(["packed", "quick"]))
def test_random_tables_match_the_rows_road(rows, form):
    assert_same_frame(zw.encode(rows, **{form: True}))


def test_frames_and_failed_reads_hold_no_memory():
    import gc
    import tracemalloc
    rows = [{"i": r, "t": "文%d" % (r % 7), "w": zw.WStr("w%d" % r), "n": None} for r in range(300)]
    good = zw.encode(rows, packed=True)
    bad = good[:len(good) // 2]

    def cycle():
        for _ in range(20):
            result_of(good).dataframe()
            with pytest.raises(RuntimeError):
                result_of(bad).dataframe()
        gc.collect()

    cycle()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        cycle()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 64 * 1024, grown


def test_blocks_at_the_size_of_their_own_mapping():
    # Four columns of each kind: at 262144 rows each block is 8 MiB, the least that gets a mapping
    # of its own; it must read the same and go back when the frame goes.
    rows = 262144
    cols = [("i%d" % k, "r%d" % k, "t%d" % k) for k in range(4)]
    data = zw.encode([{name: value for k, (i, r, t) in enumerate(cols)
                       for name, value in ((i, n * 4 + k), (r, n + k / 8), (t, TEXTS[(n + k) % len(TEXTS)]))}
                      for n in range(rows)], packed=True)
    got = result_of(data).dataframe()
    pdt.assert_frame_equal(got, rows_road(data), check_exact=True)
    import gc
    gc.collect()
    before = status_kib("VmRSS:")
    del got
    gc.collect()
    assert before - status_kib("VmRSS:") > 20 * 1024  # KiB, of the 24 MiB of its three blocks
