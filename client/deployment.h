#pragma once
// Deployment data of the default server: its host name, the fallback servers
// tried when it cannot be reached, and the limit on one connect or login.
// Tests replace them through SetDeploymentForTest; the Python module offers
// no way to change them.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zolclient {

struct FallbackServer {
  std::string address;  // compared with resolved addresses and blocked ones
  std::string host;     // what the connection is built for
};

std::string DefaultServerHost();
std::vector<FallbackServer> FallbackServers();
// Bounds name resolution, connect and proxy exchange together, and the wait
// for a login reply.
std::chrono::milliseconds ConnectTimeout();

void SetDeploymentForTest(const std::string& defaultHost, const std::vector<FallbackServer>& fallback);
void SetConnectTimeoutForTest(std::chrono::milliseconds limit);

}  // namespace zolclient
