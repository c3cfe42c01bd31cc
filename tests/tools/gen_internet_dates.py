#!/usr/bin/python3
"""Internet date texts and their instants from Python's email.utils and
datetime, for the internet date test.

  /usr/bin/python3 tests/tools/gen_internet_dates.py > tests/data/text/internet_dates.txt

Lines: "W" <tab> ms since 1899-12-30 UTC <tab> HTTP text (formatdate usegmt)
       "R" <tab> text <tab> ms since 1899-12-30 UTC (parsedate_tz + mktime_tz)
       "I" <tab> text <tab> ms since 1899-12-30 UTC (fromisoformat, ms truncated)
"""
import datetime
import email.utils
import random

rng = random.Random(1214)
EPOCH = datetime.datetime(1899, 12, 30, tzinfo=datetime.timezone.utc)
UTC = datetime.timezone.utc
# Zone names on which the reader's table and email.utils agree.
NAMES = ["GMT", "UT", "UTC", "Z", "AST", "ADT", "MST", "MDT", "PST", "PDT"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def ms_of(dt):
    d = dt - EPOCH
    return d.days * 86400000 + d.seconds * 1000 + d.microseconds // 1000


def rand_dt(lo=1970, hi=2037):
    a = datetime.datetime(lo, 1, 1, tzinfo=UTC).timestamp()
    b = datetime.datetime(hi, 12, 31, tzinfo=UTC).timestamp()
    return datetime.datetime.fromtimestamp(rng.randrange(int(a), int(b)), UTC)


out = []
for _ in range(300):
    dt = rand_dt()
    out.append("W\t%d\t%s" % (ms_of(dt), email.utils.formatdate(dt.timestamp(), usegmt=True)))

for _ in range(400):
    dt = rand_dt(1950, 2049)
    if rng.random() < 0.5:
        zone = rng.choice(NAMES)
    else:
        mins = rng.randrange(-14 * 60, 14 * 60 + 1, 15)
        zone = "%s%02d%02d" % ("-" if mins < 0 else "+", abs(mins) // 60, abs(mins) % 60)
    # Two-digit years where both centuries rules agree (email.utils turns 50..68 into 20xx).
    two = 1969 <= dt.year <= 2049 and rng.random() < 0.3
    year = "%02d" % (dt.year % 100) if two else "%d" % dt.year
    sep = " " if rng.random() < 0.7 else "-"
    dayname = DAYS[dt.weekday()] + ", " if rng.random() < 0.8 else ""
    text = "%s%02d%s%s%s%s %02d:%02d:%02d %s" % (dayname, dt.day, sep, MONTHS[dt.month - 1], sep, year,
                                                 dt.hour, dt.minute, dt.second, zone)
    parsed = email.utils.parsedate_tz(text)
    assert parsed is not None, text
    ts = email.utils.mktime_tz(parsed)
    out.append("R\t%s\t%d" % (text, ms_of(datetime.datetime.fromtimestamp(ts, UTC))))

for _ in range(300):
    dt = rand_dt(1900, 2099).replace(microsecond=rng.randrange(1000000))
    kind = rng.randrange(6)
    if kind == 0:
        text = dt.strftime("%Y-%m-%d")
    elif kind == 1:
        text = dt.strftime("%Y-%m-%dT%H:%M")
    elif kind == 2:
        text = dt.strftime("%Y-%m-%dT%H:%M:%S")
    else:
        digits = rng.choice([1, 2, 3, 6])
        text = dt.strftime("%Y-%m-%dT%H:%M:%S.") + ("%06d" % dt.microsecond)[:digits]
    if kind >= 2 and rng.random() < 0.6:
        mins = rng.randrange(-12 * 60, 14 * 60 + 1, 30)
        text += "Z" if mins == 0 else "%s%02d:%02d" % ("-" if mins < 0 else "+", abs(mins) // 60, abs(mins) % 60)
    parsed = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=UTC)
    parsed = parsed.replace(microsecond=parsed.microsecond // 1000 * 1000)
    out.append("I\t%s\t%d" % (text, ms_of(parsed)))

print("\n".join(out))
