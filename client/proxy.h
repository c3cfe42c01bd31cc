#pragma once
// The HTTP CONNECT exchange with a proxy: the request text, the Basic
// credentials, and the judgement of the proxy's status line.
#include <string>

#include <boost/system/error_code.hpp>

#include "client/client_config.h"

// Refusals of a proxy: 401 "Unauthorized", 407 "Proxy Authentication
// Required", any other code "Proxy error".
class vqnet_proxy_category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "proxy"; }
  std::string message(int code) const override;
};
extern const vqnet_proxy_category vqnet_proxy_cat;

namespace base64 {
// RFC 4648 alphabet with padding, no line breaks.
std::string to_base64(const std::string& in);
}  // namespace base64

namespace zolproxy {

// The bytes a proxy may send before the end of its reply headers; a longer
// reply is refused rather than buffered without end.
constexpr size_t kReplyLimit = 64 * 1024;

// The CONNECT request for the configured host and port.
std::string ConnectRequest(const VqClientConfig& config);
// The status line of a reply (up to its first LF, a CR before it kept):
// no error for a 2xx "200" answer, else the code in the proxy category (a
// code of 0 is no error value: the caller reports it as a plain failure).
boost::system::error_code StatusOutcome(const std::string& line, bool* success);

}  // namespace zolproxy
