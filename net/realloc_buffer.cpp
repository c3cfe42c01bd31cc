#include "net/realloc_buffer.h"

#include <cstdlib>
#include <new>

ReallocBuffer::ReallocBuffer(size_t n) {
  if (n) Reallocate(n);
}

ReallocBuffer::~ReallocBuffer() { free(ptr_); }

void ReallocBuffer::Reallocate(size_t n) {
  if (n == 0) {
    free(ptr_);
    ptr_ = nullptr;
  } else {
    void* p = realloc(ptr_, n);
    if (!p) throw std::bad_alloc();
    ptr_ = static_cast<unsigned char*>(p);
  }
  size_ = capacity_ = n;
}

void ReallocBuffer::resize(size_t n) {
  const bool shrink = capacity_ >= kShrinkCapacity && capacity_ >= 2 * uint64_t(n);
  if (n <= capacity_ && !shrink)
    size_ = n;
  else
    Reallocate(n);
}

void ReallocBuffer::extend(size_t n) {
  if (n > capacity_) Reallocate(n);
  size_ = n;
}
