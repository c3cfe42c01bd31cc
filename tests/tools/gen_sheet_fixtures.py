#!/usr/bin/python3
"""Writes the workbook fixtures of tests/docs/ into tests/data/docs/ and, in expected.txt,
what the oracles read from them: openpyxl (data_only) for xlsx, xlrd (formatting_info, so
blank records count) for xls, mapped by the reader rules (an error reads as "", a Boolean
as 1/0, a date as its serial number).

xlsx: one workbook from openpyxl, hand-built packages (inline strings, formula strings,
errors, Booleans, cells without a reference, missing rows, rich text with phonetic runs,
absolute targets, a chartsheet, prefixed elements, zip64, data descriptors).
xls: one workbook from xlwt (long shared strings across CONTINUE, Chinese, an active sheet
that is not the first) and books from the BIFF generator below (FORMULA results, BOOLERR,
MULRK, MULBLANK, RSTRING, LABEL, RK forms, a BIFF5 book in code page 936 and one in 1252),
stored in a compound file whose small streams sit in the mini stream.

Expectation lines: "file NAME pick KIND [ARG]", then "ok ROWS COLS" and one line per
non-empty cell "R C n|b|s VALUE" (texts as hex GBK) and "end", or "nosheet" / "fail"."""
import datetime
import io
import os
import struct
import zipfile

import openpyxl
import xlrd
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "docs")
os.makedirs(OUT, exist_ok=True)
expect = []


def gbk_hex(s):
    return s.encode("gbk", errors="ignore").hex() or "-"


def emit_grid(name, pick, cells, rows, cols):
    expect.append("file %s pick %s" % (name, pick))
    expect.append("ok %d %d" % (rows, cols))
    for (r, c), (k, v) in sorted(cells.items()):
        if k == "n":
            expect.append("%d %d n %s" % (r, c, repr(float(v))))
        elif k == "b":
            expect.append("%d %d b %d" % (r, c, 1 if v else 0))
        else:
            expect.append("%d %d s %s" % (r, c, gbk_hex(v)))
    expect.append("end")


# ---------------------------------------------------------------- xlsx

def openpyxl_grid(path, sheet):
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb[sheet] if isinstance(sheet, str) else wb.worksheets[sheet]
    cells = {}
    last_row = 0
    cols = 0
    for (r, c), cell in ws._cells.items():
        v = cell.value
        if v is None:  # a styled cell without a value sizes nothing
            continue
        cols = max(cols, c)
        last_row = max(last_row, r)
        if cell.data_type == "e":
            cells[(r - 1, c - 1)] = ("s", "")
        elif isinstance(v, bool):
            cells[(r - 1, c - 1)] = ("b", v)
        elif isinstance(v, (int, float)):
            cells[(r - 1, c - 1)] = ("n", v)
        else:
            cells[(r - 1, c - 1)] = ("s", str(v))
    if last_row == 0:
        return {}, 0, 0
    return cells, last_row, cols


def xlsx_expect(name, pick, sheet):
    cells, rows, cols = openpyxl_grid(os.path.join(OUT, name), sheet)
    emit_grid(name, pick, cells, rows, cols)


wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
ws.append(["代码", "名称", "价格", "涨跌"])
ws.append([600000, "浦发银行", 7.25, -0.5])
ws.append([1, "abc", 1e300, True])
ws.append([None, None, None, None])
ws.append([202401020930, "", 3.0, False])
ws.cell(row=7, column=6, value="远处")
ws2 = wb.create_sheet("第二页")
for i in range(1, 40):
    ws2.append([i, i * 0.5, "行%d" % i])
ws3 = wb.create_sheet("Sheet C")
ws3["B2"] = "only"
wb.save(os.path.join(OUT, "openpyxl_book.xlsx"))
xlsx_expect("openpyxl_book.xlsx", "first", 0)
xlsx_expect("openpyxl_book.xlsx", "num 2", 1)
xlsx_expect("openpyxl_book.xlsx", "name " + gbk_hex("Sheet C"), "Sheet C")
xlsx_expect("openpyxl_book.xlsx", "name " + gbk_hex("第二页"), "第二页")
expect.append("file openpyxl_book.xlsx pick num 4")
expect.append("nosheet")
expect.append("file openpyxl_book.xlsx pick name " + gbk_hex("无此页"))
expect.append("nosheet")

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RNS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
      'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
      'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
      'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
      'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/chartsheets/'
      'sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"/>'
      '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.'
      'spreadsheetml.sharedStrings+xml"/></Types>')


def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships">' +
            "".join('<Relationship Id="%s" Type="%s%s" Target="%s"/>' % (i, REL, t, tg) for i, t, tg in items) +
            "</Relationships>")


SHEET1 = ('<worksheet %s><sheetData>'
          '<row r="1"><c r="A1" t="inlineStr"><is><t>inline 行</t></is></c><c r="B1" t="str"><f>A1</f>'
          '<v>formula text</v></c><c r="C1" t="e"><v>#N/A</v></c><c r="D1" t="b"><v>1</v></c>'
          '<c r="E1" t="b"><v>0</v></c></row>'
          '<row r="2"><c t="s"><v>0</v></c><c><v>2.5</v></c><c r="E2"><v>-7</v></c><c><v>1E+20</v></c></row>'
          '<row r="4"><c r="B4" t="s"><v>1</v></c><c r="C4"><f>1+1</f></c>'
          '<c r="D4" t="inlineStr"><is><r><t>rich </t></r><r><rPr><b/></rPr><t>runs</t></r></is></c></row>'
          '<row><c r="A5" t="s"><v>2</v></c></row>'
          '</sheetData></worksheet>') % NS
SST = ('<sst %s count="3" uniqueCount="3"><si><t xml:space="preserve"> 共享 </t></si>'
       '<si><r><t>漢</t></r><r><t>字</t></r><rPh sb="0" eb="1"><t>かん</t></rPh></si>'
       '<si><t>third</t></si></sst>') % NS
CHART = '<chartsheet %s %s><sheetPr/></chartsheet>' % (NS, RNS)
WORKBOOK = ('<workbook %s %s><sheets><sheet name="Cells" sheetId="1" r:id="rId1"/>'
            '<sheet name="Chart" sheetId="2" r:id="rId2"/></sheets></workbook>') % (NS, RNS)
PREFIXED_WORKBOOK = ('<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" %s>'
                     '<x:sheets><x:sheet name="Cells" sheetId="1" r:id="rId1"/>'
                     '<x:sheet name="Chart" sheetId="2" r:id="rId2"/></x:sheets></x:workbook>') % RNS
PREFIXED_SHEET = SHEET1.replace("<worksheet " + NS, '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/'
                                'spreadsheetml/2006/main"').replace("</worksheet>", "</x:worksheet>")
for tag in ("sheetData", "row", "c", "v", "is", "t", "f", "r", "rPr", "b"):
    PREFIXED_SHEET = PREFIXED_SHEET.replace("<%s>" % tag, "<x:%s>" % tag).replace("<%s " % tag, "<x:%s " % tag)
    PREFIXED_SHEET = PREFIXED_SHEET.replace("</%s>" % tag, "</x:%s>" % tag).replace("<%s/>" % tag, "<x:%s/>" % tag)


def package(parts, zf):
    for name, data in parts:
        zf.writestr(name, data.encode("utf-8"))


def hand_parts(workbook=WORKBOOK, sheet=SHEET1, absolute=False):
    wb_target = "/xl/workbook.xml" if absolute else "xl/workbook.xml"
    s1 = "/xl/worksheets/sheet1.xml" if absolute else "worksheets/sheet1.xml"
    return [("[Content_Types].xml", CT),
            ("_rels/.rels", rels([("rId1", "officeDocument", wb_target)])),
            ("xl/workbook.xml", workbook),
            ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", s1), ("rId2", "chartsheet",
                                                  "chartsheets/sheet2.xml"), ("rId3", "sharedStrings",
                                                  "sharedStrings.xml")])),
            ("xl/worksheets/sheet1.xml", sheet), ("xl/chartsheets/sheet2.xml", CHART),
            ("xl/chartsheets/_rels/sheet2.xml.rels", rels([])),
            ("xl/sharedStrings.xml", SST)]


# What these packages hold, as read by openpyxl with the reader rules (checked below).
HAND = {(0, 0): ("s", "inline 行"), (0, 1): ("s", "formula text"), (0, 2): ("s", ""), (0, 3): ("b", True),
        (0, 4): ("b", False), (1, 0): ("s", " 共享 "), (1, 1): ("n", 2.5), (1, 4): ("n", -7.0),
        (1, 5): ("n", 1e20), (3, 1): ("s", "漢字"), (3, 3): ("s", "rich runs"), (4, 0): ("s", "third")}


def check_hand(name):
    cells, rows, cols = openpyxl_grid(os.path.join(OUT, name), 0)
    # openpyxl keeps the formula cell without a cached value as None; both drop it.
    assert cells == HAND, (name, cells)
    return rows, cols


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


variants = {
    "hand.xlsx": dict(),
    "hand_absolute.xlsx": dict(absolute=True),
    "hand_prefixed.xlsx": dict(workbook=PREFIXED_WORKBOOK, sheet=PREFIXED_SHEET),
}
for name, kw in variants.items():
    with zipfile.ZipFile(os.path.join(OUT, name), "w", zipfile.ZIP_DEFLATED) as zf:
        package(hand_parts(**kw), zf)
with zipfile.ZipFile(os.path.join(OUT, "hand_zip64.xlsx"), "w", zipfile.ZIP_DEFLATED) as zf:
    for n, data in hand_parts():
        with zf.open(n, "w", force_zip64=True) as f:
            f.write(data.encode("utf-8"))
raw = Unseekable()
with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as zf:
    package(hand_parts(), zf)
assert raw.buf[6] & 0x08, "data descriptors expected"
with open(os.path.join(OUT, "hand_descriptors.xlsx"), "wb") as f:
    f.write(bytes(raw.buf))

for name in ["hand.xlsx", "hand_absolute.xlsx", "hand_zip64.xlsx", "hand_descriptors.xlsx"]:
    rows, cols = check_hand(name)
    emit_grid(name, "first", HAND, rows, cols)
# openpyxl does not follow prefixed elements; the same cells are expected.
emit_grid("hand_prefixed.xlsx", "first", HAND, 5, 6)
expect.append("file hand.xlsx pick num 2")
expect.append("nosheet")
expect.append("file hand.xlsx pick name " + gbk_hex("Chart"))
expect.append("nosheet")

# Values that do not fit their type fail the read.
for i, bad in enumerate(['<c r="A1" t="b"><v>2</v></c>', '<c r="A1"><v>1.5x</v></c>', '<c r="A1" t="s"><v>9</v></c>',
                         '<c r="A1" t="q"><v>1</v></c>', '<c r="XFE1"><v>1</v></c>', '<c r="B1"><v>1</v></c>'
                         '<c r="A1"><v>2</v></c>']):
    sheet = "<worksheet %s><sheetData><row r=\"1\">%s</row></sheetData></worksheet>" % (NS, bad)
    name = "bad_cell_%d.xlsx" % i
    with zipfile.ZipFile(os.path.join(OUT, name), "w", zipfile.ZIP_DEFLATED) as zf:
        package(hand_parts(sheet=sheet), zf)
    expect.append("file %s pick first" % name)
    expect.append("fail")

# ---------------------------------------------------------------- xls


def xlrd_grid(path, index, formatting=True):
    book = xlrd.open_workbook(path, formatting_info=formatting)
    sh = book.sheet_by_index(index)
    cells = {}
    for r in range(sh.nrows):
        for c in range(sh.row_len(r)):
            cell = sh.cell(r, c)
            t = cell.ctype
            if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            if t == xlrd.XL_CELL_TEXT:
                cells[(r, c)] = ("s", cell.value)
            elif t in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                cells[(r, c)] = ("n", cell.value)
            elif t == xlrd.XL_CELL_BOOLEAN:
                cells[(r, c)] = ("b", cell.value)
            elif t == xlrd.XL_CELL_ERROR:
                cells[(r, c)] = ("s", "")
    # The extent of the cells that hold values: a blank, however formatted, sizes nothing.
    rows = max((r + 1 for r, _ in cells), default=0)
    ncols = max((c + 1 for _, c in cells), default=0)
    return cells, rows, ncols, book


def xls_expect(name, pick, index, blanks=None):
    """blanks: the blank cells the generator wrote, for books without the XF records that
    xlrd needs to see them (they size nothing, as the blanks xlrd sees)."""
    cells, rows, cols, _ = xlrd_grid(os.path.join(OUT, name), index, blanks is None)
    emit_grid(name, pick, cells, rows, cols)


book = xlwt.Workbook(encoding="utf-8")
s0 = book.add_sheet("第一")
s1 = book.add_sheet("Second")
s2 = book.add_sheet("三")
long_text = "长文本" * 3000 + "end"  # 9,003 characters: the shared strings run on into CONTINUE records
for r in range(30):
    s0.write(r, 0, r)
    s0.write(r, 1, "文字%d" % r)
    s0.write(r, 2, r / 7.0)
s0.write(31, 3, long_text)
s0.write(32, 0, "x" * 9000)
s1.write(0, 0, "active")
s1.write(2, 5, 12345678901.0)
s1.write(3, 1, True)
s1.write(4, 4, datetime.date(2024, 1, 2), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
s1.write(5, 2, None, xlwt.easyxf("font: bold on"))  # a styled blank
s2.write(1, 1, "三")
s1.set_selected(True)
s0.set_selected(False)
book.active_sheet = 1
book.save(os.path.join(OUT, "xlwt_book.xls"))
_, _, _, b = xlrd_grid(os.path.join(OUT, "xlwt_book.xls"), 0)
assert b.nsheets == 3
xls_expect("xlwt_book.xls", "first", 1)  # the default is WINDOW1's active sheet
xls_expect("xlwt_book.xls", "num 2", 2)
xls_expect("xlwt_book.xls", "name " + gbk_hex("第一"), 0)
xls_expect("xlwt_book.xls", "name " + gbk_hex("nothing"), 0)
expect.append("file xlwt_book.xls pick num 3")
expect.append("nosheet")


# Own BIFF generator, on the record layouts.
def rec(rid, body):
    return struct.pack("<HH", rid, len(body)) + body


def bof(kind, version=0x0600):
    if version == 0x0600:
        return rec(0x0809, struct.pack("<HHHHII", version, kind, 0x0DBB, 0x07CC, 0, 6))
    return rec(0x0809, struct.pack("<HHHH", version, kind, 0x0DBB, 0x07CC))


def uni(s, count="H", rich_runs=0, ext=b""):
    wide = any(ord(ch) > 0xFF for ch in s)
    flags = (1 if wide else 0) | (0x08 if rich_runs else 0) | (0x04 if ext else 0)
    head = struct.pack("<" + count, len(s)) + bytes([flags])
    if rich_runs:
        head += struct.pack("<H", rich_runs)
    if ext:
        head += struct.pack("<I", len(ext))
    body = s.encode("utf-16-le") if wide else s.encode("latin-1")
    return head + body + b"\0\0\0\0" * rich_runs + ext


def rk_int(n):
    return ((n << 2) | 2) & 0xFFFFFFFF


def rk_double(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0] >> 32


FONT8 = rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + uni("Arial", "B"))
XF8 = b"".join(rec(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5 if i < 15 else 1, 0x20, 0, 0, 0, 0, 0, 0x20C0))
               for i in range(16))


def biff8_book(sheets, sst=(), active=0, extra_globals=b""):
    """sheets: list of (name, records bytes)."""
    glob = bof(5) + rec(0x0042, struct.pack("<H", 1200)) + extra_globals + FONT8 * 5 + XF8
    glob += rec(0x003D, struct.pack("<HHHHHHHHH", 0, 0, 0x3000, 0x2000, 0x38, active, 0, 1, 0x258))
    bounds = []
    for name, _ in sheets:
        bounds.append(uni(name, "B"))
    sst_body = struct.pack("<II", len(sst), len(sst)) + b"".join(uni(s) for s in sst)
    size = len(glob) + sum(4 + 6 + len(b) for b in bounds) + (4 + len(sst_body) if sst else 0) + 4
    out, pos = [], size
    for (name, body), bname in zip(sheets, bounds):
        out.append(rec(0x0085, struct.pack("<IBB", pos, 0, 0) + bname))
        pos += len(bof(0x10)) + len(body) + 4
    stream = glob + b"".join(out) + (rec(0x00FC, sst_body) if sst else b"") + rec(0x000A, b"")
    assert len(stream) == size
    for _, body in sheets:
        stream += bof(0x10) + body + rec(0x000A, b"")
    return stream


def cell(rid, r, c, payload):
    return rec(rid, struct.pack("<HHH", r, c, 15) + payload)


def formula(r, c, result):
    return cell(0x0006, r, c, result + struct.pack("<HI", 0, 0) + struct.pack("<H", 3) + b"\x1e\x01\x00")


def fres(kind, byte=0):
    return bytes([kind, 0, byte, 0, 0, 0, 0xFF, 0xFF])


records = b"".join([
    cell(0x0203, 0, 0, struct.pack("<d", 1.25)),
    cell(0x027E, 0, 1, struct.pack("<I", rk_int(-42))),
    cell(0x027E, 0, 2, struct.pack("<I", rk_int(12345) | 1)),  # x100: 123.45
    cell(0x027E, 0, 3, struct.pack("<I", rk_double(3.5))),
    rec(0x00BD, struct.pack("<HH", 1, 1) + struct.pack("<HI", 15, rk_int(7)) + struct.pack("<HI", 15, rk_int(8)) +
        struct.pack("<HI", 15, rk_double(-0.5)) + struct.pack("<H", 3)),
    rec(0x00BE, struct.pack("<HH", 2, 0) + struct.pack("<HHHHH", 15, 15, 15, 15, 15) + struct.pack("<H", 4)),
    cell(0x0205, 3, 0, bytes([1, 0])),
    cell(0x0205, 3, 1, bytes([0, 0])),
    cell(0x0205, 3, 2, bytes([0x07, 1])),  # #DIV/0!
    cell(0x0204, 4, 0, uni("label 标签")),
    cell(0x00D6, 4, 1, uni("rich") + struct.pack("<H", 1) + struct.pack("<HH", 0, 0)),
    cell(0x00FD, 4, 2, struct.pack("<I", 1)),
    formula(5, 0, struct.pack("<d", 99.5)),
    formula(5, 1, fres(0)), rec(0x0207, uni("公式文字")),
    formula(5, 2, fres(1, 1)),
    formula(5, 3, fres(2, 0x2A)),
    formula(5, 4, fres(3)),
    cell(0x0201, 9, 6, b""),  # a trailing blank widens the grid
])
sst_strings = ["zero", "共享", "x" * 20]
stream = biff8_book([("Gen", records), ("第二", cell(0x0203, 0, 0, struct.pack("<d", 2.0)))], sst_strings, active=0)


def cfb(stream_name, data, mini, exact_root=False, data_last=False, cut=False, root_short=0):
    """A version-3 compound file holding one stream under the root; with mini the stream
    (under 4,096 bytes) lives in the mini stream. exact_root gives the root entry the
    stream's own size, not whole mini sectors; data_last puts the stream's (or the mini
    stream's) sectors at the end of the file, and cut then ends the file with its last byte;
    root_short takes that many bytes off the root entry's size."""
    sec = 512
    def pad(b, n):
        return b + b"\0" * ((-len(b)) % n)
    def count(blob):
        return max(1, (len(blob) + sec - 1) // sec)
    if mini:
        assert len(data) < 4096
        payload = pad(data, 64)
        nmini = len(payload) // 64
        minifat = pad(struct.pack("<%dI" % nmini, *([i + 1 for i in range(nmini - 1)] + [0xFFFFFFFE])), sec)
    else:
        if not data_last:
            data = data.ljust(4096, b"\0")  # at the cutoff: the regular sectors
        assert len(data) >= 4096
        payload = data
        minifat = b""
    # Sector order: payload, mini FAT, directory, FAT; or mini FAT, directory, FAT, payload.
    blobs = [("minifat", minifat)] if mini else []
    blobs += [("dir", b"\0" * sec), ("fat", b"\0" * sec)]
    blobs = blobs + [("payload", payload)] if data_last else [("payload", payload)] + blobs
    starts, n = {}, 0
    for name, blob in blobs:
        starts[name] = n
        n += count(blob)
    fat = [0xFFFFFFFF] * 128
    for name, blob in blobs:
        k = count(blob)
        for i in range(k):
            fat[starts[name] + i] = starts[name] + i + 1 if i + 1 < k else 0xFFFFFFFE
    fat[starts["fat"]] = 0xFFFFFFFD
    assert n <= 128
    if mini:
        stream_start, nminifat = 0, 1
        root_start, root_size = starts["payload"], (len(data) if exact_root else len(payload)) - root_short
        minifat_start = starts["minifat"]
    else:
        stream_start = starts["payload"]
        root_start, root_size, minifat_start, nminifat = 0xFFFFFFFE, 0, 0xFFFFFFFE, 0

    def entry(name, typ, child, start, size, right=0xFFFFFFFF):
        nm = name.encode("utf-16-le") + b"\0\0"
        return (nm.ljust(64, b"\0") + struct.pack("<HBB", len(nm), typ, 1) +
                struct.pack("<III", 0xFFFFFFFF, right, child) + b"\0" * 36 + struct.pack("<III", start, size, 0))
    d = entry("Root Entry", 5, 1, root_start, root_size) + entry(stream_name, 2, 0xFFFFFFFF, stream_start, len(data))
    d = d + (b"\0" * 68 + struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) + b"\0" * 48) * 2
    assert len(d) == sec
    body = {"minifat": minifat, "dir": d, "fat": struct.pack("<128I", *fat), "payload": payload}
    sectors = b"".join(pad(body[name], sec) for name, _ in blobs)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 10 + struct.pack("<IIIIIIII", 1, starts["dir"], 0, 4096, minifat_start, nminifat, 0xFFFFFFFE, 0) +
              struct.pack("<I", starts["fat"]) + b"\xff" * (4 * 108))
    assert len(header) == 512
    out = header + sectors
    if cut:
        assert data_last
        out = out[:sec + starts["payload"] * sec + (root_size if mini else len(data))]
    return out


with open(os.path.join(OUT, "gen_biff8.xls"), "wb") as f:
    f.write(cfb("Workbook", stream, mini=True))
xls_expect("gen_biff8.xls", "first", 0, blanks=[(2, 4), (9, 6)])
xls_expect("gen_biff8.xls", "num 1", 1, blanks=[])

# BIFF5: 8-bit texts in the book's code page.
def biff5_book(codepage, texts):
    body = b"".join(rec(0x0204, struct.pack("<HHHH", i, 0, 15, len(t)) + t) for i, t in enumerate(texts))
    body += rec(0x0203, struct.pack("<HHHd", 0, 1, 15, 6.5))
    name = b"S5"
    glob = bof(5, 0x0500) + rec(0x0042, struct.pack("<H", codepage))
    glob += rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + b"\x05Arial") * 5
    glob += b"".join(rec(0x00E0, struct.pack("<HHHHII", 0, 0, 0xFFF5 if i < 15 else 1, 0x20, 0, 0))
                     for i in range(16))
    size = len(glob) + 4 + 6 + 1 + len(name) + 4
    glob += rec(0x0085, struct.pack("<IBBB", size, 0, 0, len(name)) + name) + rec(0x000A, b"")
    assert len(glob) == size
    return glob + bof(0x10, 0x0500) + body + rec(0x000A, b"")


for cp, texts in [(936, ["中文文本".encode("gbk"), b"plain"]), (1252, ["caf\u00e9 \u00fc".encode("cp1252")])]:
    name = "gen_biff5_%d.xls" % cp
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(cfb("Book", biff5_book(cp, texts), mini=False))
    xls_expect(name, "first", 0, blanks=[])

# BIFF5 sheets named in code page 936 as Windows writes it: the euro sign as its one byte 0x80,
# GBK's characters beyond GB2312 as their two bytes, and (a GB18030 writer's) a four-byte form.
# Each sheet is asked for by its name's narrow bytes, the runtime's own form of the characters
# (the euro sign 0x80 there too): each reads its own sheet, never sheet 0. xlrd, reading the
# page with Python's cp936 codec, names the sheets the same, the four-byte form apart.
def biff5_named_book(codepage, sheets):
    """sheets: (name bytes, text of A1) in order."""
    glob = bof(5, 0x0500) + rec(0x0042, struct.pack("<H", codepage))
    glob += rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + b"\x05Arial") * 5
    glob += b"".join(rec(0x00E0, struct.pack("<HHHHII", 0, 0, 0xFFF5 if i < 15 else 1, 0x20, 0, 0))
                     for i in range(16))
    size = len(glob) + sum(4 + 7 + len(name) for name, _ in sheets) + 4
    bodies, at, bound = [], size, b""
    for name, text in sheets:
        body = bof(0x10, 0x0500) + rec(0x0204, struct.pack("<HHHH", 0, 0, 15, len(text)) + text) + rec(0x000A, b"")
        bound += rec(0x0085, struct.pack("<IBBB", at, 0, 0, len(name)) + name)
        bodies.append(body)
        at += len(body)
    glob += bound + rec(0x000A, b"")
    assert len(glob) == size
    return glob + b"".join(bodies)


# Windows' page 936 (iconv's CP936) has the euro sign at 0x80; Python's cp936 codec lacks it.
NAMED_936 = [(b"S5", "first"), (b"\x80" + b"5", "euro"), ("\u4e64".encode("cp936"), "gbk"),
             ("\u00df".encode("gb18030"), "sharp s"), (b"x\x80" + "\u4e64".encode("cp936"), "mixed")]
assert NAMED_936[2][0] == b"\x81\x61" and NAMED_936[3][0] == b"\x81\x30\x89\x38"
with open(os.path.join(OUT, "gen_biff5_936_names.xls"), "wb") as f:
    f.write(cfb("Book", biff5_named_book(936, [(n, t.encode("cp936")) for n, t in NAMED_936]), mini=True))
# xlrd refuses a name it cannot decode: the same book with the names Python's codec reads
# shows the layout sound, each sheet its own text.
plain = [(n if i in (0, 2) else b"N%d" % i, t.encode("cp936")) for i, (n, t) in enumerate(NAMED_936)]
named_book = xlrd.open_workbook(file_contents=cfb("Book", biff5_named_book(936, plain), mini=True))
assert named_book.sheet_names() == ["S5", "N1", "\u4e64", "N3", "N4"]
for i, (name, text) in enumerate(NAMED_936):
    assert named_book.sheet_by_index(i).cell_value(0, 0) == text
    emit_grid("gen_biff5_936_names.xls", "name " + name.hex(), {(0, 0): ("s", text)}, 1, 1)

# Sheets whose names differ only in case, as a hostile or foreign writer may leave them (the
# module's own titles never are): an xls book is only read, so each name asked for reads the
# sheet of that very name, as with names held twice, the first.
TWINS = ["\u00c9", "\u00e9", "\u03a3\u03a3", "\u03c3\u03c2", "\u0416", "\u0436"]
with open(os.path.join(OUT, "gen_biff8_twins.xls"), "wb") as f:
    f.write(cfb("Workbook", biff8_book([(t, cell(0x0203, 0, 0, struct.pack("<d", i))) for i, t in enumerate(TWINS)]),
                mini=True))
assert xlrd.open_workbook(os.path.join(OUT, "gen_biff8_twins.xls")).sheet_names() == TWINS
for i, t in enumerate(TWINS):
    xls_expect("gen_biff8_twins.xls", "name " + t.encode("gb18030").hex(), i, blanks=[])

# BIFF5 in the code pages a CODEPAGE record names: the oracle is Python's codec (strict on the
# text, and dropping what has no character: a byte the page leaves undefined, appended to the
# second text), then GBK as for every text. xlrd reads some of these pages, and agrees there.
BIFF5_PAGES = [
    (874, "cp874", "ไทย …", b"\xdb"), (1250, "cp1250", "Łódź é ü", b"\x81"),
    (1251, "cp1251", "Привет Ёё", b"\x98"), (1252, "cp1252", "café ü", b"\x81"),
    (1253, "cp1253", "Αθήνα αβγ", b"\xaa"), (1254, "cp1254", "Gümüş ü", b"\x81"),
    (1255, "cp1255", "שלום ×", b"\xd9"), (1256, "cp1256", "مرحبا é", b""), (1257, "cp1257", "Ķīļ ü ö", b"\xa1"),
    (1258, "cp1258", "Viêt à é", b"\xec"), (10000, "mac_roman", "café ü ∞", b""),
    (10001, "shift_jis", "日本語 C:\\~", b""), (10002, "big5", "中文字", b""), (10003, "euc_kr", "한국 韓國", b""),
    (10004, "mac_arabic", "مرحبا é", b""), (10006, "mac_greek", "Αθήνα αβγ", b""),
    (10007, "mac_cyrillic", "Привет", b""), (10008, "gb2312", "中文", b""),
    (10010, "mac_romanian", "Știință é", b""), (10029, "mac_latin2", "Ładowność é", b""),
    (10079, "mac_iceland", "Þórður é", b""), (10081, "mac_turkish", "Gümüş é", b""),
    (10082, "mac_croatian", "Čačak é", b""), (20866, "koi8_r", "Привет", b""), (21866, "koi8_u", "Привіт", b""),
    (32768, "mac_roman", "café ü ∞ ± ÷ ≠", b""),  # the number Apple's own books give Mac Roman
    (28591, "latin-1", "café", b""), (28592, "iso8859_2", "Łódź é", b""), (28593, "iso8859_3", "Ħal é", b"\xa5"),
    (28594, "iso8859_4", "Ķīļ ü", b""), (28595, "iso8859_5", "Привет", b""), (28597, "iso8859_7", "Αθήνα", b"\xd2"),
    (28599, "iso8859_9", "Gümüş", b""), (28605, "iso8859_15", "café Šš", b""),
    (65001, "utf-8", "中文 Łódź é", b"\xff"),
]
XLRD_PAGES = (874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000, 10006, 10007, 10029, 10079, 10081,
              32768)


def biff5_page_book(cp, codec, text, undefined):
    raw = [text.encode(codec), b"bad" + undefined + text.encode(codec)]
    name = "gen_biff5_cp%d.xls" % cp
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(cfb("Book", biff5_book(cp, raw), mini=True))
    cells = {(i, 0): ("s", t.decode(codec, errors="ignore")) for i, t in enumerate(raw)}
    cells[(0, 1)] = ("n", 6.5)
    if cp in XLRD_PAGES:  # xlrd decodes strictly: the clean text alone
        book = xlrd.open_workbook(file_contents=cfb("Book", biff5_book(cp, raw[:1]), mini=True))
        assert book.sheet_by_index(0).cell_value(0, 0) == cells[(0, 0)][1] == text, cp
    emit_grid(name, "first", cells, len(raw), 2)


for cp, codec, text, undefined in BIFF5_PAGES:
    biff5_page_book(cp, codec, text, undefined)

# Apple's Thai page (no Python codec) leaves bytes 0x90, 0x9F and 0xFC-0xFF without a character:
# each costs itself alone, the ASCII letters between them stay.
thai_gaps = b"\x90\x9f\xfc\xfd\xfe\xff"
with open(os.path.join(OUT, "gen_biff5_cp10021.xls"), "wb") as f:
    f.write(cfb("Book", biff5_book(10021, [b"".join(bytes([0x61 + i, c]) for i, c in enumerate(thai_gaps)) + b"!"]),
                mini=True))
emit_grid("gen_biff5_cp10021.xls", "first", {(0, 0): ("s", "abcdef!"), (0, 1): ("n", 6.5)}, 1, 2)

# A page nothing converts keeps the ASCII bytes of its texts.
with open(os.path.join(OUT, "gen_biff5_cp12345.xls"), "wb") as f:
    f.write(cfb("Book", biff5_book(12345, [b"abc\xe9d\x80"]), mini=True))
emit_grid("gen_biff5_cp12345.xls", "first", {(0, 0): ("s", "abcd"), (0, 1): ("n", 6.5)}, 1, 2)

# Streams that end mid-sector: a root mini stream of the stream's own size (1,286 bytes, not
# whole mini sectors), in the middle of the file and as its last, short sector; a regular
# stream ending mid-sector as the file's last, short sector. xlrd reads them all.
short_text = [("x%03d" % i).encode() * 8 for i in range(38)]
short_stream = biff5_book(1252, short_text)
assert len(short_stream) % 64 and len(short_stream) < 4096
long_stream = biff5_book(1252, short_text * 4)
assert len(long_stream) % 512 and len(long_stream) >= 4096
for name, data, kw in [("short_root.xls", short_stream, dict(mini=True, exact_root=True)),
                       ("short_root_tail.xls", short_stream, dict(mini=True, exact_root=True, data_last=True, cut=True)),
                       ("short_tail.xls", long_stream, dict(mini=False, data_last=True, cut=True))]:
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(cfb("Workbook" if name == "short_root.xls" else "Book", data, **kw))
    xls_expect(name, "first", 0, blanks=[])

# A mini stream shorter than the stream it holds is refused, and says so (the Workbook
# stream's failure, not the absence of the older Book stream).
with open(os.path.join(OUT, "short_root_cut.xls"), "wb") as f:
    f.write(cfb("Workbook", short_stream, mini=True, exact_root=True, root_short=7))
expect.append("file short_root_cut.xls pick first")
expect.append("fail")

# Encrypted books are refused.
with open(os.path.join(OUT, "gen_filepass.xls"), "wb") as f:
    f.write(cfb("Workbook", biff8_book([("S", b"")], extra_globals=rec(0x002F, b"\x00\x00")), mini=True))
expect.append("file gen_filepass.xls pick first")
expect.append("fail")

with open(os.path.join(OUT, "expected.txt"), "w") as f:
    f.write("\n".join(expect) + "\n")
