#pragma once
// Timings of the benchmarks that compare with a baseline run in the same
// process or by a Python script: the cold first run and the best of the runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zolbench {

struct Timing {
  double cold = 0, best = 1e30;
};

inline Timing Time(int reps, const std::function<void()>& fn) {
  Timing t;
  for (int i = 0; i < reps; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    if (i == 0) t.cold = s;
    if (s < t.best) t.best = s;
  }
  return t;
}

// tests/tools/<script> under /usr/bin/python3 (from ZOL_SOURCE_DIR, else the
// current directory), which prints "first best" seconds; -1 and -1 when it fails.
inline Timing PythonTiming(const std::string& script, const std::string& args) {
  const char* src = std::getenv("ZOL_SOURCE_DIR");
  std::string cmd = std::string("/usr/bin/python3 ") + (src ? src : ".") + "/tests/tools/" + script + " " + args;
  Timing t{-1, -1};
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &t.cold, &t.best) != 2) t = Timing{-1, -1};
    pclose(p);
  }
  return t;
}

// Baseline time / ours: above 1 is ahead.
inline void Report(const char* what, const Timing& ours, const char* base, const Timing& theirs) {
  if (theirs.best < 0) {
    std::printf("  %-34s %-22s not measured\n", what, base);
    return;
  }
  std::printf("  %-34s %-22s ratio cold %6.2f  best %6.2f   (ours %.3f/%.3f s, theirs %.3f/%.3f s)\n", what, base,
              theirs.cold / ours.cold, theirs.best / ours.best, ours.cold, ours.best, theirs.cold, theirs.best);
}

}  // namespace zolbench
