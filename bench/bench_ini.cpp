// The profile functions against configparser doing the same work in the same
// run (tests/tools/bench_ini_baseline.py as a child /usr/bin/python3):
//  - GetPrivateProfileString on an unchanged file of 1000 keys, 1 and 8
//    threads, against configparser get on a parser loaded beforehand; also the
//    ratio to a bare stat loop, the floor of the reload test;
//  - the first read of a file of 10^5 lines (the load) against configparser read;
//  - WritePrivateProfileString of one key in a file of 10^4 lines (the whole
//    file replaced and synced) against configparser set and write.
// Each figure is the first (cold) repetition and the best one.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_ini && build-bench/bench_ini
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "runtime/classes/profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolbench::Report;
using zolbench::Since;
using zolbench::Timing;
constexpr int kReps = 5;

// sections x keys lines of "[S<i>]" and "k<j>=value<i>_<j>".
std::string MakeIni(const std::string& path, int sections, int keys) {
  std::ofstream f(path, std::ios::binary);
  for (int s = 0; s < sections; ++s) {
    f << "[S" << s << "]\n";
    for (int k = 0; k < keys; ++k) f << "k" << k << "=value" << s << "_" << k << "\n";
  }
  return path;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zolbenchiniXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string readFile = MakeIni(dir + "/read.ini", 10, 100);
  const std::string loadFile = MakeIni(dir + "/load.ini", 1000, 99);
  const std::string writeFile = MakeIni(dir + "/write.ini", 100, 99);
  std::vector<std::pair<std::string, std::string>> keys;
  for (int s = 0; s < 10; ++s)
    for (int k = 0; k < 100; ++k) keys.emplace_back("S" + std::to_string(s), "k" + std::to_string(k));

  // Reads of an unchanged file, one thread.
  char buf[64];
  Timing get1, get8, statLoop;
  for (int rep = 0; rep < kReps; ++rep) {
    auto a = Clock::now();
    int n = 0;
    for (int i = 0; i < 100; ++i)
      for (auto& k : keys) {
        GetPrivateProfileString(k.first.c_str(), k.second.c_str(), "", buf, sizeof buf, readFile.c_str());
        ++n;
      }
    get1.Add(Since(a) / n);
  }
  // Eight threads, the time per call of all of them together.
  for (int rep = 0; rep < kReps; ++rep) {
    auto a = Clock::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&] {
        char b[64];
        for (int i = 0; i < 100; ++i)
          for (auto& k : keys)
            GetPrivateProfileString(k.first.c_str(), k.second.c_str(), "", b, sizeof b, readFile.c_str());
      });
    for (auto& t : ts) t.join();
    get8.Add(Since(a) / (8.0 * 100 * keys.size()));
  }
  for (int rep = 0; rep < kReps; ++rep) {
    struct stat st;
    auto a = Clock::now();
    for (int i = 0; i < 100000; ++i) stat(readFile.c_str(), &st);
    statLoop.Add(Since(a) / 100000);
  }

  // The first read of a path is the load: a new path text each time.
  Timing load;
  for (int rep = 0; rep < kReps; ++rep) {
    std::string path = dir;
    for (int i = 0; i <= rep; ++i) path += "/.";
    path += "/load.ini";
    auto a = Clock::now();
    GetPrivateProfileString("S500", "k5", "", buf, sizeof buf, path.c_str());
    load.Add(Since(a));
  }

  // One key written: the file rewritten, synced and put in place.
  Timing write;
  GetPrivateProfileString("S50", "k0", "", buf, sizeof buf, writeFile.c_str());
  for (int rep = 0; rep < kReps; ++rep) {
    auto a = Clock::now();
    for (int j = 0; j < 10; ++j)
      WritePrivateProfileString("S50", "k0", ("v" + std::to_string(rep) + "_" + std::to_string(j)).c_str(),
                                writeFile.c_str());
    write.Add(Since(a) / 10);
  }

  auto py = zolbench::PythonTimings("bench_ini_baseline.py",
                                    readFile + " " + loadFile + " " + writeFile + " " + std::to_string(kReps));
  Timing pyGet = py["get"], pyLoad = py["load"], pyWrite = py["write"];
  if (!pyGet.runs) std::printf("configparser baseline did not run (run from the source tree or set ZOL_SOURCE_DIR)\n");
  Report("get, 1000-key file, 1 thread", get1, "configparser get", pyGet);
  Report("get, 1000-key file, 8 threads (per call)", get8, "configparser get", pyGet);
  Report("get, 1 thread, against a bare stat", get1, "stat", statLoop);
  Report("load of 10^5 lines", load, "configparser read", pyLoad);
  Report("write of one key, 10^4 lines", write, "configparser set+write", pyWrite);
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
