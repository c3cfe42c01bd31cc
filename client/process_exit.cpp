#include "client/process_exit.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "client/exit_logins.h"
#include "client/fork_child.h"
#include "client/handler_thread.h"
#include "client/http_gateway.h"
#include "client/io_service.h"
#include "client/tcp_drain.h"
#include "net/netlog.h"
#include "runtime/services/logging.h"

namespace zolclient {

namespace {

struct ExitState {
  std::mutex m;
  bool begun = false;
  std::chrono::steady_clock::time_point until;
  bool c_road_ran = false;
};

// A forked child's exit is its own: its deadline counts from its own first road.
ExitState& State() { return PerProcess<ExitState>(); }

void ExitByCRuntime() { RunExit(ExitRoad::kCRuntime); }

// Per program image, not per process: the C runtime's handlers are inherited by a forked child.
std::atomic<bool> armed[2];

}  // namespace

void ArmExit(Peer transport) {
  if (armed[int(transport)].exchange(true)) return;
  // What the exit uses is made before the handler is registered, so it is destroyed after it ran.
  ZOL_Logging_V2::logger();
  IOS();
  if (std::atexit(&ExitByCRuntime) != 0)
    zolnet::Log(spdlog::level::warn, "no exit handler: an exit by the C runtime alone will not drain");
}

void RunExit(ExitRoad road) {
  // Before anything of the exit shows: a program that sees a connection end to it logs in no more.
  CloseLoginsAtExit();
  ExitState& s = State();
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (road == ExitRoad::kCRuntime) {
      // Registered once a transport: the later registration ran it already.
      if (s.c_road_ran) return;
      s.c_road_ran = true;
    }
    if (!s.begun) {
      s.begun = true;
      s.until = std::chrono::steady_clock::now() + kExitBound;
    }
    until = s.until;
  }
  // Once the hook has stopped the network service nothing more is written: a connection a handler
  // still running made or ended after it is not waited for.
  const bool tcpDrains = !IOS().ios.stopped();
  DrainOpenConnectionsAtExit(until, tcpDrains);
  FinishGatewaySessionsAtExit(until);
  WaitAnswersBuiltAtExit(until);
  if (tcpDrains) WaitTcpDrainsAtExit(until);
  CutGatewaySessionsAtExit(road == ExitRoad::kCRuntime);
  // The lines have counted the answers still being built (the first closed the count); none
  // comes in from now on, whichever line ran.
  CloseAnswersAtExit();
  // The hook stops them once the network service has stopped; this road stops nothing else, and
  // parks them: the C runtime destroys the module's statics next, and no job comes back to them
  // (handler_thread.h).
  if (road == ExitRoad::kCRuntime) {
    StopHandlers();
    ParkHandlersAtExit(until);
  }
}

}  // namespace zolclient
