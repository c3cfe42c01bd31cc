#!/usr/bin/python3
"""Prints the table of runtime/text/gb18030_two_byte.cpp: the two-byte codes that Python's
gb18030 codec reads and its gbk codec rejects (the GBK conversions reject the same ones), in runs
where consecutive codes give consecutive code points. Codes are consecutive in the order lead
byte, then trail byte 0x40..0xFE without 0x7F; a run never crosses a lead byte. Each line holds
{first code, last code, code point of the first}.

Run: /usr/bin/python3 tests/tools/gen_gb18030_two_byte.py
"""

from gen_gb18030_ranges import print_cells

TRAILS = [t for t in range(0x40, 0xFF) if t != 0x7F]


def lacking():
    for lead in range(0x81, 0xFF):
        for trail in TRAILS:
            code = bytes([lead, trail])
            try:
                code.decode("gbk")
                continue
            except UnicodeDecodeError:
                pass
            text = code.decode("gb18030")
            assert len(text) == 1
            yield lead, trail, ord(text)


def main():
    runs = []  # [lead, first trail, last trail, first code point]
    for lead, trail, cp in lacking():
        r = runs[-1] if runs else None
        if (r and r[0] == lead and TRAILS.index(trail) == TRAILS.index(r[2]) + 1
                and cp == r[3] + TRAILS.index(trail) - TRAILS.index(r[1])):
            r[2] = trail
        else:
            runs.append([lead, trail, trail, cp])
    print_cells(["{0x%02X%02X, 0x%02X%02X, 0x%04X}" % (l, f, l, t, cp) for l, f, t, cp in runs])


if __name__ == "__main__":
    main()
