#pragma once
// Text functions for web work beside the CGI layer: resolving a URL against a
// base, form decoding, quote stripping and the splitting of header field lists. 8-bit text throughout,
// no character-set conversion.
#include <string>

#include "runtime/base/export.h"

class TStringList;

// url resolved against base as a new ZOL_Malloc text: a url with a host
// unchanged; otherwise the base with the url's document, query and fragment,
// and its path when absolute, else the base's path followed by the url's.
// "." and ".." segments stay as they are.
ZOL_API char* ZOL_GetURL(const char* base, const char* url);
// "+" a blank, "%%" a "%", "%XY" the byte XY; raises the integer 256 for a
// "%" followed by anything else (fewer than two characters included).
std::string HTTPDecode(const std::string& text);
// With strip, every quote character (' or ") that opens or closes a quoted
// run, scanning from the end; the text between stays.
std::string DoStripQuotes(const std::string& text, bool strip);
// 1 when c is among the first count1 bytes of set1 or count2 of set2.
ZOL_API int CharInSet(char c, const char* set1, int count1, const char* set2, int count2);
// Splits content into fields at the separators (and CR), skipping the
// whitespace around them, and adds each non-empty field to strings. With '"'
// among the separators quoted runs keep separators inside a field. Passes on
// HTTPDecode's 256 when decode is set.
ZOL_API void ZOL_ExtractHeaderFields(const char* separators, int separatorCount, const char* whitespace,
                                     int whitespaceCount, const char* content, TStringList* strings, bool decode,
                                     bool stripQuotes);
