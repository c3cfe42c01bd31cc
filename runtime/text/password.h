#pragma once
// Passwords kept in configuration files: a keyless running XOR written as
// upper-case hexadecimal, marked by the prefix "_ENCODE_" (a value without it is
// plain text). It hides a password from casual reading only.
#include <string>

#include "runtime/base/export.h"

std::string EncodePassword(const std::string& plain);
std::string DecodePassword(const std::string& scrambled);
std::string EncodePasswordHex(const std::string& plain);
// Pairs of hex digits, either case; an odd last character is ignored and a
// pair that is not two digits gives its leading digit's value (0 without one).
std::string DecodePasswordHex(const std::string& hex);
std::string EncodePasswordHexEx(const std::string& plain);  // "_ENCODE_" + hex
// A text longer than 7 characters that starts with "_ENCODE_" is decoded (flag
// true); any other is returned unchanged (flag false). flag may be null.
std::string DecodePasswordHexEx2(const std::string& text, bool* flag);
std::string DecodePasswordHexEx(const std::string& text);

// New ZOL_Malloc texts (null for a null input).
ZOL_API char* ZOL_EPH(const char* text);
ZOL_API char* ZOL_EPHE(const char* text);
ZOL_API char* ZOL_DPH(const char* text);
ZOL_API char* ZOL_DPHE(const char* text);
// MD5 of a fixed public 13-character text followed by the input, as 32
// upper-case hex digits and a NUL into out (33 bytes).
ZOL_API void ZOL_EncodeDebugPasswordHex(const char* text, char* out);
