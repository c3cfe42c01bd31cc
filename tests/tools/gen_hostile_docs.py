#!/usr/bin/python3
"""Documents whose few bytes claim far more than they hold, for the import cost tests: shared
strings repeated by many cells, sheets that inflate a thousandfold, cells at the far corner of a
sheet, records of no bytes, header names that fall on one chain of the runtime's string hash,
XML and HTML of many small elements; and sound documents of realistic size written by openpyxl
and xlwt, with a DBF written here that dbfread reads.

    gen_hostile_docs.py OUTDIR [NAME...]   the cases as OUTDIR/<name>.<ext>

Each case is (file name, bytes or a writer of the file); hostile() and sound() list them."""
import itertools
import os
import struct
import sys
import zipfile

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RNS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
      'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
      'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>')
WORKBOOK = '<workbook %s %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, RNS)


def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships">' +
            "".join('<Relationship Id="%s" Type="%s%s" Target="%s"/>' % (i, REL, t, tg) for i, t, tg in items) +
            "</Relationships>")


def xlsx(path, sheet_chunks, sst_chunks=None, level=None, styles_chunks=None, padding=0):
    """A one-sheet package; the sheet, shared-string and style parts come as iterables of byte
    chunks, deflated as they come (at zlib's level, default 6) so that parts of a gigabyte need no
    gigabyte here. padding: bytes of a member nothing refers to, stored as they are (random, so
    that the file is that much larger)."""
    items = [("rId1", "worksheet", "worksheets/sheet1.xml")]
    if sst_chunks is not None:
        items.append(("rId2", "sharedStrings", "sharedStrings.xml"))
    if styles_chunks is not None:
        items.append(("rId3", "styles", "styles.xml"))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as zf:
        zf.writestr("[Content_Types].xml", CT)
        zf.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        zf.writestr("xl/workbook.xml", WORKBOOK)
        zf.writestr("xl/_rels/workbook.xml.rels", rels(items))
        for name, chunks in (("xl/worksheets/sheet1.xml", sheet_chunks), ("xl/sharedStrings.xml", sst_chunks),
                             ("xl/styles.xml", styles_chunks)):
            if chunks is None:
                continue
            with zf.open(name, "w", force_zip64=True) as part:
                for c in chunks:
                    part.write(c)
        if padding:
            zf.writestr(zipfile.ZipInfo("xl/media/padding.bin"), os.urandom(padding), zipfile.ZIP_STORED)


def sheet(rows):
    """rows: iterable of byte chunks of row elements."""
    yield ("<worksheet %s><sheetData>" % NS).encode()
    yield from rows
    yield b"</sheetData></worksheet>"


def sst(items, count=None):
    n = "" if count is None else ' count="%d" uniqueCount="%d"' % (count, count)
    yield ("<sst %s%s>" % (NS, n)).encode()
    yield from items
    yield b"</sst>"


def shared_cells(n):
    """n cells in rows of 100, every one the shared string 0."""
    row = b"<row>" + b'<c t="s"><v>0</v></c>' * 100 + b"</row>"
    for _ in range(n // 100):
        yield row


def colliding_names(n):
    # The runtime's string hash reads the first 21 bytes of a 64-byte text: these all agree there.
    return ["h" * 40 + "%024d" % i for i in range(n)]


def spread_names(n):
    return ["%06d" % i + "h" * 58 for i in range(n)]


def header_rows(names, rows):
    """A header row of inline names, then rows of ones."""
    yield (b"<row>" + b"".join(b'<c t="inlineStr"><is><t>%s</t></is></c>' % s.encode() for s in names) +
           b"</row>")
    row = b"<row>" + b"<c><v>1</v></c>" * len(names) + b"</row>"
    for _ in range(rows):
        yield row


# ---- xls: a BIFF8 stream in a compound file of 512-byte sectors ----
def rec(rid, body):
    return struct.pack("<HH", rid, len(body)) + body


def bof(kind):
    return rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))


def uni16(s):
    return struct.pack("<HB", len(s), 0) + s.encode("latin-1")


def biff8(cells, sst_strings=()):
    """cells: the records of the one sheet."""
    glob = bof(5) + rec(0x0042, struct.pack("<H", 1200))
    glob += rec(0x003D, struct.pack("<HHHHHHHHH", 0, 0, 0x3000, 0x2000, 0x38, 0, 0, 1, 0x258))
    name = struct.pack("<BB", 1, 0) + b"S"
    sst_recs = b""
    if sst_strings:
        # Strings longer than a record continue in CONTINUE records, each opening with its flags byte.
        body = struct.pack("<II", len(sst_strings), len(sst_strings))
        pieces = []
        for s in sst_strings:
            raw = s.encode("latin-1")
            head = struct.pack("<HB", len(raw), 0)
            room = 8224 - len(body) - len(head)
            body += head + raw[:room]
            raw = raw[room:]
            while raw:
                pieces.append(body)
                body = b"\0" + raw[:8223]
                raw = raw[8223:]
        pieces.append(body)
        sst_recs = rec(0x00FC, pieces[0]) + b"".join(rec(0x003C, p) for p in pieces[1:])
    size = len(glob) + 4 + 6 + len(name) + len(sst_recs) + 4
    glob += rec(0x0085, struct.pack("<IBB", size, 0, 0) + name) + sst_recs + rec(0x000A, b"")
    assert len(glob) == size
    return glob + bof(0x10) + cells + rec(0x000A, b"")


def cfb(data):
    """A version-3 compound file with the one stream "Workbook" in regular sectors."""
    sec = 512
    data = data.ljust(max(4096, -(-len(data) // sec) * sec), b"\0")
    nstream = len(data) // sec
    ndir = 1
    # FAT sectors: enough entries for stream, directory and themselves.
    nfat = 1
    while nfat * 128 < nstream + ndir + nfat:
        nfat += 1
    assert nfat <= 109
    fat = list(range(1, nstream)) + [0xFFFFFFFE]
    dir_start = nstream
    fat += [0xFFFFFFFE]
    fat_start = len(fat)
    fat += [0xFFFFFFFD] * nfat
    fat += [0xFFFFFFFF] * (nfat * 128 - len(fat))

    def entry(name, typ, child, start, size):
        n = name.encode("utf-16-le") + b"\0\0"
        return (n.ljust(64, b"\0") + struct.pack("<HBB", len(n), typ, 1) +
                struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, child) + b"\0" * 36 + struct.pack("<III", start, size, 0))
    empty = b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF,
                                                                    0xFFFFFFFF) + b"\0" * 48
    d = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry("Workbook", 2, 0xFFFFFFFF, 0, len(data)) + empty * 2
    difat = list(range(fat_start, fat_start + nfat)) + [0xFFFFFFFF] * (109 - nfat)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 6 + struct.pack("<II", 0, nfat) +
              struct.pack("<IIIIIII", dir_start, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0) +
              struct.pack("<109I", *difat))
    assert len(header) == 512
    return header + data + d + struct.pack("<%dI" % len(fat), *fat)


def number(r, c, x):
    return rec(0x0203, struct.pack("<HHHd", r, c, 15, x))


def labelsst(r, c, i):
    return rec(0x00FD, struct.pack("<HHHI", r, c, 15, i))


# ---- DBF, as dBase III lays it out ----
def dbf(fields, records):
    h = 32 + 32 * len(fields) + 1
    r = 1 + sum(f[2] for f in fields)
    out = struct.pack("<BBBBIHH20x", 3, 126, 12, 14, len(records), h, r)
    for name, t, length, dec in fields:
        out += name.ljust(11, b"\0")[:11] + t + b"\0\0\0\0" + bytes([length, dec]) + bytes(14)
    return out + b"\x0d" + b"".join(records) + b"\x1a"


def hostile():
    big = b"a" * (1 << 20)
    cases = {
        "shared_1mb_500": ("xlsx", lambda p: xlsx(p, sheet(shared_cells(500)), sst([b"<si><t>" + big + b"</t></si>"]))),
        "shared_1mb_200k": ("xlsx", lambda p: xlsx(p, sheet(shared_cells(200000)),
                                                  sst([b"<si><t>" + big + b"</t></si>"]))),
        "whitespace_900mb": ("xlsx", lambda p: xlsx(p, sheet(b" " * (1 << 20) for _ in range(900)))),
        "dense_4000x16384": ("xlsx", lambda p: xlsx(p, sheet(
            b"<row>" + b"<c><v>1</v></c>" * 16384 + b"</row>" for _ in range(4000)))),
        "empty_si_2m": ("xlsx", lambda p: xlsx(p, sheet([b'<row><c t="s"><v>1999999</v></c></row>']),
                                               sst((b"<si/>" * 1000 for _ in range(2000)), count=2 ** 31 - 1))),
        "nested_2m": ("xlsx", lambda p: xlsx(p, sheet([b"<a>" * 2000000, b"</a>" * 2000000]))),
        "colliding_headers": ("xlsx", lambda p: xlsx(p, sheet(header_rows(colliding_names(4000), 300)))),
        # The names alone: spread ones make a table of 12,000 cells.
        "colliding_headers_3": ("xlsx", lambda p: xlsx(p, sheet(header_rows(colliding_names(4000), 3)))),
        "spread_headers_3": ("xlsx", lambda p: xlsx(p, sheet(header_rows(spread_names(4000), 3)))),
        "xls_corners": ("xls", cfb(biff8(number(0, 0, 1.0) + number(65535, 255, 2.0)))),
        "xls_labelsst_65000": ("xls", cfb(biff8(b"".join(labelsst(r, 0, 0) for r in range(65000)),
                                                ["s" * 8000]))),
        "dbf_empty_fields_1m": ("dbf", dbf([(b"E", b"C", 0, 0)], [b" "] * (1 << 20))),
        "xml_siblings_250k": ("xml", b"<r>" + b"<a/>" * 250000 + b"</r>"),
        "html_siblings_250k": ("html", b"<html><body>" + b"<i></i>" * 250000 + b"</body></html>"),
        # One cell tag of 6 Mi empty attributes, deflated at level 1 to stay within the ratio.
        "attributes_6m": ("xlsx", lambda p: xlsx(p, sheet(one_tag_of_attributes(6 << 20)), level=1)),
        "empty_si_17m": ("xlsx", lambda p: xlsx(p, sheet([b'<row><c t="s"><v>0</v></c></row>']),
                                                sst(b"<si/>" * 1000 for _ in range(17000)), level=1)),
        # Text full of '<' that opens no tag: each is a node, and so is each piece of text after it.
        "html_lt_4mb": ("html", b"< " * (2 << 20)),
        # 250 fields of no width: a record of one byte makes a row of 250 values, and holds a node
        # of the table of rows, made for all the records at once.
        "dbf_zero_width_250x600k": ("dbf", dbf([(b"F%d" % i, b"C", 0, 0) for i in range(250)], [b" "] * 600000)),
    }
    return cases


def attribute_pages():
    """Pages of tags with many attributes: each holds far more in its tree than a tag does."""
    letters = [bytes([c]) for c in range(ord("a"), ord("z") + 1)]
    unclosed = b"<i " + b" ".join(letters) + b">"
    closed = b"<i " + b" ".join(letters[:20]) + b"></i>"
    return {
        # Tags left open, each inside the one before, of 26 attributes each.
        "html_attributes_unclosed": ("html", unclosed * (1500000 // len(unclosed))),
        "html_attributes_closed": ("html", b"<html><body>" + closed * (2500000 // len(closed)) + b"</body></html>"),
    }


def one_tag_of_attributes(n):
    yield b'<row><c r="A1" '
    for _ in range(n // 1024):
        yield b'a="" ' * 1024
    yield b"><v>1</v></c></row>"


def portal_page(size):
    """A portal page as sites serve them: a menu of items whose </li> is left out (each nests in
    the one before), quote tables whose rows leave out </td> and </tr>, and news lists, to about
    size bytes."""
    out = [b"<!DOCTYPE html><html><head><meta charset=utf-8><title>Portal</title>"
           b"<style>td{padding:2px}</style><script>var x = 1 < 2 && 3 > 2;</script></head><body>"
           b'<div id=menu><ul class="nav">']
    for i in range(2000):
        out.append(b'<li class=item><a href="/c/%d">Category %d</a>' % (i, i))
    out.append(b"</ul></div>")
    total, block = sum(map(len, out)), 0
    while total < size:
        part = [b'<div class=box><h2>Quotes %d</h2><table class=q>'
                b"<tr><th>Code<th>Name<th>Last<th>Change" % block]
        for r in range(40):
            part.append(b'<tr><td><a href="/s/%06d">%06d</a><td>Stock &amp; Co %d<td>%d.%02d<td>%+.2f%%\n' %
                        (block * 40 + r, block * 40 + r, r, 10 + r, r, (r - 20) / 7.0))
        part.append(b"</table><ul class=news>")
        for n in range(10):
            part.append(b'<li><a href="/n/%d/%d" title="News %d">Headline %d of block %d</a> <span>12:%02d</span>'
                        % (block, n, n, n, block, n))
        part.append(b"</ul><p>Prices delayed 15 minutes.&nbsp;<br>Data &copy; Portal</div>\n")
        chunk = b"".join(part)
        out.append(chunk)
        total += len(chunk)
        block += 1
    out.append(b"</body></html>")
    return b"".join(out)


def sound_dbf_rows():
    """10,000 records of three fields: what dbfread must read the same."""
    out = []
    for i in range(10000):
        out.append(b" " + ("N%05d" % i).encode().ljust(10) + ("%12.3f" % (i * 1.5 - 7000)).encode() +
                   (b"T" if i % 3 == 0 else b"F"))
    return dbf([(b"CODE", b"C", 10, 0), (b"PX", b"N", 12, 3), (b"OK", b"L", 1, 0)], out)


def sound_xlsx(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["id", "name", "px", "qty", "flag"])
    for i in range(20000):
        ws.append([i, "name %d" % (i % 500), i * 0.25, (i * 7919) % 1000, i % 3 == 0])
    wb.save(path)


def sound_xls(path):
    import xlwt
    wb = xlwt.Workbook()
    ws = wb.add_sheet("S")
    for c, h in enumerate(["id", "name", "px"]):
        ws.write(0, c, h)
    for i in range(1, 20001):
        ws.write(i, 0, i)
        ws.write(i, 1, "n%d" % (i % 300))
        ws.write(i, 2, i / 8.0)
    wb.save(path)


def sound():
    return {
        "sound_100k_cells": ("xlsx", sound_xlsx),
        "sound_60k_cells": ("xls", sound_xls),
        "sound_10k_records": ("dbf", sound_dbf_rows()),
        # Pages that leave out the end tags HTML lets them leave out.
        "html_unclosed_li_2000": ("html", b"<ul>" + b"<li>item" * 2000 + b"</ul>"),
        "html_unclosed_cells_5000": ("html", b"<table>" + b"<tr><td>a<td>b" * 5000 + b"</table>"),
        "html_portal_3_6mb": ("html", portal_page(3600000)),
    }


def styles(lists):
    """A styles part: lists maps a list element (fonts, fills, borders, cellXfs, numFmts) to an
    iterable of byte chunks of its entries."""
    yield ("<styleSheet %s>" % NS).encode()
    for name in ("numFmts", "fonts", "fills", "borders", "cellXfs"):
        if name in lists:
            yield b"<%s>" % name.encode()
            yield from lists[name]
            yield b"</%s>" % name.encode()
    yield b"</styleSheet>"


def repeated(item, n):
    for _ in range(n // 1000):
        yield item * 1000


def numbered(fmt, n):
    for i in range(0, n, 1000):
        yield b"".join(fmt % k for k in range(i, min(n, i + 1000)))


ONE_CELL = [b"<row><c><v>1</v></c></row>"]


def workbook_hostile():
    """Packages whose style lists claim far more than their bytes, for the workbook class's load
    (the workbook model holds every entry of every list)."""
    def book(lists, level=1, padding=0):
        return lambda p: xlsx(p, sheet(ONE_CELL), styles_chunks=styles(lists), level=level, padding=padding)
    return {
        # 600,000 empty borders: 5.4 MB of styles in 27 KB.
        "borders_600k": ("xlsx", book({"borders": repeated(b"<border/>", 600000)})),
        # Six million of them beside 6 MB that nothing reads: the rule grows with the file.
        "borders_padded_6m": ("xlsx", book({"borders": repeated(b"<border/>", 6000000)},
                                           padding=6 << 20)),
        "cell_formats_1m": ("xlsx", book({"cellXfs": repeated(b"<xf/>", 1000000)})),
        # Fonts that differ by name: each is a key of the style index as well.
        "fonts_named_300k": ("xlsx", book({"fonts": numbered(b'<font><name val="F%07d"/></font>', 300000)})),
        # One gradient fill of two million stops.
        "gradient_stops_2m": ("xlsx", book({"fills": itertools.chain([b"<fill><gradientFill>"],
                                                                     repeated(b"<stop/>", 2000000),
                                                                     [b"</gradientFill></fill>"])})),
    }


def sound_numbers(path, rows=100000, cols=8):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("S")
    for i in range(rows):
        ws.append([i * cols + c for c in range(cols)])
    wb.save(path)


def sound_texts(path):
    """Each cell a text of its own: as many shared strings as cells."""
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("S")
    for i in range(40000):
        ws.append(["item %d of column %d" % (i, c) for c in range(5)])
    wb.save(path)


def sound_shared(path):
    """A few hundred texts repeated over 200,000 cells."""
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("S")
    for i in range(40000):
        ws.append(["category %d" % ((i + c) % 300) for c in range(5)])
    wb.save(path)


def sound_styled(path):
    """Cells in a dozen fonts, fills, borders and number formats, with merges and widths."""
    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
    wb = openpyxl.Workbook()
    ws = wb.active
    fonts = [Font(name=n, size=s, bold=b) for n in ("Arial", "Calibri", "SimSun") for s in (9, 11) for b in (0, 1)]
    fills = [PatternFill("solid", fgColor=c) for c in ("FFFF00", "00FF00", "DDDDDD", "FFCCCC")]
    sides = [Side(style=s) for s in ("thin", "medium", "dashed")]
    borders = [Border(left=a, right=a, top=b, bottom=b) for a in sides for b in sides]
    formats = ["0.00", "#,##0", "0.0%", "yyyy-mm-dd", "@"]
    for r in range(1, 30001):
        for c in range(1, 6):
            cell = ws.cell(row=r, column=c, value=r * 0.5 + c)
            k = r * 5 + c
            cell.font = fonts[k % len(fonts)]
            cell.fill = fills[k % len(fills)]
            cell.border = borders[k % len(borders)]
            cell.number_format = formats[k % len(formats)]
            if k % 7 == 0:
                cell.alignment = Alignment(horizontal="center", wrap_text=True)
    for r in range(1, 30001, 100):
        ws.merge_cells(start_row=r, start_column=6, end_row=r, end_column=8)
    ws.column_dimensions["A"].width = 20
    wb.save(path)


def sound_sheets(path):
    """Five sheets of 20,000 rows of numbers, texts and formulas."""
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    for s in range(5):
        ws = wb.create_sheet("Sheet %d" % s)
        for i in range(1, 20001):
            ws.append([i, "code %d" % (i % 1000), i * 1.25, "=A%d*C%d" % (i, i)])
    wb.save(path)


def workbook_sound():
    """Sound workbooks of realistic size that openpyxl writes, for the workbook class's load."""
    return {
        "sound_numbers_100k_x8": ("xlsx", sound_numbers),
        "sound_texts_200k": ("xlsx", sound_texts),
        "sound_shared_200k": ("xlsx", sound_shared),
        "sound_styled_150k": ("xlsx", sound_styled),
        "sound_sheets_5x20k": ("xlsx", sound_sheets),
    }


def write(outdir, name, case):
    ext, what = case
    path = os.path.join(outdir, name + "." + ext)
    if callable(what):
        what(path)
    else:
        with open(path, "wb") as f:
            f.write(what)
    return path


def main():
    outdir, names = sys.argv[1], sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    cases = dict(hostile(), **sound(), **attribute_pages(), **workbook_hostile(), **workbook_sound())
    for name in names or cases:
        print(write(outdir, name, cases[name]))


if __name__ == "__main__":
    main()
