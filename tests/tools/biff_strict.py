"""A strict reader of BIFF8 workbooks, for checking the books our xls writer makes.

Unlike the lenient readers, it refuses a book (raises BiffError) unless
- the compound file has no defect olefile reports as incorrect and holds the
  one stream "Workbook", where nothing but zero bytes follows the last
  substream's EOF (the padding up to the mini-stream cutoff);
- every record is of a kind with a layout here (GLOBALS, CELLS, the SST and
  the substreams' frame) and its fields fill its length exactly: no byte
  over, none missing; a string's option byte says the width its characters
  are stored in;
- the shared string table splits only between characters (never inside a
  surrogate pair, nor between a string's head and its first character),
  each CONTINUE record restating the width of the characters it carries,
  and holds as many strings as it says;
- the records stand in the format's order: the globals (BOF, CODEPAGE,
  WINDOW1, FONT, FORMAT, XF, STYLE, BOUNDSHEET, SST, EXTSST, EOF), then each
  worksheet where its BOUNDSHEET says (BOF, DIMENSIONS, cells in row-major
  order, WINDOW2, EOF);
- DIMENSIONS bounds exactly the cells written; every cell names a cell XF,
  every XF a font, every LABELSST a string of the table.

read_book(path) gives a Book: the font names, the shared strings (with the
index of the SST piece, 0 the SST record, that holds each string's head) and
each sheet's DIMENSIONS and cells as {(row, col): value}.
"""
import struct

import olefile

MAX_RECORD = 8224
MINI_CUTOFF = 4096


class BiffError(ValueError):
    pass


class Body:
    """The fields of one record, taken in order; done() refuses bytes left over."""

    def __init__(self, rid, data):
        self.rid = rid
        self.data = data
        self.at = 0

    def take(self, n, what):
        if self.at + n > len(self.data):
            raise BiffError("record 0x%04X: %s needs %d bytes at %d of %d" %
                            (self.rid, what, n, self.at, len(self.data)))
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u8(self, what):
        return self.take(1, what)[0]

    def u16(self, what):
        return struct.unpack("<H", self.take(2, what))[0]

    def u32(self, what):
        return struct.unpack("<I", self.take(4, what))[0]

    def f64(self, what):
        return struct.unpack("<d", self.take(8, what))[0]

    def chars(self, count, what):
        """The characters after an option byte: only bit 0 (16-bit characters) may be set."""
        flags = self.u8(what + " option byte")
        if flags & ~0x01:
            raise BiffError("record 0x%04X: %s option byte 0x%02X" % (self.rid, what, flags))
        if flags & 1:
            return self.take(2 * count, what).decode("utf-16-le")
        return self.take(count, what).decode("latin-1")

    def short_string(self, what):
        return self.chars(self.u8(what + " length"), what)

    def string(self, what):
        return self.chars(self.u16(what + " length"), what)

    def done(self):
        if self.at != len(self.data):
            raise BiffError("record 0x%04X: %d bytes left over of %d" %
                            (self.rid, len(self.data) - self.at, len(self.data)))


def _bof(b, book):
    version, kind = b.u16("vers"), b.u16("dt")
    b.u16("rupBuild")
    b.u16("rupYear")
    b.u32("flags")
    b.u32("lowest version")
    if version != 0x0600:
        raise BiffError("BOF version 0x%04X" % version)
    return kind


def _font(b, book):
    b.u16("height")
    b.u16("flags")
    b.u16("colour")
    weight = b.u16("weight")
    b.u16("escapement")
    b.u8("underline")
    b.u8("family")
    b.u8("charset")
    b.u8("reserved")
    if not 100 <= weight <= 1000:
        raise BiffError("FONT weight %d" % weight)
    book.fonts.append(b.short_string("font name"))


def _format(b, book):
    b.u16("format index")
    b.string("format code")


def _xf(b, book):
    font = b.u16("font")
    b.u16("number format")
    kind = b.u16("type")
    for field in ("alignment", "indent", "borders", "border colours"):
        b.take(2 if field in ("alignment", "indent") else 4, field)
    b.u16("fill colours")
    if font == 4 or font >= len(book.fonts) + (1 if len(book.fonts) >= 4 else 0):
        raise BiffError("XF %d names font %d of %d" % (len(book.xfs), font, len(book.fonts)))
    book.xfs.append(bool(kind & 0x0004))  # a style XF


def _style(b, book):
    ixfe = b.u16("ixfe")
    if ixfe & 0x8000:
        b.u8("built-in style")
        b.u8("outline level")
    else:
        b.string("style name")
    if (ixfe & 0x0FFF) >= len(book.xfs):
        raise BiffError("STYLE names XF %d of %d" % (ixfe & 0x0FFF, len(book.xfs)))


def _boundsheet(b, book):
    pos = b.u32("lbPlyPos")
    b.u8("visibility")
    kind = b.u8("sheet type")
    name = b.short_string("sheet name")
    if kind != 0:
        raise BiffError("BOUNDSHEET of a sheet type %d" % kind)
    book.sheets.append(Sheet(name, pos))


def _fixed(n):
    def parse(b, book):
        b.take(n, "fields")
    return parse


def _cell(b):
    return b.u16("row"), b.u16("col"), b.u16("xf")


def _labelsst(b, book):
    rc = _cell(b)
    isst = b.u32("isst")
    if isst >= len(book.sst):
        raise BiffError("LABELSST names string %d of %d" % (isst, len(book.sst)))
    book.labels += 1
    return rc, book.sst[isst]


def _rk(b, book):
    rc = _cell(b)
    rk = b.u32("rk")
    if rk & 2:
        v = float((rk ^ 0x80000000) - 0x80000000 >> 2)
    else:
        v = struct.unpack("<d", struct.pack("<Q", (rk & 0xFFFFFFFC) << 32))[0]
    return rc, v / 100 if rk & 1 else v


def _number(b, book):
    rc = _cell(b)
    return rc, b.f64("value")


def _boolerr(b, book):
    rc = _cell(b)
    v, is_error = b.u8("value"), b.u8("fError")
    if is_error > 1 or (not is_error and v > 1):
        raise BiffError("BOOLERR %d %d" % (v, is_error))
    return rc, ("error", v) if is_error else bool(v)


def _blank(b, book):
    return _cell(b), None


# Global records in the order the format has them: a record may not stand before one of a lower rank.
GLOBALS = {0x0042: (1, _fixed(2), "CODEPAGE"), 0x003D: (2, _fixed(18), "WINDOW1"), 0x0031: (3, _font, "FONT"),
           0x041E: (4, _format, "FORMAT"), 0x00E0: (5, _xf, "XF"), 0x0293: (6, _style, "STYLE"),
           0x0085: (7, _boundsheet, "BOUNDSHEET")}
# Cells of a worksheet: their reading of the body.
CELLS = {0x00FD: _labelsst, 0x027E: _rk, 0x0203: _number, 0x0205: _boolerr, 0x0201: _blank}
SST, CONTINUE, EXTSST, EOF, BOF, DIMENSIONS, WINDOW2 = 0x00FC, 0x003C, 0x00FF, 0x000A, 0x0809, 0x0200, 0x023E


class Sheet:
    def __init__(self, name, pos):
        self.name = name
        self.pos = pos
        self.dimensions = None
        self.cells = {}


class Book:
    def __init__(self):
        self.fonts = []
        self.xfs = []
        self.sst = []
        self.sst_heads = []
        self.sst_total = None
        self.labels = 0
        self.sheets = []


def records(stream):
    """(offset, id, body) of each record up to the end of the stream."""
    at = 0
    while at < len(stream):
        if at + 4 > len(stream):
            raise BiffError("record head cut at %d" % at)
        rid, size = struct.unpack_from("<HH", stream, at)
        if size > MAX_RECORD:
            raise BiffError("record 0x%04X at %d: %d bytes, more than a record holds" % (rid, at, size))
        if at + 4 + size > len(stream):
            raise BiffError("record 0x%04X at %d runs past the stream" % (rid, at))
        yield at, rid, stream[at + 4:at + 4 + size]
        at += 4 + size


def _read_sst(pieces, book):
    """The shared string table from the SST record and the CONTINUE records after it."""
    b = Body(SST, pieces[0])
    book.sst_total = b.u32("cstTotal")
    unique = b.u32("cstUnique")
    k = 0
    while len(book.sst) < unique:
        if b.at == len(b.data):
            k += 1
            if k == len(pieces):
                raise BiffError("SST: %d strings of %d" % (len(book.sst), unique))
            b = Body(CONTINUE, pieces[k])
        count = b.u16("string length")
        flags = b.u8("string option byte")
        if flags & ~0x01:
            raise BiffError("SST string %d option byte 0x%02X" % (len(book.sst), flags))
        wide = flags & 1
        if count and b.at == len(b.data):
            raise BiffError("SST string %d: its head alone at a record's end" % len(book.sst))
        book.sst_heads.append(k)
        text, units = "", 0
        while units < count:
            if b.at == len(b.data):
                # The characters run on behind their own option byte.
                k += 1
                if k == len(pieces):
                    raise BiffError("SST string %d cut" % len(book.sst))
                b = Body(CONTINUE, pieces[k])
                cflags = b.u8("continued option byte")
                if cflags & ~0x01:
                    raise BiffError("SST CONTINUE option byte 0x%02X" % cflags)
                wide = cflags & 1
            n = min(count - units, (len(b.data) - b.at) // (2 if wide else 1))
            if n == 0:
                raise BiffError("SST string %d: a character split between records" % len(book.sst))
            piece = b.take(n * (2 if wide else 1), "characters")
            try:
                # The count is of 16-bit units; a piece holds whole characters, never half a
                # surrogate pair (xlrd decodes each piece on its own).
                text += piece.decode("utf-16-le" if wide else "latin-1")
            except UnicodeDecodeError:
                raise BiffError("SST string %d: a surrogate pair split between records, or a lone surrogate"
                                % len(book.sst)) from None
            units += n
        book.sst.append(text)
    b.done()
    if k != len(pieces) - 1:
        raise BiffError("SST: %d CONTINUE records past its last string" % (len(pieces) - 1 - k))


def _read_globals(recs, book):
    at, rid, body = recs[0]
    if rid != BOF or at != 0:
        raise BiffError("the stream does not begin with a BOF")
    b = Body(rid, body)
    if _bof(b, book) != 0x0005:
        raise BiffError("the first substream is not the workbook globals")
    b.done()
    rank = 0
    i = 1
    while True:
        if i >= len(recs):
            raise BiffError("globals without EOF")
        at, rid, body = recs[i]
        if rid == EOF:
            Body(rid, body).done()
            return i + 1
        if rid == SST:
            if rank > 8:
                raise BiffError("SST out of order")
            rank = 8
            pieces = [body]
            while i + 1 < len(recs) and recs[i + 1][1] == CONTINUE:
                i += 1
                pieces.append(recs[i][2])
            _read_sst(pieces, book)
        elif rid == EXTSST:
            if rank != 8:
                raise BiffError("EXTSST not right after the SST")
            rank = 9
        elif rid in GLOBALS:
            r, parse, name = GLOBALS[rid]
            if r < rank:
                raise BiffError("%s after a record that follows it" % name)
            rank = r
            b = Body(rid, body)
            parse(b, book)
            b.done()
        else:
            raise BiffError("record 0x%04X of no known layout in the globals" % rid)
        i += 1


def _read_sheet(recs, i, sheet, book):
    at, rid, body = recs[i]
    if rid != BOF or at != sheet.pos:
        raise BiffError("sheet %r: no BOF where its BOUNDSHEET says (%d)" % (sheet.name, sheet.pos))
    b = Body(rid, body)
    if _bof(b, book) != 0x0010:
        raise BiffError("sheet %r is not a worksheet" % sheet.name)
    b.done()
    i += 1
    at, rid, body = recs[i] if i < len(recs) else (0, None, b"")
    if rid != DIMENSIONS:
        raise BiffError("sheet %r: DIMENSIONS does not follow its BOF" % sheet.name)
    b = Body(rid, body)
    sheet.dimensions = (b.u32("rwMic"), b.u32("rwMac"), b.u16("colMic"), b.u16("colMac"))
    b.u16("reserved")
    b.done()
    i += 1
    last = None
    while i < len(recs) and recs[i][1] in CELLS:
        at, rid, body = recs[i]
        b = Body(rid, body)
        (row, col, xf), value = CELLS[rid](b, book)
        b.done()
        if xf >= len(book.xfs) or book.xfs[xf]:
            raise BiffError("cell (%d, %d) names XF %d, not a cell XF" % (row, col, xf))
        if last is not None and (row, col) <= last:
            raise BiffError("cell (%d, %d) after (%d, %d)" % ((row, col) + last))
        if col > 255:
            raise BiffError("cell (%d, %d) beyond the last column" % (row, col))
        last = (row, col)
        sheet.cells[(row, col)] = value
        i += 1
    at, rid, body = recs[i] if i < len(recs) else (0, None, b"")
    if rid != WINDOW2:
        raise BiffError("sheet %r: record 0x%04X where WINDOW2 follows the cells" % (sheet.name, rid or 0))
    b = Body(rid, body)
    b.take(18, "fields")
    b.done()
    i += 1
    at, rid, body = recs[i] if i < len(recs) else (0, None, b"")
    if rid != EOF:
        raise BiffError("sheet %r: record 0x%04X where its EOF stands" % (sheet.name, rid or 0))
    Body(rid, body).done()
    if sheet.cells:
        rows = [r for r, _ in sheet.cells]
        cols = [c for _, c in sheet.cells]
        want = (min(rows), max(rows) + 1, min(cols), max(cols) + 1)
    else:
        want = (0, 0, 0, 0)
    if sheet.dimensions != want:
        raise BiffError("sheet %r: DIMENSIONS %r, the cells span %r" % (sheet.name, sheet.dimensions, want))
    return i + 1


def _substream(walk):
    """The records of the next substream, up to and with its EOF."""
    out = []
    for rec in walk:
        out.append(rec)
        if rec[1] == EOF:
            return out
    raise BiffError("a substream without its EOF")


def read_stream(stream):
    """The Book in a workbook stream; BiffError for anything out of the format."""
    book = Book()
    walk = records(stream)
    recs = _substream(walk)
    _read_globals(recs, book)
    if not book.sheets:
        raise BiffError("no BOUNDSHEET")
    for sheet in book.sheets:
        recs = _substream(walk)
        if _read_sheet(recs, 0, sheet, book) != len(recs):
            raise BiffError("sheet %r: records after its EOF" % sheet.name)
    end = recs[-1][0] + 4 + len(recs[-1][2])
    rest = stream[end:]
    if rest.strip(b"\0"):
        raise BiffError("bytes other than padding after the last EOF")
    if rest and len(stream) != MINI_CUTOFF:
        raise BiffError("zero padding in a stream not padded to the mini-stream cutoff")
    if book.labels != (book.sst_total or 0):
        raise BiffError("SST counts %s uses, the sheets hold %d" % (book.sst_total, book.labels))
    return book


def read_book(path):
    ole = olefile.OleFileIO(str(path), raise_defects=olefile.DEFECT_INCORRECT)
    try:
        if ole.listdir() != [["Workbook"]]:
            raise BiffError("streams %r" % ole.listdir())
        stream = ole.openstream("Workbook").read()
    finally:
        ole.close()
    return read_stream(stream)
