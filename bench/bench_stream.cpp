// Write and read throughput of a reply-sized table in the binary stream format: 10^6 rows of
// 8 fields (ints, reals, short GBK strings, date doubles) as a table of row tables, as a packed
// table and as a quick array, against memcpy of the same number of bytes in the same run; then
// reads of 1 MB tables whose keys all collide against tables of spread keys.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_stream && build-bench/bench_stream [rows]
//
// tests/tools/bench_stream_pickle.py measures Python's pickle on the equivalent list of dicts.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BuildTable(ZOL_State* L, TObject* t, int rows) {
  Hash* h = ZOL_ForceTable(L, t, rows);
  static const char* names[] = {"\xd6\xd0\xb9\xfa\xc6\xbd\xb0\xb2",
                                "\xcd\xf2\xbf\xc6"
                                "A",
                                "SZ000001", "SH600000"};
  TInternString* k[8];
  const char* keys[8] = {"id", "open", "close", "volume", "name", "date", "code", "flag"};
  for (int i = 0; i < 8; ++i) k[i] = ZOL_SNew(L, keys[i]);
  TObject key;
  key.tag = ZOL_TSTRINGINDEX;
  key.own = ZOL_OWN_BORROWED;
  for (int r = 0; r < rows; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r), 8);
    auto slot = [&](int i) {
      key.value.ts = k[i];
      return ZOL_HashSet(L, row, &key);
    };
    ZOL_SetInt(L, slot(0), r);
    ZOL_SetReal(L, slot(1), 10.0 + (r % 1000) * 0.01);
    ZOL_SetReal(L, slot(2), 10.5 + (r % 997) * 0.01);
    ZOL_SetInt(L, slot(3), r * 7 % 100000);
    ZOL_SetString(L, slot(4), names[r % 4]);
    ZOL_SetReal(L, slot(5), 45000.0 + r / 240.0);
    ZOL_SetString(L, slot(6), names[(r + 2) % 4]);
    ZOL_SetInt(L, slot(7), r & 1);
  }
}

// Bytes the C library's allocator has handed out and not had back.
uint64_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<uint64_t>(mi.uordblks) + static_cast<uint64_t>(mi.hblkhd);
}

struct Result {
  double writeS = 1e30, readS = 1e30, memcpyS = 1e30;
  double firstReadS = 0;  // the first read of the run: a cold heap
  uint64_t readHeap = 0;  // heap the read value holds, the most of any repetition
  uint64_t bytes = 0;
};

Result Measure(ZOL_State* L, TObject* t, int packed, int opts, int reps) {
  Result r;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    TStream* s = ZOL_ObjToStrmEx(L, t, packed, -1, opts);
    auto b = Clock::now();
    if (!s) {
      std::fprintf(stderr, "write failed\n");
      std::exit(1);
    }
    r.writeS = std::min(r.writeS, Seconds(a, b));
    r.bytes = s->size;
    TObject back;
    const uint64_t heap0 = HeapInUse();
    a = Clock::now();
    int ok = ZOL_MemToObjS(L, &back, s->data, s->size);
    b = Clock::now();
    if (!ok) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    const uint64_t heap1 = HeapInUse();
    if (heap1 > heap0 && heap1 - heap0 > r.readHeap) r.readHeap = heap1 - heap0;
    if (i == 0) r.firstReadS = Seconds(a, b);
    r.readS = std::min(r.readS, Seconds(a, b));
    ZOL_FreeObjectContent(L, &back);
    std::vector<unsigned char> dst(s->size);
    a = Clock::now();
    std::memcpy(dst.data(), s->data, s->size);
    b = Clock::now();
    volatile unsigned char sink = dst[dst.size() / 2];
    (void)sink;
    r.memcpyS = std::min(r.memcpyS, Seconds(a, b));
    ZOL_DelStrm(s);
  }
  return r;
}

// Reads of about 1 MB whose keys all fall on one table chain or one interned-string bucket,
// against streams of the same size and shape whose keys spread: a refusal or a read of the first
// kind should cost about what the second costs.
void PutI32(std::vector<unsigned char>& b, int32_t v) {
  unsigned char p[4];
  std::memcpy(p, &v, 4);
  b.insert(b.end(), p, p + 4);
}

std::vector<unsigned char> Int64Keys(bool collide) {
  const int n = 100000;
  std::vector<unsigned char> b{0x05};
  PutI32(b, n);
  for (int i = 0; i < n; ++i) {
    int64_t key = collide ? (int64_t(i) + 1) << 32 : (int64_t(i) << 33) | ((uint64_t(i) * 2654435761u) & 0xFFFFFFFFu);
    unsigned char p[8];
    std::memcpy(p, &key, 8);
    b.push_back(0x14);
    b.insert(b.end(), p, p + 8);
    b.push_back(0x0a);
  }
  return b;
}

std::vector<unsigned char> TextKeys(bool collide) {
  const int n = 14500;
  std::vector<unsigned char> b{0x05};
  PutI32(b, n);
  for (int i = 0; i < n; ++i) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%024d", i);
    std::string key = collide ? std::string(56, 'p') + digits : digits + std::string(56, 'p');
    b.push_back(0x06);
    PutI32(b, static_cast<int32_t>(key.size()));
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(0);
    b.push_back(0x0a);
  }
  return b;
}

void MeasureFloods() {
  std::printf("%-13s %10s %12s %12s %9s\n", "keys", "bytes", "spread s", "one chain s", "ratio");
  struct Flood {
    const char* name;
    std::vector<unsigned char> (*make)(bool);
  } floods[] = {{"int64", Int64Keys}, {"text", TextKeys}};
  for (const Flood& f : floods) {
    double t[2] = {1e30, 1e30};
    int ok[2] = {0, 0};
    std::vector<unsigned char> bytes[2] = {f.make(false), f.make(true)};
    for (int rep = 0; rep < 3; ++rep) {
      for (int i = 0; i < 2; ++i) {
        ZOL_State* L = ZOL_GetGlobalL();
        TObject v;
        auto a = Clock::now();
        ok[i] = ZOL_MemToObjS(L, &v, bytes[i].data(), bytes[i].size());
        t[i] = std::min(t[i], Seconds(a, Clock::now()));
        ZOL_FreeObjectContent(L, &v);
      }
    }
    std::printf("%-13s %10zu %12.4f %12.4f %9.2f  (%s)\n", f.name, bytes[1].size(), t[0], t[1], t[1] / t[0],
                ok[1] ? "read" : "refused");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  ZOL_State* L = ZOL_GetGlobalL();
  TObject t;
  auto a = Clock::now();
  BuildTable(L, &t, rows);
  std::printf("built %d rows x 8 fields in %.2f s\n", rows, Seconds(a, Clock::now()));
  struct Form {
    const char* name;
    int packed, opts;
  } forms[] = {{"row tables", 0, 0}, {"packed table", 1, 0}, {"quick array", 0, 1}};
  std::printf("%-13s %10s %9s %10s %10s %10s %9s %9s\n", "form", "bytes", "B/row", "write MB/s", "read MB/s",
              "memcpy MB/s", "write/mc", "read/mc");
  for (const Form& f : forms) {
    Result r = Measure(L, &t, f.packed, f.opts, reps);
    double mb = r.bytes / 1e6;
    std::printf("%-13s %10llu %9.1f %10.1f %10.1f %10.1f %9.3f %9.3f\n", f.name,
                static_cast<unsigned long long>(r.bytes), static_cast<double>(r.bytes) / rows, mb / r.writeS,
                mb / r.readS, mb / r.memcpyS, r.memcpyS / r.writeS, r.memcpyS / r.readS);
    std::printf(
        "%-13s write %.3f s, read best %.3f s (%.0f rows/s), read first %.3f s (%.2fx best), "
        "read value holds %.0f B/row\n",
        "", r.writeS, r.readS, rows / r.readS, r.firstReadS, r.firstReadS / r.readS,
        static_cast<double>(r.readHeap) / rows);
  }
  ZOL_FreeObjectContent(L, &t);
  MeasureFloods();
  return 0;
}
