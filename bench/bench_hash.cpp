// Building and looking up ZOL tables against std::unordered_map in one run:
// 10^6 integer keys and 10^5 interned string keys; the pointer lookup is
// compared with a map keyed by the same pointers, the lookup by text with a
// map keyed by the texts. Prints the best of five rounds and the ratio
// ZOL / std (below 1 means the table is faster).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

// Times only body, in milliseconds; setup and teardown run in each round but outside the clock, so
// clearing or freeing a table does not count. The std::function call happens once per round and is
// negligible beside a body that loops over all the keys.
double BestOf(int rounds, const std::function<void()>& setup, const std::function<void()>& body,
              const std::function<void()>& teardown) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    setup();
    auto t0 = std::chrono::steady_clock::now();
    body();
    auto t1 = std::chrono::steady_clock::now();
    teardown();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

// Lookup loops store their sum here. A volatile write has to happen, so the compiler cannot
// discard the lookups that feed it.
volatile int64_t g_sink;

void Report(const char* what, double zol, double stl) {
  printf("%-34s zol %9.2f ms   std %9.2f ms   ratio %.2f\n", what, zol, stl, zol / stl);
}

}  // namespace

int main() {
  ZOL_State* L = ZOL_GetGlobalL();
  const int kInts = 1000000, kStrings = 100000, kRounds = 5;

  std::vector<int32_t> ints(kInts);
  std::mt19937 rng(42);
  // The cast makes about half the keys negative. Duplicates are possible: 10^6 draws from 2^32
  // values give roughly 116 repeated pairs, and both tables then assign the same key twice.
  for (int i = 0; i < kInts; ++i) ints[i] = (int32_t)rng();
  std::vector<int32_t> probe = ints;
  // Probing in a different order from insertion keeps the lookups from walking memory in the order
  // the build laid it out.
  std::shuffle(probe.begin(), probe.end(), rng);

  // ---- integer keys ----
  TObject obj;
  std::unordered_map<int64_t, int64_t> um;
  // Leaves its table in obj, where the lookup loops pick it up through obj.value.h. Each call
  // needs a zolFree before obj is built again.
  auto zolBuild = [&] {
    Hash* h = ZOL_ForceTable(L, &obj, 4);
    for (int i = 0; i < kInts; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, ints[i]), i);
  };
  auto zolFree = [&] { ZOL_FreeObjectContent(L, &obj); };
  double zb = BestOf(
      kRounds, [] {}, zolBuild, zolFree);
  double sb = BestOf(
      kRounds, [&] { um = {}; },
      [&] {
        for (int i = 0; i < kInts; ++i) um[ints[i]] = i;
      },
      [&] { um = {}; });
  Report("build, 10^6 random int keys", zb, sb);

  // The timed builds end with their teardown, so both tables are filled once more, untimed, and
  // then shared by all the lookup rounds.
  zolBuild();
  for (int i = 0; i < kInts; ++i) um[ints[i]] = i;
  double zl = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        Hash* h = obj.value.h;
        // Each probe is a key inserted above, so only hits are measured and neither side tests for
        // a missing key before reading the value.
        for (int i = 0; i < kInts; ++i) s += ZOL_HashGetInt(h, probe[i])->value.i;
        g_sink = s;
      },
      [] {});
  double sl = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        for (int i = 0; i < kInts; ++i) s += um.find(probe[i])->second;
        g_sink = s;
      },
      [] {});
  Report("lookup, 10^6 random int keys", zl, sl);
  // Empties obj for the dense build, which puts its own table there.
  zolFree();
  um = {};

  // Dense array-like keys 0..n-1, the common shape of row tables.
  double zd = BestOf(
      kRounds, [] {},
      [&] {
        Hash* h = ZOL_ForceTable(L, &obj, 4);
        for (int i = 0; i < kInts; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h, i), i);
      },
      zolFree);
  double sd = BestOf(
      kRounds, [&] { um = {}; },
      [&] {
        for (int i = 0; i < kInts; ++i) um[i] = i;
      },
      [&] { um = {}; });
  Report("build, 10^6 dense int keys", zd, sd);

  // ---- interned string keys ----
  std::vector<std::string> texts(kStrings);
  std::vector<TInternString*> interned(kStrings);
  for (int i = 0; i < kStrings; ++i) {
    // The index at the end keeps the texts distinct even if rng() repeats a number, so there are
    // exactly 10^5 keys.
    texts[i] = "field_" + std::to_string(rng()) + "_" + std::to_string(i);
    // Interning happens here, before any clock starts, so the build below is charged only for
    // inserting ready pointers.
    interned[i] = ZOL_SNewLstr(L, texts[i].data(), texts[i].size());
  }
  std::vector<int> order(kStrings);
  // One shuffled index list serves both texts and interned, so all four lookup loops visit the
  // same keys in the same order.
  for (int i = 0; i < kStrings; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::unordered_map<std::string, int64_t> us;
  TObject key;
  key.tag = ZOL_TSTRINGINDEX;
  auto zolSBuild = [&] {
    Hash* h = ZOL_ForceTable(L, &obj, 4);
    for (int i = 0; i < kStrings; ++i) {
      // The tag was set once outside the lambda; only the pointer changes from key to key.
      key.value.ts = interned[i];
      ZOL_SetInt(L, ZOL_HashSet(L, h, &key), i);
    }
  };
  double zsb = BestOf(
      kRounds, [] {}, zolSBuild, zolFree);
  double ssb = BestOf(
      kRounds, [&] { us = {}; },
      [&] {
        // The std side hashes the characters and copies each new text into the map, work that the
        // pointer keys on the other side do not need. Bear this in mind when reading the build
        // ratio.
        for (int i = 0; i < kStrings; ++i) us[texts[i]] = i;
      },
      [&] { us = {}; });
  Report("build, 10^5 interned string keys", zsb, ssb);

  zolSBuild();
  for (int i = 0; i < kStrings; ++i) us[texts[i]] = i;
  double zsl = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        Hash* h = obj.value.h;
        for (int i = 0; i < kStrings; ++i) s += ZOL_HashGetString(h, interned[order[i]])->value.i;
        g_sink = s;
      },
      [] {});
  // Like with like: a pointer lookup against a std map keyed by the same pointers.
  std::unordered_map<const TInternString*, int64_t> up;
  // The hash and comparison here use the address alone and never touch the characters, like the
  // pointer lookup it is set against.
  for (int i = 0; i < kStrings; ++i) up[interned[i]] = i;
  double spl = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        for (int i = 0; i < kStrings; ++i) s += up.find(interned[order[i]])->second;
        g_sink = s;
      },
      [] {});
  Report("lookup, interned key pointer", zsl, spl);
  double ssl = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        for (int i = 0; i < kStrings; ++i) s += us.find(texts[order[i]])->second;
        g_sink = s;
      },
      [] {});
  double zst = BestOf(
      kRounds, [] {},
      [&] {
        int64_t s = 0;
        Hash* h = obj.value.h;
        for (int i = 0; i < kStrings; ++i) {
          const std::string& t = texts[order[i]];
          // Starts from the characters and their length instead of the ready pointer, so its
          // partner is the map keyed by std::string.
          s += ZOL_HashGetSZStringEx(L, h, t.data(), t.size())->value.i;
        }
        g_sink = s;
      },
      [] {});
  Report("lookup, by text (intern lookup)", zst, ssl);
  zolFree();
  return 0;
}
