#!/usr/bin/python3
"""Workbooks in the shapes real documents have, written where a test asks (nothing of them is
kept in the tree): numbers written with blanks around them, empty value elements, books of the
1904 date system (openpyxl and xlwt), packages that name a shared-strings part they do not
carry, 1904 books of numbers under many number formats, packages whose parts are all
UTF-16, ISO 8601 date cells (type d), sparse sheets (xlsx and xls), xls sheets with one formatted
blank far away, books whose first tab is a chart sheet.

The hand-written packages list in [Content_Types].xml only the parts they hold, so that
openpyxl and xlrd, which find the shared strings by content type, read them as well.
Run as a script it writes one book of each shape into the directory given."""
import datetime
import os
import sys
import zipfile

import openpyxl
import xlwt

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RNS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships">' +
            "".join('<Relationship Id="%s" Type="%s%s" Target="%s"/>' % (i, REL, t, tg) for i, t, tg in items) +
            "</Relationships>")


def content_types(parts):
    over = {"xl/workbook.xml": "sheet.main+xml", "xl/styles.xml": "styles+xml",
            "xl/sharedStrings.xml": "sharedStrings+xml", "xl/chartsheets/sheet1.xml": "chartsheet+xml"}
    body = "".join('<Override PartName="/%s" ContentType="%s%s"/>' % (
        p, CT_MAIN, over.get(p, "worksheet+xml")) for p in parts if p.startswith("xl/") and "_rels" not in p)
    return ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>%s</Types>' % body)


STYLES = ('<styleSheet %s><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
          '<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/>'
          '</borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
          '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="2" fontId="0" '
          'fillId="0" borderId="0" applyNumberFormat="1"/></cellXfs><cellStyles count="1"><cellStyle '
          'name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>') % NS


def hand_book(path, cells, shared=None, name_shared=False, styles=True, date1904=False, chart_first=False):
    """One sheet "S" of the cells given as the inner XML of each <c> by reference, row by row:
    {"A1": '<v> 41</v>', ...} (a cell's attributes after the reference: ("A1", ' t="s"', inner)).
    shared: the texts of a shared-strings part; name_shared: name that part in the workbook's
    relationships even when the package does not hold it; chart_first: a chart sheet "Chart1"
    (a chartsheet part, as spreadsheet programs write a chart on a tab of its own) is the first
    tab, before "S"."""
    rows = {}
    for ref, attrs, inner in cells:
        rows.setdefault(int("".join(ch for ch in ref if ch.isdigit())), []).append(
            '<c r="%s"%s>%s</c>' % (ref, attrs, inner))
    sheet = "<worksheet %s><sheetData>%s</sheetData></worksheet>" % (
        NS, "".join('<row r="%d">%s</row>' % (r, "".join(cs)) for r, cs in sorted(rows.items())))
    wb_rels = [("rId1", "worksheet", "worksheets/sheet1.xml")]
    tabs = '<sheet name="S" sheetId="1" r:id="rId1"/>'
    parts = {}
    if chart_first:
        wb_rels.append(("rId4", "chartsheet", "chartsheets/sheet1.xml"))
        tabs = '<sheet name="Chart1" sheetId="2" r:id="rId4"/>' + tabs
        parts["xl/chartsheets/sheet1.xml"] = ('<chartsheet %s %s><sheetPr/><sheetViews><sheetView zoomScale="100" '
                                              'workbookViewId="0"/></sheetViews></chartsheet>' % (NS, RNS))
        # Its relationships (to the drawing of its chart, left out here): openpyxl needs the part.
        parts["xl/chartsheets/_rels/sheet1.xml.rels"] = rels([])
    parts.update({"xl/workbook.xml": '<workbook %s %s>%s<sheets>%s</sheets></workbook>' % (
                      NS, RNS, '<workbookPr date1904="1"/>' if date1904 else "", tabs),
                  "xl/worksheets/sheet1.xml": sheet})
    if styles:
        wb_rels.append(("rId2", "styles", "styles.xml"))
        parts["xl/styles.xml"] = STYLES
    if shared is not None or name_shared:
        wb_rels.append(("rId3", "sharedStrings", "sharedStrings.xml"))
    if shared is not None:
        parts["xl/sharedStrings.xml"] = '<sst %s count="%d" uniqueCount="%d">%s</sst>' % (
            NS, len(shared), len(shared), "".join("<si><t>%s</t></si>" % t for t in shared))
    parts["xl/_rels/workbook.xml.rels"] = rels(wb_rels)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("[Content_Types].xml", content_types(parts))
        zf.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        for name, data in parts.items():
            zf.writestr(name, data.encode("utf-8"))


# The same values in every dated book: a date, a date and time, a time alone, plain numbers.
DATED_ROWS = [
    (datetime.date(2016, 1, 1), "yyyy-mm-dd"),
    (datetime.datetime(2023, 7, 14, 18, 30), "yyyy-mm-dd hh:mm"),
    (datetime.date(1904, 1, 2), "d-mmm-yy"),
    (datetime.time(12, 0), "h:mm"),
    (41.5, "0.00"),
    (-3, "General"),
]


def openpyxl_dated(path, date1904):
    """Column A the values of DATED_ROWS under their formats, column B the same as numbers."""
    wb = openpyxl.Workbook()
    if date1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    for i, (value, fmt) in enumerate(DATED_ROWS, 1):
        ws.cell(row=i, column=1, value=value).number_format = fmt
        ws.cell(row=i, column=2, value=i * 1000 + 0.25)
    wb.save(path)


def xlwt_dated(path, date1904):
    """The same in an xls book: built-in (M/D/YY, id 14) and custom date formats."""
    wb = xlwt.Workbook()
    wb.dates_1904 = date1904
    ws = wb.add_sheet("dated")
    fmts = ["M/D/YY", "YYYY-MM-DD HH:MM", "D-MMM-YY", "h:mm", "0.00", "General"]
    for i, ((value, _), fmt) in enumerate(zip(DATED_ROWS, fmts)):
        ws.write(i, 0, value, xlwt.easyxf(num_format_str=fmt))
        ws.write(i, 1, (i + 1) * 1000 + 0.25)
    wb.save(path)


def openpyxl_formatted(path, formats, values):
    """A 1904-system book: a row per number format, each holding the values in its columns."""
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    for r, fmt in enumerate(formats, 1):
        for c, value in enumerate(values, 1):
            ws.cell(row=r, column=c, value=value).number_format = fmt
    wb.save(path)


def xlwt_formatted(path, formats, values):
    """The same in an xls book (xlwt gives its built-in formats their ids, the rest their codes)."""
    wb = xlwt.Workbook()
    wb.dates_1904 = True
    ws = wb.add_sheet("formatted")
    for r, fmt in enumerate(formats):
        style = xlwt.easyxf(num_format_str=fmt)
        for c, value in enumerate(values):
            ws.write(r, c, value, style)
    wb.save(path)


def utf16_book(src, path, little=True, bom=True):
    """The package at src with every XML part in UTF-16, little or big end first, as a phone's
    spreadsheet program writes it: with a byte-order mark, or without one and with a declaration
    that names UTF-16 (the part's own declaration changed, or one put before it)."""
    codec = "utf-16-le" if little else "utf-16-be"
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename.endswith((".xml", ".rels")):
                text = data.decode("utf-8")
                if text.startswith("<?xml"):
                    text = text[text.index("?>") + 2:]
                text = '<?xml version="1.0" encoding="UTF-16" standalone="yes"?>\n' + text
                data = (("\ufeff" if bom else "") + text).encode(codec)
            zout.writestr(info, data)


def iso_dated(path, values):
    """One row of dates, date-times and times written as cells of type d (ISO 8601 texts)."""
    wb = openpyxl.Workbook(iso_dates=True)
    wb.active.append(values)
    wb.save(path)


def sparse(path, refs):
    """The numbers 1, 2, ... at the cells named, nothing between them."""
    wb = openpyxl.Workbook()
    for i, ref in enumerate(refs, 1):
        wb.active[ref] = i
    wb.save(path)


def xls_far_blank(path, row, col, mulblank=False):
    """An xls sheet of A1 = 1 and A2 = "x" and one formatted cell without a value at (row, col),
    counted from 0: a BLANK record, or a MULBLANK of two cells that holds it."""
    wb = xlwt.Workbook()
    ws = wb.add_sheet("sheet1")
    ws.write(0, 0, 1)
    ws.write(1, 0, "x")
    style = xlwt.easyxf("pattern: pattern solid, fore_colour yellow; font: bold on")
    if mulblank:
        first = max(col - 1, 0)
        ws.row(row).set_cell_mulblanks(first, first + 1, style)
    else:
        ws.write(row, col, None, style)
    wb.save(path)


def xls_sparse(path, cells):
    """An xls sheet of the numbers 1, 2, ... at the (row, col) positions given, counted from 0."""
    wb = xlwt.Workbook()
    ws = wb.add_sheet("sheet1")
    for i, (r, c) in enumerate(cells, 1):
        ws.write(r, c, i)
    wb.save(path)


def biff_cells(path):
    """The (record id, row, first col, last col) of each cell record of an xls sheet stream,
    read from the bytes (blanks included, which xlrd leaves out unless asked for formats)."""
    import olefile
    import struct
    data = olefile.OleFileIO(path).openstream("Workbook").read()
    out, at = [], 0
    while at + 4 <= len(data):
        rid, n = struct.unpack_from("<HH", data, at)
        body = data[at + 4:at + 4 + n]
        if rid in (0x0201, 0x0203, 0x0204, 0x00FD, 0x027E):
            r, c = struct.unpack_from("<HH", body)
            out.append((rid, r, c, c))
        elif rid in (0x00BE, 0x00BD):  # MULBLANK, MULRK: the last column closes the record
            r, c = struct.unpack_from("<HH", body)
            out.append((rid, r, c, struct.unpack_from("<H", body, n - 2)[0]))
        at += 4 + n
    return out


def main(out):
    os.makedirs(out, exist_ok=True)
    hand_book(os.path.join(out, "blank_numbers.xlsx"),
              [("A1", ' t="n"', "<v> 41</v>"), ("A2", "", "<v>41 </v>"), ("A3", "", "<v>\n41\n</v>")])
    hand_book(os.path.join(out, "empty_values.xlsx"),
              [("A1", ' s="1"', "<v></v>"), ("B1", "", "<v/>"), ("C1", "", "<f>1+1</f><v></v>"),
               ("D1", "", "<v>5</v>")])
    hand_book(os.path.join(out, "named_missing_sst.xlsx"), [("A1", "", "<v>1</v>")], name_shared=True)
    for system in (False, True):
        openpyxl_dated(os.path.join(out, "dated_%d.xlsx" % (1904 if system else 1900)), system)
        xlwt_dated(os.path.join(out, "dated_%d.xls" % (1904 if system else 1900)), system)
    openpyxl_formatted(os.path.join(out, "formatted_1904.xlsx"), ["h:mm", "h:mm Am/Pm"], [0.25, 40000.75])
    xlwt_formatted(os.path.join(out, "formatted_1904.xls"), ["h:mm", "h:mm Am/Pm"], [0.25, 40000.75])
    hand_book(os.path.join(out, "utf8.xlsx"), [("A1", "", "<v>1</v>"), ("B1", ' t="s"', "<v>0</v>")],
              shared=["共享"])
    for little in (True, False):
        for bom in (True, False):
            utf16_book(os.path.join(out, "utf8.xlsx"), os.path.join(
                out, "utf16_%s_%s.xlsx" % ("le" if little else "be", "bom" if bom else "declared")), little, bom)
    iso_dated(os.path.join(out, "iso_dates.xlsx"), [datetime.datetime(2021, 12, 31, 23, 44, 51),
                                                    datetime.time(23, 44, 51, 894000)])
    sparse(os.path.join(out, "sparse.xlsx"), ["A1", "A1048576"])
    sparse(os.path.join(out, "sparse_both.xlsx"), ["A1", "A1048576", "XFD1"])
    xls_sparse(os.path.join(out, "sparse_corners.xls"), [(0, 0), (65535, 255)])
    xls_far_blank(os.path.join(out, "far_blank.xls"), 65535, 255)
    hand_book(os.path.join(out, "chart_first.xlsx"), [("A1", "", "<v>1</v>")], chart_first=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
