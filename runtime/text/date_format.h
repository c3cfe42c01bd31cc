#pragma once
// Date-time to text by the runtime's date token language (yyyy, mm, dd, hh,
// nn, ss, zzz, names, eras, AM/PM and the settings' own formats), under a
// settings record. Narrow text is GBK; the W entries convert at the edges.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"
#include "runtime/text/format_settings.h"

// Settings formats (c, ddddd, dddddd, t, tt) expand inside one another at most
// this deep; deeper expansion tokens write nothing, so a format that names
// itself ends.
constexpr int kMaxDateFormatNesting = 3;

// Appends the text of value by fmt (len bytes, need not be NUL-terminated).
void DateTimeToString(std::string& out, const char* fmt, size_t len, TDateTime value, const TFormatSettings& fs);
void DateTimeToString(std::string& out, const char* fmt, TDateTime value, const TFormatSettings& fs);
// Appends n; digits 2, 3 or 4 pad with '0' to that many characters.
void AppendNum(std::string& out, int n, int digits);
// True when "a/p", "am/pm" or "ampm" (any case) stands in text outside quotes.
bool FindAMPM(const char* text);
// Index of the token that starts text in the token table, -1 for none.
int GetFormatsIndex(const char* text);

extern const char* const MonthsStr[12];
extern const char* const DaysOfWeekStr[7];
extern const char* const LongDaysOfWeekStr[7];

// New texts (release with ZOL_Free). settings null: GlobalFormatSet.
ZOL_API char* Vq_DateTimeToString(const char* fmt, const TFormatSettings* fs, TDateTime value);
ZOL_API char* Vq_DateToStr(TDateTime value, const TFormatSettings* fs);
ZOL_API char* Vq_TimeToStr(TDateTime value, const TFormatSettings* fs);
ZOL_API char* Vq_DateTimeToStr(TDateTime value, const TFormatSettings* fs);
ZOL_API char16_t* Vq_DateTimeToStringTempW(const char* fmt, const TFormatSettings* fs, TDateTime value);
ZOL_API char16_t* Vq_DateToStrW(TDateTime value, const TFormatSettings* fs);
ZOL_API char16_t* Vq_TimeToStrW(TDateTime value, const TFormatSettings* fs);
ZOL_API char16_t* Vq_DateTimeToStrW(TDateTime value, const TFormatSettings* fs);
ZOL_API char16_t* Vq_DateTimeToStringW(const char16_t* fmt, const TFormatSettings* fs, TDateTime value);
// Constant English names; "" for a value outside the calendar.
ZOL_API const char* Vq_MonthStr(TDateTime value);
ZOL_API const char* Vq_DayOfWeekStr(TDateTime value);
ZOL_API const char* Vq_LongDayOfWeekStr(TDateTime value);
