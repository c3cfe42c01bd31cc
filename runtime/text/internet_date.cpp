/*
 * Reads and writes the date texts of mail, HTTP, cookies and IMAP as TDateTime values. Reading
 * goes through RawStrInternetToDateTime, which tries the ISO form first, then an optional day
 * name, date and time, and leaves its pointer at the zone text. Vq_GMTToLocalDateTime hands that
 * rest to GmtOffsetStrToDateTime and shifts the result to local time. The writers decode a value,
 * format it and return an allocated copy; the wide ones convert the narrow text and free it.
 */
#include "runtime/text/internet_date.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/text/fetch.h"
#include "runtime/text/DateUtils.h"
#include "runtime/text/date_format.h"
#include "runtime/text/text_compare.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

namespace {

// offset is a sign and four digits, hhmm, the form GmtOffsetStrToDateTime works on. Lookup starts
// at the top, so row order matters: EST gives +1100 because that row stands before +1000 and
// -0500, and sorting the table would change what such names mean.
struct Zone {
  const char* name;
  const char* offset;
};

// Names repeat; the first row of a name is the one used, as stored texts expect.
const Zone cTimeZones[] = {
    {"A", "+0100"},     {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"},   {"ADT", "-0300"},
    {"AEDT", "+1100"},  {"AEST", "+1000"}, {"AFT", "+0430"},  {"AKDT", "-0800"},  {"AKST", "-0900"},
    {"AMST", "-0300"},  {"AMST", "+0500"}, {"AMT", "-0400"},  {"AMT", "+0400"},   {"ART", "-0300"},
    {"AST", "-0400"},   {"AST", "+0300"},  {"AWDT", "+0900"}, {"AWST", "+0800"},  {"AZOST", "-0100"},
    {"AZT", "+0400"},   {"B", "+0200"},    {"BDT", "+0800"},  {"BIOT", "+0600"},  {"BIT", "-1200"},
    {"BOT", "-0400"},   {"BRT", "-0300"},  {"BST", "+0100"},  {"BST", "+0600"},   {"BTT", "+0600"},
    {"C", "+0300"},     {"CAT", "+0200"},  {"CCT", "+0630"},  {"CDT", "+1030"},   {"CDT", "-0500"},
    {"CEDT", "+0200"},  {"CEST", "+0200"}, {"CET", "+0100"},  {"CHADT", "+1345"}, {"CHAST", "+1245"},
    {"CHOT", "+0800"},  {"ChST", "+1000"}, {"CHUT", "+1000"}, {"CIST", "-0800"},  {"CIT", "+0800"},
    {"CKT", "-1000"},   {"CLST", "-0300"}, {"CLT", "-0400"},  {"COST", "-0400"},  {"COT", "-0500"},
    {"CST", "+1030"},   {"CST", "+0930"},  {"CST", "-0600"},  {"CST", "+0800"},   {"CST", "-0500"},
    {"CT", "+0800"},    {"CVT", "-0100"},  {"CWST", "+0845"}, {"CXT", "+0700"},   {"D", "+0400"},
    {"DAVT", "+0700"},  {"DDUT", "+1000"}, {"DFT", "+0100"},  {"E", "+0500"},     {"EASST", "-0500"},
    {"EAST", "-0600"},  {"EAT", "+0300"},  {"ECT", "-0400"},  {"ECT", "-0500"},   {"EDT", "+1100"},
    {"EDT", "-0400"},   {"EEDT", "+0300"}, {"EEST", "+0300"}, {"EET", "+0200"},   {"EGST", "+0000"},
    {"EGT", "-0100"},   {"EIT", "+0900"},  {"EST", "+1100"},  {"EST", "+1000"},   {"EST", "-0500"},
    {"F", "+0600"},     {"FET", "+0300"},  {"FJT", "+1200"},  {"FKST", "-0300"},  {"FKST", "-0300"},
    {"FKT", "-0400"},   {"FNT", "-0200"},  {"G", "+0700"},    {"GALT", "-0600"},  {"GAMT", "-0900"},
    {"GET", "+0400"},   {"GFT", "-0300"},  {"GILT", "+1200"}, {"GIT", "-0900"},   {"GMT", "+0000"},
    {"GST", "-0200"},   {"GST", "+0400"},  {"GYT", "-0400"},  {"H", "+0800"},     {"HAA", "-0300"},
    {"HAC", "-0500"},   {"HADT", "-0900"}, {"HAE", "-0400"},  {"HAEC", "+0200"},  {"HAP", "-0700"},
    {"HAR", "-0600"},   {"HAST", "-1000"}, {"HAT", "-0230"},  {"HAY", "-0800"},   {"HKT", "+0800"},
    {"HMT", "+0500"},   {"HNA", "-0400"},  {"HNC", "-0600"},  {"HNE", "-0500"},   {"HNP", "-0800"},
    {"HNR", "-0700"},   {"HNT", "-0330"},  {"HNY", "-0900"},  {"HOVT", "+0700"},  {"HST", "-1000"},
    {"I", "+0900"},     {"ICT", "+0700"},  {"IDT", "+0300"},  {"IOT", "+0300"},   {"IRDT", "+0430"},
    {"IRKT", "+0900"},  {"IRST", "+0330"}, {"IST", "+0100"},  {"IST", "+0530"},   {"IST", "+0200"},
    {"JST", "+0900"},   {"K", "+1000"},    {"KGT", "+0600"},  {"KOST", "+1100"},  {"KRAT", "+0700"},
    {"KST", "+0900"},   {"L", "+1100"},    {"LHST", "+1030"}, {"LHST", "+1100"},  {"LINT", "+1400"},
    {"M", "+1200"},     {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"},  {"MDT", "-0600"},
    {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"},   {"MEZ", "+0100"},
    {"MHT", "+1200"},   {"MIST", "+1100"}, {"MIT", "-0930"},  {"MMT", "+0630"},   {"MSD", "+0400"},
    {"MSK", "+0300"},   {"MST", "-0700"},  {"MST", "+0800"},  {"MST", "+0630"},   {"MUT", "+0400"},
    {"MVT", "+0500"},   {"MYT", "+0800"},  {"N", "-0100"},    {"NCT", "+1100"},   {"NDT", "-0230"},
    {"NFT", "+1130"},   {"NPT", "+0545"},  {"NST", "-0330"},  {"NT", "-0330"},    {"NUT", "-1100"},
    {"NZDT", "+1300"},  {"NZST", "+1200"}, {"O", "-0200"},    {"OMST", "+0700"},  {"ORAT", "+0500"},
    {"P", "-0300"},     {"PDT", "-0700"},  {"PET", "-0500"},  {"PETT", "+1200"},  {"PGT", "+1000"},
    {"PHOT", "+1300"},  {"PKT", "+0500"},  {"PMDT", "-0200"}, {"PMST", "-0300"},  {"PONT", "+1100"},
    {"PST", "-0800"},   {"PST", "+0800"},  {"PYST", "-0300"}, {"PYT", "-0400"},   {"Q", "-0400"},
    {"R", "-0500"},     {"RET", "+0400"},  {"ROTT", "-0300"}, {"S", "-0600"},     {"SAKT", "+1100"},
    {"SAMT", "+0400"},  {"SAST", "+0200"}, {"SBT", "+1100"},  {"SCT", "+0400"},   {"SGT", "+0800"},
    {"SLST", "+0530"},  {"SRT", "-0300"},  {"SST", "-1100"},  {"SST", "+0800"},   {"SYOT", "+0300"},
    {"T", "-0700"},     {"TAHT", "-1000"}, {"THA", "+0700"},  {"TFT", "+0500"},   {"TJT", "+0500"},
    {"TKT", "+1300"},   {"TLT", "+0900"},  {"TMT", "+0500"},  {"TOT", "+1300"},   {"TVT", "+1200"},
    {"U", "-0800"},     {"UCT", "+0000"},  {"ULAT", "+0800"}, {"UT", "+0000"},    {"UTC", "+0000"},
    {"UYST", "-0200"},  {"UYT", "-0300"},  {"UZT", "+0500"},  {"V", "-0900"},     {"VET", "-0430"},
    {"VLAT", "+1000"},  {"VOLT", "+0400"}, {"VOST", "+0600"}, {"VUT", "+1100"},   {"W", "-1000"},
    {"WAKT", "+1200"},  {"WAST", "+0200"}, {"WAT", "+0100"},  {"WDT", "+0900"},   {"WEDT", "+0100"},
    {"WEST", "+0100"},  {"WET", "+0000"},  {"WIT", "+0700"},  {"WST", "+0900"},   {"WST", "+0800"},
    {"X", "-1100"},     {"Y", "-1200"},    {"YAKT", "+1000"}, {"YEKT", "+0600"},  {"Z", "+0000"},
};

const char* const kDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Rows of month names in several languages; "" never matches.
const char* const Months[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "",
     "D\xC9"
     "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
    {"", "", "", "", "MAJ", "", "", "", "AVG", "", "", ""},
};

const char* const kTimeFormat = "HH\":\"nn\":\"ss";

std::string TimeText(TDateTime v) {
  std::string s;
  DateTimeToString(s, kTimeFormat, v, GlobalFormatSet);
  return s;
}

const char* DayName(TDateTime v) {
  const uint16_t w = Vq_DayOfWeek(v);
  return (w >= 1 && w <= 7) ? DefShortDayNames[w - 1] : "";
}

const char* MonthName(uint16_t m) { return (m >= 1 && m <= 12) ? DefShortMonthNames[m - 1] : ""; }

// Takes over narrow: the text is converted into a string of its own, then narrow is freed, so the
// caller must not use it again. Null comes back as null.
char16_t* Wide(char* narrow) {
  if (!narrow) return nullptr;
  const std::u16string w = zolv2g::MultiToU16(narrow, static_cast<int>(std::strlen(narrow)));
  ZOL_Free(narrow);
  return ZOL_WStrdupEx(w.data(), w.size());
}

char* Dup(const std::string& s) { return ZOL_StrdupEx(s.data(), s.size()); }

inline bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(const char*& p) {
  while (*p && Space(*p)) ++p;
}

// The token up to delim (or the end); p moves past delim.
std::string Token(const char*& p, const char* delim) {
  const char* start = p;
  const int n = zol::Fetch(p, delim);
  return std::string(start, n);
}

// First index of c in s, npos when absent.
size_t Find(const char* s, char c) {
  const char* q = std::strchr(s, c);
  return q ? static_cast<size_t>(q - s) : std::string::npos;
}

// '-' or '.' when it occurs, a blank occurs, and it comes before the first blank.
bool SeparatorBeforeBlank(const char* s, char c) {
  // In "06-Nov-94 08:49:37" the dash at 2 comes before the blank at 9, so it separates the date;
  // in "06 Nov 1994 08:49:37 -0500" it comes after the first blank and belongs to the zone.
  const size_t a = Find(s, c), b = Find(s, ' ');
  return a != std::string::npos && b != std::string::npos && a < b;
}

// Position of "AM" or "PM" standing as a word of its own or right after the
// time's digits, so that zone names holding the letters (AMT, GAMT, PMDT)
// are not taken for it; npos when there is none.
size_t FindHalf(const char* s, const char* word) {
  for (const char* q = s; *q; ++q) {
    // Reads stay within the text: q[1] may be the NUL, which matches no letter, and q[2] is
    // reached only after two letters matched.
    if (q[0] != word[0] || q[1] != word[1]) continue;
    const bool before = q == s || Space(q[-1]) || Digit(q[-1]);
    const bool after = q[2] == 0 || Space(q[2]);
    if (before && after) return static_cast<size_t>(q - s);
  }
  return std::string::npos;
}

// ISO 8601 form (yyyy[-mm[-dd[Thh:nn[:ss[.fff]]]]]); the count of characters
// read, 0 when the text is not of this form.
size_t ReadIso(const char* s, TDateTime& out, bool& anyRead) {
  // Each length test below either ends the form after a complete field or demands the next one
  // whole: 2024-03 reads 7 characters with day 1, while 2024-3 returns 0 and is left to the
  // general parser.
  const size_t len = std::strlen(s);
  // Tests the length before touching characters; num does not, so it may be called only for a
  // range that digits has accepted.
  auto digits = [&](size_t at, size_t n) {
    if (at + n > len) return false;
    for (size_t i = 0; i < n; ++i)
      if (!Digit(s[at + i])) return false;
    return true;
  };
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  if (!digits(0, 4)) return 0;
  int y = num(0, 4), m = 1, d = 1, h = 0, n = 0, sec = 0, ms = 0;
  bool hasTime = false;
  size_t read;
  if (len < 5) {
    read = 4;
  } else {
    if (s[4] != '-' || !digits(5, 2)) return 0;
    m = num(5, 2);
    if (len < 8) {
      read = 7;
    } else {
      if (s[7] != '-' || !digits(8, 2)) return 0;
      d = num(8, 2);
      if (len < 11) {
        read = 10;
      } else {
        if (s[10] != 'T' || !digits(11, 2) || len < 14 || s[13] != ':' || !digits(14, 2)) return 0;
        h = num(11, 2);
        n = num(14, 2);
        hasTime = true;
        if (len == 16 || s[16] != ':') {
          read = 16;
        } else {
          if (!digits(17, 2)) return 0;
          sec = num(17, 2);
          if (len == 19 || s[19] != '.') {
            read = 19;
          } else {
            // A decimal fraction of the second, cut to milliseconds.
            size_t i = 20, k = 0;
            // Stops at the NUL at the latest. Digits after the third are dropped from ms but still
            // counted in read, so that the zone follows: .5 gives 500 and .1239 gives 123.
            for (; Digit(s[i]); ++i, ++k)
              if (k < 3) ms = ms * 10 + (s[i] - '0');
            for (; k < 3; ++k) ms *= 10;
            read = i;
          }
        }
      }
    }
  }
  // The shape alone decides the return value. A date or time that cannot be encoded counts as 0
  // and does not set anyRead, so 2024-13-01 still returns 10.
  TDateTime date = 0, time = 0;
  if (Vq_TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), &date))
    anyRead = true;
  else
    date = 0;
  if (hasTime) {
    if (Vq_TryEncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(n), static_cast<uint16_t>(sec),
                         static_cast<uint16_t>(ms), &time))
      anyRead = true;
    else
      time = 0;
  }
  out = date + time;
  return read;
}

}  // namespace

// The column gives the number whichever row matches, so MAY and MAI are both 5; 0 means no month.
int StrToMonth(const char* text, int len) {
  if (!text || len <= 0) return 0;
  for (const auto& row : Months)
    for (int m = 0; m < 12; ++m) {
      const int n = static_cast<int>(std::strlen(row[m]));
      if (n && Vq_sametext(text, len, row[m], n)) return m + 1;
    }
  return 0;
}

int StrToDay(const char* text, int len) {
  if (!text || len <= 0) return 0;
  for (int i = 0; i < 7; ++i)
    if (Vq_sametext(text, len, kDayNames[i], 3)) return i + 1;
  return 0;
}

// Makes no check of its own: p must hold two digits, which GmtOffsetStrToDateTime ensures with
// IsNumeric. "30" gives 30.
int TwoToInt(const char* p) { return (p[0] - '0') * 10 + p[1] - '0'; }

// Reads digits after optional leading blanks. Missing or blank text gives 0, not def; def is for
// text with other characters, signs and trailing blanks included, or with more than 9 characters
// after the leading blanks. A result is therefore negative only when def is.
int strtointldef(const char* text, int len, int def) {
  if (!text || len <= 0) return 0;
  int i = 0;
  while (i < len && Space(text[i])) ++i;
  if (i == len) return 0;
  // Nine digits stay within int: 999999999 is below 2147483647.
  if (len - i > 9) return def;
  int v = 0;
  for (; i < len; ++i) {
    if (!Digit(text[i])) return def;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Empty text counts as numeric, so a caller that needs digits must check the length itself.
bool IsNumeric(const char* text, int len) {
  if (len < 1) return true;
  for (int i = 0; i < len; ++i)
    if (!Digit(text[i])) return false;
  return true;
}

bool TextIsSame(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return Vq_sametext(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

const char* TimeZoneToGmtOffsetStr(const char* name) {
  if (name)
    for (const Zone& z : cTimeZones)
      if (TextIsSame(z.name, name)) return z.offset;
  // An unknown or null name becomes offset zero, so its time is taken as GMT.
  return "-0000";
}

// The size of the offset is decoded and the sign written separately: -0.1875 of a day is 4 hours
// 30 minutes, hence -0430. Zero is GMT or +0000, depending on useGMT.
std::string UTCOffsetToStr(TDateTime offset, bool useGMT) {
  if (offset == 0 && useGMT) return "GMT";
  uint16_t h, n, s, ms;
  Vq_DecodeTime(offset < 0 ? -offset : offset, &h, &n, &s, &ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', h, n);
  return buf;
}

// The value is written as it stands, followed by the local offset, so it must already be local
// time. The day is not padded: 6 Nov 1994.
std::string DateTimeToInternetStr(TDateTime value, bool useGMT) {
  uint16_t y, m, d;
  Vq_DecodeDate(value, &y, &m, &d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %s %s", DayName(value), d, MonthName(m), y, TimeText(value).c_str(),
                UTCOffsetToStr(Vq_OffsetFromUTC(), useGMT).c_str());
  return buf;
}

// Gives the offset as a signed part of a day, 0 when the text is empty or malformed. Only the
// first word counts, so "+0200 (CEST)" is +0200. The forms +02:00 and +02 are first brought to the
// five characters +0200, which fixes the digit positions for TwoToInt.
TDateTime GmtOffsetStrToDateTime(const char* text) {
  if (!text) return 0;
  const char* p = text;
  SkipBlanks(p);
  std::string t(p);
  while (!t.empty() && Space(t.back())) t.pop_back();
  const size_t sp = t.find(' ');
  if (sp != std::string::npos) t.resize(sp);
  if (t.empty()) return 0;
  if (t[0] != '+' && t[0] != '-') t = TimeZoneToGmtOffsetStr(t.c_str());
  if (t.size() == 6 && t[3] == ':')
    t.erase(3, 1);
  else if (t.size() == 3)
    t += "00";
  if (t.size() != 5 || !IsNumeric(t.c_str() + 1, 4)) return 0;
  TDateTime v;
  if (!Vq_TryEncodeTime(static_cast<uint16_t>(TwoToInt(&t[1])), static_cast<uint16_t>(TwoToInt(&t[3])), 0, 0, &v))
    return 0;
  return t[0] == '-' ? -v : v;
}

// Reads date and time but does not apply the zone. The text is copied into work and p is set to
// point into that copy, so work must outlive p and stay unchanged while p is used. False is
// returned only for null or blank text; true does not mean that a date or time was read, which
// anyRead tells. A part that cannot be encoded adds 0 to out.
bool RawStrInternetToDateTime(std::string& work, const char*& p, TDateTime& out, bool* anyRead) {
  out = 0;
  bool any = false;
  if (anyRead) *anyRead = false;
  const char* s = p ? p : "";
  SkipBlanks(s);
  size_t n = std::strlen(s);
  while (n && Space(s[n - 1])) --n;
  work.assign(s, n);
  p = work.c_str();
  if (n == 0) return false;

  // What follows the ISO part, such as Z or +02:00, stays at p.
  if (const size_t read = ReadIso(p, out, any)) {
    p += read;
    if (anyRead) *anyRead = any;
    return true;
  }

  // Day name, with a blank put after "Sun," when it has none.
  if (n >= 3 && StrToDay(p, 3)) {
    // At least 5 characters make p[4] part of the text. "Sun,06 Nov" becomes "Sun, 06 Nov", so
    // that the Fetch below stops right after the day name. The insertion may move the buffer, so p
    // is taken again.
    if (n >= 5 && p[3] == ',' && p[4] != ' ') {
      work.insert(4, 1, ' ');
      p = work.c_str();
    }
    zol::Fetch(p, " ");
    SkipBlanks(p);
  }
  // Chosen once the day name is gone, since its blank would hide the dashes of "Sun, 06-Nov-94
  // 08:49:37".
  const char* dateSep = SeparatorBeforeBlank(p, '-') ? "-" : " ";
  int day, month;
  std::string tok = Token(p, dateSep);
  // A first word that names a month means month before day, as in "Nov 6 1994"; otherwise it is
  // the day, as in "6 Nov 1994".
  if ((month = StrToMonth(tok.data(), static_cast<int>(tok.size()))) != 0) {
    SkipBlanks(p);
    tok = Token(p, dateSep);
    day = strtointldef(tok.data(), static_cast<int>(tok.size()), 1);
  } else {
    day = strtointldef(tok.data(), static_cast<int>(tok.size()), 1);
    SkipBlanks(p);
    tok = Token(p, dateSep);
    month = tok.empty() ? 0 : StrToMonth(tok.data(), static_cast<int>(tok.size()));
  }
  SkipBlanks(p);
  tok = Token(p, " ");
  int year = strtointldef(tok.data(), static_cast<int>(tok.size()), -1);
  // The count of characters decides, not the value: 94 gives 1994, 49 gives 2049, 50 gives 1950
  // and 100 gives 2000, while 0094 stays 94.
  if (tok.size() == 2 && year >= 0 && year <= 99)
    year += year < 50 ? 2000 : 1900;
  else if (tok.size() == 3 && year >= 0)
    year += 1900;
  TDateTime date = 0;
  // The range is tested before the casts, which would wrap 65537 to 1. A year that is no number is
  // -1 here and gives no date.
  if (year >= 0 && year <= 65535 && day >= 0 && day <= 65535 &&
      Vq_TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), &date))
    any = true;
  else
    date = 0;
  out = date;

  int half = -1;  // 0 AM, 12 PM
  // FindHalf counts from p but the cut is made in work, so the place of p in work is kept, also to
  // set p again after the resize.
  const size_t offset = static_cast<size_t>(p - work.c_str());
  size_t at = FindHalf(p, "AM");
  if (at != std::string::npos) {
    half = 0;
  } else if ((at = FindHalf(p, "PM")) != std::string::npos) {
    half = 12;
  }
  if (half >= 0) {
    work.resize(offset + at);
    p = work.c_str() + offset;
  }
  // "08.49.37 GMT" is split at dots; without a dot before the first blank, colons are used.
  const char timeSep = SeparatorBeforeBlank(p, '.') ? '.' : ':';
  if (std::strchr(p, timeSep)) {
    const char sep[2] = {timeSep, 0};
    // Taking the whole word first leaves p at the zone. In 08:49 the part for seconds is empty and
    // counts as 0.
    const std::string word = Token(p, " ");
    const char* w = word.c_str();
    const std::string hs = Token(w, sep), ns = Token(w, sep);
    const std::string ss = w;
    int h = strtointldef(hs.data(), static_cast<int>(hs.size()), 0);
    const int mi = strtointldef(ns.data(), static_cast<int>(ns.size()), 0);
    const int se = strtointldef(ss.data(), static_cast<int>(ss.size()), 0);
    SkipBlanks(p);
    // 12 AM is hour 0 and 12 PM stays 12; 1 PM becomes 13, and an hour already above 12 is left
    // alone.
    if (half == 0 && h == 12)
      h = 0;
    else if (half == 12 && h < 12)
      h += 12;
    TDateTime time;
    if (h <= 65535 && mi <= 65535 && se <= 65535 &&
        Vq_TryEncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(se), 0, &time)) {
      out += time;
      any = true;
    }
  }
  SkipBlanks(p);
  if (anyRead) *anyRead = any;
  return true;
}

// Gives "Sun, 06 Nov 1994 08:49:37 GMT", with day and year padded with zeros. The value is not
// converted, so it must already be GMT. The caller owns the returned text.
char* Vq_DateTimeGMTToHttpStr(TDateTime value) {
  uint16_t y, m, d;
  Vq_DecodeDate(value, &y, &m, &d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %.2d %s %.4d %s %s", DayName(value), d, MonthName(m), y, TimeText(value).c_str(),
                "GMT");
  return ZOL_Strdup(buf);
}

char16_t* Vq_DateTimeGMTToHttpStrW(TDateTime value) { return Wide(Vq_DateTimeGMTToHttpStr(value)); }

// The HTTP form with dashes in the date: "Sun, 06-Nov-1994 08:49:37 GMT".
char* Vq_DateTimeGMTToCookieStr(TDateTime value) {
  uint16_t y, m, d;
  Vq_DecodeDate(value, &y, &m, &d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %.2d%s%s%s%.4d %s %s", DayName(value), d, "-", MonthName(m), "-", y,
                TimeText(value).c_str(), "GMT");
  return ZOL_Strdup(buf);
}

char16_t* Vq_DateTimeGMTToCookieStrW(TDateTime value) { return Wide(Vq_DateTimeGMTToCookieStr(value)); }

// Has no day name and pads the day with a blank, not a zero: " 6-Nov-1994 08:49:37 +0000". The
// offset is fixed, so the value must already be GMT.
char* Vq_DateTimeGMTToImapStr(TDateTime value) {
  uint16_t y, m, d;
  Vq_DecodeDate(value, &y, &m, &d);
  char day[16], buf[96];
  std::snprintf(day, sizeof day, "%2d", d);
  std::snprintf(buf, sizeof buf, "%s-%s-%d %s %s", day, MonthName(m), y, TimeText(value).c_str(), "+0000");
  return ZOL_Strdup(buf);
}

char* Vq_DateTimeToInternetStr(TDateTime value, bool useGMT) { return Dup(DateTimeToInternetStr(value, useGMT)); }

char16_t* Vq_DateTimeToInternetStrW(TDateTime value, bool useGMT) {
  return Wide(Vq_DateTimeToInternetStr(value, useGMT));
}

// Returns 0.0 when neither a date nor a time could be read. work has to live until the return,
// because p points into it when the zone is read.
TDateTime Vq_GMTToLocalDateTime(const char* text) {
  if (!text) return 0.0;
  std::string work;
  const char* p = text;
  TDateTime v;
  bool any = false;
  if (!RawStrInternetToDateTime(work, p, v, &any) || !any) return 0.0;
  // Subtracting the zone gives GMT, adding the local offset gives local time: 10:00 +0200 is 08:00
  // GMT, and 09:00 where the local offset is +0100. Text without a zone counts as GMT.
  return v - GmtOffsetStrToDateTime(p) + Vq_OffsetFromUTC();
}

TDateTime Vq_GMTToLocalDateTimeW(const char16_t* text) {
  if (!text) return 0.0;
  const std::string s = zolv2g::Char16ToString(text, static_cast<int>(zolv2g::u16cslen(text)));
  return Vq_GMTToLocalDateTime(s.c_str());
}
