// Sorts and dimension permutations against baselines doing the same work in
// the same run:
//  - stable table sort of 10^6 reals against Python's sorted() of the same
//    floats (a child process) and std::stable_sort of a std::vector<double>;
//  - 1-D fixed-array sort of 10^7 doubles against glibc qsort;
//  - transpose of a 2-D and dimension exchange of a 3-D array of 10^7
//    doubles against numpy's ascontiguousarray of the transposed view.
// Each figure is the first (cold) run and the best of the runs.
//
//   cmake -S . -B build-bench -G Ninja -DZOL_PYTHON=OFF -DZOL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_table_ops && build-bench/bench_table_ops
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/fm_permute.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/sort.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolbench::Since;
using zolbench::Timing;
constexpr int kReps = 5;

Timing Time(const std::function<void()>& fn) { return zolbench::Time(kReps, fn); }

std::vector<double> RandomDoubles(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::string WriteTemp(const std::vector<double>& v) {
  char path[] = "/tmp/zolbenchXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  size_t bytes = v.size() * sizeof(double);
  const char* p = reinterpret_cast<const char*>(v.data());
  while (bytes) {
    ssize_t w = write(fd, p, bytes);
    if (w <= 0) break;
    p += w;
    bytes -= static_cast<size_t>(w);
  }
  close(fd);
  return path;
}

// Runs a Python snippet that prints "cold best"; false when Python or numpy is missing.
bool Python(const std::string& code, Timing* t) {
  *t = zolbench::CommandTiming("/usr/bin/python3 -c '" + code + "' 2>/dev/null");
  return t->runs > 0;
}

std::string PyTimer(const std::string& setup, const std::string& stmt) {
  return "import time\n" + setup + "\nts=[]\nfor i in range(" + std::to_string(kReps) +
         "):\n t=time.perf_counter()\n " + stmt + "\n ts.append(time.perf_counter()-t)\nprint(ts[0], min(ts))\n";
}

using zolbench::Report;

}  // namespace

int main() {
  ZOL_State state{};
  ZOL_State* L = &state;
  ZOL_SInit(L);

  // ---- stable table sort of 10^6 reals ----
  const size_t n1 = 1000000;
  std::vector<double> vals = RandomDoubles(n1, 1);
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, static_cast<int32_t>(n1));
  for (size_t i = 0; i < n1; ++i) ZOL_SetReal(L, ZOL_HashSetInt(L, h, static_cast<int32_t>(i)), vals[i]);
  Timing table;
  for (int rep = 0; rep < kReps; ++rep) {
    for (size_t i = 0; i < n1; ++i) ZOL_HashGetInt(h, static_cast<int32_t>(i))->value.d = vals[i];
    auto a = Clock::now();
    ZOL_QuickSortArray(L, &t, false, true);
    table.Add(Since(a));
  }
  Timing stable;
  for (int rep = 0; rep < kReps; ++rep) {
    std::vector<double> c = vals;
    auto a = Clock::now();
    std::stable_sort(c.begin(), c.end());
    stable.Add(Since(a));
  }
  std::string f1 = WriteTemp(vals);
  Timing py;
  bool havePy = Python(
      PyTimer("import array\na=array.array(\"d\")\na.frombytes(open(\"" + f1 + "\",\"rb\").read())\nl=a.tolist()",
              "sorted(l)"),
      &py);
  unlink(f1.c_str());
  if (havePy) Report("table sort 10^6 reals", table, "Python sorted()", py);
  Report("table sort 10^6 reals", table, "std::stable_sort (ceiling)", stable);
  ZOL_FreeObjectContent(L, &t);

  // ---- 1-D fixed-array sort of 10^7 doubles ----
  const uint64_t n2 = 10000000;
  std::vector<double> big = RandomDoubles(n2, 2);
  TObject fmo;
  uint64_t s1[] = {n2};
  if (!ZOL_CreateFixedMatrixObj(L, &fmo, 1, s1, ZOL_FM_DOUBLE)) return 1;
  Timing fmSort, qs;
  for (int rep = 0; rep < kReps; ++rep) {
    memcpy(ZOL_FMGetBuffer(fmo.value.fm), big.data(), n2 * 8);
    auto a = Clock::now();
    ZOL_QuickSortFMEx(L, &fmo, nullptr, true);
    fmSort.Add(Since(a));
  }
  for (int rep = 0; rep < kReps; ++rep) {
    std::vector<double> c = big;
    auto a = Clock::now();
    qsort(c.data(), c.size(), sizeof(double), [](const void* x, const void* y) {
      double p = *static_cast<const double*>(x), q = *static_cast<const double*>(y);
      return p < q ? -1 : p > q ? 1 : 0;
    });
    qs.Add(Since(a));
  }
  Report("fixed-array sort 10^7 doubles", fmSort, "glibc qsort", qs);
  ZOL_FreeObjectContent(L, &fmo);

  // ---- transpose and dimension exchange of 10^7 doubles ----
  uint64_t s2[] = {2500, 4000};
  TFixedMatrix* a2 = ZOL_CreateFixedMatrix(L, 2, s2, ZOL_FM_DOUBLE, nullptr, false, 0);
  memcpy(ZOL_FMGetBuffer(a2), big.data(), n2 * 8);
  Timing tr = Time([&] {
    TObject out;
    ZOL_FMTransPose(L, a2, &out);
    ZOL_FreeObjectContent(L, &out);
  });
  uint64_t s3[] = {100, 200, 500};
  TFixedMatrix* a3 = ZOL_CreateFixedMatrix(L, 3, s3, ZOL_FM_DOUBLE, nullptr, false, 0);
  memcpy(ZOL_FMGetBuffer(a3), big.data(), n2 * 8);
  Timing xc = Time([&] {
    TObject out;
    ZOL_FMDimExchange(L, a3, 0, 2, &out);
    ZOL_FreeObjectContent(L, &out);
  });
  std::string f2 = WriteTemp(big);
  Timing npT, npX;
  bool haveNp = Python(PyTimer("import numpy as np\na=np.fromfile(\"" + f2 + "\").reshape(2500,4000)",
                               "np.ascontiguousarray(a.transpose())"),
                       &npT) &&
                Python(PyTimer("import numpy as np\na=np.fromfile(\"" + f2 + "\").reshape(100,200,500)",
                               "np.ascontiguousarray(a.swapaxes(0,2))"),
                       &npX);
  unlink(f2.c_str());
  if (haveNp) {
    Report("transpose 2500x4000 doubles", tr, "numpy ascontiguousarray(.T)", npT);
    Report("exchange 0,2 of 100x200x500", xc, "numpy swapaxes(0,2) copy", npX);
  } else {
    printf("numpy not available: transpose %.4f s, exchange %.4f s (best)\n", tr.best, xc.best);
  }
  ZOL_FreeFixedMatrix(L, a2);
  ZOL_FreeFixedMatrix(L, a3);
  return 0;
}
