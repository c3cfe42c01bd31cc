"""EncodeStream writes Python values straight into the stream: its bytes against those of the
value-tree route (the runtime table built by the conversion of arguments, then the runtime's
stream writer), which a dict with an integer key still takes as a whole. A nested value is
written as it is alone, so the bytes of x by that route are those of {0: x} after the table's
head (tag, count, and the integer key 0)."""
import datetime
import math
import struct

import numpy
import pytest
from hypothesis import given, settings, strategies as st

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(120)

HEAD = b"\x05" + struct.pack("<i", 1) + b"\x00" + struct.pack("<i", 0)


def by_value_tree(x):
    data = pyZOL.EncodeStream({0: x})
    assert data[:len(HEAD)] == HEAD
    return data[len(HEAD):]


def outcome(f, x):
    try:
        return f(x)
    except Exception as e:  # noqa: BLE001 - the two roads must fail alike
        return (type(e), str(e))


def assert_same_bytes(x):
    assert outcome(pyZOL.EncodeStream, x) == outcome(by_value_tree, x)


texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=8) | \
    st.sampled_from(["", "中文", "€", "\x00", "a\x00b", "\x7f", "键", "ü", "😀", "\ue000"])
scalars = st.none() | st.booleans() | st.integers(-2 ** 64, 2 ** 64) | \
    st.sampled_from([2 ** 31 - 1, 2 ** 31, -2 ** 31, -2 ** 31 - 1, 2 ** 63 - 1, -2 ** 63]) | \
    st.floats(allow_nan=True) | st.binary(max_size=6) | texts
keys = texts | st.integers(-2 ** 31, 2 ** 31 - 1)
values = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=6) | st.lists(inner, max_size=4).map(tuple) |
    st.dictionaries(texts, inner, max_size=6) | st.dictionaries(keys, inner, max_size=4),
    max_leaves=30)


@settings(max_examples=400, deadline=None)
@given(values)
def test_random_values_give_the_bytes_of_the_value_tree(x):
    assert_same_bytes(x)


@pytest.mark.parametrize("x", [
    list(range(70000)), {"k%d" % i: i for i in range(3000)}, [None] * 100, [{}] * 3, [[]] * 3,
    {"": 1}, {"a": None, "b": [None]}, {"中": 1, "\u00ff中": 2},  # texts GBK cannot hold are dropped
    {"a": 1, 5: 2, "b": 3}, {(1, 2): 3, "x": 4}, {1.5: "f"},
    [datetime.datetime(2020, 1, 2, 3, 4, 5), datetime.date(2020, 1, 1), numpy.int64(2 ** 40),
     numpy.float32(0.5), numpy.int32(-3), numpy.array([1, 2])],
    [2 ** 64], {"a": [2 ** 63]}, ["\ud800"], {"\ud800": 1},
    [math.inf, -0.0, math.nan], b"\x00\xff", "x" * 100000,
    # two keys of the same GBK bytes as the 16th and as the 17th key (pairs, then a set, compare
    # them), and after a nested dict
    {**{"k%d" % i: i for i in range(14)}, "中": 1, "\u00ff中": 2},
    {**{"k%d" % i: i for i in range(15)}, "中": 1, "\u00ff中": 2},
    {**{"k%d" % i: i for i in range(20)}, "中": 1, "\u00ff中": 2},
    {"a": {"b": {"c": 1}}, "中": [{"中": 2}], "\u00ff中": 3},
    {"a": [1, {"b": 2}], "c": 3, 7: 4},
])
def test_values_of_every_rule_give_the_bytes_of_the_value_tree(x):
    assert_same_bytes(x)


def test_unconvertible_values_fail_alike(capsys):
    # a value that cannot be written before a key that sends the whole dict the value-tree way
    for x in ([{1, 2}], {"a": object()}, {"a": {1, 2}, 5: 3}):
        assert_same_bytes(x)
    # a key that cannot be encoded fails before the values are looked at
    with pytest.raises(UnicodeEncodeError):
        pyZOL.EncodeStream({"a": [{1, 2}], "b": 1, "\ud800": 2})
    with pytest.raises(RuntimeError, match="^to_object not implemented for this type of object: set$"):
        pyZOL.EncodeStream([1, {1, 2}])


def test_deep_nesting_raises_recursion_error():
    x = []
    for _ in range(5000):
        x = [x]
    with pytest.raises(RecursionError):
        pyZOL.EncodeStream(x)


def test_rows_read_back():
    rows = [{"id": r, "name": ["中国", "SZ"][r % 2], "v": r / 3, "n": None} for r in range(1000)]
    data = pyZOL.EncodeStream(rows)
    assert pyZOL.DecodeStreamV2(data) == rows
    assert zw.same_value(zw.decode(data), {r: row for r, row in enumerate(rows)})


class _Meddling(list):
    """A list whose iteration, which the writer runs, changes the dict that holds it."""

    def __init__(self, items, change):
        super().__init__(items)
        self.change = change

    def __iter__(self):
        self.change()
        return super().__iter__()


@pytest.mark.parametrize("change", [lambda d: d.pop("z"), lambda d: d.update(new=3)])
def test_a_dict_that_shrinks_or_grows_while_written_is_refused(change):
    d = {}
    d.update({"a": _Meddling([1], lambda: change(d)), "z": 2})
    with pytest.raises(RuntimeError, match="^Unable encode to stream!$"):
        pyZOL.EncodeStream(d)


def test_a_key_swapped_while_written_is_written_with_its_own_value():
    d = {}
    d.update({"a": _Meddling([1], lambda: (d.pop("z"), d.update(new=3))), "z": 2})
    assert pyZOL.DecodeStreamV2(pyZOL.EncodeStream(d)) == {"a": [1], "new": 3}


def test_outputs_past_32_mib_are_whole():
    # The output grows past the size from which it is a mapping of its own, advised huge pages
    # and moved rather than copied as it grows: the bytes against those written out by hand.
    piece = bytes(range(256)) * 4096  # 1 MiB
    n = 40
    expected = b"\x05" + struct.pack("<I", n) + b"".join(
        b"\x00" + struct.pack("<i", i) + b"\x02" + struct.pack("<I", len(piece)) + piece + b"\x00" for i in range(n))
    assert pyZOL.EncodeStream([piece] * n) == expected


# Key positions around the 17th key, where the writer's check of a new key against the keys
# before it changes its method, and far apart; key 0 is the first.
NEAR = [0, 1, 14, 15, 16, 17, 18]
FAR = [40, 63]
PAIRS = [(i, j) for i in NEAR + FAR for j in NEAR + FAR if i < j]


@pytest.mark.parametrize("first,second", [("中", "\u00ff中"), ("ab", "a\u00ffb")])
def test_keys_of_the_same_gbk_bytes_anywhere_in_a_wide_dict(first, second):
    # A pair at every position pair is written as the value-tree route writes the dict, which
    # keeps one key with the later value; the stream then reads back. Nested below the keys of
    # an outer dict, the pair is found among the inner dict's own keys.
    for i, j in PAIRS:
        keys = ["k%d" % n for n in range(64)]
        keys[i], keys[j] = first, second
        x = {k: n for n, k in enumerate(keys)}
        data = pyZOL.EncodeStream(x)
        assert data == by_value_tree(x), (i, j)
        want = {k: n for n, k in enumerate(keys) if k not in (first, second)}
        want[first] = j
        assert pyZOL.DecodeStream(data) == want, (i, j)
        outer = {"k%d" % n: n for n in range(20)}
        outer[second] = x
        assert pyZOL.EncodeStream(outer) == by_value_tree(outer), (i, j)
