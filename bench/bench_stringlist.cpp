// The string list against baselines doing the same work, in one run:
//  - Sort of 10^6 random strings, case-insensitive (descending) and
//    case-sensitive, against std::sort of a std::vector<std::string> with the
//    same comparator, and against Python's sorted (key=bytes.lower, reverse);
//  - SetText and Text of 100 MB with CR LF against Python's split and join;
//  - CommaText and SetCommaText of 10^6 fields against Python's csv writer and
//    reader (quote char "'").
// Python runs as a child /usr/bin/python3 on the same data files
// (tests/tools/bench_stringlist_py.py). Each line gives the best and the cold
// first run, in CPU time of the process.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=OFF -DZOL_PYTHON=OFF
//   cmake --build build-bench --target bench_stringlist && build-bench/bench_stringlist
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/classes/stringlist.h"

namespace {

double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Timing {
  double cold = 0, best = 1e30;
};

// prepare runs untimed before each repeat.
Timing Time(int reps, const std::function<void()>& prepare, const std::function<void()>& fn) {
  Timing t;
  for (int i = 0; i < reps; ++i) {
    prepare();
    const double a = CpuNow();
    fn();
    const double s = CpuNow() - a;
    if (i == 0) t.cold = s;
    t.best = std::min(t.best, s);
  }
  return t;
}

void Report(const char* what, const Timing& ours, const Timing& base, const char* baseName) {
  std::printf("%-30s ours %7.3f s cold %7.3f s | %-16s %7.3f s cold %7.3f s | ratio best %5.2fx cold %5.2fx\n", what,
              ours.best, ours.cold, baseName, base.best, base.cold, base.best / ours.best, base.cold / ours.cold);
}

volatile size_t sink;

std::string TempPath(const char* name) { return "/tmp/bench_stringlist_" + std::to_string(getpid()) + "_" + name; }

void Save(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::map<std::string, Timing> RunPython(const std::string& a, const std::string& b, const std::string& c) {
  std::map<std::string, Timing> out;
  const std::string cmd = "/usr/bin/python3 tests/tools/bench_stringlist_py.py " + a + " " + b + " " + c;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char name[64];
  double cold, best;
  while (std::fscanf(p, "%63s %lf %lf", name, &cold, &best) == 3) out[name] = {cold, best};
  pclose(p);
  return out;
}

}  // namespace

int main() {
  std::mt19937 g(42);
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> strings(1000000);
  for (std::string& s : strings) {
    s.resize(8 + g() % 17);
    for (char& c : s) c = letters[g() % (sizeof letters - 1)];
  }
  std::string text;
  text.reserve(size_t(101) << 20);
  while (text.size() < size_t(100) << 20) {
    const size_t n = 10 + g() % 70;
    for (size_t k = 0; k < n; ++k) text += letters[g() % (sizeof letters - 1)];
    text += "\r\n";
  }
  std::vector<std::string> fields(strings.begin(), strings.end());
  for (std::string& f : fields) {
    const unsigned r = g() % 20;
    if (r == 0) f[f.size() / 2] = ',';
    if (r == 1) f[f.size() / 3] = '\'';
    if (r == 2) f.clear();
  }
  std::string joined;
  for (const std::string& s : strings) joined += s + "\n";
  joined.pop_back();
  std::string fieldLines;
  for (const std::string& s : fields) fieldLines += s + "\n";
  fieldLines.pop_back();
  const std::string pa = TempPath("strings"), pb = TempPath("text"), pc = TempPath("fields");
  Save(pa, joined);
  Save(pb, text);
  Save(pc, fieldLines);
  auto py = RunPython(pa, pb, pc);
  unlink(pa.c_str());
  unlink(pb.c_str());
  unlink(pc.c_str());

  TStringList source(nullptr);
  for (const std::string& s : strings) source.Add(s);
  for (bool cs : {false, true}) {
    TStringList l(nullptr);
    Timing ours = Time(
        3, [&] { l.Assign(source), l.SetCaseSensitive(cs); }, [&] { l.Sort(); });
    std::vector<std::string> v;
    Timing base = Time(
        3, [&] { v = strings; },
        [&] {
          if (cs)
            std::sort(v.begin(), v.end());
          else
            std::sort(v.begin(), v.end(),
                      [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) > 0; });
        });
    Report(cs ? "Sort 10^6, case-sensitive" : "Sort 10^6, case-insensitive", ours, base, "std::sort");
    Report(cs ? "Sort 10^6, case-sensitive" : "Sort 10^6, case-insensitive", ours, py[cs ? "sort_cs" : "sort_ci"],
           "Python sorted");
  }

  TStringList big(nullptr);
  Timing setText = Time(3, [&] { big.Clear(); }, [&] { big.SetText(text.c_str()); });
  Report("SetText 100 MB", setText, py["split"], "bytes.split");
  Timing getText = Time(3, [] {}, [&] { sink = big.Text().size(); });
  Report("Text 100 MB", getText, py["join"], "bytes.join");
  big.Clear();

  TStringList f(nullptr);
  for (const std::string& s : fields) f.Add(s);
  std::string comma;
  Timing commaText = Time(3, [] {}, [&] { comma = f.CommaText(); });
  Report("CommaText 10^6 fields", commaText, py["csv_write"], "csv.writer");
  TStringList back(nullptr);
  Timing setComma = Time(3, [&] { back.Clear(); }, [&] { back.SetCommaText(comma.c_str()); });
  Report("SetCommaText 10^6 fields", setComma, py["csv_read"], "csv.reader");
  if (!back.Equals(f)) std::printf("SetCommaText did not give the fields back\n");
  return 0;
}
