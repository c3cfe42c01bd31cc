"""Spreadsheet import and export through the C API the module exports, with openpyxl, xlrd
and olefile reading our files and our readers reading theirs. Values are built and read back
through the binary stream (tests/tools/zolwire.py)."""
import ctypes
import datetime
import math
import os
import random
import struct
import warnings
import zipfile

import olefile
import openpyxl
import pytest
import xlrd
import xlwt
from openpyxl.utils.datetime import from_ISO8601, to_excel

import real_books
import zolwire
from value_capi import B, ValueApi, vp


class Sheets(ValueApi):
    def __init__(self, path):
        super().__init__(path)
        lib = self.lib
        lib.ZOL_GetRegisteredImpExp.restype = vp
        lib.ZOL_GetRegisteredImpExp.argtypes = [ctypes.c_int]
        lib.ZOL_RegisterExcelImpExp.restype = ctypes.c_int
        for name in ("ZOL_ExportObjExcel", "ZOL_ExportObj"):
            getattr(lib, name).argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, B, B]
            getattr(lib, name).restype = B
        for name in ("ZOL_ImportObjExcel", "ZOL_ImportObj"):
            getattr(lib, name).argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, vp, vp, B, B, B, B]
            getattr(lib, name).restype = B

    def export(self, value, path, header=True, index=True, code=None):
        lib = self.lib
        obj = lib.ZOL_NewObject()
        try:
            data = zolwire.encode(value)
            assert lib.ZOL_MemToObjS(self.L, obj, data, len(data))
            name = os.fsencode(path)
            if code is None:
                return lib.ZOL_ExportObjExcel(1, self.L, obj, name, None, header, index)
            return lib.ZOL_ExportObj(code, self.L, obj, name, None, header, index)
        finally:
            lib.ZOL_FreeObj(self.L, obj)

    def import_(self, path, sheet=None, header=False, index=False, single=False, code=None):
        """The table read, or None when the import says false."""
        lib = self.lib
        obj = lib.ZOL_NewObject()
        try:
            name = path if isinstance(path, bytes) else os.fsencode(path)
            fn = lib.ZOL_ImportObjExcel if code is None else lib.ZOL_ImportObj
            if not fn(1 if code is None else code, self.L, obj, name, sheet, None, None, header, index, single,
                      False):
                return None
            s = lib.ZOL_ObjToStrmEx(self.L, obj, 0, -1, 0)
            try:
                ptr = ctypes.c_void_p.from_address(s).value
                size = ctypes.c_uint64.from_address(s + 8).value
                return zolwire.decode(ctypes.string_at(ptr, size))
            finally:
                lib.ZOL_DelStrm(s)
        finally:
            lib.ZOL_FreeObj(self.L, obj)


@pytest.fixture(scope="module")
def zs():
    import pyZOL

    return Sheets(pyZOL.__file__)


def name_arg(text):
    """A sheet name argument: the address of a GBK text (kept alive by the caller)."""
    buf = ctypes.create_string_buffer(text.encode("gbk"))
    return buf, ctypes.cast(buf, vp)


def openpyxl_rows(path):
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Sheet1"]
    return [list(r) for r in wb.worksheets[0].iter_rows(values_only=True)]


def xlrd_rows(path):
    book = xlrd.open_workbook(path)
    assert book.sheet_names() == ["sheet1"]
    sh = book.sheet_by_index(0)
    return [[None if v == "" else v for v in sh.row_values(r)] for r in range(sh.nrows)]


def test_registered_at_import(zs):
    lib = zs.lib
    recs = [lib.ZOL_GetRegisteredImpExp(code) for code in (1, 6, 7)]
    assert all(recs)
    assert lib.ZOL_RegisterExcelImpExp() == 0  # code 1 is taken already
    code = ctypes.c_int32.from_address(recs[0]).value
    ext = ctypes.c_char_p.from_address(recs[0] + 8).value
    assert (code, ext) == (1, b"xls")
    assert [ctypes.c_int32.from_address(r).value for r in recs[1:]] == [6, 7]


@pytest.mark.parametrize("suffix,reader", [(".xlsx", openpyxl_rows), (".xls", xlrd_rows)])
def test_export_example_cell_by_cell(zs, tmp_path, suffix, reader):
    path = tmp_path / ("t" + suffix)
    assert zs.export({"r1": {"a": 1, "b": "x"}, "r2": {"a": 2}}, path)
    assert reader(path) == [["INDEX", "a", "b"], ["r1", 1, "x"], ["r2", 2, None]]
    if suffix == ".xls":
        ole = olefile.OleFileIO(str(path))
        assert ole.listdir() == [["Workbook"]]
        assert ole.get_size("Workbook") >= 4096
        ole.close()


@pytest.mark.parametrize("suffix,reader", [(".xlsx", openpyxl_rows), (".xls", xlrd_rows)])
def test_export_values(zs, tmp_path, suffix, reader):
    path = tmp_path / ("v" + suffix)
    table = {"k": {"int": -5, "int64": zolwire.I64(1 << 40), "real": 0.1, "inf": math.inf, "nan": math.nan,
                   "text": "中文 & <x>", "wide": zolwire.WStr("宽字"), "nested": {"a": 1}, "nil": None}}
    assert zs.export(table, path)
    rows = reader(path)
    assert rows[0] == ["INDEX", "int", "int64", "real", "inf", "nan", "text", "wide", "nested", "nil"]
    assert rows[1] == ["k", -5, float(1 << 40), 0.1, None, None, "中文 & <x>", "宽字", None, None]


def test_export_keys_from_every_row(zs, tmp_path):
    # Column keys come from all rows: the second row's own key is not lost.
    path = tmp_path / "k.xlsx"
    assert zs.export([{"a": 1}, {"b": 2}, 7], path, index=False)
    # The third row (not a table) has only empty cells, which are not written.
    assert openpyxl_rows(path) == [["a", "b"], [1, None], [None, 2]]


@pytest.mark.parametrize("suffix", [".xlsx", ".xls"])
def test_export_refusals_leave_no_file(zs, tmp_path, suffix):
    cases = [
        ("not a table", 5, True),
        ("rows none of which is a table", {"a": 1, "b": "x"}, True),
        ("no rows and no header", {}, False),
        ("a text longer than a cell", [{"t": "x" * 32768}], True),
        ("too many columns", [{"c%d" % i: i for i in range(16385 if suffix == ".xlsx" else 256)}], True),
    ]
    for what, value, header in cases:
        path = tmp_path / ("r" + suffix)
        assert not zs.export(value, path, header=header), what
        assert not path.exists(), what
    path = tmp_path / ("ok" + suffix)
    assert zs.export([{"t": "字" * 32767}], path, index=False)


def test_xls_row_bound(zs, tmp_path):
    path = tmp_path / "rows.xls"
    assert not zs.export([{"a": i} for i in range(65536)], path, index=False)  # with the header: 65,537
    assert not path.exists()
    assert zs.export([{"a": i} for i in range(65535)], path, index=False)
    sh = xlrd.open_workbook(str(path)).sheet_by_index(0)
    assert sh.nrows == 65536 and sh.cell_value(65535, 0) == 65534.0


@pytest.mark.parametrize("suffix,reader", [(".xlsx", openpyxl_rows), (".xls", xlrd_rows)])
def test_export_empty_table(zs, tmp_path, suffix, reader):
    path = tmp_path / ("e" + suffix)
    assert zs.export({}, path, header=True, index=True)
    assert reader(path) == [["INDEX"]]
    assert zs.export({}, path, header=True, index=False)
    assert reader(path) in ([], [[None]])


def test_export_creates_directories(zs, tmp_path):
    path = tmp_path / "out" / "sub" / "t.xls"
    assert zs.export([{"a": 1}], path)
    assert path.exists()


@pytest.mark.parametrize("suffix", [".xlsx", ".xls", ".XLSX"])
def test_round_trip_through_our_reader(zs, tmp_path, suffix):
    rng = random.Random(5)
    table = {}
    for r in range(200):
        row = {}
        for c in ("a", "b", "中"):
            k = rng.random()
            row[c] = rng.randint(-10**6, 10**6) * 0.5 if k < 0.4 else ("t%d" % rng.randint(0, 50) if k < 0.8 else None)
        table["r%03d" % r] = row
    path = tmp_path / ("rt" + suffix)
    assert zs.export(table, path)
    back = zs.import_(path, header=True, index=True)
    want = {k: {c: (float(v) if isinstance(v, (int, float)) else v) for c, v in row.items()} for k, row in table.items()}
    assert back == want


def test_manager_codes_serve_spreadsheets(zs, tmp_path):
    for code in (1, 6, 7):
        path = tmp_path / ("m%d.xls" % code)
        assert zs.export([{"a": code}], path, index=False, code=code)
        assert zs.import_(path, header=True, code=code) == {0: {"a": float(code)}}


@pytest.fixture(scope="module")
def xlwt_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("book") / "three.xls"
    book = xlwt.Workbook(encoding="utf-8")
    for i, name in enumerate(["一", "two", "三"]):
        book.add_sheet(name).write(0, 0, "sheet%d" % i)
    book.get_sheet(1).set_selected(True)
    book.active_sheet = 1
    book.save(str(path))
    return path


@pytest.fixture(scope="module")
def openpyxl_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("book") / "three.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "一"
    wb.active["A1"] = "sheet0"
    for i, name in enumerate(["two", "三"], 1):
        wb.create_sheet(name)["A1"] = "sheet%d" % i
    wb.save(str(path))
    return path


def first_cell(t):
    return None if t is None else t[0][0]


def test_xls_sheet_selector(zs, xlwt_book):
    assert first_cell(zs.import_(xlwt_book)) == "sheet1"  # the active sheet
    assert first_cell(zs.import_(xlwt_book, sheet=2)) == "sheet2"  # 0-based
    assert zs.import_(xlwt_book, sheet=3) is None
    keep, three = name_arg("三")
    assert first_cell(zs.import_(xlwt_book, sheet=three)) == "sheet2"
    keep, none = name_arg("无")
    assert first_cell(zs.import_(xlwt_book, sheet=none)) == "sheet0"  # unknown names read sheet 0
    for bad in (-1, 10001, 65535):
        assert zs.import_(xlwt_book, sheet=bad) is None


def test_xlsx_sheet_selector(zs, openpyxl_book, capfd):
    assert first_cell(zs.import_(openpyxl_book)) == "sheet0"
    assert first_cell(zs.import_(openpyxl_book, sheet=2)) == "sheet1"  # the n-th sheet
    assert zs.import_(openpyxl_book, sheet=4) is None
    keep, three = name_arg("三")
    assert first_cell(zs.import_(openpyxl_book, sheet=three)) == "sheet2"
    for bad in (-1, 10001, 65535):
        assert zs.import_(openpyxl_book, sheet=bad) is None
    capfd.readouterr()
    keep, none = name_arg("无")
    assert zs.import_(openpyxl_book, sheet=none) is None
    err = capfd.readouterr().err
    assert err.startswith("*** ZOL_ImportObjExcel %s error " % openpyxl_book) and err.endswith("! ***\n")


@pytest.mark.parametrize("order", [("\u00dfx", "x"), ("x", "\u00dfx")])
def test_sheet_named_is_the_one_of_that_very_name(zs, tmp_path, order):
    # "\u00df" has no GBK code: dropped on the way to GBK, "\u00dfx" would pass for "x". Names are
    # compared as characters; the argument is narrow text, "\u00df" its GB18030 form 81 30 89 38.
    xls, xlsx = tmp_path / "named.xls", tmp_path / "named.xlsx"
    book = xlwt.Workbook(encoding="utf-8")
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for i, name in enumerate(order):
        book.add_sheet(name).write(0, 0, "sheet%d" % i)
        wb.create_sheet(name)["A1"] = "sheet%d" % i
    book.save(str(xls))
    wb.save(xlsx)
    assert xlrd.open_workbook(str(xls)).sheet_names() == list(order)
    assert openpyxl.load_workbook(xlsx).sheetnames == list(order)
    for i, name in enumerate(order):
        buf = ctypes.create_string_buffer(name.encode("gb18030"))
        got = [first_cell(zs.import_(path, sheet=ctypes.cast(buf, vp))) for path in (xls, xlsx)]
        assert got == ["sheet%d" % i] * 2, name
    # An unknown name stays what it was: sheet 0 of an xls book, a refusal of an xlsx one.
    buf = ctypes.create_string_buffer("\u00dfy".encode("gb18030"))
    assert first_cell(zs.import_(xls, sheet=ctypes.cast(buf, vp))) == "sheet0"
    assert zs.import_(xlsx, sheet=ctypes.cast(buf, vp)) is None


# Cell texts as a package holds them, with the format's "_xHHHH_" escapes.
PACKAGE_TEXTS = ["a_x000D_b", "x_x0009_y", "_x0041_", "_x005F_x0041_", "_x00e9_", "_x00E9__x4E2D_", "_x12_",
                 "_xGGGG_", "_x0041", "__x0041__", "_x005f_", "_x0041_x0042_", "plain"]


def test_xlsx_escapes_decoded_on_read(zs, tmp_path):
    # openpyxl writes the texts as they stand (inline strings); its unescape
    # is what a spreadsheet program shows for them.
    path = tmp_path / "esc.xlsx"
    wb = openpyxl.Workbook()
    for i, text in enumerate(PACKAGE_TEXTS + ["_x0000_", "_xD800_", "_xDC00_"], 1):
        wb.active.cell(row=i, column=1, value=text)
    wb.save(str(path))
    table = zs.import_(path)
    got = [table[r][0] for r in sorted(table)]
    want = [openpyxl.utils.escape.unescape(t) for t in PACKAGE_TEXTS]
    # A NUL and lone surrogates are no characters of a runtime text: kept as written.
    assert got == want + ["_x0000_", "_xD800_", "_xDC00_"]


# Escapes at both ends of the two surrogate ranges and just outside them.
SURROGATE_TEXTS = [
    "_xD800__xDC00_", "_xD800__xDFFF_", "_xDBFF__xDC00_", "_xDBFF__xDFFF_",  # pairs
    "_xD800_", "_xDBFF_", "_xDBFF_A", "_xDBFF__xD800_", "_xDBFF__xE000_",  # lone high
    "_xDC00_", "_xDFFF_", "_xDFFF__xDC00_", "_xDC00__xDFFF_", "_xDC00__xD800_", "_xD7FF__xDC00_",  # lone low
    "_xD7FF_", "_xE000_", "_xD7FF__xE000_"]


def shown_in_gbk(escaped):
    """openpyxl's unescape, surrogate pairs joined into their character; a lone surrogate is no
    character and stays as written, and what GBK cannot hold is dropped."""
    units = openpyxl.utils.escape.unescape(escaped)
    text = units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    text = "".join("_x%04X_" % ord(c) if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)
    return text.encode("gbk", "ignore").decode("gbk")


def test_xlsx_escapes_of_surrogates_at_the_ends_of_their_ranges(zs, tmp_path):
    path = tmp_path / "sur.xlsx"
    wb = openpyxl.Workbook()
    texts = ["<%s>" % t for t in SURROGATE_TEXTS]  # never an empty row
    for i, text in enumerate(texts, 1):
        wb.active.cell(row=i, column=1, value=text)
    wb.save(str(path))
    table = zs.import_(path)
    assert [table[r][0] for r in sorted(table)] == [shown_in_gbk(t) for t in texts]


def test_xlsx_escapes_written_protected(zs, tmp_path):
    texts = ["_x0041_", "_x005F_", "a_x00e9_b", "_x0041_x0042_", "ctl\x01\x1f", "cr\rlf\n", "_x12_", "_x0041"]
    path = tmp_path / "prot.xlsx"
    assert zs.export([[t] for t in texts], path, header=False, index=False)
    import xml.etree.ElementTree as ET
    import zipfile

    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("xl/sharedStrings.xml"))
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    raw = ["".join(t.text or "" for t in si.iter(ns + "t")) for si in root.iter(ns + "si")]
    # What a spreadsheet program shows: the package's escapes decoded once.
    assert sorted(openpyxl.utils.escape.unescape(r) for r in raw) == sorted(texts)
    # openpyxl itself only lifts the underscore's protection (and leaves
    # the escapes of control characters as they are written).
    # Its rule drops every "x005F_", so the protected "_x005F_" is left out.
    shown = [c for row in openpyxl.load_workbook(path).active.iter_rows(values_only=True) for c in row]
    assert [v for v, t in zip(shown, texts) if t != "_x005F_"] == [
        t if t[:3] != "ctl" else "ctl_x0001__x001F_" for t in texts if t != "_x005F_"]
    table = zs.import_(path)
    assert [table[r][0] for r in sorted(table)] == texts


def test_suffix_decides(zs, openpyxl_book, xlwt_book, tmp_path, capfd, monkeypatch):
    monkeypatch.chdir(tmp_path)  # names as given: ".xlsx" itself is five bytes
    upper = tmp_path / "BOOK.XLSX"
    upper.write_bytes(openpyxl_book.read_bytes())
    assert first_cell(zs.import_(upper)) == "sheet0"
    for name in ("book.xlsm", ".xlsx", "bookxlsx"):
        p = tmp_path / name
        p.write_bytes(openpyxl_book.read_bytes())
        assert zs.import_(name.encode()) is None, name  # read as xls: not a compound file
        p.write_bytes(xlwt_book.read_bytes())
        assert first_cell(zs.import_(name.encode())) == "sheet1", name
    capfd.readouterr()
    bad = tmp_path / "bad.xlsx"
    bad.write_bytes(b"not a zip at all")
    assert zs.import_(bad) is None
    assert capfd.readouterr().out.startswith("!!! xlsx open %s error " % bad)


def test_import_flags_on_a_sheet(zs, tmp_path):
    path = tmp_path / "f.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for row in (["INDEX", "a", "b"], [20240102, 1, 2], [None, None, None], [20240102, 5, None], [-2.9, "x", True]):
        ws.append(row)
    wb.save(str(path))
    # The empty row is missing from the file: it counts as empty, and with the index its
    # empty first cell is the key "". With the header every row holds every column's key; without
    # it a row ends at its last value.
    assert zs.import_(path, header=True, index=True) == {20240102: {"a": 5.0, "b": None}, -2: {"a": "x", "b": 1},
                                                         "": {"a": None, "b": None}}
    assert zs.import_(path, header=True, single=True) == {0: 20240102.0, 1: None, 2: 20240102.0, 3: -2.9}
    assert zs.import_(path) == {0: {0: "INDEX", 1: "a", 2: "b"}, 1: {0: 20240102.0, 1: 1.0, 2: 2.0},
                                2: {0: 20240102.0, 1: 5.0}, 3: {0: -2.9, 1: "x", 2: 1}}


# ---- workbooks in the shapes real documents have (tests/tools/real_books.py)

def cells_of(table):
    """The imported table (no header, no index) as rows of values in column order."""
    return [[table[r][c] for c in sorted(table[r])] for r in sorted(table)]


def own_widths(rows):
    """Rows as the import makes them without a header: each up to its own last value (openpyxl
    and xlrd pad every row to the widest)."""
    out = []
    for row in rows:
        row = list(row)
        while row and row[-1] in (None, ""):
            row.pop()
        out.append(row)
    return out


def openpyxl_values(path):
    return [[c for c in row] for row in openpyxl.load_workbook(path).active.iter_rows(values_only=True)]


# What a number cell's text reads as: the blanks around it collapsed; None when it is refused.
BLANK_NUMBERS = [(" 41", 41), ("41 ", 41), ("\n41\n", 41), ("\t-41.5\r", -41.5), (" \t\r\n1E+20 ", 1e20),
                 ("41", 41), ("4 1", None), ("41 x", None), ("4\n1", None), (" ", None), ("\n", None)]


def test_numbers_written_with_blanks(zs, tmp_path, capfd):
    path = tmp_path / "blank.xlsx"
    for text, number in BLANK_NUMBERS:
        real_books.hand_book(path, [("A1", ' t="n"', "<v>%s</v>" % text), ("B1", "", "<v>%s</v>" % text)])
        capfd.readouterr()
        got = zs.import_(path)
        if number is None:
            # Still no number once the blanks are gone (nor one of nothing but blanks): openpyxl
            # refuses them as well.
            with pytest.raises(ValueError):
                openpyxl.load_workbook(path)
            assert got is None, repr(text)
            assert "bad number" in capfd.readouterr().err
            continue
        # Both oracles read the number the blanks surround.
        assert openpyxl_values(path) == [[number, number]], repr(text)
        assert xlrd.open_workbook(str(path)).sheet_by_index(0).row_values(0) == [number, number]
        assert cells_of(got) == [[number, number]], repr(text)


# Number texts at and past the ends of the double's range, as Python's float() reads them: the
# largest double in full and as Excel::Writer::XLSX writes it (15 digits, just past it), the
# smallest normal and subnormal, and the texts of 17 digits either side of half that subnormal
# (the one above rounds to it, the one below to zero).
RANGE_NUMBERS = ["1.7976931348623157e+308", "1.79769313486232e+308", "-1.79769313486232e+308", "1e309", "-1e309",
                 "1E+400", "2.2250738585072014e-308", "5e-324", "-5e-324", "2.5e-324", "2.4703282292062328e-324",
                 "2.4703282292062327e-324", "2e-324", "-2e-324", "1e-400", "0e999",
                 # a leading plus, which the XML number type allows
                 "+1", "+.5", "+1e309", "+2e-324"]


def same_double(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b)


def test_numbers_past_the_double_range(zs, tmp_path, capfd):
    """Every number text reads as float() rounds it, an infinity of its sign or a (signed) zero;
    no sheet is refused for one, as a cached formula result or under a date format of a 1904
    book either, while texts that are no number are refused as before."""
    path = tmp_path / "range.xlsx"
    cells = []
    for i, text in enumerate(RANGE_NUMBERS, 1):
        cells += [("A%d" % i, "", "<v>%s</v>" % text), ("B%d" % i, "", "<f>A%d*1</f><v>%s</v>" % (i, text)),
                  ("C%d" % i, ' t="inlineStr"', "<is><t>x%d</t></is>" % i)]
    real_books.hand_book(path, cells)
    oracle = openpyxl_values(path)
    got = cells_of(zs.import_(path))
    assert len(got) == len(RANGE_NUMBERS)
    for text, want, row in zip(RANGE_NUMBERS, oracle, got):
        assert same_double(want[0], float(text)), text
        assert same_double(row[0], float(text)) and same_double(row[1], float(text)), (text, row)
        assert row[2] == want[2]
    # Under a date format of a 1904 book, whose dates move by its days, they stay infinities.
    dated = tmp_path / "dated.xlsx"
    real_books.hand_book(dated, [("A1", ' s="1"', "<v>1e309</v>"), ("B1", ' s="1"', "<v>-1e309</v>"),
                                 ("C1", ' s="1"', "<v>1</v>")], date1904=True)
    repacked(dated, path, replace={"xl/styles.xml": real_books.STYLES.replace('numFmtId="2"', 'numFmtId="14"')})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # openpyxl makes error cells of dates out of its range
        ws = openpyxl.load_workbook(path).active
    assert ws["C1"].is_date
    assert cells_of(zs.import_(path)) == [[math.inf, -math.inf, runtime_days(ws["C1"].value)]]
    for text in ("1e309x", "1e-400 5", "--1e309", "1e30 9", "+-1", "++1", "-+1", "+"):
        real_books.hand_book(path, [("A1", "", "<v>%s</v>" % text), ("B1", "", "<v>1</v>")])
        with pytest.raises(ValueError):
            openpyxl.load_workbook(path)
        capfd.readouterr()
        assert zs.import_(path) is None, text
        assert "bad number" in capfd.readouterr().err


def test_empty_value_elements_are_empty_cells(zs, tmp_path):
    path = tmp_path / "empty.xlsx"
    real_books.hand_book(path, [("A1", ' s="1"', "<v></v>"), ("B1", "", "<v/>"), ("C1", ' t="n"', "<v></v>"),
                                ("D1", ' t="str"', "<f>A1</f><v></v>"), ("E1", ' t="b"', "<v/>"),
                                ("F1", ' t="e"', "<v></v>"), ("G1", "", "<v>5</v>"), ("A2", "", "<v></v>"),
                                ("A3", "", "<v>6</v>")])
    want = [[None, None, None, None, None, None, 5], [None] * 7, [6, None, None, None, None, None, None]]
    assert [[None if v in ("", "=A1") else v for v in row] for row in openpyxl_values(path)] == want
    assert cells_of(zs.import_(path)) == [[None, None, None, None, None, None, 5.0], [6.0]]
    # A shared-string cell must still name its string.
    real_books.hand_book(path, [("A1", ' t="s"', "<v></v>")], shared=["x"])
    assert zs.import_(path) is None


def test_formulas_saved_by_openpyxl_import(zs, tmp_path):
    # openpyxl writes a formula without a cached result as <f>..</f><v></v>.
    path = tmp_path / "formulas.xlsx"
    wb = openpyxl.Workbook()
    wb.active.append([1, 2, "=A1+B1", "text"])
    wb.active.append([3, "=SUM(A1:A2)", 4.5, None])
    wb.save(str(path))
    oracle = [list(r) for r in openpyxl.load_workbook(path, data_only=True).active.iter_rows(values_only=True)]
    assert oracle == [[1, 2, None, "text"], [3, None, 4.5, None]]
    assert cells_of(zs.import_(path)) == own_widths(oracle) == [[1.0, 2.0, None, "text"], [3.0, None, 4.5]]


def runtime_days(value):
    """A date, date-time or time as the runtime counts it: days from 1899-12-30."""
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second) / 86400
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    delta = value - datetime.datetime(1899, 12, 30)
    return delta.days + delta.seconds / 86400


@pytest.mark.parametrize("suffix,writer", [(".xlsx", real_books.openpyxl_dated), (".xls", real_books.xlwt_dated)])
@pytest.mark.parametrize("code", [None, 1])
def test_dates_of_1904_books_read_as_those_of_1900_books(zs, tmp_path, suffix, writer, code):
    books = {}
    for system in (1900, 1904):
        path = tmp_path / ("dated_%d%s" % (system, suffix))
        writer(str(path), system == 1904)
        books[system] = zs.import_(path, code=code)
    # The oracles: the file says its system, and the dates are those written.
    assert xlrd.open_workbook(str(tmp_path / ("dated_1904" + suffix))).datemode == 1
    want = [[runtime_days(v) if not isinstance(v, (int, float)) else float(v), i * 1000 + 0.25]
            for i, (v, _) in enumerate(real_books.DATED_ROWS, 1)]
    flat = [v for row in want for v in row]
    for system, table in books.items():
        assert [v for row in cells_of(table) for v in row] == pytest.approx(flat, abs=1e-9), system


# Number formats of every kind, each over the same values, in 1904 books: clock times (no date,
# no [h], [m] or [s]) in the letter cases real books spell their am/pm markers in; elapsed times;
# dates; plain numbers whose letters are quoted, escaped or bracketed.
FORMATS_1904 = [
    ("h:mm", "clock"), ("hh:mm", "clock"), ("h:mm:ss", "clock"), ("hh:mm:ss", "clock"), ("mm:ss", "clock"),
    ("mm:ss.0", "clock"), ("[Red]h:mm", "clock"), ("h:mm;@", "clock"), ('h"h"mm', "clock"),
    ("h:mm AM/PM", "clock"), ("h:mm:ss AM/PM", "clock"), ("h:mm am/pm", "clock"), ("h:mm Am/Pm", "clock"),
    ("h:mm aM/pM", "clock"), ("hh:mm A/P", "clock"), ("hh:mm a/p", "clock"), ("h:mm a/P", "clock"),
    ("hh:mm:ss A/p", "clock"),
    ("[h]:mm:ss", "elapsed"), ("[hh]:mm", "elapsed"), ("[mm]:ss", "elapsed"), ("[ss].0", "elapsed"),
    ("[H]:MM", "elapsed"),
    ("yyyy-mm-dd", "date"), ("d-mmm-yy", "date"), ("m/d/yy h:mm", "date"), ("yyyy-mm-dd hh:mm:ss", "date"),
    ("dd/mm/yyyy", "date"), ("[$-404]e/m/d", "date"), ("mmm d, yyyy", "date"), ("h:mm AM/PM d-mmm", "date"),
    ("0.00", "number"), ("General", "number"), ('0.0" days"', "number"), ("#,##0", "number"),
    ("\\d0", "number"), ("[Red]0.00", "number"), ("0.00E+00", "number"),
]
# Midnight, a quarter day, the last second below a day, a day, a day and a half, a date-time.
VALUES_1904 = [0.0, 0.25, 86399 / 86400, 1.0, 1.5, 40000.75]


def days_1904(value):
    """What openpyxl reads from a 1904 book, in the runtime's count: its date-times from the
    1904 epoch, its times of day and durations as the fraction of days they are."""
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400
    if isinstance(value, datetime.datetime):
        delta = value - datetime.datetime(1899, 12, 30)
        return delta.days + (delta.seconds + delta.microseconds / 1e6) / 86400
    return float(value)


@pytest.mark.parametrize("suffix", [".xlsx", ".xls"])
def test_1904_books_by_number_format(zs, tmp_path, suffix):
    formats = [fmt for fmt, _ in FORMATS_1904]
    # The table's elapsed times are openpyxl's durations.
    assert [kind == "elapsed" for _, kind in FORMATS_1904] == [
        openpyxl.styles.numbers.is_timedelta_format(fmt) for fmt in formats]
    path = tmp_path / ("formatted_1904" + suffix)
    (real_books.openpyxl_formatted if suffix == ".xlsx" else real_books.xlwt_formatted)(str(path), formats,
                                                                                        VALUES_1904)
    if suffix == ".xlsx":
        read = openpyxl_values(path)
        theirs = [[days_1904(v) for v in row] for row in read]
        # openpyxl's own reading of a clock time of a day or more, and of one below.
        row = formats.index("h:mm Am/Pm")
        assert (read[row][1], read[row][5]) == (datetime.time(6, 0), datetime.datetime(2013, 7, 7, 18, 0))
    else:
        book = xlrd.open_workbook(str(path))
        assert book.datemode == 1
        sheet = book.sheet_by_index(0)
        theirs = []
        for r, (fmt, kind) in enumerate(FORMATS_1904):
            row = []
            for c in range(len(VALUES_1904)):
                cell = sheet.cell(r, c)
                # xlrd calls an elapsed time a date as well; openpyxl's reading of it, a
                # duration, is the right one: it counts from no epoch.
                if cell.ctype == xlrd.XL_CELL_DATE and cell.value >= 1 and kind != "elapsed":
                    row.append(days_1904(xlrd.xldate.xldate_as_datetime(cell.value, 1)))
                else:
                    row.append(cell.value)
            theirs.append(row)
    # Both readers take a value below 1 for a time of day whatever its format; under a date's
    # format it is the first day of the 1904 count, and moves as that date does.
    want = [[v + 1462 if kind == "date" and v < 1 else theirs[r][c] for c, v in enumerate(VALUES_1904)]
            for r, (_, kind) in enumerate(FORMATS_1904)]
    got = cells_of(zs.import_(path))
    assert len(got) == len(FORMATS_1904)
    wrong = [(fmt, got[r], want[r]) for r, fmt in enumerate(formats) if got[r] != pytest.approx(want[r], abs=1e-9)]
    assert not wrong, "\n".join("%s: ours %s, want %s" % w for w in wrong)


def test_named_but_missing_shared_strings(zs, tmp_path):
    path = tmp_path / "nosst.xlsx"
    real_books.hand_book(path, [("A1", "", "<v>1</v>"), ("B1", ' t="inlineStr"', "<is><t>x</t></is>")],
                         name_shared=True)
    assert openpyxl_values(path) == [[1, "x"]]
    assert xlrd.open_workbook(str(path)).sheet_by_index(0).row_values(0) == [1.0, "x"]
    assert cells_of(zs.import_(path)) == [[1.0, "x"]]
    # A cell that names a shared string still needs the part.
    real_books.hand_book(path, [("A1", "", "<v>1</v>"), ("B1", ' t="s"', "<v>0</v>")], name_shared=True)
    assert zs.import_(path) is None
    # A missing styles part is no matter either, in a 1904 book too.
    real_books.hand_book(path, [("A1", "", "<v>1</v>")], styles=False, date1904=True)
    assert cells_of(zs.import_(path)) == [[1.0]]


def repacked(path, out, extra=(), replace=None):
    """The package at path written again to out, its parts replaced by those in replace and the
    entries of extra (name, text) appended, duplicate names included."""
    replace = replace or {}
    with zipfile.ZipFile(path) as z:
        parts = [(n, replace.get(n, z.read(n))) for n in z.namelist()]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of a duplicate name, and writes it
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in list(parts) + list(extra):
                z.writestr(name, data)


def one_cell_sheet(value):
    return ('<worksheet %s><sheetData><row r="1"><c r="A1"><v>%s</v></c></row></sheetData></worksheet>' %
            (real_books.NS, value))


@pytest.mark.parametrize("twice", ["xl/worksheets/sheet1.xml", "_rels/.rels", "xl/styles.xml"])
def test_part_name_held_twice_refuses_the_book(zs, tmp_path, capfd, twice):
    """Python's zipfile (openpyxl) reads the last of two equal names, the first was read here: a
    package that holds a name twice, byte for byte, is refused with the import's line."""
    base = tmp_path / "base.xlsx"
    real_books.hand_book(base, [("A1", "", "<v>1</v>")])
    path = tmp_path / "twice.xlsx"
    with zipfile.ZipFile(base) as z:
        copy = z.read(twice)
    second = one_cell_sheet(2) if twice.endswith("sheet1.xml") else copy
    repacked(base, path, extra=[(twice, second)])
    with zipfile.ZipFile(path) as z:
        assert [i.filename for i in z.infolist()].count(twice) == 2
    if twice.endswith("sheet1.xml"):
        assert openpyxl_values(path) == [[2]]
    capfd.readouterr()
    assert zs.import_(path) is None
    assert capfd.readouterr().err == (
        "*** ZOL_ImportObjExcel %s error the package holds part %s twice! ***\n" % (path, twice))


# Parts are found without regard to ASCII case, so names that differ in it only are one part
# held twice: (name of the book's part, its other spelling, whether that spelling is stored
# first). The line names the entry stored first.
CASE_TWINS = [
    ("xl/worksheets/sheet1.xml", "XL/WORKSHEETS/SHEET1.XML", True),
    ("xl/worksheets/sheet1.xml", "XL/WORKSHEETS/SHEET1.XML", False),
    ("xl/worksheets/sheet1.xml", "xl/workSheets/sheet1.xml", True),  # one segment, mixed
    ("[Content_Types].xml", "[content_types].xml", True),  # sorts before every other name
    ("[Content_Types].xml", "[CONTENT_TYPES].XML", False),
    ("_rels/.rels", "_RELS/.rels", True),
    ("xl/_rels/workbook.xml.rels", "xl/_rels/Workbook.xml.rels", False),
    ("xl/workbook.xml", "XL/workbook.xml", True),
    ("xl/sharedStrings.xml", "xl/sharedstrings.xml", True),
    ("xl/sharedStrings.xml", "XL/SHAREDSTRINGS.XML", False),
]


def twin_part(name, base):
    """What the other spelling holds: the sheet and the shared strings other cells, the other
    parts their own bytes again."""
    if name.endswith("sheet1.xml"):
        return one_cell_sheet(2).replace("</c></row>", '</c><c r="B1" t="s"><v>0</v></c></row>').encode()
    if name.endswith("sharedStrings.xml"):
        return ('<sst %s count="1" uniqueCount="1"><si><t>two</t></si></sst>' % real_books.NS).encode()
    with zipfile.ZipFile(base) as z:
        return z.read(name)


def with_entries(base, out, entries):
    """The package at base written again to out with entries (place, name, bytes) put in at
    their places in its list of entries."""
    with zipfile.ZipFile(base) as z:
        parts = [(n, z.read(n)) for n in z.namelist()]
    for at, name, data in sorted(entries, key=lambda e: -e[0]):
        parts.insert(at, (name, data))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)


@pytest.mark.parametrize("part,twin,twin_first", CASE_TWINS)
def test_part_names_equal_but_for_case_refuse_the_book(zs, tmp_path, capfd, part, twin, twin_first):
    base = tmp_path / "base.xlsx"
    real_books.hand_book(base, [("A1", "", "<v>1</v>"), ("B1", ' t="s"', "<v>0</v>")], shared=["one"])
    with zipfile.ZipFile(base) as z:
        at = z.namelist().index(part)
    path = tmp_path / "case.xlsx"
    with_entries(base, path, [(at if twin_first else at + 1, twin, twin_part(part, base))])
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
    assert names.index(twin) == (names.index(part) - 1 if twin_first else names.index(part) + 1)
    if part.endswith(("sheet1.xml", "sharedStrings.xml")):
        # openpyxl looks for the spelling the relationships give: its cells are not the first
        # entry's when that is the other spelling.
        assert openpyxl_values(path) == [[1, "one"]]
    # Directly and through the import manager.
    for code in (None, 1):
        capfd.readouterr()
        assert zs.import_(path, code=code) is None
        assert capfd.readouterr().err == "*** ZOL_ImportObjExcel %s error the package holds part %s twice! ***\n" % (
            path, twin if twin_first else part)


# Names that differ by more than ASCII case are parts of their own: another letter, a
# character beside the letters whose code differs by the same bit ('@' and '`' before 'A' and
# 'a', '[' and '{' after 'Z' and 'z'), and letters beyond ASCII, which are not folded.
@pytest.mark.parametrize("names,twice", [
    (("XL/WORKSHEETS/SHEET2.XML",), None),
    (("xl/media/@.bin", "xl/media/`.bin"), None),
    (("xl/media/[.bin", "xl/media/{.bin"), None),
    (("xl/media/\u00e9.bin", "xl/media/\u00c9.bin"), None),
    (("xl/media/\u0434.bin", "xl/media/\u0414.bin"), None),
    (("xl/media/A.bin", "xl/media/a.bin"), "xl/media/A.bin"),
    (("xl/media/z.bin", "xl/media/Z.bin"), "xl/media/z.bin"),
])
def test_names_that_fold_apart_are_parts_of_their_own(zs, tmp_path, capfd, names, twice):
    base = tmp_path / "base.xlsx"
    real_books.hand_book(base, [("A1", "", "<v>1</v>")])
    path = tmp_path / "apart.xlsx"
    with_entries(base, path, [(99, n, one_cell_sheet(2).encode()) for n in names])
    capfd.readouterr()
    if twice is None:
        assert cells_of(zs.import_(path)) == [[1.0]]
        assert capfd.readouterr().err == ""
    else:
        assert zs.import_(path) is None
        assert capfd.readouterr().err == (
            "*** ZOL_ImportObjExcel %s error the package holds part %s twice! ***\n" % (path, twice))


def test_first_of_two_equal_relationship_ids_names_the_sheet(zs, tmp_path):
    """A workbook whose relationships give one id to two worksheets: the sheet is the first
    (openpyxl's reading), by default and by number."""
    base = tmp_path / "base.xlsx"
    real_books.hand_book(base, [("A1", "", "<v>1</v>")])
    path = tmp_path / "ids.xlsx"
    both = [("rId1", "worksheet", "worksheets/sheet1.xml"), ("rId1", "worksheet", "worksheets/sheet2.xml"),
            ("rId2", "styles", "styles.xml")]
    repacked(base, path, extra=[("xl/worksheets/sheet2.xml", one_cell_sheet(2))],
             replace={"xl/_rels/workbook.xml.rels": real_books.rels(both).encode()})
    assert openpyxl_values(path) == [[1]]
    assert cells_of(zs.import_(path)) == [[1.0]]
    assert cells_of(zs.import_(path, sheet=1)) == [[1.0]]
    # The other order reads the other part: the sheet follows the relationships, not the names.
    repacked(base, path, extra=[("xl/worksheets/sheet2.xml", one_cell_sheet(2))],
             replace={"xl/_rels/workbook.xml.rels": real_books.rels([both[1], both[0], both[2]]).encode()})
    assert openpyxl_values(path) == [[2]]
    assert cells_of(zs.import_(path)) == [[2.0]]
    assert cells_of(zs.import_(path, sheet=1)) == [[2.0]]


def test_refused_xls_imports_print_their_line(zs, openpyxl_book, xlwt_book, tmp_path, capfd):
    xlsm = tmp_path / "book.xlsm"
    xlsm.write_bytes(openpyxl_book.read_bytes())
    broken = tmp_path / "broken.xls"
    broken.write_bytes(xlwt_book.read_bytes()[:700])
    cases = [(xlsm, None), (xlwt_book, 3), (xlwt_book, 10000), (broken, None), (tmp_path / "none.xls", None),
             (openpyxl_book, 4), (xlwt_book, -1), (xlwt_book, 10001)]
    for path, sheet in cases:
        capfd.readouterr()
        assert zs.import_(path, sheet=sheet) is None
        err = capfd.readouterr().err
        assert err.startswith("*** ZOL_ImportObjExcel %s error " % path) and err.endswith("! ***\n"), (path, sheet)
    # The last sheet number that is one still reads.
    assert first_cell(zs.import_(xlwt_book, sheet=2)) == "sheet2"


def xls_with_cell_record(src, dst, ids, at, value, fmt):
    """A copy of an xls book whose first cell record of the ids given has the field at body offset
    at rewritten (struct format fmt), the stream's length unchanged."""
    dst.write_bytes(src.read_bytes())
    ole = olefile.OleFileIO(str(dst), write_mode=True)
    data = bytearray(ole.openstream("Workbook").read())
    pos = 0
    while True:
        rid, n = struct.unpack_from("<HH", data, pos)
        if rid in ids:
            struct.pack_into(fmt, data, pos + 4 + at, value)
            break
        pos += 4 + n
    ole.write_stream("Workbook", bytes(data))
    ole.close()


# A sheet that the xls reader refuses while reading it, and the line it prints.
REFUSED_XLS_SHEETS = [("sst", (0x00FD,), 6, 2, "<I", "damaged cell record"),
                      ("column", (0x0203, 0x027E), 2, 256, "<H", "cell beyond the sheet")]


@pytest.mark.parametrize("name,ids,at,value,fmt,why", REFUSED_XLS_SHEETS, ids=[c[0] for c in REFUSED_XLS_SHEETS])
def test_refused_xls_sheet_prints_its_line(zs, tmp_path, capfd, name, ids, at, value, fmt, why):
    src, path = tmp_path / "sound.xls", tmp_path / "damaged.xls"
    wb = xlwt.Workbook()
    ws = wb.add_sheet("sheet1")
    ws.write(0, 0, "x")
    ws.write(0, 1, "y")
    ws.write(1, 0, math.pi)
    wb.save(str(src))
    assert cells_of(zs.import_(src)) == [["x", "y"], [math.pi]]
    # The edit lands where it was meant to: the shared string index the first past the table (it
    # holds "x" and "y"), the column the first past the format's 256.
    xls_with_cell_record(src, path, ids, at, value, fmt)
    assert [c for c in real_books.biff_cells(path) if c[0] in ids][0][2] == (256 if name == "column" else 0)
    capfd.readouterr()
    assert zs.import_(path) is None
    assert capfd.readouterr().err == "*** ZOL_ImportObjExcel %s error %s! ***\n" % (path, why)


def test_compound_streams_ending_mid_sector(zs, capfd):
    """A root mini stream of the stream's own size (not whole mini sectors) reads as xlrd reads
    it; one too short for its stream is refused, and the line names that, not a missing stream."""
    docs = os.path.join(os.environ["ZOL_TEST_DATA"], "docs")
    path = os.path.join(docs, "short_root.xls")
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    want = [[None if v == "" else v for v in sh.row_values(r)] for r in range(sh.nrows)]
    assert cells_of(zs.import_(path)) == own_widths(want)
    cut = os.path.join(docs, "short_root_cut.xls")
    capfd.readouterr()
    assert zs.import_(cut) is None
    assert capfd.readouterr().err == (
        "*** ZOL_ImportObjExcel %s error not an xls workbook: mini sector outside the mini stream! ***\n" % cut)


# ---- parts in UTF-16, ISO date cells, sparse sheets

UTF16_CELLS = [("A1", "", "<v>41.5</v>"), ("B1", ' t="s"', "<v>0</v>"), ("C1", ' t="s"', "<v>1</v>"),
               ("D1", ' t="inlineStr"', "<is><t>行内 inline</t></is>"), ("A2", ' t="b"', "<v>1</v>"),
               ("B2", ' t="s"', "<v>2</v>"), ("C2", ' s="1"', "<v>-7</v>")]


@pytest.mark.parametrize("little", [True, False], ids=["le", "be"])
@pytest.mark.parametrize("bom", [True, False], ids=["bom", "declared"])
def test_parts_in_utf16_read_as_openpyxl_reads_them(zs, tmp_path, little, bom):
    src, path = tmp_path / "utf8.xlsx", tmp_path / "utf16.xlsx"
    real_books.hand_book(src, UTF16_CELLS, shared=["共享文本", "a&amp;b &lt;c&gt;", "x" * 70000 + "尾"])
    real_books.utf16_book(src, path, little, bom)
    # The oracle reads the byte-order mark; a part that has only its declaration is the same
    # book as the UTF-8 one it was made from.
    want = openpyxl_values(path if bom else src)
    assert want[0][:2] == [41.5, "共享文本"] and len(want[1][1]) == 70001
    assert cells_of(zs.import_(path)) == own_widths(want)


ISO_VALUES = [datetime.datetime(2021, 12, 31, 23, 44, 51), datetime.time(23, 44, 51, 894000),
              datetime.date(2021, 12, 31), datetime.date(1900, 1, 1), datetime.date(1900, 2, 28),
              datetime.date(1900, 3, 1), datetime.date(1899, 12, 30), datetime.datetime(1899, 12, 29, 12, 0),
              datetime.date(1800, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.time(0, 0),
              datetime.datetime(2024, 2, 29, 0, 0, 0, 1000)]


def test_iso_date_cells_read_as_openpyxl_reads_them(zs, tmp_path):
    path = tmp_path / "iso.xlsx"
    real_books.iso_dated(path, ISO_VALUES)
    with zipfile.ZipFile(path) as z:
        assert z.read("xl/worksheets/sheet1.xml").count(b't="d"') == len(ISO_VALUES)
    read = openpyxl_values(path)[0]
    assert [type(v) for v in read] == [type(v) for v in ISO_VALUES]
    want = [to_excel(v) for v in read]
    assert want[:2] == [pytest.approx(44561.98948, abs=1e-5), pytest.approx(0.98949, abs=1e-5)]
    assert cells_of(zs.import_(path)) == [want]


# Texts of d cells at the edges of the forms: the last legal ones read as the oracle's parser
# reads them; the first illegal ones keep their text.
ISO_LEGAL = ["2024-02-29", "2021-12-31T23:59:59", "2021-12-31Z", "2021-12-31T00:00Z", "T12:00", "23:59:59.999",
             "0001-01-01", "9999-12-31", "12:30", "2021-12-01T08:00:00.5"]
ISO_ILLEGAL = ["2021-02-29", "2021-13-01", "2021-00-10", "2021-12-32", "0000-01-01", "24:00", "12:60", "23:59:60",
               "2021-1-05", "31.12.2021", "yesterday", "2021-12-31 23:44", "2021-12-31T", "T", "12:00+08:00",
               "12:00:00.", " 2021-12-31", "2021-12-31ZZ"]


def test_iso_date_cells_at_the_edges_of_their_forms(zs, tmp_path):
    path = tmp_path / "edges.xlsx"
    texts = ISO_LEGAL + ISO_ILLEGAL
    real_books.hand_book(path, [("%s1" % openpyxl.utils.get_column_letter(i), ' t="d"', "<v>%s</v>" % t)
                                for i, t in enumerate(texts, 1)])
    want = [to_excel(from_ISO8601(t)) for t in ISO_LEGAL] + ISO_ILLEGAL
    assert cells_of(zs.import_(path)) == [want]


@pytest.mark.parametrize("last", [700000, 1048576])
def test_sparse_sheets_read_as_openpyxl_reads_them(zs, tmp_path, last):
    path = tmp_path / "sparse.xlsx"
    real_books.sparse(path, ["A1", "A%d" % last])
    assert path.stat().st_size < 10000
    ws = openpyxl.load_workbook(path).active
    assert {k: c.value for k, c in ws._cells.items()} == {(1, 1): 1, (last, 1): 2}
    # Rows without a value make no row of the table.
    assert cells_of(zs.import_(path)) == [[1.0], [2.0]]


def test_sheet_beyond_its_budget_says_why(zs, tmp_path, capfd):
    # One long shared text copied into every cell's value: 1,000 copies fit what the file's size
    # admits, 5,000 do not.
    path = tmp_path / "copies.xlsx"
    for rows, fits in ((1000, True), (5000, False)):
        real_books.hand_book(path, [("A%d" % r, ' t="s"', "<v>0</v>") for r in range(1, rows + 1)],
                             shared=["x" * 30000])
        capfd.readouterr()
        got = zs.import_(path)
        err = capfd.readouterr().err
        if fits:
            assert len(got) == rows and got[rows - 1][0] == "x" * 30000
        else:
            assert got is None
            assert err == "*** ZOL_ImportObjExcel %s error sheet too large: it needs more than its file's size " \
                          "admits! ***\n" % path


# ---- a sheet is sized by the cells that hold values

def last_columns(cells):
    """The column of the last value of each row of {(row, col): value}."""
    last = {}
    for r, c in cells:
        last[r] = max(last.get(r, c), c)
    return last


def laid_out(cells, base):
    """The table the import makes of a sheet's values {(row, col): value} (counted from base, as
    the oracle counts): a row for each row that holds a value, in order, from 0; each up to its
    own last value, nil where the sheet holds none before it."""
    order = {r: i for i, r in enumerate(sorted({r for r, _ in cells}))}
    last = last_columns(cells)
    table = {i: dict.fromkeys(range(last[r] - base + 1)) for r, i in order.items()}
    for (r, c), v in cells.items():
        table[order[r]][c - base] = v
    return table


def openpyxl_cells(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    return {k: c.value for k, c in ws._cells.items() if c.value is not None}


def xlrd_cells(path):
    sh = xlrd.open_workbook(str(path)).sheet_by_index(0)
    return {(r, c): sh.cell_value(r, c) for r in range(sh.nrows) for c in range(sh.row_len(r))
            if sh.cell_type(r, c) not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)}


# (row, col) from 0 of the formatted cell without a value; IV300 read before, IV20000 did not.
FAR_BLANKS = [(299, 255), (19999, 255), (65535, 255), (65535, 0)]


@pytest.mark.parametrize("mulblank", [False, True], ids=["blank", "mulblank"])
@pytest.mark.parametrize("where", FAR_BLANKS, ids=["IV300", "IV20000", "IV65536", "A65536"])
def test_far_blank_xls_cell_sizes_nothing(zs, tmp_path, where, mulblank):
    path = tmp_path / "blank.xls"
    real_books.xls_far_blank(path, *where, mulblank=mulblank)
    # The record is in the file, where it was put; xlrd sees it when asked for formats.
    assert any(rid == (0x00BE if mulblank else 0x0201) and r == where[0] and first <= where[1] <= last
               for rid, r, first, last in real_books.biff_cells(path))
    assert xlrd.open_workbook(str(path), formatting_info=True).sheet_by_index(0).nrows == where[0] + 1
    want = xlrd_cells(path)
    assert want == {(0, 0): 1.0, (1, 0): "x"}
    for flags in ({}, {"single": True}, {"index": True}):
        got = zs.import_(path, **flags)
        if flags.get("single"):
            assert got == {0: 1.0, 1: "x"}
        elif flags.get("index"):
            assert got == {1: {}, "x": {}}
        else:
            assert got == laid_out(want, 0) == {0: {0: 1.0}, 1: {0: "x"}}


def test_far_styled_xlsx_cell_sizes_nothing(zs, tmp_path):
    # The twin of the xls blank: a styled cell without a value at XFD1048576, and one at XFD1 in a
    # row of values.
    path = tmp_path / "styled.xlsx"
    real_books.hand_book(path, [("A1", "", "<v>1</v>"), ("XFD1", ' s="1"', ""),
                                ("A2", ' t="inlineStr"', "<is><t>x</t></is>"), ("XFD1048576", ' s="1"', "")])
    assert openpyxl.load_workbook(path).worksheets[0].max_column == 16384
    want = openpyxl_cells(path)
    assert want == {(1, 1): 1, (2, 1): "x"}
    assert zs.import_(path) == laid_out(want, 1) == {0: {0: 1.0}, 1: {0: "x"}}


# Values far apart in both directions, as spreadsheet programs write a sheet with a far cell
# in each direction: each row of the table as wide as its own last value.
SPARSE_BOTH = [["A1", "XFD1048576"], ["A1", "A1048576", "XFD1"], ["B3", "XFD70000", "C1048576"]]


@pytest.mark.parametrize("refs", SPARSE_BOTH, ids=["corners", "edges", "three"])
def test_sparse_xlsx_in_both_directions(zs, tmp_path, refs):
    path = tmp_path / "sparse.xlsx"
    real_books.sparse(path, refs)
    assert path.stat().st_size < 10000
    want = openpyxl_cells(path)
    assert sorted(want.values()) == list(range(1, len(refs) + 1))
    assert zs.import_(path) == laid_out(want, 1)


@pytest.mark.parametrize("cells", [[(0, 0), (65535, 255)], [(0, 0), (65535, 0), (0, 255)], [(2, 1), (40000, 255)]],
                         ids=["corners", "edges", "two"])
def test_sparse_xls_in_both_directions(zs, tmp_path, cells):
    path = tmp_path / "sparse.xls"
    real_books.xls_sparse(path, cells)
    assert path.stat().st_size < 10000
    want = xlrd_cells(path)
    assert sorted(want.values()) == list(range(1, len(cells) + 1))
    assert zs.import_(path) == laid_out(want, 0)
    # One column: each row of the sheet up to the last value, nil where column A holds none.
    last = max(r for r, _ in want)
    assert zs.import_(path, single=True) == {r: want.get((r, 0)) for r in range(last + 1)}


# Books of a number in column A of each row (r + 0.5 in row r) and a text far to the right in the
# first row: (rows, the text's column from 1, format). Each was refused while every row of the
# table took the width of the far text.
FAR_TEXT_BOOKS = [(50, 16384, ".xlsx"), (1000, 703, ".xlsx"), (5000, 256, ".xlsx"), (5000, 256, ".xls")]


def far_text_book(path, rows, col):
    if str(path).endswith(".xlsx"):
        wb = openpyxl.Workbook()
        ws = wb.active
        for r in range(1, rows + 1):
            ws.cell(row=r, column=1, value=r + 0.5)
        ws.cell(row=1, column=col, value="far")
    else:
        wb = xlwt.Workbook()
        ws = wb.add_sheet("sheet1")
        for r in range(1, rows + 1):
            ws.write(r - 1, 0, r + 0.5)
        ws.write(0, col - 1, "far")
    wb.save(str(path))


def header_key(v):
    return "" if v is None else (int(v) if isinstance(v, float) else v)


@pytest.mark.parametrize("rows,col,suffix", FAR_TEXT_BOOKS, ids=lambda v: str(v))
def test_a_far_value_sizes_its_own_row(zs, tmp_path, rows, col, suffix):
    path = tmp_path / ("far" + suffix)
    far_text_book(path, rows, col)
    base = 1 if suffix == ".xlsx" else 0
    want = openpyxl_cells(path) if suffix == ".xlsx" else xlrd_cells(path)
    assert len(want) == rows + 1 and want[(base, col - 1 + base)] == "far"
    assert zs.import_(path) == laid_out(want, base)
    # With the header row every row holds every column's key, the empty cells' "" once; the later
    # of columns that share a key gives its value.
    first = [header_key(want.get((base, base + c))) for c in range(col)]
    table = {}
    for r in range(base + 1, base + rows):
        row = table[r - base - 1] = {}
        for c, k in enumerate(first):
            row[k] = want.get((r, base + c))
    assert zs.import_(path, header=True) == table
    assert set(table[0]) == {1, "", "far"}
    # With the index column a row holds the cells after it, up to its last value.
    table = {}
    last = last_columns(want)
    for (r, c), v in want.items():
        if c == base:
            table[int(v)] = {k - base - 1: want.get((r, k)) for k in range(base + 1, last[r] + 1)}
    assert zs.import_(path, index=True) == table
    assert len(table[1]) == col - 1 and table[2] == {}


def wide_rows(path, rows):
    """Rows far apart (every 1,000th row of an xlsx sheet, every 30th of an xls one), each a
    value in column A and one in the sheet's last column: each row of the table is as wide as
    the sheet, and the sheet spans far more rows than it holds."""
    if str(path).endswith(".xlsx"):
        real_books.hand_book(path, [cell for r in range(1, rows + 1)
                                    for cell in (("A%d" % (r * 1000), "", "<v>%d</v>" % r),
                                                 ("XFD%d" % (r * 1000), "", "<v>-%d</v>" % r))])
    else:
        real_books.xls_sparse(path, [cell for r in range(rows) for cell in ((r * 30, 0), (r * 30, 255))])


# The last number of such rows whose table fits what the file's size admits (64 units a byte and
# 48 MiB): each entry of a row costs its grid cell (16), its value (16) and two nodes of its row
# table (2 x 44: a table doubles as its last free node fills), 120 units, and each row its table's
# record (128). So 25 rows of 16,384 entries (a 2 KB file: 25 x 1,966,208 of 50,468,224 units) and
# 1,816 rows of 256 (a 92 KB file: 1,816 x 30,848 of 56,229,888, the rest spent by the list of its
# cells and the table of rows) read, and one row more is refused: the empty rows between cost
# nothing.
WIDE_EDGE = {"xlsx": 25, "xls": 1816}


@pytest.mark.parametrize("suffix", sorted(WIDE_EDGE))
def test_sheets_too_large_at_the_edge_refused_with_the_import_line(zs, tmp_path, capfd, suffix):
    path = tmp_path / ("wide." + suffix)
    last = WIDE_EDGE[suffix]
    wide_rows(path, last)
    want = openpyxl_cells(path) if suffix == "xlsx" else xlrd_cells(path)
    assert len(want) == 2 * last
    assert zs.import_(path) == laid_out(want, 1 if suffix == "xlsx" else 0)
    wide_rows(path, last + 1)
    capfd.readouterr()
    assert zs.import_(path) is None
    err = capfd.readouterr().err
    assert err.startswith("*** ZOL_ImportObjExcel %s error sheet too large" % path) and err.endswith("! ***\n"), err


def test_chart_sheet_first_reads_the_first_worksheet(zs, tmp_path, capfd):
    path = tmp_path / "chart.xlsx"
    real_books.hand_book(path, [("A1", "", "<v>1</v>"), ("B1", ' t="inlineStr"', "<is><t>x</t></is>"),
                                ("A2", "", "<v>2.5</v>")], chart_first=True)
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Chart1", "S"] and [ws.title for ws in wb.worksheets] == ["S"]
    want = [list(r) for r in wb.worksheets[0].iter_rows(values_only=True)]
    assert want == [[1, "x"], [2.5, None]]
    want = own_widths(want)
    assert cells_of(zs.import_(path)) == want
    # Named, the worksheet reads too; the chart tab itself is still no worksheet.
    buf, arg = name_arg("S")
    assert cells_of(zs.import_(path, sheet=arg)) == want
    capfd.readouterr()
    assert zs.import_(path, sheet=1) is None
    assert capfd.readouterr().err == "*** ZOL_ImportObjExcel %s error no such worksheet! ***\n" % path
    assert cells_of(zs.import_(path, sheet=2)) == want
