// Windows-style calls on POSIX: sleeping through signals, tick counts shared by
// threads, file sizes and moves, the bounded path probe and the file class.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/win32emu.h"
#include "tests/support/tempdir.h"
#include "support/file_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 199.9 ms counts as 199 and a lower bound checked with this value
// is never met early.
long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back as
// soon as this returns. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using zoltest::FileBytes;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Atomic because the signal handler changes it while the test body may be running.
std::atomic<int> alarms{0};
void OnAlarm(int) { alarms.fetch_add(1); }

TEST(Win32Sleep, ReturnsAtOnceBelowOneMs) {
  const auto t0 = Clock::now();
  zolv2g::Sleep(0);
  zolv2g::Sleep(-5);
  EXPECT_LT(MsSince(t0), 50);
}

TEST(Win32Sleep, SignalsDoNotShortenTheSleep) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: every alarm interrupts nanosleep
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  // One alarm every 7 ms gives about 28 in a 200 ms sleep, so the check for more than 5 leaves
  // room for late or merged signals.
  itimerval tv{{0, 7000}, {0, 7000}}, off{};
  alarms = 0;
  ASSERT_EQ(setitimer(ITIMER_REAL, &tv, nullptr), 0);
  const auto t0 = Clock::now();
  zolv2g::Sleep(200);
  const long long ms = MsSince(t0);
  // The timer stops before the old handler returns. In the other order a late SIGALRM could meet
  // the default action, which ends the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(ms, 200);
  EXPECT_GT(alarms.load(), 5);
}

// A clock that steps forward and jumps back by up to 20 ms on every reading.
std::atomic<uint64_t> fakeBase{0}, fakeStep{0};
// The base gains 1 ms every 16 readings and loses 0 to 20 ms by a scrambled step. Step 0 reads the
// base itself, step 1 reads 6 ms less: 2654435761 >> 7 is 20737779, which leaves 6 modulo 21. The
// subtraction is unsigned, so base plus k / 16 must be at least 20 or a reading may wrap to a huge
// value.
uint64_t JitteryClock() {
  const uint64_t k = fakeStep.fetch_add(1);
  return fakeBase.load() + k / 16 - (k * 2654435761u >> 7) % 21;
}

// Each of the eight threads compares only its own successive readings, and equal values are
// allowed. The two tick functions alternate, with odd and even threads starting on different ones,
// so a drop between the functions counts too. Joining here keeps the captured references valid and
// makes the total final for the caller.
void RunTickThreads(int perThread, std::atomic<int>& decreases) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      uint64_t last = 0;
      for (int i = 0; i < perThread; ++i) {
        const uint64_t v = (i + t) % 2 ? zolv2g::GetTickCount() : zolv2g::GetTickCount64();
        if (v < last) decreases.fetch_add(1);
        last = v;
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(Win32Ticks, NeverDecreaseAcrossEightThreads) {
  std::atomic<int> decreases{0};
  const uint64_t before = zolv2g::GetTickCount();
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The count is wall-clock milliseconds since the epoch, not time since boot; one second of slack
  // covers the gap between the two readings.
  EXPECT_NEAR(static_cast<double>(before), tv.tv_sec * 1000.0 + tv.tv_usec / 1000, 1000.0);
  RunTickThreads(20000, decreases);
  EXPECT_EQ(decreases.load(), 0);

  // A clock that jumps back: the shared count still only rises.
  fakeBase = zolv2g::GetTickCount64() + 100;
  // The base lies 100 ms ahead of the count, so even a reading 20 ms back is still above it at the
  // start. Base and step are set before the source is installed, so no reading mixes in old
  // values.
  fakeStep = 0;
  zolv2g::SetTickSourceForTest(JitteryClock);
  RunTickThreads(5000, decreases);
  const uint64_t high = zolv2g::GetTickCount();
  fakeBase = 0;  // the clock now reads far in the past
  // With a base of 0 the source yields only what the step adds, far below an epoch-sized count, so
  // the count has to stand still at its highest value.
  EXPECT_EQ(zolv2g::GetTickCount64(), high);
  zolv2g::SetTickSourceForTest(nullptr);
  EXPECT_EQ(decreases.load(), 0);
}

TEST(Win32Time, LocalTimeTextsAndFields) {
  char buf[128];
  ASSERT_EQ(zolv2g::_strdate(buf), 10u);
  EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}/\d{2}/\d{2})"))) << buf;
  ASSERT_EQ(zolv2g::_strtime(buf), 8u);
  EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << buf;

  zolv2g::SYSTEMTIME st;
  // The fill pattern makes a field that the call leaves alone recognisable afterwards.
  std::memset(&st, 0xAB, sizeof st);
  zolv2g::GetLocalTime(&st);
  const zolv2g::CTime c = zolv2g::CTime::GetTickCount();
  const time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  EXPECT_EQ(st.wYear, t.tm_year + 1900);
  EXPECT_EQ(st.wMonth, t.tm_mon + 1);
  EXPECT_EQ(st.wDay, t.tm_mday);
  EXPECT_EQ(st.wDayOfWeek, t.tm_wday);  // the structure's own meaning: 0 = Sunday
  EXPECT_EQ(st.wMilliseconds, 0xABAB);  // not written
  EXPECT_EQ(c.GetYear(), t.tm_year + 1900);
  EXPECT_EQ(c.GetMonth(), t.tm_mon + 1);
  EXPECT_EQ(c.GetDay(), t.tm_mday);
  // CTime numbers the days from 1 for Sunday, one more than tm_wday and SYSTEMTIME.
  EXPECT_EQ(c.GetDayOfWeek(), t.tm_wday + 1);
  EXPECT_LE(c.GetHour(), 23);
  EXPECT_LE(c.GetMinute(), 59);
}

TEST(Win32Files, SizesDeleteAndMove) {
  zoltest::TempDir dir;
  const std::string a = dir.Path("a.bin"), b = dir.Path("b.bin");
  // A missing file gives all bits set, which keeps 0 free for an empty file.
  EXPECT_EQ(zolv2g::GetFileSize(a.c_str()), ~uint64_t{0});
  WriteFile(a, std::string(1234, 'x'));
  EXPECT_EQ(zolv2g::GetFileSize(a.c_str()), 1234u);
  // A Chinese UTF-16 name reaches the file whose name is its UTF-8 form.
  WriteFile(dir.Path("\xE4\xB8\xAD\xE6\x96\x87.txt"), "abc");
  const std::u16string wide = u"/\x4E2D\x6587.txt";
  // Each byte is widened to one unit, which is right only while the temporary path is plain ASCII.
  std::u16string wpath(dir.path().begin(), dir.path().end());
  EXPECT_EQ(zolv2g::GetFileSize((wpath + wide).c_str()), 3u);
  EXPECT_EQ(zolv2g::GetFileSize((wpath + u"/missing").c_str()), ~uint64_t{0});

  EXPECT_TRUE(zolv2g::MoveFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(zolv2g::MoveFile(a.c_str(), b.c_str()));
  EXPECT_TRUE(zolv2g::MoveFileEx(b.c_str(), a.c_str(), 0));
  EXPECT_FALSE(zolv2g::MoveFileEx(b.c_str(), a.c_str(), 0));
  EXPECT_TRUE(zolv2g::DeleteFile(a.c_str()));
  EXPECT_FALSE(zolv2g::DeleteFile(a.c_str()));
  // Must directly follow the failed delete, before another call can change the error code.
  EXPECT_EQ(zolv2g::GetLastError(), ENOENT);
}

// A plain rename cannot cross file systems, so this move has to copy the data, replace the target
// and remove the source.
TEST(Win32Files, MoveFileExAcrossFileSystems) {
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string buildDir(exe);
  buildDir.resize(buildDir.rfind('/'));
  struct stat shm, build;
  // On one device a rename would do, and the copying path would not be reached.
  if (stat("/dev/shm", &shm) != 0 || stat(buildDir.c_str(), &build) != 0 || shm.st_dev == build.st_dev)
    GTEST_SKIP() << "/dev/shm and the build tree are one file system here";
  // The process id keeps test runs going on side by side from using the same names.
  const std::string tag = std::to_string(getpid());
  const std::string from = "/dev/shm/zol_move_" + tag, to = buildDir + "/zol_move_target_" + tag;
  WriteFile(from, std::string(100000, 'm') + "end");
  WriteFile(to, "old content that must be replaced");
  EXPECT_TRUE(zolv2g::MoveFileEx(from.c_str(), to.c_str(), 0));
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(FileBytes(to), std::string(100000, 'm') + "end");
  // The target lies outside any TempDir, so it is removed by hand.
  std::remove(to.c_str());
}

TEST(Win32SearchPath, JoinsAndProbes) {
  zoltest::TempDir dir;
  WriteFile(dir.Path("x.ext"), "1");
  struct Case {
    std::string d;
    const char *name, *ext;
    std::string joined;
    // Offset just past the name and before the extension: for "/t", "x" and ".ext" it is 4, where
    // ".ext" begins in "/t/x.ext".
    size_t filePartAt;
    bool exists;
  } cases[] = {
      {dir.path(), "x", ".ext", dir.Path("x.ext"), dir.Path("x").size(), true},
      {dir.path() + "/", "x", ".ext", dir.Path("x.ext"), dir.Path("x").size(), true},
      {dir.path(), "x", nullptr, dir.Path("x"), dir.Path("x").size(), false},
      {"", "x.ext", nullptr, "x.ext", 5, false},
  };
  for (const auto& c : cases) {
    char out[600];
    std::memset(out, 'Q', sizeof out);
    char* part = nullptr;
    // The joined text and the part pointer are filled in even when the probe finds no file, so
    // both are checked for every case.
    EXPECT_EQ(zolv2g::SearchPath(c.d.c_str(), c.name, c.ext, sizeof out, out, &part), c.exists) << c.joined;
    EXPECT_EQ(std::string(out), c.joined);
    EXPECT_EQ(part, out + c.filePartAt);
  }
  // strncpy rules: no terminator when the text fills the buffer.
  char small[4];
  char* part = nullptr;
  EXPECT_FALSE(zolv2g::SearchPath("/tmp", "abcdef", nullptr, 4, small, &part));
  EXPECT_EQ(std::string(small, 4), "/tmp");
  // The name would end at offset 11 of "/tmp/abcdef", but the pointer stops at the end of the
  // buffer. It may be compared there, not read through.
  EXPECT_EQ(part, small + 4);
}

TEST(Win32SearchPath, LongPartsAreRefused) {
  const std::string longDir(600, 'd'), longName(600, 'n'), mid(300, 'm');
  char out[2048];
  std::memset(out, 'Q', sizeof out);
  char* part = nullptr;
  EXPECT_FALSE(zolv2g::SearchPath(longDir.c_str(), "x", nullptr, sizeof out, out, &part));
  EXPECT_FALSE(zolv2g::SearchPath("/tmp", longName.c_str(), nullptr, sizeof out, out, &part));
  // Each part would fit alone; joined they need 300 + 1 + 300 + 2 = 603 bytes. A refused call
  // leaves both the buffer and the part pointer untouched.
  EXPECT_FALSE(zolv2g::SearchPath(mid.c_str(), mid.c_str(), ".e", sizeof out, out, &part));
  EXPECT_FALSE(zolv2g::SearchPath("/tmp", "x", longName.c_str(), sizeof out, out, &part));
  EXPECT_EQ(out[0], 'Q');
  EXPECT_EQ(part, nullptr);
  // 511 bytes still fit.
  const std::string d(505, 'd');
  // 505 + 1 + 5 = 511 bytes. False here means only that no such file exists; the text in the
  // buffer shows that the path was accepted.
  EXPECT_FALSE(zolv2g::SearchPath(d.c_str(), "12345", nullptr, sizeof out, out, &part));
  EXPECT_EQ(std::string(out).size(), 511u);
}

TEST(Win32CFile, ReportsAndThrows) {
  zoltest::TempDir dir;
  const std::string p = dir.Path("f.bin");
  zolv2g::CFile missing;
  // Open reports failure as 0 and success as a positive value.
  EXPECT_EQ(missing.Open(p.c_str(), O_RDONLY), 0);
  EXPECT_EQ(missing.Close(), -1);

  {
    zolv2g::CFile f;
    ASSERT_GT(f.Open(p.c_str(), O_RDWR | O_CREAT), 0);
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_EQ(f.GetLength(), 11);
    // The position is 11 after the write, so one back is 10, the 'd'. Reading it returns to 11,
    // where the next read gives 0 instead of throwing.
    EXPECT_EQ(f.Seek(-1, zolv2g::CFile::current), 10);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'd');
    EXPECT_EQ(f.Read(&c, 1), 0u);  // end of file
    EXPECT_EQ(f.SeekToBegin(), 0);
    EXPECT_EQ(f.Seek(-5, zolv2g::CFile::end), 6);
    // Cuts the file to "hell" while the position stays at 6, beyond the new end; SeekToEnd then
    // reports 4.
    EXPECT_EQ(f.SetLength(4), 0);
    EXPECT_EQ(f.SeekToEnd(), 4);
    EXPECT_THROW(f.Seek(-100, zolv2g::CFile::begin), int);
  }  // the destructor closes
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0700u & ~[] {
        // The mask can be read only by setting it, so it is put back at once. It belongs to the
        // whole process: no other thread should create files in between.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());

  zolv2g::CFile ro;
  ASSERT_GT(ro.Open(p.c_str(), O_RDONLY), 0);
  // Written out by hand because EXPECT_THROW checks only the type, and the thrown value matters
  // here.
  try {
    ro.Write("x", 1);
    ADD_FAILURE() << "write on a read-only file did not throw";
  } catch (int e) {
    EXPECT_EQ(e, -1);
  }
  EXPECT_EQ(ro.Abort(), 0);
  // After Abort the object has no open file, so reading and asking for the length both throw.
  EXPECT_THROW(ro.Read(nullptr, 1), int);
  EXPECT_THROW(ro.GetLength(), int);
}

}  // namespace
