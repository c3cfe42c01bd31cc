#pragma once
// Texts between Python's UTF-8 and the runtime's GBK. The string forms drop
// what GBK (or UTF-8) cannot hold and never fail; the buffer forms go through
// iconv and report a stop.
#include <iconv.h>

#include <cstring>
#include <string>
#include <string_view>

#include "runtime/text/zolv2g.h"

namespace util {

inline std::string UTF8ToGBK(const std::string& text) {
  return text.empty() ? std::string() : UTF8ToMulti(text.c_str(), int(text.size()));
}

inline std::string sv_to_utf8(std::string_view gbk) {
  return gbk.empty() ? std::string() : MultiToUTF8(gbk.data(), int(gbk.size()));
}

inline std::string to_utf8(const std::string& gbk) { return sv_to_utf8(gbk); }

// Fills out (outlen bytes) with zeros, then converts; 0, or -1 without a
// converter or when the input is invalid, unconvertible or does not fit.
inline int code_convert(iconv_t cd, const char* in, size_t inlen, char* out, size_t outlen) {
  if (!out) return -1;
  memset(out, 0, outlen);
  if (!cd || cd == iconv_t(-1) || !in) return -1;
  char* src = const_cast<char*>(in);
  size_t left = inlen;
  char* dst = out;
  size_t room = outlen;
  return iconv(cd, &src, &left, &dst, &room) == size_t(-1) ? -1 : 0;
}

namespace detail {
inline int Convert(const char* to, const char* from, const char* in, size_t inlen, char* out, size_t outlen) {
  iconv_t cd = iconv_open(to, from);
  const int rc = code_convert(cd, in, inlen, out, outlen);
  if (cd != iconv_t(-1)) iconv_close(cd);
  return rc;
}
}  // namespace detail

inline int u2g(const char* in, size_t inlen, char* out, size_t outlen) {
  return detail::Convert("gbk", "utf-8", in, inlen, out, outlen);
}

inline int g2u(const char* in, size_t inlen, char* out, size_t outlen) {
  return detail::Convert("utf-8", "gbk", in, inlen, out, outlen);
}

}  // namespace util
