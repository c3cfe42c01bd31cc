"""Python values into the stream format (EncodeStream, read back by the tests' own codec), the
result class (value, dataframe, stream, stn, text form, pickling) and the module functions of
the value bridge."""
import datetime
import pickle
import struct

import numpy
import pandas
import pandas.testing as pdt
import pytest

import pyZOL
import zolwire as zw

pytestmark = pytest.mark.timeout(60)


def result_of(data):
    """A result holding data as its value stream, the way unpickling builds one."""
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    r.__setstate__({"error": 0, "message": "", "sv": data.hex().upper(), "key": "", "value": None})
    return r


# ---- EncodeStream against the codec's reading of the bytes

@pytest.mark.parametrize("obj,expected", [
    (True, 1), (False, 0), (2 ** 31 - 1, 2 ** 31 - 1), (2 ** 31, zw.I64(2 ** 31)), (-2 ** 63, zw.I64(-2 ** 63)),
    (1.25, 1.25), (b"ab", "ab"), ("中文", "中文"), (None, None),
    ((1, "x"), {0: 1, 1: "x"}), ([], {}),
    ({1: "a", "k": "b"}, {"k": "b", 1: "a"}),
    ({(1, 2): 3}, {"(1, 2)": 3}),
    (numpy.int64(2 ** 40), zw.I64(2 ** 40)), (numpy.int32(-5), -5), (numpy.float32(0.5), 0.5),
    (numpy.array([[1, 2], [3, 4]]), {0: {0: 1, 1: 2}, 1: {0: 3, 1: 4}}),
])
def test_encode_stream_kinds(obj, expected):
    got = zw.decode(pyZOL.EncodeStream(obj))
    assert zw.same_value(got, expected), (got, expected)


def test_encode_stream_dates():
    dt = datetime.datetime(2020, 1, 1, 9, 30)
    assert zw.decode(pyZOL.EncodeStream(dt)) == pyZOL.DatetimeToDouble(dt)
    # nanosecond datetime64 values are taken as UTC
    assert zw.decode(pyZOL.EncodeStream(numpy.datetime64("2020-01-01T01:30:00.5", "ns"))) == \
        pytest.approx(43831.0 + 1.5 / 24)


def test_encode_stream_dataframes():
    rows = pandas.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    assert zw.same_value(zw.decode(pyZOL.EncodeStream(rows)), {0: {"a": 1, "b": "x"}, 1: {"a": 2, "b": "y"}})
    by_date = pandas.DataFrame({"v": [1.5]}, index=pandas.DatetimeIndex(["2020-01-02"]))
    assert zw.same_value(zw.decode(pyZOL.EncodeStream(by_date)), {"v": {"2020-01-02 00:00:00": 1.5}})
    assert pyZOL.DataFrameToVqArray(rows) == [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}]


def test_encode_stream_failures(capsys):
    with pytest.raises(RuntimeError, match="^to_object not implemented for this type of object: set$"):
        pyZOL.EncodeStream({1, 2})
    assert "can't convert set" in capsys.readouterr().out
    for bad in (2 ** 64, {2 ** 40: 1}):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance to C\\+\\+ type"):
            pyZOL.EncodeStream(bad)
    looped = []
    looped.append(looped)
    looped_dict = {}
    looped_dict["me"] = [looped_dict]
    for obj in (looped, looped_dict):
        with pytest.raises(RecursionError):
            pyZOL.EncodeStream(obj)


# ---- dates and checksums of the module

@pytest.mark.parametrize("func,args,expected", [
    (pyZOL.DoubleToDatetime, (43831.5,), datetime.datetime(2020, 1, 1, 12)),
    (pyZOL.DoubleToDatetime, (43831.0 + 1.0 / 86400000 * 7,), datetime.datetime(2020, 1, 1, 0, 0, 0, 7000)),
])
def test_date_functions(func, args, expected):
    assert func(*args) == expected


def test_date_function_signatures_and_refusals():
    dt = datetime.datetime(2020, 1, 1)
    assert pyZOL.DatetimeToDouble(dt) == pyZOL.DatetimeToDouble(dt, 8) == pyZOL.DatetimeToDouble(dt, tz=8)
    assert pyZOL.DatetimeToDouble(dt, 0) == pytest.approx(pyZOL.DatetimeToDouble(dt) - 8 / 24)
    with pytest.raises(TypeError):
        pyZOL.DatetimeToDouble(arg0=dt)
    for bad in (float("nan"), float("inf"), 1e12):
        with pytest.raises(ValueError):
            pyZOL.DoubleToDatetime(bad)


@pytest.mark.parametrize("when", [
    datetime.datetime(1600, 1, 1), datetime.datetime(1677, 12, 31, 23, 59), datetime.date(2262, 1, 1),
    datetime.datetime(9999, 12, 31), "1600-01-01", "2300-06-01 10:00:00", 16000101,
])
def test_dates_beyond_a_nanosecond_count_are_refused(when):
    # Before the refusal these wrapped round into another date without a word.
    with pytest.raises(ValueError, match="years 1678 to 2261"):
        pyZOL.ParseTime(when)


@pytest.mark.parametrize("when", [datetime.datetime(1678, 1, 1), datetime.datetime(2261, 12, 31, 23, 59, 59)])
def test_dates_at_the_ends_of_the_range_are_kept(when):
    assert pyZOL.ParseTime(when) == when


@pytest.mark.parametrize("when", [
    datetime.datetime(1600, 1, 1), datetime.datetime(1677, 12, 31, 23, 59), datetime.date(2262, 1, 1),
    datetime.datetime(9999, 12, 31),
])
@pytest.mark.parametrize("convert", [pyZOL.DatetimeToDouble, lambda d: pyZOL.DatetimeToDouble(d, 0),
                                     pyZOL.EncodeStream, lambda d: pyZOL.EncodeStream({"when": [d]})])
def test_datetimes_beyond_a_nanosecond_count_are_refused_by_every_conversion(convert, when):
    with pytest.raises(ValueError, match=r"^date out of the range of a nanosecond time stamp \(years 1678 to 2261\)$"):
        convert(when)


def test_date_to_double_keeps_its_signature_and_type_check():
    assert "DatetimeToDouble(arg0: datetime.datetime, /, tz: int = 8) -> float" in pyZOL.DatetimeToDouble.__doc__
    for bad in ("2020-01-01", 20200101, 1.5, None):
        with pytest.raises(TypeError):
            pyZOL.DatetimeToDouble(bad)


def test_crc32_against_the_runtime_rule():
    import zlib
    # the GBK key enters as its first byte, once per byte and once more for its terminator
    for key, data in (("", b"123456789"), ("key", b""), ("键", b"abc\0def")):
        gbk = key.encode("gbk")
        lead = bytes([gbk[0] if gbk else 0]) * (len(gbk) + 1)
        assert pyZOL.crc32(key, data) == zlib.crc32(lead + data)
    with pytest.raises(TypeError):
        pyZOL.crc32("k", "not bytes")


# ---- results

def test_empty_result():
    r = pyZOL.VqResultValue()
    assert (r.error(), r.cancelled(), r.message(), r.key()) == (0, False, "", "")
    assert repr(r) == "VqResultValue<+OK>"
    assert r.value() is None and r.stream() == b""
    assert r.stn() == b"NIL" or r.stn()
    assert r.stream_v1() == zw.encode(None)
    assert r.dataframe().empty


def test_result_value_and_stream_forms():
    data = zw.encode({"n": 1, "s": "文"})
    r = result_of(data)
    assert r.value() == {"n": 1, "s": "文"}
    assert r.stream() == data
    assert zw.decode(r.stream_v1()) == zw.decode(data)
    one = result_of(zw.encode(1))
    assert one.stream_v1() == b"\x00" + struct.pack("<i", 1)
    assert one.stn() == b"1"


def test_result_value_dates():
    data = zw.encode([{"date": 43831.0, "v": 2.0}])
    r = result_of(data)
    assert r.value() == [{"date": 43831.0, "v": 2.0}]
    assert r.value(True) == [{"date": datetime.datetime(2020, 1, 1), "v": datetime.datetime(1900, 1, 1)}]
    assert r.value(["date"]) == [{"date": datetime.datetime(2020, 1, 1), "v": 2.0}]
    # a dict with int keys beside the field name does not trouble the named conversion
    keyed = result_of(zw.encode({3: {"date": 43831.0}, "x": 1}))
    assert keyed.value(["date"]) == {"x": 1, 3: {"date": datetime.datetime(2020, 1, 1)}}


def test_dataframes_of_each_reply_form():
    rows = [{"i": n, "r": n / 2, "t": "s%d" % n} for n in range(5)]
    expected = pandas.DataFrame(rows)
    for data in (zw.encode(rows), zw.encode(rows, packed=True)):
        pdt.assert_frame_equal(result_of(data).dataframe(), expected)
    # quick arrays come back keyed by row number: a frame indexed by it, sorted
    keyed = {4 - n: row for n, row in enumerate(rows)}
    quick = zw.encode([keyed[n] for n in range(5)], quick=True)
    pdt.assert_frame_equal(result_of(quick).dataframe(), pandas.DataFrame.from_dict(
        {n: keyed[n] for n in range(5)}, orient="index"))


def test_dataframe_diff():
    a = pandas.DataFrame({"x": [1, 2], "y": [3, 4]})
    b = pandas.DataFrame({"x": [1, 5], "y": [3, 4]})
    d = pyZOL.DataFrameDiff(a, b)
    assert list(d.columns) == ["Left", "Right"]
    assert d.values.tolist() == [[2, 5]]
    assert pyZOL.DataFrameDiff(a, a).empty


def test_pickling_results():
    r = result_of(zw.encode([1, "二"]))
    back = pickle.loads(pickle.dumps(r))
    assert (back.error(), back.message(), back.key(), back.value()) == (0, "", "", [1, "二"])
    assert back.stream() == r.stream()
    assert back.stn() == r.stn()
    state = r.__getstate__()
    assert list(state) == ["error", "message", "sv", "key", "value"]
    assert state["sv"] == zw.encode([1, "二"]).hex().upper()
    err = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    err.__setstate__({"error": 7, "message": "中".encode("gbk").hex(), "sv": "", "key": "6B", "value": 0})
    assert (err.error(), err.message(), err.key(), repr(err)) == (7, "中", "k", "VqResultValue<-ERROR:中>")


@pytest.mark.parametrize("state,error", [
    ({"error": 0, "message": "", "sv": "", "key": ""}, "Invalid state!"),
    ({"error": 0, "message": "", "sv": "", "key": "", "value": None, "x": 1}, "Invalid state!"),
    ({"error": 0, "message": "ABC", "sv": "", "key": "", "value": None}, "hexadecimal"),
    ({"error": 0, "message": "ZZ", "sv": "", "key": "", "value": None}, "hexadecimal"),
])
def test_unpickling_refuses_bad_states(state, error):
    r = pyZOL.VqResultValue.__new__(pyZOL.VqResultValue)
    with pytest.raises(RuntimeError, match=error):
        r.__setstate__(state)


def _rows_frame(rows):
    return pandas.DataFrame(rows)


@pytest.mark.parametrize("rows", [
    # missing whole numbers turn the column into reals with NaN; missing reals are NaN too
    [{"i": 1, "r": 0.5, "t": "a"}, {"i": None, "r": None, "t": None}, {"i": 3, "r": -0.0, "t": "中"}],
    # columns with nothing in them stay None objects
    [{"i": None, "r": None, "w": zw.WStr("宽")}, {"i": None, "r": None, "w": None}],
    # 64-bit whole numbers
    [{"big": zw.I64(2 ** 40), "n": 1}, {"big": zw.I64(-2 ** 62), "n": 2}],
])
def test_packed_dataframes_match_pandas_on_the_rows(rows):
    data = zw.encode(rows, packed=True)
    expected = pandas.DataFrame(pyZOL.DecodeStreamV2(data))
    pdt.assert_frame_equal(result_of(data).dataframe(), expected)


@pytest.mark.parametrize("rows", [
    [{"a": 1, "b": 1.5, "c": "x", "d": b"\x00", "e": None}, {"a": 2, "b": 2.5, "c": "y", "d": b"", "e": None}],
    [[1, "x"], [2, "y"], [3, "z"]],            # columns named by number
    [{"a": 1, "b": "x"}, {"a": "text", "b": 2}],  # cells typed one by one
])
def test_quick_dataframes_match_pandas_on_the_rows(rows):
    data = zw.encode(rows, quick=True)
    decoded = pyZOL.DecodeStreamV2(data)
    expected = pandas.DataFrame.from_dict(decoded, orient="index").sort_index()
    pdt.assert_frame_equal(result_of(data).dataframe(), expected)


def test_dataframe_of_a_packed_table_with_a_repeated_column_name():
    data = b"\x85" + struct.pack("<ii", 1, 2) + b"\x00" + struct.pack("<i", 1) + b"a\0" + b"\x01" + \
        struct.pack("<i", 1) + b"a\0" + struct.pack("<i", 7) + struct.pack("<d", 2.5)
    pdt.assert_frame_equal(result_of(data).dataframe(), pandas.DataFrame([{"a": 2.5}]))


def test_without_pandas_and_numpy():
    import subprocess
    import sys
    code = "\n".join([
        "import sys",
        "sys.modules['pandas'] = None",
        "sys.modules['numpy'] = None",
        "import pyZOL",
        "r = pyZOL.VqResultValue()",
        "try:",
        "    r.dataframe()",
        "except ImportError:",
        "    print('ImportError')",
        "try:",
        "    pyZOL.EncodeStream(object())",
        "except RuntimeError as e:",
        "    print('RuntimeError')",
        "print(pyZOL.DecodeStreamV2(pyZOL.EncodeStream({'a': [1]})))",
    ])
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stdout.splitlines() if not line.startswith("can't convert")]
    assert lines == ["ImportError", "RuntimeError", "{'a': [1]}"]


@pytest.mark.parametrize("decode", [pyZOL.DecodeStream, pyZOL.DecodeStreamV2,
                                    lambda data: result_of(data).value()])
def test_decoded_texts_are_made_once_per_reply(decode):
    rows = [{"键": "甲乙"[r % 2], "n": r, "long": "x" * 100} for r in range(50)]
    for data in (zw.encode(rows), zw.encode(rows, packed=True), zw.encode(rows, quick=True)):
        got = decode(data)
        got = list(got.values()) if isinstance(got, dict) else got
        assert [row["n"] for row in got] == list(range(50))
        assert len({id(row["键"]) for row in got}) == 2
        assert len({id(k) for row in got for k in row if k == "键"}) == 1
        assert [row["long"] for row in got] == ["x" * 100] * 50
    # a new reply makes its own texts
    first, second = decode(zw.encode(rows[:1])), decode(zw.encode(rows[:1]))
    assert first == second
