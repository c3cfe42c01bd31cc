#pragma once
// A fresh interpreter state for one fuzz input: at the end every byte charged to
// it but the interned strings and their buckets must have been given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lstate.h"

namespace fuzz_docs {

class FuzzState {
 public:
  FuzzState() {
    std::memset(static_cast<void*>(&state_), 0, sizeof state_);
    ZOL_SInit(&state_);
  }
  ~FuzzState() {
    uint64_t interned = 8u * static_cast<uint64_t>(state_.strt.size);
    for (int32_t i = 0; i < state_.strt.size; ++i)
      for (TInternString* s = state_.strt.buckets[i]; s; s = s->next) interned += static_cast<uint64_t>(s->len) + 37;
    if (state_.memory != interned || state_.tables) std::abort();
    for (int32_t i = 0; i < state_.strt.size; ++i) {
      TInternString* s = state_.strt.buckets[i];
      while (s) {
        TInternString* next = s->next;
        ZOL_Free(s);
        s = next;
      }
      state_.strt.buckets[i] = nullptr;
    }
    ZOL_SFreeAll(&state_);
  }
  FuzzState(const FuzzState&) = delete;
  FuzzState& operator=(const FuzzState&) = delete;
  ZOL_State* L() { return &state_; }

 private:
  ZOL_State state_;
};

}  // namespace fuzz_docs
