#include "client/tcp_drain.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "client/exit_ledger.h"
#include "client/exit_logins.h"
#include "client/fork_child.h"
#include "client/process_exit.h"
#include "net/connection.h"
#include "net/netlog.h"

namespace zolclient {

namespace {

struct Drains {
  std::mutex m;
  std::condition_variable ended;
  // Keyed by address; a connection lives while it drains (its strand's handlers hold it).
  std::unordered_map<const Connection*, boost::weak_ptr<Connection>> open;
  // Every client connection made, for the exit; the gone ones are swept out as it grows, so it
  // holds about twice the live ones at most.
  std::vector<boost::weak_ptr<Connection>> made;
  size_t sweep_at = 64;
  // The exit has begun: no connection is made any more (TrackForExit), and a drain that ends with
  // something cut is counted in the exit's line, not in one of its own.
  bool closing = false;
  size_t ended_cut = 0;  // those drains
  Connection::Unwritten cut;
  bool told = false;  // the exit's line was written
};

Drains& Table() { return PerProcess<Drains>(); }

double Seconds(std::chrono::milliseconds d) { return double(d.count()) / 1000.0; }

}  // namespace

void CloseDraining(const boost::shared_ptr<Connection>& conn, std::chrono::milliseconds bound) {
  if (!conn) return;
  Drains& table = Table();
  const Connection* key = conn.get();
  {
    std::lock_guard<std::mutex> lock(table.m);
    table.open[key] = conn;
  }
  // Runs on the connection's strand when its socket closes; the log line is written outside the
  // table's lock (the exit's waiter takes it).
  auto done = [&table, key, bound, ip = conn->ip(), port = conn->port()](const Connection::Unwritten& cut) {
    bool own = false;
    {
      std::lock_guard<std::mutex> lock(table.m);
      // Taken out by the exit's waiter already: its line counts this one.
      if (table.open.erase(key) == 0) return;
      if (cut.any() && table.closing) {
        ++table.ended_cut;
        table.cut.frames += cut.frames;
        table.cut.bytes += cut.bytes;
        table.cut.unsent += cut.unsent;
      } else {
        own = cut.any();
      }
    }
    table.ended.notify_all();
    if (own)
      zolnet::Log(spdlog::level::warn,
                  "{}:{} closed at the end of its drain ({} s at most): {} queued frames ({} bytes) not written "
                  "whole, {} bytes in the socket not taken by the peer, {} answers still being built",
                  ip, port, Seconds(bound), cut.frames, cut.bytes, cut.unsent, cut.building);
  };
  if (conn->close_draining(bound, std::move(done))) return;
  {
    std::lock_guard<std::mutex> lock(table.m);
    table.open.erase(key);
  }
  table.ended.notify_all();
  conn->close();
}

bool TrackForExit(const boost::shared_ptr<Connection>& conn) {
  ArmExit(Peer::kTcp);
  Drains& table = Table();
  std::lock_guard<std::mutex> lock(table.m);
  if (table.closing || LoginsClosed()) return false;
  if (table.made.size() >= table.sweep_at) {
    table.made.erase(std::remove_if(table.made.begin(), table.made.end(),
                                    [](const boost::weak_ptr<Connection>& w) { return w.expired(); }),
                     table.made.end());
    table.sweep_at = std::max<size_t>(64, 2 * table.made.size());
  }
  table.made.push_back(conn);
  return true;
}

void DrainOpenConnectionsAtExit(std::chrono::steady_clock::time_point deadline, bool drain) {
  Drains& table = Table();
  std::vector<boost::weak_ptr<Connection>> made;
  {
    std::lock_guard<std::mutex> lock(table.m);
    table.closing = true;
    made.swap(table.made);
  }
  if (!drain) return;
  // Within what is left of the exit's bound (a drain that outlives it is cut by the exit's waiter).
  const auto left = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now()));
  // Outside the table's lock: closing takes it.
  for (auto& weak : made)
    if (auto conn = weak.lock())
      if (!conn->is_closed()) CloseDraining(conn, left);
}

void WaitTcpDrainsAtExit(std::chrono::steady_clock::time_point deadline) {
  Drains& table = Table();
  // Held from here: a drain its own timer cuts meanwhile (at the same bound) finds itself taken out
  // and leaves its count to this line, which reads it from the connection (what its end cut, once
  // the socket is closed).
  std::vector<boost::shared_ptr<Connection>> left;
  {
    std::unique_lock<std::mutex> lock(table.m);
    // Written when the bound was spent: nothing is left to wait for.
    if (table.told) return;
    table.ended.wait_until(lock, deadline, [&table] { return table.open.empty(); });
    // Still in the table, a drain's connection is there: its end runs on it before taking it out.
    for (auto& entry : table.open)
      if (auto conn = entry.second.lock()) left.push_back(std::move(conn));
    table.open.clear();
  }
  // The answers still being built when the exit's wait ended, whatever their connection.
  const size_t building = AnswersCutAtExit(Peer::kTcp);
  Connection::Unwritten total;
  size_t connections;
  {
    std::lock_guard<std::mutex> lock(table.m);
    if (left.empty() && building == 0 && table.ended_cut == 0) return;
    if (table.told) return;
    table.told = true;
    total = table.cut;
    connections = table.ended_cut + left.size();
  }
  // Counted outside the table's lock: a connection's write lock is taken before it in its drain.
  for (auto& conn : left) {
    const Connection::Unwritten u = conn->unwritten();
    total.frames += u.frames;
    total.bytes += u.bytes;
    total.unsent += u.unsent;
  }
  zolnet::Log(spdlog::level::warn,
              "exit ({} s at most): {} TCP connections still draining dropped: {} queued frames ({} bytes) not written "
              "whole, {} bytes in their sockets not taken by the peer, {} answers still being built",
              Seconds(kExitBound), connections, total.frames, total.bytes, total.unsent, building);
}

}  // namespace zolclient
