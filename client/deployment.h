#pragma once
// Deployment data of the default server: its host name, the fallback servers
// tried when it cannot be reached, the limit on one connect or login, and the
// limit on one exchange with an HTTP gateway.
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
// The longest one pull from a gateway, or one push with its answer, may take
// before the session counts as broken; a transfer that moves data gets one
// second more for each 64 KiB it moves. Long polls are held well under it.
std::chrono::milliseconds GatewayTimeout();

void SetDeploymentForTest(const std::string& defaultHost, const std::vector<FallbackServer>& fallback);
void SetConnectTimeoutForTest(std::chrono::milliseconds limit);
void SetGatewayTimeoutForTest(std::chrono::milliseconds limit);

}  // namespace zolclient
