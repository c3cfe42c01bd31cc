/*
 * Expands a format string over an array of values into a caller's buffer, for char and char16_t
 * alike. FormatBuf copies literal characters and parses each directive into argument index,
 * justification, width and precision. Convert then turns the chosen argument into text, and
 * FormatBuf cuts, zero-fills and pads that text. All output goes through Out, which refuses to
 * write past the end of the buffer. Convert gets the precision by reference and may cancel it, so
 * it has to run before the text is placed.
 */
#include "runtime/value/format_buf.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/text/FloatFmt.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/gb18030.h"
#include "runtime/text/int_format.h"
#include "runtime/text/number_parse.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/lobject.h"
#include "runtime/value/objtext.h"

namespace {

// A writer that never passes the end of its buffer: n_ stays at or below len_, and a refused
// character makes FormatBuf return -2.
template <typename Char>
class Out {
 public:
  Out(Char* buf, int len) : buf_(buf), len_(len) {}
  bool Put(Char c) {
    if (n_ >= len_) return false;
    buf_[n_++] = c;
    return true;
  }
  // A count of 0 or less writes nothing and succeeds. When room runs out part way, the characters
  // already placed stay.
  bool Fill(Char c, int count) {
    for (int i = 0; i < count; ++i)
      if (!Put(c)) return false;
    return true;
  }
  int Written() const { return n_; }
  // A buffer filled exactly gets no NUL: three characters in a buffer of three leave it
  // unterminated, and the caller has to go by the returned count.
  void Terminate() {
    if (n_ < len_) buf_[n_] = 0;
  }

 private:
  Char* buf_;
  int len_;
  int n_ = 0;
};

// Besides the two named kinds, tag 20 is accepted; its number is read from value.i64.
inline bool IsNumberTag(const TObject& o) { return o.tag == ZOL_TINT || o.tag == ZOL_TREAL || o.tag == 20; }

// Up to 10 digits at fmt[i..]; -1 for a longer run (or one beyond int).
template <typename Char>
long long ReadDigits(const Char* fmt, int fmtLen, int& i) {
  const int start = i;
  while (i < fmtLen && fmt[i] >= '0' && fmt[i] <= '9') ++i;
  // Checked before the copy, so the digits and their NUL fit in scratch. A run of 10 digits can
  // still exceed int, as 4294967295 does, and is left to TryStrToInt to reject.
  if (i - start > 10) return -1;
  int32_t v = 0;
  Char scratch[16];
  for (int k = start; k < i; ++k) scratch[k - start] = fmt[k];
  scratch[i - start] = 0;
  if (!TryStrToInt(scratch, v, i - start)) return -1;
  return v;
}

// The text of one conversion as narrow bytes (integers, reals, words) or as
// Char (texts); false when the argument's tag is not accepted.
template <typename Char>
bool Convert(char conv, const TObject& a, int& prec, const TFormatSettings& fs, std::basic_string<Char>& text) {
  // The longest text put here is a 64-bit number in binary, 64 digits and a NUL.
  char scratch[80];
  auto narrow = [&](const char* s) {
    text.clear();
    for (const char* p = s; *p; ++p) text.push_back(static_cast<Char>(static_cast<unsigned char>(*p)));
  };
  const bool is32 = a.tag == ZOL_TINT;
  switch (conv) {
    case 'D':
    case 'U':
    case 'X':
    case 'O':
    case 'B': {
      if (!IsNumberTag(a)) return false;
      // The largest precision depends on the argument's width. Above it the precision is dropped,
      // not clamped: %.20d of a 32-bit integer gets no zeros at all, while a 64-bit one is filled
      // to 20 digits.
      const int limit = conv == 'B' ? (is32 ? 32 : 64) : (is32 ? 16 : 32);
      if (prec > limit) prec = -1;
      // A real is converted to a 64-bit integer and takes the 64-bit branches below.
      const int64_t v64 = a.tag == 20 ? a.value.i64 : a.tag == ZOL_TREAL ? ZOL_AsInt64(&a) : a.value.i;
      const uint32_t u32 = static_cast<uint32_t>(a.value.i);
      if (conv == 'D') {
        if (is32)
          std::snprintf(scratch, sizeof scratch, "%d", a.value.i);
        else
          std::snprintf(scratch, sizeof scratch, "%lld", static_cast<long long>(v64));
      } else if (conv == 'U') {
        if (is32)
          std::snprintf(scratch, sizeof scratch, "%u", u32);
        else
          std::snprintf(scratch, sizeof scratch, "%llu", static_cast<unsigned long long>(v64));
      } else if (conv == 'X') {
        // The branch decides how a negative number looks: -1 gives 8 digits F as a 32-bit integer
        // and 16 as a 64-bit one.
        if (is32)
          std::snprintf(scratch, sizeof scratch, "%X", u32);
        else
          std::snprintf(scratch, sizeof scratch, "%llX", static_cast<unsigned long long>(v64));
      } else if (conv == 'O') {
        if (is32)
          inttooct<uint32_t>(u32, scratch, 64);
        else
          inttooct<uint64_t>(static_cast<uint64_t>(v64), scratch, 64);
      } else {
        if (is32)
          inttobin<uint32_t>(u32, scratch, 64);
        else
          inttobin<uint64_t>(static_cast<uint64_t>(v64), scratch, 64);
      }
      narrow(scratch);
      return true;
    }
    case 'E':
    case 'F':
    case 'G':
    case 'N':
    case 'M': {
      if (!IsNumberTag(a)) return false;
      const double v = a.tag == ZOL_TREAL ? a.value.d
                       : a.tag == 20      ? static_cast<double>(a.value.i64)
                                          : static_cast<double>(a.value.i);
      int format, precision, digits;
      // A precision outside 0 to 18 counts as not given, and each letter then uses its own
      // default.
      const bool none = prec < 0 || prec > 18;
      // The precision of the directive lands in different parameters: E and G pass it as precision
      // with digits fixed at 3, while F, N and M pass it as digits with precision fixed at 18.
      switch (conv) {
        case 'E':
          format = ffExponent;
          precision = none ? 15 : prec;
          digits = 3;
          break;
        case 'G':
          format = ffGeneral;
          precision = none ? 15 : prec;
          digits = 3;
          break;
        case 'F':
          format = ffFixed;
          precision = 18;
          digits = none ? 2 : prec;
          break;
        case 'N':
          format = ffNumber;
          precision = 18;
          digits = none ? 2 : prec;
          break;
        default:
          format = ffCurrency;
          precision = 18;
          digits = none ? fs.CurrencyDecimals : prec;
          break;
      }
      if constexpr (sizeof(Char) == 1) {
        // The currency string comes from the settings and can have any length, so the room grows
        // with it.
        std::string room(96 + fs.CurrencyString.size(), '\0');
        const int n = zolfloat::FloatToText(&room[0], v, false, format, precision, digits, &fs);
        text.assign(room.data(), n);
      } else {
        std::u16string room(96 + fs.CurrencyString.size(), u'\0');
        const int n = zolfloat::FloatToText(&room[0], v, false, format, precision, digits, &fs);
        text.assign(room.data(), n);
      }
      prec = -1;  // no zero padding of reals
      return true;
    }
    case 'P': {
      uint64_t word;
      // The word lies in the value for the first group of tags and in aux for the second; any
      // other tag is an error.
      switch (a.tag) {
        case 7:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 18:
        case 25:
        case 37:
          word = a.value.u64;
          break;
        case 23:
        case 36:
        case 38:
          word = static_cast<uint64_t>(a.aux);
          break;
        default:
          return false;
      }
      // The word is written with 16 hex digits, so a precision only matters from 17 to 32, where
      // it adds leading zeros.
      if (prec > 32) prec = -1;
      text = IntToHex<Char>(word, 16);
      return true;
    }
    case 'S': {
      if (a.tag == ZOL_TSTRING) {
        if constexpr (sizeof(Char) == 1) {
          const char* s = a.value.s ? a.value.s : "";
          // A positive aux bounds the search for the NUL; otherwise the text must be
          // NUL-terminated.
          text.assign(s, a.aux > 0 ? strnlen(s, static_cast<size_t>(a.aux)) : std::strlen(s));
        } else {
          text = MultiObjToU16String(&a);
        }
      } else if (a.tag == ZOL_TWSTRING) {
        if constexpr (sizeof(Char) == 1) {
          text = WideObjToString(&a);
        } else {
          text = a.value.ws ? std::u16string(a.value.ws) : std::u16string();
        }
      } else {
        return false;
      }
      // Up to the first NUL.
      for (size_t k = 0; k < text.size(); ++k)
        if (text[k] == 0) {
          text.resize(k);
          break;
        }
      return true;
    }
    default:
      // text is reused from one directive to the next, so without this the previous argument would
      // be printed again.
      text.clear();
      return true;  // the letters that write nothing
  }
}

// Cut of a narrow text to at most p bytes that does not split a double-byte
// character: before a lead byte whose trail would be cut off.
int CutLength(const std::string& t, int p) {
  // Steps over whole characters. For a one-byte character followed by a two-byte one and p = 2,
  // the second would end at 3, so the cut falls at 1. The caller makes sure that p is below the
  // text's length.
  int i = 0;
  while (i < p) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    const int w = (c >= 0x81 && c <= 0xFE && i + 1 < static_cast<int>(t.size()) &&
                   ZOL_IsGB18030Char(c, static_cast<unsigned char>(t[i + 1])))
                      ? 2
                      : 1;
    if (i + w > p) break;
    i += w;
  }
  return i;
}
int CutLength(const std::u16string&, int p) { return p; }

}  // namespace

template <typename Char>
int FormatBuf(Char* buf, int bufLen, const Char* fmt, int fmtLen, const TObject* args, int argCount,
              const TFormatSettings* settings) {
  if (!buf || !fmt) return 0;
  if (bufLen < 0) bufLen = 0;
  Out<Char> out(buf, bufLen);
  if (fmtLen <= 0) {
    out.Terminate();
    return 0;
  }
  const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
  // Raised before each directive, so the first one takes argument 0. An explicit index moves the
  // position for good: after %2:s a plain %s takes argument 3.
  long long argIndex = -1;
  std::basic_string<Char> text;
  int i = 0;
  while (i < fmtLen) {
    if (fmt[i] != '%') {
      if (!out.Put(fmt[i])) return -2;
      ++i;
      continue;
    }
    // A lone % at the end stops the formatting without an error.
    if (i + 1 >= fmtLen) break;
    if (fmt[i + 1] == '%') {
      if (!out.Put('%')) return -2;
      i += 2;
      continue;
    }
    ++i;
    ++argIndex;
    bool left = false;
    long long width = 0, prec = -1;
    bool widthStar = false, precStar = false;
    if (fmt[i] >= '0' && fmt[i] <= '9') {
      // Leading digits are an index or a width, and only the ':' after them tells which: %2:5d is
      // argument 2 in width 5, %5d is width 5.
      const long long v = ReadDigits(fmt, fmtLen, i);
      if (v < 0) return -1;
      if (i < fmtLen && fmt[i] == ':') {
        argIndex = v;
        ++i;
      } else {
        width = v;
      }
    } else if (fmt[i] == ':') {
      argIndex = 0;
      ++i;
    }
    if (i < fmtLen && fmt[i] == '-') {
      left = true;
      ++i;
    }
    if (i < fmtLen && fmt[i] == '*') {
      widthStar = true;
      ++i;
    } else if (i < fmtLen && fmt[i] >= '0' && fmt[i] <= '9') {
      width = ReadDigits(fmt, fmtLen, i);
      if (width < 0) return -1;
    }
    if (i < fmtLen && fmt[i] == '.') {
      ++i;
      if (i >= fmtLen) break;
      if (fmt[i] == '*') {
        precStar = true;
        ++i;
      } else {
        prec = ReadDigits(fmt, fmtLen, i);
        if (prec < 0) return -1;
      }
    }
    // A directive cut short, or one whose conversion is no letter, ends the output here; the rest
    // of the format is dropped and the count so far is returned.
    if (i >= fmtLen) break;
    Char conv = fmt[i];
    if (!((conv >= 'a' && conv <= 'z') || (conv >= 'A' && conv <= 'Z'))) break;
    ++i;
    if (conv >= 'a') conv = static_cast<Char>(conv - 32);
    if (widthStar) {
      // A '*' takes its number from the current argument and moves on, so the value to print comes
      // after its width and precision.
      if (argIndex < 0 || argIndex >= argCount || !IsNumberTag(args[argIndex])) return -1;
      width = ZOL_AsInt(&args[argIndex]);
      // A negative width flips the justification: -8 means 8 left-justified, or right-justified
      // when the directive also has '-'. As a long long, even the smallest int can be negated.
      if (width < 0) {
        width = -width;
        left = !left;
      }
      ++argIndex;
    }
    if (width > kMaxFormatWidth) return -1;
    if (precStar) {
      if (argIndex < 0 || argIndex >= argCount || !IsNumberTag(args[argIndex])) return -1;
      // A negative precision given this way acts as none, since neither the cut nor the zero fill
      // applies to it.
      prec = ZOL_AsInt(&args[argIndex]);
      ++argIndex;
    }
    if (argIndex < 0 || argIndex >= argCount) return -1;
    int p = static_cast<int>(prec);
    if (!Convert<Char>(static_cast<char>(conv), args[argIndex], p, fs, text)) return -1;

    // Placing the text.
    const bool isS = conv == 'S';
    int len = static_cast<int>(text.size());
    // For texts the precision is a maximum length; for the other conversions it is a minimum
    // number of digits.
    if (isS && p >= 0 && len > p) len = CutLength(text, p);
    int start = 0, neg = 0;
    // The sign is taken off so that zeros go between it and the digits. For -42 with %8.5d, len is
    // 2, n is 5 and pad is 8 - 6 = 2, which gives two spaces and then -00042.
    if (!isS && len > 0 && text[0] == '-') {
      neg = 1;
      start = 1;
      --len;
    }
    const int n = (!isS && len < p) ? p : len;
    const long long pad = width > n + neg ? width - (n + neg) : 0;
    if (!left && !out.Fill(' ', static_cast<int>(pad))) return -2;
    if (neg && !out.Put('-')) return -2;
    if (p != -1 && !isS && len < p && !out.Fill('0', p - len)) return -2;
    for (int k = 0; k < len; ++k)
      if (!out.Put(text[start + k])) return -2;
    if (left && !out.Fill(' ', static_cast<int>(pad))) return -2;
  }
  out.Terminate();
  return out.Written();
}

// The header only declares the template, so these two instantiations are what other files link
// against.
template int FormatBuf<char>(char*, int, const char*, int, const TObject*, int, const TFormatSettings*);
template int FormatBuf<char16_t>(char16_t*, int, const char16_t*, int, const TObject*, int, const TFormatSettings*);

int FormatBufA(char* buf, int bufLen, const char* fmt, int fmtLen, const TObject* args, int argCount,
               const TFormatSettings* settings) {
  return FormatBuf<char>(buf, bufLen, fmt, fmtLen, args, argCount, settings);
}

int FormatBufW(char16_t* buf, int bufLen, const char16_t* fmt, int fmtLen, const TObject* args, int argCount,
               const TFormatSettings* settings) {
  return FormatBuf<char16_t>(buf, bufLen, fmt, fmtLen, args, argCount, settings);
}
