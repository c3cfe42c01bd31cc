#pragma once
// A growable array of pointers whose buffer comes from ZOL_Malloc, so it can
// be handed to a C caller who frees it with ZOL_Free.
#include <cstdint>
#include <cstring>

#include "runtime/base/alloc.h"

template <typename T>
class DynArray {
 public:
  explicit DynArray(bool zeroFill = false) : zeroFill_(zeroFill) {}
  virtual ~DynArray() { ZOL_Free(buffer_); }
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;

  // Appends one slot and returns it: 512 bytes at first, then doubling.
  T& operator++() {
    uint64_t need = (count_ + 1) * sizeof(T);
    if (need > capacity_) {
      uint64_t old = capacity_;
      uint64_t cap = capacity_ ? capacity_ * 2 : 512;
      while (cap < need) cap *= 2;
      void* nb = ZOL_Realloc2(buffer_, cap);
      if (!nb) throw 1;
      buffer_ = static_cast<T*>(nb);
      if (zeroFill_) memset(reinterpret_cast<char*>(buffer_) + old, 0, cap - old);
      capacity_ = cap;
      sizeChanged(old, cap);
    }
    return buffer_[count_++];
  }
  void push(const T& x) { ++(*this) = x; }

  T* data() const { return buffer_; }
  uint64_t count() const { return count_; }
  T& operator[](uint64_t i) const { return buffer_[i]; }

  // Hands the buffer to the caller (null when nothing was appended).
  T* release() {
    T* p = buffer_;
    buffer_ = nullptr;
    count_ = capacity_ = 0;
    return p;
  }

 protected:
  virtual void sizeChanged(uint64_t /*oldBytes*/, uint64_t /*newBytes*/) {}

 private:
  uint64_t capacity_ = 0;  // bytes
  uint64_t count_ = 0;
  T* buffer_ = nullptr;
  bool zeroFill_;
};
