// The size-class pools under ZOL_Malloc: every size up to the largest block,
// release in any order and from any thread, moves across classes, segments
// given back, fork, and (under the address sanitizer) the poisoned bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/base/alloc_pool.h"
#include "support/child.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_TEST_ASAN 1
#endif

namespace {

namespace pool = zol::pool;

// The byte pattern of block number id at offset i.
inline uint8_t Pat(size_t id, size_t i) { return uint8_t(id * 131 + i * 7 + 1); }
void Fill(void* p, size_t n, size_t id) {
  for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = Pat(id, i);
}
bool Holds(const void* p, size_t n, size_t id) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const uint8_t*>(p)[i] != Pat(id, i)) return false;
  return true;
}

TEST(AllocPool, EverySizeUpToTheLargestBlock) {
  size_t prev = 0;
  std::vector<std::pair<void*, size_t>> live;
  for (size_t n = 1; n <= pool::kMaxBlock; ++n) {
    void* p = pool::Alloc(n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_TRUE(pool::Owns(p)) << n;
    EXPECT_EQ(uintptr_t(p) % 16, 0u) << n;
    const size_t b = pool::BlockSize(p);
    EXPECT_GE(b, n);
    EXPECT_GE(b, prev) << "block sizes grow with the request, at " << n;
    EXPECT_LE(b, n + n / 4 + 16) << "a block wastes at most a quarter, at " << n;
    prev = b;
    Fill(p, n, n);
    live.push_back({p, n});
  }
  EXPECT_EQ(pool::Alloc(0), nullptr);
  EXPECT_EQ(pool::Alloc(pool::kMaxBlock + 1), nullptr);
  for (auto& [p, n] : live) {
    EXPECT_TRUE(Holds(p, n, n)) << n;
    pool::Free(p);
  }
}

// Blocks taken one after another lie one after another, as from the C library's heap, so that
// a table built row by row is read back in address order. A fresh thread's bins; the pairs that
// descend are the steps between slabs and blocks that earlier tests freed into a slab's list.
TEST(AllocPool, BlocksTakenInTurnLieInAddressOrder) {
  for (size_t n : {size_t(48), size_t(448), size_t(2000)}) {
    size_t ascending = 0;
    const size_t count = 4000;
    std::thread([&] {
      std::vector<void*> v;
      for (size_t i = 0; i < count; ++i) v.push_back(pool::Alloc(n));
      for (size_t i = 1; i < count; ++i) ascending += v[i] > v[i - 1];
      for (void* p : v) pool::Free(p);
    }).join();
    EXPECT_GE(ascending, count * 9 / 10) << n;
  }
}

TEST(AllocPool, OnlyItsOwnSegmentsAreOwned) {
  int local = 0;
  static int global = 0;
  void* heap = std::malloc(64);
  EXPECT_FALSE(pool::Owns(&local));
  EXPECT_FALSE(pool::Owns(&global));
  EXPECT_FALSE(pool::Owns(heap));
  EXPECT_FALSE(pool::Owns(nullptr));
  EXPECT_FALSE(pool::Owns(reinterpret_cast<void*>(~uintptr_t(0) - 15)));
  std::free(heap);
}

TEST(AllocPool, FreeInAnyOrder) {
  std::mt19937 rng(38);
  struct Block {
    void* p;
    size_t n, id;
  };
  std::vector<Block> live;
  for (size_t id = 0; id < 60000; ++id) {
    const size_t n = 1 + rng() % (rng() % 4 ? 256 : pool::kMaxBlock);
    void* p = pool::Alloc(n);
    ASSERT_NE(p, nullptr);
    Fill(p, n, id);
    live.push_back({p, n, id});
    if (rng() % 3 == 0) {  // free one at random meanwhile
      const size_t k = rng() % live.size();
      ASSERT_TRUE(Holds(live[k].p, live[k].n, live[k].id));
      pool::Free(live[k].p);
      live[k] = live.back();
      live.pop_back();
    }
  }
  std::shuffle(live.begin(), live.end(), rng);
  for (const Block& b : live) {
    ASSERT_TRUE(Holds(b.p, b.n, b.id)) << b.n;
    pool::Free(b.p);
  }
}

// Blocks made on one thread and released on another, with each thread's free
// blocks handed back when it ends.
TEST(AllocPool, ThreadsHandBlocksToEachOther) {
  constexpr int kThreads = 8, kRounds = 20000;
  std::mutex mu;
  std::vector<std::pair<void*, size_t>> shared;  // (block, id): any thread may take it
  std::atomic<int> bad{0};
  auto work = [&](int t) {
    std::mt19937 rng(t);
    for (int r = 0; r < kRounds; ++r) {
      const size_t id = size_t(t) * kRounds + size_t(r);
      const size_t n = 1 + id % 1500;
      void* p = pool::Alloc(n);
      if (!p) {
        ++bad;
        continue;
      }
      Fill(p, std::min<size_t>(n, 64), id);
      std::pair<void*, size_t> other{nullptr, 0};
      {
        std::lock_guard<std::mutex> lk(mu);
        shared.push_back({p, id});
        if (rng() % 2) {
          const size_t k = rng() % shared.size();
          other = shared[k];
          shared[k] = shared.back();
          shared.pop_back();
        }
      }
      if (other.first) {
        if (!Holds(other.first, std::min<size_t>(1 + other.second % 1500, 64), other.second)) ++bad;
        pool::Free(other.first);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  std::thread([&] {
    for (auto& [p, id] : shared) {
      if (!Holds(p, std::min<size_t>(1 + id % 1500, 64), id)) ++bad;
      pool::Free(p);
    }
  }).join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(AllocPool, SegmentsGoBackOnceEmpty) {
  const size_t before = pool::MappedBytes();
  std::vector<void*> blocks;
  for (int i = 0; i < 150000; ++i) blocks.push_back(pool::Alloc(704));  // about 100 MiB of node vectors
  EXPECT_GE(pool::MappedBytes(), size_t(100) << 20);
  std::reverse(blocks.begin(), blocks.end());
  for (void* p : blocks) pool::Free(p);
  EXPECT_GE(pool::MappedBytes(), size_t(100) << 20) << "kept a while for the next burst";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // Any slab made or emptied afterwards gives back what stayed empty meanwhile.
  std::vector<void*> more;
  for (int i = 0; i < 100; ++i) more.push_back(pool::Alloc(3000));
  for (void* p : more) pool::Free(p);
  EXPECT_LE(pool::MappedBytes(), before + (size_t(8) << 22)) << "at most the kept segments stay mapped";
}

// What ZOL_Malloc hands out, grown and shrunk across classes and out of the
// pools, keeps its bytes; ZOL_Free takes blocks of either kind.
TEST(AllocPool, ReallocAcrossClasses) {
  char* p = static_cast<char*>(ZOL_Malloc(10));
  ASSERT_NE(p, nullptr);
  Fill(p, 10, 1);
  const size_t sizes[] = {16, 17, 100, 257, 4096, 4097, 20000, 3000, 40, 1};
  size_t have = 10;
  for (size_t n : sizes) {
    p = static_cast<char*>(ZOL_Realloc2(p, n));
    ASSERT_NE(p, nullptr) << n;
    const size_t keep = std::min(have, n);
    EXPECT_TRUE(Holds(p, keep, 1)) << n;
    Fill(p, n, 1);
    have = n;
  }
  ZOL_Free(p);
  char* s = ZOL_Strdup("short text");
  EXPECT_STREQ(s, "short text");
  ZOL_Free(s);
  void* big = ZOL_Malloc(pool::kMaxBlock + 1);
  EXPECT_FALSE(pool::Owns(big));
  ZOL_Free(big);
#ifndef POOL_TEST_ASAN
  void* small = ZOL_Malloc(pool::kMaxBlock);
  EXPECT_TRUE(pool::Owns(small)) << "small blocks come from the pools";
  ZOL_Free(small);
#endif
}

// A child of fork() made while other threads allocate finds no lock held.
TEST(AllocPool, ForkWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        void* a = pool::Alloc(48);
        void* b = pool::Alloc(700);
        pool::Free(a);
        pool::Free(b);
      }
    });
  for (int i = 0; i < 5; ++i) {
    zoltest::ChildResult r = zoltest::RunInChild(
        [] {
          std::vector<void*> v;
          for (int k = 0; k < 5000; ++k) v.push_back(pool::Alloc(1 + k % 3000));
          for (void* p : v) pool::Free(p);
          return 0;
        },
        20);
    EXPECT_TRUE(r.Exited(0)) << "round " << i;
  }
  stop = true;
  for (auto& th : threads) th.join();
}

#ifdef POOL_TEST_ASAN
TEST(AllocPool, BytesBeyondTheRequestAndFreeBlocksArePoisoned) {
  for (size_t n : {1, 15, 16, 17, 100, 704, 4095}) {
    char* p = static_cast<char*>(pool::Alloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(p + n - 1)) << n;
    if (n < pool::BlockSize(p)) { EXPECT_TRUE(__asan_address_is_poisoned(p + n)) << n; }
    EXPECT_EQ(pool::Readable(p), n);
    pool::Free(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p)) << n;
  }
}

TEST(AllocPoolDeathTest, DoubleFreeIsCaught) {
  EXPECT_DEATH(
      {
        void* p = pool::Alloc(32);
        pool::Free(p);
        pool::Free(p);
      },
      "double free");
}
#endif

}  // namespace
