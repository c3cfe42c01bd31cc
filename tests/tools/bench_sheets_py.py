#!/usr/bin/python3
"""Python baselines of bench/bench_sheets: the same cells written and read by openpyxl
(write_only / read_only), xlwt and xlrd. Prints "first best" seconds.

  bench_sheets_py.py MODE PATH ROWS COLS REPS
  MODE: openpyxl_write, openpyxl_read, xlrd_read, xlwt_write, xlrd_read_xls

Cells: a header row "c0".."cN", then rows whose even columns hold numbers r * 0.25 + c
and odd columns short texts "t<r % 1000>"."""
import sys
import time


def rows(n, cols):
    yield ["c%d" % c for c in range(cols)]
    for r in range(n):
        yield [r * 0.25 + c if c % 2 == 0 else "t%d" % (r % 1000) for c in range(cols)]


def openpyxl_write(path, n, cols):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for row in rows(n, cols):
        ws.append(row)
    wb.save(path)


def openpyxl_read(path, n, cols):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    count = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        count += len(row)
    wb.close()
    assert count >= n * cols, count


def xlrd_read(path, n, cols):
    import xlrd
    book = xlrd.open_workbook(path)
    sh = book.sheet_by_index(0)
    count = sum(len(sh.row_values(r)) for r in range(sh.nrows))
    assert count >= n * cols, count


def xlwt_write(path, n, cols):
    import xlwt
    book = xlwt.Workbook()
    sh = book.add_sheet("sheet1")
    for r, row in enumerate(rows(n, cols)):
        for c, v in enumerate(row):
            sh.write(r, c, v)
    book.save(path)


MODES = dict(openpyxl_write=openpyxl_write, openpyxl_read=openpyxl_read, xlrd_read=xlrd_read,
             xlwt_write=xlwt_write, xlrd_read_xls=xlrd_read)

mode, path, n, cols, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
times = []
for _ in range(reps):
    t = time.perf_counter()
    MODES[mode](path, n, cols)
    times.append(time.perf_counter() - t)
print("%.6f %.6f" % (times[0], min(times)))
