"""Writes the seed corpora of the CSV and dBase fuzz targets:
tests/data/fuzz/csv/ (a flag byte, then the text) and tests/data/fuzz/dbf/ (whole
files laid out from the dBase tables, some of them damaged).

    /usr/bin/python3 tests/tools/gen_csv_dbf_seeds.py
"""
import os
import struct

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

CSV = {
    "plain": (0, b"a,b,c\r\n1,2,3\r\n4,5,6\r\n"),
    "header_index": (3, b"INDEX,x,y\r\nk1,1.5,\"q\"\"t\"\r\nk2,NIL,INF\r\n"),
    "single": (5, b"k1,10\nk2,20\nk1,30\n"),
    "quotes_mid_field": (0, b'ab"c,d"e,f\n"a" \t ,b\n"a"  x y,b\n'),
    "unterminated": (2, b'x,"ab\ncd'),
    "bom_utf8": (3, b"\xef\xbb\xbf\xe4\xb8\xad,\xe6\x96\x87\r\n1,2\r\n"),
    "gbk": (0, "\u4e2d,\u6587\r\n\u6570,\u636e".encode("gbk")),
    "numbers": (0, b"$12,x10,0x1F,3000000000,-9223372036854775808,9223372036854775808,1e999,nan,-.5e1\n"),
    "ragged": (2, b"a,b,c\n1\n1,2,3,4\n\n\n"),
    "export_all_flags": (31, b"INDEX,SINGLEARRAY\r\nx,1\r\ny,\"a,b\"\r\n"),
    "cr_only": (0, b"a\rb\rc,d\r"),
    "empty_lines": (1, b"\n\n\r\n\r"),
    "bom_utf16le": (3, "\ufeff\u4e2d,\u0401\r\n\"a,\r\nb\",\U0001F600\ud800x\r\n".encode("utf-16-le", "surrogatepass") + b"\0"),
    "bom_utf16be": (0, "\ufeffx,\udc00\u6587\r\n1,2\ud800".encode("utf-16-be", "surrogatepass")),
}


def dbf(fields, records, version=3, backlink=0, count=None, hlen=None, rlen=None):
    h = hlen if hlen is not None else 32 + 32 * len(fields) + 1 + backlink
    r = rlen if rlen is not None else 1 + sum(f[2] for f in fields)
    out = struct.pack("<BBBBIHH20x", version, 126, 12, 14, len(records) if count is None else count, h, r)
    for name, t, length, dec in fields:
        out += name.ljust(11, b"\0")[:11] + t + b"\0\0\0\0" + bytes([length, dec]) + bytes(14)
    out += b"\x0d" + bytes(backlink)
    for flag, cells in records:
        out += flag + b"".join(cells)
    return out + b"\x1a"


FIELDS = [(b"CODE", b"C", 6, 0), (b"PX", b"N", 8, 2), (b"DAY", b"D", 8, 0), (b"OK", b"L", 1, 0)]
ROWS = [(b" ", [b"A1    ", b"   12.50", b"20240102", b"T"]),
        (b"*", [b"GONE  ", b"    1.00", b"20240103", b"F"]),
        (b" ", [b"\xd6\xd0    ", b"   -0.25", b"        ", b"f"])]
TYPES = [(b"I", b"I", 4, 0), (b"B", b"B", 8, 0), (b"Y", b"Y", 8, 0), (b"T", b"T", 14, 0), (b"T19", b"T", 19, 0),
         (b"D10", b"D", 10, 0), (b"M", b"M", 10, 0), (b"Q", b"Q", 1, 0), (b"T8", b"T", 8, 0)]
TYPE_ROW = (b" ", [b"\xfe\xff\xff\xff", struct.pack("<d", 3.5), struct.pack("<q", 10000), b"20230315120000",
                   b"03/15/2023 18:00:00", b"03/15/2023", b"0000000001", b"?", struct.pack("<II", 2460019, 43200000)])

DBF = {
    "plain": dbf(FIELDS, ROWS),
    "backlink_v30": dbf(FIELDS, ROWS, version=0x30, backlink=263),
    "types": dbf(TYPES, [TYPE_ROW]),
    "no_records": dbf(FIELDS, []),
    "count_too_large": dbf(FIELDS, ROWS, count=0xFFFFFFFF),
    "short_header": dbf(FIELDS, ROWS, hlen=32),
    "record_too_short": dbf(FIELDS, ROWS, rlen=10),
    "header_past_end": dbf(FIELDS, ROWS, hlen=0xFFFF),
    "zero_lengths": dbf(FIELDS, ROWS, hlen=0, rlen=0),
    "cut": dbf(FIELDS, ROWS)[:150],
    "long_field": dbf([(b"T", b"C", 255, 0)], [(b" ", [b"x" * 255])]),
    "odd_names": dbf([(b"\xff" * 11, b"N", 3, 9), (b"", b"F", 0, 0)], [(b" ", [b"1.5"])]),
}


def main():
    for target, seeds in (("csv", CSV), ("dbf", DBF)):
        d = os.path.join(ROOT, "tests", "data", "fuzz", target)
        os.makedirs(d, exist_ok=True)
        for name, seed in seeds.items():
            data = bytes([seed[0]]) + seed[1] if target == "csv" else seed
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
