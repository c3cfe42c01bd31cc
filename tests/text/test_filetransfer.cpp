// Whole-file transfer: byte-exact round trips, empty and missing files,
// UTF-16 names, and a full device on every save path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/text/filetransfer.h"
#include "tests/support/tempdir.h"
#include "support/file_bytes.h"

namespace {

using zoltest::FileBytes;

// The 70000 bytes cycle through all 256 values 273 times and then run on to 111, so NUL, line feed
// and 0xFF all occur. Any text-mode translation or stop at a NUL would change the comparison.
std::string Binary() {
  std::string s;
  for (int i = 0; i < 70000; ++i) s += static_cast<char>(i % 256);
  return s;
}

// Each byte becomes one UTF-16 unit, which is right for ASCII input alone; the tests pass
// temporary directory paths.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(FileTransfer, RoundTripsBytes) {
  zoltest::TempDir dir;
  const std::string p = dir.Path("b.bin");
  std::string data = Binary(), out = "stale";
  EXPECT_TRUE(StrSaveToFile(p.c_str(), data));
  EXPECT_EQ(FileBytes(p), data);
  EXPECT_TRUE(StrLoadFromFile(p.c_str(), out));
  EXPECT_EQ(out, data);
  // The length is passed explicitly because the data starts with a NUL; strlen would give 0 here.
  EXPECT_TRUE(DataPtrSaveToFile(p.c_str(), "\0a\0", 3));
  EXPECT_TRUE(StrLoadFromFile(p.c_str(), out, true));
  EXPECT_EQ(out, std::string("\0a\0", 3));
}

TEST(FileTransfer, EmptyAndMissingFiles) {
  zoltest::TempDir dir;
  const std::string p = dir.Path("e.bin");
  std::string empty, out = "stale";
  EXPECT_TRUE(StrSaveToFile(p.c_str(), empty));
  EXPECT_EQ(access(p.c_str(), F_OK), 0);
  // An existing file of zero bytes loads as false, just like a missing one, so the result alone
  // cannot tell the two apart. In both cases the old "stale" text must be cleared.
  EXPECT_FALSE(StrLoadFromFile(p.c_str(), out));
  EXPECT_TRUE(out.empty());
  out = "stale";
  EXPECT_FALSE(StrLoadFromFile(dir.Path("missing").c_str(), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(StrLoadFromFile(dir.path().c_str(), out));  // a directory
  EXPECT_FALSE(DataPtrSaveToFile(dir.Path("no/such/dir").c_str(), "x", 1));
  EXPECT_FALSE(DataPtrSaveToFile(dir.path().c_str(), "x", 1));
  EXPECT_FALSE(StrLoadFromFileW(nullptr, out));
}

TEST(FileTransfer, Utf16NamesOpenTheirUtf8Form) {
  zoltest::TempDir dir;
  // Four units above U+07FF take three UTF-8 bytes each: 4E2D becomes E4 B8 AD, the start of the
  // name below.
  const std::u16string w = Wide(dir.path()) + u"/\x4E2D\x6587\x6587\x4EF6.txt";
  const std::string utf8 = dir.Path("\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6.txt");
  // These leading bytes are not valid UTF-8, so they survive only if the name is converted and the
  // content is not.
  std::string data = "\xD6\xD0\xCE\xC4 GBK content stays as bytes", out;
  EXPECT_TRUE(StrSaveToFileW(w.c_str(), data));
  EXPECT_EQ(FileBytes(utf8), data);
  EXPECT_TRUE(StrLoadFromFileW(w.c_str(), out));
  EXPECT_EQ(out, data);
  // Two bytes over a longer file: the old tail must be gone, so saving has to truncate.
  EXPECT_TRUE(DataPtrSaveToFileW(w.c_str(), "xy", 2));
  EXPECT_EQ(FileBytes(utf8), "xy");
}

TEST(FileTransfer, FullDeviceIsReportedOnEverySavePath) {
  const int probe = open("/dev/full", O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
  close(probe);
  // Small writes sit in the stdio buffer: only the close sees the full device.
  for (const std::string& data : {std::string("tiny"), Binary()}) {
    std::string s = data;
    EXPECT_FALSE(DataPtrSaveToFile("/dev/full", s.data(), s.size()));
    EXPECT_FALSE(StrSaveToFile("/dev/full", s));
    EXPECT_FALSE(DataPtrSaveToFileW(u"/dev/full", s.data(), s.size()));
    EXPECT_FALSE(StrSaveToFileW(u"/dev/full", s));
  }
}

}  // namespace
