#pragma once
// The cost oracle of the document fuzz targets: one input's import may hold at its peak no more
// heap than perByte times the input plus 64 MiB (the rule the import budget keeps, with room for
// what it does not see) and take no more than 2 s of CPU (20 s under a sanitizer, which slows
// every step). An input that breaks the rule aborts, as a crash would.
//
// The peak heap is measured through the sanitizer's allocation hooks; a build without one checks
// the CPU time only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_COST_HEAP 1
#endif
#endif
#if !defined(FUZZ_COST_HEAP) && defined(__SANITIZE_ADDRESS__)
#define FUZZ_COST_HEAP 1
#endif

#ifdef FUZZ_COST_HEAP
// The sanitizer runtime's own interface (its header is not installed everywhere).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace fuzz_docs {

#ifdef FUZZ_COST_HEAP
struct HeapMeter {
  // The fuzz targets run on one thread; other threads' blocks count as well, which only errs on
  // the strict side.
  static inline uint64_t now = 0;
  static inline uint64_t peak = 0;
  static void OnMalloc(const volatile void*, size_t size) {
    now += size;
    if (now > peak) peak = now;
  }
  static void OnFree(const volatile void* p) {
    size_t size = __sanitizer_get_allocated_size(p);
    now = size < now ? now - size : 0;
  }
  static void Install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    (void)installed;
  }
};
#endif

class CostOracle {
 public:
  CostOracle(size_t inputBytes, uint64_t perByte) : limit_(perByte * inputBytes + (uint64_t(64) << 20)) {
#ifdef FUZZ_COST_HEAP
    HeapMeter::Install();
    HeapMeter::peak = HeapMeter::now;
    base_ = HeapMeter::now;
#endif
    cpu0_ = std::clock();
  }
  ~CostOracle() {
    double cpu = double(std::clock() - cpu0_) / CLOCKS_PER_SEC;
#ifdef FUZZ_COST_HEAP
    const double cpuLimit = 20.0;
    uint64_t grown = HeapMeter::peak > base_ ? HeapMeter::peak - base_ : 0;
    if (grown > limit_) {
      std::fprintf(stderr, "cost oracle: heap peak grew by %llu bytes, rule %llu\n", (unsigned long long)grown,
                   (unsigned long long)limit_);
      std::abort();
    }
#else
    const double cpuLimit = 2.0;
#endif
    if (cpu > cpuLimit) {
      std::fprintf(stderr, "cost oracle: %.2f s of CPU, rule %.0f s\n", cpu, cpuLimit);
      std::abort();
    }
  }
  CostOracle(const CostOracle&) = delete;
  CostOracle& operator=(const CostOracle&) = delete;

 private:
  uint64_t limit_;
  uint64_t base_ = 0;
  std::clock_t cpu0_;
};

}  // namespace fuzz_docs
