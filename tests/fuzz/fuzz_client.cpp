// Fuzz entry for what a peer sends to the client: the first byte picks the
// area, the rest is the input.
//   0: a proxy's reply (its status line judged, the headers' end found), and
//      the texts a login hands back (the server list) or a configuration
//      holds (a gateway URL, an "_ENCODE_" password);
//   1: a run of frames delivered to a client connection that has requests
//      waiting: each frame is cut by the frame reader and dispatched;
//   2: the payload of a request the server sends (a word and a table): read,
//      its file command served, and the reply frame built. The rights file
//      opens one alias, "share", to a folder of a few files, for reading and
//      writing; a link in it leads to a folder beside it that holds a marked
//      file. The folder is made afresh after each file command.
// Checks: nothing crashes or hangs; a waiting request is completed only by a
// frame with its own id, exactly once, and every one left is failed at the end;
// a file command creates nothing beside the open folder, leaves the linked
// folder as it was, and never answers with the marked file's content.
//
// CI replays tests/data/fuzz/client/ through test_client_corpus. To fuzz by
// hand with clang's libFuzzer, from the repository root (bash):
//
//   mkdir -p /tmp/fc && for f in runtime/*/*.cpp runtime/value/stream/*.cpp protocol/*.cpp net/*.cpp client/*.cpp; do
//     clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -I. -c $f
//       -o /tmp/fc/$(echo $f | tr / _).o; done
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/fuzz_client.cpp
//     /tmp/fc/*.o -lcrypto -lz -lcurl -lboost_locale -lboost_thread -lboost_filesystem -lboost_iostreams
//     -lboost_program_options -lboost_date_time -lboost_chrono -lspdlog -lfmt -lpthread -ldl -luuid -lzip -lpugixml -o
//     /tmp/fc/fuzz_client
//   mkdir -p /tmp/fc/corpus && cp tests/data/fuzz/client/* /tmp/fc/corpus/
//   /tmp/fc/fuzz_client -max_len=65536 -timeout=2 -rss_limit_mb=512 -max_total_time=600 /tmp/fc/corpus
//
// (the wrapped lines above are one command each.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include "client/client.h"
#include "client/client_settings.h"
#include "client/password.h"
#include "client/proxy.h"
#include "client/server_requests.h"
#include "protocol/zol_protocol.h"
#include "runtime/classes/profile.h"
#include <spdlog/spdlog.h>

#include "runtime/services/logging.h"
#include "runtime/value/lstate.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"

namespace fuzz_client {

inline void Texts(const std::string& in) {
  const size_t lf = in.find('\n');
  bool success = false;
  const boost::system::error_code ec = zolproxy::StatusOutcome(in.substr(0, lf), &success);
  if (success && ec) abort();
  (void)in.find("\r\n\r\n");
  size_t pieces = 0;
  for (const auto& p : zolclient::ServerList(in)) pieces += p.size();
  if (pieces > in.size()) abort();
  try {
    zolclient::ParseGatewayUrl(in);
  } catch (const std::invalid_argument&) {
  }
  try {
    // The prefix alone is a plain password; else at most one byte per two digits.
    const std::string plain = util::DecodePasswordHexEx("_ENCODE_" + in);
    if (in.empty() ? plain != "_ENCODE_" : plain.size() > in.size()) abort();
  } catch (const std::invalid_argument&) {
  }
}

inline void Frames(const uint8_t* data, size_t size) {
  boost::asio::io_context io;  // never run: queued writes stay queued
  VqClientConfig cfg;
  cfg.user = "fuzz";
  auto conn = PyClient::create(nullptr, io, ClientHandler(), cfg);
  std::map<int, ResultFuture> waiting;
  for (int i = 0; i < 4; ++i) {
    int vid = 0;
    ResultFuture f = conn->send(513, "x", 1, nullptr, &vid, ResultCallback());
    waiting.emplace(vid, std::move(f));
  }
  const long held = conn.use_count();
  // Frames name these ids when their id field holds a small number.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at + ZOL_HEADER_SIZE <= bytes.size()) {
    tagPROTOCOLHEADER h;
    memcpy(&h, &bytes[at], sizeof h);
    if (h.vid < 4) {
      h.vid += waiting.begin()->first;
      memcpy(&bytes[at], &h, sizeof h);
    }
    const int64_t length = h.length < 0 ? 0 : int64_t(h.length);
    const int64_t frame = std::min<int64_t>(int64_t(ZOL_HEADER_SIZE) + length, int64_t(bytes.size() - at));
    std::string copy = bytes.substr(at, size_t(frame));
    Request r{reinterpret_cast<unsigned char*>(&copy[0]), int32_t(copy.size())};
    conn->response(r);
    at += size_t(frame);
  }
  // A zlib reply, and whatever came behind it, is delivered on the connection's reply queue,
  // whose jobs hold the connection: they are all done once nothing else holds it.
  for (int i = 0; conn.use_count() > held; ++i) {
    if (i == 60000) abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t left = conn->waiting();
  std::map<int, bool> answered;
  for (auto& w : waiting)
    if (w.second.is_ready()) {
      Result res = w.second.get();
      if (res.vid != w.first || res.error != 0) abort();
      answered[w.first] = true;
    }
  if (answered.size() + left != waiting.size()) abort();
  conn->wakeup_all_wait_vid();
  for (auto& w : waiting)
    if (!answered.count(w.first) && (!w.second.is_ready() || w.second.get().error != 1)) abort();
}

// The data directory with the rights file, and beside it the folders the
// server's file commands may and may not reach:
//   root/share/        the alias's folder: a.csv, t.csv, sub/b.csv, out -> ../secret
//   root/secret/s.csv  reachable only through the link, which must not lead out
class PeerFolders {
 public:
  PeerFolders() {
    char tmpl[] = "/tmp/zol_fuzz_peerXXXXXX";
    base_ = mkdtemp(tmpl);
    // The rights file is read through the INI engine, which this reference links in.
    static void* volatile engine;
    engine = reinterpret_cast<void*>(&GetPrivateProfileSection);
    (void)engine;
    std::filesystem::create_directories(base_ + "/data/plugin");
    Write(base_ + "/data/plugin/FileMgr.ini",
          "[FileMgr Config]\nPermitRead=share\nPermitWrite=share\n[share]\nLinDir=" + base_ + "/root/share\n");
    setenv("VQ_DATA_PATH", (base_ + "/data").c_str(), 1);
    std::filesystem::create_directories(base_ + "/root/secret");
    Write(base_ + "/root/secret/s.csv", Secret());
    Reset();
  }
  ~PeerFolders() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  static const std::string& Secret() {
    static const std::string s = "k,v\nSECRETMARK,SECRETMARK\n";
    return s;
  }

  void Reset() {
    const std::string share = base_ + "/root/share";
    std::error_code ec;
    std::filesystem::remove_all(share, ec);
    std::filesystem::create_directories(share + "/sub");
    Write(share + "/a.csv", "x,y\n1,2\n3,\xb6\xfe\n");
    Write(share + "/t.csv", "n\n1\n");
    Write(share + "/sub/b.csv", "z\n9\n");
    std::filesystem::create_directory_symlink("../secret", share + "/out");
  }

  void Check(ZOL_State* L, TObject* result) const {
    std::set<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(base_ + "/root")) beside.insert(e.path().filename());
    if (beside != std::set<std::string>{"secret", "share"}) abort();
    size_t inSecret = 0;
    for (const auto& e : std::filesystem::directory_iterator(base_ + "/root/secret")) {
      (void)e;
      ++inSecret;
    }
    if (inSecret != 1 || Read(base_ + "/root/secret/s.csv") != Secret()) abort();
    if (TStream* s = ZOL_ObjToStrm(L, result, 0, -1)) {
      const std::string bytes(reinterpret_cast<const char*>(s->data), size_t(s->size));
      ZOL_DelStrm(s);
      if (bytes.find("SECRETMARK") != std::string::npos) abort();
    }
  }

 private:
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::string base_;
};

// Made at the first input, before anything reads the data directory.
inline PeerFolders& Folders() {
  static PeerFolders folders;
  return folders;
}

inline void ServerRequestPayload(const uint8_t* data, size_t size) {
  PeerFolders& folders = Folders();
  ZOL_State* L = ZOL_GetGlobalL();
  ServerRequest req(L);
  if (!req.Parse(data, int64_t(size))) return;
  TObject* result = ZOL_NewObject();
  if (req.ServeFileCommand(result)) {
    folders.Check(L, result);
    folders.Reset();
  }
  (void)req.IsRunningData();
  (void)req.param(req.param_count() - 1);
  unsigned char header[ZOL_HEADER_SIZE] = {};
  const std::string frame = BuildServerRequestReply(header, req.word(), req.cmd_type(), "\x0a", 1);
  uint32_t length;
  memcpy(&length, frame.data() + 16, 4);
  if (frame.size() != ZOL_HEADER_SIZE + length) abort();
  ZOL_FreeObj(L, result);
}

}  // namespace fuzz_client

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    if (auto& logger = ZOL_Logging_V2::logger()) logger->set_level(spdlog::level::off);
    fuzz_client::Folders();
    return true;
  }();
  (void)quiet;
  if (size == 0 || size > (1u << 20)) return 0;
  if (data[0] % 3 == 0)
    fuzz_client::Texts(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  else if (data[0] % 3 == 1)
    fuzz_client::Frames(data + 1, size - 1);
  else
    fuzz_client::ServerRequestPayload(data + 1, size - 1);
  return 0;
}
