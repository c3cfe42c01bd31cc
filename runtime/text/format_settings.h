#pragma once
// Locale-driven format settings: separators, date/time token formats, names,
// currency layout and eras read by every date and number formatter.
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/export.h"

#ifndef ZOL_TDATETIME_DEFINED
#define ZOL_TDATETIME_DEFINED
// Days since 1899-12-30 00:00; the fraction is the time of day.
typedef double TDateTime;
#endif

struct TEraInfo {
  std::string EraName;
  int32_t EraOffset = 0;     // subtracted from a Gregorian year to get the era year
  TDateTime EraStart = 0.0;  // first day of the era
  TDateTime EraEnd = 0.0;    // where the next era begins; 2147483643.0 for the newest
};

// All texts are narrow GBK.
struct TFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;  // 0 $1, 1 1$, 2 $ 1, 3 1 $
  uint8_t CurrencyDecimals = 0;
  char DateSeparator = '/';  // replaces the token "/"
  char TimeSeparator = ':';  // replaces the token ":"
  char ListSeparator = ',';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string ShortMonthNames[12];  // January first
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];  // Sunday first
  std::string LongDayNames[7];
  std::vector<TEraInfo> EraInfo;  // oldest first
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint16_t TwoDigitYearCenturyWindow = 50;
  uint8_t NegCurrFormat = 0;  // 0..15, see the currency formatter
};

// Compare-locale handle duplicate and whether narrow text is multibyte (GBK).
struct TSysLocale {
  std::atomic<locale_t> Locale{nullptr};
  bool FarEast = false;
};

// Process settings built at load from the compare locale (LANG), with the
// date overrides ("yyyy-mm-dd", '-', "hh:nn", "hh:nn:ss") and, because the
// texts written with them must read back on any locale, DecimalSeparator '.',
// ThousandSeparator ',' and TimeSeparator ':'. Not changed after load.
extern TFormatSettings GlobalFormatSet;

// The compare locale's own settings, unmodified (locale separators kept), for
// user-facing formatting. Built at load, not changed afterwards.
const TFormatSettings& LocaleFormatSet();

// Settings for machine-readable texts (ZOL source text, INI values, display
// texts): always DecimalSeparator '.', ThousandSeparator ',' and
// TimeSeparator ':'. Same object as GlobalFormatSet.
TFormatSettings* GetMachineFormatSet();

extern std::atomic<locale_t> UTF8CompareLocale;
extern std::atomic<char*> UTF8CompareLocaleName;  // ZOL_Strdup copy
extern TSysLocale SysLocale;

extern const char* const DefShortMonthNames[12];
extern const char* const DefLongMonthNames[12];
extern const char* const DefShortDayNames[7];
extern const char* const DefLongDayNames[7];

// Settings for a code page: GlobalFormatSet for -1; else per-thread settings
// for that code page (refilled in place when the code page changes), with the
// machine separators ('.', ',', ':' also where the locale's time formats spell
// their separator out). Never null, never freed by the caller.
TFormatSettings* FormatSettingsOfCodePage(int cp);

// Fill from a locale handle (null: the thread's current C locale).
void GetFormatSettings(locale_t loc, TFormatSettings& fs);
// Fill for a locale name (GBK, may be null/empty): the name as given, then
// with a hyphen before any codeset or modifier as '_' ("ja-JP" as "ja_JP"),
// each also with ".UTF-8" and ".utf8" when it names no codeset; then
// AdjustLocaleName's forms with ".utf8" and bare, then the compare locale,
// then the current C locale.
void GetFormatSettingsN(const char* name, TFormatSettings& fs);
void GetMonthNames(locale_t loc, TFormatSettings& fs);
void GetDayNames(locale_t loc, TFormatSettings& fs);
void GetEraInformation(locale_t loc, TFormatSettings& fs);
// strftime-style locale item to the date token language.
std::string TranslateDateFormat(locale_t loc, nl_item item, const std::string& def);
// The same translation of a given GBK text (%r, %x, %X read loc's items).
std::string TranslateFormatText(locale_t loc, const std::string& text);
// Splits one ERA entry "dir:offset:start:end:name:format". False when the entry
// does not have six fields.
bool ParseEraStr(const std::string& entry, std::string& name, int& offset, int& year, int& month, int& day);
void SplitDateInfo(const std::string& s, int& year, int& month, int& day);
std::vector<std::string> splitChar(std::string& s, char sep);
std::string JoinChar(const std::vector<std::string>& pieces, char sep, size_t first);

int FindEra(int day, const TFormatSettings& fs);
int GetEraOffset(const TFormatSettings& fs, TDateTime d);
int EraYear(const TFormatSettings& fs, uint16_t year, TDateTime d);
int GetEraYearOffset(const char* eraName, const TFormatSettings& fs);
std::string ConvertEraString(const TFormatSettings& fs, TDateTime d);

std::string getposixlocalename();
locale_t GetNewLocalPOSIX(const char* name);
bool SetUTF8CompareLocale(const char* name);
void InitSysLocale();
std::string AdjustLocaleName(const char* name, const char* suffix);

std::string FormatGetString(locale_t loc, nl_item item, const std::string& def);
std::string GetLocaleStr(locale_t loc, int item, const std::string& def);
char GetLocaleChar(locale_t loc, int item, char def);
const char* nl_langinfo_internal(nl_item item, locale_t loc);
// The locale's numeric and monetary fields as localeconv() has them (the
// strings point into the locale's data); false when there are none.
bool localeconv_internal(locale_t loc, struct lconv& out);
char GetFirstCharacter(const std::string& s, const char* set);
// Layout codes from the texts around a formatted amount; 255 for no code.
void GetCurrencyFormats(uint8_t& currFmt, uint8_t& negCurrFmt, const std::string& posPrefix,
                        const std::string& posSuffix, const std::string& negPrefix, const std::string& negSuffix);
