/*
 * Exercises TStream, the growable byte buffer: how capacity grows and shrinks, how position steers
 * reads and writes, how a view differs from an owning stream, and what is left after a failed
 * growth. Each test builds its own streams and checks data, size, capacity and position after a
 * few calls. Growth errors arrive as a thrown int, so the last test relies on the sanitizer option
 * below to get a null allocation instead of an abort.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/value/stream/stream.h"

// Huge allocations must come back as null here, not abort the sanitizer build.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
std::string StreamBytes(const TStream& s) { return std::string(reinterpret_cast<const char*>(s.data), s.size); }
}  // namespace

TEST(TStream, FreshAndGrowthRule) {
  TStream s;
  EXPECT_EQ(nullptr, s.data);
  EXPECT_EQ(0u, s.size);
  EXPECT_EQ(0u, s.capacity);
  EXPECT_EQ(1, s.ownsData);

  s.Write(nullptr, 0);  // nothing at all
  EXPECT_EQ(nullptr, s.data);
  // The first byte allocates a block of 256. From there capacity doubles until the data fits, so
  // 257 bytes need 512 and 5000 need 8192.
  s.Write('x');
  EXPECT_EQ(256u, s.capacity);
  EXPECT_EQ(1u, s.size);

  TStream big;
  std::string b(257, 'a');
  big.Write(b.data(), b.size());
  EXPECT_EQ(512u, big.capacity);

  TStream t;
  std::string two(200, 'b'), three(300, 'c');
  t.Write(two.data(), two.size());
  EXPECT_EQ(256u, t.capacity);
  t.Write(three.data(), three.size());
  EXPECT_EQ(512u, t.capacity);
  EXPECT_EQ(500u, t.size);
  EXPECT_EQ(two + three, StreamBytes(t));

  TStream huge;
  huge.Write(std::string(5000, 'd').data(), 5000);
  EXPECT_EQ(8192u, huge.capacity);
}

TEST(TStream, OverwriteAppendRead) {
  TStream s;
  s.Write("0123456789", 10);
  s.position = 2;
  // Write starts at position, not at the end: it covers bytes 2 to 4, and size stays 10 because 2
  // + 3 does not pass it.
  s.Write("abc", 3);
  EXPECT_EQ(10u, s.size);
  EXPECT_EQ(5u, s.position);
  EXPECT_EQ("01abc56789", StreamBytes(s));

  TStream a;
  a.Append(28);
  EXPECT_EQ(28u, a.size);
  EXPECT_EQ(28u, a.position);
  a.Append(0);
  EXPECT_EQ(28u, a.size);

  TStream r;
  r.Write(std::string(40, 'z').data(), 40);
  r.position = 0;
  char buf[100];
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(40u, r.Read(buf, 100));
  EXPECT_EQ(r.size, r.position);
  EXPECT_EQ(0u, r.Read(buf, 100));
  EXPECT_EQ('z', buf[39]);
  EXPECT_EQ(0, buf[40]);
}

TEST(TStream, SetSizeAndExpand) {
  TStream s;
  s.Write(std::string(1000, 'q').data(), 1000);
  ASSERT_EQ(1024u, s.capacity);
  s.SetSize(600);
  EXPECT_EQ(1024u, s.capacity);
  EXPECT_EQ(600u, s.size);
  EXPECT_EQ(600u, s.position);
  // 600 bytes left the block of 1024 alone, while 10 bytes halve it once. Growing to 3000 then
  // doubles 512 three times.
  s.SetSize(10);
  EXPECT_EQ(512u, s.capacity);  // one halving per call
  EXPECT_EQ(10u, s.size);
  EXPECT_EQ(10u, s.position);
  EXPECT_EQ(std::string(10, 'q'), StreamBytes(s));
  s.SetSize(3000);
  EXPECT_EQ(4096u, s.capacity);
  EXPECT_EQ(3000u, s.size);
  EXPECT_EQ(10u, s.position);

  TStream e;
  e.ExpandSize(300);
  EXPECT_EQ(512u, e.capacity);
  EXPECT_EQ(0u, e.size);
  EXPECT_EQ(0u, e.position);
}

TEST(TStream, ClearOnViewLeavesForeignBytes) {
  char foreign[4] = {1, 2, 3, 4};
  TStream v;
  zol_stream::MakeView(v, foreign, sizeof foreign);
  EXPECT_EQ(0, v.ownsData);
  char out[4];
  EXPECT_EQ(4u, v.Read(out, 4));
  // A view is read-only.
  EXPECT_THROW(v.Write('x'), int);
  EXPECT_EQ(1, foreign[0]);
  // The bytes live on the stack, so Clear must drop the pointer without freeing it.
  v.Clear();
  EXPECT_EQ(1, v.ownsData);
  EXPECT_EQ(nullptr, v.data);
  EXPECT_EQ(0u, v.size);
  EXPECT_EQ(4, foreign[3]);
  v.Write('y');  // an ordinary owning stream now
  EXPECT_EQ(1u, v.size);
}

TEST(TStream, GrowthFailureLeavesEmptyConsistentStream) {
  TStream s;
  s.Write("abc", 3);
  // Beyond 2^63: refused at once instead of doubling forever.
  try {
    s.Append(~0ul);
    FAIL() << "no exception";
  } catch (int e) {
    EXPECT_EQ(255, e);
  }
  EXPECT_EQ(3u, s.size);  // nothing was allocated or lost
  EXPECT_EQ("abc", StreamBytes(s));

  // A real allocation failure: the old block is gone, the stream is empty and usable.
  try {
    // 3 + 2^61 bytes just miss a block of 2^61, so doubling from 256 ends at 2^62.
    s.Append(1ul << 61);
    FAIL() << "no exception";
  } catch (int e) {
    EXPECT_EQ(255, e);
  }
  EXPECT_EQ(nullptr, s.data);
  EXPECT_EQ(0u, s.size);
  EXPECT_EQ(0u, s.capacity);
  EXPECT_EQ(0u, s.position);
  EXPECT_EQ(uint64_t(1) << 62, zol_stream::LastGrowWanted());  // the doubled capacity it asked for
  s.Write("ok", 2);
  EXPECT_EQ("ok", StreamBytes(s));
}
