#include "runtime/base/huge_pages.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/base/sanitizer.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zol {

void AdviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!p || bytes < kHugePagesFrom) return;
  const uintptr_t huge = uintptr_t(2) << 20;
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Blocks are mappings of their own where the system advises huge pages, except under the address
// sanitizer, which sees overruns only in the C heap.
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(ZOL_ASAN)
#define ZOL_MAP_HUGE 1
#endif

#ifdef ZOL_MAP_HUGE
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHuge = size_t(2) << 20;

size_t MappedLength(size_t bytes) {
  const size_t pages = (bytes + kPage - 1) & ~(kPage - 1);
  const size_t huge = (pages + kHuge - 1) & ~(kHuge - 1);
  return huge - pages <= pages / 8 ? huge : pages;
}

}  // namespace
#endif

void* MapHuge(size_t bytes) {
#ifdef ZOL_MAP_HUGE
  if (bytes < kHugePagesFrom || bytes > SIZE_MAX / 4) return nullptr;
  const size_t length = MappedLength(bytes);
  // Mapped with room to slide to a boundary; what lies outside the aligned block goes back.
  const size_t room = length + kHuge - kPage;
  void* raw = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (lo + kHuge - 1) & ~(kHuge - 1);
  if (at > lo) munmap(raw, at - lo);
  const uintptr_t end = lo + room;
  if (end > at + length) munmap(reinterpret_cast<void*>(at + length), end - (at + length));
  madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
#else
  return bytes >= kHugePagesFrom ? std::malloc(bytes) : nullptr;
#endif
}

void UnmapHuge(void* p, size_t bytes) {
  if (!p) return;
#ifdef ZOL_MAP_HUGE
  munmap(p, MappedLength(bytes));
#else
  (void)bytes;
  std::free(p);
#endif
}

}  // namespace zol
