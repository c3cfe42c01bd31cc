#pragma once
// Date texts of internet protocols: writers for the HTTP, cookie and IMAP
// forms and the general form with the local zone, and a lenient reader of
// RFC 822 style and ISO 8601 style dates that converts them to local time.
// Writers return new texts (release with ZOL_Free); names are English in
// every locale.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"
#include "runtime/text/format_settings.h"

// "GMT" for an offset of exactly 0 with useGMT, else "+hhmm" / "-hhmm".
std::string UTCOffsetToStr(TDateTime offset, bool useGMT);
std::string DateTimeToInternetStr(TDateTime value, bool useGMT);
// The offset text ("+hhmm") of a zone name; "-0000" for an unknown name.
const char* TimeZoneToGmtOffsetStr(const char* name);
// A zone (name, +hhmm, +hh:mm or +hh) as a day fraction, east positive; 0
// when unreadable.
TDateTime GmtOffsetStrToDateTime(const char* text);
// Reads the date and time at the start of text into out; work holds the
// trimmed text and p is left at the zone text inside it. False for a blank
// text. anyRead (may be null) tells whether a date or a time was read.
bool RawStrInternetToDateTime(std::string& work, const char*& p, TDateTime& out, bool* anyRead = nullptr);
int StrToMonth(const char* text, int len);  // 1..12, 0 for none
int StrToDay(const char* text, int len);    // 1 = Sunday .. 7, 0 for none
int TwoToInt(const char* p);
// Leading blanks, then only decimal digits (at most 9): their value; else def.
// 0 for an empty or blank text.
int strtointldef(const char* text, int len, int def);
bool IsNumeric(const char* text, int len);
bool TextIsSame(const char* a, const char* b);

ZOL_API char* Vq_DateTimeGMTToHttpStr(TDateTime value);
ZOL_API char16_t* Vq_DateTimeGMTToHttpStrW(TDateTime value);
ZOL_API char* Vq_DateTimeGMTToCookieStr(TDateTime value);
ZOL_API char16_t* Vq_DateTimeGMTToCookieStrW(TDateTime value);
ZOL_API char* Vq_DateTimeGMTToImapStr(TDateTime value);
ZOL_API char* Vq_DateTimeToInternetStr(TDateTime value, bool useGMT);
ZOL_API char16_t* Vq_DateTimeToInternetStrW(TDateTime value, bool useGMT);
// The text's date-time in local time; 0.0 when the text is blank or holds
// neither a date nor a time.
ZOL_API TDateTime Vq_GMTToLocalDateTime(const char* text);
ZOL_API TDateTime Vq_GMTToLocalDateTimeW(const char16_t* text);
