/*
 * Grows and shrinks a malloc'd block through Reallocate, which sets size and capacity together;
 * resize and extend otherwise move only the size.
 */
#include "net/realloc_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

ReallocBuffer::ReallocBuffer(size_t n) {
  if (n) Reallocate(n);
}

ReallocBuffer::~ReallocBuffer() { free(ptr_); }

void ReallocBuffer::Reallocate(size_t n) {
  if (n == 0) {
    free(ptr_);
    ptr_ = nullptr;
  } else {
    // On failure realloc leaves the old block alone, so the members stay valid through the throw.
    void* p = realloc(ptr_, n);
    if (!p) throw std::bad_alloc();
    ptr_ = static_cast<unsigned char*>(p);
  }
  size_ = capacity_ = n;
}

void ReallocBuffer::resize(size_t n) {
  // With 4 MiB held, n = 2 MiB reallocates; 3 MiB only sets the size.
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

void ReallocBuffer::fit() {
  if (capacity_ > size_) Reallocate(size_);
}

unsigned char* ReallocBuffer::release() {
  unsigned char* p = ptr_;
  ptr_ = nullptr;
  size_ = capacity_ = 0;
  return p;
}

void ReallocBuffer::swap(ReallocBuffer& other) {
  std::swap(ptr_, other.ptr_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}
