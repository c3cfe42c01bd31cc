#pragma once
// What the process owes its peers beyond what its queues hold: the answers to server requests
// whose handler has returned and that are still being built (written as a stream and compressed
// on the handler's thread, which takes a second or more for a large answer). Such an answer is
// owed as one already queued: its connection or gateway session keeps its end's wind-down open
// for it (Client::owe), and the process's exit waits here, within its one bound, for the last of
// them to be handed on. What the exit's wait left being built is counted in the exit's line of
// its transport (tcp_drain.h, http_gateway.h), never dropped in silence.
//
// Per process: a forked child starts with an empty ledger. Nothing here waits but the exit.
#include <chrono>
#include <cstddef>

namespace zolclient {

enum class Peer { kTcp = 0, kGateway = 1 };

struct Ledger;

// One answer being built for peer, from its handler's return until it is handed to its
// connection or session (or dropped). Movable; counted out when released or destroyed.
class AnswerBeingBuilt {
 public:
  AnswerBeingBuilt() = default;
  explicit AnswerBeingBuilt(Peer peer);
  ~AnswerBeingBuilt() { release(); }
  AnswerBeingBuilt(AnswerBeingBuilt&& other) noexcept;
  AnswerBeingBuilt& operator=(AnswerBeingBuilt&& other) noexcept;
  AnswerBeingBuilt(const AnswerBeingBuilt&) = delete;
  AnswerBeingBuilt& operator=(const AnswerBeingBuilt&) = delete;

  bool held() const { return ledger_ != nullptr; }
  void release();

 private:
  Ledger* ledger_ = nullptr;  // the process's ledger it was counted in
  Peer peer_ = Peer::kTcp;
};

// At the process's exit: waits until no answer is being built, at most until deadline; what is
// still being built then is what the exit cut (AnswersCutAtExit). Only the first call waits.
void WaitAnswersBuiltAtExit(std::chrono::steady_clock::time_point deadline);
// The answers of peer that the exit's wait left being built (0 before that wait ended).
size_t AnswersCutAtExit(Peer peer);

}  // namespace zolclient
