#pragma once
// Code-page conversion between GBK, GB18030, UTF-8, UTF-16 and wchar_t, and
// the UTF-16 string functions the W functions of the runtime are built on.
//
// Narrow text is GBK, UTF-16 text is little-endian char16_t units, wchar_t
// text holds one code point per element. Invalid or unconvertible input never
// throws: it is dropped and the rest is converted.
#include <locale.h>

#include <cstddef>
#include <string>

// Exactly the n bytes at s, zero bytes included; "" for n <= 0 or null s.
std::string tostring(const char* s, int n);

// GBK <-> UTF-8 <-> wchar_t. Where "n = 0 means up to the NUL" a null s is
// the empty text; a negative n is treated like 0.
std::string UTF8ToMulti(const char* s, int n);  // n = 0: up to the NUL
std::string MultiToUTF8(const char* s, int n);  // n = 0: up to the NUL
std::string UTF8ToANSI(const std::string& s);
std::string ANSIToUTF8(const std::string& s);
std::string WideToString(const wchar_t* s, int n, int* unused = nullptr);  // n = 0: empty
std::wstring MultiToWString(const char* s, int n);                         // n = 0: up to the NUL
std::string UnicodeToUTF8FromPtr(const wchar_t* s, int n);                 // n = 0: empty
std::string UnicodeToUTF8(const std::wstring& s);
std::wstring UTF8ToUnicodeFromPtr(const char* s, int n);  // n = 0: empty
std::wstring UTF8ToUnicode(const std::string& s);

// General charset conversion through iconv. mode 0 drops what cannot be
// converted and always succeeds once the converter opens; mode 1
// transliterates; any other mode converts strictly. On false, out holds what
// was converted before the failure (left untouched when a charset is unknown).
bool StrConvBetween(const std::string& in, std::string& out, const std::string& toCharset,
                    const std::string& fromCharset, int mode);
bool StrConvBetweenLinux(const std::string& in, std::string& out, const std::string& toCharset,
                         const std::string& fromCharset, int mode);

namespace zolv2g {

// Conversions with explicit lengths (embedded NULs kept); what cannot be
// converted is skipped.
std::u16string GbkBytesToU16(const char* s, size_t n, const char* charset);
// The same with the loss told: each byte without a character in charset is
// dropped and counted in dropped; false (out empty) when no converter opens.
bool CharsetBytesToU16(const char* s, size_t n, const char* charset, std::u16string& out, size_t& dropped);
std::wstring GbkBytesToWide(const char* s, size_t n);
std::string U16ToCharset(const char16_t* s, size_t units, const char* charset);
// Whether the n bytes at s are GBK that the GBK conversions keep whole:
// false for a lead byte without its trail, a two-byte code without a
// character, or 0x80 or 0xFF alone.
bool GbkIsExact(const char* s, size_t n);
// Whether the n units at s hold no lone surrogate, which UTF-8 cannot carry.
bool U16IsExact(const char16_t* s, size_t n);
// UTF-16 to code points, surrogate pairs joined.
std::wstring U16ToWide(const char16_t* s, size_t units);

// Number texts are read with the "C" rules whatever locale the host process
// has switched to (a decimal comma would stop "1.5" at the point). Made once,
// never freed; null only when the C library cannot make it.
locale_t CLocale();

// ---- UTF-16 string functions. A null pointer reads as the empty text.

// Units before the first zero unit; 0 for null.
size_t u16cslen(const char16_t* s);
int u16cscmp(const char16_t* a, const char16_t* b);              // -1, 0, 1
int u16cscasecmp(const char16_t* a, const char16_t* b);          // ASCII a-z folded to A-Z
int u16csncasecmp(const char16_t* a, const char16_t* b, int n);  // 0 for n < 1
const char16_t* u16csstr(const char16_t* hay, const char16_t* needle);
const char16_t* u16cscasestr(const char16_t* hay, const char16_t* needle);
char16_t* u16cscpy(char16_t* dst, const char16_t* src);
// At most n units, the zero unit included; no padding; nothing for n < 1.
void u16csncpy(char16_t* dst, const char16_t* src, int n);
const char16_t* u16chr(const char16_t* s, char16_t c);
int u16toi(const char16_t* s);
long u16tol(const char16_t* s);
double u16tof(const char16_t* s);
// *end: null when the whole text was consumed, else the first unconsumed unit.
double u16tod(const char16_t* s, char16_t** end);
char* strupr(char* s);  // ASCII letters only, in place
char* strlwr(char* s);

// ---- Back ends of the GBK/UTF-8/wchar_t conversions.
std::wstring UTF8ToUnicodeLinux(const char* s, int n);    // n = 0: empty
std::string UnicodeToUTF8Linux(const wchar_t* s, int n);  // n = 0: empty
std::string WideToStringLinux(const wchar_t* s, int n);   // n = 0: empty
std::wstring MultiToWStringLinux(const char* s, int n);   // n = 0: up to the NUL

// ---- Conversions with UTF-16; n = 0 means up to the terminator.
std::u16string MultiToU16(const char* s, int n);
// Reads the input in charset ("GBK" when null); an unknown charset gives "".
std::u16string MultiToU16Ex(const char* s, int n, const char* charset);
// UTF-16LE to GBK; units without a GBK form are dropped, the rest converted.
std::string Char16ToString(const char16_t* s, int n);
// The same into charset ("GBK" when null); an unknown charset gives "".
std::string Char16ToStringEx(const char16_t* s, int n, const char* charset);
// UTF-8 to UTF-16; invalid bytes are dropped.
std::u16string UTF8ToU16(const char* s, int n);
std::string U16ToUTF8FromPtr(const char16_t* s, int n);
// Joins surrogate pairs; a high surrogate not followed by a low one stays a
// lone unit, as does every other unit.
std::wstring u16toWString(const char16_t* s, int n);
// Splits code points above 0xFFFF into surrogate pairs; n = 0: wcslen.
std::u16string WtoU16String(const wchar_t* s, int n);
// Caller buffers: dst holds n elements (2·n units for the second); return the
// count written.
size_t _wcsu16_utf162wcs(const char16_t* src, wchar_t* dst, size_t n);
int _wcsu16_wcs2utf16(const wchar_t* src, char16_t* dst, int n);

bool StrConvBetweenLinux(const std::string& in, std::string& out, const std::string& toCharset,
                         const std::string& fromCharset, int mode);

}  // namespace zolv2g
