/*
 * Offers escaping and unescaping of text, mostly as functions that return a new string; only
 * ltrim, rtrim and trim change their argument. Choose the URL encoder by the part being written,
 * since each escapes different characters. Lengths differ between the two directions:
 * UrlEncodeCommon measures the text when n is 0 or less, while URLDecodeCommon then returns
 * nothing.
 */
#pragma once
// Small codecs on narrow (GBK) text: hex digits, backslash escapes, URL and
// form percent-encoding, Base64, trimming and case-changing copies.
// tostring() lives in runtime/text/zolv2g.h.
#include <cstddef>
#include <string>

#include "runtime/base/export.h"
#include "runtime/text/zolv2g.h"

extern const char* const QueryUnsafeChars;
extern const char* const PathUnsafeChars;
extern const char* const AuthUnsafeChars;
extern const char* const FormUnsafeChars;

bool IsHexChar(char c);
int HexOrd(char c);
char OrdHex(int v);
unsigned char DecodeHexPair(char hi, char lo);
bool CharInSpecSet(char c, const char* set, bool plusSpecial, bool percentSpecial);

// Backslash escapes resolved; the inverse of the runtime's escape writer.
std::string DecodeESC(const char* s);

std::string UrlEncodeCommon(const char* s, int n, const char* unsafe, const char* extraUnsafe, int flags, bool toUTF8);
std::string UrlEncodeAuth(const char* s, int n, const char* extraUnsafe);
// Leaves '&' and '=' alone, so it suits a whole query; UrlEncodeForm escapes them and suits a
// single name or value.
std::string UrlEncodeQuery(const char* s, int n, const char* extraUnsafe);
std::string UrlEncodeForm(const char* s, int n, const char* extraUnsafe, bool toUTF8);
std::string UrlEncodePath(const char* path, const char* extraUnsafe);
std::string URLDoEncode(const char* s, int n);
std::string URLDecodeCommon(const char* s, int n, int formMode, bool fromUTF8);
std::string URLDecode(const char* s, int n);
std::string URLFormDecode(const char* s, int n, bool fromUTF8);
std::string URLDoDecode(const char* s, int n);

ZOL_API std::string Vq_EncodeBase64(const unsigned char* data, size_t len);
// The result is raw bytes that may include NUL; take its length from size().
ZOL_API std::string Vq_DecodeBase64(const unsigned char* text, size_t len);

std::string Trim(const char* s, bool left, bool right);
void ltrim(std::string& s);
void rtrim(std::string& s);
void trim(std::string& s);
std::string ltrim_copy(std::string s);
std::string rtrim_copy(std::string s);
std::string trim_copy(std::string s);
std::string touprstring(const char* s, int n);
std::string tolwrstring(const char* s, int n);
std::string touprstring(const std::string& s);
std::string tolwrstring(const std::string& s);
