#pragma once
// Growable byte buffer over malloc/realloc, never zero-filled by itself.
//
// resize(n) keeps the allocation when n fits, unless the capacity is at least
// 1 MiB and at least twice n: then (and whenever n exceeds the capacity) the
// bytes are reallocated to exactly n. So a read buffer grows to the largest
// frame seen and gives memory back after a large frame. extend(n) only grows.
#include <cstddef>
#include <cstdint>

class ReallocBuffer {
 public:
  ReallocBuffer() = default;
  // n bytes allocated (size = capacity = n); std::bad_alloc when that fails.
  explicit ReallocBuffer(size_t n);
  ~ReallocBuffer();
  ReallocBuffer(const ReallocBuffer&) = delete;
  ReallocBuffer& operator=(const ReallocBuffer&) = delete;

  static constexpr uint64_t kShrinkCapacity = 1u << 20;

  // Contents are kept up to the smaller size; std::bad_alloc when a
  // reallocation fails. A size of 0 never fails.
  void resize(size_t n);
  void extend(size_t n);
  void clear() { resize(0); }
  // Gives the block back to exactly the size (a shrink in place for a large one).
  void fit();
  // Hands the block (malloc'd, to be free()d) to the caller; the buffer is empty after.
  unsigned char* release();
  void swap(ReallocBuffer& other);

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  unsigned char* getPtr() const { return ptr_; }
  unsigned char* operator[](size_t i) { return ptr_ + i; }
  const unsigned char* operator[](size_t i) const { return ptr_ + i; }

 private:
  void Reallocate(size_t n);

  unsigned char* ptr_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};
