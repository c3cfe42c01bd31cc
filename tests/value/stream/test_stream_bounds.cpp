// Streams crafted from the format to claim far more than their bytes hold (tests/tools/
// gen_stream_hostile.py) are refused, or read, within the read budget: each is read in a child
// process whose peak memory and time are measured, under a watchdog. Sound streams of the same
// shapes read back, the deepest legal nesting of every kind reads on a thread with a 512 KB
// stack, and a read that may intern only the keys a state holds interns nothing new.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/stream/stream_budget.h"
#include "support/proc_status.h"
#include "support/value_fixture.h"

namespace {

using zol_stream::ReadBudget;

// The generator's cases, made once per run into a temporary folder.
class Cases {
 public:
  static const std::vector<unsigned char>& Get(const std::string& name) {
    static Cases cases;
    auto it = cases.bytes_.find(name);
    if (it == cases.bytes_.end()) {
      std::ifstream in(cases.dir_ + "/" + name + ".bin", std::ios::binary);
      std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      it = cases.bytes_.emplace(name, std::move(b)).first;
    }
    return it->second;
  }

 private:
  Cases() {
    char tmpl[] = "/tmp/zol_stream_bounds_XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    const char* src = std::getenv("ZOL_SOURCE_DIR");
    std::string cmd = "/usr/bin/python3 " + std::string(src ? src : ".") + "/tests/tools/gen_stream_hostile.py " + dir_;
    ok_ = !dir_.empty() && std::system(cmd.c_str()) == 0;
  }
  ~Cases() {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
  bool ok_ = false;
  std::map<std::string, std::vector<unsigned char>> bytes_;
};

struct Outcome {
  bool finished = false;  // the child reported before the watchdog
  int ok = -1;            // ZOL_MemToObjS's result
  int64_t entries = -1;   // keys of the table read, when it is one
  uint64_t peakKB = 0;    // growth of the child's peak resident memory during the read
  double seconds = 0;     // wall time of the read
  double cpu = 0;         // its processor time (the machine may be shared)
  bool balanced = false;  // the state's memory counter back at its start after release
};

// Reads bytes in a child process: a crash, a hang or a blow-up stays there, and the peak memory
// is the read's own.
Outcome ReadInChild(const std::vector<unsigned char>& bytes, int watchdogSeconds) {
  Outcome out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    zol_stream::SetLogSink([](const char*) {});
    ZOL_State state;
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    ZOL_SInit(&state);
    uint64_t before = zoltest::ResetPeakKB();
    TObject v;
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    Outcome r;
    r.ok = ZOL_MemToObjS(&state, &v, bytes.data(), bytes.size());
    r.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t peak = zoltest::StatusKB("VmHWM:");
    r.peakKB = peak > before ? peak - before : 0;
    if (r.ok && v.tag == ZOL_THASH) r.entries = ZOL_HashRawGetN(v.value.h);
    ZOL_FreeObjectContent(&state, &v);
    r.balanced = state.memory == zoltest::StringTableCharge(&state);
    r.finished = true;
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  if (pid > 0 && poll(&p, 1, watchdogSeconds * 1000) == 1 && read(fds[0], &out, sizeof out) == sizeof out) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.finished = false;
  } else if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    out.finished = false;
  }
  close(fds[0]);
  return out;
}

// What the budget lets a read of so many bytes allocate (one unit is a byte): the limit, and the
// one step that crosses it (a table that doubles holds its old and its new nodes at once: three
// times what it held), with room for the allocator's and the sanitizer's own overhead.
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's shadow and allocator hold about four times what the read itself touches
// (3.8 to 4.4 times the plain build's peak, measured).
constexpr uint64_t kShadowScale = 5;
#else
constexpr uint64_t kShadowScale = 1;
#endif
uint64_t AllowedKB(uint64_t bytes) {
  return kShadowScale * ((3 * (ReadBudget::kPerByte * bytes + ReadBudget::kBase)) / 1024 + 16384);
}

TEST(StreamBounds, CraftedInputsStayWithinTheBudget) {
  struct Case {
    const char* name;
    uint64_t consumedAtMost;  // bytes a read can consume (padding is never reached)
  } cases[] = {
      {"shared_cells", 124},        // ten cells sharing one packed table of 65,536 empty rows
      {"shared_cells_twice", 233},  // ten such arrays sharing their bytes again
      {"shared_cells_any", 600},    // the same through Any records, whose tables are dropped
      {"nil_rows", 15},             // 65,536 row tables from 15 bytes
      {"nil_rows_padded", 15},      // the same with 1 MB the read never reaches
      {"nil_quick", 29},            // 65,536 nil elements from a 28-byte block
      {"nil_quick_padded", 29},     // a million of them, and 1 MB of padding
      {"nil_columns", 1053},        // 64 rows of 1024 nil columns
      {"int64_keys", 1000005},      // 100,000 keys on one chain
      {"string_keys", 1261505},     // 14,500 texts of one hash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char>& bytes = Cases::Get(c.name);
    ASSERT_FALSE(bytes.empty());
    Outcome o = ReadInChild(bytes, 60);
    ASSERT_TRUE(o.finished) << "crashed or hung";
    EXPECT_TRUE(o.balanced);
    uint64_t allowed = AllowedKB(c.consumedAtMost);
    EXPECT_LE(o.peakKB, allowed);
    // Whatever the floor admits, a hostile read stays well within a desktop's means.
    EXPECT_LE(o.peakKB, kShadowScale * 300u * 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(o.cpu, 2.0);
#endif
    std::printf("%-20s %8zu bytes: %s in %.3f s (%.3f s cpu), peak +%llu KB (budget %llu KB)\n", c.name, bytes.size(),
                o.ok ? "read" : "refused", o.seconds, o.cpu, static_cast<unsigned long long>(o.peakKB),
                static_cast<unsigned long long>(allowed));
  }
}

TEST(StreamBounds, KeyFloodsCostAboutWhatSoundKeysCost) {
  // One chain or one hash bucket for every key, against keys of the same size that spread.
  const char* pairs[][2] = {{"int64_keys", "int64_spread"}, {"string_keys", "string_spread"}};
  for (auto& p : pairs) {
    SCOPED_TRACE(p[0]);
    Outcome sound = ReadInChild(Cases::Get(p[1]), 120);
    Outcome flood = ReadInChild(Cases::Get(p[0]), 120);
    ASSERT_TRUE(sound.finished && flood.finished);
    EXPECT_EQ(1, sound.ok);
    EXPECT_LE(flood.cpu, 4 * sound.cpu + 0.25) << "sound " << sound.cpu;
  }
}

TEST(StreamBounds, SoundStreamsOfTheSameShapesRead) {
#if defined(__SANITIZE_ADDRESS__)
  // Millions of values take minutes under the sanitizer; the plain build reads them.
  GTEST_SKIP() << "plain build only";
#endif
  struct Case {
    const char* name;
    int64_t entries;
  } cases[] = {
      {"packed_rows", 1000000}, {"quick_rows", 1000000},  {"int_keys", 1000000},
      {"int64_spread", 100000}, {"string_spread", 14500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = ReadInChild(Cases::Get(c.name), 300);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(1, o.ok);
    EXPECT_EQ(c.entries, o.entries);
    EXPECT_TRUE(o.balanced);
  }
}

// ---------------------------------------------------------------- stack

// A small thread's stack, in every build type: a read that needs more runs on a stack of its own.
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer refuses a thread stack under about 1 MB.
constexpr size_t kStack = 4 << 20;
#else
constexpr size_t kStack = 512 << 10;
#endif

struct DeepRead {
  const std::vector<unsigned char>* bytes;
  int result = -1;
  size_t used = 0;
};

void* ReadOnThread(void* arg) {
  DeepRead* d = static_cast<DeepRead*>(arg);
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  TObject v;
  d->result = ZOL_MemToObjS(&state, &v, d->bytes->data(), d->bytes->size());
  ZOL_FreeObjectContent(&state, &v);
  zoltest::DestroyState(&state);
  return nullptr;
}

// Reads on a thread whose stack is exactly kStack (or stackSize), painted first so that the depth
// reached shows.
DeepRead ReadWithSmallStack(const std::vector<unsigned char>& bytes, size_t kStack = kStack) {
  DeepRead d;
  d.bytes = &bytes;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return d;
  std::memset(stack, 0xA5, kStack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStack);
  pthread_t t;
  if (pthread_create(&t, &attr, ReadOnThread, &d) == 0) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  const unsigned char* p = static_cast<const unsigned char*>(stack);
  size_t untouched = 0;
  while (untouched < kStack && p[untouched] == 0xA5) ++untouched;
  d.used = kStack - untouched;
  munmap(stack, kStack);
  return d;
}

TEST(StreamBounds, DeepestNestingReadsOnASmallStack) {
  zol_stream::SetLogSink([](const char*) {});
  const char* kinds[] = {"table", "matrix", "quick", "any", "graph"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    // The frames of one nesting level, from the same read on a roomy stack.
    DeepRead roomy = ReadWithSmallStack(Cases::Get(std::string("deepest_") + kind), 64 << 20);
    std::printf("%-7s %zu bytes of stack per nesting level\n", kind, roomy.used / zol_stream::kMaxDepth);
    DeepRead ok = ReadWithSmallStack(Cases::Get(std::string("deepest_") + kind));
    EXPECT_EQ(1, ok.result);
    EXPECT_LT(ok.used, kStack);
    std::printf("%-7s deepest legal nesting: %zu bytes of stack\n", kind, ok.used);
    DeepRead deeper = ReadWithSmallStack(Cases::Get(std::string("too_deep_") + kind));
    EXPECT_EQ(0, deeper.result);
  }
  EXPECT_EQ(0, ReadWithSmallStack(Cases::Get("matrix_headers")).result);
  zol_stream::SetLogSink(nullptr);
}

// ---------------------------------------------------------------- interned keys

std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
std::vector<unsigned char> Le(int32_t v) {
  unsigned char p[4];
  std::memcpy(p, &v, 4);
  return {p, p + 4};
}
std::vector<unsigned char> Text(uint8_t tag, const std::string& s) {
  std::vector<unsigned char> b = Cat({{tag}, Le(static_cast<int32_t>(s.size()))});
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return b;
}
std::vector<unsigned char> Key(const std::string& s) { return Text(6, s); }
std::vector<unsigned char> Int(int32_t v) { return Cat({{0}, Le(v)}); }

// ---------------------------------------------------------------- cells that take no bytes

// A quick array of n nil elements: a 29-byte stream however long it is.
std::vector<unsigned char> NilQuick(int32_t n) {
  return Cat({{0x90}, Le(n), Le(0), Le(0), Le(ZOL_TNIL), Le(1), Le(28), Le(28)});
}
// n rows whose columns (one letter each) are all nil, in the quick form with column types.
std::vector<unsigned char> NilRowsQuick(int32_t n, const std::string& names) {
  int32_t cols = static_cast<int32_t>(names.size());
  std::vector<unsigned char> area;
  for (int32_t j = 0; j < cols; ++j) area = Cat({area, Le(j), Le(1)});
  area.insert(area.end(), static_cast<size_t>(cols), ZOL_TNIL);
  int32_t pool = 28 + static_cast<int32_t>(area.size());
  return Cat({{0x90}, Le(n), Le(cols), Le(0), Le(cols), Le(cols), Le(pool + cols), Le(pool), area,
              std::vector<unsigned char>(names.begin(), names.end())});
}
// The same rows in the packed form.
std::vector<unsigned char> NilRowsPacked(int32_t n, const std::string& names) {
  std::vector<unsigned char> b = Cat({{0x85}, Le(n), Le(static_cast<int32_t>(names.size()))});
  for (char c : names) b = Cat({b, {ZOL_TNIL}, Le(1), {static_cast<unsigned char>(c), 0}});
  return b;
}

// Arrays of cells that take no bytes are ordinary data: the writer makes them, and a read of any
// such array the floor of the budget covers comes back whole and writes back to the same bytes.
TEST(StreamBounds, ArraysOfEmptyCellsRead) {
  struct Case {
    const char* form;
    std::vector<unsigned char> bytes;
    int32_t rows, cols;
    int packed;  // the form the writer gives back
  } cases[] = {
      {"nils", NilQuick(20000), 20000, 0, 0},
      {"nils", NilQuick(65536), 65536, 0, 0},
      {"nils", NilQuick(200000), 200000, 0, 0},
      {"quick {a, b}", NilRowsQuick(20000, "ab"), 20000, 2, 0},
      {"quick {a, b}", NilRowsQuick(65536, "ab"), 65536, 2, 0},
      {"packed {a, b}", NilRowsPacked(20000, "ab"), 20000, 2, 1},
      {"packed {a, b}", NilRowsPacked(65536, "ab"), 65536, 2, 1},
      {"quick {a}", NilRowsQuick(100000, "a"), 100000, 1, 0},
      {"packed {a}", NilRowsPacked(100000, "a"), 100000, 1, 1},
  };
  ASSERT_EQ(29u, cases[0].bytes.size());
  ASSERT_EQ(49u, cases[3].bytes.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " x " + std::to_string(c.rows));
    Outcome o = ReadInChild(c.bytes, 120);
    ASSERT_TRUE(o.finished) << "crashed or hung";
    EXPECT_EQ(1, o.ok);
    EXPECT_EQ(c.rows, o.entries);
    EXPECT_TRUE(o.balanced);
    EXPECT_LE(o.peakKB, AllowedKB(c.bytes.size()));
    std::printf("%-14s x %6d: %zu bytes read in %.3f s (%.3f s cpu), peak +%llu KB\n", c.form, c.rows,
                c.bytes.size(), o.seconds, o.cpu, static_cast<unsigned long long>(o.peakKB));

    ZOL_State state;
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    ZOL_SInit(&state);
    ZOL_State* L = &state;
    TObject v;
    ASSERT_EQ(1, ZOL_MemToObjS(L, &v, c.bytes.data(), c.bytes.size()));
    ASSERT_EQ(ZOL_THASH, v.tag);
    Hash* last = c.cols ? ZOL_HashGetInt(v.value.h, c.rows - 1)->value.h : nullptr;
    if (c.cols) {
      EXPECT_EQ(c.cols, ZOL_HashRawGetN(last));
    }
    TStream* back = ZOL_ObjToStrmEx(L, &v, c.packed, -1, 1);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(c.bytes, std::vector<unsigned char>(back->data, back->data + back->size));
    ZOL_DelStrm(back);
    ZOL_FreeObjectContent(L, &v);
    zoltest::DestroyState(L);
  }
}

// Each bound of a quick block at its edge: a block whose declared size holds its last cell reads,
// and one byte less (the byte still in the input after the block) is refused.
TEST(StreamBounds, QuickBlockEndsAtItsDeclaredSize) {
  zol_stream::SetLogSink([](const char*) {});
  auto block = [](int32_t rows, int32_t cols, int32_t mode, const std::vector<unsigned char>& area,
                  const std::vector<unsigned char>& pool, int32_t cut) {
    int32_t poolAt = 28 + static_cast<int32_t>(area.size());
    int32_t size = poolAt + static_cast<int32_t>(pool.size());
    return Cat({{0x90}, Le(rows), Le(cols), Le(0), Le(cols ? 0 : ZOL_TNIL), Le(mode), Le(size - cut),
                Le(poolAt - (pool.empty() ? cut : 0)), area, pool, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}});
  };
  struct Case {
    const char* name;
    int32_t rows, cols, mode;
    std::vector<unsigned char> area, pool;
  } cases[] = {
      // two elements, each a type byte and its cell
      {"int cells", 2, 0, 0, Cat({{ZOL_TINT}, Le(7), {ZOL_TINT}, Le(8)}), {}},
      {"real cells", 2, 0, 0, Cat({{ZOL_TINT}, Le(7), {ZOL_TREAL}, Le(0), Le(0x40000000)}), {}},
      {"text pair", 2, 0, 0, Cat({{ZOL_TINT}, Le(7), {ZOL_TSTRING}, Le(0), Le(0)}), {}},
      {"text in pool", 2, 0, 0, Cat({{ZOL_TINT}, Le(7), {ZOL_TSTRING}, Le(0), Le(3)}), {'x', 'y', 'z'}},
      // a row of two columns, a type byte before each cell
      {"row cells", 1, 2, 0, Cat({{ZOL_TINT}, Le(7), {ZOL_TINT}, Le(8)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOL_State state;
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    ZOL_SInit(&state);
    TObject v;
    std::vector<unsigned char> whole = block(c.rows, c.cols, c.mode, c.area, c.pool, 0);
    EXPECT_EQ(1, ZOL_MemToObjS(&state, &v, whole.data(), whole.size()));
    ZOL_FreeObjectContent(&state, &v);
    std::vector<unsigned char> cut = block(c.rows, c.cols, c.mode, c.area, c.pool, 1);
    EXPECT_EQ(0, ZOL_MemToObjS(&state, &v, cut.data(), cut.size()));
    ZOL_FreeObjectContent(&state, &v);
    zoltest::DestroyState(&state);
  }
  zol_stream::SetLogSink(nullptr);
}

// The rule itself at its edge: a read may spend kBase plus kPerByte for each byte consumed.
TEST(StreamBounds, BudgetLimitAtItsEdge) {
  for (uint64_t consumed : {uint64_t(0), uint64_t(1), uint64_t(1000)}) {
    uint64_t cursor = 100;
    ReadBudget b(nullptr, &cursor);
    cursor += consumed;
    const uint64_t limit = ReadBudget::kBase + ReadBudget::kPerByte * consumed;
    b.Spend(limit - 1);
    EXPECT_NO_THROW(b.Spend(1));
    EXPECT_EQ(0u, b.Room());
    EXPECT_THROW(b.Spend(1), int);
  }
  // Padding is not progress: bytes credited and debited again leave the limit where it was.
  uint64_t cursor = 0;
  ReadBudget b(nullptr, &cursor);
  b.Credit(10);
  EXPECT_EQ(ReadBudget::kBase + 10 * ReadBudget::kPerByte, b.Limit());
  b.Debit(10);
  EXPECT_EQ(ReadBudget::kBase, b.Limit());
}

// A peer's texts stay out of the state's interned strings (they would stay for the state's life):
// only pairs, packed fields and quick elements under keys the state holds are kept.
TEST(StreamBounds, KnownKeysReadInternsNothingNew) {
  zol_stream::SetLogSink([](const char*) {});
  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;
  for (const char* k : {"known", "rows", "f", "v"}) ZOL_SNew(L, k);
  const int32_t interned = L->strt.count;
  // {"known": 1, "peer": {"x": 2}, "rows": packed [{f: 10, g: 11}, {f: 20, g: 21}],
  //  "f": quick {"known": 7, "zz": 8}, "v": interned "text", 5: interned "key"}
  std::vector<unsigned char> packed =
      Cat({{0x85}, Le(2), Le(2), {0}, Le(1), {'f', 0}, {0}, Le(1), {'g', 0}, Le(10), Le(11), Le(20), Le(21)});
  std::vector<unsigned char> quick = Cat({{0x90},
                                          Le(2),
                                          Le(0),
                                          Le(2),
                                          Le(0),
                                          Le(1),
                                          Le(59),
                                          Le(52),
                                          Le(0),
                                          Le(5),
                                          Le(5),
                                          Le(2),
                                          Le(7),
                                          Le(8),
                                          {'k', 'n', 'o', 'w', 'n', 'z', 'z'}});
  std::vector<unsigned char> bytes = Cat({{0x05},
                                          Le(6),
                                          Key("known"),
                                          Int(1),
                                          Key("peer"),
                                          Cat({{0x05}, Le(1), Key("x"), Int(2)}),
                                          Key("rows"),
                                          packed,
                                          Key("f"),
                                          quick,
                                          Key("v"),
                                          Key("text"),
                                          Int(5),
                                          Key("key")});
  const uint64_t charged = L->memory;
  TObject v;
  ASSERT_EQ(1, zol_stream::MemToObjKnownKeys(L, &v, bytes.data(), bytes.size()));
  EXPECT_EQ(interned, L->strt.count);
  ASSERT_EQ(ZOL_THASH, v.tag);
  Hash* h = v.value.h;
  EXPECT_EQ(5, ZOL_HashRawGetN(h));  // "peer" is gone
  EXPECT_EQ(1, int32_t{ZOL_HashGetSZString(L, h, "known")->value.i});
  Hash* rows = ZOL_HashGetSZString(L, h, "rows")->value.h;
  ASSERT_EQ(2, ZOL_HashRawGetN(rows));
  Hash* row1 = ZOL_HashGetInt(rows, 1)->value.h;
  EXPECT_EQ(1, ZOL_HashRawGetN(row1));  // field "g" is gone
  EXPECT_EQ(20, int32_t{ZOL_HashGetSZString(L, row1, "f")->value.i});
  Hash* q = ZOL_HashGetSZString(L, h, "f")->value.h;
  ASSERT_EQ(1, ZOL_HashRawGetN(q));  // element "zz" is gone
  EXPECT_EQ(7, int32_t{ZOL_HashGetSZString(L, q, "known")->value.i});
  for (TObject* text : {ZOL_HashGetSZString(L, h, "v"), ZOL_HashGetInt(h, 5)}) {
    ASSERT_EQ(ZOL_TSTRING, text->tag);  // interned-text values come back as plain texts
  }
  EXPECT_STREQ("text", ZOL_HashGetSZString(L, h, "v")->value.s);
  EXPECT_STREQ("key", ZOL_HashGetInt(h, 5)->value.s);
  ZOL_FreeObjectContent(L, &v);
  EXPECT_EQ(charged, L->memory);

  // The same bytes read as any value interns every key.
  ASSERT_EQ(1, ZOL_MemToObjS(L, &v, bytes.data(), bytes.size()));
  EXPECT_EQ(6, ZOL_HashRawGetN(v.value.h));
  EXPECT_LT(interned, L->strt.count);
  ZOL_FreeObjectContent(L, &v);
  zoltest::DestroyState(L);
  zol_stream::SetLogSink(nullptr);
}

}  // namespace
