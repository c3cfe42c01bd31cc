/*
 * Edits text given as pointer and length or as a NUL-terminated string: repeating, reversing,
 * cutting, inserting, replacing, wrapping, quoting and converting between code pages and UTF-16.
 * Templates hold the logic common to narrow and UTF-16 text, and the exported functions pick the
 * width and the options. An edit leaves its input as it was, builds its result in a string and
 * hands it back as a new block, mostly through Result, which also reports the length.
 * Character-based edits step with CharLen, which for narrow text depends on MultibyteSwitch; the
 * others count elements.
 */
#include "runtime/text/string_edit.h"

#include <cstring>

#include "runtime/text/codepage_names.h"
#include "runtime/text/mbchar.h"
#include "runtime/text/text_search.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"

namespace {

// Lengths are reported as int32_t, so a longer result is refused with null.
constexpr int64_t kMaxElements = INT32_MAX;

// A null p is replaced by an empty literal, so it may only come with n = 0.
char* Dup(const char* p, int64_t n) { return ZOL_StrdupEx(p ? p : "", static_cast<size_t>(n)); }
char16_t* Dup(const char16_t* p, int64_t n) { return ZOL_WStrdupEx(p ? p : u"", static_cast<size_t>(n)); }
template <typename Char>
Char* Dup(const std::basic_string<Char>& s) {
  return Dup(s.data(), static_cast<int64_t>(s.size()));
}

// outLen is written only once the block exists. On failure it keeps its old value, unlike in Null,
// which sets it to 0; callers should test the pointer first.
template <typename Char>
Char* Result(const std::basic_string<Char>& s, int32_t* outLen) {
  if (static_cast<int64_t>(s.size()) > kMaxElements) return nullptr;
  Char* r = Dup(s);
  if (r && outLen) *outLen = static_cast<int32_t>(s.size());
  return r;
}

template <typename Char>
Char* Null(int32_t* outLen) {
  if (outLen) *outLen = 0;
  return nullptr;
}

// Narrow characters by their bytes; UTF-16 characters with surrogate pairs.
int CharLen(const char* t, int64_t n, int64_t i) { return MultibyteSwitch() ? StrCharLengthIn(t, n, i) : 1; }
int CharLen(const char16_t* t, int64_t n, int64_t i) { return U16CharLengthIn(t, n, i); }

template <typename Char>
int64_t Len(const Char* s) {
  return static_cast<int64_t>(StrLen(s));
}

template <typename Char>
Char* DupeString(const Char* text, int32_t len, int32_t count) {
  // Tested before the null check, so nothing to repeat gives an empty text, even for a null input,
  // while a null text with a positive length and count gives null.
  if (count < 1 || len <= 0) return Dup(text, 0);
  if (!text) return nullptr;
  // The product is taken in 64 bits: 65536 * 65536 does not fit an int32_t and would slip past the
  // limit.
  const int64_t total = static_cast<int64_t>(len) * count;
  if (total > kMaxElements) return nullptr;
  std::basic_string<Char> s;
  s.reserve(static_cast<size_t>(total));
  for (int32_t i = 0; i < count; ++i) s.append(text, static_cast<size_t>(len));
  return Dup(s);
}

template <typename Char>
Char* ReverseElements(const Char* text, int32_t len) {
  if (!text || len < 0) return nullptr;
  std::basic_string<Char> s(text, static_cast<size_t>(len));
  // j is one past the right-hand element, so the loop also ends at once for an empty text, where j
  // - 1 would wrap. Swapping single elements takes multi-element characters apart; ReverseChars
  // keeps them whole.
  for (size_t i = 0, j = s.size(); i + 1 < j; ++i, --j) std::swap(s[i], s[j - 1]);
  return Dup(s);
}

// Each character moves to its mirrored place with its elements in order.
template <typename Char>
Char* ReverseChars(const Char* text, int32_t len) {
  if (!text || len < 0) return nullptr;
  std::basic_string<Char> s(static_cast<size_t>(len), Char(0));
  for (int64_t i = 0; i < len;) {
    const int n = CharLen(text, len, i);  // measured inside len: never past it
    // A character at i with n elements starts at len - i - n in the result. With a two-byte
    // character and then 'a' (len 3), the pair goes to 1 and 2 and the 'a' to 0.
    for (int k = 0; k < n; ++k) s[static_cast<size_t>(len - i - n + k)] = text[i + k];
    i += n;
  }
  return Dup(s);
}

template <typename Char>
Char* Stuff(const Char* text, int32_t len, int32_t start, int32_t count, const Char* ins, int32_t insLen,
            int32_t* outLen) {
  // The sum is 64-bit so that a large start and count cannot wrap below len. Passing this test
  // also means that len is not negative.
  if (!text || start < 0 || count < 0 || static_cast<int64_t>(start) + count > len) return nullptr;
  if (insLen < 0 || (!ins && insLen > 0)) return nullptr;
  const int64_t total = static_cast<int64_t>(len) - count + insLen;
  if (total > kMaxElements) return nullptr;
  std::basic_string<Char> s(text, static_cast<size_t>(start));
  if (insLen > 0) s.append(ins, static_cast<size_t>(insLen));
  // The tail after the removed range. For "abcdef" with start 2, count 3 and "X" inserted, the
  // parts are "ab", "X" and "f".
  s.append(text + start + count, static_cast<size_t>(len - start - count));
  return Result(s, outLen);
}

template <typename Char>
int32_t CharToElement(const Char* text, int32_t len, int32_t charIndex);
template <>
int32_t CharToElement<char>(const char* text, int32_t len, int32_t charIndex) {
  return Vq_CharToElementIndex(text, len, charIndex);
}
template <>
int32_t CharToElement<char16_t>(const char16_t* text, int32_t len, int32_t charIndex) {
  return Vq_CharToElementIndexW(text, len, charIndex);
}

template <typename Char>
Char* AnsiStuff(const Char* text, int32_t len, int32_t charStart, int32_t charCount, const Char* ins, int32_t insLen,
                int32_t* outLen) {
  if (!text) return nullptr;
  // Both positions are converted from characters to elements before Stuff cuts. The count is
  // measured from the converted start, since the characters there decide how many elements it
  // covers; a negative answer refuses the edit.
  const int32_t start = CharToElement(text, len, charStart);
  if (start < 0) return nullptr;
  const int32_t count = CharToElement(text + start, len - start, charCount);
  if (count < 0) return nullptr;
  return Stuff(text, len, start, count, ins, insLen, outLen);
}

template <typename Char>
Char* Replace(const Char* text, int32_t len, const Char* oldText, int32_t oldLen, const Char* newText, int32_t newLen,
              int32_t* outLen, bool caseless, bool charAware) {
  if (!text || len < 0) return Null<Char>(outLen);
  if (newLen < 0 || (!newText && newLen > 0)) return Null<Char>(outLen);
  // An empty search text matches nowhere: the result is a plain copy.
  if (!oldText || oldLen <= 0) return Result(std::basic_string<Char>(text, static_cast<size_t>(len)), outLen);
  // Searches the original text from at onward, so inserted text is never searched and a
  // replacement that contains oldText does not loop.
  auto next = [&](int64_t at) {
    return StrStr(text + at, len - static_cast<int32_t>(at), oldText, oldLen, caseless, charAware);
  };
  // The result's size first, so that an oversized one is refused before it is built.
  int64_t total = len;
  // This walk must take the same hits as the building loop below, or the reserved size is wrong.
  // Hits do not overlap: "aaa" with "aa" replaced by "b" has one hit, size 3 - 1 = 2, result "ba".
  for (int64_t at = 0; at < len;) {
    const Char* hit = next(at);
    if (!hit) break;
    total += static_cast<int64_t>(newLen) - oldLen;
    at = (hit - text) + oldLen;
  }
  if (total > kMaxElements) return Null<Char>(outLen);
  std::basic_string<Char> s;
  s.reserve(static_cast<size_t>(total));
  int64_t at = 0;
  while (at < len) {
    const Char* hit = next(at);
    if (!hit) break;
    const int64_t off = hit - text;
    s.append(text + at, static_cast<size_t>(off - at));
    if (newLen > 0) s.append(newText, static_cast<size_t>(newLen));
    at = off + oldLen;
  }
  // The rest after the last hit, or the whole text when there was none.
  s.append(text + at, static_cast<size_t>(len - at));
  return Result(s, outLen);
}

bool IsBreakChar(int c) { return c == '\t' || c == ' ' || c == '-'; }
bool IsQuoteChar(int c) { return c == '\'' || c == '"'; }

// A character that spans more than one element: a GBK lead byte, or a high
// surrogate followed by its low surrogate.
int WideLen(const char* t, int64_t n, int64_t i) {
  // Decided by the byte itself, without asking MultibyteSwitch as CharLen does. A 0 sends the
  // caller on to its single-element cases.
  const unsigned char c = static_cast<unsigned char>(t[i]);
  return c >= 0x81 && c <= 0xFE ? StrCharLengthIn(t, n, i) : 0;
}
int WideLen(const char16_t* t, int64_t n, int64_t i) { return U16CharLengthIn(t, n, i) == 2 ? 2 : 0; }

// One pass with rewinds: text before lineStart is already in out, brk is the last break character
// seen, col counts elements since lineStart, and quote is the open quote character or 0. With
// maxCol 5, "aa bb cc" becomes "aa ", a newline and "bb cc".
template <typename Char>
Char* WrapText(const Char* text, int32_t maxCol) {
  if (!text) return nullptr;
  const int64_t len = Len(text);
  std::basic_string<Char> out;
  int64_t pos = 0, col = 0, lineStart = 0, brk = 0;
  Char quote = 0;
  while (pos < len) {
    const Char c = text[pos];
    bool closing = false;
    if (int n = WideLen(text, len, pos)) {
      pos += n;
      col += n;
      // Inside quotes the wrap test below is skipped, so a line is not cut before the quote
      // closes.
      if (quote) continue;
    } else if (quote && c != quote) {
      ++pos;  // quoted text, the other quote character included
      ++col;
      continue;
    } else if (!quote && IsQuoteChar(c)) {
      quote = c;
      ++pos;
      ++col;
      continue;
    } else {
      closing = quote != 0;
      // A newline in the text ends the line by itself: it is copied with the line, and column and
      // break start afresh.
      if (!closing && c == '\n') {
        out.append(text + lineStart, static_cast<size_t>(pos + 1 - lineStart));
        lineStart = brk = pos = pos + 1;
        col = 0;
        continue;
      }
      ++col;
      if (IsBreakChar(c)) brk = pos;
      ++pos;
    }
    quote = 0;
    // brk must lie past lineStart, otherwise the line has no usable break and runs on beyond
    // maxCol.
    if (lineStart < brk && col >= maxCol) {
      out.append(text + lineStart, static_cast<size_t>(brk + 1 - lineStart));
      // No newline is added when the column limit is reached by the text's last element.
      bool lf = pos < len;
      if (closing) {
        int64_t j = pos;
        while (j < len && (IsBreakChar(text[j]) || text[j] == '\n')) ++j;
        // After a closing quote, the run of break characters and newlines that follows is
        // inspected: a newline is added only if more text comes after it and the run does not
        // itself end in a newline. j only looks ahead; pos is not moved by it.
        lf = j < len && (j == pos || text[j - 1] != '\n');
      }
      if (lf) out += static_cast<Char>('\n');
      // Goes back to just after the break, so the part already walked is measured again as the
      // start of the new line. As brk was past lineStart, each wrap moves forward and the loop
      // ends.
      lineStart = brk = pos = brk + 1;
      col = 0;
    }
  }
  out.append(text + lineStart, static_cast<size_t>(len - lineStart));
  return Result(out, nullptr);
}

template <typename Char>
Char* AdjustLineBreaks(const Char* text, int32_t style) {
  if (!text) return nullptr;
  const int64_t len = Len(text);
  std::basic_string<Char> out;
  out.reserve(static_cast<size_t>(len));
  for (int64_t i = 0; i < len;) {
    const Char c = text[i];
    if (c == '\r' || c == '\n') {
      if (style == 1) out += static_cast<Char>('\r');
      out += static_cast<Char>('\n');
      // CR LF is taken as one break; a lone CR or LF is one each, so LF CR gives two.
      i += (c == '\r' && i + 1 < len && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const int n = CharLen(text, len, i);  // whole characters: trails are never looked at
    out.append(text + i, static_cast<size_t>(n));
    i += n;
  }
  return Result(out, nullptr);
}

template <typename Char>
Char* Quoted(const Char* text, Char quote, bool charAware) {
  if (!text) return nullptr;
  std::basic_string<Char> out(1, quote);
  const Char* p = text;
  for (;;) {
    const Char* q = charAware ? AnsiStrScan(p, quote) : nullptr;
    if (!charAware) {
      q = p;
      while (*q && *q != quote) ++q;
      if (!*q) q = nullptr;
    }
    if (!q) break;
    // Copies up to and including the quote found, then adds it once more: it's becomes 'it''s'.
    out.append(p, static_cast<size_t>(q - p + 1));
    out += quote;
    p = q + 1;
  }
  out.append(p, static_cast<size_t>(Len(p)));
  out += quote;
  return Result(out, nullptr);
}

template <typename Char>
Char* ExtractQuoted(const Char** pp, Char quote) {
  // Text that does not begin with the quote is refused with *pp left where it was.
  if (!pp || !*pp || **pp != quote || quote == 0) return nullptr;
  const Char* p = *pp + 1;
  std::basic_string<Char> content;
  for (;;) {
    const Char* q = AnsiStrScan(p, quote);
    if (!q) {  // no closing quote: the content runs to the end
      const int64_t n = Len(p);
      content.append(p, static_cast<size_t>(n));
      p += n;
      break;
    }
    content.append(p, static_cast<size_t>(q - p));
    // Reading q[1] is within the text, as at worst it is the terminating NUL. A doubled quote
    // stands for one quote in the content; a single one ends it.
    if (q[1] == quote) {
      content += quote;
      p = q + 2;
      continue;
    }
    p = q + 1;
    break;
  }
  *pp = p;
  // Empty content also returns null, but *pp has moved by then; that is how a caller can tell an
  // empty quoted text from one that was not quoted.
  if (content.empty()) return nullptr;
  return Result(content, nullptr);
}

}  // namespace

char* Vq_DupeString(const char* text, int32_t len, int32_t count) { return DupeString(text, len, count); }
char16_t* Vq_DupeStringW(const char16_t* text, int32_t len, int32_t count) { return DupeString(text, len, count); }
char* Vq_ReverseBString(const char* text, int32_t len) { return ReverseElements(text, len); }
char16_t* Vq_ReverseBStringW(const char16_t* text, int32_t len) { return ReverseElements(text, len); }
char* Vq_AnsiReverseString(const char* text, int32_t len) { return ReverseChars(text, len); }
char16_t* Vq_AnsiReverseStringW(const char16_t* text, int32_t len) { return ReverseChars(text, len); }

char* Vq_StuffString(const char* text, int32_t len, int32_t start, int32_t count, const char* ins, int32_t insLen,
                     int32_t* outLen) {
  return Stuff(text, len, start, count, ins, insLen, outLen);
}
char16_t* Vq_StuffStringW(const char16_t* text, int32_t len, int32_t start, int32_t count, const char16_t* ins,
                          int32_t insLen, int32_t* outLen) {
  return Stuff(text, len, start, count, ins, insLen, outLen);
}
char* Vq_AnsiStuffString(const char* text, int32_t len, int32_t charStart, int32_t charCount, const char* ins,
                         int32_t insLen, int32_t* outLen) {
  return AnsiStuff(text, len, charStart, charCount, ins, insLen, outLen);
}
char16_t* Vq_AnsiStuffStringW(const char16_t* text, int32_t len, int32_t charStart, int32_t charCount,
                              const char16_t* ins, int32_t insLen, int32_t* outLen) {
  return AnsiStuff(text, len, charStart, charCount, ins, insLen, outLen);
}

char* Vq_LeftBStr(const char* text, int32_t len, int32_t n, int32_t* outLen) {
  if (!text || len < 0) return Null<char>(outLen);
  if (n < 0) n = 0;
  return Result(std::string(text, static_cast<size_t>(n < len ? n : len)), outLen);
}

char* Vq_RightBStr(const char* text, int32_t len, int32_t n, int32_t* outLen) {
  if (!text || len < 0) return Null<char>(outLen);
  if (n < 0) n = 0;
  const int32_t k = n < len ? n : len;
  return Result(std::string(text + (len - k), static_cast<size_t>(k)), outLen);
}

char* Vq_MidBStr(const char* text, int32_t len, int32_t start, int32_t n, int32_t* outLen) {
  if (!text || start < 0 || start >= len) return Null<char>(outLen);
  if (n < 0) n = 0;
  // Compared with the space left rather than by adding start and n, which could overflow for a
  // large n.
  const int32_t k = n < len - start ? n : len - start;
  return Result(std::string(text + start, static_cast<size_t>(k)), outLen);
}

char* Vq_LeftStr(const char* text, int32_t len, int32_t n, int32_t* outLen) {
  if (!text || len < 0) return Null<char>(outLen);
  int64_t pos = len;
  // A negative n, or one above the byte count, keeps the whole text; in Vq_LeftBStr a negative n
  // gives an empty one.
  if (n >= 0 && n <= len) {
    pos = 0;
    for (int32_t k = 0; k < n && pos < len; ++k) pos += CharLen(text, len, pos);
  }
  return Result(std::string(text, static_cast<size_t>(pos)), outLen);
}

char* Vq_RightStr(const char* text, int32_t len, int32_t n, int32_t* outLen) {
  if (!text || len < 0 || n < 0) return Null<char>(outLen);
  int64_t chars = 0;
  // Character borders are found from the front only, so the characters are counted first and then
  // all but the last n are skipped. When n is at least the count, nothing is skipped.
  for (int64_t pos = 0; pos < len; pos += CharLen(text, len, pos)) ++chars;
  int64_t pos = 0;
  for (int64_t skip = chars - n; skip > 0; --skip) pos += CharLen(text, len, pos);
  return Result(std::string(text + pos, static_cast<size_t>(len - pos)), outLen);
}

char* Vq_MidStr(const char* text, int32_t len, int32_t charStart, int32_t n, int32_t* outLen) {
  if (!text || len < 0 || charStart < 0 || charStart > len) return Null<char>(outLen);
  int64_t pos = 0;
  for (int32_t k = 0; k < charStart; ++k) {
    // Starting exactly at the end passes and gives an empty text; one character further is
    // refused.
    if (pos >= len) return Null<char>(outLen);  // the text ends first
    pos += CharLen(text, len, pos);
  }
  // pos is now on a character border, so the rest can be cut as a text of its own. A negative n
  // therefore returns everything from charStart on.
  return Vq_LeftStr(text + pos, len - static_cast<int32_t>(pos), n, outLen);
}

// The eight replace functions differ only in character width and in the last two arguments: ignore
// case, and search by whole characters.
char* Vq_ReplaceStr(const char* t, int32_t l, const char* o, int32_t ol, const char* n, int32_t nl, int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, false, false);
}
char* Vq_ReplaceText(const char* t, int32_t l, const char* o, int32_t ol, const char* n, int32_t nl, int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, true, false);
}
char* Vq_AnsiReplaceStr(const char* t, int32_t l, const char* o, int32_t ol, const char* n, int32_t nl, int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, false, true);
}
char* Vq_AnsiReplaceText(const char* t, int32_t l, const char* o, int32_t ol, const char* n, int32_t nl, int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, true, true);
}
char16_t* Vq_ReplaceStrW(const char16_t* t, int32_t l, const char16_t* o, int32_t ol, const char16_t* n, int32_t nl,
                         int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, false, false);
}
char16_t* Vq_ReplaceTextW(const char16_t* t, int32_t l, const char16_t* o, int32_t ol, const char16_t* n, int32_t nl,
                          int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, true, false);
}
char16_t* Vq_AnsiReplaceStrW(const char16_t* t, int32_t l, const char16_t* o, int32_t ol, const char16_t* n, int32_t nl,
                             int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, false, true);
}
char16_t* Vq_AnsiReplaceTextW(const char16_t* t, int32_t l, const char16_t* o, int32_t ol, const char16_t* n,
                              int32_t nl, int32_t* r) {
  return Replace(t, l, o, ol, n, nl, r, true, true);
}

char* Vq_WrapText(const char* text, int32_t maxCol) { return WrapText(text, maxCol); }
char16_t* Vq_WrapTextW(const char16_t* text, int32_t maxCol) { return WrapText(text, maxCol); }
char* Vq_AdjustLineBreaks(const char* text, int32_t style) { return AdjustLineBreaks(text, style); }
char16_t* Vq_AdjustLineBreaksW(const char16_t* text, int32_t style) { return AdjustLineBreaks(text, style); }

// The plain forms use an apostrophe and compare element by element; the Ansi forms take the
// caller's quote and search with AnsiStrScan.
char* Vq_QuotedStr(const char* text) { return Quoted(text, '\'', false); }
char16_t* Vq_QuotedStrW(const char16_t* text) { return Quoted(text, u'\'', false); }
char* Vq_AnsiQuotedStr(const char* text, char quote) { return Quoted(text, quote, true); }
char16_t* Vq_AnsiQuotedStrW(const char16_t* text, char16_t quote) { return Quoted(text, quote, true); }

char* AnsiExtractQuotedStr(const char** p, char quote) { return ExtractQuoted(p, quote); }
char16_t* AnsiExtractQuotedStr(const char16_t** p, char16_t quote) { return ExtractQuoted(p, quote); }
// Works on the address of the parameter, so the caller's pointer does not move and whatever
// follows the closing quote is dropped.
char* Vq_AnsiDeQuotedStr(const char* text, char quote) { return ExtractQuoted(&text, quote); }
char16_t* Vq_AnsiDeQuotedStrW(const char16_t* text, char16_t quote) { return ExtractQuoted(&text, quote); }

std::u16string UnicodeEncode(const char* text, int32_t codePage) {
  if (!text) return std::u16string();
  return zolv2g::MultiToU16Ex(text, 0, zolv2g::LocaleNameFromCodePage(codePage));
}

std::string UnicodeDecode(const char16_t* text, int32_t codePage) {
  if (!text) return std::string();
  return zolv2g::Char16ToStringEx(text, 0, zolv2g::LocaleNameFromCodePage(codePage));
}

char16_t* Vq_UnicodeEncode(const char* text, int32_t codePage) {
  // UnicodeEncode turns null into an empty string, so null is caught here to remain null;
  // Vq_UnicodeDecode does the same.
  if (!text) return nullptr;
  return Result(UnicodeEncode(text, codePage), nullptr);
}

char* Vq_UnicodeDecode(const char16_t* text, int32_t codePage) {
  if (!text) return nullptr;
  return Result(UnicodeDecode(text, codePage), nullptr);
}
