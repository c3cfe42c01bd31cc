"""CSV and dBase files through the C API the module exports, against Python's csv
module, a model of the cell typing, dbfread, and a reader of the dBase layout
written here from the byte tables. Values cross through the binary stream
(tests/tools/zolwire.py)."""
import csv
import ctypes
import datetime
import io
import math
import os
import random
import re
import struct
import sys

import dbfread
import pytest

import gen_csv_dbf_seeds as dbf_seeds
import zolwire
from runtime_log import log_text
from value_capi import B, ValueApi, vp


class Api(ValueApi):
    def __init__(self, path):
        super().__init__(path)
        lib = self.lib
        lib.ZOL_ExportObj.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, B, B]
        lib.ZOL_ExportObj.restype = B
        lib.ZOL_ImportObj.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, vp, vp, B, B, B, B]
        lib.ZOL_ImportObj.restype = B
        lib.ZOL_ImportObjFromMem.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, ctypes.c_uint64, vp, vp, vp,
                                             B, B, B, B]
        lib.ZOL_ImportObjFromMem.restype = B

    def csv(self, data, header=False, index=False, single=False):
        obj = self.lib.ZOL_NewObject()
        try:
            assert self.lib.ZOL_ImportObjFromMem(0, self.L, obj, data, len(data), None, None, None, header, index,
                                                 single, False)
            return self.value(obj)
        finally:
            self.lib.ZOL_FreeObj(self.L, obj)

    def export(self, code, value, path, header=True, index=True):
        obj = self.lib.ZOL_NewObject()
        try:
            data = zolwire.encode(value)
            assert self.lib.ZOL_MemToObjS(self.L, obj, data, len(data))
            return self.lib.ZOL_ExportObj(code, self.L, obj, os.fsencode(path), None, header, index)
        finally:
            self.lib.ZOL_FreeObj(self.L, obj)

    def import_(self, code, path, header=False, index=False):
        obj = self.lib.ZOL_NewObject()
        try:
            if not self.lib.ZOL_ImportObj(code, self.L, obj, os.fsencode(path), None, None, None, header, index,
                                          False, False):
                return None
            return self.value(obj)
        finally:
            self.lib.ZOL_FreeObj(self.L, obj)


@pytest.fixture(scope="module")
def api():
    import pyZOL

    return Api(pyZOL.__file__)


# ---------------------------------------------------------------- CSV typing model

_INT = re.compile(r"[ \t\n\v\f\r]*[+-]?[0-9]+\Z")
# What strtod reads to the end of a text in the C locale, hexadecimal forms left out.
_REAL = re.compile(r"[ \t\n\v\f\r]*[+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|inf|infinity|nan(\([0-9A-Za-z_]*\))?)\Z",
                   re.IGNORECASE)


def model(text, quoted):
    """The value of a data cell: the typing order of the CSV reader."""
    if quoted:
        return text
    if text == "NIL":
        return None
    if text in ("#DIV/0!", "NAN"):
        return math.nan
    if text == "INF":
        return math.inf
    if text == "-INF":
        return -math.inf
    if _INT.match(text) and -2 ** 63 <= int(text) < 2 ** 63:
        return int(text)
    if text.upper() in ("NAN", "INF", "-INF", "#DIV/0!"):
        return {"NAN": math.nan, "INF": math.inf, "-INF": -math.inf, "#DIV/0!": math.nan}[text.upper()]
    if _REAL.match(text):
        return float(text)
    return text


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return type(a) in (type(b), zolwire.I64, int) and type(b) in (type(a), zolwire.I64, int) and a == b or a == b


TOKENS = ["12", "-7", "+5", "  3", "3 ", "3000000000", "-9223372036854775808", "9223372036854775808", "1.5",
          "-.5e1", "1e999", "1e-400", "NIL", "nil", "#DIV/0!", "#div/0!", "NAN", "nan", "NaN", "INF", "inf", "-INF",
          "-inf", "Infinity", "$12", "x10", "0x1F", "0X1p3", "", "abc", "1.", ".", "-", "1e", "1_0", "\u4e2d"]


def test_typing_against_the_model(api):
    text = ",".join(TOKENS) + "\r\n" + ",".join('"%s"' % t for t in TOKENS) + "\r\n"
    got = api.csv(text.encode("gbk"))
    for j, t in enumerate(TOKENS):
        for row, quoted in ((0, False), (1, True)):
            want = model(t, quoted)
            v = got[row][j]
            assert same(v, want), (t, quoted, v, want)
            if isinstance(want, int):
                assert isinstance(v, zolwire.I64) == (not -2 ** 31 <= want < 2 ** 31), t


# ---------------------------------------------------------------- the splitter against csv

ALPHABET = ["a", "b", "1", "2", ".", "-", " ", ",", '"', "\r", "\n", "\u4e2d", "\u6587", "NIL", "x"]


def random_field(rng):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 6)))


def needs_quotes(f):
    return any(c in f for c in ',"\r\n')


def generate(rng):
    """A text in RFC 4180 form and its records as (text, quoted) cells."""
    records = []
    out = []
    for _ in range(rng.randrange(1, 8)):
        cells = []
        for _ in range(rng.randrange(1, 5)):
            f = random_field(rng)
            q = needs_quotes(f) or rng.random() < 0.3
            cells.append((f, q))
        records.append(cells)
        line = ",".join('"' + f.replace('"', '""') + '"' if q else f for f, q in cells)
        out.append(line + rng.choice(["\r\n", "\n", "\r"]))
    return "".join(out), records


def expected_table(rows):
    """The import without flags, from the rows a reader gives: the first row fixes the columns."""
    ncols = len(rows[0])
    table = {}
    for i, cells in enumerate(rows):
        cells = (cells + [("", False)] * ncols)[:ncols]
        table[i] = {j: model(t, q) for j, (t, q) in enumerate(cells)}
    return table


@pytest.mark.parametrize("seed", range(40))
@pytest.mark.parametrize("encoding", ["gbk", "utf-8-sig"])
def test_splitter_against_csv(api, seed, encoding):
    rng = random.Random(seed)
    text, records = generate(rng)
    # Python's reader: an empty line is [] where ours is one empty cell.
    py_rows = [r if r else [""] for r in csv.reader(io.StringIO(text, newline=""))]
    assert py_rows == [[f for f, _ in cells] for cells in records]
    got = api.csv(text.encode(encoding))
    assert same(got, expected_table(records)), (text, got)


DEPARTURES = [
    # (text, cells of the first record: (text, quoted))
    ('ab"c,d"e,f\n', [("abc,de", True), ("f", False)]),
    ('"a" \t ,b\n', [("a", True), ("b", False)]),
    ('"a"  x y,b\n', [("ax y", True), ("b", False)]),
    ('x,"ab\ncd', [("x", False), ("ab\ncd", False)]),
    ('"1"2,3\n', [("12", True), ("3", False)]),
]


@pytest.mark.parametrize("text,cells", DEPARTURES)
def test_departures_from_csv(api, text, cells):
    got = api.csv(text.encode())
    assert same(got[0], {j: model(t, q) for j, (t, q) in enumerate(cells)})


# ---------------------------------------------------------------- UTF-16 after a byte-order mark

UTF16 = ["utf-16-le", "utf-16-be"]


def utf16(text, encoding):
    """The text as a "Unicode" CSV: its byte-order mark, then its units."""
    return ("\ufeff" + text).encode(encoding)


def records_text(records, sep=",", end="\r\n"):
    return "".join(sep.join('"' + f.replace('"', '""') + '"' if q else f for f, q in cells) + end
                   for cells in records)


@pytest.mark.parametrize("seed", range(20))
@pytest.mark.parametrize("encoding", UTF16)
def test_utf16_splitter_against_csv(api, tmp_path, seed, encoding):
    rng = random.Random(seed)
    text, records = generate(rng)
    py_rows = [r if r else [""] for r in csv.reader(io.StringIO(utf16(text, encoding).decode("utf-16"), newline=""))]
    assert py_rows == [[f for f, _ in cells] for cells in records]
    assert same(api.csv(utf16(text, encoding)), expected_table(records)), text
    path = tmp_path / "u.csv"
    path.write_bytes(utf16(text, encoding))
    assert same(api.import_(0, path), expected_table(records)), text


# A sheet saved as a "Unicode" CSV: a header, texts in several scripts, numbers, quoted fields
# holding the separator, quotes and line ends.
SHEET = [
    [("Name", False), ("\u0413\u043e\u0440\u043e\u0434", False), ("\u57ce\u5e02", False), ("Amount", False)],
    [("\u0401\u0436\u0438\u043a, \u0429\u0443\u043a\u0430", True), ("\u041c\u043e\u0441\u043a\u0432\u0430", False),
     ("\u5317\u4eac", False), ("1234.5", False)],
    [('say "\u4f60\u597d"', True), ("line\r\nbreak", True), ("\u6771\u4eac\u90fd", False), ("-7", False)],
    [("", False), ("\u0395\u03bb\u03bb\u03ac\u03b4\u03b1", False), ("\uac00\ub098", False), ("3000000000", False)],
]


@pytest.mark.parametrize("encoding", UTF16)
@pytest.mark.parametrize("flags", [(False, False), (True, True)])
def test_a_unicode_csv_reads_as_csv_reads_it(api, tmp_path, encoding, flags):
    header, index = flags
    data = utf16(records_text(SHEET), encoding)
    rows = list(csv.reader(io.StringIO(data.decode("utf-16"), newline="")))
    assert rows == [[f for f, _ in cells] for cells in SHEET]

    def cell(r, c):
        return model(rows[r][c].encode("gbk", "ignore").decode("gbk"), SHEET[r][c][1])

    first = 1 if index else 0
    keys = [cell(0, c) if header else c - first for c in range(first, len(rows[0]))]
    want = {}
    for r in range(1 if header else 0, len(rows)):
        want[rows[r][0] if index else r] = {k: cell(r, c) for k, c in zip(keys, range(first, len(rows[0])))}
    if not index:
        want = {k - (1 if header else 0): v for k, v in want.items()}
    path = tmp_path / "sheet.csv"
    path.write_bytes(data)
    for got in (api.csv(data, header=header, index=index), api.import_(0, path, header=header, index=index)):
        assert same(got, want), got


@pytest.mark.parametrize("encoding", UTF16)
def test_a_tab_separated_unicode_text_reads_as_its_lines(api, encoding):
    # The reader separates by commas: each line of a tab-separated text is one cell, tabs kept.
    lines = ["Name\t\u0413\u043e\u0440\u043e\u0434\t\u57ce\u5e02", "Anna\t\u041c\u043e\u0441\u043a\u0432\u0430\t\u5317\u4eac", "x\t1.5\t2"]
    data = utf16("\r\n".join(lines) + "\r\n", encoding)
    rows = list(csv.reader(io.StringIO(data.decode("utf-16"), newline="")))
    assert same(api.csv(data), {r: {0: row[0]} for r, row in enumerate(rows)})


def gbk_twin(data, encoding):
    """What a UTF-16 text after its mark holds, as Python's codecs read it (an odd last byte and a
    surrogate without its pair dropped), in GBK."""
    return data[2:].decode(encoding, "ignore").encode("gbk", "ignore")


# Units on their own: a pair that GBK has no character for, a high surrogate before a letter, a low
# one alone, a high one at the end.
ODD_UNITS = ["a,\U0001F600b\r\n", "a\ud800b,c\r\n", "x\udc00,y\r\n", "x,\u4e2d\ud800"]


@pytest.mark.parametrize("encoding", UTF16)
def test_utf16_cut_at_every_byte_reads_as_the_codecs_read_it(api, encoding):
    text = '"\u4e2d,\r\n\u6587",\u0401\r\n1,\U0001F600"q""\r\n'
    data = utf16(text, encoding)
    for n in range(len(data) + 1):
        got = api.csv(data[:n])
        if n >= 2:
            assert same(got, api.csv(gbk_twin(data[:n], encoding))), n
    for odd in ODD_UNITS:
        data = ("\ufeff" + odd).encode(encoding, "surrogatepass")
        assert same(api.csv(data), api.csv(gbk_twin(data, encoding))), odd
    assert api.csv(b"\xff\xfe") == {} and api.csv(b"\xfe\xff") == {}
    assert api.csv(utf16("", encoding) + b"A") == {}  # an odd byte alone is dropped


# ---------------------------------------------------------------- export against csv.writer

def runtime_real(x):
    return "%.15g" % x


def test_export_bytes_against_csv_writer(api, tmp_path):
    table = {
        "r,1": {"a": 1, "b": "x\"y", "c": 0.1},
        "r2": {"a": -2, "c": 2.5, "b": "line\nbreak"},
        "\u4e2d": {"b": " lead", "a": zolwire.I64(1 << 40)},
    }
    path = tmp_path / "t.csv"
    assert api.export(0, table, path)
    buf = io.StringIO(newline="")
    w = csv.writer(buf, lineterminator="\r\n")
    w.writerow(["INDEX", "a", "b", "c"])
    for k, row in table.items():
        w.writerow([k] + [runtime_real(row[c]) if isinstance(row.get(c), float) else
                          "<NIL>" if c not in row else str(row[c]) for c in ("a", "b", "c")])
    assert path.read_bytes() == buf.getvalue().encode("gbk")
    back = api.import_(0, path, header=True, index=True)
    assert same(back, {k: {c: row.get(c, "<NIL>") for c in ("a", "b", "c")} for k, row in table.items()})


@pytest.mark.parametrize("seed", range(10))
def test_export_import_round_trip(api, tmp_path, seed):
    rng = random.Random(seed)
    cols = ["c%d" % i for i in range(rng.randrange(1, 6))]
    table = {}
    for i in range(rng.randrange(1, 30)):
        key = "k%d" % i if rng.random() < 0.5 else i * 3
        row = {}
        for c in cols:
            v = rng.choice([rng.randrange(-10 ** 6, 10 ** 6), rng.randrange(1, 1000) / 8, random_field(rng) + "z",
                            zolwire.I64(rng.randrange(2 ** 40, 2 ** 62))])
            row[c] = v
        table[key] = row
    path = tmp_path / "r.csv"
    assert api.export(0, table, path)
    back = api.import_(0, path, header=True, index=True)
    assert set(back) == set(table)
    for k in table:
        assert same(back[k], table[k]), (k, back[k], table[k])


# ---------------------------------------------------------------- refused exports leave the file alone

KNOWN = b"known bytes,\r\nof a file: 27"
ROWS3 = {0: {"a": 1}, 1: {"a": 2}, 2: {"a": 3}}
WIDE_XLS = {0: {"c%03d" % j: j for j in range(257)}}  # one column past an xls sheet's 256

# (name, code, file, value, row order, header, UTF-16 name): each refused for its arguments.
REFUSALS = [
    ("csv order past the end", 0, "t.csv", ROWS3, [0, 1, 3], True, False),
    ("csv order -1", 0, "t.csv", ROWS3, [-1, 0, 1], True, False),
    ("csv order past the end, UTF-16 name", 0, "t.csv", ROWS3, [2, 3, 0], True, True),
    ("csv order -1, UTF-16 name", 0, "t.csv", ROWS3, [0, -1, 2], False, True),
    ("dbf string row key", 8, "t.dbf", {"x": {"a": 1}}, None, True, False),
    ("dbf row not a table", 8, "t.dbf", {0: {"a": 1}, 1: 5}, None, True, False),
    ("dbf number past its width", 8, "t.dbf", {0: {"n": 1e300}}, None, True, False),
    ("dbf row not a table, UTF-16 name", 8, "t.dbf", {0: {"a": 1}, 1: 5}, None, True, True),
    ("xls not a table", 1, "t.xls", 5, None, True, False),
    ("xls no rows", 1, "t.xls", {}, None, False, False),
    ("xls 257 columns", 1, "t.xls", WIDE_XLS, None, False, False),
    ("xlsx not a table", 1, "t.xlsx", 5, None, True, False),
    ("xlsx no rows", 1, "t.xlsx", {}, None, False, False),
    ("xls2 not a table", 6, "t.xls", 5, None, True, False),
    ("xls3 no rows, UTF-16 name", 7, "t.xlsx", {}, None, False, True),
    ("string: no writer", 3, "t.txt", ROWS3, None, True, False),
    ("ado: no writer", 4, "t.ado", ROWS3, None, True, False),
    ("xml: no writer", 5, "t.xml", ROWS3, None, True, False),
]


def export_raw(api, code, value, path, order=None, header=True, index=True, wide=False):
    lib = api.lib
    fn = lib.ZOL_ExportObjW if wide else lib.ZOL_ExportObj
    fn.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, B, B]
    fn.restype = B
    name = str(path).encode("utf-16-le") + b"\0\0" if wide else os.fsencode(path)
    rows = (ctypes.c_int * len(order))(*order) if order is not None else None
    obj = lib.ZOL_NewObject()
    try:
        data = zolwire.encode(value)
        assert lib.ZOL_MemToObjS(api.L, obj, data, len(data))
        return fn(code, api.L, obj, name, ctypes.cast(rows, vp) if rows is not None else None, header, index)
    finally:
        lib.ZOL_FreeObj(api.L, obj)


@pytest.mark.parametrize("name,code,file,value,order,header,wide", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_exports_leave_the_file_as_it_was(api, tmp_path, name, code, file, value, order, header, wide):
    path = tmp_path / file
    path.write_bytes(KNOWN)
    assert not export_raw(api, code, value, path, order, header, True, wide)
    assert path.read_bytes() == KNOWN, name


@pytest.mark.parametrize("wide", [False, True])
def test_the_last_legal_row_order_writes_over_the_file(api, tmp_path, wide):
    path = tmp_path / "t.csv"
    path.write_bytes(KNOWN)
    assert export_raw(api, 0, ROWS3, path, [2, 0, 1], True, True, wide)
    assert path.read_bytes() == b"INDEX,a\r\n2,3\r\n0,1\r\n1,2\r\n"
    # A value with no rows still empties it: the export was not refused.
    assert export_raw(api, 0, {}, path, None, False, False, wide)
    assert path.read_bytes() == b""


# ---------------------------------------------------------------- reals at the top of the double range

def runtime_general(x):
    """The runtime's general 15-digit text, from Python's: no '+' and no padding in the exponent."""
    m, _, e = ("%.15G" % x).partition("E")
    return m + ("E%d" % int(e) if e else "")


# The runtime's 15 digits are not rounded correctly at the top: they round 1.7976931348623147E308
# up to 1.79769313486232E308, past the largest double, where Python's '%.15g' rounds the two
# doubles above it down. The last double whose text stays 15 digits, and the first that does not:
LAST_KEPT = 1.7976931348623145e308
FIRST_OVER = math.nextafter(LAST_KEPT, math.inf)


def over_reals():
    """Every double from FIRST_OVER up to the largest, with their negatives."""
    out = [FIRST_OVER]
    while out[-1] < sys.float_info.max:
        out.append(math.nextafter(out[-1], math.inf))
    assert FIRST_OVER == 1.7976931348623147e308 and len(out) == 6
    return [v for x in out for v in (x, -x)]


# Texts that stay as they were: Python's 15 digits in the runtime's layout.
KEPT = [LAST_KEPT, -LAST_KEPT, 1.797693134862314e308, 1.79769313486231e308, 1.7e308, 1e308, 0.1, 1 / 3, 2 / 3,
        -2.5, 1e300, -1e300, 1e-5, 1.2345678901234567e19, 1234.5678, 5e-324]


def bits(x):
    return struct.pack("<d", x)


def check_real_text(x, text, kept):
    back = float(text)
    assert math.isfinite(back), (x, text)
    if kept:
        assert text == runtime_general(x), (x, text)
    else:
        assert bits(back) == bits(x) and len(text.lstrip("-").split("E")[0]) <= 18, (x, text)


def real_cases():
    return [(x, False) for x in over_reals()] + [(x, True) for x in KEPT]


def test_reals_at_the_top_read_back_finite_from_csv(api, tmp_path):
    cases = real_cases()
    table = {i: {"v": x} for i, (x, _) in enumerate(cases)}
    path = tmp_path / "top.csv"
    assert api.export(0, table, path)
    rows = list(csv.reader(io.StringIO(path.read_bytes().decode("ascii"), newline="")))
    assert rows[0] == ["INDEX", "v"]
    assert len(rows) == len(cases) + 1
    for (key, text), (x, kept) in zip(rows[1:], cases):
        check_real_text(x, text, kept)
    back = api.import_(0, path, header=True, index=True)
    for i, (x, kept) in enumerate(cases):
        got = back[i]["v"]
        assert isinstance(got, float) and math.isfinite(got), (x, got)
        if not kept:
            assert bits(got) == bits(x), (x, got)


def c_text(api, ptr):
    try:
        return ctypes.string_at(ptr).decode("ascii")
    finally:
        api.lib.ZOL_Free(ptr)


def test_reals_at_the_top_read_back_finite_from_the_other_number_texts(api, tmp_path):
    lib = api.lib
    lib.ZOL_Free.argtypes = [vp]
    lib.Vq_floattostr.argtypes = [ctypes.c_double]
    lib.Vq_floattostr.restype = vp
    lib.ZOL_SetReal.argtypes = [vp, vp, ctypes.c_double]
    lib.ZOL_ObjToStr.argtypes = [vp, vp, B]
    lib.ZOL_ObjToStr.restype = vp
    lib.ZOL_IniFileCreate.argtypes = [vp, ctypes.c_char_p]
    lib.ZOL_IniFileCreate.restype = vp
    lib.ZOL_IniFileDelete.argtypes = [vp, vp]
    lib.ZOL_IniFileWriteFloat.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_double]
    lib.ZOL_IniFileWriteFloat.restype = B
    lib.ZOL_IniFileReadString.argtypes = [vp, vp, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.ZOL_IniFileReadString.restype = vp
    ini = lib.ZOL_IniFileCreate(api.L, os.fsencode(tmp_path / "t.ini"))
    obj = lib.ZOL_NewObject()
    try:
        for x, kept in real_cases():
            check_real_text(x, c_text(api, lib.Vq_floattostr(x)), kept)  # display text of values
            lib.ZOL_SetReal(api.L, obj, x)
            check_real_text(x, c_text(api, lib.ZOL_ObjToStr(api.L, obj, False)), kept)  # source text
            assert lib.ZOL_IniFileWriteFloat(api.L, ini, b"s", b"k", x)
            check_real_text(x, c_text(api, lib.ZOL_IniFileReadString(api.L, ini, b"s", b"k", b"")), kept)
    finally:
        lib.ZOL_FreeObj(api.L, obj)
        lib.ZOL_IniFileDelete(api.L, ini)


# ---------------------------------------------------------------- dBase

def read_layout(path):
    """The file by the layout tables: header, descriptors up to 0x0D, records with their flag."""
    b = path.read_bytes()
    version, yy, mm, dd, count, hlen, rlen = struct.unpack_from("<BBBBIHH", b, 0)
    fields = []
    pos = 32
    while pos < hlen - 1 and b[pos] != 0x0D:
        name = b[pos:pos + 11].split(b"\0")[0].decode("gbk")
        fields.append((name, chr(b[pos + 11]), b[pos + 16], b[pos + 17]))
        pos += 32
    records = []
    for n in range(count):
        rec = b[hlen + n * rlen:hlen + (n + 1) * rlen]
        off = 1
        cells = {}
        for name, t, length, dec in fields:
            cells[name] = rec[off:off + length]
            off += length
        records.append((rec[:1], cells))
    return {"version": version, "date": (yy, mm, dd), "count": count, "hlen": hlen, "rlen": rlen,
            "fields": fields, "records": records, "tail": b[hlen + count * rlen:]}


def days(d):
    return float((d - datetime.date(1899, 12, 30)).days)


def test_our_files_read_by_dbfread_and_the_layout(api, tmp_path):
    rows = [
        {"Name": "\u4e2d\u6587", "Qty": 5, "TradeDate": 45000, "Px": 1.25},
        {"Name": "b", "Qty": -2147483648, "TradeDate": 45001, "Px": -3.5},
        {"Name": "longer name", "Qty": 7, "TradeDate": 45002, "Px": 0.0},
    ]
    path = tmp_path / "o.dbf"
    assert api.export(8, rows, path)
    lay = read_layout(path)
    assert lay["version"] == 3 and lay["count"] == 3 and lay["tail"] == b"\x1a"
    today = datetime.date.today()
    assert lay["date"] in ((today.year % 100, today.month, today.day),
                           ((today - datetime.timedelta(days=1)).year % 100, (today - datetime.timedelta(days=1)).month,
                            (today - datetime.timedelta(days=1)).day))
    assert lay["fields"] == [("Name", "C", 18, 0), ("Qty", "N", 11, 0), ("TradeDate", "D", 8, 0),
                             ("Px", "N", 20, 5)]
    assert lay["hlen"] == 32 + 32 * 4 + 1 and lay["rlen"] == 1 + 18 + 11 + 8 + 20
    assert [flag for flag, _ in lay["records"]] == [b" "] * 3
    assert lay["records"][1][1]["Qty"] == b"-2147483648"
    recs = list(dbfread.DBF(str(path), encoding="gbk", lowernames=False))
    assert [dict(r) for r in recs] == [
        {"Name": "\u4e2d\u6587", "Qty": 5, "TradeDate": datetime.date(2023, 3, 15), "Px": 1.25},
        {"Name": "b", "Qty": -2147483648, "TradeDate": datetime.date(2023, 3, 16), "Px": -3.5},
        {"Name": "longer name", "Qty": 7, "TradeDate": datetime.date(2023, 3, 17), "Px": 0.0},
    ]
    back = api.import_(8, path)
    assert back == {i: {"Name": r["Name"], "Qty": float(r["Qty"]), "TradeDate": float(r["TradeDate"]),
                        "Px": r["Px"]} for i, r in enumerate(rows)}


def fixture_dbf(path):
    """A version 0x30 file with a 263-byte backlink after the descriptors, upper-case
    logicals and a deleted record, written from the layout tables."""
    fields = [(b"CODE", b"C", 6, 0), (b"PX", b"N", 8, 2), (b"DAY", b"D", 8, 0), (b"OK", b"L", 1, 0)]
    hlen = 32 + 32 * len(fields) + 1 + 263
    rlen = 1 + sum(f[2] for f in fields)
    records = [(b" ", [b"A1    ", b"   12.50", b"20240102", b"T"]),
               (b"*", [b"GONE  ", b"    1.00", b"20240103", b"F"]),
               (b" ", [b"\xd6\xd0    ", b"   -0.25", b"        ", b"f"]),
               (b" ", [b"Z     ", b"        ", b"19991231", b"Y"])]
    out = struct.pack("<BBBBIHH20x", 0x30, 124, 1, 2, len(records), hlen, rlen)
    for name, t, length, dec in fields:
        out += name.ljust(11, b"\0") + t + b"\0\0\0\0" + bytes([length, dec]) + bytes(14)
    out += b"\x0d" + bytes(263)
    for flag, cells in records:
        out += flag + b"".join(cells)
    out += b"\x1a"
    path.write_bytes(out)


def test_we_read_foreign_files_as_dbfread_does(api, tmp_path):
    path = tmp_path / "f.dbf"
    fixture_dbf(path)
    theirs = [dict(r) for r in dbfread.DBF(str(path), encoding="gbk")]
    ours = api.import_(8, path)
    assert list(ours) == list(range(len(theirs)))
    for i, rec in enumerate(theirs):
        row = ours[i]
        assert list(row) == list(rec)
        assert row["CODE"] == rec["CODE"]
        assert row["PX"] == rec["PX"]
        assert row["DAY"] == (days(rec["DAY"]) if rec["DAY"] else None)
        assert row["OK"] == int(bool(rec["OK"]))


def test_damaged_files_are_refused(api, tmp_path):
    path = tmp_path / "f.dbf"
    fixture_dbf(path)
    good = path.read_bytes()
    for cut in (0, 5, 12, 40, 100):
        path.write_bytes(good[:cut])
        assert api.import_(8, path) is None, cut
    bad = bytearray(good)
    bad[10:12] = struct.pack("<H", 10)  # record shorter than its fields
    path.write_bytes(bytes(bad))
    assert api.import_(8, path) is None


# Number fields as dBase and shapefile writers leave them, each beside dbfread's reading.
NUMBER_CELLS = [
    (b"N", b"        "),  # an empty field: blanks
    (b"N", b" "),
    (b"N", b"       0"),  # a stored zero is no missing number
    (b"N", b"  12"),
    (b"N", b"-1.5    "),
    (b"N", b"****"),  # a missing value as shapefile writers store it
    (b"N", b"*"),
    (b"N", b"*12"),
    (b"N", b" 12*"),
    (b"N", b" ** *"),
    (b"N", b""),  # a field of no width
    (b"F", b"      "),
    (b"F", b"***"),
    (b"F", b" 2.5e1"),
]


def test_missing_numbers_as_dbfread_reads_them(api, tmp_path):
    fields = [(b"F%d" % i, t, len(cell), 0) for i, (t, cell) in enumerate(NUMBER_CELLS)]
    path = tmp_path / "n.dbf"
    path.write_bytes(dbf_seeds.dbf(fields, [(b" ", [cell for _, cell in NUMBER_CELLS])]))
    (theirs,) = [dict(r) for r in dbfread.DBF(str(path))]
    ours = api.import_(8, path)
    assert list(ours[0]) == list(theirs)
    for name, want in theirs.items():
        got = ours[0][name]
        assert got == (None if want is None else float(want)), (name, got, want)


# Date and logical fields as dBase and shapefile writers leave them, each beside dbfread's
# reading: blanks (or zeros) are no date, a blank or '?' is dBase's unset logical.
DATE_LOGICAL_CELLS = [
    (b"D", b"20230315"),
    (b"D", b"        "),
    (b"D", b"00000000"),
    (b"D", b"  0 0 00"),
    (b"D", b"20231231"),
    (b"T", b" " * 14),
    (b"T", b" " * 8),
] + [(b"L", bytes([c])) for c in b"TtYyFfNn? "]


def test_missing_dates_and_logicals_as_dbfread_reads_them(api, tmp_path):
    fields = [(b"F%d" % i, t, len(cell), 0) for i, (t, cell) in enumerate(DATE_LOGICAL_CELLS)]
    path = tmp_path / "d.dbf"
    path.write_bytes(dbf_seeds.dbf(fields, [(b" ", [cell for _, cell in DATE_LOGICAL_CELLS])]))
    (theirs,) = [dict(r) for r in dbfread.DBF(str(path))]
    assert sum(v is None for v in theirs.values()) == 7
    ours = api.import_(8, path)
    assert list(ours[0]) == list(theirs)
    want = {name: days(v) if isinstance(v, datetime.date) else int(v) if isinstance(v, bool) else v
            for name, v in theirs.items()}
    wrong = [(DATE_LOGICAL_CELLS[int(n[1:])], ours[0][n], w) for n, w in want.items() if ours[0][n] != w]
    assert not wrong


def write_with_info(api, path, rows, info):
    """WriteDBFWithColInfo's answer for the rows and the column information."""
    lib = api.lib
    lib.WriteDBFWithColInfo.argtypes = [vp, ctypes.c_char_p, vp, vp]
    lib.WriteDBFWithColInfo.restype = B
    objs = [lib.ZOL_NewObject() for _ in range(2)]
    try:
        for obj, value in zip(objs, (rows, info)):
            data = zolwire.encode(value)
            assert lib.ZOL_MemToObjS(api.L, obj, data, len(data))
        return lib.WriteDBFWithColInfo(api.L, os.fsencode(path), objs[0], objs[1])
    finally:
        for obj in objs:
            lib.ZOL_FreeObj(api.L, obj)


def test_written_nil_dates_and_logicals_read_back_nil(api, tmp_path):
    # Column information makes the fields a date, a date and time and a logical; the second
    # row leaves all three out.
    info = {"Day": {"Type": "D", "Width": 8, "Dec": 0}, "Stamp": {"Type": "T", "Width": 14, "Dec": 0},
            "Ok": {"Type": "L", "Width": 1, "Dec": 0}}
    rows = {0: {"Name": "a", "Day": 45000, "Stamp": 45000.5, "Ok": None}, 1: {"Name": "b"},
            2: {"Name": "c", "Ok": 1}, 3: {"Name": "d", "Ok": 0}, 4: {"Name": "e", "Ok": 2.5}}
    path = tmp_path / "w.dbf"
    assert write_with_info(api, path, rows, info)
    lay = read_layout(path)
    assert [f[:3] for f in lay["fields"]] == [("Name", "C", 18), ("Day", "D", 8), ("Stamp", "T", 14), ("Ok", "L", 1)]
    assert lay["records"][1][1] == {"Name": b"b".ljust(18), "Day": b" " * 8, "Stamp": b" " * 14, "Ok": b" "}
    # dbfread's 'T' is another layout (two binary numbers): its fields are parsed one by one.
    table = dbfread.DBF(str(path), raw=True)
    parser = dbfread.FieldParser(table)
    recs = list(table.records)
    assert {f.name: parser.parse(f, recs[1][f.name]) for f in table.fields} == {
        "Name": "b", "Day": None, "Stamp": None, "Ok": None}
    assert parser.parse(table.fields[1], recs[0]["Day"]) == datetime.date(2023, 3, 15)
    # A number written to a logical field is its truth value, read back as dbfread reads it.
    assert [cells["Ok"] for _, cells in lay["records"][2:]] == [b"T", b"F", b"T"]
    assert [parser.parse(table.fields[3], r["Ok"]) for r in recs] == [None, None, True, False, True]
    back = api.import_(8, path)
    assert back[1] == {"Name": "b", "Day": None, "Stamp": None, "Ok": None}
    assert [back[k]["Ok"] for k in (2, 3, 4)] == [1, 0, 1]
    assert back[0]["Day"] == 45000.0 and back[0]["Stamp"] == 45000.5


# What a logical field stores for a value: texts naming a truth value (dBase's letters in either
# case) and numbers (non-zero is true: -1 is true to many programs) are that value; a value that
# names none is dBase's unknown '?', nil is left blank. Each is read back by dbfread.
LOGICAL_VALUES = ["T", "t", "Y", "y", "F", "f", "N", "n", "x", "", "?", "TRUE", " T", "\u662f", zolwire.WStr("y"),
                  zolwire.WStr("F"), zolwire.WStr("\u0154"), zolwire.WStr("x"), -1, -0.5, -1e-300, 0, 0.0, 2.5, 7,
                  math.nan, math.inf, -math.inf, None]


def truth(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return None
    if isinstance(v, str):
        return {"T": True, "Y": True, "F": False, "N": False}.get(v.upper()) if len(v) == 1 else None
    return v != 0


def test_logical_fields_store_truth_values(api, tmp_path):
    rows = {i: {"K": i, "Ok": v} for i, v in enumerate(LOGICAL_VALUES)}
    path = tmp_path / "l.dbf"
    assert write_with_info(api, path, rows, {"Ok": {"Type": "L", "Width": 1, "Dec": 0}})
    stored = [cells["Ok"] for _, cells in read_layout(path)["records"]]
    want = [b" " if v is None else {True: b"T", False: b"F", None: b"?"}[truth(v)] for v in LOGICAL_VALUES]
    assert stored == want
    theirs = [r["Ok"] for r in dbfread.DBF(str(path))]
    assert theirs == [truth(v) for v in LOGICAL_VALUES]
    back = api.import_(8, path)
    assert [back[i]["Ok"] for i in range(len(LOGICAL_VALUES))] == [None if t is None else int(t) for t in theirs]


# Texts longer than a character field: ASCII, then a run of characters of two bytes (GBK) or
# of four and two (GB18030) starting at every alignment near the field's start and its edge, so
# that the field ends on a whole character or a character straddles its edge by a byte or more.
EDGE_RUNS = {"gbk": "\u4e2d\u6587", "gb18030": "\u0080\u4e2d\u00e9"}


def edge_texts(width, run):
    texts = []
    for p in sorted({0, 1, 2, 3} | set(range(max(0, width - 4), width + 1))):
        texts.append("x" * p + run * (width // 2 + 2))
        texts.append("x" * p + run[-1] + "y" + run * (width // 2 + 2))
    return texts


def whole_chars(text, width, encoding):
    """The longest head of the text whose bytes fit in the width."""
    out = ""
    for ch in text:
        if len((out + ch).encode(encoding)) > width:
            break
        out += ch
    return out


@pytest.mark.parametrize("encoding", sorted(EDGE_RUNS))
@pytest.mark.parametrize("width", [1, 2, 254, 255, None])  # None: the width inferred, 255
def test_long_texts_keep_whole_characters(api, tmp_path, encoding, width):
    texts = edge_texts(width or 255, EDGE_RUNS[encoding])
    values = [t.encode(encoding).decode("gbk", "surrogateescape") for t in texts]
    if encoding == "gbk":  # a wide text is converted to GBK first
        texts, values = texts + texts, values + [zolwire.WStr(t) for t in texts]
    rows = {i: {"T": v} for i, v in enumerate(values)}
    info = {} if width is None else {"T": {"Type": "C", "Width": width, "Dec": 0}}
    path = tmp_path / "c.dbf"
    assert write_with_info(api, path, rows, info)
    lay = read_layout(path)
    assert lay["fields"] == [("T", "C", width or 255, 0)]
    want = [whole_chars(t, width or 255, encoding) for t in texts]
    assert [cells["T"] for _, cells in lay["records"]] == [w.encode(encoding).ljust(width or 255) for w in want]
    assert [r["T"] for r in dbfread.DBF(str(path), encoding=encoding, char_decode_errors="strict")] == want
    back = api.import_(8, path)
    assert [back[i]["T"].encode("gbk", "surrogateescape") for i in range(len(texts))] == [
        w.encode(encoding) for w in want]


# A character field cut where a character led by 0xFE, the last lead byte, straddles its edge:
# (text, width, the field's bytes before their blanks). Of two bytes FE 50 (U+2E81), of four
# with FE third (81 30 FE 39), and of four led by FE (FE 39 FE 39), a form the codec assigns no
# character, so its cut is given by hand.
FE_CUTS = [
    (b"AB\xfe\x50", 3, b"AB"),
    (b"AB\xfe\x50", 4, b"AB\xfe\x50"),
    (b"A\xfe\x50\xfe\x50", 4, b"A\xfe\x50"),
    (b"A\xfe\x50\xfe\x50", 5, b"A\xfe\x50\xfe\x50"),
    (b"A\x81\x30\xfe\x39", 3, b"A"),
    (b"A\x81\x30\xfe\x39", 4, b"A"),
    (b"A\x81\x30\xfe\x39", 5, b"A\x81\x30\xfe\x39"),
    (b"A\xfe\x39\xfe\x39", 2, b"A"),
    (b"A\xfe\x39\xfe\x39", 4, b"A"),
    (b"A\xfe\x39\xfe\x39", 5, b"A\xfe\x39\xfe\x39"),
]


@pytest.mark.parametrize("text,width,kept", FE_CUTS)
def test_a_character_led_by_fe_is_kept_whole(api, tmp_path, text, width, kept):
    try:
        chars = text.decode("gb18030")
    except UnicodeDecodeError:
        chars = None
    if chars is not None:
        assert whole_chars(chars, width, "gb18030").encode("gb18030") == kept
    path = tmp_path / "fe.dbf"
    info = {"T": {"Type": "C", "Width": width, "Dec": 0}}
    assert write_with_info(api, path, {0: {"T": text.decode("gbk", "surrogateescape")}}, info)
    lay = read_layout(path)
    assert lay["fields"] == [("T", "C", width, 0)]
    assert lay["records"][0][1]["T"] == kept.ljust(width)
    if chars is not None:
        assert [r["T"] for r in dbfread.DBF(str(path), encoding="gb18030", char_decode_errors="strict")] == [
            kept.decode("gb18030")]


EPOCH = datetime.datetime(1899, 12, 30)


def stamp(dt):
    """A date-time as the runtime's number: days from 1899-12-30, the time of day a fraction
    that moves away from zero (before that day as well)."""
    whole = (dt.date() - EPOCH.date()).days
    frac = (dt - datetime.datetime.combine(dt.date(), datetime.time())) / datetime.timedelta(days=1)
    return whole + frac if whole >= 0 else whole - frac


def jdn(y, m, d):
    """The Julian day number of a day (Julian day 2,451,545 is 2000-01-01)."""
    return datetime.date(y, m, d).toordinal() - datetime.date(2000, 1, 1).toordinal() + 2451545


def fox(day, ms):
    return struct.pack("<II", day, ms)


# The 8-byte date-time: a Julian day number and the milliseconds since midnight. dbfread reads
# these; day 0 is its empty field, with whatever milliseconds.
FOX_READ = [fox(jdn(2023, 3, 15), 43200000), fox(jdn(2023, 3, 15), 45296789), fox(jdn(2023, 3, 15), 0),
            fox(jdn(2023, 3, 15), 86399999), fox(jdn(1800, 6, 1), 21600000), fox(jdn(1, 1, 1), 1000),
            fox(jdn(9999, 12, 31), 86399999), fox(0, 0), fox(0, 4), b" " * 8]
# A clock time or day that does not exist: dbfread carries 24:00 into the next day or fails.
FOX_NONE = [fox(jdn(2023, 3, 15), 86400000), fox(jdn(2023, 3, 15), 0xFFFFFFFF), fox(jdn(1, 1, 1) - 1, 0),
            fox(jdn(9999, 12, 31) + 1, 0), fox(0xFFFFFFFF, 0)]
# The text forms, YYYYMMDDHHMMSS and MM/DD/YYYY HH:MM:SS, beside what datetime makes of them.
TEXT_STAMPS = [b"20230315235959", b"20230315000000", b"20230315240000", b"20230315235960", b"20230315235999",
               b"20230315236000", b"20230315256100", b"19991231995959", b"20240229120000", b"20230229120000",
               b"03/15/2023 23:59:59", b"03/15/2023 24:00:00", b"03/15/2023 23:60:00", b"03/15/2023 23:59:60",
               b"12/31/1800 06:00:00"]


def text_stamp(b):
    t = b.decode()
    parts = ((t[0:4], t[4:6], t[6:8], t[8:10], t[10:12], t[12:14]) if len(t) == 14 else
             (t[6:10], t[0:2], t[3:5], t[11:13], t[14:16], t[17:19]))
    try:
        return datetime.datetime(*map(int, parts))
    except ValueError:
        return None


def test_date_times_as_dbfread_and_datetime_read_them(api, tmp_path):
    cells = FOX_READ + FOX_NONE + TEXT_STAMPS
    fields = [(b"T%d" % i, b"T", len(c), 0) for i, c in enumerate(cells)]
    path = tmp_path / "t.dbf"
    path.write_bytes(dbf_seeds.dbf(fields, [(b" ", cells)]))
    table = dbfread.DBF(str(path), raw=True)
    parser = dbfread.FieldParser(table)
    (raw,) = list(table.records)
    want = [parser.parse(f, raw[f.name]) for f in table.fields[:len(FOX_READ)]]
    assert want[-3:] == [None] * 3 and all(want[:-3])
    want += [None] * len(FOX_NONE) + [text_stamp(c) for c in TEXT_STAMPS]
    ours = api.import_(8, path)[0]
    got = [ours["T%d" % i] for i in range(len(cells))]
    assert got == [None if w is None else stamp(w) for w in want]


REFUSED = [
    # (file bytes, or None for no file; why the log gives)
    (None, b"it cannot be opened"),
    (dbf_seeds.DBF["short_header"], b"its header is damaged"),
    (dbf_seeds.DBF["record_too_short"], b"its header is damaged"),
    (dbf_seeds.DBF["header_past_end"], b"its header is damaged"),
    (dbf_seeds.dbf([], [(b" ", [])] * 3, backlink=263), b"it has no fields"),
    (dbf_seeds.dbf([], [(b" ", [])] * 3), b"it has no fields"),
    (dbf_seeds.dbf([], [(b" ", [])] * 3, hlen=34), b"its header is damaged"),
    (dbf_seeds.DBF["count_too_large"], b"a record cannot be read"),
]


@pytest.mark.parametrize("data,why", REFUSED, ids=["missing", "short_header", "record_too_short", "header_past_end",
                                                  "no_fields", "bare_header", "header_of_34",
                                                  "count_too_large"])
def test_refused_tables_log_their_line(api, tmp_path, monkeypatch, data, why):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path / "data"))
    path = tmp_path / "r.dbf"
    if data is not None:
        path.write_bytes(data)
    assert api.import_(8, path) is None
    line = b"DBF import of %s refused: %s" % (os.fsencode(path), why)
    assert line in log_text(tmp_path / "data")


def test_read_tables_log_nothing(api, tmp_path, monkeypatch):
    monkeypatch.setenv("VQ_DATA_PATH", str(tmp_path / "data"))
    path = tmp_path / "f.dbf"
    path.write_bytes(dbf_seeds.DBF["plain"])
    assert api.import_(8, path) is not None
    assert log_text(tmp_path / "data") == b""
