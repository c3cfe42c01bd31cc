#pragma once
// The serial number an ISO 8601 text names, as a cell of type "d" holds it: days from
// 1899-12-30 and the fraction of the day, in the 1900 date system whatever the book's own (a
// date from 1900-01-01 to 1900-02-28 counts one day less there, since that system holds a 29
// February 1900 that never was).
#include <cstddef>

namespace zol::docs {

// "YYYY-MM-DD", "YYYY-MM-DDThh:mm[:ss[.fff]]" or a time alone "[T]hh:mm[:ss[.fff]]", each with
// an optional "Z" after it; the fraction of a second in as many digits as it has, read to the
// microsecond (truncated). A time alone is its fraction of a day. False, with out unchanged,
// for any other text and for a date or time that does not exist (month 13, 30 February, hour
// 24, year 0).
bool IsoDateSerial(const char* s, size_t n, double& out);

}  // namespace zol::docs
