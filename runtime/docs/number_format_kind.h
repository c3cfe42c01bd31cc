#pragma once
// What a cell's number format makes of its number: a date (a day count, with or without a time
// of day), a time alone (hours, minutes, seconds; elapsed [h] included), or a plain number. The
// import road reads a workbook's dates by it, since a number cell carries no type of its own.
#include <cstdint>
#include <string>

namespace zol::docs {

enum class SerialKind : uint8_t { kNumber, kDate, kTime };

// A format code, by its first section: quoted text, escaped and padding characters and
// bracketed parts other than [h], [m], [s] are not tokens; "m" is a minute next to an hour or
// before a second, else a month; AM/PM and A/P are no tokens of their own.
SerialKind FormatCodeKind(const std::string& code);
// A built-in format by id, for a book that gives no code of its own for it (ids 27-36 and
// 50-58 as the Chinese locale has them).
SerialKind BuiltinFormatKind(uint32_t id);

// A number of a workbook read into a table: the date of a 1904-system book in the runtime's
// count, so that it reads as the same date in a 1900-system book does; every other number as
// it stands.
double ImportedNumber(double value, SerialKind kind, bool date1904);

}  // namespace zol::docs
