/*
 * Builds the CONNECT request for an HTTP proxy and turns the status line of its reply into success
 * or an error code. Credentials pass through to_base64 into the request. A refusal carries the
 * number found in the reply, and vqnet_proxy_cat supplies its text. Nothing here does I/O.
 */
#include "client/proxy.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

std::string vqnet_proxy_category::message(int code) const {
  if (code == 401) return "Unauthorized";
  if (code == 407) return "Proxy Authentication Required";
  return "Proxy error";
}

const vqnet_proxy_category vqnet_proxy_cat;

namespace base64 {

std::string to_base64(const std::string& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest) {
    // The one or two bytes left sit at the top of the 24 bits with zeros below: "M" (0x4D) gives
    // digits 19 and 16, then two pads, "TQ==".
    unsigned v = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += rest == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace base64

namespace zolproxy {

std::string ConnectRequest(const VqClientConfig& config) {
  std::ostringstream r;
  const std::string target = config.host + ":" + std::to_string(config.port);
  r << "CONNECT " << target << " HTTP/1.1\r\n"
    << "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
    << "Host: " << target << "\r\n"
    << "Proxy-Connection: Keep-Alive\r\n";
  if (!config.proxy_user.empty())
    r << "Proxy-Authorization: Basic " << base64::to_base64(config.proxy_user + ":" + config.proxy_password) << "\r\n";
  r << "\r\n";
  return r.str();
}

boost::system::error_code StatusOutcome(const std::string& line, bool* success) {
  *success = strncasecmp(line.c_str(), "HTTP/1.1 200", 12) == 0 || strncasecmp(line.c_str(), "HTTP/1.0 200", 12) == 0;
  if (*success) return {};
  std::vector<std::string> pieces;
  std::istringstream split(line);
  // Empty pieces are dropped, so extra spaces before the code do not shift it from pieces[1].
  for (std::string piece; std::getline(split, piece, ' ');)
    if (!piece.empty()) pieces.push_back(piece);
  // Read the way strtol reads: optional sign, leading digits, 0 without any.
  long code = pieces.size() < 2 ? 407 : strtol(pieces[1].c_str(), nullptr, 10);
  // long may be wider than the int an error_code holds: clamping keeps a huge number from
  // wrapping, perhaps to 0, which would read as no error.
  code = std::max<long>(std::min<long>(code, INT32_MAX), INT32_MIN);
  return boost::system::error_code(int(code), vqnet_proxy_cat);
}

}  // namespace zolproxy
