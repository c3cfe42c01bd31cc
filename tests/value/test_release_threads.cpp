// Releases running on several threads at once, each on a state of its own: a release that
// returns has released its whole tree, on its own thread, whatever the others do meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

namespace {

using ReleaseThreadsTest = zoltest::ValueTest;

// A tree of nested tables: every level holds a string, a leaf table and the next level, so a
// release defers inner tables and runs them in its loop.
void BuildTree(ZOL_State* L, TObject* root, int depth) {
  TObject* cur = root;
  for (int i = 0; i < depth; ++i) {
    Hash* h = ZOL_ForceTable(L, cur, 4);
    ZOL_SetString(L, ZOL_HashSetSZString(L, h, "v"), "text");
    ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "leaf"), 1);
    cur = ZOL_HashSetInt(L, h, 0);
  }
  ZOL_SetInt(L, cur, 1);
}

// Lets the threads start their rounds together.
class StartLine {
 public:
  explicit StartLine(int n) : left_(n) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(m_);
    if (--left_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

}  // namespace

// Four threads build and release trees of 64 levels, 3,000 times each. After every release the
// thread's own state must hold no table and no charge beyond its string table: nothing of its
// tree may be left to (or taken over by) a release on another thread.
TEST_F(ReleaseThreadsTest, ConcurrentReleasesEachFinishTheirOwnTree) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  constexpr int kDepth = 64;
  std::vector<ZOL_State> states(kThreads);
  for (auto& s : states) Init(&s);
  std::atomic<bool> failed{false};
  std::atomic<int> firstBadRound{-1};
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ZOL_State* L = &states[t];
      // Interned strings stay with their state: the charge beyond them is what a tree leaves.
      auto charge = [L] { return L->memory - zoltest::StringTableCharge(L); };
      const uint64_t base = charge();
      start.Arrive();
      for (int round = 0; round < kRounds && !failed.load(std::memory_order_relaxed); ++round) {
        TObject root;
        BuildTree(L, &root, kDepth);
        ZOL_FreeObjectContent(L, &root);
        if (L->tables != nullptr || charge() != base || root.tag != ZOL_TNIL) {
          int none = -1;
          firstBadRound.compare_exchange_strong(none, round);
          failed.store(true);
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_FALSE(failed.load()) << "a release returned with its tree not released (round " << firstBadRound.load() << ")";
  for (auto& s : states) Finish(&s);
}
