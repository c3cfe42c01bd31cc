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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/classes/stringlist.h"

namespace {

using zolbench::CpuTime;
using zolbench::Report;
using zolbench::Timing;

volatile size_t sink;

std::string TempPath(const char* name) { return "/tmp/bench_stringlist_" + std::to_string(getpid()) + "_" + name; }

void Save(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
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
  auto py = zolbench::PythonTimings("bench_stringlist_py.py", pa + " " + pb + " " + pc);
  unlink(pa.c_str());
  unlink(pb.c_str());
  unlink(pc.c_str());

  TStringList source(nullptr);
  for (const std::string& s : strings) source.Add(s);
  for (bool cs : {false, true}) {
    TStringList l(nullptr);
    Timing ours = CpuTime(
        3, [&] { l.Sort(); }, [&] { l.Assign(source), l.SetCaseSensitive(cs); });
    std::vector<std::string> v;
    Timing base = CpuTime(
        3,
        [&] {
          if (cs)
            std::sort(v.begin(), v.end());
          else
            std::sort(v.begin(), v.end(),
                      [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) > 0; });
        },
        [&] { v = strings; });
    Report(cs ? "Sort 10^6, case-sensitive" : "Sort 10^6, case-insensitive", ours, "std::sort", base);
    Report(cs ? "Sort 10^6, case-sensitive" : "Sort 10^6, case-insensitive", ours, "Python sorted",
           py[cs ? "sort_cs" : "sort_ci"]);
  }

  TStringList big(nullptr);
  Timing setText = CpuTime(
      3, [&] { big.SetText(text.c_str()); }, [&] { big.Clear(); });
  Report("SetText 100 MB", setText, "bytes.split", py["split"]);
  Timing getText = CpuTime(3, [&] { sink = big.Text().size(); });
  Report("Text 100 MB", getText, "bytes.join", py["join"]);
  big.Clear();

  TStringList f(nullptr);
  for (const std::string& s : fields) f.Add(s);
  std::string comma;
  Timing commaText = CpuTime(3, [&] { comma = f.CommaText(); });
  Report("CommaText 10^6 fields", commaText, "csv.writer", py["csv_write"]);
  TStringList back(nullptr);
  Timing setComma = CpuTime(
      3, [&] { back.SetCommaText(comma.c_str()); }, [&] { back.Clear(); });
  Report("SetCommaText 10^6 fields", setComma, "csv.reader", py["csv_read"]);
  if (!back.Equals(f)) std::printf("SetCommaText did not give the fields back\n");
  return 0;
}
