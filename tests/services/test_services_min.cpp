// Runtime services the value core relies on: zlib inflation, MD5, text fetch,
// home directory, events, descriptors with share locks, profile reads and the
// crash handler.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "runtime/classes/profile.h"
#include "runtime/services/cgi.h"
#include "runtime/services/crash_handler.h"
#include "runtime/services/process.h"
#include "runtime/base/homedir.h"
#include "runtime/services/files.h"
#include "runtime/services/inflate.h"
#include "runtime/text/md5.h"
#include "runtime/text/fetch.h"
#include "runtime/base/zolevent.h"
#include "runtime/base/alloc.h"
#include "support/value_fixture.h"

namespace {

using zoltest::TempDataDir;

// Compresses at level 6 into a buffer sized by compressBound, the zlib worst case, so compress2
// cannot run out of room. n goes in as the capacity and comes back as the real length, hence the
// resize afterwards.
std::string Compress(const std::string& plain) {
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6),
      Z_OK);
  out.resize(n);
  return out;
}

// The fixed seed yields the same bytes on each run, so a failure can be repeated. Values run from
// 'a' to 'g'.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = (char)(rng() % 7 + 'a');  // compressible
  return s;
}

// plain is empty both after a failure and after inflating an empty input, so ok has to be checked
// to tell them apart.
struct Inflated {
  bool ok;
  std::string plain;
};
Inflated Inflate(const std::string& z, uint64_t initial = 0) {
  void* out = nullptr;
  uint64_t len = 0;
  bool ok = ZOL_zlibd(z.data(), z.size(), &out, &len, initial);
  // Copies by length, so zero bytes in the data survive, and does so before the buffer is released
  // on the next line.
  Inflated r{ok, ok && out ? std::string(static_cast<char*>(out), len) : std::string()};
  // Runs on both outcomes: the caller owns whatever the call left in out.
  ZOL_Free(out);
  return r;
}

TEST(Zlibd, InflatesAndGrows) {
  // Covers empty output, both sides of 256 bytes and a size that needs far more room than the
  // small ones. n also serves as the seed.
  for (size_t n : {0u, 1u, 255u, 256u, 4096u, 1000000u}) {
    std::string plain = Noise(n, (unsigned)n);
    std::string z = Compress(plain);
    Inflated r = Inflate(z);
    ASSERT_TRUE(r.ok) << n;
    EXPECT_EQ(r.plain, plain) << n;
  }
}

TEST(Zlibd, StatedPlainSize) {
  std::string plain = Noise(10000, 3);
  std::string z = Compress(plain);
  // The stated size acts as a ceiling, not an exact match: for 10000 plain bytes, 10000 and 10100
  // succeed while 9999 fails.
  Inflated exact = Inflate(z, plain.size());
  EXPECT_TRUE(exact.ok);
  EXPECT_EQ(exact.plain, plain);
  EXPECT_TRUE(Inflate(z, plain.size() + 100).ok);
  EXPECT_FALSE(Inflate(z, plain.size() - 1).ok) << "more output than the caller stated";
}

TEST(Zlibd, RefusesBrokenInput) {
  std::string plain = Noise(50000, 9);
  std::string z = Compress(plain);
  // Truncated at every few positions: fails, never loops.
  for (size_t cut = 0; cut < z.size(); cut += z.size() / 23 + 1) EXPECT_FALSE(Inflate(z.substr(0, cut)).ok) << cut;
  // A zlib stream ends in a four-byte Adler-32 checksum, so here the compressed data is complete
  // and only the trailer is short.
  EXPECT_FALSE(Inflate(z.substr(0, z.size() - 1)).ok) << "missing the last trailer byte";
  std::string bad = z;
  // Flips four bits in the middle of the stream. Even if the damaged data still decodes, its
  // checksum no longer matches.
  bad[z.size() / 2] ^= 0x55;
  EXPECT_FALSE(Inflate(bad).ok);
  EXPECT_FALSE(Inflate("not zlib at all").ok);
  // Starts as a non-null value so that the check below proves the call itself stores null, rather
  // than leaving out untouched.
  void* out = reinterpret_cast<void*>(1);
  uint64_t len = 7;
  EXPECT_FALSE(ZOL_zlibd(nullptr, 10, &out, &len, 0));
  EXPECT_EQ(out, nullptr);
}

TEST(Zlibd, OutputLimit) {
  // A small stream that expands to 4 MiB is refused by a 1 MiB limit.
  std::string plain(4u << 20, 'z');
  std::string z = Compress(plain);
  void* out = nullptr;
  uint64_t len = 0;
  EXPECT_FALSE(zol::InflateBounded(z.data(), z.size(), &out, &len, 0, 1u << 20));
  EXPECT_LE(len, 1u << 20) << "never grows past the limit";
  ZOL_Free(out);
  // The old buffer is gone, so the pointer is cleared before it is reused for the second call.
  out = nullptr;
  // The limit is inclusive: exactly 4194304 bytes of output pass a limit of 4194304.
  EXPECT_TRUE(zol::InflateBounded(z.data(), z.size(), &out, &len, 0, 4u << 20));
  EXPECT_EQ(len, 4u << 20);
  ZOL_Free(out);
}

TEST(Zlibd, StatedSizeFarAboveTheInputCostsNoLargeAllocation) {
  // A deflate stream expands at most 1032 to 1, so a claim of 2^48 plain bytes
  // for a small input must not be allocated up front.
  TempDataDir dir;
  std::string plain = Noise(5000, 4);
  std::string z = Compress(plain);
  void* out = nullptr;
  uint64_t len = 0;
  // The limit of 2^50 lies above the claimed 2^48, so the limit cannot be what keeps the
  // allocation small; the input size has to be.
  EXPECT_TRUE(zol::InflateBounded(z.data(), z.size(), &out, &len, uint64_t(1) << 48, uint64_t(1) << 50));
  EXPECT_EQ(len, plain.size());
  if (out) {
    EXPECT_EQ(std::string(static_cast<char*>(out), len), plain);
  }
  ZOL_Free(out);
  EXPECT_EQ(dir.DayLog(), "") << "no failed allocation";
}

TEST(Md5, KnownDigests) {
  struct {
    std::string in, hex;
  } rows[] = {{"", "D41D8CD98F00B204E9800998ECF8427E"},
              {"abc", "900150983CD24FB0D6963F7D28E17F72"},
              {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
              {std::string("\0\xff", 2), "D07D34EFAC6328007AD67C7E0A985E00"}};
  for (auto& r : rows) {
    char out[40];
    // The digest takes 32 hex digits plus a terminator, indexes 0 to 32. The 'x' at index 33
    // therefore reveals a write that is one byte too long.
    memset(out, 'x', sizeof out);
    ZOL_Md5(r.in.data(), r.in.size(), out);
    EXPECT_EQ(std::string(out), r.hex);
    EXPECT_EQ(out[33], 'x') << "exactly 33 bytes written";
  }
}

// Fetch returns the length of the text before the separator and moves the pointer past the
// separator. In "Mon, 13 Dec" the comma gives 3 and offset 4; the space found right there gives an
// empty token, 0; then "13" gives 2. With no separator left, the rest counts as the token and the
// pointer stops on the terminator.
TEST(Fetch, TokensAndRest) {
  const char* text = "Mon, 13 Dec";
  const char* p = text;
  EXPECT_EQ(zol::Fetch(p, ","), 3);
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(zol::Fetch(p, " "), 0);
  EXPECT_EQ(zol::Fetch(p, " "), 2);
  EXPECT_STREQ(p, "Dec");
  EXPECT_EQ(zol::Fetch(p, ":"), 3);
  EXPECT_EQ(*p, 0);
  const char* q = "a::b";
  // The separator matches as a whole string. Were it a set of characters, q would stop at ":b".
  EXPECT_EQ(zol::Fetch(q, "::"), 1);
  EXPECT_STREQ(q, "b");
}

TEST(HomePath, FromEnvironmentOrPasswordEntry) {
  // HOME is shared by the whole process, so its text is put back at the end. It is copied because
  // setenv may invalidate the pointer getenv returned.
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(zol::GetHomePath(), "/home/tester");
  setenv("HOME", "", 1);
  std::string pw = zol::GetHomePath();
  EXPECT_FALSE(pw.empty()) << "falls back to the password entry";
  // An unset HOME must give the same answer as an empty one.
  unsetenv("HOME");
  EXPECT_EQ(zol::GetHomePath(), pw);
  setenv("HOME", saved.c_str(), 1);
}

TEST(Process, ConsoleAndCgi) {
  EXPECT_TRUE(ZOL_IsConsole());
  unsetenv("REQUEST_METHOD");
  EXPECT_FALSE(ZOL_IsCGI());
  // A variable that is present but empty does not count as CGI; it needs a value.
  setenv("REQUEST_METHOD", "", 1);
  EXPECT_FALSE(ZOL_IsCGI());
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_TRUE(ZOL_IsCGI());
  unsetenv("REQUEST_METHOD");
}

// waitfor returns 0 when it consumed a signal and 258 when the time ran out. Signals are counted,
// not merged: two SetEvent calls satisfy two timed waits, and the third times out. An untimed
// wait, -1, clears the whole count instead.
TEST(SimplyEvent, AutoResetCounts) {
  zol::TSimplyEvent ev;
  EXPECT_EQ(ev.waitfor(0), 258);
  ev.SetEvent();
  ev.SetEvent();
  EXPECT_EQ(ev.waitfor(10), 0);
  EXPECT_EQ(ev.waitfor(10), 0);
  EXPECT_EQ(ev.waitfor(10), 258);
  ev.SetEvent();
  ev.SetEvent();
  EXPECT_EQ(ev.waitfor(-1), 0) << "an untimed wait consumes every signal";
  EXPECT_EQ(ev.waitfor(10), 258);
  ev.SetEvent();
  ev.ResetEvent();
  EXPECT_EQ(ev.waitfor(0), 258);
}

TEST(SimplyEvent, WakesAnotherThread) {
  zol::TSimplyEvent ev;
  auto t0 = std::chrono::steady_clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Should this run before the main thread starts waiting, the signal stays pending, so the test
    // does not depend on which thread comes first.
    ev.SetEvent();
  });
  EXPECT_EQ(ev.waitfor(5000), 0);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  auto t1 = std::chrono::steady_clock::now();
  // Nothing signals here, so the wait must run its full length, which is longer than one second.
  // The check below allows 50 ms of slack.
  EXPECT_EQ(ev.waitfor(1200), 258);
  EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(1150)) << "timed against the deadline";
}

class FileTest : public ::testing::Test {
 protected:
  // Only builds the name. The file does not exist until a test creates it, which the tests for
  // missing files depend on.
  void SetUp() override { path_ = dir_.path() + "/f.bin"; }
  TempDataDir dir_;
  std::string path_;
};

TEST_F(FileTest, CreateWriteSeekRead) {
  EXPECT_EQ(ZOL_FileOpen(path_.c_str(), 0), -1) << "a missing file is refused before open";
  int fd = ZOL_FileCreateEx2(path_.c_str(), 0, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZOL_FileWrite(fd, "hello world", 11), 11);
  // The file holds 11 bytes. Offset 6 from the start leaves "world", and the read after it returns
  // 0 at the end of the file. Then -5 from the end gives 11 - 5 = 6, and 1 from the current
  // position gives 7. An unknown origin (9) and a negative count are both refused with -1.
  EXPECT_EQ(ZOL_FileSeek(fd, 6, 0), 6);
  char buf[16] = {0};
  EXPECT_EQ(ZOL_FileRead(fd, buf, 5), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(ZOL_FileRead(fd, buf, 5), 0);
  EXPECT_EQ(ZOL_FileSeek(fd, -5, 2), 6);
  EXPECT_EQ(ZOL_FileSeek(fd, 1, 1), 7);
  EXPECT_EQ(ZOL_FileSeek(fd, 0, 9), -1);
  EXPECT_EQ(ZOL_FileRead(fd, buf, -1), -1);
  EXPECT_EQ(ZOL_FileClose(fd), 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ZOL_FileCreateEx2(path_.c_str(), 4, 0600), -1) << "bit 2: must not exist";
  fd = ZOL_FileCreate(path_.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZOL_FileSeek(fd, 0, 2), 0) << "create truncates";
  ZOL_FileClose(fd);

  // Access value 3 and the bit 0x40 are refused although the file exists, and the create call
  // rejects 0x40 as well.
  EXPECT_EQ(ZOL_FileOpen(path_.c_str(), 3), -1);
  EXPECT_EQ(ZOL_FileOpen(path_.c_str(), 0x40), -1);
  EXPECT_EQ(ZOL_FileCreateEx2(path_.c_str(), 0x40, 0600), -1);
  fd = ZOL_FileOpen(path_.c_str(), 1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZOL_FileRead(fd, buf, 1), -1) << "write-only access";
  ZOL_FileClose(fd);
}

TEST_F(FileTest, WideNames) {
  std::u16string wname = u"\u4E2D\u6587.txt";
  std::string utf8 = dir_.path() + "/\xE4\xB8\xAD\xE6\x96\x87.txt";  // the same name in UTF-8
  // Widens byte by byte, which is right only while the directory path is plain ASCII.
  std::u16string full(dir_.path().begin(), dir_.path().end());
  full += u"/" + wname;
  EXPECT_EQ(ZOL_FileOpenW(full.c_str(), 0), -1);
  int fd = ZOL_FileCreateW(full.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZOL_FileWrite(fd, "x", 1), 1);
  ZOL_FileClose(fd);
  struct stat st;
  EXPECT_EQ(stat(utf8.c_str(), &st), 0) << "created under its UTF-8 name";
  fd = ZOL_FileOpenW(full.c_str(), 0);
  ASSERT_GE(fd, 0);
  ZOL_FileClose(fd);
  EXPECT_EQ(ZOL_FileCreateEx2W(full.c_str(), 4, 0600), -1);
  EXPECT_EQ(ZOL_FileOpenW(nullptr, 0), -1);
  EXPECT_EQ(ZOL_FileOpenW(u"", 0), -1);
}

TEST_F(FileTest, ExclusiveShareLocksOtherProcesses) {
  int fd = ZOL_FileCreateEx2(path_.c_str(), 0x10, 0600);
  ASSERT_GE(fd, 0);
  // Succeeds although fd holds the exclusive share, because POSIX record locks never conflict
  // within one process.
  int again = ZOL_FileOpen(path_.c_str(), 0x12);
  EXPECT_GE(again, 0) << "record locks belong to the process";
  ZOL_FileClose(again);
  // Closing any descriptor drops the process's locks; take it again.
  ZOL_FileClose(fd);
  fd = ZOL_FileOpen(path_.c_str(), 0x12);
  ASSERT_GE(fd, 0);
  // A forked child does not inherit record locks, so it meets the parent's lock as any other
  // process would.
  pid_t pid = fork();
  if (pid == 0) {
    int a = ZOL_FileOpen(path_.c_str(), 0x12);
    int b = ZOL_FileOpen(path_.c_str(), 0x02);  // no share lock asked
    // The result travels in the exit status, since a failed expectation in the child would not
    // reach the parent. _exit also skips destructors, so the child does not tear down the parent's
    // temporary directory.
    _exit(a == -1 && b >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ZOL_FileClose(fd);
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() + "/test.ini"; }
  // Rewrites the file and sets its modification time by hand. Tests that write more than once pass
  // a new shift each time so that the change can be noticed.
  void Write(const std::string& text, int mtimeShift) {
    // The temporary stream is flushed and closed at the end of this statement, before the time is
    // set; a later write would overwrite that time. Binary mode keeps the line endings as given.
    std::ofstream(path_, std::ios::binary) << text;
    // Distinct modification times even within one clock tick.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1700000000 + mtimeShift;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  // size must not exceed the 256 bytes of buf. strnlen is needed because a value that fills size
  // bytes carries no terminator. The returned length is kept in last_.
  std::string Get(const char* section, const char* key, const char* def = nullptr, uint32_t size = 64) {
    char buf[256];
    memset(buf, 0x7E, sizeof buf);
    last_ = GetPrivateProfileString(section, key, def, buf, size, path_.c_str());
    return std::string(buf, strnlen(buf, size));
  }
  TempDataDir dir_;
  std::string path_;
  uint32_t last_ = 0;
};

TEST_F(ProfileTest, ValuesAndBounds) {
  Write("top=0\n[S]\nk=abcdef\nkey = value \n;a=b\nn= 42abc\ne=\n", 1);
  EXPECT_EQ(Get("S", "k"), "abcdef");
  EXPECT_EQ(last_, 6u);
  char buf[8];
  memset(buf, 0x7E, sizeof buf);
  // The return value is the full length of the value, not the number of bytes copied: "abcdef"
  // with size 4 returns 6 and stores "abcd". With size 7 the terminator fits too. A default
  // follows the same rule, as "xyz" with size 2 shows below.
  EXPECT_EQ(GetPrivateProfileString("S", "k", nullptr, buf, 4, path_.c_str()), 6u);
  EXPECT_EQ(std::string(buf, 5), "abcd~") << "size bytes, no terminator";
  memset(buf, 0x7E, sizeof buf);
  EXPECT_EQ(GetPrivateProfileString("S", "k", nullptr, buf, 7, path_.c_str()), 6u);
  EXPECT_EQ(std::string(buf, 7), std::string("abcdef\0", 7));
  memset(buf, 0x7E, sizeof buf);
  EXPECT_EQ(GetPrivateProfileString("S", "absent", "xyz", buf, 2, path_.c_str()), 3u);
  EXPECT_EQ(std::string(buf, 3), "xy~");
  EXPECT_EQ(Get("S", "absent"), "");
  EXPECT_EQ(last_, 0u);
  // Default and buffer may be the same.
  char same[8] = "old";
  EXPECT_EQ(GetPrivateProfileString("S", "absent", same, same, 7, path_.c_str()), 3u);
  EXPECT_STREQ(same, "old");
  // Names fold case; nothing is trimmed; ';' lines with '=' are keys.
  EXPECT_EQ(Get("s", "K"), "abcdef");
  EXPECT_EQ(Get("S", "key "), " value ");
  EXPECT_EQ(Get("S", ";a"), "b");
  EXPECT_EQ(Get("", "top"), "0") << "keys before any header";
  EXPECT_EQ(Get("S", "e", "dflt"), "");
  // Leading blanks are skipped and parsing stops at the first non-digit, so " 42abc" gives 42. A
  // key that is present but empty gives 0; the default applies only to an absent key.
  EXPECT_EQ(GetPrivateProfileInt("S", "n", 5, path_.c_str()), 42);
  EXPECT_EQ(GetPrivateProfileInt("S", "e", 5, path_.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileInt("S", "absent", 7, path_.c_str()), 7);
  EXPECT_EQ(GetPrivateProfileInt("S", "absent", -7, path_.c_str()), -7);
}

TEST_F(ProfileTest, NamesAndValuesAsWritten) {
  // The first '=' splits a line, so url keeps "a=b". "Name " with its blank is a different key
  // from "name", and [abc] and [ABC] fold into one section holding both p and q.
  Write("[Main]\nName = x\nname=y\nurl=a=b\n[abc]\np=1\n[ABC]\nq=2\n", 1);
  struct {
    const char *section, *key, *want;
  } rows[] = {
      {"MAIN", "name", "y"}, {"main", "Name ", " x"}, {"Main", "url", "a=b"},
      {"abc", "p", "1"},     {"abc", "q", "2"},       {"ABC", "P", "1"},
  };
  for (auto& r : rows) EXPECT_EQ(Get(r.section, r.key, "<absent>"), r.want) << r.section << "/" << r.key;
  EXPECT_EQ(Get("main", "Name =", "<absent>"), "<absent>");
}

TEST_F(ProfileTest, LongIntegerValueStaysInsideTheBuffer) {
  // 30 digits: only the first 19 bytes are read, and the text is terminated.
  Write("[N]\nv=123456789012345678901234567890\n", 1);
  // Nineteen digits still fit a signed 64-bit integer; the result is then narrowed to int, as in
  // the expected value.
  EXPECT_EQ(GetPrivateProfileInt("N", "v", 0, path_.c_str()), (int)1234567890123456789LL);
}

TEST_F(ProfileTest, LineEndingsBomAndHeaders) {
  // Mixes a byte order mark, CRLF, lone CR and LF in one file. "[bad" opens no section, so q=5
  // still belongs to the section A reopened above it.
  Write("\xEF\xBB\xBF[A]\r\nx=1\r\n[B]\ry=2\rz=3\n[A]\nw=4\n[bad\nq=5\n", 1);
  EXPECT_EQ(Get("A", "x"), "1");
  EXPECT_EQ(Get("B", "y"), "2");
  EXPECT_EQ(Get("B", "z"), "3");
  EXPECT_EQ(Get("A", "w"), "4") << "a repeated header continues the section";
  EXPECT_EQ(Get("A", "q"), "5") << "a line that does not end in ']' is no header";
  EXPECT_EQ(Get("\xEF\xBB\xBF[A", "x"), "");
}

TEST_F(ProfileTest, ReloadsWhenTheFileChanges) {
  Write("[S]\nk=first\n", 1);
  EXPECT_EQ(Get("S", "k"), "first");
  Write("[S]\nk=second\n", 2);
  EXPECT_EQ(Get("S", "k"), "second");
  unlink(path_.c_str());
  // The values read earlier must not outlive the file: once it is removed, the default comes back
  // instead of "second".
  EXPECT_EQ(Get("S", "k", "gone"), "gone");
  Write("[S]\nk=third\n", 3);
  EXPECT_EQ(Get("S", "k"), "third") << "a file created later is read";
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", nullptr, 0, nullptr), 1u) << "no file: the default";
}

TEST_F(ProfileTest, LongLinesLoadWhole) {
  // A long physical line is one line: a cut piece holding '=' would read as a forged key.
  Write("[L]\nk=" + std::string(5000, 'x') + "=tail\nnext=1\n", 1);
  char buf[8192];
  EXPECT_EQ(GetPrivateProfileString("L", "k", nullptr, buf, sizeof buf, path_.c_str()), 5005u);
  EXPECT_EQ(Get("L", "next"), "1");
  // Reading in pieces of 4095 bytes would cut the line after "k=" and 4093 x's, leaving 907 x's
  // before "=tail". That leftover must not be found as a key.
  EXPECT_EQ(Get("L", std::string(5000 - 4093, 'x').c_str(), "<absent>"), "<absent>");
}

TEST_F(ProfileTest, ArbitraryBytesNeverCrash) {
  std::mt19937 rng(5);
  // The literal contains a zero byte, so the size comes from sizeof; subtracting 1 drops only the
  // closing terminator.
  const char alphabet[] = "[]=;\r\n\0ab\xEF\xBB\xBF \t";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Every tenth round may reach 19999 bytes, the others 299.
    size_t n = rng() % (round % 10 == 0 ? 20000 : 300);
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    Write(text, round + 10);
    char buf[64];
    GetPrivateProfileString("a", "b", "d", buf, sizeof buf, path_.c_str());
    GetPrivateProfileString("", "a", nullptr, buf, sizeof buf, path_.c_str());
    GetPrivateProfileInt("ab", "", 3, path_.c_str());
  }
  SUCCEED();
}

TEST_F(ProfileTest, ConcurrentReaders) {
  Write("[S]\nk=v\n", 1);
  std::vector<std::thread> ts;
  // Reader threads only count mismatches here; the count is checked once they have been joined.
  std::atomic<int> bad{0};
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        char buf[8] = {0};
        if (GetPrivateProfileString("S", "k", "", buf, 7, path_.c_str()) != 1 || strcmp(buf, "v")) ++bad;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(CrashHandler, WritesReportAndAborts) {
  TempDataDir dir;
  pid_t pid = fork();
  if (pid == 0) {
    // The report is looked for in this directory later, so the child must move there before it
    // crashes.
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    InitZOLExceptionHandler(true);
    raise(SIGSEGV);
    _exit(4);  // not reached
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child raised SIGSEGV but must die of SIGABRT, which shows that the handler ran and then
  // aborted.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::ifstream log(dir.path() + "/backtrace.log");
  std::string first;
  std::getline(log, first);
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(first.rfind("pid:" + std::to_string(pid) + " ", 0), 0u) << first;
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/backtrace.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/backtrace.dump").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
