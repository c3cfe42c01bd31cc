/*
 * Resolves URLs, decodes form text and splits header lists into fields. ZOL_GetURL leaves parsing
 * and joining to TZOLURI and only mixes the fields of two parsed URIs. ZOL_ExtractHeaderFields
 * finds field borders through CharInSet, then passes each non-empty field through DoStripQuotes
 * and, on request, HTTPDecode before adding it to the caller's list.
 */
#include "runtime/classes/url_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/base/alloc.h"
#include "runtime/classes/stringlist.h"
#include "runtime/classes/uri.h"

namespace {

// Hex digit values, -1 for other bytes.
struct HexTable {
  int8_t v[256];
  HexTable() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) v['a' + i] = v['A' + i] = static_cast<int8_t>(10 + i);
  }
};
const HexTable kHex;

}  // namespace

char* ZOL_GetURL(const char* base, const char* url) {
  TZOLURI target(url);
  if (!target.Host.empty()) return ZOL_DupString(url);
  TZOLURI result(base);
  result.Document = target.Document;
  result.Params = target.Params;
  result.Fragment = target.Fragment;
  if (!target.Path.empty() && target.Path[0] == '/')
    result.Path = target.Path;
  else
    result.Path += target.Path;
  return ZOL_DupString(result.GetFullURI(3).c_str());
}

std::string HTTPDecode(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string out;
  // Decoding never lengthens the text, so the input size is enough; the final resize cuts the
  // rest. "a%20b+c" shrinks from 7 bytes to 5.
  out.resize(text.size());
  char* o = &out[0];
  while (p < end) {
    const char* pct = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
    const char* stop = pct ? pct : end;
    for (; p < stop; ++p) *o++ = *p == '+' ? ' ' : *p;
    if (!pct) break;
    // Tested before the three-byte check, so that "%%" is also accepted as the last two bytes.
    if (end - p >= 2 && p[1] == '%') {
      *o++ = '%';
      p += 2;
      continue;
    }
    if (end - p < 3) throw int(256);
    const int hi = kHex.v[static_cast<unsigned char>(p[1])];
    const int lo = kHex.v[static_cast<unsigned char>(p[2])];
    if (hi < 0 || lo < 0) throw int(256);
    *o++ = static_cast<char>(hi * 16 + lo);
    p += 3;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string DoStripQuotes(const std::string& text, bool strip) {
  if (!strip) return text;
  std::string out;
  out.reserve(text.size());
  char open = 0;
  // Characters are collected back to front and reversed at the end. While a run is open the other
  // quote kind is plain text, so "it's" in double quotes keeps its apostrophe.
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (!open && (c == '\'' || c == '"')) {
      open = c;
    } else if (open && c == open) {
      open = 0;
    } else {
      out += c;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

int CharInSet(char c, const char* set1, int count1, const char* set2, int count2) {
  if (set1 && count1 > 0 && memchr(set1, c, static_cast<size_t>(count1))) return 1;
  if (set2 && count2 > 0 && memchr(set2, c, static_cast<size_t>(count2))) return 1;
  return 0;
}

void ZOL_ExtractHeaderFields(const char* separators, int separatorCount, const char* whitespace, int whitespaceCount,
                             const char* content, TStringList* strings, bool decode, bool stripQuotes) {
  if (!content || !*content || !strings) return;
  const char* p = content;
  const char* const end = p + strlen(p);
  auto isSep = [&](char c) { return CharInSet(c, separators, separatorCount, nullptr, 0) != 0; };
  auto skipSpace = [&] {
    while (p < end && CharInSet(*p, whitespace, whitespaceCount, nullptr, 0)) ++p;
  };
  const bool quotes = isSep('"');
  skipSpace();
  while (p < end) {
    if (*p == '\r' || *p == '\n') {
      ++p;
      skipSpace();
      continue;
    }
    std::string field;
    if (quotes && *p == '"') {
      const char* start = ++p;
      while (p < end && *p != '"') ++p;
      field.assign(start, p);
      if (p < end) ++p;
    } else {
      const char* start = p;
      // Set when the field ended at a closing quote, which is already consumed; stepping once more
      // would lose the next character. A separator there yields an empty field on the next pass
      // and is dropped.
      bool closedRun = false;
      while (p < end) {
        if (quotes && *p == '"') {
          ++p;
          while (p < end && *p != '"') ++p;
          if (p < end) ++p;
          closedRun = true;
          break;
        }
        if (*p == '\r' || isSep(*p)) break;
        ++p;
      }
      field.assign(start, p);
      if (!closedRun && p < end) ++p;
    }
    if (!field.empty()) {
      // Quotes go before decoding, so a quote written as %22 survives.
      field = DoStripQuotes(field, stripQuotes);
      if (decode) field = HTTPDecode(field);
      strings->Add(field);
    }
    skipSpace();
  }
}
