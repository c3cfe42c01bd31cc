// Hex digits, escape decoding, URL/form percent-encoding, Base64 and trims.
#include "runtime/text/textcodec.h"

#include <cctype>
#include <cstring>

// Converts text to and from escaped forms and trims it. UrlEncodeCommon does the work for the
// auth, query, form and path writers: it converts to UTF-8 when asked, then escapes byte by byte
// by the unsafe set and flags it is given. URLDoEncode instead keeps a fixed list of bytes and
// escapes the rest. URLDecodeCommon runs the other way, unescaping first and converting after. The
// shared tables are constant, so no call depends on an earlier one.
const char* const QueryUnsafeChars = "\"'<>#";
const char* const PathUnsafeChars = "\"<>^`{}|/\\?#+";
const char* const AuthUnsafeChars = "\"':;<=>@[]^`{}|/\\?#";
// None of these four sets holds '%', because UrlEncodeCommon treats it by its flags. This one
// holds '&' and '=', so a field's value cannot be read as a separator.
const char* const FormUnsafeChars = "\"':;<=>@[]^`{}|/\\?#&!$(),~";

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Plain char may be signed; without the cast, bytes from 0x80 up could be negative and fail the
// range tests, and isspace must not be given a negative value.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// A byte the escape writer copies unescaped after a lead byte.
inline bool IsTrail(unsigned char c) {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

// Whether lead and next form one character while decoding escapes. A
// backslash after a lead byte of the symbol rows 0xA1..0xA7 or of row 0xFE
// (GBK has no character with trail byte 0x5C there) is no character: it escapes.
inline bool FormsCharacter(unsigned char lead, unsigned char next) {
  if (!IsLead(lead) || !IsTrail(next)) return false;
  // With the bytes 81 5C 6E the backslash belongs to the character and 'n' stays text; with A1 5C
  // 6E the A1 stands alone and the rest becomes a line feed.
  if (next == '\\' && ((lead >= 0xA1 && lead <= 0xA7) || lead == 0xFE)) return false;
  return true;
}

void AppendEscaped(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

// Zero counts as "not given", just like a negative length, so text passed with n <= 0 must be
// terminated.
size_t Measure(const char* s, int n) {
  if (!s) return 0;
  return n > 0 ? static_cast<size_t>(n) : std::strlen(s);
}

// Takes one segment without its slashes, since '/' is in PathUnsafeChars and would come out as
// %2F.
std::string EncodeSegment(const std::string& seg, const char* extraUnsafe) {
  if (seg.empty()) return std::string();
  return UrlEncodeCommon(seg.data(), static_cast<int>(seg.size()), PathUnsafeChars, extraUnsafe, 0, true);
}

}  // namespace

bool IsHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The offsets make both cases start at 10: 'a' is 97 - 87 and 'A' is 65 - 55. Other characters are
// not reported ('G' gives 16), so test with IsHexChar first.
int HexOrd(char c) {
  const int v = U(c);
  if (c >= '0' && c <= '9') return v - '0';
  if (c >= 'a' && c <= 'f') return v - 87;
  return v - 55;
}

char OrdHex(int v) {
  if (static_cast<unsigned>(v) <= 9) return static_cast<char>('0' + v);
  return static_cast<char>('A' + v - 10);
}

unsigned char DecodeHexPair(char hi, char lo) {
  return static_cast<unsigned char>(((HexOrd(hi) & 0xFF) << 4) | HexOrd(lo));
}

// NUL belongs to every set: strchr finds the terminator of a given one, and a null set matches NUL
// alone.
bool CharInSpecSet(char c, const char* set, bool plusSpecial, bool percentSpecial) {
  if (c == '+' && plusSpecial) return true;
  if (c == '%' && percentSpecial) return true;
  if (!set) return c == '\0';
  return std::strchr(set, c) != nullptr;
}

// The result may hold NULs from \0 or \x00, so use its size and not strlen. It is never longer
// than the input.
std::string DecodeESC(const char* s) {
  std::string out;
  if (!s) return out;
  const size_t len = std::strlen(s);
  out.reserve(len + 16);
  size_t i = 0;
  while (i < len) {
    const unsigned char b = U(s[i]);
    if (b != '\\') {
      out += static_cast<char>(b);
      // Whole GBK characters: a trail byte that equals a backslash is text.
      if (i + 1 < len && FormsCharacter(b, U(s[i + 1]))) {
        out += s[i + 1];
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (i + 1 >= len) break;  // a lone trailing backslash is dropped
    const char e = s[i + 1];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'x':
        // Both digits must be there: \x41 gives 'A', while \xZ1 loses only its backslash and gives
        // "xZ1".
        if (i + 3 < len && IsHexChar(s[i + 2]) && IsHexChar(s[i + 3])) {
          out += static_cast<char>(DecodeHexPair(s[i + 2], s[i + 3]));
          i += 4;
          continue;
        }
        out += 'x';
        break;
      default:
        // Backslash dropped; the byte is read again as ordinary text so a
        // lead byte still takes its trail byte with it.
        ++i;
        continue;
    }
    i += 2;
  }
  return out;
}

// Bit 1 of flags selects form rules (space becomes '+', a real '+' becomes %2B) and bit 2 escapes
// every '%'. For "a b%20c", flags 0 gives "a%20b%20c" and flags 3 gives "a+b%2520c".
std::string UrlEncodeCommon(const char* s, int n, const char* unsafe, const char* extraUnsafe, int flags, bool toUTF8) {
  size_t len = Measure(s, n);
  if (len == 0) return std::string();
  std::string utf8;
  const char* p = s;
  if (toUTF8) {
    utf8 = MultiToUTF8(s, static_cast<int>(len));
    if (utf8.empty()) return std::string();
    p = utf8.data();
    len = utf8.size();
  }
  const bool form = flags & 1;
  const bool escapePercent = flags & 2;
  std::string out;
  out.reserve(len * 3 / 2 + 4);
  for (size_t i = 0; i < len; ++i) {
    const unsigned char b = U(p[i]);
    // An escape already in the text is copied whole, so encoding it again does not turn %20 into
    // %2520.
    if (b == '%' && !escapePercent && i + 2 < len && IsHexChar(p[i + 1]) && IsHexChar(p[i + 2])) {
      out.append(p + i, 3);
      i += 2;
      continue;
    }
    if (form && b == ' ') {
      out += '+';
      continue;
    }
    // Must come before the strchr tests: it takes out NUL, which strchr would match at the end of
    // any set.
    if (b < 0x21 || b > 0x7E || (form && b == '+')) {
      AppendEscaped(out, b);
      continue;
    }
    if ((b == '%' && escapePercent) || (unsafe && std::strchr(unsafe, b)) ||
        (extraUnsafe && std::strchr(extraUnsafe, b))) {
      AppendEscaped(out, b);
      continue;
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string UrlEncodeAuth(const char* s, int n, const char* extraUnsafe) {
  return UrlEncodeCommon(s, n, AuthUnsafeChars, extraUnsafe, 0, true);
}

std::string UrlEncodeQuery(const char* s, int n, const char* extraUnsafe) {
  return UrlEncodeCommon(s, n, QueryUnsafeChars, extraUnsafe, 0, true);
}

// Flags 3 joins the form rules with escaping every '%', so the input must be raw text and not
// already encoded.
std::string UrlEncodeForm(const char* s, int n, const char* extraUnsafe, bool toUTF8) {
  return UrlEncodeCommon(s, n, FormUnsafeChars, extraUnsafe, 3, toUTF8);
}

// The path is split at '/' so that its slashes survive, and a leading one is added when absent.
// Empty segments stay: "a//b" gives "/a//b". Pass the path alone, as '?' and '#' are escaped.
std::string UrlEncodePath(const char* path, const char* extraUnsafe) {
  if (!path || !*path) return "/";
  const std::string p(path);
  std::string out = p[0] == '/' ? std::string() : std::string("/");
  size_t start = 0;
  for (size_t slash; (slash = p.find('/', start)) != std::string::npos; start = slash + 1) {
    out += EncodeSegment(p.substr(start, slash - start), extraUnsafe);
    out += '/';
  }
  if (start < p.size()) {
    out += EncodeSegment(p.substr(start), extraUnsafe);
    out += '/';
  }
  if (out == "/") return out;
  // The tail segment was given a slash like the others; it is taken off unless the path itself
  // ended in one.
  if (p.back() != '/') out.pop_back();
  return out;
}

// Existing escapes are not recognised here: "%41" becomes "%2541". '/' is not on the kept list
// either and becomes %2F.
std::string URLDoEncode(const char* s, int n) {
  if (!s) return std::string();
  const std::string utf8 = MultiToUTF8(s, n);
  std::string out;
  for (char ch : utf8) {
    const unsigned char c = U(ch);
    // Ends the output at a NUL, which strchr below would otherwise accept as a kept byte.
    if (c == 0) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!$'()*-._@", c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Unlike the encoders it does not measure the text: n below 1 gives an empty result. Conversion
// waits until the end because one character may span several escapes, as in %E4%B8%AD.
std::string URLDecodeCommon(const char* s, int n, int formMode, bool fromUTF8) {
  if (!s || n < 1) return std::string();
  const size_t len = static_cast<size_t>(n);
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    const char c = s[i];
    // Decoded bytes are not looked at again, so "%2541" gives "%41" and %2B stays a plus even in
    // form mode. A '%' without two hex digits is copied as it is.
    if (c == '%' && i + 2 < len && IsHexChar(s[i + 1]) && IsHexChar(s[i + 2])) {
      out += static_cast<char>(DecodeHexPair(s[i + 1], s[i + 2]));
      i += 2;
    } else if (c == '+' && formMode) {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (fromUTF8) {
    if (out.empty()) return out;
    return UTF8ToMulti(out.data(), static_cast<int>(out.size()));
  }
  return out;
}

std::string URLDecode(const char* s, int n) { return URLDecodeCommon(s, n, 0, true); }

std::string URLFormDecode(const char* s, int n, bool fromUTF8) { return URLDecodeCommon(s, n, 1, fromUTF8); }

// Conversion comes before unescaping here, so bytes made from escapes are added unconverted. Any
// exception on the way, such as a failed allocation, gives an empty string.
std::string URLDoDecode(const char* s, int n) {
  if (!s) return std::string();
  try {
    const std::string gbk = UTF8ToMulti(s, n);
    const size_t len = std::strlen(gbk.c_str());
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
      const char c = gbk[i];
      if (c == '%') {
        // Tested before the length check, so that "%%" at the very end still gives '%'.
        if (i + 1 < len && gbk[i + 1] == '%') {
          out += '%';
          ++i;
          continue;
        }
        if (i + 2 >= len) return std::string();  // truncated escape: no result
        out += static_cast<char>(DecodeHexPair(gbk[i + 1], gbk[i + 2]));
        i += 2;
      } else if (c == '+') {
        out += ' ';
      } else {
        out += c;
      }
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

// Each three bytes become four 6-bit digits, without line breaks. The bytes 4D 61 6E give "TWFu".
std::string Vq_EncodeBase64(const unsigned char* data, size_t len) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  if (!data || len == 0) return out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  // Missing bytes count as zero bits: 4D alone gives the digits 19 and 16, so "TQ==".
  if (len - i == 1) {
    const uint32_t v = uint32_t(data[i]) << 16;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Characters outside the alphabet, such as line breaks, are skipped. Only full groups of four
// write output, so an unpadded tail is dropped: "TWF" gives nothing.
std::string Vq_DecodeBase64(const unsigned char* text, size_t len) {
  // One above the largest digit, 63, so padding cannot be confused with a value.
  constexpr int kPad = 64;
  std::string out;
  if (!text) return out;
  out.reserve(len / 4 * 3);
  int group[4];
  int k = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=' && k >= 2)
      v = kPad;
    else
      continue;
    group[k++] = v;
    if (k < 4) continue;
    k = 0;
    out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    // Padding ends only this group; later groups are still decoded.
    if (group[2] == kPad) continue;
    out += static_cast<char>(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
    if (group[3] == kPad) continue;
    out += static_cast<char>(((group[2] << 6) | group[3]) & 0xFF);
  }
  return out;
}

// Blank text gives an empty string, as neither end passes the other. What counts as blank follows
// the C locale in force, through isspace.
std::string Trim(const char* s, bool left, bool right) {
  if (!s) return std::string();
  size_t b = 0, e = std::strlen(s);
  if (left)
    while (b < e && std::isspace(U(s[b]))) ++b;
  if (right)
    while (e > b && std::isspace(U(s[e - 1]))) --e;
  return std::string(s + b, e - b);
}

void ltrim(std::string& s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(U(s[b]))) ++b;
  s.erase(0, b);
}

void rtrim(std::string& s) {
  size_t e = s.size();
  while (e > 0 && std::isspace(U(s[e - 1]))) --e;
  s.resize(e);
}

// The tail goes first so that the erase in ltrim has fewer bytes to move.
void trim(std::string& s) {
  rtrim(s);
  ltrim(s);
}

std::string ltrim_copy(std::string s) {
  ltrim(s);
  return s;
}

std::string rtrim_copy(std::string s) {
  rtrim(s);
  return s;
}

std::string trim_copy(std::string s) {
  trim(s);
  return s;
}

std::string touprstring(const char* s, int n) {
  std::string r = tostring(s, n);
  // strupr gets a bare pointer and no length; the string keeps a NUL after its last byte to end
  // it.
  if (!r.empty()) zolv2g::strupr(&r[0]);
  return r;
}

std::string tolwrstring(const char* s, int n) {
  std::string r = tostring(s, n);
  if (!r.empty()) zolv2g::strlwr(&r[0]);
  return r;
}

std::string touprstring(const std::string& s) {
  std::string r = s;
  if (!r.empty()) zolv2g::strupr(&r[0]);
  return r;
}

std::string tolwrstring(const std::string& s) {
  std::string r = s;
  if (!r.empty()) zolv2g::strlwr(&r[0]);
  return r;
}
