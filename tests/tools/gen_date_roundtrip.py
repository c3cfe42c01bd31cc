#!/usr/bin/python3
"""Random date-times (years 1..9999, with milliseconds) written by Python's
datetime as yyyy-mm-dd hh:mm:ss.mmm, with their day number counted from
1899-12-30 and their milliseconds of the day.

  /usr/bin/python3 tests/tools/gen_date_roundtrip.py > tests/data/text/date_roundtrip.txt
"""
import datetime
import random

rng = random.Random(20261214)
base = datetime.date(1899, 12, 30)
lo = datetime.date(1, 1, 1).toordinal()
hi = datetime.date(9999, 12, 31).toordinal()
fixed = [datetime.date(1, 1, 1), datetime.date(1899, 12, 30), datetime.date(1899, 12, 29),
         datetime.date(1900, 2, 28), datetime.date(2000, 2, 29), datetime.date(9999, 12, 31)]
days = fixed + [datetime.date.fromordinal(rng.randint(lo, hi)) for _ in range(1500)]
for d in days:
    ms = rng.randrange(86400000)
    dt = datetime.datetime.combine(d, datetime.time()) + datetime.timedelta(milliseconds=ms)
    text = "%04d-%s.%03d" % (dt.year, dt.strftime("%m-%d %H:%M:%S"), dt.microsecond // 1000)
    print("%s\t%d\t%d" % (text, (d - base).days, ms))
