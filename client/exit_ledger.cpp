/*
 * Counts answers in progress for each peer under one mutex, from the construction of a token to
 * its release. At exit the calls go in order: wait, read the cut for each peer, then close.
 * Closing copies the running counts to cut, which later releases leave alone.
 */
#include "client/exit_ledger.h"

#include <condition_variable>
#include <mutex>

#include "client/fork_child.h"

namespace zolclient {

struct Ledger {
  std::mutex m;
  std::condition_variable settled;
  size_t building[2] = {0, 0};
  bool waited = false;  // the exit's wait for the answers is over
  bool closed = false;  // the exit's count is taken: cut[] holds it, and nothing more comes in
  size_t cut[2] = {0, 0};
};

namespace {

Ledger& TheLedger() { return PerProcess<Ledger>(); }

}  // namespace

namespace {

// Under the lock.
void Close(Ledger& l) {
  if (l.closed) return;
  l.closed = true;
  l.cut[0] = l.building[0];
  l.cut[1] = l.building[1];
}

}  // namespace

AnswerBeingBuilt::AnswerBeingBuilt(Peer peer) : peer_(peer) {
  Ledger& l = TheLedger();
  std::lock_guard<std::mutex> lock(l.m);
  // The token stays without a ledger, so its release subtracts nothing.
  if (l.closed) return;
  ledger_ = &l;
  ++l.building[int(peer_)];
}

AnswerBeingBuilt::AnswerBeingBuilt(AnswerBeingBuilt&& other) noexcept : ledger_(other.ledger_), peer_(other.peer_) {
  other.ledger_ = nullptr;
}

AnswerBeingBuilt& AnswerBeingBuilt::operator=(AnswerBeingBuilt&& other) noexcept {
  if (this != &other) {
    // Without this the answer held so far would stay counted, and the exit would wait out its
    // deadline.
    release();
    ledger_ = other.ledger_;
    peer_ = other.peer_;
    other.ledger_ = nullptr;
  }
  return *this;
}

bool AnswerBeingBuilt::release() {
  Ledger* l = ledger_;
  if (!l) return false;
  ledger_ = nullptr;
  bool counted;
  {
    std::lock_guard<std::mutex> lock(l->m);
    // With 3 being built at the close, the cut stays 3 while this takes building to 2 and the
    // caller gets true.
    --l->building[int(peer_)];
    // Held since before the close: it was among those counted.
    counted = l->closed;
  }
  l->settled.notify_all();
  return counted;
}

void WaitAnswersBuiltAtExit(std::chrono::steady_clock::time_point deadline) {
  Ledger& l = TheLedger();
  std::unique_lock<std::mutex> lock(l.m);
  if (l.waited) return;
  l.settled.wait_until(lock, deadline, [&l] { return l.building[0] == 0 && l.building[1] == 0; });
  // Set after a time-out too, since the counts are to be read either way.
  l.waited = true;
}

size_t AnswersCutAtExit(Peer peer) {
  Ledger& l = TheLedger();
  std::lock_guard<std::mutex> lock(l.m);
  if (!l.waited) return 0;
  Close(l);
  return l.cut[int(peer)];
}

void CloseAnswersAtExit() {
  Ledger& l = TheLedger();
  std::lock_guard<std::mutex> lock(l.m);
  Close(l);
}

}  // namespace zolclient
