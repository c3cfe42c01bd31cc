#pragma once
// What a cell's number format makes of its number: a date (a day count, with or without a time
// of day), a clock time (hours, minutes, seconds of a day), an elapsed time ([h], [m], [s]: a
// duration), or a plain number. The import road reads a workbook's dates by it, since a number
// cell carries no type of its own.
#include <cstdint>
#include <string>

namespace zol::docs {

enum class SerialKind : uint8_t { kNumber, kDate, kTime, kElapsed };

// A format code, by its first section: quoted text, escaped and padding characters and
// bracketed parts are not tokens; "m" is a minute next to an hour or before a second, else a
// month; AM/PM and A/P (in any letter case) are no tokens of their own. A bracketed [h], [m] or
// [s] (the letter repeated or not) makes the format elapsed, whatever else it shows.
SerialKind FormatCodeKind(const std::string& code);
// A built-in format by id, for a book that gives no code of its own for it (ids 27-36 and
// 50-58 as the Chinese locale has them).
SerialKind BuiltinFormatKind(uint32_t id);

// A number of a workbook read into a table: the date of a 1904-system book in the runtime's
// count, so that it reads as the same date in a 1900-system book does. Under a clock time a
// value of 1 or more is a date and time and moves so too; below 1 it is a time of day. Every
// other number (an elapsed time included) stands as it is.
double ImportedNumber(double value, SerialKind kind, bool date1904);

}  // namespace zol::docs
