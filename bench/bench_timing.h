#pragma once
// Timings of the benchmarks that compare with a baseline run in the same
// process or by a Python script: the cold first run and the best of the runs.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace zolbench {

struct Timing {
  double cold = 0, best = 1e30;
  int runs = 0;
  // One more run of s seconds; the first is the cold one.
  void Add(double s) {
    if (runs++ == 0) cold = s;
    if (s < best) best = s;
  }
};

inline double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of the process: on a shared machine, waiting for a core is not counted.
inline double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Wall time of reps runs of fn.
inline Timing Time(int reps, const std::function<void()>& fn) {
  Timing t;
  for (int i = 0; i < reps; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    t.Add(Since(a));
  }
  return t;
}

// CPU time of reps runs of fn, each after an untimed prepare.
inline Timing CpuTime(
    int reps, const std::function<void()>& fn, const std::function<void()>& prepare = [] {}) {
  Timing t;
  for (int i = 0; i < reps; ++i) {
    prepare();
    const double a = CpuNow();
    fn();
    t.Add(CpuNow() - a);
  }
  return t;
}

// A command that prints "first best" seconds, and with peakKiB a third number;
// -1 and -1 when it fails.
inline Timing CommandTiming(const std::string& cmd, long* peakKiB = nullptr) {
  Timing t{-1, -1};
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &t.cold, &t.best) == 2)
      t.runs = 1;
    else
      t = Timing{-1, -1};
    if (peakKiB && std::fscanf(p, "%ld", peakKiB) != 1) *peakKiB = -1;
    pclose(p);
  }
  return t;
}

// The command line of tests/tools/<script> under /usr/bin/python3 (from
// ZOL_SOURCE_DIR, else the current directory).
inline std::string PythonTool(const std::string& script, const std::string& args) {
  const char* src = std::getenv("ZOL_SOURCE_DIR");
  return std::string("/usr/bin/python3 ") + (src ? src : ".") + "/tests/tools/" + script + " " + args;
}

inline Timing PythonTiming(const std::string& script, const std::string& args, long* peakKiB = nullptr) {
  return CommandTiming(PythonTool(script, args), peakKiB);
}

// A tool that prints one "name first best" line per measure.
inline std::map<std::string, Timing> PythonTimings(const std::string& script, const std::string& args) {
  std::map<std::string, Timing> out;
  if (FILE* p = popen(PythonTool(script, args).c_str(), "r")) {
    char name[64];
    double cold, best;
    while (std::fscanf(p, "%63s %lf %lf", name, &cold, &best) == 3) out[name] = Timing{cold, best, 1};
    pclose(p);
  }
  return out;
}

// Our time / the baseline's, the one direction of every bench: below 1 is ahead.
inline void Report(const char* what, const Timing& ours, const char* base, const Timing& theirs) {
  if (theirs.best < 0 || theirs.runs == 0) {
    std::printf("  %-34s %-22s not measured\n", what, base);
    return;
  }
  std::printf("  %-34s %-22s ours/base cold %6.2f  best %6.2f   (ours %.3f/%.3f s, theirs %.3f/%.3f s)\n", what, base,
              ours.cold / theirs.cold, ours.best / theirs.best, ours.cold, ours.best, theirs.cold, theirs.best);
}

// Growth of the peak resident memory from here: the kernel's peak is reset to what is resident now.
inline long ResetPeakKiB() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
  }
  return kib;
}
inline long PeakKiB() {
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
  }
  return kib;
}

}  // namespace zolbench
