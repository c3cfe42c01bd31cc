// Interpreter states: the error path, interned strings and their table, the
// lock guard and the per-thread state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

namespace {

using zoltest::ValueTest;

// The hash written out a second time from its description, as an oracle.
uint32_t ReferenceHash(const std::string& s) {
  // The hash starts from the length. For "abc" it runs 3, then 3 ^ (96 + 97) = 194, then 194 ^
  // (6208 + 98) = 6240, then 6240 ^ (199680 + 99) = 201731.
  uint32_t h = (uint32_t)s.size();
  // The step is the length divided by 32 and made odd: 1 up to 63 bytes, 3 for 64 and for 100
  // bytes.
  size_t step = (s.size() >> 5) | 1;
  size_t pos = 0;
  // The step is taken from the remaining length while the position moves by one byte, so it sets
  // how many leading bytes are read and does not skip between them. With 100 bytes and step 3
  // there are 33 rounds.
  for (size_t left = s.size(); left >= step; left -= step) h = h ^ ((h << 5) + (uint32_t)(unsigned char)s[pos++]);
  return h;
}

TEST(StringHash, Examples) {
  EXPECT_EQ(zol::StringHash("abc", 3), 201731u);
  EXPECT_EQ(zol::StringHash("abc", 3) & 63, 3u);
  EXPECT_EQ(zol::StringHash("", 0), 0u);
  // High bytes are read unsigned.
  EXPECT_EQ(zol::StringHash("\xD6\xD0", 2), ReferenceHash("\xD6\xD0"));
  // The lengths surround 32 and 64, where the shifted length changes and the step goes from 1 to
  // 3.
  for (size_t n : {1u, 31u, 32u, 63u, 64u, 65u, 100u, 1000u, 5000u}) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (char)('a' + (i * 7) % 26);
    EXPECT_EQ(zol::StringHash(s.data(), s.size()), ReferenceHash(s)) << n;
  }
}

TEST(StringHash, LongTextsHashOnlyTheirHead) {
  // 100 bytes: step 3, so only the first 33 bytes enter the hash.
  std::string a(100, 'x'), b(100, 'x');
  b[50] = 'y';
  EXPECT_EQ(zol::StringHash(a.data(), 100), zol::StringHash(b.data(), 100));
  std::string c = a;
  // Byte 10 lies within the 33 bytes that are read, so this change must alter the hash, unlike the
  // one at byte 50.
  c[10] = 'y';
  EXPECT_NE(zol::StringHash(a.data(), 100), zol::StringHash(c.data(), 100));
}

using StateTest = ValueTest;

TEST_F(StateTest, InitCharges64Buckets) {
  EXPECT_EQ(L->strt.size, 64);
  EXPECT_EQ(L->strt.count, 0);
  // 64 bucket pointers of 8 bytes each. The locks stay null until ZOL_SetLockForL creates them.
  EXPECT_EQ(L->memory, 512u);
  EXPECT_EQ(L->mutex, nullptr);
  EXPECT_EQ(L->rwlock, nullptr);
}

TEST_F(StateTest, InternOnce) {
  uint64_t m0 = L->memory;
  TInternString* a = ZOL_SNew(L, "hello");
  TInternString* b = ZOL_SNewLstr(L, "hello world", 5);
  EXPECT_EQ(a, b);
  EXPECT_EQ(L->strt.count, 1);
  // Two requests for the same text are charged once: its 5 characters plus a fixed 37 bytes for
  // each interned string.
  EXPECT_EQ(L->memory, m0 + 5 + 37);
  EXPECT_EQ(a->len, 5);
  EXPECT_EQ(a->owner, L);
  EXPECT_EQ(a->hash, zol::StringHash("hello", 5));
  EXPECT_STREQ(a->text, "hello");
  EXPECT_EQ(a->mark, 0);
  uint32_t h = 0;
  // ZOL_SGetLstr looks a text up without interning it. It hands the hash back through its last
  // argument and returns null when the text is unknown.
  EXPECT_EQ(ZOL_SGetLstr(L, "hello", 5, &h), a);
  EXPECT_EQ(h, a->hash);
  EXPECT_EQ(ZOL_SGetLstr(L, "hellO", 5, &h), nullptr);
  // Embedded NUL bytes are part of the text.
  TInternString* z = ZOL_SNewLstr(L, "a\0b", 3);
  EXPECT_NE(z, ZOL_SNewLstr(L, "a\0c", 3));
  EXPECT_EQ(z, ZOL_SNewLstr(L, "a\0b", 3));
  ZOL_SFree(L, a);  // does nothing
  EXPECT_STREQ(a->text, "hello");
}

TEST_F(StateTest, LongTextsWithEqualHashStayDistinct) {
  std::string a(100, 'x'), b(100, 'x');
  b[50] = 'y';
  TInternString* ta = ZOL_SNewLstr(L, a.data(), a.size());
  TInternString* tb = ZOL_SNewLstr(L, b.data(), b.size());
  EXPECT_NE(ta, tb);
  EXPECT_EQ(ta->hash, tb->hash);
  // Both strings sit in the same bucket under the same hash, so this finds the right one only if
  // the lookup compares the text too.
  EXPECT_EQ(ZOL_SNewLstr(L, b.data(), b.size()), tb);
}

TEST_F(StateTest, GrowthAtThe65thString) {
  std::vector<TInternString*> s;
  for (int i = 0; i < 64; ++i) s.push_back(ZOL_SNew(L, ("k" + std::to_string(i)).c_str()));
  EXPECT_EQ(L->strt.size, 64);
  uint64_t before = L->memory;
  TInternString* t = ZOL_SNew(L, "k64");
  EXPECT_EQ(L->strt.size, 128);
  // The growth from 64 to 128 buckets adds 64 pointers, 512 bytes, and the new string adds 3
  // characters plus the fixed 37.
  EXPECT_EQ(L->memory, before + 512 + 3 + 37);
  // Every string sits in the bucket of its hash after the resize.
  for (int32_t i = 0; i < L->strt.size; ++i)
    for (TInternString* x = L->strt.buckets[i]; x; x = +x->next) EXPECT_EQ((int32_t)(x->hash & 127), i);
  // Growing relinks the existing strings and does not copy them, so pointers taken before the
  // resize remain valid.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ZOL_SNew(L, ("k" + std::to_string(i)).c_str()), s[i]);
  EXPECT_EQ(ZOL_SNew(L, "k64"), t);
}

TEST_F(StateTest, ResizeMovesNewestFirstAndCharges) {
  // Two strings in one bucket: after a resize to the same size the walk from
  // head to tail pushes each at the head again, reversing the chain.
  std::vector<std::string> same;
  // Searches for two texts that fall into bucket 5 of 64. The upper bound ends the loop if the
  // hash were ever broken, and the assertion after it reports that.
  for (int i = 0; same.size() < 2 && i < 100000; ++i) {
    std::string s = "s" + std::to_string(i);
    if ((zol::StringHash(s.data(), s.size()) & 63) == 5) same.push_back(s);
  }
  ASSERT_EQ(same.size(), 2u);
  TInternString* first = ZOL_SNew(L, same[0].c_str());
  TInternString* second = ZOL_SNew(L, same[1].c_str());
  // A new string is linked in at the head of its bucket, so the second one comes before the first.
  EXPECT_EQ(L->strt.buckets[5], second);
  uint64_t m = L->memory;
  ZOL_SResize(L, &L->strt, 64);
  EXPECT_EQ(L->strt.buckets[5], first);
  EXPECT_EQ(+first->next, second);
  EXPECT_EQ(L->memory, m);
  ZOL_SResize(L, &L->strt, 256);
  EXPECT_EQ(L->strt.size, 256);
  // 256 - 64 = 192 more pointers of 8 bytes. The resize to an equal size above charged nothing.
  EXPECT_EQ(L->memory, m + 192 * 8);
  EXPECT_EQ(ZOL_SNew(L, same[0].c_str()), first);
}

TEST_F(StateTest, ErrorWithoutHookPrintsAndThrows5) {
  testing::internal::CaptureStderr();
  try {
    zolp_error(L, "bad thing");
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 5);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: bad thing\n");
  testing::internal::CaptureStderr();
  // A null message prints nothing but still throws, so the caller's flow is broken off either way.
  EXPECT_THROW(zolp_error(L, nullptr), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StateTest, ErrorWithHookReturnsItsAnswer) {
  UseHook();
  hookResult_ = 1234;
  testing::internal::CaptureStderr();
  // With a hook, zolp_error returns the hook's answer and throws nothing. Code that calls it must
  // therefore be able to continue after the call.
  EXPECT_EQ(zolp_error(L, "soft"), 1234u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "soft");
}

TEST_F(StateTest, GuardWithoutLocksTakesNothing) {
  {
    zol::TGuardForL a(L, zol::lgsWrite);
    zol::TGuardForL b(L, zol::lgsWrite);  // would deadlock if anything were taken
    zol::TGuardForL c(L, zol::lgsRead);
    zol::TGuardForL d(L, zol::lgsMutex);
  }
  SUCCEED();
}

TEST_F(StateTest, GuardWithLocks) {
  ZOL_SetLockForL(L);
  pthread_rwlock_t* rw = L->rwlock;
  ASSERT_NE(rw, nullptr);
  ASSERT_NE(L->mutex, nullptr);
  ZOL_SetLockForL(L);
  EXPECT_EQ(L->rwlock, rw) << "a second call changes nothing";
  {
    zol::TGuardForL g(L, zol::lgsWrite);
    // The lock is probed from a second thread, so the result shows exclusion between threads and
    // not how a lock treats its own holder.
    std::thread t([&] { EXPECT_EQ(pthread_rwlock_tryrdlock(rw), EBUSY); });
    t.join();
    // Taking the write lock again in the same thread reports a deadlock.
    EXPECT_THROW(zol::TGuardForL again(L, zol::lgsWrite), std::system_error);
  }
  {
    zol::TGuardForL g(L, zol::lgsRead);
    std::thread t([&] {
      EXPECT_EQ(pthread_rwlock_tryrdlock(rw), 0);
      pthread_rwlock_unlock(rw);
      // A read guard lets another reader in but keeps a writer out.
      EXPECT_EQ(pthread_rwlock_trywrlock(rw), EBUSY);
    });
    t.join();
  }
  {
    zol::TGuardForL g(L, zol::lgsMutex);
    std::thread t([&] { EXPECT_EQ(pthread_mutex_trylock(L->mutex), EBUSY); });
    t.join();
  }
  // Getting the write lock shows that the guards above, including the one whose second acquisition
  // threw, have left nothing locked.
  EXPECT_EQ(pthread_rwlock_trywrlock(rw), 0);
  pthread_rwlock_unlock(rw);
}

TEST_F(StateTest, SharedStateInternsEachTextOnce) {
  ZOL_SetLockForL(L);
  constexpr int kThreads = 8, kTexts = 2000;
  std::vector<std::vector<TInternString*>> got(kThreads, std::vector<TInternString*>(kTexts));
  std::atomic<int> go{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      // Holds the threads until all have been started, so that they intern at the same time and
      // really compete for the table.
      while (!go.load()) {
      }
      for (int i = 0; i < kTexts; ++i) {
        // 7 and 2000 share no factor, so each thread visits each text exactly once, beginning 13
        // texts apart from its neighbour. Each thread writes its own row of got, which therefore
        // needs no lock.
        int k = (i * 7 + t * 13) % kTexts;  // different orders per thread
        got[t][k] = ZOL_SNew(L, ("text-" + std::to_string(k)).c_str());
      }
    });
  go = 1;
  for (auto& t : ts) t.join();
  EXPECT_EQ(L->strt.count, kTexts);
  for (int i = 0; i < kTexts; ++i)
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][i], got[0][i]) << i;
  std::set<TInternString*> distinct(got[0].begin(), got[0].end());
  EXPECT_EQ(distinct.size(), (size_t)kTexts);
}

TEST_F(StateTest, AddHashToLLinksNewestFirst) {
  TObject a, b;
  ZOL_ForceTable(L, &a, 4);
  ZOL_ForceTable(L, &b, 4);
  // The state keeps its tables in a doubly linked list with the newest at the head. Freeing b has
  // to move the head to a and clear a's back link.
  EXPECT_EQ(L->tables, +b.value.h);
  EXPECT_EQ(+b.value.h->next, +a.value.h);
  EXPECT_EQ(+a.value.h->prev, +b.value.h);
  EXPECT_EQ(+a.value.h->owner, L);
  ZOL_FreeObjectContent(L, &b);
  EXPECT_EQ(L->tables, +a.value.h);
  EXPECT_EQ(+a.value.h->prev, nullptr);
  ZOL_FreeObjectContent(L, &a);
  EXPECT_EQ(L->tables, nullptr);
}

TEST(GlobalState, OnePerThread) {
  ZOL_State* a = ZOL_GetGlobalL();
  EXPECT_EQ(ZOL_GetGlobalL(), a);
  EXPECT_EQ(a->hook, nullptr);
  EXPECT_EQ(a->userId, 0);
  EXPECT_EQ(a->strt.size, 64);
  ZOL_State* other = nullptr;
  std::thread t([&] {
    other = ZOL_GetGlobalL();
    EXPECT_EQ(ZOL_GetGlobalL(), other);
    // Interning here leaves a string in the second thread's state when that thread ends.
    ZOL_SNew(other, "thread text");
  });
  t.join();
  EXPECT_NE(other, a);
  testing::internal::CaptureStderr();
  EXPECT_THROW(zolp_error(a, "in global"), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: in global\n");
}

TEST(GlobalState, TablesOutliveTheirThread) {
  TObject kept;
  ZOL_State* owner = nullptr;
  std::thread t([&] {
    owner = ZOL_GetGlobalL();
    Hash* h = ZOL_ForceTable(owner, &kept, 4);
    // Key and value are written by the thread that is about to end, so the main thread's lookup
    // below depends on its state still being there.
    ZOL_SetString(owner, ZOL_HashSetSZString(owner, h, "k"), "v");
  });
  t.join();
  // The thread is gone; its state stays for the table it owns.
  EXPECT_EQ(kept.value.h->owner, owner);
  EXPECT_STREQ(ZOL_AsString(ZOL_HashGetSZString(owner, kept.value.h, "k")), "v");
  ZOL_FreeObjectContent(owner, &kept);
  // Freeing the table from another thread, with its owner state passed in, takes it off that
  // state's list.
  EXPECT_EQ(owner->tables, nullptr);
  // Interned strings of the finished thread stay valid: values elsewhere may
  // still point at them.
  EXPECT_STREQ(ZOL_SNew(owner, "k")->text, "k");
}

TEST(GlobalState, ProtocolTableBuildingPattern) {
  ZOL_State* L = ZOL_GetGlobalL();
  uint64_t m0 = L->memory;
  TObject obj;
  Hash* h = ZOL_ForceTable(L, &obj, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "vid"), 7);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "user"), "guest");
  // The slot of "sysparam" is itself turned into a table, so freeing obj further down has to
  // release the inner table as well.
  Hash* inner = ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "sysparam"), 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, inner, "@FindRule@"), 0);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetSZString(L, h, "vid")), 7);
  EXPECT_STREQ(ZOL_AsString(ZOL_HashGetSZString(L, h, "user")), "guest");
  EXPECT_EQ(ZOL_HashGetSZString(L, h, "missing"), get_zolO_nilobj());
  ZOL_FreeObjectContent(L, &obj);
  // Only the interned names remain charged.
  EXPECT_EQ(L->memory - m0, (uint64_t)(3 + 37) + (4 + 37) + (8 + 37) + (10 + 37));
}

}  // namespace
