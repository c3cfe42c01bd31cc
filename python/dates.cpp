/*
 * Converts dates between Python objects, nanosecond time points and date doubles, with the time
 * point as the middle form for texts and date objects. ParseTime sorts its input by Python type
 * and sends texts and integers through FromUtc8, other objects through DateLikeToTimePoint; the
 * functions that return doubles then apply DatetimeToDouble with offset 8. The two
 * object_parse_date overloads walk containers, and the one with a name hands each matching value
 * to the other. The datetime C API pointer is shared state that ImportDatetime must load before a
 * date type check or constructor macro runs.
 */
#include "python/dates.h"

#include <datetime.h>
#include <pybind11/chrono.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "runtime/text/DateUtils.h"
#include "python/text_convert.h"

namespace util {

namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kUtc8Seconds = 8 * 3600;
const boost::posix_time::ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));

// PyDateTimeAPI is a static pointer of this source file and starts as null; the PyDate and
// PyDateTime macros read through it, so using one before this call would crash.
void ImportDatetime() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();
  }
}

// t read as UTC+8: the time point of that wall clock.
// A nanosecond count since 1970 holds 1677-09-21 to 2262-04-11; whole years
// inside that are taken, others refused rather than wrapped into another date.
constexpr int kFirstYear = 1678, kLastYear = 2261;

void CheckYear(int year) {
  if (year < kFirstYear || year > kLastYear)
    throw py::value_error("date out of the range of a nanosecond time stamp (years 1678 to 2261)");
}

// The wall clock is counted as if it were UTC, then eight hours are taken off: 1970-01-01 08:00:00
// gives s = 28800 and the result 0. Before 1970 both s and the remainder are negative or zero, and
// their sum is still exact.
int64_t FromUtc8(const boost::posix_time::ptime& t) {
  if (t.is_special()) throw py::value_error("not a date");
  CheckYear(t.date().year());
  int64_t us = (t - kUnixEpoch).total_microseconds();
  int64_t s = us / 1000000;
  return (us - s * 1000000) * 1000 + (s - kUtc8Seconds) * kNsPerSec;
}

}  // namespace

int64_t DateLikeToTimePoint(py::handle obj) {
  ImportDatetime();
  // A datetime passes PyDate_Check too, being a subclass of date. A bare time has no year to
  // check.
  if (PyDate_Check(obj.ptr())) CheckYear(PyDateTime_GET_YEAR(obj.ptr()));
  auto tp = obj.cast<std::chrono::system_clock::time_point>();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
}

double DatetimeToDouble(int64_t ns, int tz) {
  int64_t s = ns / kNsPerSec;
  int64_t ms = (ns % kNsPerSec) / 1000000;
  // The UTC calendar day and time of day of s.
  int64_t day = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  // The day is rounded down, so this stays within 0 to 86399 before 1970 as well: s = -1 gives day
  // -1 and sod 86399.
  int64_t sod = s - day * 86400;
  int64_t h = sod / 3600, m = sod / 60 % 60, sec = sod % 60;
  double days = static_cast<double>(day + 25569);
  // Hours past 24 simply carry into the next day. The text 2019-10-01 is 16:00 UTC of day 43738;
  // with tz 8 that makes 24 hours, hence exactly 43739.
  return days + static_cast<double>((((h + tz) * 3600 + m * 60 + sec) * 1000 + ms)) / 86400000.0;
}

py::object DoubleToDatetime(double d) {
  // Python's datetime holds years 1 to 9999: day numbers -693593 to 2958465.
  if (!std::isfinite(d) || d <= -693594.0 || d >= 2958466.0)
    throw py::value_error("date number out of the range of datetime");
  uint16_t y, mo, da, h, mi, s, ms;
  pk_date::DecodeDTime(d, &y, &mo, &da, &h, &mi, &s, &ms);
  ImportDatetime();
  // The last argument is in microseconds, hence ms * 1000.
  PyObject* o = PyDateTime_FromDateAndTime(y, mo, da, h, mi, s, ms * 1000);
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

int64_t ParseTime(py::handle obj) {
  if (PyUnicode_Check(obj.ptr())) {
    std::string utf8 = obj.cast<std::string>();
    std::string text = UTF8ToGBK(utf8);
    boost::posix_time::ptime t;
    size_t blank = text.find(' ');
    if (blank != std::string::npos)
      t = boost::posix_time::time_from_string(text);
    else
      t = boost::posix_time::ptime(boost::gregorian::from_string(text));
    return FromUtc8(t);
  }
  if (PyLong_Check(obj.ptr())) {
    long long v = PyLong_AsLongLong(obj.ptr());
    // -1 is both a valid value and the error mark, so only a pending Python error, such as an
    // overflow, is raised.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", v);
    return FromUtc8(boost::posix_time::ptime(boost::gregorian::from_undelimited_string(digits)));
  }
  return DateLikeToTimePoint(obj);
}

double ParseTimeAsDouble(py::handle obj) {
  if (PyFloat_Check(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  if (PyLong_Check(obj.ptr())) {
    // Eight-digit dates fit in 32 bits; a larger integer makes the cast throw.
    int32_t v = obj.cast<int32_t>();
    if (v == 0 || v == -1) return v;
  }
  return DatetimeToDouble(ParseTime(obj), 8);
}

// Here 0 and -1 have no special meaning and go to the date parser like other integers.
double parse_time(py::handle obj) {
  if (PyFloat_Check(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  return DatetimeToDouble(ParseTime(obj), 8);
}

py::object TimePointToPy(int64_t ns) {
  std::chrono::system_clock::time_point tp{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns))};
  return py::cast(tp);
}

bool IsDateLike(py::handle obj) {
  ImportDatetime();
  return PyDateTime_Check(obj.ptr()) || PyDate_Check(obj.ptr()) || PyTime_Check(obj.ptr());
}

void object_parse_date(py::object& obj) {
  PyObject* o = obj.ptr();
  if (!o) return;
  if (PyUnicode_Check(o)) {
    // Outside the try on purpose of the outcome: a text that does not parse raises, while a parsed
    // time that cannot be cast to a datetime becomes None.
    int64_t ns = ParseTime(obj);
    try {
      obj = TimePointToPy(ns);
    } catch (const py::cast_error&) {
      obj = py::none();
    }
  } else if (PyLong_Check(o) || PyFloat_Check(o)) {
    // Integers count as day numbers here, unlike in ParseTime: 43739 becomes 2019-10-01, while
    // 20191001 is out of range and raises.
    obj = DoubleToDatetime(PyFloat_Check(o) ? PyFloat_AS_DOUBLE(o) : obj.cast<double>());
  } else if (PyTuple_Check(o)) {
    // A tuple cannot be edited, so a new list takes its place; lists and dicts are changed in
    // place, and entries converted before an error stay converted.
    py::list out;
    for (py::handle e : obj) {
      py::object v = py::reinterpret_borrow<py::object>(e);
      object_parse_date(v);
      out.append(v);
    }
    obj = std::move(out);
  } else if (PyList_Check(o)) {
    py::list l = py::reinterpret_borrow<py::list>(obj);
    for (size_t i = 0; i < py::len(l); ++i) {
      py::object v = l[i];
      object_parse_date(v);
      l[i] = v;
    }
  } else if (PyDict_Check(o)) {
    py::dict d = py::reinterpret_borrow<py::dict>(obj);
    py::list keys = d.attr("keys")();
    for (py::handle k : keys) {
      py::object v = d[k];
      object_parse_date(v);
      d[k] = v;
    }
  }
}

// Never replaces obj itself: changes reach the caller through the dicts, which are edited in
// place, so an outer tuple stays a tuple.
int object_parse_date(py::object& obj, const std::string& name) {
  PyObject* o = obj.ptr();
  if (!o) return 0;
  int result = 0;
  if (PyList_Check(o) || PyTuple_Check(o)) {
    for (py::handle e : obj) {
      py::object v = py::reinterpret_borrow<py::object>(e);
      int r = object_parse_date(v, name);
      if (r) result = r;
    }
    return result;
  }
  if (PyDict_Check(o)) {
    py::dict d = py::reinterpret_borrow<py::dict>(obj);
    py::list keys = d.attr("keys")();
    for (py::handle k : keys) {
      py::object v = d[k];
      // Only text keys can name a date field; the others are still searched below.
      if (PyUnicode_Check(k.ptr()) && k.cast<std::string>() == name) {
        object_parse_date(v);
        d[k] = v;
        // Set whenever the key is found, even if its value, such as None, stays as it was.
        result = 1;
      } else {
        int r = object_parse_date(v, name);
        if (r) {
          d[k] = v;
          result = r;
        }
      }
    }
  }
  return result;
}

}  // namespace util
