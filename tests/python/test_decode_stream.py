"""DecodeStream reads the streams on which both roads agree with the direct decoder, and all
others through the runtime's value: its results against the value-tree route, which a table
keyed by the integer 1 still takes as a whole (a nested value is read as it is alone, so x by
that route is entry 1 of the table {1: x})."""
import os
import struct

import pytest
from hypothesis import given, settings, strategies as st

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(120)


def by_value_tree(data):
    return pyZOL.DecodeStream(b"\x05" + struct.pack("<i", 1) + b"\x00" + struct.pack("<i", 1) + data)[1]


def outcome(f, data):
    try:
        v = f(data)
        return ("value", repr(v), type(v))
    except Exception as e:  # noqa: BLE001 - the two roads must fail alike
        return (type(e), str(e))


def assert_same_value(data):
    assert outcome(pyZOL.DecodeStream, data) == outcome(by_value_tree, data)


def key_bytes(k):
    if isinstance(k, str):
        b = k.encode("gbk", "surrogateescape")
        return b"\x06" + struct.pack("<i", len(b)) + b + b"\x00"
    return b"\x00" + struct.pack("<i", k)


def table(pairs):
    """A table of the given entries in this order, repeated keys and all."""
    return b"\x05" + struct.pack("<i", len(pairs)) + b"".join(key_bytes(k) + v for k, v in pairs)


texts = st.sampled_from(["", "a", "b", "中", "键", "\udc81\udcff", "\udc81", "x" * 70])
scalars = st.builds(zw.encode, st.none() | st.integers(-2 ** 63, 2 ** 63 - 1) | st.floats(allow_nan=False) |
                    texts | st.binary(max_size=4) | texts.map(zw.WStr) | texts.map(zw.Interned))
streams = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=5).map(lambda vs: table(list(enumerate(vs)))) |
    st.lists(st.tuples(st.sampled_from(["a", "b", "中", ""]) | texts | st.integers(-1, 4), inner),
             max_size=5).map(table),
    max_leaves=25)


@settings(max_examples=400, deadline=None)
@given(streams)
def test_random_streams_give_the_value_of_the_value_tree(data):
    assert_same_value(data)


@pytest.mark.parametrize("data", [
    zw.encode([{"a": 1, "b": None}, {"a": 2, "b": "中"}] * 50),
    table([("a", zw.encode(1)), ("a", zw.encode(2)), ("b", zw.encode(3))]),  # a repeated key
    table([(0, zw.encode(1)), (1, zw.encode(None)), (2, zw.encode([]))]),
    table([]), zw.encode({}), zw.encode(None), zw.encode(list(range(5000))),
    zw.encode([1, 2]) + b"\x00",  # bytes left over
    zw.encode([1, 2])[:-1],  # cut short
    zw.encode([{"a": 1}], packed=True), zw.encode([{"a": 1}, {"a": 2}], quick=True),
    b"\x05" + struct.pack("<i", 1) + b"\x02" + struct.pack("<i", 1) + b"k\x00" + zw.encode(1),  # plain text key
])
def test_streams_of_each_shape(data):
    assert_same_value(data)


def test_the_decoder_corpus():
    folder = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz", "pydecode")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            assert_same_value(f.read())
