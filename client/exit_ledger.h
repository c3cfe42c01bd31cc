#pragma once
// What the process owes its peers beyond what its queues hold: the answers to server requests
// whose handler has returned and that are still being built (written as a stream and compressed
// on the handler's thread, which takes a second or more for a large answer). Such an answer is
// owed as one already queued: its connection or gateway session keeps its end's wind-down open
// for it (Client::owe), and the process's exit waits here, within its one bound, for the last of
// them to be handed on. What the exit's wait left being built is counted in the exit's line of
// its transport (tcp_drain.h, http_gateway.h), never dropped in silence.
//
// Every answer is here from its handler's return until it is handed on or dropped, also one whose
// connection or session was gone by then (owed to nobody: dropped once built). The exit closes the
// count once, when the first of its lines reads it, after every wait: an answer being built then is
// counted there and told nowhere else (release says so), and no answer comes in afterwards (its
// handler is abandoned as one still running is: handler_thread.h). So each is told once.
//
// Per process: a forked child starts with an empty ledger. Nothing here waits but the exit.
#include <chrono>
#include <cstddef>

namespace zolclient {

enum class Peer { kTcp = 0, kGateway = 1 };

struct Ledger;

// One answer being built for peer, from its handler's return until it is handed to its
// connection or session (or dropped). Movable; counted out when released or destroyed. Made
// empty (not held) once the exit has closed its count.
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
  // Counted out; true when the exit's count had it (its line told it: nothing else may).
  bool release();

 private:
  Ledger* ledger_ = nullptr;  // the process's ledger it was counted in
  Peer peer_ = Peer::kTcp;
};

// At the process's exit: waits until no answer is being built, at most until deadline. Only the
// first call waits.
void WaitAnswersBuiltAtExit(std::chrono::steady_clock::time_point deadline);
// The answers of peer still being built when the exit's waits were over (0 before the wait above
// ended). The first call closes the count for both peers.
size_t AnswersCutAtExit(Peer peer);
// Closes the count if no line has (the exit's road, once its lines are written).
void CloseAnswersAtExit();

}  // namespace zolclient
