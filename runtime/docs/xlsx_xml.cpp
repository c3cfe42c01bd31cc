#include "runtime/docs/xlsx_xml.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/text/gb18030_forms.h"
#include "runtime/text/zolv2g.h"

namespace zol::docs {

const char* LocalName(const char* name) {
  const char* c = std::strrchr(name, ':');
  return c ? c + 1 : name;
}

bool XmlIs(const pugi::xml_node& n, const char* local) { return std::strcmp(LocalName(n.name()), local) == 0; }

pugi::xml_node XmlChild(const pugi::xml_node& n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && XmlIs(c, local)) return c;
  return pugi::xml_node();
}

const char* RelId(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const char* colon = std::strchr(a.name(), ':');
    if (colon && std::strcmp(colon + 1, "id") == 0) return a.value();
  }
  return "";
}

namespace {

// The code unit of "_xHHHH_" at s, or -1.
int EscapeAt(const char* s) {
  if (s[0] != '_' || s[1] != 'x') return -1;
  int v = 0;
  for (int i = 2; i < 6; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return s[6] == '_' ? v : -1;
}

// Whether U+FFFE or U+FFFF (EF BF BE, EF BF BF) starts at s[i]: no XML
// characters either, though narrow text's four-byte forms hold them.
bool NonCharacterAt(const std::string& s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUnescaped(std::string& utf8, const char* s) {
  for (const char* p = s;;) {
    const char* u = std::strstr(p, "_x");
    if (!u) {
      utf8 += p;
      return;
    }
    utf8.append(p, static_cast<size_t>(u - p));
    int v = EscapeAt(u);
    // A NUL would end the runtime's texts early, and a lone surrogate is no
    // character: both stay as written.
    if (v > 0 && v >= 0xD800 && v <= 0xDBFF) {
      const int low = EscapeAt(u + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(utf8, 0x10000 + ((static_cast<uint32_t>(v) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00));
        p = u + 14;
        continue;
      }
      v = -1;
    }
    if (v <= 0 || (v >= 0xDC00 && v <= 0xDFFF)) {
      utf8 += '_';
      p = u + 1;
      continue;
    }
    AppendUtf8(utf8, static_cast<uint32_t>(v));
    p = u + 7;
  }
}

void AppendItemText(const pugi::xml_node& si, std::string& utf8) {
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (XmlIs(c, "t")) {
      AppendUnescaped(utf8, c.child_value());
    } else if (XmlIs(c, "r")) {
      pugi::xml_node t = XmlChild(c, "t");
      if (t) AppendUnescaped(utf8, t.child_value());
    }
  }
}

std::string Utf8ToGbk(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return UTF8ToANSI(std::string(s, n));
  return std::string(s, n);
}

std::string GbkToUtf8(const std::string& s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return zolv2g::NarrowToUtf8(s);
  return s;
}

size_t Utf16Units(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char ch : utf8) {
    if ((ch & 0xC0) != 0x80) ++n;
    if (ch >= 0xF0) ++n;  // a surrogate pair
  }
  return n;
}

bool HeldAsEscape(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

void AppendEscaped(std::string& out, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
      case '\n':
        out += static_cast<char>(ch);
        break;
      default:
        if (ch < 0x20) {
          // Not allowed in XML text: the package's own escape.
          char buf[8];
          std::snprintf(buf, sizeof buf, "_x%04X_", ch);
          out += buf;
        } else if (NonCharacterAt(s, i)) {
          out += s[i + 2] & 1 ? "_xFFFF_" : "_xFFFE_";
          i += 2;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
}

void AppendEscapedText(std::string& out, const std::string& s) {
  // An underscore is protected when what is written after it reads as the
  // rest of an escape: "xHHHH" and then an underscore, written as such or as
  // the first byte of an escaped character's own escape.
  auto closes = [&s](size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    return c == '_' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || NonCharacterAt(s, i);
  };
  size_t from = 0;
  for (size_t u = s.find("_x"); u != std::string::npos; u = s.find("_x", u + 1)) {
    if (u + 6 >= s.size() || !closes(u + 6)) continue;
    const std::string probe = s.substr(u, 6) + "_";
    if (EscapeAt(probe.c_str()) < 0) continue;
    AppendEscaped(out, s.substr(from, u - from));
    out += "_x005F_";  // the underscore itself, so a reader keeps the rest as text
    from = u + 1;
  }
  AppendEscaped(out, from ? s.substr(from) : s);
}

void AppendAttr(std::string& out, const std::string& s) {
  // Runs between the characters only attributes escape go through AppendEscaped
  // whole: U+FFFF spans three bytes.
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* ref = s[i] == '"' ? "&quot;" : s[i] == '\t' ? "&#9;" : s[i] == '\n' ? "&#10;" : nullptr;
    if (!ref) continue;
    AppendEscaped(out, s.substr(from, i - from));
    out += ref;
    from = i + 1;
  }
  AppendEscaped(out, from ? s.substr(from) : s);
}

bool NeedsPreserve(const std::string& s) {
  if (s.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return blank(s.front()) || blank(s.back()) || s.find_first_of("\t\n\r") != std::string::npos;
}

std::string ColumnName(uint64_t c) {
  std::string s;
  for (uint64_t n = c + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

bool ParseUnsigned(const char* s, const char* end, uint32_t& out) {
  if (s == end || end - s > 9) return false;
  uint32_t v = 0;
  for (; s < end; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*s - '0');
  }
  out = v;
  return true;
}

bool ParseXmlNumber(const char* s, double& out) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* end = s + std::strlen(s);
  while (s < end && blank(*s)) ++s;
  while (end > s && blank(end[-1])) --end;
  if (s == end) return false;
  // The XML number type allows a leading plus, which from_chars does not take.
  if (*s == '+' && end - s > 1 && s[1] != '+' && s[1] != '-') ++s;
  auto r = std::from_chars(s, end, out);
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // A number past the double's range is still a number: it reads as strtod rounds it, an
  // infinity of its sign or a zero (a writer that keeps 15 digits gives the largest double as
  // 1.79769313486232e+308, just past it).
  char* stop = nullptr;
  locale_t c = zolv2g::CLocale();
  double d = c ? strtod_l(s, &stop, c) : std::strtod(s, &stop);
  if (stop != end) return false;
  out = d;
  return true;
}

bool ParseCellRef(const char* ref, uint32_t& col, uint32_t& row) {
  const char* p = ref;
  uint32_t c = 0;
  int letters = 0;
  for (; *p; ++p, ++letters) {
    char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (ch < 'A' || ch > 'Z') break;
    if (letters == 3) return false;
    c = c * 26 + static_cast<uint32_t>(ch - 'A' + 1);
  }
  uint32_t r;
  if (letters == 0 || c > kXlsxMaxCols || !ParseUnsigned(p, p + std::strlen(p), r) || r < 1 || r > kXlsxMaxRows)
    return false;
  col = c;
  row = r;
  return true;
}

}  // namespace zol::docs
