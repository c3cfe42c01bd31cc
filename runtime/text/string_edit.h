#pragma once
// String editing on GBK (narrow) and UTF-16 (W) text: repetition, reversal,
// splicing, left/right/middle by bytes or characters, search and replace,
// word wrapping, line breaks, quoting, and conversion between a code page and
// UTF-16. Results are new ZOL_Malloc blocks (release with ZOL_Free). Where an
// out-parameter takes the length, it receives the result's length in
// elements. A result longer than 2^31 - 1 elements, which that length cannot
// state, is null.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

// count copies of the first len elements; count < 1 gives the empty text.
ZOL_API char* Vq_DupeString(const char* text, int32_t len, int32_t count);
ZOL_API char16_t* Vq_DupeStringW(const char16_t* text, int32_t len, int32_t count);
// Element by element.
ZOL_API char* Vq_ReverseBString(const char* text, int32_t len);
ZOL_API char16_t* Vq_ReverseBStringW(const char16_t* text, int32_t len);
// Character by character; each character keeps its own element order.
ZOL_API char* Vq_AnsiReverseString(const char* text, int32_t len);
ZOL_API char16_t* Vq_AnsiReverseStringW(const char16_t* text, int32_t len);

// text[0, start) + ins + text[start + count, len); null unless
// 0 <= start, 0 <= count and start + count <= len.
ZOL_API char* Vq_StuffString(const char* text, int32_t len, int32_t start, int32_t count, const char* ins,
                             int32_t insLen, int32_t* outLen);
ZOL_API char16_t* Vq_StuffStringW(const char16_t* text, int32_t len, int32_t start, int32_t count, const char16_t* ins,
                                  int32_t insLen, int32_t* outLen);
// The same with start and count in characters; null (out len untouched) for
// character positions outside the text.
ZOL_API char* Vq_AnsiStuffString(const char* text, int32_t len, int32_t charStart, int32_t charCount, const char* ins,
                                 int32_t insLen, int32_t* outLen);
ZOL_API char16_t* Vq_AnsiStuffStringW(const char16_t* text, int32_t len, int32_t charStart, int32_t charCount,
                                      const char16_t* ins, int32_t insLen, int32_t* outLen);

// Bytes: the first / last min(len, n) (negative n: empty); Mid needs
// 0 <= start < len (else null with out len 0).
ZOL_API char* Vq_LeftBStr(const char* text, int32_t len, int32_t n, int32_t* outLen);
ZOL_API char* Vq_RightBStr(const char* text, int32_t len, int32_t n, int32_t* outLen);
ZOL_API char* Vq_MidBStr(const char* text, int32_t len, int32_t start, int32_t n, int32_t* outLen);
// Characters: the first n (negative or beyond the text: all); the last n
// (negative n or len: null with out len 0); Mid skips charStart characters
// (null with out len 0 when the text ends first) and takes Left of the rest.
ZOL_API char* Vq_LeftStr(const char* text, int32_t len, int32_t n, int32_t* outLen);
ZOL_API char* Vq_RightStr(const char* text, int32_t len, int32_t n, int32_t* outLen);
ZOL_API char* Vq_MidStr(const char* text, int32_t len, int32_t charStart, int32_t n, int32_t* outLen);

// Every non-overlapping occurrence of old, left to right, replaced by new:
// Str exact, Text ASCII case-insensitive, Ansi on character boundaries. An
// empty old leaves the text unchanged.
ZOL_API char* Vq_ReplaceStr(const char* text, int32_t len, const char* oldText, int32_t oldLen, const char* newText,
                            int32_t newLen, int32_t* outLen);
ZOL_API char* Vq_ReplaceText(const char* text, int32_t len, const char* oldText, int32_t oldLen, const char* newText,
                             int32_t newLen, int32_t* outLen);
ZOL_API char* Vq_AnsiReplaceStr(const char* text, int32_t len, const char* oldText, int32_t oldLen, const char* newText,
                                int32_t newLen, int32_t* outLen);
ZOL_API char* Vq_AnsiReplaceText(const char* text, int32_t len, const char* oldText, int32_t oldLen,
                                 const char* newText, int32_t newLen, int32_t* outLen);
ZOL_API char16_t* Vq_ReplaceStrW(const char16_t* text, int32_t len, const char16_t* oldText, int32_t oldLen,
                                 const char16_t* newText, int32_t newLen, int32_t* outLen);
ZOL_API char16_t* Vq_ReplaceTextW(const char16_t* text, int32_t len, const char16_t* oldText, int32_t oldLen,
                                  const char16_t* newText, int32_t newLen, int32_t* outLen);
ZOL_API char16_t* Vq_AnsiReplaceStrW(const char16_t* text, int32_t len, const char16_t* oldText, int32_t oldLen,
                                     const char16_t* newText, int32_t newLen, int32_t* outLen);
ZOL_API char16_t* Vq_AnsiReplaceTextW(const char16_t* text, int32_t len, const char16_t* oldText, int32_t oldLen,
                                      const char16_t* newText, int32_t newLen, int32_t* outLen);

// LF breaks inserted after the last tab, space or '-' once a line reaches
// maxCol columns; quoted runs (' or ") are not broken; existing LFs end lines.
ZOL_API char* Vq_WrapText(const char* text, int32_t maxCol);
ZOL_API char16_t* Vq_WrapTextW(const char16_t* text, int32_t maxCol);
// Style 1: every LF, lone CR and CR LF becomes CR LF; else every CR LF and
// lone CR becomes LF.
ZOL_API char* Vq_AdjustLineBreaks(const char* text, int32_t style);
ZOL_API char16_t* Vq_AdjustLineBreaksW(const char16_t* text, int32_t style);

// Between apostrophes, inner apostrophes doubled.
ZOL_API char* Vq_QuotedStr(const char* text);
ZOL_API char16_t* Vq_QuotedStrW(const char16_t* text);
// Between quote characters, each quote character that is a character of its
// own doubled.
ZOL_API char* Vq_AnsiQuotedStr(const char* text, char quote);
ZOL_API char16_t* Vq_AnsiQuotedStrW(const char16_t* text, char16_t quote);
// *p must start with quote: the content up to the closing quote (doubled
// quotes collapsed; without a closing quote, up to the end) as a new block,
// and *p moved past it. Null, *p unchanged, when it does not start with
// quote; null for an empty content.
char* AnsiExtractQuotedStr(const char** p, char quote);
char16_t* AnsiExtractQuotedStr(const char16_t** p, char16_t quote);
ZOL_API char* Vq_AnsiDeQuotedStr(const char* text, char quote);
ZOL_API char16_t* Vq_AnsiDeQuotedStrW(const char16_t* text, char16_t quote);

// Narrow text in the code page's charset to UTF-16 and back.
std::u16string UnicodeEncode(const char* text, int32_t codePage);
std::string UnicodeDecode(const char16_t* text, int32_t codePage);
ZOL_API char16_t* Vq_UnicodeEncode(const char* text, int32_t codePage);
ZOL_API char* Vq_UnicodeDecode(const char16_t* text, int32_t codePage);
