#pragma once
// Logins once the process's exit has begun: refused, on either transport and from every road (a
// blocking login(), async_login, the login a request or a Batch makes by itself), before anything
// of them reaches a server. The exit closes the gate first of all (process_exit.h), before it ends
// any connection or session: a thread that saw anything of the exit (its request ended by the
// close of its connection) finds the gate closed. Each login looks at it where it starts, and the
// two places a login makes something (a TCP connection, tcp_drain.h; a gateway begin,
// http_gateway.h) look again under the lock the exit takes to end what was made, so one that got
// past the first look is made before the exit ends it or not at all.
//
// A refused login, and any login failing once the gate is closed, returns after
// kRefusedLoginPause: a program's reconnect loop waits through the exit's few seconds instead of
// spinning in them. A blocking login sleeps it (never on a thread other clients share); an
// awaited one completes at once and its await hands the outcome over no sooner (the event loop
// goes on meanwhile).
//
// Per process: a child forked during its parent's exit logs in as any process does.
#include <chrono>

namespace zolclient {

// last_error's text (code -1) for a login refused so, as a gateway's is then.
inline constexpr char kRefusedAtExit[] = "disconnected.";
constexpr std::chrono::milliseconds kRefusedLoginPause{200};

// The exit's first step. Never waits.
void CloseLoginsAtExit();
// The exit has begun in this process: no login goes out.
bool LoginsClosed();

}  // namespace zolclient
