/*
 * Reads dates and times from typed text with small scanners that share one byte position and move
 * it past what they match. ScanDate and ScanTime combine them and encode the numbers found; the
 * public entries choose the settings and decide what text may be left over. For a combined value
 * the date is scanned first, then the start of the time is searched for, and a text without a date
 * is tried as a time alone. A failed scan can leave the position moved, so a caller that tries
 * something else must keep its own copy.
 */
#include "runtime/text/date_parse.h"

#include <cstring>
#include <string>

#include "runtime/text/DateUtils.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/text_compare.h"
#include "runtime/text/textcodec.h"

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when s at pos begins with word (ASCII case folded); the text may be
// shorter than the word.
inline char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWith(const char* s, int pos, const char* word, size_t wlen) {
  if (wlen && FoldAscii(s[pos]) != FoldAscii(word[0])) return false;  // the usual answer, cheaply
  // A settings word with a NUL byte inside is refused, as its stored size differs from its C
  // length.
  if (std::strlen(word) != wlen) return false;
  if (strnlen(s + pos, wlen) < wlen) return false;
  return Vq_sametext(s + pos, static_cast<int32_t>(wlen), word, static_cast<int32_t>(wlen));
}

bool StartsWith(const char* s, int pos, const std::string& word) {
  return StartsWith(s, pos, word.c_str(), word.size());
}

}  // namespace

// The first d, m, y or e decides alone: "dd.mm.yyyy" gives 1 and "yyyy-mm-dd" gives 2. A format
// with none of them counts as month first.
int GetDateOrder(const std::string& format) {
  for (char c : format) {
    switch (c | 0x20) {
      case 'd':
        return 1;
      case 'm':
        return 0;
      case 'y':
      case 'e':
        return 2;
      default:
        break;
    }
  }
  return 0;
}

void ScanBlanks(const char* s, int& pos) {
  while (s[pos] == ' ') ++pos;
}

bool ScanNumber(const char* s, int& pos, uint16_t& value, uint8_t& digits) {
  ScanBlanks(s, pos);
  if (!IsDigit(s[pos])) return false;
  unsigned v = 0, n = 0;
  // The last digit is taken at 999 or less, so the value ends at 9999 at most and fits 16 bits.
  // "20240105" stops after 2024 and leaves 0105; leading zeros do not use up the limit, so "00012"
  // is 12 with five digits.
  while (IsDigit(s[pos]) && v <= 999) {
    v = v * 10 + (s[pos] - '0');
    if (n < 255) ++n;
    ++pos;
  }
  value = static_cast<uint16_t>(v);
  digits = static_cast<uint8_t>(n);
  return true;
}

bool ScanString(const char* s, int& pos, const char* word) {
  if (!word || !*word) return false;
  // Skipped blanks stay skipped even when the word does not match.
  ScanBlanks(s, pos);
  if (FoldAscii(s[pos]) != FoldAscii(word[0])) return false;
  const size_t n = std::strlen(word);
  if (!StartsWith(s, pos, word, n)) return false;
  pos += static_cast<int>(n);
  return true;
}

bool ScanChar(const char* s, int& pos, char c) {
  ScanBlanks(s, pos);
  // A separator of 0 means none. Without that test it would match the terminating NUL and push pos
  // past the end.
  if (s[pos] != c || c == 0) return false;
  ++pos;
  return true;
}

void ScanToNumber(const char* s, int& pos) {
  while (s[pos] && !IsDigit(s[pos])) {
    // A multibyte character is stepped over whole: a GB18030 trail byte may be a digit.
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x81 || c == 0xFF) {
      ++pos;
      continue;
    }
    const int next = NextCharIndex(s, pos);
    int i = pos + 1;
    while (i < next && s[i]) ++i;  // never past the NUL
    pos = i;
  }
}

bool ScanDate(const char* s, int& pos, TDateTime& date, const TFormatSettings& fs) {
  const std::string& sdf = fs.ShortDateFormat;
  const int order = GetDateOrder(sdf);
  int eraOffset = 0;
  // With a leading g the text before the first digit is the era's name; with only an e somewhere
  // in the format, the last era of the settings applies.
  if (!sdf.empty() && sdf[0] == 'g') {
    const int start = pos;
    ScanToNumber(s, pos);
    const std::string era = Trim(std::string(s + start, pos - start).c_str(), true, true);
    eraOffset = GetEraYearOffset(era.c_str(), fs);
  } else if (sdf.find('e') != std::string::npos && !fs.EraInfo.empty()) {
    eraOffset = fs.EraInfo.back().EraOffset;
  }
  uint16_t n1, n2, n3;
  uint8_t l1, l2, l3;
  if (!ScanNumber(s, pos, n1, l1)) return false;
  if (!ScanChar(s, pos, fs.DateSeparator)) return false;
  if (!ScanNumber(s, pos, n2, l2)) return false;
  int y, m, d;
  ScanBlanks(s, pos);
  // Only two numbers were written, so they are day and month of the current year. A year-first
  // order reads them as month and day, like the month-first one.
  if (s[pos] != fs.DateSeparator || fs.DateSeparator == 0) {
    y = Vq_CurrentYear();
    if (order == 1) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  } else {
    ++pos;
    if (!ScanNumber(s, pos, n3, l3)) return false;
    int yearDigits;
    switch (order) {
      case 0:
        m = n1;
        d = n2;
        y = n3;
        yearDigits = l3;
        break;
      case 1:
        d = n1;
        m = n2;
        y = n3;
        yearDigits = l3;
        break;
      default:
        y = n1;
        m = n2;
        d = n3;
        yearDigits = l1;
        break;
    }
    // An era year is complete once its offset is added, so the century rule is skipped: 6 with an
    // offset of 2018 is 2024.
    if (eraOffset > 0) {
      y += eraOffset;
    } else if (yearDigits <= 2) {
      // The window starts that many years back. In 2030 with a window of 50, c is 1980: 85 becomes
      // 1985, while 79 becomes 1979, lies below c and moves to 2079. A window of 0 takes the
      // current century.
      const int c = Vq_CurrentYear() - fs.TwoDigitYearCenturyWindow;
      y += (c / 100) * 100;
      if (fs.TwoDigitYearCenturyWindow != 0 && y < c) y += 100;
    }
  }
  ScanBlanks(s, pos);
  // One closing separator after the last number is accepted, as in "2024.1.5." with a dot as
  // separator.
  if (s[pos] == fs.DateSeparator && s[pos] != 0) ++pos;
  ScanBlanks(s, pos);
  if (SysLocale.FarEast && sdf.find("dddd") != std::string::npos) {
    if (IsDigit(fs.ShortTimeFormat.empty() ? 0 : fs.ShortTimeFormat[0])) {
      ScanToNumber(s, pos);
    } else {
      // Steps over the day name after the date: at least one word is dropped, then more until an
      // AM/PM word or the end is reached.
      for (;;) {
        while (s[pos] && s[pos] != ' ') ++pos;
        ScanBlanks(s, pos);
        if (!s[pos] || StartsWith(s, pos, fs.TimeAMString) || StartsWith(s, pos, fs.TimePMString)) break;
      }
    }
  }
  // Checked before the casts below, which would wrap 65536 to 0 and let a wrong year through.
  if (y < 0 || y > 65535 || m > 65535 || d > 65535) return false;
  return Vq_TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), &date);
}

bool ScanTime(const char* s, int& pos, TDateTime& time, const TFormatSettings& fs) {
  // Gives the hours to add, 0 or 12, or -1 for no marker. The settings' words are tried before
  // plain AM and PM, and an empty settings word matches nothing.
  auto half = [&]() -> int {
    if (ScanString(s, pos, fs.TimeAMString.c_str()) || ScanString(s, pos, "AM")) return 0;
    if (ScanString(s, pos, fs.TimePMString.c_str()) || ScanString(s, pos, "PM")) return 12;
    return -1;
  };
  int ampm = half();
  uint16_t h, n = 0, sec = 0, ms = 0;
  uint8_t digits;
  if (!ScanNumber(s, pos, h, digits)) return false;
  ScanBlanks(s, pos);
  if (s[pos] == fs.TimeSeparator && s[pos] != 0) {
    ++pos;
    if (!ScanNumber(s, pos, n, digits)) return false;
    ScanBlanks(s, pos);
    if (s[pos] == fs.TimeSeparator && s[pos] != 0) {
      ++pos;
      if (!ScanNumber(s, pos, sec, digits)) return false;
    }
    ScanBlanks(s, pos);
    // Seconds may be absent here: with a dot as decimal separator "10:20.5" is 10:20:00 and 5 ms.
    if (s[pos] == fs.DecimalSeparator && s[pos] != 0) {
      ++pos;
      // The fraction counts as written milliseconds: ".5" is 5 ms.
      if (!ScanNumber(s, pos, ms, digits)) return false;
    }
  }
  // A marker in front of the time wins; one behind it is looked for only when there was none.
  if (ampm < 0) ampm = half();
  if (ampm >= 0) {
    if (h < 1 || h > 12) return false;
    // The remainder makes 12 into 0 first, so 12 AM is 0, 12 PM is 12 and 3 PM is 15.
    h = static_cast<uint16_t>(h % 12 + ampm);
  }
  ScanBlanks(s, pos);
  return Vq_TryEncodeTime(h, n, sec, ms, &time);
}

namespace {
const TFormatSettings& Settings(const TFormatSettings* fs) { return fs ? *fs : GlobalFormatSet; }
}  // namespace

bool Vq_TryStrToDate(const char* s, TDateTime* out, const TFormatSettings* fs) {
  if (!s || !out) return false;
  int pos = 0;
  TDateTime d;
  if (!ScanDate(s, pos, d, Settings(fs))) return false;
  *out = d;
  // The scan has already skipped trailing blanks, so only other leftover text makes this false.
  return static_cast<size_t>(pos) >= std::strlen(s);
}

bool Vq_TryStrToTime(const char* s, TDateTime* out, const TFormatSettings* fs) {
  if (!s || !out) return false;
  int pos = 0;
  TDateTime t;
  if (!ScanTime(s, pos, t, Settings(fs))) return false;
  *out = t;
  return static_cast<size_t>(pos) >= std::strlen(s);
}

// For a date below zero the time is subtracted, because the fraction counts away from zero: day -1
// at 06:00 is -1.25.
bool Vq_TryStrToDateTime(const char* s, TDateTime* out, const TFormatSettings* fsp) {
  if (!s || !out) return false;
  const TFormatSettings& fs = Settings(fsp);
  const int len = static_cast<int>(std::strlen(s));
  int pos = 0;
  // Leading words are skipped, unless the format starts with g: then they are the era name
  // ScanDate needs.
  if (!(fs.ShortDateFormat.size() && fs.ShortDateFormat[0] == 'g') && len > 0) ScanToNumber(s, pos);
  TDateTime date;
  // Starts again from s rather than pos, so an AM/PM word skipped above is seen by the time scan.
  if (!ScanDate(s, pos, date, fs)) return Vq_TryStrToTime(s, out, fsp);
  const int dateEnd = pos;
  int digitPos = dateEnd;
  ScanToNumber(s, digitPos);
  // With no digit after the date the rest is a label: "2024-1-5 Friday" gives the date alone.
  if (digitPos >= len - 1) {
    *out = date;
    return true;
  }
  // An AM/PM word may stand before the time. One candidate per blank run:
  // every blank of a run leads to the same word after it.
  int timeStart = digitPos;
  // Starting one byte before dateEnd makes dateEnd itself the first candidate; ScanDate has
  // already passed the blanks there.
  int b = dateEnd - 1;
  while (b >= 0 && b < digitPos) {
    int q = b + 1;
    ScanBlanks(s, q);
    int probe = q;
    if ((!fs.TimeAMString.empty() && StartsWith(s, q, fs.TimeAMString)) || ScanString(s, probe, "AM") ||
        (probe = q, ScanString(s, probe, fs.TimePMString.c_str())) || (probe = q, ScanString(s, probe, "PM"))) {
      // Moves the start back to the marker so that ScanTime reads it: in "2024-1-5 PM 3:20" the
      // time begins at PM and gives 15:20.
      if (b + 1 < digitPos) timeStart = b + 1;
      break;
    }
    b = q;
    while (s[b] && s[b] != ' ') ++b;
  }
  pos = timeStart;
  TDateTime time;
  if (!ScanTime(s, pos, time, fs)) return false;
  // What the time scan left is a label only after a blank and without
  // digits; anything else is part of a time written with other separators
  // ("12.34.56" read with ':'), which must not pass as a shorter time.
  if (s[pos] != 0) {
    // ScanTime ends by skipping blanks, so the byte before pos shows whether a blank parts the
    // time from the rest.
    if (s[pos - 1] != ' ') return false;
    int rest = pos;
    ScanToNumber(s, rest);
    if (s[rest] != 0) return false;
  }
  *out = date < 0 ? date - time : date + time;
  return true;
}
