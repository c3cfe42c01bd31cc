"""xls books the module writes, walked record by record by a strict reader of our own
(tests/tools/biff_strict.py: each record's fields fill its length, the records in the format's
order) and compared cell by cell with xlrd and with the table exported."""
import datetime
import math
import random
import struct

import olefile
import pytest
import xlrd

import biff_strict
from test_sheets import Sheets

ROW_ONE = 8224 - 8 - 3  # characters of a narrow first string that fill the SST record


@pytest.fixture(scope="module")
def zs():
    import pyZOL

    return Sheets(pyZOL.__file__)


def serial(dt):
    return (dt - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def same(a, b):
    """Equal values, numbers bit for bit (-0.0 is not 0.0)."""
    if isinstance(a, float) and isinstance(b, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    return type(a) is type(b) and a == b


def grid(rows):
    """{(row, col): value} of rows of values, None for no cell; ints become the floats a sheet holds."""
    return {(r, c): float(v) if isinstance(v, (int, float)) else v
            for r, row in enumerate(rows) for c, v in enumerate(row) if v is not None}


def check_book(path, want):
    book = biff_strict.read_book(path)
    assert [s.name for s in book.sheets] == ["sheet1"]
    assert book.fonts and set(book.fonts) == {"Arial"}
    cells = book.sheets[0].cells
    assert cells.keys() == want.keys()
    bad = [(rc, cells[rc], want[rc]) for rc in want if not same(cells[rc], want[rc])]
    assert not bad, bad[:5]

    ref = xlrd.open_workbook(str(path), formatting_info=True)
    assert ref.sheet_names() == ["sheet1"]
    # xlrd leaves out the index no FONT record has.
    assert [f.name for f in ref.font_list if f.font_index != 4] == book.fonts
    sh = ref.sheet_by_index(0)
    dims = book.sheets[0].dimensions
    assert (sh.nrows, sh.ncols) == (dims[1], dims[3])
    seen = {}
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            assert cell.ctype in (xlrd.XL_CELL_TEXT, xlrd.XL_CELL_NUMBER), (r, c, cell)
            seen[(r, c)] = cell.value
    assert seen.keys() == cells.keys()
    bad = [(rc, seen[rc], cells[rc]) for rc in cells if not same(seen[rc], cells[rc])]
    assert not bad, bad[:5]
    return book


NUMBERS = [0, 1, -5, 536870911, 536870912, -536870912, -536870913, 0.1, 1.5, -0.0, 1e300, -1e-300, 5e-324,
           2.0 ** 52 + 1, 123456789.123, 0.25, 1 << 40]
TEXTS = ["abc", "中文 & <x>", "é·ü", "", "abc", "ā字", "x" * 9000, "字" * 5000, "字" * 32767]


def dated_row():
    when = datetime.datetime(2024, 2, 29, 13, 45, 30)
    return {"date": serial(when), "day": serial(datetime.datetime(1900, 3, 1)), "yes": True, "no": False, "nil": None,
            "after": "end"}


def mixed_rows(n=400, seed=7):
    """Rows of numbers, repeated and new texts (ASCII and GBK, some long) and gaps."""
    rnd = random.Random(seed)
    rows = []
    for i in range(n):
        row = {"n": rnd.uniform(-1e9, 1e9), "i": rnd.randint(-1 << 31, (1 << 31) - 1),
               "t": "t%d" % rnd.randint(0, 50), "g": "行%d值" % i * rnd.randint(1, 40), "gap": None}
        if i % 7 == 0:
            row["long"] = "L%d" % i + "y" * rnd.randint(100, 3000)
        rows.append(row)
    return rows


# (name, value, header, index, rows expected: a list of rows of cell values, None for no cell)
CASES = [
    ("example", {"r1": {"a": 1, "b": "x"}, "r2": {"a": 2}}, True, True,
     [["INDEX", "a", "b"], ["r1", 1, "x"], ["r2", 2, None]]),
    ("numbers", [{"c%d" % i: v for i, v in enumerate(NUMBERS)}], True, False,
     [["c%d" % i for i in range(len(NUMBERS))], NUMBERS]),
    ("texts", [{"c%d" % i: v for i, v in enumerate(TEXTS)}], False, False, [TEXTS]),
    ("dates, booleans and nil", [dated_row()], True, False,
     [list(dated_row()), list(dated_row().values())]),
    ("empty sheet", {}, True, False, []),
    ("index alone", {}, True, True, [["INDEX"]]),
    # A first row with no cell and a last column with none: DIMENSIONS bounds the cells.
    ("sparse", [7, {"a": 1, "b": None}], False, False, [[], [1]]),
    # Error cells are not written: the last row and the last column hold only one each.
    ("errors left out", [{"a": 1, "b": math.inf}, {"a": math.nan}], False, False, [[1]]),
    ("widest row", [{"c%03d" % i: i for i in range(256)}], False, False, [list(range(256))]),
]


@pytest.mark.parametrize("name,value,header,index,rows", CASES, ids=[c[0] for c in CASES])
def test_written_books_read_strictly(zs, tmp_path, name, value, header, index, rows):
    path = tmp_path / "b.xls"
    assert zs.export(value, path, header=header, index=index)
    check_book(path, grid(rows))


def test_the_manager_writes_the_same_book(zs, tmp_path):
    # The server's "exportfile" goes through the manager (file type 1).
    table = {"r1": {"a": 1.5, "b": "中"}, "r2": {"a": -2}}
    direct, managed = tmp_path / "d.xls", tmp_path / "m.xls"
    assert zs.export(table, direct)
    assert zs.export(table, managed, code=1)
    assert direct.read_bytes() == managed.read_bytes()
    check_book(managed, grid([["INDEX", "a", "b"], ["r1", 1.5, "中"], ["r2", -2, None]]))


def test_mixed_rows_read_strictly(zs, tmp_path):
    rows = mixed_rows()
    keys = ["n", "i", "t", "g", "gap", "long"]
    path = tmp_path / "mixed.xls"
    assert zs.export(rows, path, header=True, index=False)
    book = check_book(path, grid([keys] + [[r.get(k) for k in keys] for r in rows]))
    assert book.sst_total == len(keys) + sum(2 + ("long" in r) for r in rows)


@pytest.mark.parametrize("room", [0, 1, 2, 3, 4, 5])
@pytest.mark.parametrize("wide", [False, True])
def test_shared_strings_across_continue(zs, tmp_path, room, wide):
    # The first string leaves `room` bytes in the SST record; the next string's head and
    # characters (one or two bytes each) must not be cut there.
    first = "a" * (ROW_ONE - room)
    texts = [first, ("字" if wide else "b") * 6000, "z"]
    path = tmp_path / "c.xls"
    assert zs.export([{"c%d" % i: t for i, t in enumerate(texts)}], path, header=False, index=False)
    book = check_book(path, grid([texts]))
    assert book.sst == texts


def test_last_row_of_a_sheet(zs, tmp_path):
    path = tmp_path / "rows.xls"
    assert zs.export([{"a": i} for i in range(65535)], path, header=True, index=False)
    book = check_book(path, grid([["a"]] + [[i] for i in range(65535)]))
    assert book.sheets[0].dimensions == (0, 65536, 0, 1)


# The strict reader's own refusals: each slip below is one a lenient reader lets through.
def workbook_stream(path):
    ole = olefile.OleFileIO(str(path))
    try:
        return bytearray(ole.openstream("Workbook").read())
    finally:
        ole.close()


def find(stream, rid, nth=0):
    """Where the nth record of that id begins."""
    for at, r, _ in biff_strict.records(bytes(stream)):
        if r == rid:
            if nth == 0:
                return at
            nth -= 1
    raise AssertionError("no record 0x%04X" % rid)


def move_window2_before_cells(s):
    at = find(s, biff_strict.WINDOW2)
    rec = s[at:at + 22]
    del s[at:at + 22]
    first_cell = find(s, biff_strict.DIMENSIONS) + 18
    s[first_cell:first_cell] = rec


def font_name_as_wide(s):
    at = find(s, 0x0031)
    s[at + 4 + 15] = 1


def swap_two_cells(s):
    a = find(s, 0x027E)
    b = find(s, 0x027E, 1)
    s[a:a + 14], s[b:b + 14] = s[b:b + 14], s[a:a + 14]


def byte_over_in_a_cell(s):
    at = find(s, 0x027E)
    s[at + 2] += 1
    s[at + 14:at + 14] = b"\0"
    del s[-1]


DAMAGE = [
    ("font name flagged 16-bit", font_name_as_wide, "needs 10 bytes"),
    ("WINDOW2 before the cells", move_window2_before_cells, "where its EOF stands"),
    ("cells out of order", swap_two_cells, "after"),
    ("a byte over in a cell", byte_over_in_a_cell, "left over"),
    ("DIMENSIONS a column wide", lambda s: s.__setitem__(find(s, biff_strict.DIMENSIONS) + 14, 4), "DIMENSIONS"),
    ("BOUNDSHEET a byte off", lambda s: s.__setitem__(find(s, 0x0085) + 4, s[find(s, 0x0085) + 4] + 1), "BOUNDSHEET"),
    ("SST counting one use more", lambda s: s.__setitem__(find(s, biff_strict.SST) + 4, 2), "uses"),
    ("a byte after the padding", lambda s: s.__setitem__(len(s) - 1, 1), "padding"),
]


@pytest.mark.parametrize("what,damage,message", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_strict_reader_refuses_slips(zs, tmp_path, what, damage, message):
    path = tmp_path / "s.xls"
    assert zs.export([{"a": 1, "b": 2, "c": "x"}], path, header=False, index=False)
    good = workbook_stream(path)
    biff_strict.read_stream(bytes(good))
    bad = bytearray(good)
    damage(bad)
    assert len(bad) == len(good)
    with pytest.raises(biff_strict.BiffError, match=message):
        biff_strict.read_stream(bytes(bad))
