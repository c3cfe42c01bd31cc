#pragma once
// The settings a client is built from: the range of its port arguments, the
// gateway URL form, the INI file, and the server list in the user
// configuration that a login returns.
#include <string>
#include <vector>

#include "client/client_config.h"

namespace zolclient {

// A TCP port, 0 to 65535: the value as an int, or std::invalid_argument
// naming the setting. Checked before any narrowing, so nothing wraps.
int CheckedPort(long long value, const char* name);

struct GatewayUrl {
  std::string url;     // the gateway URL proper
  std::string remote;  // lower-cased name before '+' in the scheme, or empty
};

// Throws std::invalid_argument with the URL parser's message for a text that
// is no URL.
GatewayUrl ParseGatewayUrl(const std::string& text);

// Keys compare without regard to case; a missing or non-integer number takes
// its default; a port outside 0-65535 is refused as CheckedPort does. Throws
// std::runtime_error "can't found {}!" for a path that does not exist and
// "parse {} error:{}" when the reader refuses the file.
VqClientConfig ReadClientIni(const std::string& path);

// The ';'-separated pieces of every line that starts with "EventList="
// (letter case ignored), empty pieces included.
std::vector<std::string> ServerList(const std::string& userConfig);

}  // namespace zolclient
