// Value record layout, the allocator family, failure logging and the
// no-memory callback.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/base/failurelog.h"
#include "runtime/base/zol_os.h"
#include "runtime/services/process.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/rawmem.h"
#include "runtime/value/records.h"
#include "support/value_fixture.h"

namespace {

using zoltest::TempDataDir;
using zoltest::ValueTest;

// Filled by RecordNoMem and shared by the whole test program, so a test clears it before it
// installs the callback and counts calls.
std::vector<uint64_t> g_calls;
// The fixed result 42 lets a test see that ZOL_CallNoMem hands the callback's return value back to
// its caller.
uint64_t RecordNoMem(uint64_t size) {
  g_calls.push_back(size);
  return 42;
}

// Beyond any address space, below 2^63: fails the same way on every machine.
constexpr size_t kHuge = size_t(1) << 48;

// The records are packed: a node is two 18-byte records plus an 8-byte link, 18 + 18 + 8 = 44.
// Padding either type would change the array stride, which is why the distance between
// neighbouring elements is measured as well as sizeof.
TEST(ValueRecord, LayoutAndStride) {
  EXPECT_EQ(sizeof(TObject), 18u);
  EXPECT_EQ(sizeof(Node), 44u);
  TObject* a = ZOL_NewObjects(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(&a[1]) - reinterpret_cast<char*>(&a[0]), 18);
  EXPECT_EQ(ZOL_ReadTObjectFromPtr(a, 2), &a[2]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].tag, ZOL_TNIL);
    EXPECT_EQ(a[i].own, 1);
  }
  ZOL_FreeObjects(a, 3);
  EXPECT_EQ(ZOL_NewObjects(0), nullptr);
}

TEST(ValueRecord, NewObjectDefinesAllBytes) {
  // Fill fresh heap blocks with a pattern so that an unset payload shows.
  mallopt(M_PERTURB, 0x5A);
  // With M_PERTURB set, glibc fills new blocks with a nonzero pattern, so a byte that
  // ZOL_NewObject forgets to write cannot pass as zero by luck.
  TObject* o = ZOL_NewObject();
  mallopt(M_PERTURB, 0);
  ASSERT_NE(o, nullptr);
  unsigned char raw[18];
  memcpy(raw, o, 18);
  // The image of a nil record: tag 10 in the first byte, sixteen zero bytes for value and aux, and
  // own set to 1 in the last byte.
  const unsigned char want[18] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(raw, want, 18), 0);
  ZOL_FreeObject(o);
}

TEST(ValueRecord, NilObjectIsShared) {
  TObject* n = get_zolO_nilobj();
  EXPECT_EQ(n, ZOL_GetGlobalNilObj());
  EXPECT_EQ(n->tag, ZOL_TNIL);
  // The unary plus passes a plain copy. EXPECT_EQ binds its arguments by reference, and a
  // reference cannot bind to a misaligned field of a packed record.
  EXPECT_EQ(+n->aux, 0);
  EXPECT_EQ(n->own, 1);
}

TEST(ValueRecord, DestructorFreesOwnedBuffersOnly) {
  // Leak checking proves the owned buffers are freed.
  {
    TObject s;
    s.tag = ZOL_TSTRING;
    s.value.s = ZOL_DupString("text");
    // For text, aux counts the terminator: "text" is 4 characters plus NUL, so 5. The wide string
    // below also has 5, so the count is in code units and not in bytes.
    s.aux = 5;
    TObject w;
    w.tag = ZOL_TWSTRING;
    w.value.ws = ZOL_DupWString(u"wide");
    w.aux = 5;
    TObject b;
    b.tag = ZOL_TBINARY;
    b.value.p = ZOL_Malloc(4);
    b.aux = 3;
  }
  // A stack array: if a destructor below passed it to the allocator, the heap checks would end the
  // test run.
  char keep[] = "borrowed";
  {
    TObject s;
    s.tag = ZOL_TSTRING;
    s.value.s = keep;
    s.aux = 9;
    s.own = 0;  // borrowed: must not be freed
    TObject c;
    c.tag = ZOL_TSTRING;
    c.value.s = keep;
    c.aux = 9;
    c.own = 2;  // constant
  }
  EXPECT_STREQ(keep, "borrowed");
}

TEST(ValueRecord, FreeObjectsReleasesOwnedBuffers) {
  TObject* a = ZOL_NewObjects(4);
  a[0].tag = ZOL_TSTRING;
  a[0].value.s = ZOL_DupString("x");
  a[0].aux = 2;
  a[1].tag = ZOL_TBINARY;
  a[1].value.p = ZOL_Malloc(9);
  a[1].aux = 8;
  a[2].tag = ZOL_TWSTRING;
  a[2].value.ws = ZOL_DupWString(u"y");
  a[2].aux = 2;
  a[3].tag = ZOL_TBINARY;  // binary without buffer
  // The record claims a length of 5 while its pointer is null, so releasing the array must cope
  // with an owned value that has no buffer.
  a[3].aux = 5;
  ZOL_FreeObjects(a, 4);
  // A null array is accepted even with a nonzero count. These calls have no expectation: a crash
  // or a leak report is the failure.
  ZOL_FreeObjects(nullptr, 2);
  ZOL_FreeObject(nullptr);
}

TEST(Allocator, ZeroSizeAndDuplicates) {
  TempDataDir dir;
  EXPECT_EQ(ZOL_Malloc(0), nullptr);
  EXPECT_EQ(dir.DayLog(), "") << "a zero-byte request logs nothing";

  // A null source gives an allocated empty string here, which the caller must free. ZOL_Strdup and
  // ZOL_StrdupEx below answer null for the same input.
  char* e = ZOL_DupStringEx(nullptr, 5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], 0);
  ZOL_Free(e);
  // Length 0 means the whole string, while a positive length cuts it: 5 turns "hello world" into
  // "hello".
  char* m = ZOL_DupStringEx("hello world", 0);
  EXPECT_STREQ(m, "hello world");
  ZOL_Free(m);
  char* p = ZOL_DupStringEx("hello world", 5);
  EXPECT_STREQ(p, "hello");
  ZOL_Free(p);
  char* s = ZOL_StrdupEx("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  ZOL_Free(s);
  EXPECT_EQ(ZOL_Strdup(nullptr), nullptr);
  EXPECT_EQ(ZOL_StrdupEx(nullptr, 3), nullptr);

  char16_t* w = ZOL_WStrdup(u"\u4E2D\u6587");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"\u4E2D\u6587");
  ZOL_Free(w);
  char16_t* wn = ZOL_DupWStringEx(nullptr, 7);
  EXPECT_EQ(wn[0], 0);
  ZOL_Free(wn);
  char16_t* wp = ZOL_WStrdupEx(u"abcdef", 2);
  EXPECT_EQ(std::u16string(wp), u"ab");
  ZOL_Free(wp);
}

TEST(Allocator, Realloc2AndNoLeak) {
  // ZOL_Realloc2 covers four cases by its arguments: null with 0 does nothing, null with a size
  // allocates, a block with a size resizes, and a block with 0 frees it and returns null.
  void* p = ZOL_Realloc2(nullptr, 0);
  EXPECT_EQ(p, nullptr);
  p = ZOL_Realloc2(nullptr, 16);
  ASSERT_NE(p, nullptr);
  memset(p, 7, 16);
  p = ZOL_Realloc2(p, 64);
  // Byte 15 is the last one of the old 16-byte block, so its value shows that growing to 64 kept
  // the whole content.
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 7);
  EXPECT_EQ(ZOL_Realloc2(p, 0), nullptr);  // freed

  TempDataDir dir;
  void* q = ZOL_Malloc(32);
  void* r = ZOL_Realloc2(q, kHuge);
  EXPECT_EQ(r, nullptr);  // q stays valid
  // Writing all 32 bytes would trip a memory checker if the failed resize had released q.
  memset(q, 1, 32);
  EXPECT_EQ(ZOL_ReallocNoLeak(q, kHuge), nullptr);  // q is freed too (leak check)
  // The size is kHuge in decimal, 2^48 = 281474976710656, and 12 is ENOMEM on Linux.
  EXPECT_NE(dir.DayLog().find("Realloc Error,Size:281474976710656,Err:12"), std::string::npos) << dir.DayLog();
}

TEST(Allocator, FailedMallocLogsAndCallsBack) {
  TempDataDir dir;
  g_calls.clear();
  ZOL_NoMemCallBack prev = ZOL_SetNoMemCallBack(RecordNoMem);

  // 2^63 is the smallest size with the top bit set. Its log line carries no Err part, unlike the
  // kHuge request below, which reports an errno and calls back once.
  EXPECT_EQ(ZOL_Malloc(size_t(1) << 63), nullptr);
  EXPECT_TRUE(g_calls.empty()) << "sizes with the top bit set do not call back";
  std::string log = dir.DayLog();
  EXPECT_NE(log.find("Malloc Error,Size:9223372036854775808"), std::string::npos) << log;
  EXPECT_EQ(log.find("Malloc Error,Size:9223372036854775808,Err"), std::string::npos) << log;

  EXPECT_EQ(ZOL_Malloc(kHuge), nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], kHuge);
  EXPECT_TRUE(ZOL_GetNoMem());
  log = dir.DayLog();
  EXPECT_NE(log.find("Malloc Error,Size:281474976710656,Err:12"), std::string::npos) << log;

  EXPECT_EQ(ZOL_CallNoMem(5), 42u);
  // Setting a callback returns the one it replaces. The previous one has to be back in place
  // before the last check, which expects the answer 0 without RecordNoMem.
  EXPECT_EQ(ZOL_SetNoMemCallBack(prev), RecordNoMem);
  EXPECT_EQ(ZOL_CallNoMem(5), 0u);
}

TEST(Allocator, FailedDuplicatesLog) {
  TempDataDir dir;
  g_calls.clear();
  ZOL_NoMemCallBack prev = ZOL_SetNoMemCallBack(RecordNoMem);
  EXPECT_EQ(ZOL_StrdupEx("x", kHuge), nullptr);
  EXPECT_EQ(ZOL_WStrdupEx(u"x", kHuge), nullptr);
  std::string log = dir.DayLog();
  // The logged size is the requested length plus one for the terminator, 2^48 + 1. The wide
  // variant logs the same number, so it reports code units.
  EXPECT_NE(log.find("StrDup Error,Size:281474976710657,Err:12"), std::string::npos) << log;
  EXPECT_NE(log.find("WStrDup Error,Size:281474976710657,Err:12"), std::string::npos) << log;
  EXPECT_TRUE(g_calls.empty()) << "duplicates only log";
  ZOL_SetNoMemCallBack(prev);
}

TEST(FailureLog, LineFormat) {
  TempDataDir dir;
  WriteToLog("first\r\n");
  CoreDumpAllocError("Malloc Error,Size:%Iu,Err:%d", 100, 12);
  // The argument is 2^64 - 1, the largest 64-bit value, so a conversion that cut it to 32 bits or
  // printed it signed would show.
  CoreDumpAllocError("Big:%Ilu 100%% %s", 18446744073709551615ull, 0);
  std::string log = dir.DayLog();
  std::regex line1(R"(^pid:\d+ tid:\d+ utid:\d+ tm:\d\d:\d\d:\d\d first\r\n)");
  EXPECT_TRUE(std::regex_search(log, line1)) << log;
  EXPECT_NE(log.find(" Malloc Error,Size:100,Err:12"), std::string::npos) << log;
  // A 64-bit size is printed whole; unknown conversions stay literal text.
  EXPECT_NE(log.find(" Big:18446744073709551615 100% %s"), std::string::npos) << log;
}

// Each entry is one line, whether or not its text brings a line end.
TEST(FailureLog, EveryEntryEndsItsLine) {
  TempDataDir dir;
  const char* texts[] = {"bare", "crlf\r\n", "lf\n", "", "cr\r"};
  for (const char* t : texts) WriteToLog(t);
  CoreDumpAllocError("Malloc Error,Size:%Iu,Err:%d", 7, 12);
  const std::string log = dir.DayLog();
  std::regex entry(R"(pid:\d+ tid:\d+ utid:\d+ tm:\d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  // Cuts the log after each line feed and keeps the line end in the piece, so that the exact
  // ending can be compared below.
  for (size_t at = 0, lf; at < log.size(); at = lf + 1) {
    lf = log.find('\n', at);
    ASSERT_NE(lf, std::string::npos) << "the last entry ends its line:\n" << log;
    lines.push_back(log.substr(at, lf + 1 - at));
  }
  // A text that ends in a line feed is written unchanged, and any other gets "\r\n" appended. That
  // is why "lf\n" stays without a carriage return and "cr\r" ends in "\r\r\n".
  const char* want[] = {" bare\r\n", " crlf\r\n", " lf\n", " \r\n", " cr\r\r\n", " Malloc Error,Size:7,Err:12\r\n"};
  ASSERT_EQ(lines.size(), std::size(want)) << log;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_search(lines[i], entry)) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - std::strlen(want[i])), want[i]) << i;
  }
}

TEST(FailureLog, DataDirectoryFromEnvironment) {
  TempDataDir dir;
  EXPECT_STREQ(ZOL_OS::data_dir(), dir.path().c_str());
  EXPECT_EQ(ZOL_OS::is_set_data_dir(), 1);
  unsetenv("VQ_DATA_PATH");
  // The runtime directories' variable does not move the day log.
  setenv("VQ_DATA_DIR", "/some/where", 1);
  // The same call gave the temporary directory a moment ago, so the variable is read again on each
  // call and not cached. Without it, the answer falls back to ZOL_OS::path().
  std::string exe = ZOL_OS::data_dir();
  unsetenv("VQ_DATA_DIR");
  EXPECT_FALSE(exe.empty());
  EXPECT_EQ(exe, ZOL_OS::path());
  EXPECT_EQ(ZOL_OS::is_set_data_dir(), 0);
  setenv("VQ_DATA_PATH", dir.path().c_str(), 1);
}

TEST(FailureLog, EmptyDataDirectoryIsTheWorkingDirectory) {
  // An empty data directory joins to a relative "log", never to "/log".
  TempDataDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory becomes the temporary directory, so a relative "log" ends up where
  // dir.DayLog() looks. Both the variable and the working directory belong to the process and are
  // put back before the result is checked.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  setenv("VQ_DATA_PATH", "", 1);
  WriteToLog("relative\r\n");
  setenv("VQ_DATA_PATH", dir.path().c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(dir.DayLog().find(" relative\r\n"), std::string::npos) << "written under ./log";
}

class StateAlloc : public ValueTest {};

TEST_F(StateAlloc, ReallocZeroFillsAndThrows) {
  mallopt(M_PERTURB, 0x5A);
  // The state-bound ZOL_Realloc clears new memory, and the fill pattern makes this visible. On
  // failure it throws an int instead of returning null: 1 when the allocation fails, 5 when the
  // size is refused as too big.
  unsigned char* p = static_cast<unsigned char*>(ZOL_Realloc(L, nullptr, 100));
  mallopt(M_PERTURB, 0);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(ZOL_Realloc(L, p, 0), nullptr);  // frees

  TempDataDir dir;
  ZOL_NoMemCallBack prev = ZOL_SetNoMemCallBack(nullptr);
  try {
    ZOL_Realloc(L, nullptr, kHuge);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 1);
  }
  testing::internal::CaptureStderr();
  try {
    ZOL_Realloc(L, nullptr, SIZE_MAX - 2);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 5);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: memory allocation error: block too big\n");
  ZOL_SetNoMemCallBack(prev);
}

TEST_F(StateAlloc, ReallocTooBigWithHostGoesOn) {
  UseHook();
  TempDataDir dir;
  try {
    // With a hook installed, the size error is reported to the host and returns, so the call
    // carries on to the real allocation and throws 1 instead of 5.
    ZOL_Realloc(L, nullptr, SIZE_MAX - 1);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 1);  // the host let it pass; the allocation itself fails
  }
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "memory allocation error: block too big");
}

TEST_F(StateAlloc, CheckMoreMem) {
  EXPECT_EQ(ZOL_CheckMoreMem(L, 1ull << 40, true), 1) << "no host: no limit";
  UseHook();
  memLimit_ = 0;
  EXPECT_EQ(ZOL_CheckMoreMem(L, 1ull << 40, true), 1) << "limit 0: none";
  // With 100 bytes of room, a request for 100 reaches the limit exactly and passes, while 101 is
  // refused. The last argument decides whether the host is told about a refusal, and the host
  // receives the requested size.
  memLimit_ = L->memory + 100;
  EXPECT_EQ(ZOL_CheckMoreMem(L, 100, true), 1);
  EXPECT_EQ(ZOL_CheckMoreMem(L, 101, false), 0);
  EXPECT_TRUE(overLimit_.empty());
  EXPECT_EQ(ZOL_CheckMoreMem(L, 101, true), 0);
  ASSERT_EQ(overLimit_.size(), 1u);
  EXPECT_EQ(overLimit_[0], 101u);
  memLimit_ = L->memory;  // counter at the limit
  // Once the counter has reached the limit, even a request for 0 bytes is refused, although a
  // request that lands exactly on the limit was granted above.
  EXPECT_EQ(ZOL_CheckMoreMem(L, 0, false), 0);
}

TEST(Allocator, KeptEntryPoints) {
  EXPECT_EQ(ZOL_CheckMem(nullptr, 0, 0), 1);
  EXPECT_EQ(ZOL_CheckMemSize(nullptr, 0), 1);
  EXPECT_EQ(ZOL_FreeUnusedMem(), 1);
  EXPECT_EQ(ZOL_Alloc_Clean_Buffers(), 0);
  EXPECT_TRUE(MustExit());
  char buf[4] = "abc";
  char out[4] = {0};
  EXPECT_EQ(ZOL_Memcpy(out, buf, 4), out);
  EXPECT_STREQ(out, "abc");
}

}  // namespace
