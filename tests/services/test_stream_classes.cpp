// The stream classes: positions and seeks, copying between streams, loading
// and saving files (GBK and UTF-16 names, a full device), descriptor
// ownership and the C functions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/services/stream_classes.h"
#include "tests/support/tempdir.h"

namespace {

// Drives in-memory, file and borrowed-descriptor streams through the same operations and compares
// bytes, positions and return values. Fill and Content put bytes in and take them out, Pattern
// makes data in which a misplaced block shows, and Thrown turns an integer exception into a value
// to compare. Three small subclasses of the memory stream record reads, run out of room or
// overstate their size, which lets the copy and load tests reach short transfers. File tests work
// in a scratch folder and read the result back with the standard library.
std::string Content(TMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

// Emptied first so that the write starts at 0. The position is left at the end, so a test that
// reads needs to move it.
void Fill(TMemoryStream& m, const std::string& bytes) {
  m.SetSize(0);
  m.Write(bytes.data(), static_cast<int>(bytes.size()));
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes, and 61440 is a multiple of 256, so swapped copy blocks
  // would look alike; the i / 251 term makes them differ.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0 means nothing was thrown; an exception of another type passes through.
int Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (int e) {
    return e;
  }
  return 0;
}

// Records the size of every read it serves.
class CountingSource : public TMemoryStream {
 public:
  int Read(void* buf, int n) override {
    reads.push_back(n);
    return TMemoryStream::Read(buf, n);
  }
  std::vector<int> reads;
};

// Takes at most `room` bytes in all, then refuses.
class FullSink : public TMemoryStream {
 public:
  explicit FullSink(int room) : room_(room) {}
  int Write(const void* buf, int n) override {
    // With room 70000, a 61440-byte write leaves 8560; the next one is cut to 8560, and later ones
    // take 0.
    const int k = n < room_ ? n : room_;
    room_ -= k;
    return TMemoryStream::Write(buf, k);
  }

 private:
  int room_;
};

// Claims more bytes than it can give.
class ShortSource : public TMemoryStream {
 public:
  int64_t GetSize() override { return TMemoryStream::GetSize() + 100; }
};

TEST(MemoryStream, PositionsAndSeeks) {
  TMemoryStream m;
  Fill(m, "0123456789");
  struct Case {
    int64_t offset;
    int origin;
    int64_t result;  // -1: throws 255
  } cases[] = {{-3, 2, 7},  {1, 2, -1}, {0, 3, -1},         {4, 0, 4},          {-1, 0, -1}, {11, 0, -1},
               {10, 0, 10}, {-4, 1, 6}, {INT64_MAX, 1, -1}, {INT64_MIN, 2, -1}, {0, -1, -1}};
  for (const auto& c : cases) {
    // Each case starts at 10, the end of the data: -4 from origin 1 gives 6, -3 from origin 2
    // gives 7. Position 10 is allowed, 11 is not, and offsets near the int64 limits must be
    // refused, not wrapped round.
    m.SetPosition(10);
    if (c.result < 0) {
      EXPECT_EQ(Thrown([&] { m.Seek(c.offset, c.origin); }), 255) << c.offset << " " << c.origin;
    } else {
      EXPECT_EQ(m.Seek(c.offset, c.origin), c.result) << c.offset << " " << c.origin;
      EXPECT_EQ(m.GetPosition(), c.result);
    }
  }
  EXPECT_EQ(Thrown([&] { m.SetPosition(11); }), 255);
  EXPECT_EQ(Thrown([&] { m.SetSize(-1); }), 255);
}

TEST(MemoryStream, ReadsAndWrites) {
  TMemoryStream m;
  // A zero or negative count writes nothing and leaves the buffer unallocated.
  EXPECT_EQ(m.Write("abc", 0), 0);
  EXPECT_EQ(m.Write("abc", -5), 0);
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.Memory(), nullptr);
  EXPECT_EQ(m.Write("abcdef", 6), 6);
  m.SetPosition(2);
  EXPECT_EQ(m.Write("XY", 2), 2);  // overwrites
  EXPECT_EQ(Content(m), "abXYef");
  m.SetPosition(1);
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "bX");
  EXPECT_EQ(m.Read(buf, -1), 3);  // the rest
  EXPECT_EQ(std::string(buf, 3), "Yef");
  EXPECT_EQ(m.Read(buf, 4), 0);
  m.SetSize(3);
  // The position was 6 and is pulled back to the new end.
  EXPECT_EQ(m.GetPosition(), 3);
  m.Clear();
  EXPECT_EQ(m.GetSize(), 0);
}

TEST(StreamCopy, CountsAndSources) {
  CountingSource src;
  const std::string data = Pattern(100000);
  Fill(src, data);
  src.SetPosition(500);
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(&src, 0), 100000);  // whole source from its beginning
  // 61440 + 38560 = 100000: the second read asks just for the remainder, and no further read
  // follows.
  EXPECT_EQ(src.reads, (std::vector<int>{61440, 38560}));
  EXPECT_EQ(Content(dst), data);

  TMemoryStream small, out;
  Fill(small, Pattern(100));
  small.SetPosition(95);
  EXPECT_EQ(out.CopyFrom(&small, 10), 5);
  EXPECT_EQ(Content(out), Pattern(100).substr(95));

  TMemoryStream empty;
  EXPECT_EQ(out.CopyFrom(&empty, -1), 0);
}

TEST(StreamCopy, StopsAtAShortWrite) {
  TMemoryStream src;
  Fill(src, Pattern(200000));
  FullSink sink(70000);
  EXPECT_EQ(sink.CopyFrom(&src, -1), 70000);
  EXPECT_EQ(Content(sink), Pattern(70000));
}

TEST(StreamLoad, MemoryKeepsItsPositionAndShortReadsKeepWhatCame) {
  TMemoryStream m, src;
  Fill(m, "old content");
  m.SetPosition(2);
  Fill(src, "new");
  src.SetPosition(3);
  // The source stands at its end, yet all of it is loaded, and the target keeps its own position
  // 2.
  m.LoadFromStream(&src);
  EXPECT_EQ(Content(m), "new");
  EXPECT_EQ(m.GetPosition(), 2);
  m.SetPosition(3);
  m.LoadFromStream(&m);  // itself: nothing changes
  EXPECT_EQ(Content(m), "new");

  ShortSource liar;
  Fill(liar, "12345");
  TMemoryStream got;
  // The source claims 105 bytes and delivers 5; the target must end up with those 5 and no filler.
  got.LoadFromStream(&liar);
  EXPECT_EQ(Content(got), "12345");

  TMemoryStream copy;
  Fill(src, "abc");
  copy.SaveToStream(&src);  // empty: writes nothing
  EXPECT_EQ(Content(src), "abc");
  FullSink tight(2);
  Fill(copy, "xyz");
  // Two of three bytes fit, and saving reports that as 255, where CopyFrom returns a short count.
  EXPECT_EQ(Thrown([&] { copy.SaveToStream(&tight); }), 255);
}

TEST(StreamLoad, HandleStreamIsTruncatedNotItsSource) {
  zoltest::TempDir dir;
  const std::string p = dir.Path("t.bin");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // file is opened again.
  std::ofstream(p, std::ios::binary) << "a much longer old content";
  TMemoryStream src;
  Fill(src, "fresh");
  {
    TFileStream f(p.c_str(), 2);  // read and write
    f.LoadFromStream(&src);
    EXPECT_EQ(f.GetSize(), 5);
  }
  EXPECT_EQ(ReadFile(p), "fresh");
  EXPECT_EQ(Content(src), "fresh");
}

TEST(MemoryStream, DiscardHeadAndShrink) {
  TMemoryStream m;
  Fill(m, "0123456789ABCDEF");
  m.SetPosition(10);
  // Dropping 3 bytes moves the position from 10 to 7, so it stays on the same data.
  m.DiscardHead(3);
  EXPECT_EQ(m.GetPosition(), 7);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 7), "3456789");
  m.DiscardHead(50);  // lowered to the position
  EXPECT_EQ(m.GetPosition(), 0);

  struct Case {
    int64_t size, position, after;
  } cases[] = {{200000, 1000, 50000}, {60000, 0, 60000}, {200000, 150000, 200000}, {131073, 0, 65536}};
  // The expected sizes fit repeated halving: 200000, 100000, 50000, and 131073 to 65536 in whole
  // numbers. 60000 is left alone, and so is 200000 at position 150000, where halving would cut
  // below the position.
  for (const auto& c : cases) {
    TMemoryStream s;
    s.SetSize(c.size);
    s.SetPosition(c.position);
    s.shrink();
    EXPECT_EQ(s.GetSize(), c.after) << c.size;
  }
}

TEST(FileStream, NamesDescriptorsAndRoundTrips) {
  zoltest::TempDir dir;
  const std::string data = Pattern(70000);
  // A GBK name goes to the C library as its bytes; the UTF-16 form is kept beside it.
  const std::string gbk = dir.Path("\xD6\xD0\xCE\xC4.bin");
  TMemoryStream m;
  Fill(m, data);
  m.SaveToFile(gbk.c_str());
  EXPECT_EQ(ReadFile(gbk), data);
  {
    TFileStream f(gbk.c_str(), 0);
    EXPECT_EQ(f.GetFileName(), gbk);
    const std::u16string w = f.GetFileNameW();
    EXPECT_EQ(w.substr(w.size() - 6), u"\x4E2D\x6587.bin");
    EXPECT_EQ(f.GetSize(), 70000);
  }
  // A UTF-16 name reaches the file named by its UTF-8 form.
  std::u16string wide(dir.path().begin(), dir.path().end());
  wide += u"/\x6570\x636E.bin";
  Fill(m, "wide name");
  m.SaveToFileW(wide.c_str());
  EXPECT_EQ(ReadFile(dir.Path("\xE6\x95\xB0\xE6\x8D\xAE.bin")), "wide name");
  TMemoryStream back;
  back.LoadFromFileW(wide.c_str());
  EXPECT_EQ(Content(back), "wide name");
  back.LoadFromFile(gbk.c_str());
  EXPECT_EQ(Content(back), data);
  // Saving again truncates.
  Fill(m, "short");
  m.SaveToFile(gbk.c_str());
  EXPECT_EQ(ReadFile(gbk), "short");

  EXPECT_EQ(Thrown([&] { back.LoadFromFile(dir.Path("missing").c_str()); }), 255);
  EXPECT_EQ(Thrown([&] { TFileStream f(dir.Path("missing").c_str(), 0); }), 255);
  EXPECT_EQ(ZOL_StreamFileCreate(nullptr, dir.Path("missing").c_str(), 0), nullptr);
  EXPECT_EQ(ZOL_StreamFileCreateW(nullptr, (wide + u"x").c_str(), 0), nullptr);
}

TEST(FileStream, FullDeviceIsAFailure) {
  const int probe = open("/dev/full", O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
  close(probe);
  TMemoryStream m;
  Fill(m, Pattern(5000));
  // Opening /dev/full works, but a write to it fails for lack of space.
  EXPECT_EQ(Thrown([&] { m.SaveToFile("/dev/full"); }), 255);
  EXPECT_EQ(Thrown([&] { m.SaveToFileW(u"/dev/full"); }), 255);
}

TEST(HandleStream, DescriptorOwnershipAndErrors) {
  zoltest::TempDir dir;
  const std::string p = dir.Path("h.bin");
  std::ofstream(p, std::ios::binary) << "0123456789";
  const int fd = open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    THandleStream h(fd);
    EXPECT_EQ(h.GetHandle(), fd);
    EXPECT_EQ(h.GetSize(), 10);
    h.SetPosition(4);
    char buf[4];
    EXPECT_EQ(h.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(h.GetPosition(), 8);
    EXPECT_EQ(h.Write("x", 1), 0);  // read-only: an error is 0 bytes
    EXPECT_EQ(Thrown([&] { h.SetSize(3); }), 255);
  }
  // 0 means the descriptor is still open, without the close-on-exec flag; a closed one would give
  // -1.
  EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "a handle stream closed its descriptor";
  close(fd);

  TFileStream* f = new TFileStream(p.c_str(), 2);
  // Kept because the stream is gone by the time its descriptor is checked.
  const int own = f->GetHandle();
  f->SetSize(3);
  EXPECT_EQ(f->GetSize(), 3);
  ZOL_StreamFree(f);
  EXPECT_EQ(fcntl(own, F_GETFD), -1) << "a file stream left its descriptor open";
  EXPECT_EQ(ReadFile(p), "012");
  ZOL_StreamFree(nullptr);
}

TEST(StreamCApi, ForwardsToTheVirtualOperations) {
  TAbsStream* s = ZOL_StreamMemCreate(0x1234);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->owner, 0x1234u);
  EXPECT_EQ(ZOL_StreamWrite(s, "hello", 5), 5);
  EXPECT_EQ(ZOL_StreamGetSize(s), 5);
  EXPECT_EQ(ZOL_StreamGetPosition(s), 5);
  EXPECT_EQ(ZOL_StreamSeek(s, -2, 2), 3);
  ZOL_StreamSetPosition(s, 1);
  char buf[8] = {};
  // From position 1 only 4 bytes remain; buf starts as zeros, so "ello" is terminated.
  EXPECT_EQ(ZOL_StreamRead(s, buf, 8), 4);
  EXPECT_EQ(std::string(buf), "ello");
  EXPECT_EQ(std::memcmp(ZOL_StreamMemGetBuf(s), "hello", 5), 0);
  // Cuts the data to "he", which the copies below rely on.
  ZOL_StreamSetSize(s, 2);
  TAbsStream* t = ZOL_StreamMemCreate(0);
  EXPECT_EQ(ZOL_StreamCopyFrom(t, s, 0), 2);
  ZOL_StreamLoadFromStream(t, s);
  EXPECT_EQ(ZOL_StreamGetSize(t), 2);
  EXPECT_EQ(Thrown([&] { ZOL_StreamSetPosition(s, 3); }), 255);
  zoltest::TempDir dir;
  // Mode 0xFF00 creates the missing file, where mode 0 gave null in an earlier test.
  TAbsStream* f = ZOL_StreamFileCreate(nullptr, dir.Path("c.bin").c_str(), 0xFF00);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZOL_StreamCopyFrom(f, s, -1), 2);
  EXPECT_EQ(ZOL_StreamMemGetBuf(f), nullptr);  // no memory stream
  ZOL_StreamFree(f);
  EXPECT_EQ(ReadFile(dir.Path("c.bin")), "he");
  ZOL_StreamFree(s);
  ZOL_StreamFree(t);

  TObject owned, borrowed;
  owned.own = 1;
  borrowed.own = 0;
  EXPECT_TRUE(ZOL_CheckContentOwn(&owned));
  EXPECT_FALSE(ZOL_CheckContentOwn(&borrowed));
}

}  // namespace
