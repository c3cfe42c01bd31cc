// The floor of turning a packed reply into columns: a plain loop over the bytes of a packed
// table into typed vectors (whole numbers, reals, texts), no Python and no runtime values.
// bench/bench_pyresult.py writes the reply it measures and runs this on the same bytes.
//
//   build-bench/bench_packed_columns FILE
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Column {
  uint8_t type = 0;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<std::string> texts;
};

template <typename T>
T Get(const unsigned char*& p, const unsigned char* end) {
  T v;
  if (static_cast<size_t>(end - p) < sizeof v) throw 1;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

size_t Parse(const std::vector<unsigned char>& data) {
  const unsigned char* p = data.data();
  const unsigned char* end = p + data.size();
  if (Get<uint8_t>(p, end) != 0x85) throw 2;
  int32_t rows = Get<int32_t>(p, end), ncols = Get<int32_t>(p, end);
  std::vector<Column> cols(static_cast<size_t>(ncols));
  for (auto& c : cols) {
    c.type = Get<uint8_t>(p, end);
    int32_t len = Get<int32_t>(p, end);
    p += len + 1;
  }
  for (auto& c : cols) {
    if (c.type == 0 || c.type == 20) c.ints.reserve(rows);
    if (c.type == 1) c.reals.reserve(rows);
    if (c.type == 2) c.texts.reserve(rows);
  }
  for (int32_t r = 0; r < rows; ++r) {
    for (auto& c : cols) {
      switch (c.type) {
        case 0:
          c.ints.push_back(Get<int32_t>(p, end));
          break;
        case 20:
          c.ints.push_back(Get<int64_t>(p, end));
          break;
        case 1:
          c.reals.push_back(Get<double>(p, end));
          break;
        case 2: {
          int32_t len = Get<int32_t>(p, end);
          if (len >= 0) {
            if (end - p < len + 1) throw 3;
            c.texts.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
            p += len + 1;
          } else {
            c.texts.emplace_back();
          }
          break;
        }
        default:
          break;
      }
    }
  }
  return static_cast<size_t>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double cold = 0, best = 1e30;
  size_t rows = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    rows = Parse(data);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (i == 0) cold = s;
    if (s < best) best = s;
  }
  std::printf("%zu rows: cold %.4f s best %.4f s\n", rows, cold, best);
  return 0;
}
