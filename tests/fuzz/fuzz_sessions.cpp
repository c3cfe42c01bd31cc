// Fuzz entry for the texts the URI class and the session manager read: the
// first byte picks the area, the rest is the input.
//   0: a URI text (up to its first NUL): parsed and rebuilt with every flag;
//      the parts keep their shape (no '#' in the query, no '/' in the last
//      segment, an authority path starting with '/', brackets only around an
//      IPv6 host that holds none itself).
//   1: a session-manager file: reclaimed and listed in file mode in a fresh
//      directory beside two files that nothing may delete.
// Checks: nothing crashes or hangs, and no file outside the session tree goes.
//
// CI replays tests/data/fuzz/sessions/ through test_sessions_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fs && for f in runtime/*/*.cpp runtime/value/stream/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fs/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_sessions.cpp /tmp/fs/*.o
//     -lcrypto -lz -lcurl -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams -lboost_date_time
//     -lboost_chrono -lboost_program_options -lspdlog -lfmt -lpthread -ldl -luuid -lzip -lpugixml
//     -o /tmp/fs/fuzz_sessions
//   mkdir -p /tmp/fs/corpus && cp tests/data/fuzz/sessions/* /tmp/fs/corpus/
//   /tmp/fs/fuzz_sessions -max_len=4096 -timeout=2 -rss_limit_mb=512 -max_total_time=600 /tmp/fs/corpus
//
// (the wrapped lines above are one command each.)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/classes/inifile_classes.h"
#include "runtime/classes/native_class.h"
#include "runtime/classes/session.h"
#include "runtime/classes/stringlist.h"
#include "runtime/classes/uri.h"

namespace fuzz_sessions {

inline bool Check(bool ok) {
  if (!ok) abort();
  return ok;
}

inline void Uri(const std::string& text) {
  TZOLURI u(text.c_str());
  Check(u.Params.find('#') == std::string::npos);
  Check(u.Document.find('/') == std::string::npos);
  Check(u.IsIPv6 == 0 || u.IsIPv6 == 1);
  if (!u.Scheme.empty()) Check(!u.Path.empty() && u.Path[0] == '/');
  if (u.IsIPv6) Check(u.Host.find(']') == std::string::npos);
  for (int flags = 0; flags < 4; ++flags) {
    const std::string full = u.GetFullURI(flags);
    Check(full.empty() == (u.Scheme.empty() || u.Host.empty()));
  }
  Check(u.GetPathAndParams().compare(0, u.Path.size(), u.Path) == 0);
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void ManagerFile(const std::string& bytes) {
  std::string dir = "/tmp/fuzz_sessions_XXXXXX";
  if (!mkdtemp(&dir[0])) return;
  const std::string home = dir + "/home";
  mkdir(home.c_str(), 0777);
  const std::string outside = dir + "/victim.ini", beside = home + "/victim.ini";
  for (const std::string& f : {outside, beside}) {
    if (FILE* p = std::fopen(f.c_str(), "wb")) std::fclose(p);
  }
  if (FILE* p = std::fopen((home + "/VqSessionMan.INI").c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), p);
    std::fclose(p);
  }
  const std::string saved = SessionManIni().FileName;
  const bool savedMode = ZOL_GetCGIMode();
  SessionManIni().FileName = home + "/VqSessionMan.INI";
  ZOL_SetCGIMode(true);
  ZOLSessionMan().Reclaim(true);
  TStringList users(nullptr);
  ZOLSessionMan().OnlineUser(&users);
  for (int64_t i = 0; i < users.Count(); ++i) {
    TStringList ids(nullptr);
    ZOLSessionMan().OnlineSession(users.Strings(i), &ids);
  }
  ZOL_SetCGIMode(savedMode);
  SessionManIni().FileName = saved;
  Check(Exists(outside) && Exists(beside));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace fuzz_sessions

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    fuzz_sessions::Uri(rest.substr(0, rest.find('\0')));
  else
    fuzz_sessions::ManagerFile(rest);
  return 0;
}
