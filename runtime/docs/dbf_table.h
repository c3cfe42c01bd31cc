#pragma once
// Whole tables to and from dBase III files. A row table has the integer keys
// 0 to n - 1, one per live record in file order, each a table from field name
// to value. A number field ('N', 'F') of only blanks or '*' (or led by NUL)
// is nil; otherwise its text, without the blanks and '*' around it, is read
// as strtod reads it. A date ('D': YYYYMMDD in 8 bytes, MM/DD/YYYY in 10) or date-time ('T':
// YYYYMMDDHHMMSS in 14 bytes, MM/DD/YYYY HH:MM:SS in 19, or FoxPro's 8 bytes, a Julian day
// number and the milliseconds since midnight) is nil when it holds no date (blanks, zeros),
// none the calendar has, a clock time that does not exist, or has a width none of these has;
// so is a logical ('L') that is none of dBase's letters T, Y (1) and F, N (0) in either case,
// its unset blank and '?' among them. Column information is a table from field name to a
// table with "Type" (one letter), "Width" and "Dec".
//
// Nothing throws; failures are false. A file ReadDBF refuses leaves a line in the
// runtime log that names it and says why; nothing else is logged.
#include "runtime/base/export.h"

struct ZOL_State;
struct TObject;

// False when the file cannot be opened, its header is damaged, it has no
// fields, or a record cannot be read (the rows read so far stay in result).
ZOL_API bool ReadDBF(ZOL_State* L, const char* fileName, TObject* result);
ZOL_API bool ReadDBFColInfo(ZOL_State* L, const char* fileName, TObject* result);
// Fields are the rows' string keys in the order first met (names keep their
// case, cut to 10 bytes on a character boundary). Types come from colInfo
// (may be null) or from the values; every value is checked before the file
// is created, so a refused table leaves no file. A text longer than its
// character field keeps the whole characters that fit (DBFTextCut), padded
// with blanks; a binary value is cut at its bytes. A logical field stores a
// number as T (non-zero) or F, a text of one of dBase's letters as its value,
// any other value as '?' (unknown) and nil as a blank. A number field the
// values choose for reals has 5 decimals: each is written as "%.5f", so one
// below 5e-6 in magnitude is stored (and read back) as 0; colInfo's "Dec"
// gives more. The file is written in place: a write that fails part-way (a
// full disk) says false and leaves the part written where the old file was.
ZOL_API bool WriteDBFWithColInfo(ZOL_State* L, const char* fileName, TObject* value, TObject* colInfo);
ZOL_API bool WriteDBF(ZOL_State* L, const char* fileName, TObject* value);
