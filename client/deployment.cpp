/*
 * Keeps the server names and time limits in one process-wide record behind one mutex. Getters
 * lock, copy and return, so callers hold values that later setter calls can't change. Two getter
 * calls take the lock separately and may straddle a setter.
 */
#include "client/deployment.h"

#include <mutex>

namespace zolclient {

namespace {

// The shipped values; the addresses are those published for the host names.
struct Deployment {
  std::mutex m;
  std::string host = "zol.delmorax.com";
  std::vector<FallbackServer> fallback = {
      {"203.0.113.11", "zol1.delmorax.com"},
      {"203.0.113.12", "zol2.delmorax.com"},
      {"203.0.113.13", "zol3.delmorax.com"},
  };
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds gateway{std::chrono::seconds(60)};
};

// First use creates the record, and the language makes that initialisation run once even when
// threads race here.
Deployment& Current() {
  static Deployment* d = new Deployment;  // never destroyed: read by threads that outlive statics
  return *d;
}

}  // namespace

std::string DefaultServerHost() {
  std::lock_guard<std::mutex> lock(Current().m);
  return Current().host;
}

std::vector<FallbackServer> FallbackServers() {
  std::lock_guard<std::mutex> lock(Current().m);
  return Current().fallback;
}

std::chrono::milliseconds ConnectTimeout() {
  std::lock_guard<std::mutex> lock(Current().m);
  return Current().timeout;
}

std::chrono::milliseconds GatewayTimeout() {
  std::lock_guard<std::mutex> lock(Current().m);
  return Current().gateway;
}

void SetDeploymentForTest(const std::string& defaultHost, const std::vector<FallbackServer>& fallback) {
  std::lock_guard<std::mutex> lock(Current().m);
  Current().host = defaultHost;
  Current().fallback = fallback;
}

// A connect attempt reads the limit when it begins, so one already under way keeps its old limit.
void SetConnectTimeoutForTest(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(Current().m);
  Current().timeout = limit;
}

void SetGatewayTimeoutForTest(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(Current().m);
  Current().gateway = limit;
}

}  // namespace zolclient
