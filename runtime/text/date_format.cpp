/*
 * Turns a date-time into text by walking a format string token by token. The public entries pick
 * the settings, the value is decoded once into a Fields record, and Format asks Lookup for the
 * token at each position and sends its text to a Writer. Tokens that stand for a settings format
 * run Format again one level deeper, and text that matches no token is copied as it is. The narrow
 * and wide entries share this one path; the wide ones convert the finished text.
 */
#include "runtime/text/date_format.h"

#include <cstring>

#include "runtime/text/DateUtils.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/text/gb18030.h"

// These tables are fixed English; the mmm, ddd and dddd tokens take their names from the settings
// instead.
const char* const MonthsStr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DaysOfWeekStr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDaysOfWeekStr[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

namespace {

// The values index kFormats, so both lists must change together. The quotes and separators must
// stay in front of the letter tokens, because Format tells them apart by comparing with kTimeSep.
enum Tok {
  kDQuote,
  kSQuote,
  kDateSep,
  kTimeSep,
  kAAAA,
  kAAA,
  kAP,
  kAMPMWritten,
  kAMPM,
  kC,
  kD6,
  kD5,
  kD4,
  kD3,
  kD2,
  kD1,
  kE4,
  kE2,
  kE1,
  kG2,
  kG1,
  kH2,
  kH1,
  kM4,
  kM3,
  kM2,
  kM1,
  kN2,
  kN1,
  kS2,
  kS1,
  kT2,
  kT1,
  kY4,
  kY2,
  kZ3,
  kZ1,
  kTokCount
};

// Lookup order: ascending by first character, longer tokens first.
const char* const kFormats[kTokCount] = {
    "\"",  "'",  "/", ":",    "aaaa", "aaa", "a/p", "am/pm", "ampm", "c",   "dddddd", "ddddd", "dddd",
    "ddd", "dd", "d", "eeee", "ee",   "e",   "gg",  "g",     "hh",   "h",   "mmmm",   "mmm",   "mm",
    "m",   "nn", "n", "ss",   "s",    "tt",  "t",   "yyyy",  "yy",   "zzz", "z"};

// Built once from kFormats while the program loads and constant afterwards, so lookups need no
// lock.
struct TokenIndex {
  unsigned char len[kTokCount];
  signed char first[256];  // first table entry for a (folded) byte, -1 for none
  TokenIndex() {
    std::memset(first, -1, sizeof first);
    // Runs backwards so that the lowest index for a byte is written last and stays: 'd' ends up at
    // "dddddd", the longest of its group.
    for (int i = kTokCount - 1; i >= 0; --i) {
      len[i] = static_cast<unsigned char>(std::strlen(kFormats[i]));
      first[static_cast<unsigned char>(kFormats[i][0])] = static_cast<signed char>(i);
    }
  }
};
const TokenIndex kIndex;

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }

// Token at p (end bounds the text), -1 for none.
int Lookup(const char* p, const char* end) {
  const unsigned char c = Fold(static_cast<unsigned char>(*p));
  int i = kIndex.first[c];
  if (i < 0) return -1;
  // 'a' is left out because a/p, am/pm and ampm mix characters; it goes to the full comparison
  // below, as do the quotes and separators.
  if (c >= 'b' && c <= 'z') {
    // Every token of these letters repeats its letter: the longest one that
    // the run of the letter holds is the token.
    size_t run = 1;
    while (run < 6 && p + run < end && Fold(static_cast<unsigned char>(p[run])) == c) ++run;
    // Entries go from long to short, so the first that fits is the longest. A run of "yyy" passes
    // over yyyy and takes yy; the y left over fits no entry and is later copied as plain text.
    for (; i < kTokCount && static_cast<unsigned char>(kFormats[i][0]) == c; ++i)
      if (kIndex.len[i] <= run) return i;
    return -1;
  }
  for (; i < kTokCount && static_cast<unsigned char>(kFormats[i][0]) == c; ++i) {
    const size_t n = kIndex.len[i];
    // Keeps the comparison inside the text, which need not end in a NUL. A shorter entry of the
    // same letter may still fit, hence the loop goes on.
    if (static_cast<size_t>(end - p) < n) continue;
    size_t k = 1;
    while (k < n && Fold(static_cast<unsigned char>(p[k])) == static_cast<unsigned char>(kFormats[i][k])) ++k;
    if (k == n) return i;
  }
  return -1;
}

inline bool IsAMPMAt(const char* p, const char* end) {
  const size_t rest = end - p;
  auto same = [&](const char* w, size_t n) {
    if (rest < n) return false;
    for (size_t k = 0; k < n; ++k)
      if (Fold(static_cast<unsigned char>(p[k])) != static_cast<unsigned char>(w[k])) return false;
    return true;
  };
  return same("a/p", 3) || same("am/pm", 5) || same("ampm", 4);
}

// Start of the last AM/PM token outside quotes, -1 for none. The walk is the
// one FindAMPM makes; any hour token sits outside quotes of this same walk, so
// "an AM/PM token after position q" is "last >= q" and the format is scanned
// once instead of once per hour token.
ptrdiff_t LastAMPM(const char* s, const char* end) {
  ptrdiff_t last = -1;
  for (const char* p = s; p < end;) {
    const char c = *p;
    if (c == '"' || c == '\'') {
      const void* q = std::memchr(p + 1, c, end - p - 1);
      // An unclosed quote hides the rest of the format, just as Format writes everything after it
      // literally.
      if (!q) break;
      p = static_cast<const char*>(q) + 1;
      continue;
    }
    if ((c | 0x20) == 'a' && IsAMPMAt(p, end)) last = p - s;
    ++p;
  }
  return last;
}

// A number outside the list gives an empty name, so a day or month field left at 0 writes nothing
// instead of reading before the array. The array must hold at least count names.
const std::string& NameAt(const std::string* names, int count, int oneBased) {
  static const std::string none;
  return (oneBased >= 1 && oneBased <= count) ? names[oneBased - 1] : none;
}

// Output gathered in a stack block and handed to the string in pieces, which
// keeps the per-character cost of std::string out of the token loop.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  // The target string is complete only once the Writer is gone or flushed, because the last piece
  // waits in the block.
  ~Writer() { Flush(); }
  void Put(char c) {
    if (n_ == sizeof buf_) Flush();
    buf_[n_++] = c;
  }
  void Put(const char* p, size_t len) {
    // What is already gathered goes out first to keep the order; a piece larger than the whole
    // block then bypasses it.
    if (len > sizeof buf_ - n_) {
      Flush();
      if (len > sizeof buf_) {
        out_.append(p, len);
        return;
      }
    }
    for (size_t k = 0; k < len; ++k) buf_[n_ + k] = p[k];  // short pieces: no call
    n_ += len;
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  // Builds the digits from the back of tmp and pads in front of them: 7 with digits 3 gives "007",
  // and digits 0 pads nothing. A number wider than the padding is written whole.
  void Num(int n, int digits) {
    char tmp[16];
    char* e = tmp + sizeof tmp;
    char* b = e;
    const bool neg = n < 0;
    // Negating as unsigned keeps the lowest int well defined, where -n would overflow.
    unsigned u = neg ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do {
      *--b = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) *--b = '-';
    if (digits >= 2 && digits <= 4)
      for (int have = static_cast<int>(e - b); have < digits; ++have) Put('0');
    Put(b, e - b);
  }
  void Flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

 private:
  std::string& out_;
  size_t n_ = 0;
  char buf_[256];
};

// Decoded once by DateTimeToString and handed to nested formats, so they all describe the same
// moment.
struct Fields {
  uint16_t y, m, d, dow, h, n, s, ms;
};

// Each nested call has its own lastLetter and lastAMPM: an hour in the outer format does not turn
// an inner m into minutes, and an outer AM/PM token does not change an inner hour.
void Format(Writer& out, const char* fmt, size_t len, TDateTime value, const Fields& f, const TFormatSettings& fs,
            int depth) {
  const char* p = fmt;
  const char* const end = fmt + len;
  int lastLetter = -1;
  ptrdiff_t lastAMPM = -2;  // not yet computed
  // The outermost call has depth 0, so nested calls reach depth 3 and stop there. Without the
  // limit a short date format containing "ddddd" would recurse forever.
  auto expand = [&](const std::string& sub) {
    if (depth < kMaxDateFormatNesting) Format(out, sub.data(), sub.size(), value, f, fs, depth + 1);
  };
  while (p < end) {
    const int t = Lookup(p, end);
    if (t < 0) {
      out.Put(*p);
      // A two-byte character is copied whole, since its second byte can be an ASCII letter that
      // would otherwise be read as a token. It also clears the last letter, so an m after it means
      // the month again.
      if (static_cast<unsigned char>(*p) >= 0x81 && p + 1 < end &&
          ZOL_IsGB18030Char(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]))) {
        out.Put(p[1]);
        p += 2;
        lastLetter = -1;
      } else {
        ++p;
      }
      continue;
    }
    const size_t tlen = kIndex.len[t];
    const bool hourBefore = lastLetter == kH2 || lastLetter == kH1;
    // Quotes and separators leave the last letter alone, so in "hh:mm" the mm still counts as
    // following the hour.
    if (t > kTimeSep) lastLetter = t;
    // Directly after an hour token m and mm are minutes: "hh:mm" at five past nine gives 09 and
    // 05. The minutes then become the last letter, so a further mm is the month; mmm and mmmm stay
    // month names.
    if (hourBefore && (t == kM2 || t == kM1)) {
      out.Num(f.n, t == kM2 ? 2 : 0);
      p += tlen;
      continue;
    }
    switch (t) {
      case kDQuote:
      case kSQuote: {
        // Searching for the same quote sign lets the other kind stand inside the quoted text.
        const void* q = std::memchr(p + 1, *p, end - p - 1);
        const char* close = q ? static_cast<const char*>(q) : end;
        out.Put(p + 1, close - p - 1);
        p = q ? close + 1 : end;
        continue;
      }
      case kDateSep:
        out.Put(fs.DateSeparator);
        break;
      case kTimeSep:
        out.Put(fs.TimeSeparator);
        break;
      case kAAAA:
      case kD4:
        out.Put(NameAt(fs.LongDayNames, 7, f.dow));
        break;
      case kAAA:
      case kD3:
        out.Put(NameAt(fs.ShortDayNames, 7, f.dow));
        break;
      case kAP:
        // Taken from the format itself, so the case written there is kept: "A/P" gives A or P. The
        // am/pm token does likewise, while ampm uses the settings' words.
        out.Put(f.h > 11 ? p[2] : p[0]);
        break;
      case kAMPMWritten:
        out.Put(f.h > 11 ? p + 3 : p, 2);
        break;
      case kAMPM:
        out.Put(f.h > 11 ? fs.TimePMString : fs.TimeAMString);
        break;
      case kC:
        expand(fs.ShortDateFormat);
        // At exactly midnight the date stands alone, without blank or time.
        if (f.h || f.n || f.s || f.ms) {
          // The blank has the same depth limit as the expansions, or it would be left behind where
          // they write nothing.
          if (depth < kMaxDateFormatNesting) out.Put(' ');
          expand(fs.LongTimeFormat);
        }
        break;
      case kD6:
        expand(fs.LongDateFormat);
        break;
      case kD5:
        expand(fs.ShortDateFormat);
        break;
      case kD2:
        out.Num(f.d, 2);
        break;
      case kD1:
        out.Num(f.d, 0);
        break;
      case kE4:
      case kE2:
      case kE1:
        // The era year is the calendar year less the offset: with an offset of 2018, 2024 becomes
        // 6, which ee writes as 06.
        out.Num(f.y - GetEraOffset(fs, value), t == kE4 ? 4 : t == kE2 ? 2 : 0);
        break;
      case kG2:
      case kG1:
        out.Put(ConvertEraString(fs, value));
        break;
      case kH2:
      case kH1: {
        int h = f.h;
        if (h > 12) {
          // -2 means not scanned yet and -1 scanned without a hit, so each call scans its format
          // at most once, and not at all for hours up to 12.
          if (lastAMPM == -2) lastAMPM = LastAMPM(fmt, end);
          // Only an AM/PM token behind the hour selects the twelve-hour form: at 15 o'clock "h
          // am/pm" writes 3, while "am/pm h" writes 15.
          if (lastAMPM >= (p + 1 - fmt)) h -= 12;
        }
        out.Num(h, t == kH2 ? 2 : 0);
        break;
      }
      case kM4:
        out.Put(NameAt(fs.LongMonthNames, 12, f.m));
        break;
      case kM3:
        out.Put(NameAt(fs.ShortMonthNames, 12, f.m));
        break;
      case kM2:
        out.Num(f.m, 2);
        break;
      case kM1:
        out.Num(f.m, 0);
        break;
      case kN2:
        out.Num(f.n, 2);
        break;
      case kN1:
        out.Num(f.n, 0);
        break;
      case kS2:
        out.Num(f.s, 2);
        break;
      case kS1:
        out.Num(f.s, 0);
        break;
      case kT2:
        expand(fs.LongTimeFormat);
        break;
      case kT1:
        expand(fs.ShortTimeFormat);
        break;
      case kY4:
        out.Num(f.y, 4);
        break;
      case kY2:
        out.Num(f.y % 100, 2);
        break;
      case kZ3:
        out.Num(f.ms, 3);
        break;
      case kZ1:
        out.Num(f.ms, 0);
        break;
      default:
        break;
    }
    // Reached only by the cases that break; the quote case and the minutes above have moved p
    // themselves and continue.
    p += tlen;
  }
}

}  // namespace

// The same result as Writer::Num for callers that hold a plain string, with short paths for the
// common two- and four-digit fields.
void AppendNum(std::string& out, int n, int digits) {
  // A value that does not fit the width goes to the general loop below and is written whole: 123
  // with digits 2 stays "123".
  if (digits == 2 && n >= 0 && n < 100) {
    const char two[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    out.append(two, 2);
    return;
  }
  if (digits == 4 && n >= 0 && n < 10000) {
    const char four[4] = {static_cast<char>('0' + n / 1000), static_cast<char>('0' + n / 100 % 10),
                          static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    out.append(four, 4);
    return;
  }
  char buf[16];
  char* e = buf + sizeof buf;
  char* b = e;
  const bool neg = n < 0;
  // Unsigned negation again, so the lowest int does not overflow.
  unsigned u = neg ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--b = '-';
  if (digits >= 2 && digits <= 4)
    for (int have = static_cast<int>(e - b); have < digits; ++have) out.push_back('0');
  out.append(b, e - b);
}

bool FindAMPM(const char* text) {
  if (!text) return false;
  return LastAMPM(text, text + std::strlen(text)) >= 0;
}

int GetFormatsIndex(const char* text) {
  if (!text || !*text) return -1;
  return Lookup(text, text + std::strlen(text));
}

// Appends, so text already in out stays. fmt and the strings in fs must not lie inside out,
// because a flush can reallocate it while Format is still reading them.
void DateTimeToString(std::string& out, const char* fmt, size_t len, TDateTime value, const TFormatSettings& fs) {
  if (!fmt) return;
  Fields f{};  // the decoder leaves fields it cannot fill as they are
  Vq_DecodeDateTimeFully(value, &f.y, &f.m, &f.d, &f.dow, &f.h, &f.n, &f.s, &f.ms);
  // Must be destroyed before out is read; here that happens on return.
  Writer w(out);
  Format(w, fmt, len, value, f, fs, 0);
}

void DateTimeToString(std::string& out, const char* fmt, TDateTime value, const TFormatSettings& fs) {
  if (fmt) DateTimeToString(out, fmt, std::strlen(fmt), value, fs);
}

namespace {
const TFormatSettings& Settings(const TFormatSettings* fs) { return fs ? *fs : GlobalFormatSet; }
char16_t* ToWide(const std::string& s) {
  const std::u16string w = zolv2g::MultiToU16(s.data(), static_cast<int>(s.size()));
  return ZOL_WStrdupEx(w.data(), w.size());
}
// A null format yields an empty text rather than a null result.
std::string Narrow(const char* fmt, const TFormatSettings* fs, TDateTime value) {
  std::string out;
  DateTimeToString(out, fmt, value, Settings(fs));
  return out;
}
}  // namespace

char* Vq_DateTimeToString(const char* fmt, const TFormatSettings* fs, TDateTime value) {
  const std::string s = Narrow(fmt, fs, value);
  return ZOL_StrdupEx(s.data(), s.size());
}
// The format pointer is borrowed from the settings record, so the record must not change until the
// call returns. The same holds for the time and wide variants.
char* Vq_DateToStr(TDateTime value, const TFormatSettings* fs) {
  return Vq_DateTimeToString(Settings(fs).ShortDateFormat.c_str(), fs, value);
}
char* Vq_TimeToStr(TDateTime value, const TFormatSettings* fs) {
  return Vq_DateTimeToString(Settings(fs).LongTimeFormat.c_str(), fs, value);
}
// Lookup folds case, so "C" is the c token: the short date, then the long time unless the time is
// zero.
char* Vq_DateTimeToStr(TDateTime value, const TFormatSettings* fs) { return Vq_DateTimeToString("C", fs, value); }

char16_t* Vq_DateTimeToStringTempW(const char* fmt, const TFormatSettings* fs, TDateTime value) {
  return ToWide(Narrow(fmt, fs, value));
}
char16_t* Vq_DateToStrW(TDateTime value, const TFormatSettings* fs) {
  return Vq_DateTimeToStringTempW(Settings(fs).ShortDateFormat.c_str(), fs, value);
}
char16_t* Vq_TimeToStrW(TDateTime value, const TFormatSettings* fs) {
  return Vq_DateTimeToStringTempW(Settings(fs).LongTimeFormat.c_str(), fs, value);
}
char16_t* Vq_DateTimeToStrW(TDateTime value, const TFormatSettings* fs) {
  return Vq_DateTimeToStringTempW("C", fs, value);
}
// The format is narrowed first because the token walk works on bytes; a null format leaves nf
// empty and gives an empty text.
char16_t* Vq_DateTimeToStringW(const char16_t* fmt, const TFormatSettings* fs, TDateTime value) {
  std::string nf;
  if (fmt) nf = zolv2g::Char16ToString(fmt, static_cast<int>(zolv2g::u16cslen(fmt)));
  std::string out;
  DateTimeToString(out, nf.data(), nf.size(), value, Settings(fs));
  return ToWide(out);
}

const char* Vq_MonthStr(TDateTime value) {
  uint16_t y, m, d;
  Vq_DecodeDate(value, &y, &m, &d);
  return (m >= 1 && m <= 12) ? MonthsStr[m - 1] : "";
}
// Day numbers start at 1 for Sunday, matching the order of the table.
const char* Vq_DayOfWeekStr(TDateTime value) {
  const uint16_t w = Vq_DayOfWeek(value);
  return (w >= 1 && w <= 7) ? DaysOfWeekStr[w - 1] : "";
}
const char* Vq_LongDayOfWeekStr(TDateTime value) {
  const uint16_t w = Vq_DayOfWeek(value);
  return (w >= 1 && w <= 7) ? LongDaysOfWeekStr[w - 1] : "";
}
