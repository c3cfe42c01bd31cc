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

uint64_t StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
  return 0;
}

struct Outcome {
  bool finished = false;  // the child reported before the watchdog
  int ok = -1;            // ZOL_MemToObjS's result
  int64_t entries = -1;   // keys of the table read, when it is one
  uint64_t peakKB = 0;    // growth of the child's peak resident memory during the read
  double seconds = 0;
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
    int fd = open("/proc/self/clear_refs", O_WRONLY);  // resets the peak to the present size
    if (fd >= 0) {
      (void)!write(fd, "5", 1);
      close(fd);
    }
    uint64_t before = StatusKB("VmRSS:");
    TObject v;
    auto t0 = std::chrono::steady_clock::now();
    Outcome r;
    r.ok = ZOL_MemToObjS(&state, &v, bytes.data(), bytes.size());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t peak = StatusKB("VmHWM:");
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

// What the budget lets a read of so many bytes allocate (one unit is a byte), with room for the
// allocator's and the sanitizer's own overhead.
uint64_t AllowedKB(uint64_t bytes) { return (2 * (ReadBudget::kPerByte * bytes + ReadBudget::kBase)) / 1024 + 16384; }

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
    std::printf("%-20s %8zu bytes: %s in %.3f s, peak +%llu KB (budget %llu KB)\n", c.name, bytes.size(),
                o.ok ? "read" : "refused", o.seconds, static_cast<unsigned long long>(o.peakKB),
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
    EXPECT_LE(flood.seconds, 4 * sound.seconds + 0.25) << "sound " << sound.seconds;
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' frames carry red zones or shadow bookkeeping: many times the
// plain size (and the thread sanitizer refuses a thread stack under about 1 MB).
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

// Reads on a thread whose stack is exactly kStack, painted first so that the depth reached shows.
DeepRead ReadWithSmallStack(const std::vector<unsigned char>& bytes) {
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
