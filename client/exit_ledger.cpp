#include "client/exit_ledger.h"

#include <condition_variable>
#include <mutex>

#include "client/fork_child.h"

namespace zolclient {

struct Ledger {
  std::mutex m;
  std::condition_variable settled;
  size_t building[2] = {0, 0};
  bool waited = false;  // the exit's wait is over: cut[] holds what it left
  size_t cut[2] = {0, 0};
};

namespace {

Ledger& TheLedger() { return PerProcess<Ledger>(); }

}  // namespace

AnswerBeingBuilt::AnswerBeingBuilt(Peer peer) : ledger_(&TheLedger()), peer_(peer) {
  std::lock_guard<std::mutex> lock(ledger_->m);
  ++ledger_->building[int(peer_)];
}

AnswerBeingBuilt::AnswerBeingBuilt(AnswerBeingBuilt&& other) noexcept : ledger_(other.ledger_), peer_(other.peer_) {
  other.ledger_ = nullptr;
}

AnswerBeingBuilt& AnswerBeingBuilt::operator=(AnswerBeingBuilt&& other) noexcept {
  if (this != &other) {
    release();
    ledger_ = other.ledger_;
    peer_ = other.peer_;
    other.ledger_ = nullptr;
  }
  return *this;
}

void AnswerBeingBuilt::release() {
  Ledger* l = ledger_;
  if (!l) return;
  ledger_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(l->m);
    --l->building[int(peer_)];
  }
  l->settled.notify_all();
}

void WaitAnswersBuiltAtExit(std::chrono::steady_clock::time_point deadline) {
  Ledger& l = TheLedger();
  std::unique_lock<std::mutex> lock(l.m);
  if (l.waited) return;
  l.settled.wait_until(lock, deadline, [&l] { return l.building[0] == 0 && l.building[1] == 0; });
  l.waited = true;
  l.cut[0] = l.building[0];
  l.cut[1] = l.building[1];
}

size_t AnswersCutAtExit(Peer peer) {
  Ledger& l = TheLedger();
  std::lock_guard<std::mutex> lock(l.m);
  return l.cut[int(peer)];
}

}  // namespace zolclient
