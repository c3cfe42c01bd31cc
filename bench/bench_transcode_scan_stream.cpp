// In one run, each against a baseline doing the same work:
//  - the UTF-16/UTF-8 transcoders on 10 MB of mixed text against Boost.Locale's
//    utf_to_utf (skip) followed by the copy into the caller's buffer;
//  - the called-function name scanner on 10 KB code bodies against std::regex
//    with the two ECMAScript patterns (case ignored);
//  - TMemoryStream writes and reads of 256 MB in 4 KB pieces against Python's
//    io.BytesIO (run as a child /usr/bin/python3) and against plain memcpy.
// Each line gives the cold first run and the best of the repeats, in CPU time of
// the process (the machine may be shared: waiting for a core is not counted).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=OFF -DZOL_PYTHON=OFF
//   cmake --build build-bench --target bench_transcode_scan_stream && build-bench/bench_transcode_scan_stream
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "protocol/funcname.h"
#include "runtime/text/utf_transcode.h"
#include "runtime/services/stream_classes.h"

namespace {

using zolbench::CpuNow;
using zolbench::Report;
using zolbench::Timing;

Timing Time(int reps, const std::function<void()>& fn) { return zolbench::CpuTime(reps, fn); }

volatile size_t sink;

// Keeps the compiler from dropping copies whose target is overwritten unread.
inline void Clobber(void* p) { asm volatile("" : : "r"(p) : "memory"); }

void Transcoders() {
  std::mt19937 g(1);
  std::u16string u16;
  const char16_t pool[] = {u'a', u'b', u' ', u'1', u'\x00E9', u'\x4E2D', u'\x6587', u'\x3002'};
  while (u16.size() < 5u * 1024 * 1024) {  // 10 MB of UTF-16
    const unsigned r = g() % 100;
    if (r < 55)
      u16 += static_cast<char16_t>('a' + g() % 26);
    else if (r < 97)
      u16 += pool[g() % 8];
    else
      u16 += u"\xD83D\xDE00";
  }
  const std::string u8 = boost::locale::conv::utf_to_utf<char>(u16.data(), u16.data() + u16.size());
  std::vector<char> out8(u16.size() * 3 + 1);
  std::vector<char16_t> out16(u8.size() + 1);
  const int n16 = static_cast<int>(u16.size()), n8 = static_cast<int>(u8.size());

  Timing ours = Time(6, [&] { sink = Vq_unicodetoutf8(out8.data(), static_cast<int>(out8.size()), u16.data(), n16); });
  Timing base = Time(6, [&] {
    const std::string s =
        boost::locale::conv::utf_to_utf<char>(u16.data(), u16.data() + u16.size(), boost::locale::conv::skip);
    std::memcpy(out8.data(), s.data(), s.size());
    sink = s.size();
  });
  Report("UTF-16 -> UTF-8, 10 MB", ours, "utf_to_utf", base);
  ours = Time(6, [&] { sink = Vq_utf8tounicode(out16.data(), static_cast<int>(out16.size()), u8.data(), n8); });
  base = Time(6, [&] {
    const std::u16string s =
        boost::locale::conv::utf_to_utf<char16_t>(u8.data(), u8.data() + u8.size(), boost::locale::conv::skip);
    std::memcpy(out16.data(), s.data(), s.size() * 2);
    sink = s.size();
  });
  Report("UTF-8 -> UTF-16", ours, "utf_to_utf", base);
}

void Scanner() {
  std::string body;
  while (body.size() < 10 * 1024) body += "a:=close(); b:=ma(a,5); if a>b then x:=1 else x:=2; // returns\n";
  const std::string hit = body + "return user(me).Calc(x, 10);";
  const std::string miss = body + "return x;";
  const std::regex qualified(R"(\b(return)[\ \t]+(user\([^\)]*\)\.)([^\(]*)\()",
                             std::regex::ECMAScript | std::regex::icase);
  const std::regex plain(R"(\b(return)[\ \t]+([^\(]*)\()", std::regex::ECMAScript | std::regex::icase);
  auto withRegex = [&](const std::string& b) {
    std::smatch m;
    if (std::regex_search(b, m, qualified)) return m[2].str() + m[3].str();
    if (std::regex_search(b, m, plain)) return m[2].str();
    return std::string("Unknown");
  };
  if (withRegex(hit) != CalledFunctionName(hit.data(), hit.size()) ||
      withRegex(miss) != CalledFunctionName(miss.data(), miss.size())) {
    std::printf("scanner and regex disagree\n");
    std::exit(1);
  }
  const int n = 200;
  Timing ours = Time(5, [&] {
    for (int i = 0; i < n; ++i) {
      sink = CalledFunctionName(hit.data(), hit.size()).size();
      sink = CalledFunctionName(miss.data(), miss.size()).size();
    }
  });
  Timing base = Time(5, [&] {
    for (int i = 0; i < n; ++i) {
      sink = withRegex(hit).size();
      sink = withRegex(miss).size();
    }
  });
  Report("function name, 400 x 10 KB bodies", ours, "std::regex", base);
}

// Seconds of io.BytesIO writing and reading the same pieces, from a child interpreter.
std::pair<double, double> PythonBytesIO() {
  const char* script =
      "import io,time\n"
      "piece=bytes(range(256))*16\n"
      "b=io.BytesIO()\n"
      "t=time.process_time()\n"
      "for _ in range(65536): b.write(piece)\n"
      "w=time.process_time()-t\n"
      "b.seek(0)\n"
      "t=time.process_time()\n"
      "while b.read(4096): pass\n"
      "r=time.process_time()-t\n"
      "print(w, r)\n";
  std::string cmd = "/usr/bin/python3 -c '";
  cmd += script;
  cmd += "'";
  FILE* p = popen(cmd.c_str(), "r");
  double w = -1, r = -1;
  if (p) {
    if (std::fscanf(p, "%lf %lf", &w, &r) != 2) w = r = -1;
    pclose(p);
  }
  return {w, r};
}

void MemoryStream() {
  const size_t total = size_t(256) << 20, piece = 4096;
  std::vector<char> chunk(piece);
  for (size_t i = 0; i < piece; ++i) chunk[i] = static_cast<char>(i);
  Timing w, r;
  for (int rep = 0; rep < 3; ++rep) {
    TMemoryStream m;
    const double a = CpuNow();
    for (size_t done = 0; done < total; done += piece) m.Write(chunk.data(), static_cast<int>(piece));
    const double ws = CpuNow() - a;
    m.SetPosition(0);
    const double b = CpuNow();
    while (m.Read(chunk.data(), static_cast<int>(piece)) > 0) Clobber(chunk.data());
    const double rs = CpuNow() - b;
    w.Add(ws);
    r.Add(rs);
  }
  // memcpy of the same pieces into and out of a buffer that already exists.
  std::vector<char> big(total);
  std::memset(big.data(), 1, total);
  Timing mw = Time(3, [&] {
    for (size_t done = 0; done < total; done += piece) {
      std::memcpy(big.data() + done, chunk.data(), piece);
      Clobber(big.data());
    }
  });
  Timing mr = Time(3, [&] {
    for (size_t done = 0; done < total; done += piece) {
      std::memcpy(chunk.data(), big.data() + done, piece);
      Clobber(chunk.data());
    }
    sink = static_cast<size_t>(chunk[5]);
  });
  Timing pw, pr;
  for (int rep = 0; rep < 3; ++rep) {
    const auto [ws, rs] = PythonBytesIO();
    pw.Add(ws);
    pr.Add(rs);
  }
  Report("TMemoryStream write 256 MB / 4 KB", w, "io.BytesIO", pw);
  Report("TMemoryStream read 256 MB / 4 KB", r, "io.BytesIO", pr);
  Report("TMemoryStream write vs memcpy", w, "memcpy", mw);
  Report("TMemoryStream read vs memcpy", r, "memcpy", mr);
}

}  // namespace

int main() {
  Transcoders();
  Scanner();
  MemoryStream();
  return 0;
}
