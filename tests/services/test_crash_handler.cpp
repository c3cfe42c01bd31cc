// The crash handler in children: the files it leaves, their modes, the report's
// header and mappings, the signal that ends the child, no allocation inside
// the handler, and no write through a planted symbolic link.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/services/crash_handler.h"
#include "support/child.h"
#include "support/file_bytes.h"
#include "support/tempdir.h"

// Forked children crash on purpose and the parent inspects what they leave. Crash sets up the
// child and raises SIGSEGV. The parent waits, expects death by SIGABRT, then CheckFiles tests the
// files and CheckReport parses the log. The child's exit codes tell failures apart: 4 when the
// fault did not end it, 95 when execve failed, 96 when the trap symbol is absent, 97 when the
// allocation trap fired.
extern char** environ;

namespace {

using zoltest::ChildResult;
using zoltest::FileBytes;
using zoltest::TempDir;

std::string SelfPath() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length; a failure
  // gives an empty string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// In the child: the data directory, the handler, then a fault.
[[noreturn]] void Crash(const std::string& dir, bool armTrap) {
  setenv("VQ_DATA_PATH", dir.c_str(), 1);
  // Redirecting descriptor 1 itself catches output written without stdio, and the parent reads it
  // back from the file.
  int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out >= 0) dup2(out, 1);
  InitZOLExceptionHandler(true);
  if (armTrap) {
    // The flag is armed only after the handler is installed, so allocations made during set-up do
    // not count. dlsym finds it only when the preloaded library is in the process.
    auto* armed = static_cast<volatile int*>(dlsym(RTLD_DEFAULT, "zol_alloc_trap_armed"));
    if (!armed) _exit(96);
    *armed = 1;
  }
  raise(SIGSEGV);
  // Reached only if the signal did not end the child; _exit keeps it from running the parent's
  // atexit handlers and flushing its copied buffers.
  _exit(4);
}

// Run by the preload test in a fresh process of this program.
TEST(CrashChild, Run) {
  const char* dir = getenv("ZOL_CRASH_CHILD");
  if (!dir) GTEST_SKIP() << "runs only as the preload test's child";
  Crash(dir, true);
}

// Empty lines inside the text are kept, since CheckReport looks for one as separator, but a final
// newline adds none: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The size test comes first because the subtraction would wrap for a tail longer than s.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Header, trace lines, an empty line, then only r-x mappings of ".so" files
// and of the executable, the executable among them.
void CheckReport(const std::string& report, pid_t pid) {
  std::vector<std::string> lines = Lines(report);
  ASSERT_GE(lines.size(), 3u) << report;
  static const std::regex header(R"(^pid:(\d+) (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
  EXPECT_EQ(std::stoi(m[1]), pid);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char today[16];
  strftime(today, sizeof today, "%Y-%m-%d", &local);
  std::string date = m[2].str() + "-" + m[3].str() + "-" + m[4].str();
  // In the first minute after local midnight the report may still carry yesterday's date, so the
  // comparison is skipped.
  if (local.tm_hour != 0 || local.tm_min != 0) { EXPECT_EQ(date, today) << "local date"; }
  long reported = std::stol(m[5]) * 3600 + std::stol(m[6]) * 60 + std::stol(m[7]);
  long actual = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  EXPECT_LE(std::labs(actual - reported), 120) << "local time of day";

  // i stops at the empty line: with a header and two trace lines it ends at 3. The two assertions
  // then demand at least one trace line and a separator.
  size_t i = 1;
  while (i < lines.size() && !lines[i].empty()) ++i;
  ASSERT_GT(i, 1u) << "stack trace lines";
  ASSERT_LT(i, lines.size());
  const std::string exe = SelfPath();
  bool sawExe = false;
  // The group takes the four permission characters, such as "r-xp"; positions 0 and 2 are tested
  // below.
  static const std::regex maps(R"(^[0-9a-f]+-[0-9a-f]+ (....) [0-9a-f]+ .*$)");
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_TRUE(std::regex_match(l, m, maps)) << l;
    EXPECT_EQ(m[1].str()[0], 'r') << l;
    EXPECT_EQ(m[1].str()[2], 'x') << l;
    EXPECT_TRUE(EndsWith(l, ".so") || EndsWith(l, exe)) << l;
    EXPECT_FALSE(EndsWith(l, ".so.6")) << l;
    if (EndsWith(l, exe)) sawExe = true;
  }
  EXPECT_TRUE(sawExe) << report;
}

void CheckFiles(const std::string& dir, pid_t pid) {
  struct stat st;
  ASSERT_EQ(stat((dir + "/backtrace.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/backtrace.dump").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // The dump is a plain array of pointers, so with 8-byte pointers ten frames make 80 bytes and no
  // remainder.
  EXPECT_EQ(st.st_size % static_cast<off_t>(sizeof(void*)), 0) << "raw frame addresses";
  CheckReport(FileBytes(dir + "/backtrace.log"), pid);
  std::string out = FileBytes(dir + "/stdout.txt");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(out.rfind("run crashed:\n", 0), 0u) << out;
}

TEST(CrashHandler, SegfaultLeavesDumpAndReportThenAborts) {
  TempDir dir;
  pid_t pid = fork();
  if (pid == 0) Crash(dir.path(), false);
  ChildResult r = zoltest::WaitChild(pid, 30);
  EXPECT_TRUE(r.Signalled(SIGABRT)) << r.status;
  CheckFiles(dir.path(), pid);
}

TEST(CrashHandler, SecondCrashAppendsASecondReport) {
  TempDir dir;
  for (int round = 0; round < 2; ++round) {
    pid_t pid = fork();
    if (pid == 0) Crash(dir.path(), false);
    EXPECT_TRUE(zoltest::WaitChild(pid, 30).Signalled(SIGABRT));
  }
  std::string report = FileBytes(dir.path() + "/backtrace.log");
  size_t headers = 0;
  for (const std::string& l : Lines(report))
    if (l.rfind("pid:", 0) == 0) ++headers;
  // Both children share one directory, so a log truncated by the second crash would show one
  // header.
  EXPECT_EQ(headers, 2u);
}

TEST(CrashHandler, PlantedLinkAtReportPathIsNotFollowed) {
  TempDir dir;
  TempDir elsewhere;
  const std::string target = elsewhere.Path("victim");
  zoltest::WriteFileBytes(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), dir.Path("backtrace.log").c_str()), 0);
  pid_t pid = fork();
  if (pid == 0) Crash(dir.path(), false);
  EXPECT_TRUE(zoltest::WaitChild(pid, 30).Signalled(SIGABRT));
  EXPECT_EQ(FileBytes(target), "keep");
  struct stat st;
  // lstat examines the link itself, which shows that it was not replaced by a regular file either.
  ASSERT_EQ(lstat(dir.Path("backtrace.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

#ifdef ZOL_ALLOC_TRAP
// LD_PRELOAD is read when a program is loaded, so a bare fork is not enough: the child executes
// this binary again with the filter set to CrashChild.Run. execve keeps the process id, so the pid
// from fork still matches the report's header.
TEST(CrashHandler, HandlerAllocatesNothing) {
  TempDir dir;
  const std::string self = SelfPath();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + ZOL_ALLOC_TRAP);
  env.push_back("ZOL_CRASH_CHILD=" + dir.path());
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not grow from here on.
  for (auto& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=CrashChild.Run";
  char* argv[] = {const_cast<char*>(self.c_str()), &filter[0], nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    execve(self.c_str(), argv, envp.data());
    _exit(95);
  }
  ChildResult r = zoltest::WaitChild(pid, 30);
  EXPECT_FALSE(r.Exited(97)) << "the handler called the allocator";
  EXPECT_TRUE(r.Signalled(SIGABRT)) << r.status;
  CheckFiles(dir.path(), pid);
}
#endif

}  // namespace
