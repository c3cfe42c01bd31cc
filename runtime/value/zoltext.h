#pragma once
// Texts of values: the ZOL source-text form, backslash escapes of string
// literals, the short display text, URL form encoding and home paths.
#include <cstdint>
#include <string>

#include "runtime/base/export.h"

struct TObject;
struct ZOL_State;
struct Hash;
struct TFixedMatrix;
struct TStream;

// ---- source text ----
// New ZOL_Malloc text (release with ZOL_Free). digits -1 keeps reals as they
// are; 0 or more rounds a real with a fraction to that many decimals first.
// Null when the value cannot be written: a value that contains itself, nesting
// deeper than the stream writer accepts, or a text beyond the stream size limit.
ZOL_API char* ZOL_ObjToStrEx(ZOL_State* L, TObject* obj, bool arrayWord, int digits);
ZOL_API char* ZOL_ObjToStr(ZOL_State* L, TObject* obj, bool arrayWord);
ZOL_API char* ZOL_HashToStrEx(ZOL_State* L, Hash* h, bool arrayWord, int digits);
ZOL_API char* ZOL_HashToStr(ZOL_State* L, Hash* h, bool arrayWord);

// Builders named by the graph texts.
ZOL_API void ZOL_EncodeGraph(ZOL_State* L, TObject* obj, int kind, const char* name, Hash* second, Hash* first);
ZOL_API void ZOL_EncodeGroupGraph(ZOL_State* L, TObject* obj, Hash* second, Hash* first);

// ---- escapes ----
// The escape writer; the inverse is DecodeESC (runtime/text/textcodec.h).
ZOL_API char* ZOL_EncodeESCEx(const unsigned char* text, int n);
ZOL_API char* ZOL_EncodeESC(const unsigned char* text);
ZOL_API char* ZOL_EncodeESCWEx(const char16_t* text, int n);
ZOL_API char* ZOL_EncodeESCW(const char16_t* text);
ZOL_API char* ZOL_DecodeESCEx(const char* text, unsigned* length);
ZOL_API char* ZOL_DecodeESC(const char* text);

// ---- display text ----
// New ZOL_Strdup text (release with ZOL_Free); obj must not be null.
ZOL_API char* Vq_ConvertObjToStr(TObject* obj, int digits);

namespace zol {

// Recursive writers of the source text. They throw an int on failure:
// 256 for a cycle or too deep a nesting, 100 beyond the stream size limit.
void _ObjToStr(ZOL_State* L, TObject* obj, bool arrayWord, TStream* stream, int digits);
void _HashToStr(ZOL_State* L, Hash* h, bool arrayWord, TStream* stream, int digits);
void _FixedMatrixToStr(ZOL_State* L, TFixedMatrix* fm, unsigned char* element, int dimension, TStream* stream,
                       int digits);

// n = 0: up to the terminating zero; null text or n < 0: empty.
std::string _EncodeESC(const unsigned char* text, int n);
// Escapes len bytes (no limit to int).
std::string EncodeESCBytes(const unsigned char* text, size_t len);
std::string _EncodeESCW(const char16_t* text, int n);
std::string _EncodeESCForInterp(const char* text, int n);
std::string _EncodeESCForInterpW(const char16_t* text, int n);

// Form encoding up to the first zero byte: letters, digits and @!$'()*-._ kept,
// space as '+', every other byte as %xx in lower case.
std::string HTTPEncode(std::string s);
// Home directory of a user, or "~user" unchanged when it cannot be found.
std::string ExpandHomes(const char* user);
// "~", "~/rest", "~user" and "~user/rest" expanded; other paths unchanged.
std::string ExpandTilde(const char* path);

}  // namespace zol
