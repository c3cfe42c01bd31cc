#!/usr/bin/python3
"""openpyxl baselines of bench/bench_workbook. Prints "first best" seconds.

  bench_workbook_py.py make PATH ROWS COLS          the styled workbook both sides load
  bench_workbook_py.py roundtrip PATH OUT REPS      load_workbook + save
  bench_workbook_py.py styles ROWS COLS REPS        a font, a fill and a border set on each cell

Styled workbook: numbers r * 0.5 + c, every cell one of ten formats (font colour, fill colour,
top border style by (r + c) % 10). Style writes use the same cycle."""
import sys
import time

import openpyxl
from openpyxl.styles import Border, Font, PatternFill, Side


def colour(k):
    # The colour integers of the C++ side, 0x0000FF * k masked, as ARGB.
    v = (0x0000FF * (k + 1)) & 0xFFFFFF
    r, g, b = v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF
    return "FF%02X%02X%02X" % (r, g, b)


STYLES = ["thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed", "dashDot",
          "mediumDashDot"]


def style_cell(cell, k):
    cell.font = Font(color=colour(k))
    cell.fill = PatternFill(patternType="solid", fgColor=colour(9 - k))
    cell.border = Border(top=Side(style=STYLES[k]))


def make(path, rows, cols):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            cell = ws.cell(row=r, column=c, value=r * 0.5 + c)
            style_cell(cell, (r + c) % 10)
    wb.save(path)


def timed(reps, fn):
    first, best = None, None
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        s = time.perf_counter() - t
        first = s if first is None else first
        best = s if best is None or s < best else best
    print(first, best)


def roundtrip(path, out, reps):
    def run():
        wb = openpyxl.load_workbook(path)
        wb.save(out)
    timed(reps, run)


def styles(rows, cols, reps):
    def run():
        wb = openpyxl.Workbook()
        ws = wb.active
        for r in range(1, rows + 1):
            for c in range(1, cols + 1):
                style_cell(ws.cell(row=r, column=c), (r + c) % 10)
    timed(reps, run)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "roundtrip":
        roundtrip(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif mode == "styles":
        styles(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
