#pragma once
// Connection settings of one client. Every client connection keeps its own
// copy, so a connection built for a fallback server never changes the
// client's configured host.
#include <string>

struct VqClientConfig {
  int port = 443;
  std::string host = "127.0.0.1";
  std::string user;
  std::string password;  // already decoded
  std::string home = ".";
  std::string proxy_host;  // empty: no proxy
  int proxy_port = 0;
  std::string proxy_user;  // empty: no proxy authentication
  std::string proxy_password;
  std::string http_url;  // non-empty: the client talks through an HTTP gateway
  std::string http_remote;
  int heartbeat = 0;  // seconds; 0: no heartbeat
};
