// Web text functions against Python doing the same work, in one run (wall
// time, the cold first run and the best):
//  - every value of a 50 MB multipart/form-data body of 100 parts against
//    email's BytesParser with policy.HTTP;
//  - HTTPDecode of 100 MB of form-encoded text against urllib's unquote_plus;
//  - ZOL_GetURL of 10^6 base and relative URL pairs against urllib's urljoin.
// Python runs as a child /usr/bin/python3 (tests/tools/bench_web_text_py.py).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=OFF -DZOL_PYTHON=OFF
//   cmake --build build-bench --target bench_web_text && ZOL_SOURCE_DIR=$PWD build-bench/bench_web_text
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "runtime/base/alloc.h"
#include "runtime/classes/url_text.h"
#include "runtime/services/cgi.h"

namespace {

volatile size_t sink;

std::string TempFile(const std::string& bytes) {
  char tmpl[] = "/tmp/zolbenchwebXXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) perror("write");
    close(fd);
  }
  return tmpl;
}

void Multipart() {
  std::mt19937 rng(50);
  const std::string boundary = "----zolbench7f3a9c";
  std::string body;
  body.reserve(52u << 20);
  for (int i = 0; i < 100; ++i) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    for (int j = 0; j < 500000; ++j) {
      char c = static_cast<char>(rng() % 96 + 32);
      body += c;
      if (j % 80 == 79) body += "\r\n";
    }
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  const std::string path = TempFile(body);
  const std::string delimiter = "--" + boundary;
  zolbench::Timing ours = zolbench::Time(3, [&] {
    size_t pos = 0, total = 0;
    zol::MultipartPart part;
    while (zol::MultipartNext(body.data(), body.size(), delimiter, pos, part)) {
      // What the form reader hands out: the name check, a copy of the value.
      if (!zol::MultipartHeaderNames(body.data() + part.headerStart, part.headerLength, "f7") && part.dataLength == 0)
        continue;
      char* v = ZOL_DupStringEx(body.data() + part.dataStart, part.dataLength);
      total += part.dataLength;
      ZOL_Free(v);
    }
    sink = total;
  });
  zolbench::Timing theirs = zolbench::PythonTiming("bench_web_text_py.py", "multipart " + path + " " + boundary);
  zolbench::Report("multipart values, 50 MB / 100 parts", ours, "email BytesParser", theirs);
  unlink(path.c_str());
}

void Decode() {
  std::mt19937 rng(100);
  std::string text;
  text.reserve(101u << 20);
  static const char hex[] = "0123456789ABCDEF";
  while (text.size() < (100u << 20)) {
    unsigned r = rng() % 10;
    if (r < 2) {
      text += '%';
      text += hex[rng() % 16];
      text += hex[rng() % 16];
    } else if (r < 3) {
      text += '+';
    } else {
      text += static_cast<char>('a' + rng() % 26);
    }
  }
  const std::string path = TempFile(text);
  zolbench::Timing ours = zolbench::Time(3, [&] { sink = HTTPDecode(text).size(); });
  zolbench::Timing theirs = zolbench::PythonTiming("bench_web_text_py.py", "decode " + path);
  zolbench::Report("HTTPDecode, 100 MB", ours, "unquote_plus", theirs);
  unlink(path.c_str());
}

void Urls() {
  std::mt19937 rng(1000);
  auto word = [&](int lo, int hi) {
    std::string w(static_cast<size_t>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo))), 'a');
    for (char& c : w) c = static_cast<char>('a' + rng() % 26);
    return w;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string lines;
  for (int i = 0; i < 1000000; ++i) {
    std::string base = "http://" + word(3, 10) + ".com/" + word(1, 8) + "/" + word(1, 8) + "/" + word(1, 8) + ".html";
    std::string url;
    switch (rng() % 3) {
      case 0:
        url = word(1, 10) + ".html";
        break;
      case 1:
        url = "/" + word(1, 8) + "/" + word(1, 8) + ".html?" + word(1, 5) + "=" + word(1, 5);
        break;
      default:
        url = "http://" + word(3, 10) + ".org/" + word(1, 8);
        break;
    }
    lines += base + " " + url + "\n";
    pairs.emplace_back(std::move(base), std::move(url));
  }
  const std::string path = TempFile(lines);
  zolbench::Timing ours = zolbench::Time(3, [&] {
    size_t total = 0;
    for (const auto& p : pairs) {
      char* s = ZOL_GetURL(p.first.c_str(), p.second.c_str());
      total += strlen(s);
      ZOL_Free(s);
    }
    sink = total;
  });
  zolbench::Timing theirs = zolbench::PythonTiming("bench_web_text_py.py", "urls " + path);
  zolbench::Report("ZOL_GetURL, 10^6 pairs", ours, "urljoin", theirs);
  unlink(path.c_str());
}

}  // namespace

int main() {
  std::printf("web text functions (ratio = our time / the baseline's; below 1 is ahead)\n");
  Multipart();
  Decode();
  Urls();
  return 0;
}
