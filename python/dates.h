#pragma once
// Points in time between Python objects, time points (nanoseconds since 1970 UTC) and date
// doubles (days since 1899-12-30). Date texts and YYYYMMDD integers are wall-clock times of
// UTC+8; Python datetimes are read and written as the machine's local time. GIL held.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace util {

namespace py = pybind11;

// A time point and an hour offset to a date double; sub-millisecond digits are dropped.
double DatetimeToDouble(int64_t ns, int tz);
// A date double to a naive datetime; NaN, infinities and days outside what Python holds raise
// ValueError.
py::object DoubleToDatetime(double d);
// A date text, a YYYYMMDD integer, or a datetime/date/time to a time point.
int64_t ParseTime(py::handle obj);
// A datetime, date or time, read as local time, to a time point: the one road from Python's
// dates, so that years outside 1678 to 2261 raise ValueError instead of wrapping round.
int64_t DateLikeToTimePoint(py::handle obj);
// A float unchanged, the integers 0 and -1 as numbers, anything else through ParseTime (tz 8).
double ParseTimeAsDouble(py::handle obj);
// A request's date argument: a float is a date double already, anything else goes through
// ParseTime (tz 8).
double parse_time(py::handle obj);
// A time point back to a naive datetime in local time.
py::object TimePointToPy(int64_t ns);

// A datetime.datetime, datetime.date or datetime.time (or a subclass).
bool IsDateLike(py::handle obj);

// Every text and number of obj (recursively) becomes a datetime; obj may be replaced.
void object_parse_date(py::object& obj);
// Only the values under the key name in every dict inside obj; non-zero when one changed.
int object_parse_date(py::object& obj, const std::string& name);

}  // namespace util
