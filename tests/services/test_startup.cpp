// Runtime start-up. Start-up runs once per process, so each case runs in a
// child: a fork, or for the files beside the executable a copy of this program
// in a temporary directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/zol_os.h"
#include "runtime/classes/profile.h"
#include "runtime/services/cgi.h"
#include "runtime/services/startup.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/child.h"
#include "support/file_bytes.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

// Runs start-up in fresh processes and checks what it left behind. For settings files beside the
// executable, RunCopy copies this binary into a scratch folder and runs just the Report test
// there, whose printed lines are compared with expected text. Other cases go through RunInChild
// and return a small number: a code naming the check that failed, or a value packed from the
// settings read. The callbacks report through global counters and lists, and the remaining tests
// run in the test process.
extern char** environ;

namespace {

// Links the INI engine, which installs the readers start-up uses.
auto* volatile gEngine = &GetPrivateProfileString;

using zoltest::FileBytes;
using zoltest::RunInChild;
using zoltest::TempDir;
using zoltest::WriteFileBytes;

// What a copied program reports of its start-up, one "name=value" per line.
TEST(StartupChild, Report) {
  if (!getenv("ZOL_STARTUP_CHILD")) GTEST_SKIP() << "runs only in a copy made by the tests";
  ZOL_InitPubkrnl();
  printf("limit=%lld\n", static_cast<long long>(ZOL_GetMaxStreamSize()));
  // Index -1 asks for the number of entries, returned in place of the pointer, hence the cast.
  intptr_t n = reinterpret_cast<intptr_t>(Get_extPathList(-1));
  printf("extpaths=%s\n", ZOL_GetExtPaths());
  printf("count=%ld\n", static_cast<long>(n));
  for (int i = 0; i < n; ++i) printf("item%d=[%s]\n", i, Get_extPathList(i));
  printf("beyond=%s\n", Get_extPathList(static_cast<int>(n)) ? "entry" : "null");
  printf("set=%d\n", ZOL_SetExtPaths("c;d") ? 1 : 0);
  printf("now=%s\n", ZOL_GetExtPaths());
  fflush(stdout);
  // Leaving here keeps the test framework's closing lines out of the report; _exit flushes
  // nothing, hence the fflush.
  _exit(0);
}

// Runs a copy of this program in dir (files placed beside it) and answers
// its report.
std::string RunCopy(const TempDir& dir) {
  std::filesystem::copy_file("/proc/self/exe", dir.Path("startup_host"));
  chmod(dir.Path("startup_host").c_str(), 0755);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("ZOL_STARTUP_CHILD=1");
  env.push_back("VQ_DATA_PATH=" + dir.path());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until execve.
  for (auto& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string exe = dir.Path("startup_host");
  std::string filter = "--gtest_filter=StartupChild.Report";
  char* argv[] = {&exe[0], &filter[0], nullptr};
  const std::string out = dir.Path("report.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    execve(exe.c_str(), argv, envp.data());
    _exit(95);
  }
  auto r = zoltest::WaitChild(pid, 30);
  EXPECT_TRUE(r.Exited(0)) << r.status;
  std::string report = FileBytes(out);
  // The framework prints its own lines before the test body, so the report is cut from its first
  // entry. Without one the whole output is returned and shows up in the failure message.
  size_t at = report.find("limit=");
  return at == std::string::npos ? report : report.substr(at);
}

struct LimitCase {
  const char* pubkrnl;  // null: no file
  const char* expected;
};

TEST(Startup, StreamLimitFromPubkrnl) {
  // MaxStrmSize64 is scaled by 1024: 1000 gives 1024000. For 4000000 that would be 4096000000, and
  // the ceiling of 1900000000 applies instead.
  const LimitCase cases[] = {
      {"[Memory]\nMaxStrmSize=100000000\n", "limit=399998976\n"},
      {"[Memory]\nMaxStrmSize64=4000000\n", "limit=1900000000\n"},
      {nullptr, "limit=199999488\n"},
      {"[Memory]\nMaxStrmSize64=1000\n", "limit=1024000\n"},
      // Nothing usable: the built-in default, never a limit of 0.
      {"[Memory]\nMaxStrmSize=abc\nMaxStrmSize64=-5\n", "limit=199999488\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.pubkrnl) WriteFileBytes(dir.Path("pubkrnl.ini"), c.pubkrnl);
    std::string report = RunCopy(dir);
    EXPECT_EQ(report.rfind(c.expected, 0), 0u) << (c.pubkrnl ? c.pubkrnl : "(none)") << report;
  }
}

TEST(Startup, ExtPathsFromFunCache) {
  TempDir dir;
  WriteFileBytes(dir.Path("FunCache.ini"), "[system]\nextpaths=  a;;b;  \n");
  // Outer blanks are trimmed, the empty middle entry is kept, and the final semicolon adds no
  // entry: three in all.
  EXPECT_EQ(RunCopy(dir),
            "limit=199999488\nextpaths=a;;b;\ncount=3\nitem0=[a]\nitem1=[]\nitem2=[b]\nbeyond=null\nset=1\nnow=c;d\n");
  EXPECT_NE(FileBytes(dir.Path("FunCache.ini")).find("extpaths=c;d"), std::string::npos);
  TempDir off;
  WriteFileBytes(off.Path("FunCache.ini"), "[system]\nextpaths=x\n");
  WriteFileBytes(off.Path("pubkrnl.ini"), "[FunCache]\nUseIni=0\n");
  // With UseIni=0 the file is neither read nor written. ZOL_SetExtPaths reports 0, yet the new
  // list is in force in memory.
  EXPECT_EQ(RunCopy(off), "limit=199999488\nextpaths=\ncount=0\nbeyond=null\nset=0\nnow=c;d\n");
  EXPECT_EQ(FileBytes(off.Path("FunCache.ini")), "[system]\nextpaths=x\n");
}

TEST(Startup, SplitExtPaths) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a;;b;", {"a", "", "b"}}, {"", {}}, {"a", {"a"}}, {";", {""}}, {";;x", {"", "", "x"}}, {"a;b", {"a", "b"}},
      {"a;b;;", {"a", "b", ""}},
  };
  // Each semicolon closes a piece, even an empty one; text after the last one counts only when
  // there is some. So "a;b;;" gives three pieces and "" none.
  for (const auto& c : cases) {
    std::vector<std::string> out;
    zol::SplitExtPaths(c.text, out);
    EXPECT_EQ(out, c.pieces) << c.text;
  }
}

// Which ExecSql.ini start-up reads: the data directory's plugin folder, else
// the working directory's.
TEST(Startup, ExecSqlSearchOrder) {
  struct Case {
    bool inData, inCwd, setDataDir;
    int expected;  // IsDebug * 1 + KeepDBConnection * 2
  } cases[] = {
      {true, true, true, 1},   // the data directory's file wins
      {false, true, true, 2},  // missing there: the working directory's
      {true, true, false, 2},  // no data directory set: the working directory's
      {false, false, true, 0},
  };
  for (const auto& c : cases) {
    TempDir data, cwd;
    std::filesystem::create_directories(data.Path("plugin"));
    std::filesystem::create_directories(cwd.Path("plugin"));
    // Each file sets a different key, so the result tells which was read: 1 for the data
    // directory, 2 for the working directory. Reading both would give 3.
    if (c.inData) WriteFileBytes(data.Path("plugin/ExecSql.ini"), "[Debug]\nIsDebug=1\n");
    if (c.inCwd) WriteFileBytes(cwd.Path("plugin/ExecSql.ini"), "[ExecSql Config]\nKeepDBConnection=1\n");
    // The child takes the chdir and the one-time start-up with it, so the next case begins afresh.
    auto r = RunInChild([&] {
      unsetenv("VQ_DATA_PATH");
      if (c.setDataDir) ZOL_OS::set_data_dir(data.path().c_str());
      if (chdir(cwd.path().c_str()) != 0) return 90;
      ZOL_InitPubkrnl();
      return (ZOL_SQLGetIsDebug() ? 1 : 0) + (ZOL_SQLGetKeepDBConnection() ? 2 : 0) +
             (ZOL_SQLGetKeepCoInitialize() ? 4 : 0);
    });
    EXPECT_TRUE(r.Exited(c.expected)) << c.inData << c.inCwd << c.setDataDir << " status " << r.status;
  }
}

std::atomic<int> gFirst{0}, gSecond{0}, gNested{0}, gLate{0};
std::atomic<int> gStarts{0}, gEnds{0};
void Nested() { ++gNested; }
void First() { ++gFirst; }
void Second() {
  ++gSecond;
  ZOL_InitAttach(&Nested);  // runs at once: start-up is done by now
}
void Late() { ++gLate; }
void Counter(bool starting) { ++(starting ? gStarts : gEnds); }
void Throwing(bool) { throw std::runtime_error("callback"); }

TEST(Startup, EightThreadsRunEachInitialiserOnce) {
  zoltest::TempDataDir data;
  auto r = RunInChild([] {
    ZOL_InitAttach(&First);
    ZOL_InitAttach(&Second);
    if (gFirst || gSecond) return 10;     // deferred until start-up
    SetZOLThreadInitial(&Counter, true);  // before start-up: ignored
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        // Each thread waits until all eight have arrived, so that their calls to ZOLThreadInitial
        // compete for the one start-up.
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        ZOLThreadInitial(true);
      });
    for (auto& t : threads) t.join();
    if (gFirst != 1 || gSecond != 1 || gNested != 1) return 11;
    // Still 0 after eight threads: the registration made before start-up was dropped, not
    // postponed.
    if (gStarts != 0) return 12;
    ZOL_InitAttach(&Late);
    if (gLate != 1) return 13;
    // Registered ahead of Counter, so the counts of 1 show that an exception does not stop the
    // callbacks after it.
    SetZOLThreadInitial(&Throwing, true);
    SetZOLThreadInitial(&Counter, true);
    ZOLThreadInitial(true);
    ZOLThreadInitial(false);
    if (gStarts != 1 || gEnds != 1) return 14;  // past the throwing one
    SetZOLThreadInitial(&Counter, false);
    ZOLThreadInitial(true);
    if (gStarts != 1 || gFirst != 1) return 15;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << r.status;
}

TEST(Startup, WebManagerOnlyAfterStartUp) {
  zoltest::TempDataDir data;
  auto r = RunInChild([&] {
    static TZOLWebMgr mine = {};
    unsetenv("REQUEST_METHOD");
    if (SetWebMgr(&mine) != nullptr || ZOL_IsCGI()) return 20;
    if (data.DayLog().find("SetWebMgr") == std::string::npos) return 21;
    ZOL_InitPubkrnl();
    // From here SetWebMgr swaps: it returns the manager that was in place. With mine installed
    // ZOL_IsCGI is true, and putting the old one back makes it false again.
    TZOLWebMgr* before = SetWebMgr(&mine);
    if (!before || !ZOL_IsCGI()) return 22;
    if (SetWebMgr(before) != &mine || ZOL_IsCGI()) return 23;
    return 0;
  });
  EXPECT_TRUE(r.Exited(0)) << r.status;
}

std::vector<std::string> gNotified;
void NotifyA(const char* name) { gNotified.push_back(std::string("a:") + name); }
void NotifyThrow(const char*) { throw 3; }
void NotifyB(const char* name) { gNotified.push_back(std::string("b:") + name); }

TEST(Startup, IniNotifyCallsEveryCallback) {
  // The throwing callback sits between the other two, so b:x.ini proves that the calls go on after
  // it. For y.ini NotifyA is gone and only b is recorded.
  AddIniNotify(&NotifyA, true);
  AddIniNotify(&NotifyThrow, true);
  AddIniNotify(&NotifyB, true);
  CallIniNotify("x.ini");
  AddIniNotify(&NotifyA, false);
  CallIniNotify("y.ini");
  AddIniNotify(&NotifyThrow, false);
  AddIniNotify(&NotifyB, false);
  EXPECT_EQ(gNotified, (std::vector<std::string>{"a:x.ini", "b:x.ini", "b:y.ini"}));
}

TEST(Startup, DebugPrintOutsideCgiOnly) {
  unsetenv("REQUEST_METHOD");
  testing::internal::CaptureStdout();
  bool printed = ZOL_DebugPrint("hello");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed);
  EXPECT_NE(out.find("->hello\r\n"), std::string::npos) << out;
  // With REQUEST_METHOD set the call answers false; the variable is cleared again because later
  // tests share this environment.
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_FALSE(ZOL_DebugPrint("hidden"));
  unsetenv("REQUEST_METHOD");
}

std::vector<std::string> gSqlErrors;
uint64_t SqlHook(ZOL_State*, int op, uint64_t arg, uint64_t) {
  if (op != ZOL_HOOK_SQLERROR) return 0;
  gSqlErrors.push_back(reinterpret_cast<const char*>(arg));
  return 41;
}

class StartupValues : public zoltest::ValueTest {};

TEST_F(StartupValues, SqlErrorGoesToLogAndHook) {
  zoltest::TempDataDir dir;
  ZOL_State bare{};
  // With no hook the answer is 0, but the message still reaches the day log.
  EXPECT_EQ(ZOL_SetSQLError(&bare, "no hook"), 0);
  EXPECT_NE(dir.DayLog().find("no hook"), std::string::npos);
  L->hook = &SqlHook;
  EXPECT_EQ(ZOL_SetSQLError(L, "bad sql"), 41);
  // Clearing reaches the hook as an empty message, and the hook's 41 comes back to the caller.
  EXPECT_EQ(ZOL_ClearSQLError(L), 41);
  EXPECT_EQ(gSqlErrors, (std::vector<std::string>{"bad sql", ""}));
  L->hook = nullptr;
}

TEST_F(StartupValues, CheckCanBeExtract) {
  TObject t;
  // One table is changed step by step, and each check depends on the steps before it. Extraction
  // needs at least one row cell holding a non-empty table: an empty "sub" is refused, and one
  // element in it is enough.
  Hash* h = ZOL_ForceTable(L, &t, 4);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &t)) << "empty";
  Hash* r0 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 0), 4);
  Hash* r1 = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r0, "a"), 1);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r1, "a"), 2);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &t)) << "plain cells";
  Hash* cell = ZOL_ForceTable(L, ZOL_HashSetSZString(L, r1, "sub"), 4);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &t)) << "an empty table cell";
  ZOL_SetInt(L, ZOL_HashSetInt(L, cell, 0), 5);
  EXPECT_TRUE(ZOL_CheckCanBeExtract(L, &t));
  // A third entry that is no table spoils the result even though row 1 still qualifies.
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 2), 3);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &t)) << "a row that is a number";
  ZOL_FreeObjectContent(L, &t);

  TObject named;
  Hash* n = ZOL_ForceTable(L, &named, 4);
  Hash* nr = ZOL_ForceTable(L, ZOL_HashSetInt(L, n, 0), 4);
  ZOL_SetInt(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, ZOL_HashSetSZString(L, nr, "x"), 4), 0), 1);
  EXPECT_TRUE(ZOL_CheckCanBeExtract(L, &named));
  ZOL_SetInt(L, ZOL_HashSetSZString(L, n, "name"), 1);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &named)) << "a string key";
  ZOL_FreeObjectContent(L, &named);

  TObject number;
  ZOL_SetInt(L, &number, 4);
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, &number));
  EXPECT_FALSE(ZOL_CheckCanBeExtract(L, nullptr));
}

}  // namespace
