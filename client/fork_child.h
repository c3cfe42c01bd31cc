#pragma once
// Which side of a fork() this process is on. A child made by fork() has only the thread that
// forked: the "io", handler and gateway threads of its parent are not there, and a lock one of
// them held stays held. So each holder of such threads forgets them in the child (a handler of
// its own, registered with pthread_atfork, runs there before anything else) and starts afresh;
// nothing in the child joins, waits for or locks what the parent's threads had.
//
// What the parent's clients own in a child (their connection, gateway session and operations)
// is the parent's: a client made before the fork is unusable there, and nothing of it is sent,
// closed down or waited for (see Client::forked_off); the child's copies of the parent's
// connection sockets are closed at the fork (net/fork_sockets.h). A thread of the parent's that
// forked (a handler that called fork) goes on in the child as its only thread, and returns to
// nothing of the parent's (handler_thread.h).
#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace zolclient {

// 0 in the process that loaded the module; one more in each child made by fork() since.
uint64_t ForkGeneration();

// Why a client, or a request, made before the fork does nothing in the child.
inline constexpr char kForkedOff[] = "client made before the process forked: make a new Client in this process";

// The process's one T, made at first use and made anew in a forked child. The one it replaces is
// never destroyed: the parent's threads may still reach it there, and in the child a lock of it
// may be held by a thread that is gone.
template <class T>
T& PerProcess() {
  static std::atomic<T*> current{nullptr};
  static const bool made = [] {
    current.store(new T);
    pthread_atfork(nullptr, nullptr, [] { current.store(new T); });
    return true;
  }();
  (void)made;
  return *current.load();
}

}  // namespace zolclient
