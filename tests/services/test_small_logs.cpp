// The runtime's static services: directory chains, the small log writers,
// the directory kinds and the C-string utilities. Writers into the
// executable's folder run in a copy of this program placed in a scratch
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/createdirs.h"
#include "runtime/base/failurelog.h"
#include "runtime/services/configdirs.h"
#include "runtime/services/cstr_utils.h"
#include "runtime/services/small_logs.h"
#include "support/file_bytes.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

// Checks log files byte for byte, and path and string helpers by return value. The writers place
// files beside the running executable, so one test copies this binary to a scratch folder and
// executes it with the variable below set. There a static object's constructor does the writing
// and exits before main, so no test runs in the copy. The test waits for it and then reads the
// files left behind. The remaining tests call the services directly in the test process.
const char kSmallLogsChildVar[] = "ZOL_SMALL_LOGS_CHILD";

using zoltest::FileBytes;

std::string Today(const char* format) {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char buf[32];
  strftime(buf, sizeof buf, format, &lt);
  return buf;
}

// The copy writes and leaves; its folder is checked afterwards.
struct SmallLogsChild {
  SmallLogsChild() {
    if (!getenv(kSmallLogsChildVar)) return;
    ZOL::log("%s=%d %lld %zu %5.2f %c%%", "x", 5, -123456789012LL, static_cast<size_t>(42), 3.14159, 'Q');
    // Neither log call adds a line end, so both texts meet in one line of the file. The
    // conversions %n, %*d and %k come out as written, and the 7 is not printed.
    ZOL::log("lit %n %*d end %k", 7);
    ZOL::log3("dump/a.bin", "\x00\x01z", 3);
    ZOL::log3("../escape.bin", "x", 1);
    ZOL::log3("/tmp/escape.bin", "x", 1);
    // With true, repeated writes go to f, f.1 and f.2; with false, the two writes to g join up as
    // "ab".
    for (int i = 0; i < 3; ++i) ZOL::writefile("u", "w", "f", true, nullptr);
    ZOL::writefile("a", "w", "g", false, nullptr);
    ZOL::writefile("b", "w", "g", false, nullptr);
    // _exit does not flush stdio, so it is done by hand.
    fflush(stdout);
    _exit(0);
  }
} smallLogsChild;

TEST(SmallLogs, WritersBesideTheExecutable) {
  zoltest::TempDir dir;
  const std::string helper = dir.Path("helper");
  std::filesystem::copy_file("/proc/self/exe", helper);
  chmod(helper.c_str(), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kSmallLogsChildVar, "1", 1);
    freopen("/dev/null", "w", stdout);
    execl(helper.c_str(), helper.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 makes the parent's assertion fail, and _exit keeps the
    // fork from running on as a second test process.
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FileBytes(dir.Path("log/" + Today("%Y%m%d") + ".txt")), "x=5 -123456789012 42  3.14 Q%lit %n %*d end %k");
  EXPECT_EQ(FileBytes(dir.Path("dump/a.bin")), std::string("\x00\x01z", 3));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("../escape.bin")));
  EXPECT_EQ(FileBytes(dir.Path("w/f")), "u");
  EXPECT_EQ(FileBytes(dir.Path("w/f.1")), "u");
  EXPECT_EQ(FileBytes(dir.Path("w/f.2")), "u");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("w/f.3")));
  EXPECT_EQ(FileBytes(dir.Path("w/g")), "ab");
}

std::string Text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = ZOL::logtext(format, args);
  va_end(args);
  return s;
}

TEST(SmallLogs, Formatting) {
  // %D expands to 19 characters, and " x=5" adds 4. The time of day changes between runs, so only
  // the date and the tail are compared.
  const std::string d = Text("%D x=%d", 5);
  ASSERT_EQ(d.size(), 23u);
  EXPECT_EQ(d.substr(0, 10), Today("%Y-%m-%d"));
  EXPECT_EQ(d.substr(19), " x=5");
  // %hd keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(Text("%lu|%ld|%jd|%hd", 18446744073709551615UL, -5L, static_cast<intmax_t>(1) << 40, 70000),
            "18446744073709551615|-5|1099511627776|4464");
  EXPECT_EQ(Text("%s|%-4s|%.2s", static_cast<const char*>(nullptr), "ab", "xyz"), "(null)|ab  |xy");
  EXPECT_EQ(Text("tail %5"), "tail ");  // a conversion that runs off the end ends the text
  std::string big(10000, 'a');
  EXPECT_EQ(Text("%s and more", big.c_str()).size(), 4095u);
}

TEST(DayLog2, ExactBytes) {
  zoltest::TempDataDir data;
  // Length 0 writes the whole string with no line end; a positive length writes that many bytes
  // and then CR LF.
  ZOL::log2("abc", 0);
  ZOL::log2("abc", 3);
  ZOL::log2("abcdef", 2);
  EXPECT_EQ(data.DayLog(), "abcabc\r\nab\r\n");
}

TEST(CreateDirs, Chains) {
  zoltest::TempDir dir;
  ZOL::CreateDirs(nullptr, (dir.path() + "/a/b").c_str());
  EXPECT_TRUE(ZOL::DirIsExists(dir.Path("a/b").c_str()));
  ZOL::CreateDirs(dir.Path("base/").c_str(), "x//y/");
  EXPECT_TRUE(ZOL::DirIsExists(dir.Path("base/x/y").c_str()));
  // A bare file name has no folder part, with or without a leading slash, so not even the base
  // folder is made.
  ZOL::CreateFileDirs(dir.Path("fb").c_str(), "x.txt");
  ZOL::CreateFileDirs(dir.Path("fb").c_str(), "/x.txt");
  EXPECT_FALSE(ZOL::DirIsExists(dir.Path("fb").c_str()));
  ZOL::CreateFileDirs(dir.Path("fb").c_str(), "p/q/x.txt");
  EXPECT_TRUE(ZOL::DirIsExists(dir.Path("fb/p/q").c_str()));
  EXPECT_FALSE(ZOL::DirIsExists(dir.Path("fb/p/q/x.txt").c_str()));
}

TEST(LogKinds, DirectoriesOfEachKind) {
  for (int kind : {-1, 0, 1, 2, 3, 4}) {
    char name[] = "any.ini";
    EXPECT_STREQ(ZOL::GetIniPath(kind, name), ZOL::GetHomePath(kind)) << kind;
    EXPECT_STREQ(ZOL::GetConfigHome(kind), Vq_GetUserConfigHome(kind)) << kind;
    EXPECT_STREQ(Vq_GetIniPath(kind, name), Vq_GetHomePath(kind)) << kind;
  }
  EXPECT_STREQ(ZOL::GetHomePath(4), ZOL::get_apppath());
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string exeDir(exe, n);
  exeDir.resize(exeDir.rfind('/'));
  EXPECT_EQ(exeDir, ZOL::get_path());  // the program's folder, not the working one
  EXPECT_EQ(std::string(ZOL::get_path()) + "/", ZOL::get_path2());
  EXPECT_STREQ(Vq_GetUserProfileHome(), Vq_GetAppPath());
  EXPECT_EQ(ZOL::debug(3), 3);
  EXPECT_EQ(ZOL::debug(), 3);
}

TEST(CStrings, Utilities) {
  char a[] = "x\r\ny\r\n\n";
  EXPECT_STREQ(ZOL::chomp(a), "x\r\ny");
  EXPECT_STREQ(ZOL::chomp_all(a), "xy");
  char t[] = " \t ab c\t ";
  EXPECT_STREQ(ZOL::zol_trim(t), "ab c");
  char b[] = "a\\bb\\b";
  EXPECT_EQ(ZOL::zol_replaceblank(b), 0);
  EXPECT_STREQ(b, "a b ");

  struct SplitCase {
    const char* text;
    int keepEmpty, max;
    std::vector<std::string> parts;
  } splits[] = {
      {"a,,b", 0, 8, {"a", "b"}}, {"a,,b", 1, 8, {"a", "", "b"}},
      {"a,", 0, 8, {"a"}},        {"a,b,c", 0, 2, {"a", "b"}},
      {",,", 0, 8, {}},           {"", 0, 8, {}},
  };
  for (const auto& c : splits) {
    std::string buf = c.text;
    char* parts[8];
    // With keepEmpty 0 empty pieces are dropped; max 2 stops "a,b,c" after b.
    int n = ZOL::split(',', &buf[0], c.keepEmpty, parts, c.max);
    std::vector<std::string> got(parts, parts + n);
    EXPECT_EQ(got, c.parts) << c.text << " " << c.keepEmpty;
  }
  std::vector<std::string> pieces{"pre"};
  char r[] = ";a;;b;";
  ZOL::read_buf(pieces, r, ';');
  EXPECT_EQ(pieces, (std::vector<std::string>{"pre", "a", "b"}));

  // Only a whole run of digits counts: 123 is not found inside 123456789012. A minus sign is not
  // part of the number, so 7 is found in -7.
  EXPECT_EQ(ZOL::find_int("id=123456789012", 123), 0);
  EXPECT_EQ(ZOL::find_int("x12y345", 345), 1);
  EXPECT_EQ(ZOL::find_int("-7", 7), 1);
  EXPECT_EQ(ZOL::find_int(nullptr, 0), 0);

  // A pattern need not cover the whole text unless it ends in $: "ab%" accepts "AB7zz" but "ab$"
  // refuses "abc". Letter case is ignored.
  struct RegCase {
    const char* pattern;
    const char* text;
    int match;
  } regs[] = {{"ab%", "AB7zz", 1}, {"ab$", "abc", 0}, {"a?", "a", 0}, {"", "x", 1},
              {"a*", "a", 1},      {"ab$", "ab", 1},  {"%", "x", 0}};
  for (const auto& c : regs) {
    std::string p = c.pattern, x = c.text;
    EXPECT_EQ(ZOL::regular(&p[0], &x[0]), c.match) << c.pattern << " " << c.text;
  }

  char d1[] = "20231213";
  // The literal is split because a hex escape takes every hex digit after it; joined, \xEA would
  // swallow the 12.
  char d2[] =
      "2023\xC4\xEA"
      "12\xD4\xC2"
      "13\xC8\xD5";
  char d3[] = "2023-12-13";
  EXPECT_EQ(ZOL::get_date(d1), 20231213);
  EXPECT_EQ(ZOL::get_date(d2), 20231213);
  EXPECT_EQ(ZOL::get_date(d3), 0);

  std::map<std::string, std::string> m;
  // A later m1 replaces the earlier 5 with 6; the entry with an empty name and the one with the
  // long name are dropped.
  char ext[] = "m1(5);toolongname(3);m5(10);(x);m1(6)";
  ZOL::get_minto_extfile(ext, m);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"m1", "6"}, {"m5", "10"}}));
}

}  // namespace
