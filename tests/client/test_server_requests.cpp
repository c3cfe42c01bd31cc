// Requests the server sends to the client: reading the request table, the
// reply frame (hand-written bytes), file types by suffix, and the file
// commands through the peer road of the sandbox: granted folders only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/server_requests.h"
#include "runtime/docs/impexp.h"
#include "runtime/services/alias_files.h"
#include "runtime/services/beneath.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/ltable.h"
#include "runtime/value/lstate.h"
#include "runtime/value/records.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/child.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/tempdir.h"

namespace {

using zoltest::ByteString;
using zoltest::Le32;

// A request table built up in a value, written as the payload of a request.
class RequestBuilder {
 public:
  RequestBuilder() : L(ZOL_GetGlobalL()), v(ZOL_NewObject()) { ZOL_ForceTable(L, v, 0); }
  ~RequestBuilder() { ZOL_FreeObj(L, v); }
  RequestBuilder& Text(const char* key, const std::string& text) {
    ZOL_SetStringEx(L, ZOL_HashSetItemSZString(L, v, key), text.data(), text.size());
    return *this;
  }
  TObject* Params() {
    TObject* p = ZOL_HashGetItemSZString(L, v, "CmdParam");
    if (!p || !ZOL_HashCheck(p)) {
      p = ZOL_HashSetItemSZString(L, v, "CmdParam");
      ZOL_ForceTable(L, p, 0);
    }
    return p;
  }
  RequestBuilder& Param(int i, const std::string& text) {
    ZOL_SetStringEx(L, ZOL_HashSetItemInt(L, Params(), i), text.data(), text.size());
    return *this;
  }
  RequestBuilder& Param(int i, int n) {
    ZOL_SetInt(L, ZOL_HashSetItemInt(L, Params(), i), n);
    return *this;
  }
  TObject* ParamSlot(int i) { return ZOL_HashSetItemInt(L, Params(), i); }
  std::string Payload(uint32_t word = 0x11223344) {
    TStream* s = ZOL_ObjToStrm(L, v, 0, -1);
    std::string out = Le32(word) + std::string(reinterpret_cast<const char*>(s->data), s->size);
    ZOL_DelStrm(s);
    return out;
  }
  ZOL_State* L;
  TObject* v;
};

std::string ResultStream(ZOL_State* L, TObject* result) {
  TStream* s = ZOL_ObjToStrm(L, result, 0, -1);
  std::string out(reinterpret_cast<const char*>(s->data), s->size);
  ZOL_DelStrm(s);
  return out;
}

TEST(ServerRequests, FileTypeBySuffix) {
  const struct {
    const char* name;
    int type;
  } cases[] = {{"a.XLS", 7}, {"a.xlsx", 1}, {"a.stm", 2}, {"b.stn", 3}, {"c.Xml", 5},    {"d.CSV", 0},
               {"e.txt", 2}, {"xls", 2},    {"", 2},      {".csv", 0},  {"f.csv.bak", 2}};
  for (const auto& c : cases) EXPECT_EQ(ExtToType(c.name), c.type) << c.name;
  EXPECT_EQ(ExtToType(nullptr), 2);
}

TEST(ServerRequests, ReplyFrameBytes) {
  // A request header with id 7 and a word at offset 56 that must come back.
  std::string request(84, '\0');
  memcpy(&request[0], "dBuG", 4);
  request.replace(8, 4, Le32(7));
  request.replace(56, 4, Le32(0xA1B2C3D4));
  request.replace(60, 4, "svc0");                                    // the service name is not copied
  const std::string stream = ByteString({0x00, 0x03, 0x00, 0x00, 0x00});  // the integer 3
  const std::string frame = BuildServerRequestReply(request.data(), 0x11223344, "rdo2", stream.data(), stream.size());
  // 23 bytes that zlib cannot shrink: sent plain with code 0.
  const std::string body = ByteString({0x02, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,
                                       0x01, 0x04, 'r',  'd',  'o',  '2',  0x00, 0x03, 0x00, 0x00, 0x00});
  const std::string header = std::string("dBuG") + Le32(0) + Le32(7) + Le32(0) + Le32(23) + std::string(36, '\0') +
                             Le32(0xA1B2C3D4) + std::string(24, '\0');
  EXPECT_EQ(frame, header + body);
}

TEST(ServerRequests, ReplyKindTextAndCompression) {
  std::string request(84, '\0');
  memcpy(&request[0], "dBuG", 4);
  request.replace(8, 4, Le32(9));
  const std::string kind(300, 'k');
  const std::string stream(5000, 'z');  // compresses well
  const std::string frame = BuildServerRequestReply(request.data(), 5, kind, stream.data(), stream.size());
  uint32_t prop, length;
  memcpy(&prop, frame.data() + 12, 4);
  memcpy(&length, frame.data() + 16, 4);
  ASSERT_EQ(prop, 5u);
  ASSERT_EQ(length, frame.size() - 84);
  const size_t plainSize = 14 + 300 % 256 + stream.size();
  std::string plain(plainSize, '\0');
  uLongf n = uLongf(plainSize);
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&plain[0]), &n, reinterpret_cast<const Bytef*>(frame.data() + 84),
                       uLong(length)),
            Z_OK);
  ASSERT_EQ(n, plainSize);
  // The kind's length is taken modulo 256, and that many bytes of it follow.
  EXPECT_EQ(plain.substr(0, 14), ByteString({0x02, 0x04, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 44}));
  EXPECT_EQ(plain.substr(14, 44), std::string(44, 'k'));
  EXPECT_EQ(plain.substr(58), stream);
}

TEST(ServerRequests, ReadsTheRequestTable) {
  RequestBuilder b;
  b.Text("CmdType", "rdo2").Text("CmdText", "Sum").Param(0, 1).Param(5, 2);
  ZOL_SetStringEx(b.L, ZOL_HashSetItemSZString(b.L, b.Params(), "named"), "x", 1);  // text keys do not count
  const std::string payload = b.Payload(0xCAFEBABE);
  ServerRequest req(ZOL_GetGlobalL());
  ASSERT_TRUE(req.Parse(payload.data(), int64_t(payload.size())));
  EXPECT_EQ(req.word(), 0xCAFEBABEu);
  EXPECT_EQ(req.cmd_type(), "rdo2");
  EXPECT_EQ(req.cmd_text(), "Sum");
  EXPECT_EQ(req.param_count(), 6);
  ASSERT_NE(req.param(5), nullptr);
  EXPECT_EQ(ZOL_AsInt(req.param(5)), 2);
  EXPECT_TRUE(req.param(3) == nullptr || ZOL_NilCheck(req.param(3)));
  EXPECT_EQ(req.param(6), nullptr);
  EXPECT_FALSE(req.IsRunningData());

  // A huge key makes a long count, never a long array.
  RequestBuilder big;
  big.Text("CmdType", "runningdata").Param(2000000000, 1);
  const std::string p2 = big.Payload();
  ServerRequest r2(ZOL_GetGlobalL());
  ASSERT_TRUE(r2.Parse(p2.data(), int64_t(p2.size())));
  EXPECT_EQ(r2.param_count(), 2000000001);
  EXPECT_TRUE(r2.IsRunningData());
  EXPECT_EQ(r2.cmd_text(), "");
}

TEST(ServerRequests, HostilePayloadsAreRefused) {
  const std::string notTable = Le32(1) + ByteString({0x00, 0x05, 0, 0, 0});
  const std::string cases[] = {"", "abc", Le32(1), notTable, Le32(1) + "\x05\xff\xff\xff\x7f", std::string(64, '\xff')};
  for (const auto& c : cases) {
    ServerRequest req(ZOL_GetGlobalL());
    EXPECT_FALSE(req.Parse(c.data(), int64_t(c.size()))) << c.size();
  }
  // Every cut of a valid request: refused or read, never a crash.
  RequestBuilder b;
  b.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "a").Param(2, "b.csv").Param(3, 7);
  const std::string payload = b.Payload();
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    ServerRequest req(ZOL_GetGlobalL());
    EXPECT_FALSE(req.Parse(payload.data(), int64_t(cut))) << cut;
  }
}

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path("share");
    mkdir(root_.c_str(), 0777);
    mkdir(dir_.Path("outside").c_str(), 0777);
    zoltest::RightsFile::Get().Write("[FileMgr Config]\nPermitRead=share\nPermitWrite=share\n[share]\nLinDir=" + root_ +
                                     "\n");
  }
  void TearDown() override { zoltest::RightsFile::Get().Write(""); }

  // Serves the request; the result as stream bytes.
  std::string Serve(RequestBuilder& b, bool* served = nullptr) {
    const std::string payload = b.Payload();
    ServerRequest req(L);
    EXPECT_TRUE(req.Parse(payload.data(), int64_t(payload.size())));
    TObject* result = ZOL_NewObject();
    const bool was = req.ServeFileCommand(result);
    if (served) *served = was;
    std::string out = ResultStream(L, result);
    ZOL_FreeObj(L, result);
    return out;
  }
  // An import's success flag (-1 when the answer is no import outcome) and, when asked, the
  // stream of the imported value.
  int Imported(RequestBuilder& b, std::string* value = nullptr) {
    const std::string payload = b.Payload();
    ServerRequest req(L);
    EXPECT_TRUE(req.Parse(payload.data(), int64_t(payload.size())));
    TObject* result = ZOL_NewObject();
    EXPECT_TRUE(req.ServeFileCommand(result));
    TObject* ok = ZOL_HashGetItemSZString(L, result, "RESULT@DELMORAX@RETURN");
    TObject* vars = ZOL_HashGetItemSZString(L, result, "RESULT@DELMORAX@VAR@RETURN");
    TObject* entry = vars ? ZOL_HashGetItemInt(L, vars, 3) : nullptr;
    if (value && entry) *value = ResultStream(L, entry);
    const int answer = ok && entry ? int(ZOL_AsBool(ok)) : -1;
    ZOL_FreeObj(L, result);
    return answer;
  }
  std::string Nil() {
    TObject nil;
    return ResultStream(L, &nil);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  ZOL_State* L = ZOL_GetGlobalL();
  zoltest::TempDir dir_;
  std::string root_;
};

TEST_F(FileCommands, ExportThenImportInsideTheFolder) {
  RequestBuilder out;
  out.Text("CmdType", "RDO2").Text("CmdText", "ExportFile").Param(1, "share").Param(2, "sub/data.stm");
  TObject* value = out.ParamSlot(3);
  ZOL_ForceTable(L, value, 0);
  ZOL_SetInt(L, ZOL_HashSetItemSZString(L, value, "a"), 42);
  ZOL_SetStringEx(L, ZOL_HashSetItemSZString(L, value, "b"), "text", 4);
  const std::string written = ResultStream(L, value);
  out.Param(4, 1);
  TObject one;
  ZOL_SetInt(L, &one, 1);
  EXPECT_EQ(Serve(out), ResultStream(L, &one));
  ASSERT_TRUE(Exists(root_ + "/sub/data.stm"));

  RequestBuilder in;
  in.Text("CmdType", "rdo").Text("CmdText", "IMPORTFILE").Param(1, "share").Param(2, "sub/data.stm");
  std::string imported;
  EXPECT_EQ(Imported(in, &imported), 1);
  EXPECT_EQ(imported, written);
}

TEST_F(FileCommands, ImportOfAMissingFileFails) {
  RequestBuilder in;
  in.Text("CmdType", "rdo").Text("CmdText", "importfile").Param(1, "share").Param(2, "none.csv");
  EXPECT_EQ(Imported(in), 0);
}

TEST_F(FileCommands, EscapesAreRefused) {
  ASSERT_EQ(symlink(dir_.Path("outside").c_str(), (root_ + "/out").c_str()), 0);
  {
    std::ofstream f(dir_.Path("outside/secret.stm"));
    f << "x";
  }
  const struct {
    const char* alias;
    std::string name;
  } cases[] = {
      {"share", dir_.Path("outside/x.stm")},  // absolute
      {"share", "../outside/x.stm"},
      {"share", "sub/../../outside/x.stm"},
      {"", dir_.Path("outside/x.stm")},  // the local user's road is not the peer's
      {"", "x.stm"},
      {"share", "out/x.stm"},  // a link out of the folder
      {"share", "out/secret.stm"},
      {"unknown", "x.stm"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"exportfile", "importfile"}) {
      RequestBuilder b;
      b.Text("CmdType", "rdo2").Text("CmdText", command).Param(1, c.alias).Param(2, c.name).Param(3, 5);
      bool served = false;
      EXPECT_EQ(Serve(b, &served), Nil()) << command << " " << c.alias << " " << c.name;
      EXPECT_TRUE(served);
    }
  }
  EXPECT_FALSE(Exists(dir_.Path("outside/x.stm")));
  EXPECT_FALSE(Exists(dir_.Path("x.stm")));
  // The control row: the same request inside the folder is carried out.
  RequestBuilder b;
  b.Text("CmdType", "rdo2").Text("CmdText", "exportfile").Param(1, "share").Param(2, "x.stm").Param(3, 5);
  TObject one;
  ZOL_SetInt(L, &one, 1);
  EXPECT_EQ(Serve(b), ResultStream(L, &one));
}

// A UTF-16 name reaches the folder as GBK: one that GBK cannot carry whole
// is refused, never cut to another name (a part emptied, two dots joined).
TEST_F(FileCommands, WideNamesConvertWhole) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0777), 0);
  TObject one;
  ZOL_SetInt(L, &one, 1);
  const struct {
    std::u16string name;
    bool done;
  } cases[] = {
      {u"a/\u0E01/x.stm", false},   // no GBK form: "a//x.stm" would be a/x.stm
      {u"x\xD800.stm", false},      // a lone surrogate
      {u".\u0E01./x.stm", false},   // ".." once cut
      {u"w\u554A.stm", true},       // a GBK character
  };
  for (const auto& c : cases) {
    RequestBuilder b;
    b.Text("CmdType", "rdo2").Text("CmdText", "exportfile").Param(1, "share");
    ZOL_SetWString(L, b.ParamSlot(2), c.name.c_str());
    b.Param(3, 5);
    EXPECT_EQ(Serve(b), c.done ? ResultStream(L, &one) : Nil()) << zolv2g::U16ToUTF8FromPtr(c.name.c_str(), 0);
  }
  EXPECT_FALSE(Exists(root_ + "/a/x.stm"));
  EXPECT_FALSE(Exists(root_ + "/x.stm"));
  EXPECT_TRUE(Exists(root_ + "/w\xB0\xA1.stm"));
}

TEST_F(FileCommands, WithoutRightsNothingIsReachable) {
  zoltest::RightsFile::Get().Write("");
  RequestBuilder b;
  b.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "share").Param(2, "x.stm").Param(3, 5);
  EXPECT_EQ(Serve(b), Nil());
  EXPECT_FALSE(Exists(root_ + "/x.stm"));
}

TEST_F(FileCommands, OtherRequestsAreNoFileCommands) {
  const struct {
    const char* type;
    const char* text;
  } cases[] = {{"rpc", "importfile"}, {"rdo2", "Sum"}, {"", "exportfile"}, {"rd", "importfile"}};
  for (const auto& c : cases) {
    RequestBuilder b;
    b.Text("CmdType", c.type).Text("CmdText", c.text).Param(1, "share").Param(2, "x.stm").Param(3, 1);
    bool served = true;
    EXPECT_EQ(Serve(b, &served), Nil());
    EXPECT_FALSE(served) << c.type << " " << c.text;
  }
  // Too few parameters: nothing to resolve, nothing written.
  RequestBuilder b;
  b.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "share").Param(2, "y.stm");
  EXPECT_EQ(Serve(b), Nil());
  EXPECT_FALSE(Exists(root_ + "/y.stm"));
}

// A manager for ".stn" files that records what it is asked and fails as told.
struct Recorded {
  std::string path;
  ino_t ino = 0;  // of the file the name opens when the manager is called
  bool flags[4] = {};
  intptr_t sheet = -1;
  int mode = 0;  // 0 succeed, 1 throw an integer, 2 throw a C++ exception
} recorded;

ino_t Ino(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Fail() {
  if (recorded.mode == 1) throw 7;
  if (recorded.mode == 2) throw std::runtime_error("broken");
  return true;
}

bool RecordImport(int, ZOL_State* L, TObject* result, const char* fileName, void* sheet, void*, void*, bool a, bool b,
                  bool c, bool d) {
  recorded = Recorded{fileName, Ino(fileName), {a, b, c, d}, intptr_t(sheet), recorded.mode};
  ZOL_SetInt(L, result, 5);
  return Fail();
}

bool RecordExport(int, ZOL_State*, TObject*, const char* fileName, int*, bool a, bool b) {
  recorded = Recorded{fileName, Ino(fileName), {a, b, false, false}, -1, recorded.mode};
  return Fail();
}

ZOLImpExpMan recorder = {3, "stn", RecordExport, nullptr, RecordImport, nullptr};

TEST_F(FileCommands, OptionsFromTheParameters) {
  ASSERT_TRUE(ZOL_RegisterImpExp(3, &recorder));
  {
    std::ofstream f(root_ + "/t.stn");
    f << "x";
  }
  // The manager is handed a name that ends like the file's and opens the very
  // file opened under the folder (an export's: the one that takes its place).
  const std::string path = root_ + "/t.stn";
  auto handed = [&] {
    const std::string& p = recorded.path;
    return p.size() > 6 && p.compare(p.size() - 6, 6, "/t.stn") == 0 && recorded.ino != 0 && recorded.ino == Ino(path);
  };
  recorded.mode = 0;
  // Import: parameters 4 to 6 count when they are no numbers, 7 is the sheet.
  const struct {
    std::function<void(RequestBuilder&)> params;
    bool a, b, c;
    intptr_t sheet;
  } imports[] = {
      {[](RequestBuilder&) {}, true, false, false, 0},
      {[](RequestBuilder& r) { r.Param(4, 0).Param(5, 1).Param(6, 1).Param(7, 10000); }, true, false, false, 0},
      {[](RequestBuilder& r) { r.Param(4, "").Param(5, "x"); }, false, true, true, 0},
      // A missing parameter 6 below a given 7 is nil, and clears the third flag.
      {[](RequestBuilder& r) { r.Param(4, "").Param(5, "x").Param(7, 3); }, false, true, false, 3},
      {[](RequestBuilder& r) { r.Param(5, "x").Param(6, "").Param(7, 9999); }, false, true, false, 9999},
  };
  for (const auto& c : imports) {
    RequestBuilder b;
    b.Text("CmdType", "rdo").Text("CmdText", "importfile").Param(1, "share").Param(2, "t.stn");
    c.params(b);
    recorded.path.clear();
    Serve(b);
    EXPECT_TRUE(handed()) << recorded.path;
    EXPECT_EQ(recorded.flags[0], c.a);
    EXPECT_EQ(recorded.flags[1], c.b);
    EXPECT_EQ(recorded.flags[2], c.c);
    EXPECT_FALSE(recorded.flags[3]);  // a narrow alias
    EXPECT_EQ(recorded.sheet, c.sheet);
  }
  // A sheet given by name reaches the manager as its text.
  {
    RequestBuilder b;
    b.Text("CmdType", "rdo").Text("CmdText", "importfile").Param(1, "share").Param(2, "t.stn").Param(7, "Sheet2");
    Serve(b);
    EXPECT_NE(recorded.sheet, 0);
  }
  // Export: parameters 4 and 5 count when they are numbers.
  const struct {
    std::function<void(RequestBuilder&)> params;
    bool a, b;
  } exports[] = {
      {[](RequestBuilder&) {}, true, false},
      {[](RequestBuilder& r) { r.Param(4, 0).Param(5, 7); }, false, true},
      {[](RequestBuilder& r) { r.Param(4, "").Param(5, "x"); }, true, false},
  };
  for (const auto& c : exports) {
    RequestBuilder b;
    b.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "share").Param(2, "t.stn").Param(3, 1);
    c.params(b);
    recorded.path.clear();
    Serve(b);
    EXPECT_TRUE(handed()) << recorded.path;
    EXPECT_EQ(recorded.flags[0], c.a);
    EXPECT_EQ(recorded.flags[1], c.b);
  }
  // Whatever the manager throws stays in the reply: import false, export 0.
  for (int mode : {1, 2}) {
    recorded.mode = mode;
    RequestBuilder in;
    in.Text("CmdType", "rdo").Text("CmdText", "importfile").Param(1, "share").Param(2, "t.stn");
    EXPECT_EQ(Imported(in), 0);
    RequestBuilder out;
    out.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "share").Param(2, "t.stn").Param(3, 1);
    TObject zero;
    ZOL_SetInt(L, &zero, 0);
    EXPECT_EQ(Serve(out), ResultStream(L, &zero));
  }
  recorded.mode = 0;
}


// ---- the same folder through the server's file commands and the script road ----

class SharedFolder : public FileCommands {
 protected:
  // The stream bytes of an integer: the content of the files below.
  std::string IntStream(int n) {
    TObject v;
    ZOL_SetInt(L, &v, n);
    return ResultStream(L, &v);
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The server's import: the imported value's stream, or "" when refused or failed.
  std::string ServerRead(const std::string& name) {
    RequestBuilder b;
    b.Text("CmdType", "rdo").Text("CmdText", "importfile").Param(1, "share").Param(2, name);
    std::string value;
    return Imported(b, &value) == 1 ? value : std::string();
  }
  bool ServerWrite(const std::string& name, int n) {
    RequestBuilder b;
    b.Text("CmdType", "rdo").Text("CmdText", "exportfile").Param(1, "share").Param(2, name).Param(3, n);
    TObject one;
    ZOL_SetInt(L, &one, 1);
    return Serve(b) == ResultStream(L, &one);
  }
  // The script road of the same folder: the alias-file functions that the
  // string list, stream and text-library methods share (user "local").
  std::string ScriptRead(const std::string& name) {
    std::string out;
    return StrLoadFromAliasFile(L, "share", name.c_str(), out, false) ? out : std::string();
  }
  bool ScriptWrite(const std::string& name, const std::string& bytes) {
    std::string copy = bytes;
    return StrSaveToAliasFile(L, "share", name.c_str(), copy, false);
  }
  // Names in the outside folder other than the planted one.
  std::vector<std::string> Strays() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path("outside")))
      if (e.path().filename() != "data.stm") out.push_back(e.path().string());
    return out;
  }
};

TEST_F(SharedFolder, ScriptsAndServerAgreeOnTheLinkTable) {
  const std::string out = dir_.Path("outside");
  ASSERT_TRUE(zoltest::MakeLinkLayout(root_, out, IntStream(1), IntStream(2)));
  for (const auto& c : zoltest::LinkCases()) {
    const std::string server = ServerRead(c.name), script = ScriptRead(c.name);
    EXPECT_EQ(server == IntStream(1), c.reads) << c.name;
    EXPECT_EQ(script == IntStream(1), c.reads) << c.name;
    EXPECT_NE(server, IntStream(2)) << c.name;
    EXPECT_NE(script, IntStream(2)) << c.name;
  }
  for (const auto& c : zoltest::LinkCases()) {
    EXPECT_EQ(ServerWrite(c.name, 3), c.writes) << "server " << c.name;
    EXPECT_EQ(ScriptWrite(c.name, IntStream(4)), c.writes) << "script " << c.name;
  }
  EXPECT_EQ(Slurp(out + "/data.stm"), IntStream(2));
  EXPECT_EQ(Strays(), std::vector<std::string>());
  struct stat st;
  ASSERT_EQ(lstat((root_ + "/sub/fifo.stm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A name that is itself a link inside the folder: a read follows it, an export
// does not. The new file is renamed into place, which replaces the link, so the
// name then holds a file of its own with the export and the file the link
// named keeps what it held. Both roads alike.
TEST_F(SharedFolder, AnExportToALinkReplacesTheLinkAndKeepsItsTarget) {
  const std::string dated = root_ + "/2026-12-18.stm", latest = root_ + "/latest.stm";
  for (const bool server : {true, false}) {
    Put(dated, IntStream(1));
    unlink(latest.c_str());
    ASSERT_EQ(symlink("2026-12-18.stm", latest.c_str()), 0);
    ASSERT_EQ(ServerRead("latest.stm"), IntStream(1));
    EXPECT_TRUE(server ? ServerWrite("latest.stm", 2) : ScriptWrite("latest.stm", IntStream(2))) << server;
    struct stat st;
    ASSERT_EQ(lstat(latest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << server;
    EXPECT_EQ(Slurp(latest), IntStream(2)) << server;
    EXPECT_EQ(Slurp(dated), IntStream(1)) << server;
    EXPECT_EQ(zoltest::TreeNames(root_), (std::vector<std::string>{"2026-12-18.stm", "latest.stm"})) << server;
  }
}

// GBK names whose trail byte is the byte of '\', on the server's file
// commands and the script road: the file of the whole name is read and
// written, never the outside one that a cut at that byte would reach through
// the links planted at every cut-off name, and nothing else is made.
TEST_F(SharedFolder, TrailByteNamesAreWholeCharacters) {
  const std::string out = dir_.Path("outside");
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  ASSERT_TRUE(zoltest::MakeTrailLayout(root_, out, IntStream(1), IntStream(2), chars));
  const std::vector<std::string> inside = zoltest::TreeNames(root_), outside = zoltest::TreeNames(out);
  std::string wrong;  // the names a road got wrong, once each
  auto check = [&](bool ok, const char* road, const std::string& name) {
    if (!ok) wrong += std::string(road) + " " + zoltest::BytesToHex(name) + "\n";
  };
  for (const std::string& name : zoltest::TrailNames(chars)) {
    check(ServerRead(name) == IntStream(1), "server read", name);
    check(ScriptRead(name) == IntStream(1), "script read", name);
    check(ServerWrite(name, 3) && Slurp(root_ + "/" + name) == IntStream(3), "server write", name);
    check(ScriptWrite(name, IntStream(4)) && Slurp(root_ + "/" + name) == IntStream(4), "script write", name);
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(zoltest::TreeNames(root_), inside);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  EXPECT_EQ(Slurp(out + "/.stm"), IntStream(2));
  EXPECT_EQ(Slurp(out + "/d/x.stm"), IntStream(2));
}

// A replaced file keeps its mode, owner and group: the server's export and
// the script road write a new file and rename it into place. A process that
// may not give files away still writes, keeps the mode, and logs the owner.
TEST_F(SharedFolder, ReplacedFilesKeepModeAndOwner) {
  const std::string path = root_ + "/kept.stm";
  struct stat st;
  for (const bool server : {true, false}) {
    Put(path, IntStream(1));
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);  // the tests run as root
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(server ? ServerWrite("kept.stm", 2) : ScriptWrite("kept.stm", IntStream(2)));
    EXPECT_EQ(Slurp(path), IntStream(2)) << server;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << server;
    EXPECT_EQ(st.st_uid, 1234u) << server;
    EXPECT_EQ(st.st_gid, 5678u) << server;
  }
  // As the user nobody: the folders and the rights file opened to it.
  const std::string data = zoltest::RightsFile::Get().dataDir();
  mkdir((data + "/log").c_str(), 0777);
  for (const std::string& d : {data, data + "/plugin", dir_.path()}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  ASSERT_EQ(chmod((data + "/log").c_str(), 0777), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  ASSERT_EQ(chmod(zoltest::RightsFile::Get().path().c_str(), 0644), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // Its own read-only file too: the script road writes the new file through
  // its descriptor's name, which must stay writable to its maker meanwhile.
  const std::string own = root_ + "/own.stm";
  Put(own, IntStream(1));
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(own.c_str(), 0400), 0);
  const int failures = zoltest::InChild(
      true, [&] { return (ServerWrite("kept.stm", 3) ? 0 : 1) + (ScriptWrite("own.stm", IntStream(4)) ? 0 : 1); });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Slurp(path), IntStream(3));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_NE(zoltest::RightsFile::Get().DayLog().find("replaced file kept.stm: owner 1234:5678 not kept"),
            std::string::npos);
  EXPECT_EQ(Slurp(own), IntStream(4));
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(st.st_uid, 65534u);
}

// A thread keeps swapping a subfolder of the shared folder for a link to an
// outside folder while both roads read and write below it: no attempt may
// read the outside file or leave anything outside. ZOL_RACE_ATTEMPTS sets
// the number of attempts (a modest default; run at length by hand). Once
// through openat2 (where the kernel has it), once through the walk.
class SwappedSubfolder : public SharedFolder, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SharedFolder::SetUp();
    zol::ForceBeneathWalkForTest(GetParam());
  }
  void TearDown() override {
    zol::ForceBeneathWalkForTest(false);
    SharedFolder::TearDown();
  }
};

TEST_P(SwappedSubfolder, NeverLeadsOut) {
  int attempts = 400;
  if (const char* n = std::getenv("ZOL_RACE_ATTEMPTS")) attempts = std::max(1, std::atoi(n));
  const std::string out = dir_.Path("outside");
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0777), 0);
  Put(root_ + "/sub/data.stm", IntStream(1));
  Put(out + "/data.stm", IntStream(2));
  ASSERT_EQ(symlink(out.c_str(), (root_ + "/.abs").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (root_ + "/.rel").c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  // "sub" is always there: the folder and a link trade places atomically.
  std::thread flipper([&] {
    const std::string sub = root_ + "/sub";
    while (!stop.load()) {
      for (const char* link : {"/.abs", "/.rel"}) {
        const std::string at = root_ + link;
        if (renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) != 0) continue;
        std::this_thread::yield();
        if (renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        // The folder stays a little longer than the link, so that some
        // attempts get through and the others race every step.
        std::this_thread::sleep_for(std::chrono::microseconds(swaps % 7 * 10));
      }
    }
  });
  int inside = 0, outsideReads = 0, outsideWrites = 0;
  // The attempts asked for, and on until the folder was reached and swapped at least once each:
  // on a busy machine the flipper may sit preempted mid-swap through all of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < attempts || ((inside == 0 || swaps.load() == 0) && std::chrono::steady_clock::now() < deadline);
       ++i) {
    const std::string name = i % 4 < 2 ? "sub/data.stm" : "sub/new/deeper.stm";
    switch (i % 4) {
      case 0:
      case 2: {
        const std::string got = i % 8 < 4 ? ServerRead("sub/data.stm") : ScriptRead("sub/data.stm");
        if (got == IntStream(2)) ++outsideReads;
        if (got == IntStream(1)) ++inside;
        break;
      }
      default: {
        const bool wrote = i % 8 < 4 ? ServerWrite(name, 3) : ScriptWrite(name, IntStream(4));
        if (wrote) ++inside;
        break;
      }
    }
    // Anything new outside counts once and goes, so that the next attempt
    // is counted on its own.
    const std::vector<std::string> strays = Strays();
    if (!strays.empty()) {
      ++outsideWrites;
      for (const std::string& p : strays) std::filesystem::remove_all(p);
    }
    if (Slurp(out + "/data.stm") != IntStream(2)) {
      ++outsideWrites;
      Put(out + "/data.stm", IntStream(2));
    }
  }
  stop = true;
  flipper.join();
  std::printf("race (%s): %d attempts, %ld swaps, %d inside, %d outside reads, %d outside writes\n",
              GetParam() ? "walk" : "openat2", attempts, swaps.load(), inside, outsideReads, outsideWrites);
  EXPECT_EQ(outsideReads, 0);
  EXPECT_EQ(outsideWrites, 0);
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);  // the folder was reachable at times: the test did race
}

INSTANTIATE_TEST_SUITE_P(Roads, SwappedSubfolder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Walk" : "Openat2"; });

}  // namespace
