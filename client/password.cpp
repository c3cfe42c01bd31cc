/*
 * Turns a configured password into its plain bytes: prefixed text is unhexed, then unscrambled by
 * XOR of neighbouring bytes; other text passes through.
 */
#include "client/password.h"

#include <iterator>
#include <stdexcept>

#include <boost/algorithm/hex.hpp>

namespace util {

std::string DecodePassword(const std::string& s) {
  const size_t n = s.size();
  if (n < 2) return s;
  std::string r = s;
  // Bytes 01 02 03 give 02 00 01. The last byte is read from s, and going down leaves r[i - 1]
  // unchanged until it is used, except r[0].
  r[0] = char(s[n - 1] ^ s[0]);
  // Downwards over the copy: r[1] takes the new r[0].
  for (size_t i = n - 1; i >= 1; --i) r[i] = char(r[i - 1] ^ r[i]);
  return r;
}

std::string DecodePasswordHexEx(const std::string& s) {
  static const std::string prefix = "_ENCODE_";
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return s;
  std::string bytes;
  try {
    boost::algorithm::unhex(s.begin() + long(prefix.size()), s.end(), std::back_inserter(bytes));
  } catch (const boost::algorithm::hex_decode_error&) {
    throw std::invalid_argument("password: bad hexadecimal text after _ENCODE_");
  }
  return DecodePassword(bytes);
}

}  // namespace util
