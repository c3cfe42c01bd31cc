// TStream: the growable byte buffer of the binary stream.
#include <cstring>

#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

namespace zol_stream {
namespace {
thread_local uint64_t tlGrowWanted = 0;
thread_local uint64_t tlGrowSize = 0;
}  // namespace

uint64_t LastGrowWanted() { return tlGrowWanted; }
uint64_t LastGrowSize() { return tlGrowSize; }

void MakeView(TStream& s, const void* buf, uint64_t size) {
  if (s.ownsData && s.data) ZOL_Free(s.data);
  s.data = static_cast<unsigned char*>(const_cast<void*>(buf));
  s.size = buf ? size : 0;
  s.capacity = 0;
  s.position = 0;
  s.ownsData = 0;
}
}  // namespace zol_stream

TStream::TStream() : data(nullptr), size(0), capacity(0), position(0), lastObjType(0), ownsData(1) {}

TStream::~TStream() {
  if (data && ownsData) ZOL_Free(data);
}

void TStream::Clear() {
  if (data && ownsData) ZOL_Free(data);
  data = nullptr;
  size = capacity = position = 0;
  ownsData = 1;
}

// Makes room for n bytes at position. On failure the stream is left empty and
// consistent (no dangling capacity), and 255 is thrown.
void TStream::Grow(uint64_t n) {
  const uint64_t limit = uint64_t(1) << 63;
  if (!ownsData) {
    // A view is only read; writing into foreign bytes is refused.
    zol_stream::tlGrowWanted = position + n;
    zol_stream::tlGrowSize = size;
    throw int(zol_stream::kErrNoMemory);
  }
  if (n > limit || position > limit - n) {
    zol_stream::tlGrowWanted = n > limit ? n : position + n;
    zol_stream::tlGrowSize = size;
    throw int(zol_stream::kErrNoMemory);
  }
  uint64_t needed = position + n;
  if (needed <= capacity) return;
  uint64_t cap = capacity ? capacity : 256;
  while (needed > cap) cap <<= 1;  // needed <= 2^63, so cap stops at 2^63 at most
  unsigned char* p = static_cast<unsigned char*>(ZOL_ReallocNoLeak(data, cap));
  if (!p) {
    // The old block is gone with the failed reallocation.
    zol_stream::tlGrowWanted = cap;
    zol_stream::tlGrowSize = size;
    data = nullptr;
    size = capacity = position = 0;
    throw int(zol_stream::kErrNoMemory);
  }
  data = p;
  capacity = cap;
}

void TStream::Write(char c) {
  Grow(1);
  data[position++] = static_cast<unsigned char>(c);
  if (position > size) size = position;
}

void TStream::Write(const void* p, unsigned long n) {
  if (n == 0) return;
  Grow(n);
  std::memcpy(data + position, p, n);
  position += n;
  if (position > size) size = position;
}

void TStream::Append(unsigned long n) {
  if (n == 0) return;
  Grow(n);
  position += n;
  if (position > size) size = position;
}

void TStream::ExpandSize(unsigned long n) {
  if (n == 0) return;
  Grow(n);
}

void TStream::SetSize(unsigned long n) {
  if (!ownsData) {
    // Shrinking a view never touches the foreign bytes.
    if (n > size) throw int(zol_stream::kErrNoMemory);
    size = n;
    if (position > n) position = n;
    return;
  }
  if (n > capacity) {
    uint64_t savePos = position;
    position = 0;  // grow for n bytes in all
    Grow(n);
    position = savePos;
  } else if (n < capacity / 2) {
    uint64_t half = capacity / 2;
    // Keep the old buffer when halving fails: it is still usable.
    void* p = ZOL_Realloc2(data, half);
    if (p || half == 0) {
      data = static_cast<unsigned char*>(p);
      capacity = half;
    }
  }
  size = n;
  if (position > n) position = n;
}

unsigned long TStream::Read(void* p, unsigned long n) {
  uint64_t left = size > position ? size - position : 0;
  uint64_t k = n < left ? n : left;
  if (k == 0) return 0;
  std::memcpy(p, data + position, k);
  position += k;
  return k;
}
