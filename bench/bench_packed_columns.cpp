// The floor of turning a packed reply into columns: one pass over the bytes of a packed table
// into typed arrays of their final size (int64, double, and for texts an index into the reply's
// distinct texts, each kept once), no Python and no runtime values. What dataframe() adds to
// this is the Python side: one reference per text cell and the frame around the arrays.
// bench/bench_pyresult.py writes the reply it measures and runs this on the same bytes.
//
//   build-bench/bench_packed_columns FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace {

template <typename T>
T Get(const unsigned char*& p, const unsigned char* end) {
  T v;
  if (static_cast<size_t>(end - p) < sizeof v) throw 1;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

// The distinct texts of one reply: views into it, found again by their bytes.
class Texts {
 public:
  uint32_t Id(const unsigned char* p, size_t n) {
    if (2 * (views_.size() + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(p, n) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        views_.emplace_back(reinterpret_cast<const char*>(p), n);
        slots_[i] = static_cast<uint32_t>(views_.size());
        return slots_[i] - 1;
      }
      std::string_view v = views_[slots_[i] - 1];
      if (v.size() == n && std::memcmp(v.data(), p, n) == 0) return slots_[i] - 1;
    }
  }
  size_t size() const { return views_.size(); }

 private:
  static uint64_t Hash(const unsigned char* p, size_t n) {
    uint64_t h = 1469598103934665603ull ^ n;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  }
  void Grow() {
    std::vector<uint32_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t id : old) {
      if (!id) continue;
      std::string_view v = views_[id - 1];
      size_t i = Hash(reinterpret_cast<const unsigned char*>(v.data()), v.size()) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }
  std::vector<uint32_t> slots_;
  std::vector<std::string_view> views_;
};

struct Column {
  uint8_t type = 0;
  std::unique_ptr<int64_t[]> ints;
  std::unique_ptr<double[]> reals;
  std::unique_ptr<uint32_t[]> texts;  // index into Texts, or UINT32_MAX for a missing text
};

size_t Parse(const std::vector<unsigned char>& data, size_t* distinct) {
  const unsigned char* p = data.data();
  const unsigned char* end = p + data.size();
  if (Get<uint8_t>(p, end) != 0x85) throw 2;
  int32_t rows = Get<int32_t>(p, end), ncols = Get<int32_t>(p, end);
  std::vector<Column> cols(static_cast<size_t>(ncols));
  for (auto& c : cols) {
    c.type = Get<uint8_t>(p, end);
    int32_t len = Get<int32_t>(p, end);
    p += len + 1;
    const size_t n = static_cast<size_t>(rows);
    if (c.type == 0 || c.type == 20) c.ints.reset(new int64_t[n]);
    if (c.type == 1) c.reals.reset(new double[n]);
    if (c.type == 2) c.texts.reset(new uint32_t[n]);
  }
  Texts texts;
  for (int32_t r = 0; r < rows; ++r) {
    for (auto& c : cols) {
      switch (c.type) {
        case 0:
          c.ints[r] = Get<int32_t>(p, end);
          break;
        case 20:
          c.ints[r] = Get<int64_t>(p, end);
          break;
        case 1:
          c.reals[r] = Get<double>(p, end);
          break;
        case 2: {
          int32_t len = Get<int32_t>(p, end);
          if (len >= 0) {
            if (end - p < len + 1) throw 3;
            c.texts[r] = texts.Id(p, static_cast<size_t>(len));
            p += len + 1;
          } else {
            c.texts[r] = UINT32_MAX;
          }
          break;
        }
        default:
          break;
      }
    }
  }
  *distinct = texts.size();
  return static_cast<size_t>(rows);
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double cold = 0, best = 1e30, coldWall = 0, bestWall = 1e30;
  size_t rows = 0, distinct = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    double c = CpuSeconds();
    rows = Parse(data, &distinct);
    c = CpuSeconds() - c;
    double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (i == 0) {
      cold = c;
      coldWall = w;
    } else {
      if (c < best) best = c;
      if (w < bestWall) bestWall = w;
    }
  }
  std::printf("%zu rows, %zu distinct texts: cpu cold %.4f best %.4f wall cold %.4f best %.4f\n", rows, distinct, cold,
              best, coldWall, bestWall);
  return 0;
}
