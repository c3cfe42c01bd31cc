#!/usr/bin/python3
"""Runs the runtime's importers over every workbook (xlsx, xlsm, xls), dBase table, CSV, XML
and HTML file under a folder and compares what they read, cell by cell, with an independent
reader: openpyxl, xlrd, dbfread, Python's csv module and lxml. Prints each mismatch (a bounded
number per file and in all) and a summary per kind.

    PYTHONPATH=build/python ZOL_LOCPATH=build/locale /usr/bin/python3 scripts/compare_importers.py FOLDER
        [--max-per-file N] [--max-total N] [--timeout SECONDS] [--kinds xlsx,xls,dbf,csv,xml,html]

Each file is read in a worker process, so that a file that crashes or hangs an importer is
reported as such and the run goes on. How values are compared (what counts as equal):
  workbooks  the first worksheet (xlsx) or the active one (xls); the runtime keeps columns from A
             and leaves out empty rows, so non-empty rows are paired in order; dates are serial
             days (1900 system), booleans 1/0, texts as GBK holds them
  dBase      every live record, field by field; texts as raw bytes (the runtime reads them as
             GBK, dbfread by the file's code page); a decimal (dbfread's currency) as the nearest
             double; a field of a type the runtime does not read (FoxPro's _NullFlags) reads as
             "Other", counted as a documented difference
  CSV        the records of the text (GBK, or UTF-8 or UTF-16 after a byte-order mark, then as GBK
             holds it) split by the runtime's quote rule, each field that rule splits otherwise
             than csv.reader counted as a documented difference; a number the runtime typed
             equals the float of the text
  XML        the elements in document order: name, attributes, and each element's text
  HTML       the texts of the page in document order (lxml.html), word by word: blank runs
             collapsed to one blank, not dropped; nbsp a blank; as GBK holds them
"""
import argparse
import collections
import ctypes
import datetime
import decimal
import json
import math
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "tools"), os.path.join(ROOT, "tests", "python")]

KINDS = {".xlsx": "xlsx", ".xlsm": "xlsx", ".xls": "xls", ".dbf": "dbf", ".csv": "csv", ".xml": "xml",
         ".html": "html", ".htm": "html"}
FT_CSV, FT_XLS, FT_DBF = 0, 1, 8


# ---------------------------------------------------------------- the runtime's side

class Runtime:
    def __init__(self):
        import pyZOL
        from value_capi import B, ValueApi, vp

        import zolwire

        # A page of unclosed cells nests each in the one before (the runtime's placement rule),
        # deeper than the codec's bound for hostile streams; the import's budget bounds it here.
        zolwire.MAX_DEPTH = 100000
        sys.setrecursionlimit(max(sys.getrecursionlimit(), 4 * zolwire.MAX_DEPTH))
        api = ValueApi(pyZOL.__file__)
        lib = api.lib
        lib.ZOL_ImportObj.argtypes = [ctypes.c_int, vp, vp, ctypes.c_char_p, vp, vp, vp, B, B, B, B]
        lib.ZOL_ImportObj.restype = B
        for name in ("ZOL_HTMLToObjEx", "ZOL_XMLToObjEx"):
            getattr(lib, name).restype = B
        lib.ZOL_HTMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B, B]
        lib.ZOL_XMLToObjEx.argtypes = [vp, ctypes.c_char_p, vp, B]
        self.api, self.lib = api, lib

    def _call(self, fn, *args):
        obj = self.lib.ZOL_NewObject()
        try:
            if not fn(obj, *args):
                return None
            return self.api.value(obj)
        finally:
            self.lib.ZOL_FreeObj(self.api.L, obj)

    def file(self, code, path):
        return self._call(lambda o: self.lib.ZOL_ImportObj(code, self.api.L, o, os.fsencode(path), None, None, None,
                                                           False, False, False, False))

    def html(self, data):
        return self._call(lambda o: self.lib.ZOL_HTMLToObjEx(self.api.L, data, o, False, False))

    def xml(self, data):
        return self._call(lambda o: self.lib.ZOL_XMLToObjEx(self.api.L, data, o, False))


# ---------------------------------------------------------------- values

def gbk_view(text):
    """A text as the runtime's GBK holds it: what GBK has no character for is dropped. The
    system converter the runtime uses has the euro sign at 0x80, as code page 936 does; Python's
    GBK codecs have not."""
    return "\u20ac".join(t.encode("gbk", "ignore").decode("gbk") for t in text.split("\u20ac"))


def ours_text(v):
    """A runtime text back to its bytes (zolwire keeps bytes GBK cannot read as escapes)."""
    return v.encode("gbk", "surrogateescape")


def ours_gbk(v):
    return v.replace("\udc80", "\u20ac")


def close(a, b):
    return a == b or (math.isnan(a) and math.isnan(b)) or abs(a - b) <= 1e-9 * max(abs(a), abs(b))


def serial(d):
    if isinstance(d, datetime.datetime):
        delta = d - datetime.datetime(1899, 12, 30)
        return delta.days + delta.seconds / 86400 + delta.microseconds / 86400e6
    if isinstance(d, datetime.date):
        return float((d - datetime.date(1899, 12, 30)).days)
    if isinstance(d, datetime.time):
        return (d.hour * 3600 + d.minute * 60 + d.second + d.microsecond / 1e6) / 86400
    if isinstance(d, datetime.timedelta):
        return d.total_seconds() / 86400
    return d


def same_cell(ours, ref):
    """Whether a runtime cell holds the reference value: None, a number or a text."""
    ref = serial(ref)
    if isinstance(ref, decimal.Decimal):
        ref = float(ref)  # the nearest double
    if isinstance(ref, bool):
        ref = int(ref)
    if ref is None or ref == "":
        return ours is None or ours == ""
    if isinstance(ref, (int, float)):
        return isinstance(ours, (int, float)) and not isinstance(ours, bool) and close(float(ours), float(ref))
    if isinstance(ref, str):
        return isinstance(ours, str) and ours_gbk(ours) == gbk_view(ref)
    return ours == ref


def short(v, n=60):
    r = repr(v)
    return r if len(r) <= n else r[:n] + "..."


class Result:
    def __init__(self, limit):
        self.cells = 0
        self.bad = 0
        self.notes = []
        self.limit = limit
        self.known = collections.Counter()

    def check(self, where, ours, ref, equal=None, known=None):
        """known: the documented difference this cell shows, when it differs."""
        self.cells += 1
        ok = same_cell(ours, ref) if equal is None else equal
        if not ok and known:
            self.known[known] += 1
            return ok
        if not ok:
            self.bad += 1
            if len(self.notes) < self.limit:
                self.notes.append("%s: ours %s, theirs %s" % (where, short(ours), short(ref)))
        return ok


# ---------------------------------------------------------------- per kind

def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


SHEET_ERRORS = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"}
ERROR_CELL = "workbooks: an error cell reads as empty text"


def compare_rows(res, ours, ref_rows):
    """ours: {row: {col: value}}; ref_rows: (row, values by column from A) of the rows that hold
    cells, in order."""
    ref = []
    for i, r in ref_rows:
        if any(v is not None and v != "" and v not in SHEET_ERRORS for v in r):
            ref.append((i, r))
        else:
            # A row of error cells only reads as a row of empty texts, which the runtime leaves out.
            for c, v in enumerate(r):
                if v in SHEET_ERRORS:
                    res.check("%s%d" % (col_name(c), i + 1), None, v, False, known=ERROR_CELL)
    mine = [(k, ours[k]) for k in sorted(k for k in ours if isinstance(k, int))]
    mine = [(k, r) for k, r in mine if any(v is not None and v != "" for v in r.values())]
    if len(mine) != len(ref):
        res.check("rows", len(mine), len(ref), False)
    for (k, row), (i, r) in zip(mine, ref):
        cols = max(len(r), 1 + max((c for c in row if isinstance(c, int)), default=-1))
        for c in range(cols):
            want = r[c] if c < len(r) else None
            known = ERROR_CELL if want in SHEET_ERRORS else None
            res.check("%s%d" % (col_name(c), i + 1), row.get(c), want, known=known)


def ref_xlsx(path):
    import openpyxl

    wb = openpyxl.load_workbook(path, data_only=True)
    if not wb.worksheets:
        raise ValueError("no worksheet")
    ws = wb.worksheets[0]
    rows = collections.defaultdict(dict)
    # Only the cells the sheet holds: the grid of a sparse sheet (A1 and IV65536) is millions of
    # cells, which iter_rows would make one by one.
    for (r, c), cell in ws._cells.items():
        v = cell.value
        if v is None:
            continue
        if wb.epoch.year == 1904:
            # openpyxl reads any value below 1 as a time of day; under a format that shows a date
            # it is a day of the book: 1 January 1904.
            if isinstance(v, datetime.time) and shows_date(cell.number_format):
                v = datetime.datetime.combine(wb.epoch.date(), v)
        else:
            v = book_serial(v)
        rows[r - 1][c - 1] = v
    return [(r, [cols.get(c) for c in range(max(cols) + 1)]) for r, cols in sorted(rows.items())]


def shows_date(fmt):
    """Whether a number format shows a day, month or year (not a clock time or elapsed time only)."""
    text = re.sub(r'"[^"]*"|\\.', "", fmt or "").lower()
    bare = re.sub(r"\[[^\]]*\]", "", text)  # colours, conditions, locales and elapsed [h] [m] [s]
    clock = re.search(r"[hs]|\[m+\]", text)
    return "y" in bare or "d" in bare or ("m" in bare and not clock)


def book_serial(v):
    """openpyxl reads the serials 1 to 59 one day later, as the 1900 book system counts (it has a
    29 February 1900); such a day is compared as the serial the cell holds."""
    from openpyxl.utils.datetime import to_excel

    day = v.date() if isinstance(v, datetime.datetime) else v
    if isinstance(day, datetime.date) and datetime.date(1899, 12, 31) < day < datetime.date(1900, 3, 1):
        return to_excel(v)
    return v


def ref_xls(path):
    import xlrd

    try:
        book = xlrd.open_workbook(path, formatting_info=True, ragged_rows=True)
    except Exception:  # xlrd cannot read the formats of every book
        book = xlrd.open_workbook(path, formatting_info=False, ragged_rows=True)
    index = next((i for i in range(book.nsheets) if book.sheet_by_index(i).sheet_visible), 0)
    sh = book.sheet_by_index(index)
    out = []
    for r in range(sh.nrows):
        row = []
        for c in range(sh.row_len(r)):
            cell = sh.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                row.append(None)
            elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                row.append(int(cell.value))
            elif cell.ctype == xlrd.XL_CELL_ERROR:
                row.append(xlrd.error_text_from_code.get(cell.value, "#ERR"))
            elif cell.ctype == xlrd.XL_CELL_DATE and book.datemode == 1 and (cell.value >= 1 or
                                                                         xls_shows_date(book, cell)):
                # A 1904 book's date as the date it shows (openpyxl's datetimes are compared so too).
                row.append(xlrd.xldate.xldate_as_datetime(cell.value, book.datemode))
            else:
                row.append(cell.value)
        if row:
            out.append((r, row))
    return out


def xls_shows_date(book, cell):
    try:
        return shows_date(book.format_map[book.xf_list[cell.xf_index].format_key].format_str)
    except (AttributeError, IndexError, KeyError, TypeError):  # read without formats
        return False


def compare_sheet(rt, path, kind, limit):
    ref = ref_xlsx(path) if kind == "xlsx" else ref_xls(path)
    ours = rt.file(FT_XLS, path)
    if ours is None:
        return "refused", None
    res = Result(limit)
    compare_rows(res, ours if isinstance(ours, dict) else {}, ref)
    return None, res


MEMO_NAMES = {"M": "Memo", "G": "General", "P": "Picture"}
# The field types the runtime reads; any other field reads as "Other".
READ_TYPES = set("CNFDTI+BOYLMGP")
OTHER_FIELD = 'dBase: a field of a type the runtime does not read (FoxPro\'s _NullFlags) reads as "Other"'


def compare_dbf(rt, path, limit):
    import dbfread

    table = dbfread.DBF(path, raw=True, load=True, ignore_missing_memofile=True)
    parser = dbfread.FieldParser(table)
    fields = table.fields
    ours = rt.file(FT_DBF, path)
    if ours is None:
        return "refused", None
    res = Result(limit)
    recs = list(table.records)
    if len(ours) != len(recs):
        res.check("records", len(ours), len(recs), False)
    for i, rec in enumerate(recs):
        row = ours.get(i, {})
        for f in fields:
            raw = rec[f.name]
            where = "record %d %s(%s%d)" % (i + 1, f.name, f.type, f.length)
            mine = row.get(f.name)
            if f.type == "C":
                want = raw.split(b"\0")[0].rstrip(b" ")
                res.check(where, mine, want, mine is not None and ours_text(mine) == want)
                continue
            if f.type not in READ_TYPES:
                res.check(where, mine, raw, False, known=OTHER_FIELD if mine == "Other" else None)
                continue
            if f.type in MEMO_NAMES:  # the runtime names these fields' kind only
                res.check(where, mine, MEMO_NAMES[f.type], mine == MEMO_NAMES[f.type])
                continue
            try:
                want = parser.parse(f, raw)
            except Exception as e:  # dbfread refuses the field's bytes
                res.check(where, mine, "dbfread: %s %r" % (type(e).__name__, raw), False)
                continue
            if f.type == "L":
                res.check(where, mine, want, mine == (None if want is None else int(want)))
            else:
                res.check(where, mine, want)
    return None, res


BOMS = ((b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"))


def decode_csv(data):
    """The file's text, and whether the runtime converts it (to GBK, as its texts are held): a
    file that opens with a byte-order mark is text in that encoding, any other is taken as GBK."""
    for bom, codec in BOMS:
        if data.startswith(bom):
            return data[len(bom):].decode(codec, "surrogateescape" if codec == "utf-8" else "replace"), True
    return data.decode("gbk", "surrogateescape"), False


QUOTE_RULE = ("CSV: a quote inside a field opens a quoted section, blanks after its end are skipped "
              "(the runtime's rule; Python's csv keeps such a quote)")


def split_as_runtime(text):
    """The records of a CSV text by the runtime's rule: commas and line ends outside quotes
    separate; a quote anywhere in a field opens a quoted section (a doubled quote in it is one
    quote); the blanks and tabs after a section's closing quote are skipped."""
    records, fields, buf, i, n = [], [], [], 0, len(text)
    while i < n:
        c = text[i]
        i += 1
        if c == ",":
            fields.append("".join(buf))
            buf = []
        elif c in "\r\n":
            if c == "\r" and i < n and text[i] == "\n":
                i += 1
            fields.append("".join(buf))
            records.append(fields)
            fields, buf = [], []
        elif c == '"':
            while i < n:
                j = text.find('"', i)
                if j < 0:
                    buf.append(text[i:])
                    i = n
                    break
                buf.append(text[i:j])
                i = j + 1
                if i < n and text[i] == '"':
                    buf.append('"')
                    i += 1
                    continue
                while i < n and text[i] in " \t":
                    i += 1
                break
        else:
            buf.append(c)
    if fields or buf:
        fields.append("".join(buf))
        records.append(fields)
    return records


def compare_csv(rt, path, limit):
    import csv
    import io

    with open(path, "rb") as f:
        data = f.read()
    text, converted = decode_csv(data)
    theirs = [r if r else [""] for r in csv.reader(io.StringIO(text, newline=""))]
    # Where the runtime's quote rule splits the text otherwise, its records are the ones compared;
    # a cell that so differs from Python's is a documented difference, not a fault.
    rows = split_as_runtime(text)
    if converted:
        theirs = [[gbk_view(t) for t in r] for r in theirs]
        rows = [[gbk_view(t) for t in r] for r in rows]
    ours = rt.file(FT_CSV, path)
    if ours is None:
        return "refused", None
    res = Result(limit)
    if len(ours) != len(rows):
        res.check("records", len(ours), len(rows), False)
    elif len(rows) != len(theirs):
        res.check("records", len(ours), len(theirs), False, known=QUOTE_RULE)
    width = len(rows[0]) if rows else 0
    for i, r in enumerate(rows):
        row = ours.get(i, {})
        python = theirs[i] if i < len(theirs) else []
        for c in range(max(width, len(r))):
            t = r[c] if c < len(r) else ""
            mine = row.get(c)
            where = "record %d field %d" % (i + 1, c + 1)
            if c >= width:
                ok = mine is None and t == ""
                res.check(where, mine, t, ok, known="CSV: fields beyond the first record's")
                continue
            if isinstance(mine, str):
                # bytes, not texts: a split can join two bytes the file's decoding kept apart
                ok = ours_gbk(mine) == t if converted else ours_text(mine) == t.encode("gbk", "surrogateescape")
            elif mine is None:
                ok = t in ("NIL", "")
            else:
                try:
                    ok = close(float(mine), float(t))
                except ValueError:
                    ok = False
            if ok and (python[c] if c < len(python) else "") != t:
                res.check(where, mine, python[c] if c < len(python) else "", False, known=QUOTE_RULE)
            else:
                res.check(where, mine, t, ok)
    return None, res


def xml_elements(node, out, to_text):
    """(path, name, attributes, text) of a runtime tree's elements, in document order."""
    if node.get("t") == 1:
        attrs = {}
        for a in node.get("a", {}).values():
            attrs[to_text(a.get("n", ""))] = to_text(a.get("v", ""))
        text = " ".join(to_text(c.get("v", "")) for _, c in sorted(node.get("c", {}).items())
                        if c.get("t") in (3, 4))
        out.append((to_text(node.get("n", "")), attrs, " ".join(text.split())))
    for _, c in sorted(node.get("c", {}).items()):
        xml_elements(c, out, to_text)


def compare_xml(rt, path, limit):
    from lxml import etree

    with open(path, "rb") as f:
        data = f.read()
    ref = []
    tree = etree.fromstring(data, etree.XMLParser(resolve_entities=False, huge_tree=True, no_network=True))
    for e in tree.iter():
        if not isinstance(e.tag, str):
            continue
        q = etree.QName(e)
        name = (e.prefix + ":" if e.prefix else "") + q.localname
        attrs = {}
        for k, v in e.attrib.items():
            qk = etree.QName(k)
            prefix = None
            if qk.namespace:
                prefix = next((p for p, u in e.nsmap.items() if u == qk.namespace and p), None)
                if qk.namespace == "http://www.w3.org/XML/1998/namespace":
                    prefix = "xml"
            attrs[(prefix + ":" if prefix else "") + qk.localname] = v
        for p, u in e.nsmap.items():
            if e.getparent() is None or e.getparent().nsmap.get(p) != u:
                attrs["xmlns:" + p if p else "xmlns"] = u
        texts = [e.text or ""] + [c.tail or "" for c in e]
        ref.append((name, attrs, " ".join(" ".join(texts).split())))
    if b"\0" in data:
        return "has NUL", None
    ours = rt.xml(data)
    if ours is None:
        return "refused", None
    mine = []
    xml_elements(ours, mine, lambda v: ours_text(v).decode("utf-8", "replace") if isinstance(v, str) else str(v))
    entities = dtd_entities(tree)
    res = Result(limit)
    if len(mine) != len(ref):
        res.check("elements", len(mine), len(ref), False)
    for i, (m, r) in enumerate(zip(mine, ref)):
        where = "element %d <%s>" % (i + 1, r[0])
        res.check(where + " name", m[0], r[0], m[0] == r[0])
        ra = {k: v for k, v in r[1].items() if not k.startswith("xmlns")}
        ma = {k: v for k, v in m[1].items() if not k.startswith("xmlns")}
        ka = {k: entities_as_lxml(v, entities, True) for k, v in ma.items()} if entities is not None else None
        res.check(where + " attributes", ma, ra, ma == ra, known=DTD_ENTITY if ka == ra else None)
        kt = " ".join(entities_as_lxml(m[2], entities, False).split()) if entities is not None else None
        res.check(where + " text", m[2], r[2], m[2] == r[2], known=DTD_ENTITY if kt == r[2] else None)
    return None, res


DTD_ENTITY = "XML: an entity of the document's DTD is kept as written (no DTD is read)"
XML_ESCAPES = {"amp", "lt", "gt", "quot", "apos"}


def dtd_entities(tree):
    """{name: replacement text} of the internal DTD's parsed entities (None for an external one),
    or None when the document has no document type."""
    info = tree.getroottree().docinfo
    if not info.doctype:
        return None
    dtd = info.internalDTD
    return {e.name: e.content for e in dtd.iterentities()} if dtd is not None else {}


def entities_as_lxml(text, entities, attribute):
    """A runtime text with the entity references it kept as lxml gives them (resolve_entities off):
    in an attribute an internal entity's replacement text, in a text nothing (an entity node)."""
    def one(m):
        if m.group(1) in XML_ESCAPES:
            return m.group(0)
        return (entities.get(m.group(1)) or "") if attribute else ""
    return re.sub(r"&([A-Za-z_][\w.-]*);", one, text)


HTML_SKIP = {"script", "style"}


def tokens(text):
    """The words of a text: its runs without blanks, so that a run of blanks counts as one blank.
    A blank lost beside a reference ("a &amp; b" read as "a&b") or gained is a difference; where
    the line breaks fall (a br ends lxml's text, the runtime merges it as CR LF) is none."""
    return text.split()


def html_texts_ours(node, out, inside_skip=False):
    name = node.get("n", "")
    skip = inside_skip or (node.get("t") == 1 and name.lower() in HTML_SKIP)
    if name == "#text" and not skip:
        out.extend(tokens(ours_gbk(node.get("v", ""))))
    for _, c in sorted(node.get("c", {}).items()):
        html_texts_ours(c, out, skip)


def page_text(data):
    """The page as its bytes say: UTF-8 when they are UTF-8, else the charset it declares, else
    GBK (what the runtime reads any other page as)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        m = re.search(rb"""charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", data[:4096], re.I)
        try:
            text = data.decode(m.group(1).decode() if m else "gbk", "replace")
        except LookupError:
            text = data.decode("gbk", "replace")
    # The runtime reads the entity nbsp as a space, lxml as U+00A0, which GBK has not (and so
    # gbk_view would drop it where the runtime separates two words); the runtime also without
    # its ';', which lxml leaves as text.
    text = re.sub(r"&nbsp;?", " ", text)
    # lxml takes no text that declares its own encoding
    return re.sub(r"^\s*<\?xml[^>]*>", "", text)


def html_texts_ref(data):
    import lxml.html

    doc = lxml.html.document_fromstring(page_text(data))
    words = []
    # (node, whether it sits in a script or style, closing): a text, the subtree, then the tail.
    stack = [(doc, False, False)]
    while stack:
        e, hidden, closing = stack.pop()
        if closing:
            if e.tail and not hidden:
                words.extend(tokens(gbk_view(e.tail)))
            continue
        stack.append((e, hidden, True))
        if not isinstance(e.tag, str):  # comments and instructions keep only their tails
            continue
        inner = hidden or e.tag.lower() in HTML_SKIP
        if e.text and not inner:
            words.extend(tokens(gbk_view(e.text)))
        stack.extend((c, inner, False) for c in reversed(e))
    return words


NOT_A_TAG = "HTML: '<' before a name with '.', '-' or another character no tag name has is text"


def not_tags(mine, theirs):
    """Whether a run of the runtime's words differs from lxml's only by markup that lxml reads as
    tags and the runtime as text: each such tag's name holds a character other than letters,
    digits, '_', ':', '?' or one from 128 to 255. With that markup taken out, the words left are
    lxml's."""
    text = " ".join(mine)
    rest = re.sub(r"<(/?)([^<>/\s]*)[^<>]*>",
                  lambda m: " " if m.group(2) and re.search(r"[^A-Za-z0-9_:?\x80-\xff]", m.group(2)) else m.group(0),
                  text)
    return rest != text and rest.split() == theirs


def compare_html(rt, path, limit):
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        return "has NUL", None
    ref = html_texts_ref(data)
    try:
        data.decode("utf-8")
        known = None
    except UnicodeDecodeError:
        m = re.search(rb"""charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", data[:4096], re.I)
        charset = m.group(1).decode().lower() if m else "gbk"
        known = (None if charset in ("gbk", "gb2312", "gb18030", "hz-gb-2312") else
                 "HTML: a page not in UTF-8 (declared %s) read as GBK" % charset)
    ours = rt.html(data)
    if ours is None:
        return "refused", None
    mine = []
    html_texts_ours(ours, mine)
    res = Result(limit)
    # One check per word of the reference; a run of differing words is reported at its start.
    import difflib

    sm = difflib.SequenceMatcher(None, mine, ref, autojunk=len(ref) > 100000)
    res.cells = len(ref)
    for op, a1, a2, b1, b2 in sm.get_opcodes():
        if op == "equal":
            continue
        if op in ("delete", "replace") and not_tags(mine[a1:a2], ref[b1:b2]):
            res.known[NOT_A_TAG] += a2 - a1
            continue
        if known:
            res.known[known] += max(a2 - a1, b2 - b1)
            continue
        res.bad += max(a2 - a1, b2 - b1)
        if len(res.notes) < res.limit:
            res.notes.append("word %d: ours %s, theirs %s" % (b1 + 1, short(" ".join(mine[a1:a2])),
                                                              short(" ".join(ref[b1:b2]))))
    return None, res


def compare(rt, path, kind, limit):
    if kind in ("xlsx", "xls"):
        return compare_sheet(rt, path, kind, limit)
    return {"dbf": compare_dbf, "csv": compare_csv, "xml": compare_xml, "html": compare_html}[kind](rt, path, limit)


# ---------------------------------------------------------------- worker and driver

def ours_only(rt, path, kind):
    """The runtime's reading alone, None when it refuses the file."""
    if kind in ("xlsx", "xls", "dbf", "csv"):
        return rt.file({"dbf": FT_DBF, "csv": FT_CSV}.get(kind, FT_XLS), path)
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        return None
    return rt.xml(data) if kind == "xml" else rt.html(data)


class Capture:
    """What the runtime prints (its stdout and stderr, here one file) and writes to its day log
    (under VQ_DATA_PATH, a folder of the run's own) while one file is read."""

    def __init__(self):
        self.out = tempfile.TemporaryFile()
        os.dup2(self.out.fileno(), 1)
        os.dup2(self.out.fileno(), 2)
        self.logdir = os.path.join(os.environ["VQ_DATA_PATH"], "log")
        self.libc = ctypes.CDLL(None)
        self.mark = self._sizes()

    def _sizes(self):
        sizes = {"": os.fstat(self.out.fileno()).st_size}
        if os.path.isdir(self.logdir):
            for n in os.listdir(self.logdir):
                sizes[n] = os.path.getsize(os.path.join(self.logdir, n))
        return sizes

    def lines(self):
        """The lines written since the last call, at most a few."""
        self.libc.fflush(None)
        now, got = self._sizes(), []
        for name, size in sorted(now.items()):
            start = self.mark.get(name, 0)
            if size <= start:
                continue
            if name:
                with open(os.path.join(self.logdir, name), "rb") as f:
                    f.seek(start)
                    data = f.read(size - start)
            else:
                self.out.seek(start)
                data = self.out.read(size - start)
            where = "log" if name else "printed"
            got += ["%s: %s" % (where, short(ln.decode("gbk", "replace").strip(), 200))
                    for ln in data.splitlines() if ln.strip()]
        self.mark = now
        return got[:5]


def worker(limit):
    import warnings

    warnings.simplefilter("ignore")  # the reference readers' notes on parts they skip
    results = os.fdopen(os.dup(1), "w")
    capture = Capture()
    rt = Runtime()
    for line in sys.stdin:
        path, kind = json.loads(line)
        out = {"path": path, "kind": kind}
        try:
            status, res = compare(rt, path, kind, limit)
        except Exception as e:  # the reference reader refuses the file
            status, res = "reference refused: %s" % type(e).__name__, None
            try:
                if ours_only(rt, path, kind) is None:
                    status = "refused by both: %s" % type(e).__name__
            except Exception as mine:  # what the runtime read could not be decoded here
                status = "not compared: %s" % type(mine).__name__
                e = mine
            out["why"] = short(str(e), 120)
        if res is None:
            out["status"] = status
        else:
            out.update(status="equal" if res.bad == 0 else "mismatch", cells=res.cells, bad=res.bad,
                       notes=res.notes, known=dict(res.known))
        out["lines"] = capture.lines()
        results.write(json.dumps(out) + "\n")
        results.flush()


class Pool:
    """One worker process at a time, restarted when a file kills or hangs it."""

    def __init__(self, limit, timeout):
        self.limit, self.timeout, self.proc = limit, timeout, None
        self.data = tempfile.mkdtemp(prefix="compare_importers.")

    def _start(self):
        env = dict(os.environ, VQ_DATA_PATH=self.data)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker",
                                      "--max-per-file", str(self.limit)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def _stop(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            self.proc = None

    def run(self, path, kind):
        if self.proc is None:
            self._start()
        self.proc.stdin.write(json.dumps([path, kind]) + "\n")
        self.proc.stdin.flush()
        # Decoding a large tree in Python (zolwire) takes far longer than the import itself.
        limit = self.timeout + 60 * os.path.getsize(path) / (1 << 20)
        ready, _, _ = select.select([self.proc.stdout], [], [], limit)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            try:  # ready with no line: the worker closed its end, so it is exiting
                died = self.proc.wait(5) if ready else None
            except subprocess.TimeoutExpired:
                died = None
            self._stop()
            return {"path": path, "kind": kind,
                    "status": "timed out" if died is None else "crash (exit %s)" % died}
        return json.loads(line)

    def close(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.wait()
        shutil.rmtree(self.data, ignore_errors=True)


def files(folder, kinds):
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        for n in sorted(names):
            kind = KINDS.get(os.path.splitext(n)[1].lower())
            p = os.path.join(base, n)
            if kind in kinds and os.path.isfile(p) and not os.path.islink(p):
                yield p, kind


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder", nargs="?")
    ap.add_argument("--max-per-file", type=int, default=5)
    ap.add_argument("--max-total", type=int, default=400, help="mismatch lines printed in all")
    ap.add_argument("--timeout", type=float, default=60,
                    help="seconds a file may take, and 60 more per MiB of it")
    ap.add_argument("--kinds", default="xlsx,xls,dbf,csv,xml,html")
    ap.add_argument("--max-mib", type=float, default=4,
                    help="larger files are skipped (their trees take minutes to decode in Python)")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.worker:
        return worker(a.max_per_file)
    if not a.folder:
        ap.error("a folder is needed")
    kinds = set(a.kinds.split(","))
    pool = Pool(a.max_per_file, a.timeout)
    summary = collections.defaultdict(collections.Counter)
    documented = collections.Counter()
    printed = 0
    try:
        for path, kind in files(a.folder, kinds):
            if os.path.getsize(path) > a.max_mib * (1 << 20):
                r = {"status": "skipped (size)"}
            else:
                r = pool.run(path, kind)
            st = r["status"]
            key = st if st in ("equal", "mismatch", "refused") else st.split(":")[0]
            if st.startswith("skipped"):
                print("%s %s: %s" % (kind, path, st))
                summary[kind][key] += 1
                continue
            summary[kind][key] += 1
            summary[kind]["cells"] += r.get("cells", 0)
            summary[kind]["cells differing"] += r.get("bad", 0)
            for why, n in r.get("known", {}).items():
                documented[why] += n
            summary[kind]["refusals with a line"] += bool(st == "refused" and r.get("lines"))
            if st == "equal":
                continue
            if printed < a.max_total:
                detail = " (%d of %d cells)" % (r["bad"], r["cells"]) if st == "mismatch" else ""
                print("%s %s: %s%s%s" % (kind, path, st, detail, " " + r["why"] if "why" in r else ""))
                printed += 1
                if st == "refused" or st.startswith("refused by both"):
                    # What the runtime said of it: its printed line or its log line, if any.
                    for ln in r.get("lines") or ["(no line printed or logged)"]:
                        print("    " + ln)
                        printed += 1
                for n in r.get("notes", []):
                    if printed >= a.max_total:
                        break
                    print("    " + n)
                    printed += 1
                if printed >= a.max_total:
                    print("... further mismatch lines left out (--max-total)")
    finally:
        pool.close()
    print("\nsummary (files by outcome; cells compared and differing):")
    for kind in sorted(summary):
        c = summary[kind]
        files_seen = sum(v for k, v in c.items() if not k.startswith(("cells", "refusals")))
        parts = ", ".join("%s %d" % (k, v) for k, v in sorted(c.items())
                          if not k.startswith(("cells", "refusals")))
        print("  %-5s %4d files: %s; cells %d, differing %d" % (kind, files_seen, parts, c["cells"],
                                                                 c["cells differing"]))
        if c["refused"]:
            print("        refusals that printed or logged a line: %d of %d" % (c["refusals with a line"],
                                                                             c["refused"]))
    if documented:
        print("documented differences, not counted above (cells):")
        for why, n in sorted(documented.items()):
            print("  %s: %d" % (why, n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
