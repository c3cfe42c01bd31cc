#!/usr/bin/python3
"""Day and month names and era texts of each compiled locale, from the C
library's strftime through Python's time module, for the date formatter test.

Run with LOCPATH set to the compiled locales (scripts/locales.sh):
  LOCPATH=build/locale /usr/bin/python3 tests/tools/gen_date_names.py > tests/data/text/date_names.txt
Each line: locale, token format, date y-m-d, expected text as GBK hex.
"""
import locale
import sys
import time

LOCALES = ["en_US.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8"]
# token format of the formatter -> strftime format
NAMES = [("mmmm", "%B"), ("mmm", "%b"), ("dddd", "%A"), ("ddd", "%a")]
ERA_DATES = [(2024, 1, 2), (2019, 5, 1), (2019, 4, 30), (1989, 1, 7), (1989, 1, 8), (1926, 12, 25)]


def tm(y, m, d):
    t = time.struct_time((y, m, d, 12, 0, 0, 0, 1, 0))
    return time.localtime(time.mktime(t))


def main():
    out = sys.stdout
    for loc in LOCALES:
        locale.setlocale(locale.LC_TIME, loc)
        for m in range(1, 13):
            for day in (1, 2, 3, 4, 5, 6, 7):
                if m != 1 and day > 1:
                    continue
                t = tm(2024, m, day)
                for tok, sf in NAMES:
                    txt = time.strftime(sf, t)
                    try:
                        txt.encode("gbk")
                    except UnicodeEncodeError:
                        continue  # the settings hold GBK; no such name there
                    out.write("%s\t%s\t%d-%d-%d\t%s\n" % (loc, tok, 2024, m, day, txt.encode("gbk").hex()))
        if loc.startswith("ja_JP"):
            for y, m, d in ERA_DATES:
                t = tm(y, m, d)
                txt = time.strftime("%EC|%Ey", t)
                out.write("%s\tgg|ee\t%d-%d-%d\t%s\n" % (loc, y, m, d, txt.encode("gbk").hex()))


main()
