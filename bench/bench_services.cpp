// Runtime services against baselines doing the same work in the same run:
//   the file sandbox for user bob over a rights file of 200 aliases against its steps in
//   Python on a preloaded configparser;
//   ExpandFileName on 10^6 relative names against posixpath.normpath(join(cwd, p));
//   WriteToLog from 8 threads against logging.FileHandler from 8 threads.
// Ratios are our time / the baseline's (below 1: ahead). Cold is the first run, best the best.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_services && build-bench/bench_services
//
// The Python baselines run tests/tools/bench_services_py.py under /usr/bin/python3 (set
// ZOL_SOURCE_DIR when not started from the repository root).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "runtime/base/alloc.h"
#include "runtime/base/failurelog.h"
#include "runtime/classes/profile.h"
#include "runtime/services/directories.h"
#include "runtime/services/sandbox.h"

namespace {

using zolbench::PythonTiming;
using zolbench::Report;
using zolbench::Time;
using zolbench::Timing;

uint64_t BobHook(ZOL_State*, int op, uint64_t, uint64_t) {
  static const char kBob[] = "bob";
  return op == ZOL_HOOK_ORIGUSERID ? reinterpret_cast<uintptr_t>(kBob) : 0;
}

}  // namespace

int main() {
  // The INI engine installs its readers when linked.
  static void* volatile engine = reinterpret_cast<void*>(&GetPrivateProfileSection);
  (void)engine;
  char tmpl[] = "/tmp/zolbenchXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("VQ_DATA_PATH", dir.c_str(), 1);
  mkdir((dir + "/plugin").c_str(), 0777);
  const std::string ini = dir + "/plugin/FileMgr.ini";
  {
    std::ofstream f(ini);
    f << "[System Rights]\nPermitUsers=root1;root2\n[FileMgr Config]\nPermitRead=alias7;alias9\n";
    for (int i = 0; i < 200; ++i)
      f << "[alias" << i << "]\nLinDir=/srv/a" << i << "\nDir=D:\\a" << i << "\nPermitRead=ann;carl; bob ;dave\n"
        << "PermitWrite=ann\nRemoteUser=\nRemotePassword=\n";
  }
  const int n = 20000;
  ZOL_State bob{};
  bob.userId = 1;
  bob.hook = &BobHook;
  std::vector<std::string> aliases;
  for (int i = 0; i < 200; ++i) aliases.push_back("alias" + std::to_string(i));
  Timing sand = Time(3, [&] {
    for (int i = 0; i < n; ++i) {
      char* out = nullptr;
      if (ZOL_FileSandBox(&out, nullptr, 0, &bob, aliases[i % 200].c_str(), "f.txt", nullptr) != 1) std::abort();
      ZOL_Free(out);
    }
  });
  Report("sandbox, 200 aliases, 20000 calls", sand, "configparser steps",
         PythonTiming("bench_services_py.py", "sandbox " + ini + " " + std::to_string(n)));

  const int names = 1000000;
  std::vector<std::string> rel;
  rel.reserve(names);
  for (int i = 0; i < names; ++i)
    rel.push_back("a" + std::to_string(i % 97) + "/b/../c" + std::to_string(i % 13) + "/./d//e" + std::to_string(i));
  size_t sink = 0;
  Timing expand = Time(3, [&] {
    for (const auto& p : rel) sink += ExpandFileName(p).size();
  });
  Report("ExpandFileName, 10^6 names", expand, "posixpath.normpath",
         PythonTiming("bench_services_py.py", "expand " + std::to_string(names)));

  const int threads = 8, lines = 5000;
  Timing log = Time(3, [&] {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([] {
        for (int i = 0; i < lines; ++i) WriteToLog("line of a bench thread\r\n");
      });
    for (auto& t : ts) t.join();
  });
  Report("WriteToLog, 8 threads x 5000 lines", log, "logging.FileHandler",
         PythonTiming("bench_services_py.py",
                      "log " + dir + "/py.log " + std::to_string(threads) + " " + std::to_string(lines)));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return sink == 0;
}
