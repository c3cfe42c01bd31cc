"""openpyxl as the oracle of the workbook classes' tests.

  xlsx_probe.py dump FILE        one line per property openpyxl sees in the workbook
  xlsx_probe.py make FILE        writes a workbook with every property the classes handle
  xlsx_probe.py dates FILE1900 FILE1904
                                 two workbooks of date serials in A1..A4 (1, 59, 60, 61);
                                 prints the day numbers (days since 1899-12-30) openpyxl's
                                 conversion gives them, one line per workbook
  xlsx_probe.py gb18030 FILE     the sheet titles and text cells encoded by Python's gb18030
                                 codec, in hex: "titles HEX|HEX..." and "TITLEHEX!A1 HEX"
  xlsx_probe.py attrs FILE       every XML part parsed by lxml without recovery ("strict PART
                                 ERROR" for each that fails), then each sheet's title and
                                 each styled cell's number format as Python literals
  xlsx_probe.py book FILE HEX... [-- FILE HEX...]...
                                 writes a workbook of one sheet per title (each the UTF-8 hex of
                                 one title): sheet i holds i in A1 and in B1 a formula reading A1
                                 of the next sheet by its quoted title (the first for the last)
  xlsx_probe.py sheets FILE...   for each workbook a line "--", then one line per sheet: its
                                 title in UTF-8 hex and in GB18030 hex, then each cell's
                                 coordinate and value as Python literals
"""
import datetime
import sys
import warnings
import zipfile

import openpyxl
from openpyxl.comments import Comment
from openpyxl.styles import Alignment, Border, Font, GradientFill, PatternFill, Protection, Side
from openpyxl.utils.datetime import from_excel, CALENDAR_MAC_1904, CALENDAR_WINDOWS_1900
from lxml import etree


def rgb(color):
    if color is None or color.type != "rgb":
        return "-"
    return str(color.rgb)


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = []
    out.append("sheets " + "|".join(wb.sheetnames))
    out.append("active %d" % wb.index(wb.active))
    out.append("version %s" % wb.properties.version)
    out.append("calcId %s" % (wb.calculation.calcId if wb.calculation is not None else None))
    out.append("date1904 %s" % wb.epoch.year)
    out.append("cellXfs %d" % len(wb._cell_styles))
    for ws in wb.worksheets:
        t = ws.title
        out.append("%s freeze %s" % (t, ws.freeze_panes))
        out.append("%s merges %s" % (t, " ".join(sorted(str(r) for r in ws.merged_cells.ranges))))
        fmt = ws.sheet_format
        out.append("%s default %s %s" % (t, fmt.defaultColWidth, fmt.defaultRowHeight))
        for idx, dim in sorted(ws.row_dimensions.items()):
            if dim.ht is not None or dim.hidden:
                out.append("%s row %d %s %s" % (t, idx, dim.ht, bool(dim.hidden)))
        for key, dim in sorted(ws.column_dimensions.items()):
            if dim.customWidth or dim.hidden:
                out.append("%s col %s %s %s" % (t, key, dim.width if dim.customWidth else None, bool(dim.hidden)))
        for row in ws.iter_rows():
            for c in row:
                ref = "%s!%s" % (t, c.coordinate)
                if c.value is not None:
                    out.append("%s value %s %r" % (ref, c.data_type, c.value))
                if c.comment is not None:
                    out.append("%s comment %r %r" % (ref, c.comment.text, c.comment.author))
                if c.hyperlink is not None:
                    out.append("%s link %r" % (ref, c.hyperlink.target or "#" + str(c.hyperlink.location)))
                if not c.has_style:
                    continue
                f = c.font
                out.append("%s font %r %s %s%s%s%s%s u=%s va=%s color=%s family=%s" % (
                    ref, f.name, f.sz, int(bool(f.b)), int(bool(f.i)), int(bool(f.strike)),
                    int(bool(f.outline)), int(bool(f.shadow)), f.u, f.vertAlign, rgb(f.color), f.family))
                fill = c.fill
                if fill.tagname == "gradientFill":
                    out.append("%s fill gradient %s %s" % (ref, fill.degree,
                                                          " ".join(rgb(s.color) for s in fill.stop)))
                else:
                    out.append("%s fill %s %s %s" % (ref, fill.fill_type, rgb(fill.fgColor), rgb(fill.bgColor)))
                b = c.border
                out.append("%s border %s" % (ref, " ".join(
                    "%s:%s" % (getattr(b, s).style, rgb(getattr(b, s).color))
                    for s in ("left", "right", "top", "bottom", "diagonal"))))
                a = c.alignment
                out.append("%s align %s %s %s %s %s" % (ref, a.horizontal, a.vertical, a.indent,
                                                        a.textRotation, bool(a.wrapText)))
                out.append("%s numfmt %r" % (ref, c.number_format))
                p = c.protection
                out.append("%s protect %s %s" % (ref, bool(p.locked), bool(p.hidden)))
    print("\n".join(out))


def attrs(path):
    # Titles and format codes are attribute values: printed as literals, since a tab or a line
    # feed in them is what is looked at.
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                try:
                    etree.fromstring(z.read(name), etree.XMLParser(recover=False, resolve_entities=False))
                except etree.XMLSyntaxError as e:
                    print("strict %s %s" % (name, e))
    wb = openpyxl.load_workbook(path)
    for i, ws in enumerate(wb.worksheets):
        print("title %d %r" % (i, ws.title))
        for row in ws.iter_rows():
            for c in row:
                if c.has_style:
                    print("%d!%s numfmt %r" % (i, c.coordinate, c.number_format))


def make(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 42
    ws["B1"] = 2.5
    ws["C1"] = "text"
    ws["D1"] = True
    ws["E1"] = "=SUM(A1:B1)"
    ws["A2"] = "中文"
    ws["A2"].comment = Comment("批注 note", "作者")
    ws["B2"] = "link"
    ws["B2"].hyperlink = "https://example.com/x?a=1&b=2"
    ws["C2"] = "#N/A"
    ws["C2"].data_type = "e"
    ws.merge_cells("A4:C5")
    ws.row_dimensions[3].height = 30
    ws.row_dimensions[6].hidden = True
    ws.column_dimensions["B"].width = 20
    ws.column_dimensions["D"].hidden = True
    ws.sheet_format.defaultColWidth = 12
    ws.freeze_panes = "B2"
    c = ws["A3"]
    c.value = 7
    c.font = Font(name="Arial", sz=14, b=True, i=True, strike=True, u="double", vertAlign="superscript",
                  color="FF112233", family=2)
    c.fill = PatternFill(patternType="darkGrid", fgColor="FF00FF00", bgColor="FF0000FF")
    side = Side(style="thick", color="FFABCDEF")
    c.border = Border(left=Side(style="thin", color="FF010203"), right=side, top=Side(style="dashed"),
                      bottom=side, diagonal=Side(style="hair", color="FF00FF00"))
    c.alignment = Alignment(horizontal="center", vertical="bottom", indent=2, textRotation=45, wrapText=True)
    c.number_format = "0.000"
    c.protection = Protection(locked=False, hidden=True)
    d = ws["B3"]
    d.value = 8
    d.fill = GradientFill(degree=90, stop=("FF000000", "FFFFFFFF"))
    d.number_format = "yyyy-mm-dd"
    e = ws["C3"]
    e.value = 9
    e.font = Font(name="Arial", sz=14, b=True, i=True, strike=True, u="double", vertAlign="superscript",
                  color="FF112233", family=2)
    second = wb.create_sheet("第二")
    second["A1"] = "x"
    wb.active = 1
    wb.properties.version = "7"
    wb.calculation.calcId = 191029
    wb.save(path)


def dates(path1900, path1904):
    serials = [1, 59, 60, 61]
    for path, epoch in ((path1900, CALENDAR_WINDOWS_1900), (path1904, CALENDAR_MAC_1904)):
        wb = openpyxl.Workbook()
        wb.epoch = epoch
        ws = wb.active
        for i, s in enumerate(serials, start=1):
            ws.cell(row=i, column=1, value=s)
        wb.save(path)
        base = datetime.datetime(1899, 12, 30)
        days = [(from_excel(s, epoch) - base).total_seconds() / 86400 for s in serials]
        print(" ".join(repr(d) for d in days))


def book(path, hexes):
    titles = [bytes.fromhex(h).decode("utf-8") for h in hexes]
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a title of more than 31 characters is written all the same
        for i, t in enumerate(titles):
            ws = wb.create_sheet(t)
            assert ws.title == t, "openpyxl renamed %r" % t
            ws["A1"] = i
            ws["B1"] = "='%s'!A1" % titles[(i + 1) % len(titles)].replace("'", "''")
    wb.save(path)


def books(args):
    while args:
        end = args.index("--") if "--" in args else len(args)
        book(args[0], args[1:end])
        args = args[end + 1:]


def sheets(paths):
    for path in paths:
        print("--")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a title of more than 31 characters is read all the same
            wb = openpyxl.load_workbook(path)
        for ws in wb.worksheets:
            cells = ["%s %r" % (c.coordinate, c.value) for row in ws.iter_rows() for c in row if c.value is not None]
            print(" ".join([ws.title.encode("utf-8").hex(), ws.title.encode("gb18030").hex()] + cells))


def gb18030(path):
    wb = openpyxl.load_workbook(path)
    hexes = [t.encode("gb18030").hex() for t in wb.sheetnames]
    out = ["titles " + "|".join(hexes)]
    for ws, t in zip(wb.worksheets, hexes):
        for row in ws.iter_rows():
            for c in row:
                if isinstance(c.value, str):
                    out.append("%s!%s %s" % (t, c.coordinate, c.value.encode("gb18030").hex()))
    print("\n".join(out))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "dump":
        dump(sys.argv[2])
    elif cmd == "attrs":
        attrs(sys.argv[2])
    elif cmd == "make":
        make(sys.argv[2])
    elif cmd == "book":
        books(sys.argv[2:])
    elif cmd == "sheets":
        sheets(sys.argv[2:])
    elif cmd == "gb18030":
        gb18030(sys.argv[2])
    elif cmd == "dates":
        dates(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)
