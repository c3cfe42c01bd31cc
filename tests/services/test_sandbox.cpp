// The file sandbox: aliases, users, refusals and their messages and log
// lines; the peer's road with links leading out of its folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/services/configdirs.h"
#include "runtime/services/peer_path.h"
#include "runtime/services/rights.h"
#include "runtime/services/sandbox.h"
#include "runtime/text/zolv2g.h"
#include "runtime/base/alloc.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/tempdir.h"
#include "support/utf8_cut_names.h"

namespace {

using zoltest::RightsFile;

struct User : zoltest::UserState {
  // null: the local user, a state without identity.
  explicit User(const char* name) {
    if (name) *static_cast<zoltest::UserState*>(this) = zoltest::UserState(name);
  }
};

struct Answer {
  int code;
  std::string path;
  std::string message;
  std::string log;
};

Answer Ask(User& u, const char* alias, const char* name, bool isWrite) {
  Answer a;
  const std::string before = RightsFile::Get().DayLog();
  char* out = reinterpret_cast<char*>(1);
  void* err = reinterpret_cast<void*>(1);
  TObject msg;
  a.code = ZOL_FileSandBox(&out, &err, isWrite, &u.state, alias, name, &msg);
  EXPECT_EQ(err, nullptr);
  if (out) a.path = out;
  ZOL_Free(out);
  if (msg.tag == ZOL_TSTRING) a.message = msg.value.s;
  ZOL_FreeObjectContent(&u.state, &msg);
  a.log = RightsFile::Get().DayLog().substr(before.size());
  return a;
}

const char kRights[] =
    "[System Rights]\nPermitUsers=root1\n"
    "[FileMgr Config]\nPermitWrite=pub\n"
    "[data]\nLinDir=/srv/data\nDir=D:\\data\nPermitRead=bob\n"
    "[pub]\nLinDir = /srv/pub \nPermitRead=bob\nUserPrivate=0\n"
    "[rel]\nDir=./files\nPermitRead=bob\n"
    "[nodir]\nPermitRead=bob\n"
    "[u8]\nLinDir=/srv/u8\nFileNameEncoding=utf8\n";

TEST(Sandbox, LocalUser) {
  RightsFile::Get().Write(kRights);
  User local(nullptr);
  EXPECT_EQ(Ask(local, "", "data/../x.csv", false).path, "data/../x.csv");
  EXPECT_EQ(Ask(local, "", "/etc/hosts", false).path, "/etc/hosts");
  EXPECT_EQ(Ask(local, "", "./x.csv", false).path, std::string(Vq_ExecPath()) + "x.csv");
  EXPECT_EQ(Ask(local, "data", "a\\b.txt", true).path, "/srv/data/a/b.txt");
  EXPECT_EQ(Ask(local, "data", "/a.txt", false).path, "/srv/data//a.txt");  // stays below the alias
  EXPECT_EQ(Ask(local, "rel", "x", false).path, std::string(Vq_ExecPath()) + "./files/x");

  Answer dots = Ask(local, "data", "x/../y", false);
  EXPECT_EQ(dots.code, 0);
  EXPECT_EQ(dots.path, "");
  EXPECT_EQ(dots.message, "File:x/../y is invalid filename!");

  Answer nodir = Ask(local, "nodir", "a.txt", false);
  EXPECT_EQ(nodir.code, 0);
  EXPECT_EQ(nodir.message, "Access denied!");
  EXPECT_NE(nodir.log.find("CheckAliasSecurity not pass,user:local Alias:nodir isRead:-1\r\n"), std::string::npos);
  EXPECT_NE(
      nodir.log.find("Error Step:2 IniName:" + RightsFile::Get().path() + " isSuper:-1 permitstr: Dir: RUser:\r\n"),
      std::string::npos)
      << nodir.log;
}

TEST(Sandbox, NamedUser) {
  RightsFile::Get().Write(kRights);
  User bob("bob");
  EXPECT_EQ(Ask(bob, "data", "a.txt", false).path, "/srv/data/bob/a.txt");
  EXPECT_EQ(Ask(bob, "pub", "a.txt", true).path, "/srv/pub/a.txt");  // open to all writers, not private

  Answer w = Ask(bob, "data", "a.txt", true);
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.message, "Access denied!");
  EXPECT_NE(w.log.find("CheckAliasSecurity not pass,user:bob Alias:data isRead:0\r\n"), std::string::npos);
  EXPECT_NE(w.log.find("Error Step:1 IniName:" + RightsFile::Get().path() + " isSuper:0 permitstr:;; Dir: RUser:\r\n"),
            std::string::npos)
      << w.log;

  EXPECT_EQ(Ask(bob, "", "a.txt", false).code, 0);  // no alias, no rights
  EXPECT_EQ(Ask(bob, "data", "..x", false).message, "File:..x is invalid filename!");
  Answer nodir = Ask(bob, "nodir", "a.txt", false);
  EXPECT_EQ(nodir.code, 0);
  EXPECT_NE(nodir.log.find("Error Step:2 "), std::string::npos);

  User root1("root1");
  EXPECT_EQ(Ask(root1, "", "/etc/hosts", false).path, "/etc/hosts");
  EXPECT_EQ(Ask(root1, "data", "a.txt", true).path, "/srv/data/a.txt");  // no private folder
  EXPECT_EQ(Ask(root1, "", "/a/../b", false).code, 0);
}

TEST(Sandbox, UsersTheHostCannotName) {
  RightsFile::Get().Write(std::string(kRights) + "[open]\nLinDir=/srv/open\nPermitRead=;\n");
  for (const char* answer : {static_cast<const char*>(nullptr), "", "local"}) {
    User u("");
    u.SetName(answer);
    EXPECT_EQ(Ask(u, "", "/etc/hosts", false).code, 0);
    EXPECT_EQ(Ask(u, "open", "a.txt", false).code, 0);
    EXPECT_EQ(Ask(u, "data", "a.txt", false).code, 0);
    EXPECT_EQ(Ask(u, "pub", "a.txt", true).code, 0);  // open to every writer, not to nobody
  }
}

TEST(Sandbox, PrivateFolderNeedsAPlainUserName) {
  RightsFile::Get().Write("[FileMgr Config]\nPermitRead=data\n[data]\nLinDir=/srv/data\n");
  for (const char* name : {"a/b", "a\\b", "..", "x..y", "tab\tname"}) {
    User u(name);
    Answer a = Ask(u, "data", "f.txt", false);
    EXPECT_EQ(a.code, 0) << name;
    EXPECT_EQ(a.path, "") << name;
    EXPECT_EQ(a.log.find('\t'), std::string::npos);  // control bytes escaped in the log
  }
  User fine("ann");
  EXPECT_EQ(Ask(fine, "data", "f.txt", false).path, "/srv/data/ann/f.txt");
  // A GBK name whose last byte is that of '\' is a plain name; a real '\'
  // after such a character is not.
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  for (const std::string& c : chars) {
    User gbk(c.c_str());
    EXPECT_EQ(Ask(gbk, "data", "f.txt", false).path, "/srv/data/" + c + "/f.txt") << zoltest::BytesToHex(c);
    const std::string both = c + "\\";
    User cut(both.c_str());
    EXPECT_EQ(Ask(cut, "data", "f.txt", false).code, 0) << zoltest::BytesToHex(c);
  }
}

TEST(Sandbox, EncodingAndCores) {
  RightsFile::Get().Write(kRights);
  User local(nullptr);
  const char gbkName[] = "\xCA\xFD\xBE\xDD.txt";  // GBK for a two-character name
  EXPECT_EQ(Ask(local, "u8", gbkName, false).path, "/srv/u8/\xE6\x95\xB0\xE6\x8D\xAE.txt");
  EXPECT_EQ(Ask(local, "data", gbkName, false).path, std::string("/srv/data/") + gbkName);

  // The value cores: the narrow one leaves the encoding to its callers.
  TObject values[2];
  ZOL_SetString(&local.state, &values[0], "u8");
  ZOL_SetString(&local.state, &values[1], gbkName);
  char* out = nullptr;
  EXPECT_EQ(ZOL_FileDummyA(&out, nullptr, 1, &local.state, values, 2, nullptr), 1);
  EXPECT_STREQ(out, (std::string("/srv/u8/") + gbkName).c_str());
  ZOL_Free(out);
  TObject msg;
  ZOL_SetString(&local.state, &msg, "untouched");
  EXPECT_EQ(ZOL_FileDummyA(&out, nullptr, 1, &local.state, values, 3, &msg), 0);
  EXPECT_STREQ(msg.value.s, "untouched");
  EXPECT_EQ(out, nullptr);
  ZOL_SetInt(&local.state, &values[1], 5);
  EXPECT_EQ(ZOL_FileDummyA(&out, nullptr, 1, &local.state, values, 2, &msg), 0);

  // UTF-16: a name without a GBK form passes whole; ".." is seen in UTF-16.
  const char16_t thai[] = u"\u0E01\u0E02.txt";
  ZOL_SetWString(&local.state, &values[1], thai);
  char16_t* wout = nullptr;
  EXPECT_EQ(ZOL_FileDummyW(&wout, nullptr, 1, &local.state, values, 2, nullptr), 1);
  EXPECT_EQ(std::u16string(wout), u"/srv/u8/" + std::u16string(thai));
  ZOL_Free(wout);
  char16_t* sout = nullptr;
  EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 0, &local.state, u"data", u"x\\y\u0E01.txt", nullptr), 1);
  EXPECT_EQ(std::u16string(sout), u"/srv/data/x/y\u0E01.txt");
  ZOL_Free(sout);
  EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 0, &local.state, u"data", u"\u0E01/../x", nullptr), 0);
  EXPECT_EQ(sout, nullptr);
  // A leading ".." has no '/' before it, and a '\' becomes one only later:
  // both climb all the same, for reading and writing, with the message.
  for (const char16_t* name : {u"../x", u"..\\x", u"..", u"x/.."}) {
    for (int isWrite : {0, 1}) {
      TObject msg16;
      EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, isWrite, &local.state, u"data", name, &msg16), 0)
          << zolv2g::U16ToUTF8FromPtr(name, 0);
      EXPECT_EQ(sout, nullptr);
      ASSERT_EQ(msg16.tag, ZOL_TSTRING);
      EXPECT_NE(std::string(msg16.value.s).find("is invalid filename!"), std::string::npos);
      ZOL_FreeObjectContent(&local.state, &msg16);
    }
  }
  EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 0, &local.state, u"", u"./x", nullptr), 1);
  EXPECT_EQ(zolv2g::U16ToUTF8FromPtr(sout, 0), std::string(Vq_ExecPath()) + "x");
  ZOL_Free(sout);
  for (auto& v : values) ZOL_FreeObjectContent(&local.state, &v);
  ZOL_FreeObjectContent(&local.state, &msg);
}

std::u16string Utf16(const std::string& utf8) { return zolv2g::UTF8ToU16(utf8.data(), int(utf8.size())); }

// Under a UTF-8 alias every grant takes exactly the names Python's gbk codec
// reads, and answers their UTF-8 form; a byte the converter would drop or
// change (and with it a "..", a separator or a lost part) is refused.
TEST(Sandbox, Utf8AliasTakesOnlyGbkThatConvertsWhole) {
  RightsFile::Get().Write(std::string(kRights) + "[u8c]\nLinDir=/srv/u8c\nFileNameEncoding=UTF8\n");
  User local(nullptr);
  const std::vector<zoltest::CutName> names = zoltest::Utf8CutNames();
  ASSERT_EQ(names.size(), 5u + 4 * 126);
  size_t valid = 0;
  std::string wrong;
  for (const zoltest::CutName& c : names) {
    const std::string hex = zoltest::BytesToHex(c.gbk);
    const bool ok = !c.utf8.empty();
    valid += ok;
    for (int isWrite : {0, 1}) {
      const Answer a = Ask(local, "u8", c.gbk.c_str(), isWrite);
      if (a.code != int(ok) || a.path != (ok ? "/srv/u8/" + c.utf8 : "")) wrong += "sandbox " + hex + "\n";
      if (!ok && a.message != "File:" + c.gbk + " is invalid filename!") wrong += "message " + hex + "\n";
      if (Ask(local, "u8c", c.gbk.c_str(), isWrite).code != int(ok)) wrong += "UTF8 " + hex + "\n";
      // An alias of GBK names takes the bytes as they are.
      if (Ask(local, "data", c.gbk.c_str(), isWrite).path != "/srv/data/" + c.gbk) wrong += "gbk alias " + hex + "\n";
    }
    TObject values[2];
    ZOL_SetString(&local.state, &values[0], "u8");
    ZOL_SetStringEx(&local.state, &values[1], c.gbk.data(), c.gbk.size());
    char* out = nullptr;
    if (ZOL_FileDummyA(&out, nullptr, 0, &local.state, values, 2, nullptr) != int(ok) ||
        (ok && std::string(out) != "/srv/u8/" + c.gbk))
      wrong += "dummyA " + hex + "\n";
    ZOL_Free(out);
    // The UTF-16 road converts the narrow name too, whatever the alias.
    for (const char* alias : {"u8", "data"}) {
      ZOL_SetString(&local.state, &values[0], alias);
      char16_t* wout = nullptr;
      if (ZOL_FileDummyW(&wout, nullptr, 0, &local.state, values, 2, nullptr) != int(ok) ||
          (ok && std::u16string(wout) != Utf16("/srv/" + std::string(alias) + "/" + c.utf8)))
        wrong += "dummyW " + std::string(alias) + " " + hex + "\n";
      ZOL_Free(wout);
    }
    for (auto& v : values) ZOL_FreeObjectContent(&local.state, &v);
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(valid, 1u + zoltest::GbkTrailBackslashChars().size());

  // A name the issue of a co-tenant showed: two parts that became "..".
  EXPECT_EQ(Ask(local, "u8", ".\xA1./.\xFF./outside/s.txt", true).code, 0);

  // UTF-16 names reach files as UTF-8: a lone surrogate has no form there.
  char16_t* sout = nullptr;
  for (const char16_t* name : {u".\xD800./x", u"x\xDC00.txt", u"x\xD83D"}) {
    EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 1, &local.state, u"data", name, nullptr), 0);
    EXPECT_EQ(sout, nullptr);
    EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 1, &local.state, u"", name, nullptr), 1);  // any path of its own
    ZOL_Free(sout);
  }
  EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 1, &local.state, u"data", u"x\xD83D\xDE00.txt", nullptr), 1);
  EXPECT_EQ(zolv2g::U16ToUTF8FromPtr(sout, 0), "/srv/data/x\xF0\x9F\x98\x80.txt");
  ZOL_Free(sout);
}

// A user's own folder is the user's name converted as the file name is (on
// the UTF-16 road, and under a UTF-8 alias): a name that does not convert
// whole, which could leave ".." in its place, is refused there.
TEST(Sandbox, PrivateFolderNamesConvertWhole) {
  const std::string dotted = ".\xA1.", plain = "\xCA\xFD";
  RightsFile::Get().Write("[FileMgr Config]\nPermitRead=u8;data\n[u8]\nLinDir=/srv/u8\nFileNameEncoding=utf8\n"
                          "[data]\nLinDir=/srv/data\n");
  User cut(dotted.c_str()), fine(plain.c_str());
  char16_t* sout = nullptr;
  for (const char16_t* alias : {u"u8", u"data"}) {
    EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 0, &cut.state, alias, u"f.txt", nullptr), 0);
    EXPECT_EQ(sout, nullptr);
  }
  const Answer a = Ask(cut, "u8", "f.txt", false);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.message, "Access denied!");
  // A GBK alias keeps the bytes as they are: one folder, in the alias's.
  EXPECT_EQ(Ask(cut, "data", "f.txt", false).path, "/srv/data/" + dotted + "/f.txt");
  EXPECT_EQ(Ask(fine, "u8", "f.txt", false).path, "/srv/u8/\xE6\x95\xB0/f.txt");
  EXPECT_EQ(Ask(fine, "data", "f.txt", false).path, "/srv/data/" + plain + "/f.txt");
  EXPECT_EQ(ZOL_FileSandBoxW(&sout, nullptr, 0, &fine.state, u"data", u"f.txt", nullptr), 1);
  EXPECT_EQ(zolv2g::U16ToUTF8FromPtr(sout, 0), "/srv/data/\xE6\x95\xB0/f.txt");
  ZOL_Free(sout);
}

TEST(Sandbox, NulBytesAreRefused) {
  RightsFile::Get().Write(kRights);
  User local(nullptr);
  TObject values[2];
  ZOL_SetString(&local.state, &values[0], "data");
  ZOL_SetStringEx(&local.state, &values[1], "a.txt\0/../../x", 14);
  char* out = nullptr;
  EXPECT_EQ(ZOL_FileDummyA(&out, nullptr, 1, &local.state, values, 2, nullptr), 0);
  ZOL_SetStringEx(&local.state, &values[0], "", 0);
  ZOL_SetStringEx(&local.state, &values[1], "/tmp/a\0b", 8);
  EXPECT_EQ(ZOL_FileDummyA(&out, nullptr, 1, &local.state, values, 2, nullptr), 0);
  EXPECT_EQ(out, nullptr);
  for (auto& v : values) ZOL_FreeObjectContent(&local.state, &v);
}

void SetModified(const std::string& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The sections a check read are kept for the next checks while the file stays
// as it was; any change reaches the next check, also one that keeps the size
// and the modification time.
TEST(Sandbox, KeptRightsFollowTheFile) {
  const std::string path = RightsFile::Get().path();
  const std::string granted = "/srv/a/bob/f";
  User bob("bob");
  RightsFile::Get().Write("[a]\nLinDir=/srv/a\nPermitRead=ann\n");
  EXPECT_EQ(Ask(bob, "a", "f", false).code, 0);
  EXPECT_EQ(Ask(bob, "a", "f", false).code, 0);
  RightsFile::Get().Write("[a]\nLinDir=/srv/a\nPermitRead=bob\n");  // the same size, a later time
  EXPECT_EQ(Ask(bob, "a", "f", false).path, granted);

  struct stat was;
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  {  // another file put in its place, with the same size and time
    std::ofstream(path + ".new", std::ios::binary) << "[a]\nLinDir=/srv/a\nPermitRead=ann\n";
    SetModified(path + ".new", was.st_mtim);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  }
  EXPECT_EQ(Ask(bob, "a", "f", false).code, 0);

  // A write through the INI engine, the time then set back.
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  ASSERT_EQ(WritePrivateProfileString("a", "PermitRead", "bob", path.c_str()), 1);
  SetModified(path, was.st_mtim);
  EXPECT_EQ(Ask(bob, "a", "f", false).path, granted);
  EXPECT_EQ(zol::RightsValue("a", "PermitRead", ""), "bob");

  RightsFile::Get().Write("[a]\nLinDir=/srv/a\nPermitRead=ann\n");
  EXPECT_EQ(Ask(bob, "a", "f", false).code, 0);
  {  // A write of the engine that the file does not take stays in the engine, and is seen.
    struct rlimit was, small = {16, 16};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    small.rlim_max = was.rlim_max;
    auto* old = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int wrote = WritePrivateProfileString("a", "PermitRead", "bob", path.c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, old);
    EXPECT_EQ(wrote, 0);
  }
  EXPECT_EQ(Ask(bob, "a", "f", false).path, granted);
  RightsFile::Get().Write("[a]\nLinDir=/srv/a\nPermitRead=ann\n");
  EXPECT_EQ(Ask(bob, "a", "f", false).code, 0);
  ASSERT_EQ(unlink(path.c_str()), 0);  // no file: no rights
  EXPECT_EQ(zol::RightsValue("a", "PermitRead", "none"), "none");
  RightsFile::Get().Write("[a]\nLinDir=/srv/a\nPermitRead=bob\n");
  EXPECT_EQ(Ask(bob, "a", "f", false).path, granted);
}

// Checks from several threads while the file changes under them: each answer
// is that of one version, and once the changes end every thread sees the last.
TEST(Sandbox, ChecksFromThreadsWhileTheFileChanges) {
  const std::string grant = "[a]\nLinDir=/srv/a\nPermitRead=bob\n", deny = "[a]\nLinDir=/srv/a\nPermitRead=ann\n";
  RightsFile::Get().Write(deny);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, lastGranted{0}, calls{0};
  auto check = [&](zoltest::UserState& u) {
    char* out = nullptr;
    const int code = ZOL_FileSandBox(&out, nullptr, 0, &u.state, "a", "f", nullptr);
    const bool granted = code == 1 && out && std::strcmp(out, "/srv/a/bob/f") == 0;
    if (!granted && (code != 0 || out)) ++wrong;
    ZOL_Free(out);
    return granted;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      zoltest::UserState u("bob");
      while (!stop.load()) {
        check(u);
        ++calls;
      }
      if (check(u)) ++lastGranted;
    });
  for (int i = 0; i < 30; ++i) {
    RightsFile::Get().Write(i % 2 ? deny : grant);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RightsFile::Get().Write(grant);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lastGranted.load(), 4);
  EXPECT_GT(calls.load(), 0);
}

class PeerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path("share");
    mkdir(root_.c_str(), 0777);
    mkdir(dir_.Path("outside").c_str(), 0777);
    mkdir((root_ + "/sub").c_str(), 0777);
    RightsFile::Get().Write("[FileMgr Config]\nPermitRead=share;nodir;gone\nPermitWrite=share\n[share]\nLinDir=" +
                            root_ + "\n[other]\nLinDir=" + root_ + "\n[gone]\nLinDir=" + dir_.Path("missing") + "\n");
  }
  bool Peer(const std::string& alias, const std::string& name, bool isRead, std::string* out = nullptr) {
    zol::PeerFile file;
    bool ok = file.Open(alias, name, isRead);
    if (out) *out = file.Path();
    if (!ok) {
      EXPECT_EQ(file.Path(), "");
      EXPECT_LT(file.folder(), 0);
    }
    return ok;
  }
  zoltest::TempDir dir_;
  std::string root_;
};

TEST_F(PeerRoad, AllowedNames) {
  std::string out;
  char real[4096];
  ASSERT_TRUE(realpath(root_.c_str(), real));
  EXPECT_TRUE(Peer("share", "a.csv", true, &out));
  EXPECT_EQ(out, std::string(real) + "/a.csv");
  EXPECT_TRUE(Peer("share", "sub\\b.csv", true, &out));
  EXPECT_EQ(out, std::string(real) + "/sub/b.csv");
  EXPECT_TRUE(Peer("share", "./new/deeper/c.csv", false, &out));
  EXPECT_EQ(out, std::string(real) + "/new/deeper/c.csv");
  struct stat st;
  EXPECT_EQ(stat((root_ + "/new/deeper").c_str(), &st), 0);  // made for the export
  EXPECT_FALSE(Peer("share", "nothere/c.csv", true));        // reading makes nothing
  EXPECT_NE(stat((root_ + "/nothere").c_str(), &st), 0);
}

TEST_F(PeerRoad, RefusedNames) {
  ASSERT_EQ(symlink(dir_.Path("outside").c_str(), (root_ + "/out").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hosts", (root_ + "/hosts").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Path("outside/none").c_str(), (root_ + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub", (root_ + "/inner").c_str()), 0);
  struct Case {
    const char* alias;
    const char* name;
    bool isRead;
  } cases[] = {
      {"share", "/etc/hosts", true}, {"share", "../x", true},    {"share", "a/../../x", false},
      {"share", "..", true},         {"share", "", true},        {"share", ".", true},
      {"", "a.csv", true},           {"unknown", "a.csv", true}, {"other", "a.csv", true},
      {"nodir", "a.csv", true},      {"gone", "a.csv", true},    {"share", "out/x.csv", false},
      {"share", "out/x.csv", true},  {"share", "hosts", true},   {"share", "dangling", false},
      {"share", "out/new/x", false}, {"share", "a.csv", true},
  };
  // The last case passes: a control row, so the table cannot pass by refusing everything.
  for (size_t i = 0; i + 1 < sizeof cases / sizeof *cases; ++i)
    EXPECT_FALSE(Peer(cases[i].alias, cases[i].name, cases[i].isRead)) << cases[i].alias << " " << cases[i].name;
  EXPECT_TRUE(Peer("share", "a.csv", true));
  EXPECT_FALSE(Peer("share", std::string("a\0b", 3), true));
  EXPECT_TRUE(Peer("share", "inner/x.csv", false));  // a link that stays inside
  struct stat st;
  EXPECT_NE(stat(dir_.Path("outside/new").c_str(), &st), 0);  // nothing made outside
}

// The peer's road takes under a UTF-8 alias only names that convert whole,
// and writes nothing outside.
TEST_F(PeerRoad, Utf8AliasNames) {
  ASSERT_TRUE(zoltest::MakeCutLayout(root_, dir_.Path("outside"), "inside", "outside"));
  RightsFile::Get().Write("[FileMgr Config]\nPermitRead=u8\nPermitWrite=u8\n[u8]\nLinDir=" + root_ +
                          "\nFileNameEncoding=utf8\n");
  const std::vector<std::string> before = zoltest::TreeNames(dir_.path());
  std::string wrong;
  for (const zoltest::CutName& c : zoltest::Utf8CutNames())
    for (bool isRead : {true, false})
      if (Peer("u8", c.gbk, isRead) != !c.utf8.empty())
        wrong += zoltest::BytesToHex(c.gbk) + (isRead ? " read\n" : " write\n");
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(zoltest::TreeNames(dir_.path()), before);
  EXPECT_TRUE(Peer("u8", "d/x.stm", true));
}

TEST_F(PeerRoad, LinkedParentFolder) {
  // The alias folder itself may be a link; what counts is where it leads.
  std::string linked = dir_.Path("linked");
  ASSERT_EQ(symlink(root_.c_str(), linked.c_str()), 0);
  ASSERT_EQ(symlink("../outside", (root_ + "/up").c_str()), 0);
  RightsFile::Get().Write("[FileMgr Config]\nPermitRead=l\nPermitWrite=l\n[l]\nLinDir=" + linked + "\n");
  EXPECT_TRUE(Peer("l", "sub/a", false));
  EXPECT_FALSE(Peer("l", "up/a", false));
  EXPECT_FALSE(Peer("l", "up/a", true));
}

}  // namespace
