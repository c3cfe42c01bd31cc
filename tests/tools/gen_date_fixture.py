#!/usr/bin/python3
"""Writes tests/data/dates_calendar.txt from Python's datetime.

Lines:
  Y year jan1 w1mon      day number (days since 1899-12-30) of January 1 and of
                         the Monday of ISO week 1, for every year 1..10000
  S y m d h n s ms value unix   random moments: fields, the day-number double as
                         repr, and seconds since 1970 (calendar.timegm)
"""
import calendar
import datetime
import os
import random
import sys

BASE = datetime.date(1899, 12, 30).toordinal()


def w1mon(ordinal_jan4):
    # ordinal 1 (0001-01-01) is a Monday
    return ordinal_jan4 - ((ordinal_jan4 - 1) % 7)


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "data", "dates_calendar.txt")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    lines = []
    for y in range(1, 10001):
        if y <= 9999:
            jan1 = datetime.date(y, 1, 1).toordinal()
            mon = datetime.date.fromisocalendar(y, 1, 1).toordinal()
            assert mon == w1mon(jan1 + 3)
        else:
            jan1 = datetime.date(9999, 12, 31).toordinal() + 1
            mon = w1mon(jan1 + 3)
        lines.append("Y %d %d %d" % (y, jan1 - BASE, mon - BASE))
    rnd = random.Random(20241214)
    for _ in range(800):
        d = datetime.date.fromordinal(rnd.randint(1, datetime.date(9999, 12, 31).toordinal()))
        h, n, s, ms = rnd.randrange(24), rnd.randrange(60), rnd.randrange(60), rnd.randrange(1000)
        days = d.toordinal() - BASE
        value = float(days) + (((h * 60 + n) * 60 + s) * 1000 + ms) / 86400000.0 if days >= 0 else None
        if value is None:
            # before 1899-12-30 the time is subtracted from the day
            value = float(days) - (((h * 60 + n) * 60 + s) * 1000 + ms) / 86400000.0
        unix = calendar.timegm((d.year, d.month, d.day, h, n, s, 0, 0, 0))
        lines.append("S %d %d %d %d %d %d %d %r %d" % (d.year, d.month, d.day, h, n, s, ms, value, unix))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
