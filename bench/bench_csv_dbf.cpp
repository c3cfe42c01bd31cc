// CSV and dBase tables against Python's readers and writers:
//   CSV import of 10^6 rows x 10 mixed columns (about 80 MB GBK, through the manager, file read
//   included) against pandas.read_csv (C engine) and csv.reader with typing: in rounds that take
//   turns (ours in a fresh child process, then pandas in its own), each the first run in its
//   process (cold) and the best of three, wall and CPU time, and the growth of the peak resident
//   memory over the first run (the result held, as pandas holds its frame);
//   CSV export of that table against DataFrame.to_csv and csv.writer;
//   ReadDBF of 10^6 records x 8 fields against dbfread, and against a raw pread of the file
//   (the ceiling); WriteDBF of those records against a raw pwrite of the same bytes.
// Ratios are our time (or memory) / the baseline's: below 1 is ahead.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_TESTS=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_csv_dbf && build-bench/bench_csv_dbf [rows] [rounds]
//
// The Python baselines run tests/tools/bench_csv_dbf_py.py (python3-pandas, python3-dbfread)
// from the repository root, or from ZOL_SOURCE_DIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/docs/dbf_table.h"
#include "runtime/docs/impexp.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"

namespace {

using zolbench::PythonTiming;
using zolbench::Report;
using zolbench::Time;
using zolbench::Timing;

const int kReps = 3;

// One measured import: wall and CPU seconds of the first run and of the best, and the growth of
// the peak resident memory over the first.
struct ImportFigures {
  double cold = -1, best = -1, cpuCold = -1, cpuBest = -1;
  long growthKiB = -1;
};

// Our import in a fresh child process, so that its first run is a process's first.
ImportFigures OursInChild(const std::string& csv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ZOL_State state;
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    ZOL_SInit(&state);
    ImportFigures f;
    for (int i = 0; i < kReps; ++i) {
      const long base = i == 0 ? zolbench::ResetPeakKiB() : 0;
      TObject t;
      const double c = zolbench::CpuNow();
      auto a = std::chrono::steady_clock::now();
      if (!ZOL_ImportObj(ftCSV, &state, &t, csv.c_str(), nullptr, nullptr, nullptr, true, true, false, false))
        _exit(1);
      const double s = zolbench::Since(a), cs = zolbench::CpuNow() - c;
      if (i == 0) {
        f.growthKiB = zolbench::PeakKiB() - base;
        f.cold = s;
        f.cpuCold = cs;
      }
      if (f.best < 0 || s < f.best) f.best = s;
      if (f.cpuBest < 0 || cs < f.cpuBest) f.cpuBest = cs;
      ZOL_FreeObjectContent(&state, &t);
    }
    _exit(write(fds[1], &f, sizeof f) == ssize_t(sizeof f) ? 0 : 1);
  }
  close(fds[1]);
  ImportFigures f;
  if (read(fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = ImportFigures{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

// A Python baseline that prints "cold best growth_kib cpu_cold cpu_best".
ImportFigures PythonFigures(const std::string& args) {
  ImportFigures f;
  if (FILE* p = popen(zolbench::PythonTool("bench_csv_dbf_py.py", args).c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf %ld %lf %lf", &f.cold, &f.best, &f.growthKiB, &f.cpuCold, &f.cpuBest) != 5)
      f = ImportFigures{};
    pclose(p);
  }
  return f;
}

void PrintFigures(const char* who, const ImportFigures& f) {
  std::printf("    %-28s wall %6.3f / %6.3f s   cpu %6.3f / %6.3f s   memory +%ld MiB\n", who, f.cold, f.best,
              f.cpuCold, f.cpuBest, f.growthKiB >> 10);
}

// The smallest of each figure over the rounds.
void KeepBest(ImportFigures& into, const ImportFigures& f) {
  auto min = [](double& a, double b) {
    if (b >= 0 && (a < 0 || b < a)) a = b;
  };
  min(into.cold, f.cold);
  min(into.best, f.best);
  min(into.cpuCold, f.cpuCold);
  min(into.cpuBest, f.cpuBest);
  if (f.growthKiB >= 0 && (into.growthKiB < 0 || f.growthKiB < into.growthKiB)) into.growthKiB = f.growthKiB;
}

// Quote rows: an integer index, a code, a GBK name, five prices, a volume and a date.
bool WriteCsv(const std::string& path, int rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fputs("INDEX,code,name,open,high,low,close,volume,amount,date,note\r\n", f);
  static const char* const names[] = {"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", "\xCD\xF2\xBF\xC6\x41",
                                      "\xD6\xD0\xB9\xFA\xC6\xBD\xB0\xB2", "\xD5\xD0\xC9\xCC\xD2\xF8\xD0\xD0"};
  for (int i = 0; i < rows; ++i) {
    const double p = 10 + (i % 9000) / 100.0;
    std::fprintf(f, "%d,SH%06d,%s,%.2f,%.2f,%.2f,%.2f,%d,%.1f,%d,%s\r\n", i, 600000 + i % 4000, names[i % 4], p,
                 p + 0.37, p - 0.21, p + 0.05, 1000 + i % 777777, p * 12345.5, 20200101 + i % 28,
                 i % 5 ? "ok" : "\"half, with a comma\"");
  }
  return std::fclose(f) == 0;
}

// Rows 0..n-1 of eight fields for the dBase files.
void BuildRows(ZOL_State* L, TObject* v, int rows) {
  Hash* h = ZOL_ForceTable(L, v, rows);
  char code[16];
  for (int i = 0; i < rows; ++i) {
    Hash* r = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, i), 8);
    std::snprintf(code, sizeof code, "SH%06d", 600000 + i % 4000);
    const double p = 10 + (i % 9000) / 100.0;
    ZOL_SetString(L, ZOL_HashSetSZString(L, r, "code"), code);
    ZOL_SetString(L, ZOL_HashSetSZString(L, r, "name"), i % 2 ? "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0" : "Vanke A");
    ZOL_SetReal(L, ZOL_HashSetSZString(L, r, "open"), p);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, r, "high"), p + 0.37);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, r, "low"), p - 0.21);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, r, "close"), p + 0.05);
    ZOL_SetInt(L, ZOL_HashSetSZString(L, r, "volume"), 1000 + i % 777777);
    ZOL_SetReal(L, ZOL_HashSetSZString(L, r, "amount"), p * 12345.5);
  }
}

std::string Slurp(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) std::abort();
  s.resize(size_t(st.st_size));
  for (size_t at = 0; at < s.size();) {
    ssize_t n = pread(fd, &s[at], s.size() - at, off_t(at));
    if (n <= 0) std::abort();
    at += size_t(n);
  }
  close(fd);
  return s;
}

void Spill(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(at));
    if (n <= 0) std::abort();
    at += size_t(n);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char tmpl[] = "/tmp/bench_csv_dbfXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, csv = dir + "/quotes.csv", out = dir + "/ours.csv", dbf = dir + "/quotes.dbf",
                    raw = dir + "/raw.dbf";
  if (!WriteCsv(csv, rows)) return 1;
  std::printf("CSV %d rows x 10 columns, %.1f MB\n", rows, double(std::filesystem::file_size(csv)) / 1e6);
  const std::string reps = " " + std::to_string(kReps);

  // Import: rounds taking turns, each side's first run the first in its process.
  std::printf("CSV import, per round: first run / best of %d\n", kReps);
  ImportFigures ours, pandas;
  for (int r = 0; r < rounds; ++r) {
    const ImportFigures o = OursInChild(csv);
    const ImportFigures p = PythonFigures("csv-read-pandas " + csv + reps);
    std::printf("  round %d\n", r + 1);
    PrintFigures("ours", o);
    PrintFigures("pandas.read_csv", p);
    KeepBest(ours, o);
    KeepBest(pandas, p);
  }
  const ImportFigures pyRead = PythonFigures("csv-read-csv " + csv + " 1");

  ZOL_State state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  ZOL_SInit(&state);
  ZOL_State* L = &state;
  TObject table;
  if (!ZOL_ImportObj(ftCSV, L, &table, csv.c_str(), nullptr, nullptr, nullptr, true, true, false, false)) return 1;
  Timing exp = Time(kReps, [&] {
    if (!ZOL_ExportObj(ftCSV, L, &table, out.c_str(), nullptr, true, true)) std::abort();
  });
  ZOL_FreeObjectContent(L, &table);

  TObject recs;
  BuildRows(L, &recs, rows);
  Timing wdbf = Time(kReps, [&] {
    if (!WriteDBF(L, dbf.c_str(), &recs)) std::abort();
  });
  ZOL_FreeObjectContent(L, &recs);
  std::printf("DBF %d records x 8 fields, %.1f MB\n", rows, double(std::filesystem::file_size(dbf)) / 1e6);
  Timing rdbf = Time(kReps, [&] {
    TObject t;
    if (!ReadDBF(L, dbf.c_str(), &t)) std::abort();
    ZOL_FreeObjectContent(L, &t);
  });
  std::string bytes;
  Timing pread = Time(kReps, [&] { bytes = Slurp(dbf); });
  Timing pwrite = Time(kReps, [&] { Spill(raw, bytes); });

  Timing pdWrite = PythonTiming("bench_csv_dbf_py.py", "csv-write-pandas " + csv + reps);
  Timing pyWrite = PythonTiming("bench_csv_dbf_py.py", "csv-write-csv " + csv + reps);
  Timing dbfread = PythonTiming("bench_csv_dbf_py.py", "dbf-read " + dbf + reps);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("ratios: our time (or memory) / the baseline's (below 1: ahead); the best of %d rounds\n", rounds);
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1; };
  std::printf("  %-34s %-22s wall cold %5.2f best %5.2f   cpu cold %5.2f best %5.2f   memory %5.2f\n",
              "CSV import", "pandas.read_csv", ratio(ours.cold, pandas.cold), ratio(ours.best, pandas.best),
              ratio(ours.cpuCold, pandas.cpuCold), ratio(ours.cpuBest, pandas.cpuBest),
              ratio(double(ours.growthKiB), double(pandas.growthKiB)));
  std::printf("  %-34s %-22s wall cold %5.2f   cpu cold %5.2f   memory %5.2f\n", "CSV import", "csv.reader + typing",
              ratio(ours.cold, pyRead.cold), ratio(ours.cpuCold, pyRead.cpuCold),
              ratio(double(ours.growthKiB), double(pyRead.growthKiB)));
  std::printf("  memory per row: ours %.0f B, pandas %.0f B, csv.reader %.0f B\n", double(ours.growthKiB) * 1024 / rows,
              double(pandas.growthKiB) * 1024 / rows, double(pyRead.growthKiB) * 1024 / rows);
  Report("CSV export", exp, "DataFrame.to_csv", pdWrite);
  Report("CSV export", exp, "csv.writer", pyWrite);
  Report("ReadDBF", rdbf, "dbfread", dbfread);
  Report("ReadDBF", rdbf, "raw pread (ceiling)", pread);
  Report("WriteDBF", wdbf, "raw pwrite (ceiling)", pwrite);
  return 0;
}
