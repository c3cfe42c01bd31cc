"""Narrow texts holding GB18030 four-byte forms (lead 0x81-0xFE, digit, lead, digit) and two-byte
codes GBK lacks, exported to xls and xlsx: each form is written as its character (a surrogate pair
in UTF-16 above U+FFFF), each such two-byte code as the character GB18030 has there, two-byte GBK
characters as before, and a form without a character or cut short is left out whole, its digits
with it. Read back with xlrd, openpyxl and the strict BIFF reader
(tests/tools/biff_strict.py); the texts expected are what Python's gb18030 codec reads."""
import ctypes

import openpyxl
import pytest
import xlrd

import biff_strict
from test_sheets import Sheets
from test_xls_write_strict import ROW_ONE, check_book, grid
from value_capi import vp


@pytest.fixture(scope="module")
def zs():
    import pyZOL

    return Sheets(pyZOL.__file__)


def narrow(b):
    """A str that the value stream writes as exactly these narrow bytes."""
    s = b.decode("gbk", "surrogateescape")
    assert s.encode("gbk", "surrogateescape") == b
    return s


def linear(b):
    return (((b[0] - 0x81) * 10 + b[1] - 0x30) * 126 + b[2] - 0x81) * 10 + b[3] - 0x30


def form(n):
    """The four-byte form of linear number n."""
    n, d3 = divmod(n, 10)
    n, l2 = divmod(n, 126)
    l1, d1 = divmod(n, 10)
    return bytes([0x81 + l1, 0x30 + d1, 0x81 + l2, 0x30 + d3])


# (case, narrow bytes, the bytes Python's codec reads the expected text from: the narrow bytes
# without the forms that have no character or are cut short; None when they are the same)
CASES = [
    ("U+20000", b"\x95\x32\x82\x36", None),
    ("U+00DF", b"\x81\x30\x89\x38", None),
    ("U+0080, the first form, inside a..b", b"a\x81\x30\x81\x30b", None),
    ("U+FFFF, the last form of the BMP range", b"x\x84\x31\xa4\x39", None),
    ("the first form after it has no character", b"x\x84\x31\xa5\x30y", b"xy"),
    ("U+10000, the first supplementary form", b"x\x90\x30\x81\x30", None),
    ("U+10FFFF, the last one", b"x\xe3\x32\x9a\x35", None),
    ("the form after it has none", b"x\xe3\x32\x9a\x36y", b"xy"),
    ("nor has the highest form", b"x\xfe\x39\xfe\x39y", b"xy"),
    ("a form at the end of the text", b"\xd6\xd0\x81\x35\xf4\x37", None),
    ("a form cut to lead and digit at the end", b"ab\x81\x30", b"ab"),
    ("a form cut after its second lead", b"ab\x81\x30\x81", b"ab"),
    ("lead and digit before a two-byte character", b"a\x81\x30\x81\x41b", b"a\x81\x41b"),
    ("a two-byte character whose trail is a lead", b"\xb0\x81\x30\x81\x30", b"\xb0\x81\x30"),
    ("mixed with two-byte GBK", b"\xd6\xd0\x95\x32\x82\x36\xce\xc4\x81\x30\x89\x38z", None),
]


def expected(raw, oracle):
    return (raw if oracle is None else oracle).decode("gb18030")


def package_form(text):
    """What openpyxl shows of a text: U+FFFE and U+FFFF are no XML characters and stand in the
    package as its escapes, which openpyxl leaves as written."""
    return text.replace("\ufffe", "_xFFFE_").replace("\uffff", "_xFFFF_")


def export_column(zs, path, texts):
    assert zs.export([{"t": narrow(t)} for t in texts], path, header=False, index=False)


def xls_column(path, rows):
    """The texts of column 0 as xlrd and the strict reader see them; they must agree."""
    book = check_book(path, grid([[v] for v in rows]))
    sh = xlrd.open_workbook(str(path)).sheet_by_index(0)
    return [sh.cell_value(r, 0) for r in range(sh.nrows)], book


def xlsx_column(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    return [row[0] for row in ws.iter_rows(values_only=True)]


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_four_byte_forms_written_as_their_characters(zs, tmp_path, suffix):
    want = [expected(raw, oracle) for _, raw, oracle in CASES]
    path = tmp_path / ("forms" + suffix)
    export_column(zs, path, [raw for _, raw, _ in CASES])
    if suffix == ".xls":
        got, _ = xls_column(path, want)
    else:
        got, want = xlsx_column(path), [package_form(t) for t in want]
    bad = [(case, g, w) for (case, _, _), g, w in zip(CASES, got, want) if g != w]
    assert not bad
    assert len(got) == len(want)


BMP_FORMS = linear(b"\x84\x31\xa4\x39") + 1
SUPPLEMENTARY = linear(b"\x90\x30\x81\x30")


def every_form_text():
    """Every four-byte form of the BMP range, and the supplementary ones at the ends of their range
    and around each plane's start, in cells of at most 8000 forms (16000 UTF-16 units)."""
    forms = [form(n) for n in range(BMP_FORMS)]
    last = SUPPLEMENTARY + 0x10FFFF - 0x10000
    for plane in range(1, 17):
        at = SUPPLEMENTARY + (plane - 1) * 0x10000
        forms += [form(n) for n in range(max(SUPPLEMENTARY, at - 3), min(last, at + 3))]
    forms.append(form(last))
    return [b"".join(forms[i:i + 8000]) for i in range(0, len(forms), 8000)]


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_every_form_of_the_bmp_range(zs, tmp_path, suffix):
    texts = every_form_text()
    want = [t.decode("gb18030") for t in texts]
    assert "".join(want).count("\uffff") == 1
    path = tmp_path / ("every" + suffix)
    export_column(zs, path, texts)
    if suffix == ".xls":
        got, _ = xls_column(path, want)
    else:
        got, want = xlsx_column(path), [package_form(t) for t in want]
    assert [len(g) for g in got] == [len(w) for w in want]
    bad = [(i, hex(ord(g)), hex(ord(w))) for i, (g, w) in enumerate(zip("".join(got), "".join(want))) if g != w]
    assert not bad[:10]


def gbk_characters():
    """Every two-byte code Python's gbk codec reads as a character, with that character."""
    out = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            code = bytes([lead, trail])
            try:
                out.append((code, code.decode("gbk")))
            except UnicodeDecodeError:
                pass
    return out


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_two_byte_characters_between_forms_keep_their_mapping(zs, tmp_path, suffix):
    # Each GBK character followed by U+0080's form: the stretches between forms are converted as
    # GBK ever was, and no trail byte (0x81..0xFE among them) is taken for a form's lead.
    chars = gbk_characters()
    assert len(chars) == 21791
    texts, want = [], []
    for i in range(0, len(chars), 5000):
        part = chars[i:i + 5000]
        texts.append(b"".join(code + b"\x81\x30\x81\x30" for code, _ in part))
        want.append("".join(ch + "\x80" for _, ch in part))
    path = tmp_path / ("gbk" + suffix)
    export_column(zs, path, texts)
    got = xls_column(path, want)[0] if suffix == ".xls" else xlsx_column(path)
    bad = [(i, g, w) for i, (g, w) in enumerate(zip("".join(got), "".join(want))) if g != w]
    assert not bad[:10]
    assert got == want


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_a_cell_holds_32767_units_of_pairs(zs, tmp_path, suffix):
    # Characters above U+FFFF count two units each towards the cell's 32,767.
    pairs = b"\x95\x32\x82\x36" * 16383
    path = tmp_path / ("full" + suffix)
    export_column(zs, path, [pairs + b"a"])
    want = [(pairs + b"a").decode("gb18030")]
    assert (xls_column(path, want)[0] if suffix == ".xls" else xlsx_column(path)) == want
    over = tmp_path / ("over" + suffix)
    assert not zs.export([{"t": narrow(pairs + b"\x90\x30\x81\x30")}], over, header=False, index=False)


@pytest.mark.parametrize("room", range(3, 10))
def test_surrogate_pairs_stay_whole_across_continue(zs, tmp_path, room):
    # The first string leaves `room` bytes in the SST record: a pair of the next string (four
    # bytes) goes whole into the record or whole into the next; so does the head (three bytes)
    # with its first pair: in the record from 7 bytes on, below that in the next, never alone at
    # the record's end (the strict reader refuses that). xlrd decodes each record's piece of a
    # string on its own.
    first = b"a" * (ROW_ONE - room)
    pairs = b"\x95\x32\x82\x36" * 6000
    odd = b"\xd6\xd0" + pairs  # one unit ahead: the next record's end falls inside a pair
    texts = [first, pairs, odd, b"z"]
    want = [t.decode("gb18030") for t in texts]
    path = tmp_path / "pairs.xls"
    export_column(zs, path, texts)
    got, book = xls_column(path, want)
    assert got == want
    assert book.sst == want
    assert book.sst_heads[:2] == [0, 0 if room >= 7 else 1]


def test_xlsx_sheet_picked_by_a_name_with_four_byte_forms(zs, tmp_path):
    # The name argument is narrow text: found only when read as the package's UTF-8 name.
    path = tmp_path / "named.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "first"
    wb.active["A1"] = "wrong sheet"
    named = wb.create_sheet("\U00020000\u00dfx")
    named["A1"] = "picked"
    wb.create_sheet("2608x")["A1"] = "the digits' sheet"
    wb.save(path)
    buf = ctypes.create_string_buffer(b"\x95\x32\x82\x36\x81\x30\x89\x38x")
    got = zs.import_(path, sheet=ctypes.cast(buf, vp))
    assert got is not None and got[0][0] == "picked"


# Two-byte codes GB18030 has and GBK lacks (the euro sign A2E3, the user-defined areas, A6D9,
# A8BC, FE50-FEA0, ...): each is written as the character Python's gb18030 codec reads, and the
# characters around it are left as they are.
TWO_BYTE_TEXTS = [
    b"price \xa2\xe35",
    b"\xa2\xe3\xa1\xa4\xa1\xaa",
    b"\xfe\x59",
    b"\xa6\xd9x",
    b"\xa8\xbc\xd6\xd0",
]


def every_two_byte_code():
    return [bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF) if trail != 0x7F]


def every_two_byte_code_text():
    """Every two-byte code between ASCII characters and again before a GBK character (中), in cells
    of 2000 codes (10000 UTF-16 units)."""
    codes = every_two_byte_code()
    return [b"".join(b"a" + c + b"b" + c + b"\xd6\xd0" for c in codes[i:i + 2000])
            for i in range(0, len(codes), 2000)]


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_every_two_byte_code_written_as_gb18030_reads_it(zs, tmp_path, suffix):
    texts = every_two_byte_code_text()
    want = [t.decode("gb18030") for t in texts]
    path = tmp_path / ("two" + suffix)
    export_column(zs, path, texts)
    got = xls_column(path, want)[0] if suffix == ".xls" else xlsx_column(path)
    assert [len(g) for g in got] == [len(w) for w in want]
    bad = [(i, hex(ord(g)), hex(ord(w))) for i, (g, w) in enumerate(zip("".join(got), "".join(want))) if g != w]
    assert not bad[:10]


@pytest.mark.parametrize("suffix", [".xls", ".xlsx"])
def test_two_byte_codes_gbk_lacks_in_header_and_cells(zs, tmp_path, suffix):
    # Each text is a key (the header row) and the value under it.
    keys = [narrow(t) for t in TWO_BYTE_TEXTS]
    want = [t.decode("gb18030") for t in TWO_BYTE_TEXTS]
    path = tmp_path / ("named" + suffix)
    assert zs.export([{k: k for k in keys}], path, header=True, index=False)
    if suffix == ".xls":
        check_book(path, grid([want, want]))
        sh = xlrd.open_workbook(str(path)).sheet_by_index(0)
        got = [sh.row_values(r) for r in range(sh.nrows)]
    else:
        got = [list(r) for r in openpyxl.load_workbook(path).worksheets[0].iter_rows(values_only=True)]
    assert got == [want, want]


@pytest.mark.parametrize("code", [b"\xa2\xe3", b"\xaa\xa1", b"\xfe\x59"])
def test_xlsx_sheet_picked_by_a_name_with_a_two_byte_code_gbk_lacks(zs, tmp_path, code):
    # The name argument is narrow text, read as the package's UTF-8 name the way the export writes it.
    path = tmp_path / "named.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "first"
    wb.active["A1"] = "wrong sheet"
    wb.create_sheet((code + b"x").decode("gb18030"))["A1"] = "picked"
    wb.save(path)
    buf = ctypes.create_string_buffer(code + b"x")
    got = zs.import_(path, sheet=ctypes.cast(buf, vp))
    assert got is not None and got[0][0] == "picked"
