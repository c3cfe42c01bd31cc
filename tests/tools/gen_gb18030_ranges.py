#!/usr/bin/python3
"""Prints the table of runtime/text/gb18030_forms.cpp: the four-byte forms of the BMP range as
Python's gb18030 codec reads them, in runs where consecutive forms give consecutive code points.
Each line holds {linear number of the run's first form, its code point}; the linear number of
b1 b2 b3 b4 is (((b1 - 0x81) * 10 + b2 - 0x30) * 126 + b3 - 0x81) * 10 + b4 - 0x30.

Run: /usr/bin/python3 tests/tools/gen_gb18030_ranges.py
"""

LAST_BMP = 39419  # 84 31 A4 39


def form(n):
    n, d3 = divmod(n, 10)
    n, l2 = divmod(n, 126)
    l1, d1 = divmod(n, 10)
    return bytes([0x81 + l1, 0x30 + d1, 0x81 + l2, 0x30 + d3])


def main():
    runs = []
    prev = None
    for n in range(LAST_BMP + 1):
        cp = ord(form(n).decode("gb18030"))
        if prev is None or cp != prev + 1:
            runs.append((n, cp))
        prev = cp
    print_cells(["{%d, 0x%04X}" % r for r in runs])


def print_cells(cells):
    """The cells of a C++ table, comma after each, in lines of at most 100 characters."""
    line = " "
    for c in cells:
        if len(line) + len(c) + 2 > 100:
            print(line.rstrip())
            line = " "
        line += " " + c + ","
    print(line.rstrip())


if __name__ == "__main__":
    main()
