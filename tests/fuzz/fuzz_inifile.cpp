// Fuzz entry for the INI engine: the input up to its first two NUL bytes is a
// file that is loaded; each byte after them is one write, deletion or case
// flip on names and values taken from a small pool. Checks: nothing crashes or
// hangs, the line list and both indexes stay consistent after every step (no
// index entry on a freed line), and the text of the model loads back as the
// same text.
//
// CI replays tests/data/fuzz/inifile/ through test_inifile_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fi && for f in runtime/*/*.cpp runtime/value/stream/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fi/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_inifile.cpp
//     /tmp/fi/*.o -lcrypto -lz -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_date_time -lboost_chrono -lboost_program_options -lspdlog -lfmt -lzip -lpugixml
//     -lpthread -ldl -luuid -o /tmp/fi/fuzz_inifile
//   mkdir -p /tmp/fi/corpus && cp tests/data/fuzz/inifile/* /tmp/fi/corpus/
//   /tmp/fi/fuzz_inifile -max_len=4096 -timeout=2 -rss_limit_mb=512 -max_total_time=600 /tmp/fi/corpus
//
// (the wrapped lines above are one command each.) Inputs that fail go into
// tests/data/fuzz/inifile/ so that CI replays them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "runtime/classes/inifile.h"

namespace {

const char* TempPath() {
  static std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zolfuzzini_XXXXXX";
    if (!mkdtemp(&tmpl[0])) std::abort();
    return tmpl + "/f.ini";
  }();
  return path.c_str();
}

bool Store(const std::string& bytes) {
  FILE* f = std::fopen(TempPath(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void Consistent(const CIniFile& ini) {
  std::set<const INIFILE_ENTRY*> lines;
  const INIFILE_ENTRY* last = nullptr;
  for (const INIFILE_ENTRY* p = ini.Head; p; p = p->Next) {
    if (p->Prev != last || !lines.insert(p).second) std::abort();
    last = p;
  }
  if (ini.Tail != last) std::abort();
  for (auto& s : ini.SectionMap)
    if (!lines.count(s.second) || s.second->LineKind != 1) std::abort();
  for (auto& s : ini.KeyMap)
    for (auto& k : s.second)
      if (!lines.count(k.second) || k.second->LineKind != 2 || k.second->LineText.find('=') == std::string::npos)
        std::abort();
}

const char* const kNames[] = {"", "a", "A", "[x", "k]", "k=v", "s p", "\xB0\x61", "a\r", "b\n"};
const char* const kValues[] = {"", "1", "=", "v]", "[z]", "x\ny", "\r"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t split = size;
  for (size_t i = 0; i + 1 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0) {
      split = i;
      break;
    }
  if (!Store(std::string(text, split))) return 0;
  CIniFile ini;
  ini.OpenIniFile(TempPath());
  Consistent(ini);
  const size_t nn = sizeof kNames / sizeof *kNames, nv = sizeof kValues / sizeof *kValues;
  for (size_t i = split + 2; i < size; ++i) {
    uint8_t b = data[i];
    const char* section = kNames[(b >> 2) % nn];
    const char* key = kNames[(b >> 3) % nn];
    switch (b & 3) {
      case 0:
        ini.WriteString(section, key, kValues[(b >> 5) % nv]);
        break;
      case 1:
        ini.DeleteKey(section, key);
        break;
      case 2:
        ini.DeleteKey(section, nullptr);
        break;
      default:
        ini.IsCaseSensitive = !ini.IsCaseSensitive;
        break;
    }
    Consistent(ini);
    ini.ReadString(section, key, nullptr);
  }
  // Writes refuse what would not load back, so the model's text is stable.
  const std::string once = ini.GetText();
  if (once.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    if (!Store(once)) return 0;
    CIniFile back;
    back.OpenIniFile(TempPath());
    if (back.GetText() != once) std::abort();
  }
  return 0;
}
