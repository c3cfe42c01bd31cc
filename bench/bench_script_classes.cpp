// Script classes against Python doing the same work, in one run (wall time,
// the cold first run and the best):
//  - TZOLURI parse plus GetFullURI (3) of 10^6 URLs against
//    urllib.parse.urlsplit plus urlunsplit;
//  - "Write" then "Read" of 10^6 4-byte integers through the memory-stream
//    handler against io.BytesIO with struct;
//  - file-mode get/release of sessions with 10^3 live sessions in the manager
//    file against a store that rereads and rewrites the file with configparser
//    per operation, and the same cycles in memory mode.
// Python runs as a child /usr/bin/python3 (tests/tools/bench_script_classes_py.py).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=OFF -DZOL_PYTHON=OFF
//   cmake --build build-bench --target bench_script_classes && ZOL_SOURCE_DIR=$PWD build-bench/bench_script_classes
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/session.h"
#include "runtime/classes/session_script.h"
#include "runtime/classes/stream_script.h"
#include "runtime/classes/uri.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/release.h"

namespace {

volatile size_t sink;

std::vector<std::string> MakeUrls(size_t n) {
  std::mt19937 rng(8123);
  const char* schemes[] = {"http", "https", "ftp"};
  auto word = [&](int lo, int hi) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789-._";
    std::string w(lo + rng() % (hi - lo), 'a');
    for (char& c : w) c = chars[rng() % (sizeof chars - 1)];
    return w;
  };
  std::vector<std::string> urls;
  urls.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string u = schemes[rng() % 3];
    u += "://";
    if (rng() % 4 == 0) u += word(2, 8) + ":" + word(2, 8) + "@";
    u += word(3, 10) + "." + word(2, 4);
    if (rng() % 2) u += ":" + std::to_string(1024 + rng() % 60000);
    const int segs = 1 + rng() % 4;
    for (int s = 0; s < segs; ++s) u += "/" + word(1, 10);
    if (rng() % 2) u += "?" + word(2, 8) + "=" + word(1, 12);
    if (rng() % 4 == 0) u += "#" + word(1, 8);
    urls.push_back(u);
  }
  return urls;
}

void BenchUri() {
  const std::vector<std::string> urls = MakeUrls(1000000);
  const std::string file = "/tmp/bench_script_classes_" + std::to_string(getpid()) + "_urls.txt";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    for (size_t i = 0; i < urls.size(); ++i) {
      std::fputs(urls[i].c_str(), f);
      if (i + 1 < urls.size()) std::fputc('\n', f);
    }
    std::fclose(f);
  }
  const zolbench::Timing ours = zolbench::Time(5, [&] {
    size_t total = 0;
    TZOLURI u;
    for (const std::string& s : urls) {
      u.SetURI(s.c_str());
      total += u.GetFullURI(3).size();
    }
    sink = total;
  });
  const zolbench::Timing theirs = zolbench::PythonTiming("bench_script_classes_py.py", "uri " + file);
  unlink(file.c_str());
  zolbench::Report("URI parse + rebuild, 10^6 URLs", ours, "urlsplit+urlunsplit", theirs);
}

void BenchMemoryStream() {
  const int n = 1000000;
  ZOL_State state{};
  ZOL_State* L = &state;
  _TAnyMan* man =
      ZOL_NewAnyMan("tmemorystream", reinterpret_cast<ZOL_AnyCreateFn>(&createMemoryStream), &freeNativeObject,
                    reinterpret_cast<void*>(&MemoryStreammethod), nullptr, &TMemoryStreamMethodsInfo);
  const zolbench::Timing ours = zolbench::Time(3, [&] {
    TObject self;
    ZOL_SetTypeAny(L, &self, ZOL_NewAnyWithDataEx(L, man, createMemoryStream(L, nullptr, 0)));
    TObject value, count, result, pos;
    ZOL_SetInt(L, &count, 4);
    TObject* args[2] = {&value, &count};
    for (int i = 0; i < n; ++i) {
      ZOL_SetInt(L, &value, i);
      MemoryStreammethod(L, &self, "Write", args, 2, &result, 0);
    }
    ZOL_SetInt64(L, &pos, 0);
    MemoryStreammethod(L, &self, "Position", nullptr, 0, &pos, 1);
    size_t total = 0;
    for (int i = 0; i < n; ++i) {
      MemoryStreammethod(L, &self, "Read", args, 2, &result, 0);
      total += static_cast<uint32_t>(value.value.i);
    }
    sink = total;
    ZOL_FreeObjectContent(L, &self);
  });
  ZOL_FreeAnyMan(man);
  const zolbench::Timing theirs = zolbench::PythonTiming("bench_script_classes_py.py", "stream " + std::to_string(n));
  zolbench::Report("stream Write+Read, 10^6 ints", ours, "io.BytesIO+struct", theirs);
}

// Get and release of the sessions in turn, cycles times; the sessions exist already.
void Cycles(const std::vector<std::string>& ids, int cycles) {
  for (int i = 0; i < cycles; ++i) {
    TZOLSession* s = ZOLSessionMan().GetSession("bench", ids[static_cast<size_t>(i) % ids.size()].c_str());
    if (s) freeSession(nullptr, s, 0);
  }
}

void BenchSessions() {
  const int live = 1000, cycles = 200;
  std::string dir = "/tmp/bench_sessions_XXXXXX";
  if (!mkdtemp(&dir[0])) return;
  SessionManIni().FileName = dir + "/VqSessionMan.INI";
  ZOL_SetCGIMode(true);
  std::vector<std::string> ids;
  for (int i = 0; i < live; ++i) {
    TZOLSession* s = ZOLSessionMan().NewSession("bench", -1);
    if (!s) break;
    ids.push_back(s->SessionId);
    freeSession(nullptr, s, 0);
  }
  const zolbench::Timing file = zolbench::Time(3, [&] { Cycles(ids, cycles); });
  ZOL_SetCGIMode(false);
  std::vector<std::string> memIds;
  for (int i = 0; i < live; ++i) {
    TZOLSession* s = ZOLSessionMan().NewSession("bench", -1);
    memIds.push_back(s->SessionId);
    s->DecRef();
  }
  // Many more cycles in memory, scaled to the file-mode count.
  const int memCycles = 200000;
  zolbench::Timing memory = zolbench::Time(3, [&] { Cycles(memIds, memCycles); });
  memory.cold *= static_cast<double>(cycles) / memCycles;
  memory.best *= static_cast<double>(cycles) / memCycles;
  std::string pyDir = "/tmp/bench_sessions_py_XXXXXX";
  zolbench::Timing theirs{-1, -1};
  if (mkdtemp(&pyDir[0])) {
    theirs = zolbench::PythonTiming("bench_script_classes_py.py",
                                    "sessions " + pyDir + " " + std::to_string(live) + " " + std::to_string(cycles));
    std::filesystem::remove_all(pyDir);
  }
  std::filesystem::remove_all(dir);
  zolbench::Report("session get+release x200, file", file, "configparser store", theirs);
  zolbench::Report("session get+release x200, memory", memory, "file mode", file);
}

}  // namespace

int main() {
  BenchUri();
  BenchMemoryStream();
  BenchSessions();
  return 0;
}
