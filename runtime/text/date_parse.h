#pragma once
// Dates and times read from text typed by people: numbers separated by the
// settings' separators in the order of the short date format, AM/PM words,
// two-digit years by the century window and era years. Narrow GBK text,
// NUL-terminated; positions are byte indexes. Every scan is linear in the text.
#include <cstdint>

#include "runtime/base/export.h"
#include "runtime/text/format_settings.h"

// 0 month-day-year, 1 day-month-year, 2 year-month-day.
int GetDateOrder(const std::string& format);
void ScanBlanks(const char* s, int& pos);
// At most four digits (read while the value is at most 999); the digit count
// counts every digit read and saturates at 255.
bool ScanNumber(const char* s, int& pos, uint16_t& value, uint8_t& digits);
bool ScanString(const char* s, int& pos, const char* word);
bool ScanChar(const char* s, int& pos, char c);
void ScanToNumber(const char* s, int& pos);
bool ScanDate(const char* s, int& pos, TDateTime& date, const TFormatSettings& fs);
bool ScanTime(const char* s, int& pos, TDateTime& time, const TFormatSettings& fs);

inline bool IsSpace(char c) { return c == ' '; }
inline bool IsSpaceW(char16_t c) { return c == u' ' || c == 0x00A0; }
inline bool IsSign(char c) { return c == '-'; }
inline bool IsSignW(char16_t c) { return c == u'-' || c == 0x2212; }

// settings null: GlobalFormatSet.
ZOL_API bool Vq_TryStrToDate(const char* s, TDateTime* out, const TFormatSettings* fs);
ZOL_API bool Vq_TryStrToTime(const char* s, TDateTime* out, const TFormatSettings* fs);
// A date, then a time when a digit follows it. After the time only a label may
// follow: a blank, then text without digits; anything else fails (out unchanged).
ZOL_API bool Vq_TryStrToDateTime(const char* s, TDateTime* out, const TFormatSettings* fs);
