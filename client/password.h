#pragma once
// Passwords of client configurations may be written as "_ENCODE_" followed by
// the hexadecimal form of the runtime's password scramble.
#include <string>

namespace util {

// Unscrambles a password byte string (strings under 2 bytes stay as they are).
std::string DecodePassword(const std::string& s);
// "_ENCODE_" + hex: the unscrambled bytes; any other text unchanged. Bad hex
// (odd length, a non-hex character) throws std::invalid_argument.
std::string DecodePasswordHexEx(const std::string& s);

}  // namespace util
