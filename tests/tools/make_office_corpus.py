#!/usr/bin/python3
"""Writes a corpus of documents that two office programs produce from books of our own, for
scripts/compare_importers.py: source books made with openpyxl (numbers large, small and
negative; texts in many scripts; 1900 and 1904 dates, times and date-times; percent, currency
and custom formats; blanks and formatted blanks; far cells in each direction; several sheets,
a chart sheet first), then converted by LibreOffice (headless) and Gnumeric (ssconvert) into
every format of theirs the runtime reads: xlsx, xls (BIFF8, and BIFF7 from Gnumeric), dBase
in several character sets, CSV in several encodings and separators, HTML and Gnumeric's XML.

    /usr/bin/python3 tests/tools/make_office_corpus.py OUT [--only NAME,...] [--no-convert]

OUT/src holds the source books, OUT/libreoffice and OUT/gnumeric what each program wrote
(one folder per source book). Needs soffice and ssconvert (Debian: libreoffice-calc-nogui,
gnumeric); a program that is missing is skipped with a line saying so. Then:

    PYTHONPATH=build/python /usr/bin/python3 scripts/compare_importers.py OUT --max-total 2000
"""
import argparse
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Border, Font, PatternFill, Side

TEXTS = [
    "plain ascii", "AT&T Inc", "Procter & Gamble", "a < b", "x > y && y < z", 'say "hi"', "it's",
    "comma, inside", "semi;colon", "tab\tinside", "two\nlines", "  blanks around  ",
    "中文字符 汉字", "日本語のテキスト カタカナ", "한국어 텍스트", "Ёжик Щука", "Ελληνικά κείμενα",
    "مرحبا بالعالم", "שלום עולם", "ภาษาไทย", "Café au lait", "naïve Ærø ß", "€ 5 £ 3 ¥ 2",
    "emoji 😀🎉", "Ş ğ ı İ ő ű", "©®™ ±×÷", "&amp; &lt; written", "<b>not bold</b>", "=not formula",
    "12345", "007", "1e5", "-", "#N/A text",
]
# A tiny number under a fraction format hangs LibreOffice's HTML export: -1e-300 is kept off it.
NUMBERS = [0, 1, -1, 3.14159265358979, -2.5e-7, 1e-10, 123456789012345, 2 ** 53, 1e15, 1e300, 2.5,
           0.1 + 0.2, 42, -98765.4321, 1234.5, 0.5, 100, -0.001, 7, 65536, 1e20, 99999999999, -1e-300,
           -7, 33, 0.125, 1 / 3, 10, 250000, 3]
FORMATS = ["General", "0.00", "#,##0", "0.00E+00", "0%", "0.00%", '"$"#,##0.00', "#,##0.00 [$€-407]",
           '0 "units"', "[Red]-0.00", "# ?/?", "00000", "@", "#,##0;(#,##0)"]
FILL = PatternFill("solid", fgColor="FFFF00")
BORDER = Border(left=Side(style="thin"), bottom=Side(style="thin"))


def dates(epoch1904):
    first = datetime.date(1904, 1, 1) if epoch1904 else datetime.date(1900, 1, 1)
    days = [first, first + datetime.timedelta(days=1), datetime.date(1900, 2, 28), datetime.date(1900, 3, 1),
            datetime.date(1904, 1, 2), datetime.date(1970, 1, 1), datetime.date(1999, 12, 31),
            datetime.date(2000, 2, 29), datetime.date(2024, 12, 31), datetime.date(9999, 12, 31)]
    return [d for d in days if d >= first]


def text_cell(ws, r, c, text):
    cell = ws.cell(r, c, text)
    cell.data_type = "s"  # openpyxl would write a text that starts with '=' as a formula
    return cell


def data_sheet(ws, epoch1904):
    """A table with a header row, one kind of value per column (so that dBase keeps a type per
    field), a mixed column, blanks and formatted blanks."""
    heads = ["NUM", "TEXT", "DATE", "TIME", "DTIME", "PCT", "CUR", "CUSTOM", "FLAG", "MIXED", "EMPTYFMT"]
    ws.append(heads)
    days = dates(epoch1904)
    times = [datetime.time(0, 0, 0), datetime.time(12, 34, 56), datetime.time(23, 59, 59),
             datetime.time(6, 0), datetime.time(18, 30, 15)]
    rows = max(len(NUMBERS), len(TEXTS))
    for i in range(rows):
        r = i + 2
        if i < len(NUMBERS):
            c = ws.cell(r, 1, NUMBERS[i])
            c.number_format = FORMATS[i % len(FORMATS)]
        if i < len(TEXTS):
            text_cell(ws, r, 2, TEXTS[i])
        if i % 4 != 3:  # blanks among the values
            d = days[i % len(days)]
            ws.cell(r, 3, d).number_format = ["yyyy-mm-dd", "dd/mm/yyyy", "mmm d, yyyy", "d-mmm-yy"][i % 4]
            ws.cell(r, 4, times[i % len(times)]).number_format = ["hh:mm:ss", "h:mm AM/PM", "[h]:mm"][i % 3]
            dt = datetime.datetime.combine(d, times[(i + 1) % len(times)])
            ws.cell(r, 5, dt).number_format = "yyyy-mm-dd hh:mm:ss"
        ws.cell(r, 6, (i - 10) / 40).number_format = "0.0%"
        ws.cell(r, 7, (i - 5) * 1234.567).number_format = '"$"#,##0.00;[Red]-"$"#,##0.00'
        ws.cell(r, 8, i * 1001).number_format = '#,##0 "pcs";-#,##0 "pcs";"zero"'
        if i % 5 != 4:
            ws.cell(r, 9, i % 2 == 0)
        mixed = [i, "t%d" % i, None, -i * 1.5, TEXTS[i % len(TEXTS)]][i % 5]
        if isinstance(mixed, str):
            text_cell(ws, r, 10, mixed)
        elif mixed is not None:
            ws.cell(r, 10, mixed)
        # formatted blanks: styled, no value
        blank = ws.cell(r, 11)
        blank.fill = FILL
        blank.border = BORDER
    ws.cell(rows + 3, 2).fill = FILL  # a formatted blank row below the table


def second_sheet(ws):
    ws.append(["ID", "NAME", "SCORE"])
    for i in range(1, 21):
        ws.append([i, "name %d Ж%d" % (i, i), i * 2.5])


def mixed_book(path, epoch1904=False, chart_first=False):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    if epoch1904:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    data_sheet(data, epoch1904)
    second_sheet(wb.create_sheet("Second"))
    if chart_first:
        cs = wb.create_chartsheet("Chart", 0)
        chart = BarChart()
        chart.add_data(Reference(wb["Second"], min_col=3, min_row=1, max_row=21), titles_from_data=True)
        cs.add_chart(chart)
        wb.active = 1
    wb.save(path)


def far_book(path, cells, fmt_blank=None):
    """cells: {(row, col): value}; fmt_blank: (row, col) of a styled cell without a value."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Far"
    for (r, c), v in cells.items():
        ws.cell(r, c, v)
    if fmt_blank:
        b = ws.cell(*fmt_blank)
        b.fill = FILL
        b.font = Font(bold=True)
    wb.save(path)


ALL = {"xlsx", "xls", "dbf", "csv", "html", "xml"}
BOOKS = {"xlsx", "xls", "xml"}
# name: (how the source book is made, the kinds converted to). A table that spans a far cell in
# both directions is millions of cells as a page or a text, too large to compare: such books go
# to the workbook formats only.
SOURCES = {
    "mixed1900": (lambda p: mixed_book(p), ALL),
    "mixed1904": (lambda p: mixed_book(p, epoch1904=True), ALL),
    "chartfirst": (lambda p: mixed_book(p, chart_first=True), ALL),
    "far_down": (lambda p: far_book(p, {(1, 1): 1, (60000, 1): "far down"}), ALL),
    "far_right": (lambda p: far_book(p, {(1, 1): 1, (1, 26): "far right"}), ALL),
    "far_both": (lambda p: far_book(p, {(1, 1): 1, (60000, 1): "down", (1, 26): "right"}), ALL - {"html"}),
    "far_corner": (lambda p: far_book(p, {(1, 1): 1, (65536, 256): "corner"}), BOOKS),
    "far_edges": (lambda p: far_book(p, {(1, 1): 1, (65536, 1): "down", (1, 256): "right"}), BOOKS),
    "far_fmtblank": (lambda p: far_book(p, {(1, 1): 1, (2, 1): "x"}, fmt_blank=(20000, 256)), BOOKS),
}

# LibreOffice: (file name suffix, filter and its options). Character sets by LibreOffice's numbers:
# 1 Windows-1252, 34 Windows-1251, 76 UTF-8, 61 Windows-936 (GBK), 65535 UTF-16 ("Unicode").
LO_TARGETS = [
    ("lo.xlsx", "xlsx:Calc MS Excel 2007 XML"),
    ("lo.xls", "xls:MS Excel 97"),
    ("lo.html", "html:HTML (StarCalc)"),
    ("lo_utf8.dbf", "dbf:dBase:76"),
    ("lo_1252.dbf", "dbf:dBase:1"),
    ("lo_1251.dbf", "dbf:dBase:34"),
    ("lo_936.dbf", "dbf:dBase:61"),
    ("lo_utf8_comma.csv", "csv:Text - txt - csv (StarCalc):44,34,76,1"),
    ("lo_utf8_semicolon.csv", "csv:Text - txt - csv (StarCalc):59,34,76,1"),
    ("lo_utf8_tab.csv", "csv:Text - txt - csv (StarCalc):9,34,76,1"),
    ("lo_utf16_comma.csv", "csv:Text - txt - csv (StarCalc):44,34,65535,1"),
    ("lo_utf16_tab.csv", "csv:Text - txt - csv (StarCalc):9,34,65535,1"),
    ("lo_1252_semicolon.csv", "csv:Text - txt - csv (StarCalc):59,34,1,1"),
    ("lo_936_comma.csv", "csv:Text - txt - csv (StarCalc):44,34,61,1"),
]

# Gnumeric: (file name suffix, exporter, options or None).
GN_TARGETS = [
    ("gn.xlsx", "Gnumeric_Excel:xlsx2", None),
    ("gn1.xlsx", "Gnumeric_Excel:xlsx", None),
    ("gn8.xls", "Gnumeric_Excel:excel_biff8", None),
    ("gn7.xls", "Gnumeric_Excel:excel_biff7", None),
    ("gn40.html", "Gnumeric_html:html40", None),
    ("gn32.html", "Gnumeric_html:html32", None),
    ("gnx.html", "Gnumeric_html:xhtml", None),
    ("gn.xml", "Gnumeric_XmlIO:sax:0", None),
    ("gn_comma.csv", "Gnumeric_stf:stf_csv", None),
    ("gn_utf8_semicolon.csv", "Gnumeric_stf:stf_assistant", "separator=; charset=UTF-8"),
    ("gn_utf8_tab.csv", "Gnumeric_stf:stf_assistant", 'separator="\t" charset=UTF-8'),
    ("gn_utf16_comma.csv", "Gnumeric_stf:stf_assistant", "separator=, charset=UTF-16"),  # with a mark
    ("gn_utf16le_comma.csv", "Gnumeric_stf:stf_assistant", "separator=, charset=UTF-16LE"),  # without
    ("gn_1252_comma.csv", "Gnumeric_stf:stf_assistant", "separator=, charset=WINDOWS-1252"),
    ("gn_gbk_tab.csv", "Gnumeric_stf:stf_assistant", 'separator="\t" charset=GBK'),
]


def run(cmd, timeout=180):
    """None when the program succeeds; else why not. A program that hangs is killed with all it
    started (soffice runs its work in a child of its own)."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = p.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return "timed out"
        out.seek(0)
        return None if code == 0 else "exit %d: %s" % (code, out.read().decode(errors="replace")[-300:])


def kind(suffix):
    return suffix.rsplit(".", 1)[1]


def libreoffice(src, outdir, name, profile, kinds):
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: LibreOffice's documents skipped")
        return
    for suffix, filt in LO_TARGETS:
        if kind(suffix) not in kinds:
            continue
        with tempfile.TemporaryDirectory(dir=outdir) as tmp:
            err = run([soffice, "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                       "--convert-to", filt, "--outdir", tmp, src])
            # a page of a book with a chart brings the chart's picture beside it
            made = [f for f in os.listdir(tmp) if f.endswith("." + filt.split(":")[0])]
            if err or len(made) != 1:
                print("libreoffice %s -> %s: %s" % (name, suffix, err or "wrote %r" % made))
                continue
            os.replace(os.path.join(tmp, made[0]), os.path.join(outdir, "%s.%s" % (name, suffix)))


def gnumeric(src, outdir, name, kinds):
    ssconvert = shutil.which("ssconvert")
    if not ssconvert:
        print("ssconvert not found: Gnumeric's documents skipped")
        return
    for suffix, exporter, options in GN_TARGETS:
        if kind(suffix) not in kinds:
            continue
        out = os.path.join(outdir, "%s.%s" % (name, suffix))
        cmd = [ssconvert, "-T", exporter] + (["-O", options] if options else []) + [src, out]
        err = run(cmd)
        if err or not os.path.isfile(out):
            print("gnumeric %s -> %s: %s" % (name, suffix, err or "no file"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--only", help="source books to make, by name: " + ",".join(SOURCES))
    ap.add_argument("--no-convert", action="store_true", help="only the source books")
    a = ap.parse_args()
    names = a.only.split(",") if a.only else list(SOURCES)
    src_dir = os.path.join(a.out, "src")
    os.makedirs(src_dir, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="office_corpus_lo.")
    try:
        for name in names:
            src = os.path.join(src_dir, name + ".xlsx")
            make, kinds = SOURCES[name]
            make(src)
            if a.no_convert:
                continue
            for prog, fn in (("libreoffice", lambda d: libreoffice(src, d, name, profile, kinds)),
                             ("gnumeric", lambda d: gnumeric(src, d, name, kinds))):
                d = os.path.join(a.out, prog, name)
                os.makedirs(d, exist_ok=True)
                fn(d)
            print("made", name)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
