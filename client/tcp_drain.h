#pragma once
// The TCP connections of the process that an end (a logout, a dropped client)
// left writing what was queued for the server before it: each closes on its
// own strand once that is written (Connection::close_draining), or at the
// drain's bound; what a bound cuts is logged in one line. Nothing here waits
// but the exit, for a bounded time.
//
// Per process: a forked child drains nothing of its parent's.
#include <chrono>

#include <boost/shared_ptr.hpp>

class Connection;

namespace zolclient {

// The longest an ended connection writes what it had queued: a peer that never
// reads holds its socket and queue that long at most.
constexpr std::chrono::milliseconds kTcpDrainLimit{std::chrono::seconds(60)};

// Closes conn, draining within bound; closes it at once when it was closed or
// draining already. Never waits.
void CloseDraining(const boost::shared_ptr<Connection>& conn, std::chrono::milliseconds bound = kTcpDrainLimit);

// Every TCP connection a client makes is known here, so that the process's exit
// drains those still open as a logout would (a client never logged out, or never
// destroyed): what its handlers answered before the exit still goes. The first
// arms the exit's C road (process_exit.h). false once the exit has begun
// (exit_logins.h, looked at under the lock the exit's drains take the made ones
// under): the connection is not to be made (its login fails, kRefusedAtExit), so
// nothing is owed on one the exit does not drain.
bool TrackForExit(const boost::shared_ptr<Connection>& conn);
// At the process's exit, first: no connection is made from now on; with drain,
// every tracked connection still open is closed draining until deadline (the
// exit's bound), and what a drain cuts is counted in the exit's line below, not
// in one of its own. Never waits.
void DrainOpenConnectionsAtExit(std::chrono::steady_clock::time_point deadline, bool drain);

// At the process's exit (process_exit.h): waits until every connection of the
// process still draining has closed, at most until deadline (the exit's one
// bound, shared with the gateway sessions); what they have left then, what the
// drains that ended meanwhile cut, and the answers the exit's wait left being
// built (exit_ledger.h), is logged in one line naming the bound (and goes when
// the network service stops). The line is written once: a later
// call (the exit's second road) once it is written waits for nothing.
void WaitTcpDrainsAtExit(std::chrono::steady_clock::time_point deadline);

}  // namespace zolclient
