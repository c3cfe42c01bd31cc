#pragma once
// The process's exit, in one place: its one bound, the two roads it is taken by, and what the
// transports still owe their peers then.
//
// Roads: the interpreter's exit hook (the Python layer calls RunExit before it stops the network
// service), and the C runtime's exit handlers, which run after that hook or without it (ctypes'
// libc.exit, a native library or an embedding host calling exit(), a script whose atexit hooks
// were cleared). A transport arms the C road (ArmExit) before it first owes a peer anything, so a
// process that used only TCP, only a gateway or both ends the same way on either road. Ctrl-C
// ending a script ends the process by its signal after the interpreter: only the hook runs then.
//
// One bound: the first road to come fixes the deadline, kExitBound from then; the other waits only
// for what is left of it, and each transport's line (what the bound cut) is written once. The TCP
// connections drain only while the network service runs: after the hook has stopped it, the C
// road waits for the gateway sessions alone.
//
// In order: no login goes out any more (exit_logins.h), before anything else of the exit shows;
// every TCP connection still open is closed draining (tcp_drain.h) and every gateway
// session still begun is ended (http_gateway.h), none beginning any more; then, together up to the
// deadline, the gateway sessions' wind-downs and begins still out, the answers still being built
// (exit_ledger.h) and the TCP drains; then one line a transport tells what was cut; the C road
// also stops every gateway transfer, lets no server-request handler start and parks those still
// running (handler_thread.h): the C runtime destroys the module's statics after this road, maybe
// before exit handlers the program registered earlier run, and no handler comes back to them
// whenever it returns; what a handler's thread may still run meanwhile reaches only what lives
// for the whole process (the logger and its sinks among it: never destroyed).
//
// Per process: a forked child inherits the C road's registration and starts with its own deadline
// and lines; it owes nothing of its parent's.
#include <chrono>

#include "client/exit_ledger.h"

namespace zolclient {

// The longest the exit waits for what the process owes its peers, TCP and gateways together.
constexpr std::chrono::seconds kExitBound{5};

enum class ExitRoad { kInterpreter, kCRuntime };

// Called by a transport before it first owes a peer anything (a TCP connection made, a gateway
// transfer started): registers the C road once per transport, after whatever that transport has
// made so far (the C runtime destroys what was made after a handler before it runs the handler),
// and after the logger and the network service. Never waits.
void ArmExit(Peer transport);

// The exit, on the exiting thread, holding no lock of the module's (and in the hook, not the GIL).
void RunExit(ExitRoad road);

}  // namespace zolclient
