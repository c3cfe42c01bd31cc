#pragma once
// The loopback test server (tests/server/zolserver.py) as a child process on
// 127.0.0.1 and an ephemeral port, driven through its control channel: one
// JSON command per line on its standard input, one JSON reply per line on its
// standard output. Every wait is bounded.
#include <sys/types.h>

#include <mutex>
#include <string>

namespace zoltest {

class LoopbackServer {
 public:
  // Starts the server; a failure to start fails the calling test (port() 0).
  LoopbackServer();
  // On another loopback address and a fixed port (0: ephemeral); with quiet,
  // a failure to start (a port taken, no right to bind it) only leaves port() 0.
  LoopbackServer(const std::string& host, unsigned short port, bool quiet = false);
  // Started at its first use (port(), gateway_port(), Control()): for a fixture's static
  // member, so that a test program whose other files run, or that only lists its tests,
  // starts none.
  struct Deferred {};
  explicit LoopbackServer(Deferred);
  // Stops the server and reaps it.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const {
    Started();
    return port_;
  }
  // The fake HTTP gateway in front of the server (paths under "/gw").
  unsigned short gateway_port() const {
    Started();
    return gateway_port_;
  }
  // Sends one command line and returns the reply line ("" after timeoutMs or
  // when the server is gone).
  std::string Control(const std::string& json, int timeoutMs = 10000);
  // A command whose reply must say "ok": true; a test failure otherwise.
  std::string MustControl(const std::string& json, int timeoutMs = 10000);
  // The number under "count" of a wait reply, -1 when there is none.
  static int Count(const std::string& reply);
  void Stop();

 private:
  std::string ReadLine(int timeoutMs);
  void Start(const std::string& host, unsigned short port, bool quiet);
  void Started() const {
    auto* self = const_cast<LoopbackServer*>(this);
    if (deferred_) std::call_once(started_, [self] { self->Start("127.0.0.1", 0, false); });
  }

  bool deferred_ = false;
  mutable std::once_flag started_;

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  unsigned short port_ = 0;
  unsigned short gateway_port_ = 0;
};

// Ends the process with a message when a test runs longer than its limit, so
// that a hang never stalls the test run.
class Watchdog {
 public:
  explicit Watchdog(int seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace zoltest
