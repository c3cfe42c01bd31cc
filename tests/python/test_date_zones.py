"""Date conversions of the module under three local time zones, each in a child process started
with TZ set: datetimes are read and written as local time, texts and YYYYMMDD integers are
UTC+8 wall clocks, date doubles count days from 1899-12-30. The oracle is datetime with zoneinfo."""
import datetime
import json
import os
import subprocess
import sys
import zoneinfo

import pytest

pytestmark = pytest.mark.timeout(120)

ZONES = ["UTC", "Asia/Shanghai", "America/New_York"]
EPOCH = datetime.datetime(1899, 12, 30)
UTC8 = datetime.timezone(datetime.timedelta(hours=8))

# Noon or thereabouts, so that no case falls into a daylight-saving gap or fold.
DATETIMES = [
    datetime.datetime(2020, 1, 1, 9, 30),
    datetime.datetime(2021, 7, 15, 12, 0, 0, 250000),
    datetime.datetime(1970, 1, 1, 12, 0),
    datetime.datetime(1899, 12, 30, 12, 0),
    datetime.datetime(1678, 1, 2, 12, 0),
    datetime.datetime(2261, 12, 30, 12, 0),
]
TEXTS = ["2020-01-01", "2020-07-01 13:45:10", "1970-01-01 00:00:00", "1900-03-01"]
INTEGERS = [20200101, 19991231]
DOUBLES = [43831.5, 0.25, -1.75, 2958465.5]

CHILD = r"""
import datetime, json, sys
import pyZOL
import zolwire as zw
cases = json.loads(sys.argv[1])
def dt(s):
    return datetime.datetime.fromisoformat(s)
out = {
    "to_double": [[pyZOL.DatetimeToDouble(dt(s)), pyZOL.DatetimeToDouble(dt(s), 0)] for s in cases["datetimes"]],
    "date_to_double": [pyZOL.DatetimeToDouble(dt(s).date()) for s in cases["datetimes"]],
    "encoded": [zw.decode(pyZOL.EncodeStream(dt(s))) for s in cases["datetimes"]],
    "parse_datetime": [pyZOL.ParseTime(dt(s)).isoformat() for s in cases["datetimes"]],
    "parse_text": [pyZOL.ParseTime(s).isoformat() for s in cases["texts"]],
    "parse_int": [pyZOL.ParseTime(i).isoformat() for i in cases["integers"]],
    "text_as_double": [zw.decode(pyZOL.EncodeStream(pyZOL.DecodeStream(zw.encode(s), True))) for s in cases["texts"]],
    "from_double": [pyZOL.DoubleToDatetime(d).isoformat() for d in cases["doubles"]],
}
print(json.dumps(out))
"""


def run_child(zone):
    env = dict(os.environ, TZ=zone)
    env["PYTHONPATH"] = os.pathsep.join(
        [env.get("PYTHONPATH", ""), os.path.join(os.path.dirname(__file__), "..", "tools")])
    cases = {"datetimes": [d.isoformat() for d in DATETIMES], "texts": TEXTS, "integers": INTEGERS,
             "doubles": DOUBLES}
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases)], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def days(wall):
    """A naive wall clock as a date double, to the millisecond."""
    delta = wall - EPOCH
    return (delta.days * 86400000 + delta.seconds * 1000 + delta.microseconds // 1000) / 86400000.0


def local_to_wall(local, zone, hours):
    """A naive local time of zone as the naive wall clock of UTC + hours."""
    aware = local.replace(tzinfo=zoneinfo.ZoneInfo(zone))
    return aware.astimezone(datetime.timezone(datetime.timedelta(hours=hours))).replace(tzinfo=None)


def utc8_to_local(wall, zone):
    return wall.replace(tzinfo=UTC8).astimezone(zoneinfo.ZoneInfo(zone)).replace(tzinfo=None)


def parse_text(text):
    return datetime.datetime.fromisoformat(text)


@pytest.mark.parametrize("zone", ZONES)
def test_conversions_follow_the_local_zone(zone):
    got = run_child(zone)
    for d, (eight, zero) in zip(DATETIMES, got["to_double"]):
        assert eight == pytest.approx(days(local_to_wall(d, zone, 8)), abs=1e-9), (zone, d)
        assert zero == pytest.approx(days(local_to_wall(d, zone, 0)), abs=1e-9), (zone, d)
    for d, value in zip(DATETIMES, got["date_to_double"]):
        midnight = datetime.datetime.combine(d.date(), datetime.time())
        assert value == pytest.approx(days(local_to_wall(midnight, zone, 8)), abs=1e-9), (zone, d)
    for d, value in zip(DATETIMES, got["encoded"]):
        assert value == pytest.approx(days(local_to_wall(d, zone, 8)), abs=1e-9), (zone, d)
    # A time point comes back as local time: a datetime survives the round trip whole.
    assert [datetime.datetime.fromisoformat(s) for s in got["parse_datetime"]] == DATETIMES
    for text, back in zip(TEXTS, got["parse_text"]):
        assert datetime.datetime.fromisoformat(back) == utc8_to_local(parse_text(text), zone), (zone, text)
    for number, back in zip(INTEGERS, got["parse_int"]):
        wall = datetime.datetime.strptime(str(number), "%Y%m%d")
        assert datetime.datetime.fromisoformat(back) == utc8_to_local(wall, zone), (zone, number)
    # A text decoded as a date and encoded again is its UTC+8 wall clock, in every zone.
    for text, value in zip(TEXTS, got["text_as_double"]):
        assert value == pytest.approx(days(parse_text(text)), abs=1e-9), (zone, text)
    # Date doubles carry no zone.
    for d, back in zip(DOUBLES, got["from_double"]):
        whole = EPOCH + datetime.timedelta(milliseconds=round(d * 86400000))
        if d < 0:  # the fraction counts forward from the day before zero, by the model's sign rule
            day = int(d)
            whole = EPOCH + datetime.timedelta(days=day) + datetime.timedelta(milliseconds=round((day - d) * 86400000))
        assert datetime.datetime.fromisoformat(back) == whole, (zone, d)
