#pragma once
// What one read of the binary stream may cost, as a function of the bytes it has consumed.
//
// A few bytes of the format can claim far more than they hold: cells that take no bytes, cells
// of a quick array that all point at one embedded value, keys that all fall on one table chain.
// Every reader of the format (the value reader here, and any other decoder of the same bytes)
// therefore keeps one ReadBudget for each top-level read, and:
//   - spends on it for what it makes and does: Spend(kValueCost) for each value or cell made,
//     Spend(kProbeCost * steps) for the chain steps of table and interned-string insertions,
//     Spend(bytes) for memory it allocates outside the state's counter; memory charged to the
//     state given at construction counts by itself (its growth since the read began);
//   - lets it see what was consumed: the distance its cursor has moved since the start, plus
//     Credit(n) for bytes a compact block has taken while the cursor still waits at the block's
//     start (Debit them again when the cursor moves past the block);
//   - sizes a container up front only for entries whose smallest encoding is present in the
//     input, and then Promise()s those bytes; or else within Room(). The container is charged at
//     the next spend.
// The rule: a read may spend kBase + kPerByte * consumed units. Beyond that Spend throws the
// integer exception of a malformed stream, and the read unwinds as for any malformed input; what
// it holds then is within the limit but for the one step that crossed it (at worst a table that
// doubled, old and new nodes at once).
//
// Why these figures. Cells that take no bytes are ordinary data (the writer makes them), so the
// floor alone must carry them: 200,000 nils are a 29-byte quick array and cost the value reader
// about 12 MB; 65,536 rows of {a: nil, b: nil} are 49 bytes (quick) or 23 (packed) and cost about
// 21 MB; 100,000 rows of one nil column about 11 MB; the Python decoder charges about 1.5 times
// that (its objects are larger: a row of one nil column is some 270 bytes of Python). A floor of
// 64 MiB admits all of them with room, while a hostile stream of a few hundred bytes stops at it:
// about 135 MB of peak memory and half a second of processor time at worst for the value reader
// (a million nil elements behind 1 MB of padding; a table that doubles as it crosses the limit
// holds old and new nodes), 55 MB and half a second for the Python decoder. Per consumed byte,
// sound data spends up to about 300 units (rows of one integer beside ten fields that carry no
// cells: a row table of some 1,200 bytes for every 4 bytes read); 512 covers it, and rows of
// sixty such fields (over 1,100 per byte) are refused once past the floor.
#include <algorithm>
#include <cstdint>

#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"

namespace zol_stream {

class ReadBudget {
 public:
  // One unit is one byte of memory; a value made and a chain step are priced in those units.
  static constexpr uint64_t kPerByte = 512;
  static constexpr uint64_t kBase = uint64_t(64) << 20;
  static constexpr uint64_t kValueCost = 16;
  static constexpr uint64_t kProbeCost = 128;
  static constexpr uint64_t kFreeSteps = 2;

  // cursor: the reader's position in its input (read through, never written); L: the state
  // whose memory counter the read charges, or null.
  ReadBudget(const ZOL_State* L, const uint64_t* cursor)
      : L_(L), memory0_(L ? L->memory : 0), cursor_(cursor), start_(cursor ? *cursor : 0) {}

  void Spend(uint64_t units) {
    work_ += units;
    if (Spent() > Limit()) Refuse();
  }
  // The chain steps of one insertion or lookup. A few are the normal lot of any table; a long
  // chain is what keys made to collide cost, and that is priced.
  void SpendSteps(uint64_t steps) {
    if (steps > kFreeSteps) Spend((steps - kFreeSteps) * kProbeCost);
  }
  void Credit(uint64_t bytes) { credit_ += bytes; }
  void Debit(uint64_t bytes) { credit_ -= bytes; }
  // The input up to cursor position end is held by a structure being read (its entries' smallest
  // encoding, checked to be present): it counts as consumed from now on, so the structure may be
  // sized for it up front.
  void Promise(uint64_t end) {
    if (end > promised_) promised_ = end;
  }

  uint64_t Consumed() const {
    uint64_t read = (cursor_ && *cursor_ > start_ ? *cursor_ - start_ : 0) + credit_;
    return promised_ > start_ && promised_ - start_ > read ? promised_ - start_ : read;
  }
  uint64_t Limit() const { return kPerByte * Consumed() + kBase; }
  uint64_t Spent() const { return work_ + (L_ && L_->memory > memory0_ ? L_->memory - memory0_ : 0); }
  uint64_t Room() const {
    uint64_t limit = Limit(), spent = Spent();
    return spent < limit ? limit - spent : 0;
  }

 private:
  [[noreturn]] static void Refuse() { throw int(kErrMalformed); }

  const ZOL_State* L_;
  uint64_t memory0_;
  const uint64_t* cursor_;
  uint64_t start_;
  uint64_t credit_ = 0;
  uint64_t promised_ = 0;
  uint64_t work_ = 0;
};

// Bytes of a quick block that count as consumed while the reader's position still waits at the
// block's start: the head and the cell bytes as they are passed, and pool bytes as three rising
// frontiers (row keys, column names, cells), so cells that share their bytes bring nothing more
// and the padding of a block none at all. Only a block of the read's own input credits (budget
// set): the bytes of an embedded block were counted with the cell that holds it.
struct BlockCredit {
  ReadBudget* budget = nullptr;
  uint64_t credited = 0;
  uint64_t rowKeys = 0, names = 0, cells = 0;

  void Add(uint64_t n) {
    if (budget && n) {
      budget->Credit(n);
      credited += n;
    }
  }
  // The input's bytes [start, start + len) of the pool part whose frontier is given.
  void Range(uint64_t& frontier, uint64_t start, uint64_t len) {
    if (!budget || start + len <= frontier) return;
    Add(start + len - std::max(frontier, start));
    frontier = start + len;
  }
  // From here the reader's position itself counts the block.
  void Done() {
    if (budget) budget->Debit(credited);
  }
};

}  // namespace zol_stream
