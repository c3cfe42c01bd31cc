// Allocation-failure sweep: every allocation of an operation is made to fail
// in turn (the allocator's test countdown). At each step the operation must
// report its documented failure or succeed, the target value must be complete
// or untouched, and the state's memory counter must balance once the value is
// released (leaks show under the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/zoltext.h"
#include "support/bytes.h"
#include "support/test_data.h"
#include "support/value_fixture.h"

namespace {

// Fails the n-th allocation from now on for one run of op; true when the
// countdown was reached (op made more than n allocations).
template <class Op>
bool RunFailing(int64_t n, Op op) {
  zol::FailAllocationAfter(n);
  op();
  return zol::FailAllocationAfter(-1) < 0;
}

// A step limit far above what any operation here allocates.
constexpr int64_t kMaxSteps = 20000;

class AllocSweep : public zoltest::StreamTest {
 protected:
  // Balance with nothing alive: only the string table stays charged.
  void ExpectBalanced(const std::string& what, int64_t n) {
    EXPECT_EQ(L->memory, zoltest::StringTableCharge(L)) << what << " failing allocation " << n;
    EXPECT_EQ(L->tables, nullptr) << what << " failing allocation " << n;
  }
  zoltest::TempDataDir dataDir_;  // the allocator's failure lines go here
};

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(AllocSweep, ReadingGoldenStreams) {
  // Plain, packed and quick forms, tables, matrices, fixed arrays, graphs, wide texts.
  const char* names[] = {"int",
                         "int64",
                         "real",
                         "string",
                         "wide",
                         "binary",
                         "nil",
                         "interned",
                         "table",
                         "nested",
                         "deep",
                         "matrix",
                         "fixedmatrix",
                         "fixedmatrix_double",
                         "graph",
                         "graphgroup",
                         "packed",
                         "packed_nil_fields",
                         "packed_wide_int64",
                         "quick_1d",
                         "quick_2d",
                         "quick_embedded",
                         "quick_mixed",
                         "quick_nil_columns",
                         "quick_record"};
  for (const char* name : names) {
    const std::vector<unsigned char> bytes = ReadFile(zoltest::DataPath(std::string("fuzz/stream/") + name));
    ASSERT_FALSE(bytes.empty()) << name;
    // What a read without failures gives, as the stream it writes back.
    TObject ref;
    ASSERT_EQ(1, Read(bytes, &ref)) << name;
    const std::vector<unsigned char> whole = Write(&ref, 0, -1, 0);
    ZOL_FreeObjectContent(L, &ref);
    ExpectBalanced(name, -1);

    int64_t n = 0;
    for (; n < kMaxSteps; ++n) {
      TObject out;
      int r = -1;
      const bool failed = RunFailing(n, [&] { r = Read(bytes, &out); });
      if (r == 1) {
        EXPECT_EQ(zoltest::BytesToHex(whole), zoltest::BytesToHex(Write(&out, 0, -1, 0)))
            << name << " complete after failing allocation " << n;
      } else {
        EXPECT_EQ(0, r) << name;
        EXPECT_EQ(ZOL_TNIL, out.tag) << name << " untouched after failing allocation " << n;
      }
      ZOL_FreeObjectContent(L, &out);
      ExpectBalanced(name, n);
      if (!failed) break;
    }
    EXPECT_LT(n, kMaxSteps) << name;
  }
}

// Growth with rehash: integer keys, string keys and UTF-16 keys converted
// through the code page. A failed insert throws 1 and loses nothing inserted
// before it.
TEST_F(AllocSweep, TableGrowthAndRehash) {
  const int kKeys = 150;
  auto fill = [&](Hash* h, int* done) {
    for (int i = 0; i < kKeys; ++i) {
      ZOL_SetInt(L, ZOL_HashSetInt(L, h, i * 7), i);
      const std::string k = "key" + std::to_string(i);
      ZOL_SetInt(L, ZOL_HashSetSZString(L, h, k.c_str()), -i);
      const std::u16string w = u"\u4e2d\u6587" + std::u16string(k.begin(), k.end());
      ZOL_SetInt(L, ZOL_HashSetWStringEx(L, h, w.c_str(), static_cast<int>(w.size())), 1000 + i);
      *done = i + 1;
    }
  };
  int64_t n = 0;
  for (; n < kMaxSteps; ++n) {
    TObject t;
    ZOL_ForceTable(L, &t, 0);
    int done = 0;
    int code = 0;
    const bool failed = RunFailing(n, [&] {
      try {
        fill(t.value.h, &done);
      } catch (int e) {
        code = e;
      }
    });
    if (failed) {
      EXPECT_EQ(1, code) << "failing allocation " << n;
    } else {
      EXPECT_EQ(kKeys, done);
    }
    // Every insert that returned is still there with its value.
    for (int i = 0; i < done; ++i) {
      const std::string k = "key" + std::to_string(i);
      TObject* a = ZOL_HashGetInt(t.value.h, i * 7);
      TObject* b = ZOL_HashGetSZString(L, t.value.h, k.c_str());
      ASSERT_TRUE(a && b) << "key " << i << " lost after failing allocation " << n;
      EXPECT_EQ(i, ZOL_AsInt(a));
      EXPECT_EQ(-i, ZOL_AsInt(b));
    }
    ZOL_FreeObjectContent(L, &t);
    ExpectBalanced("table", n);
    if (!failed) break;
  }
  EXPECT_LT(n, kMaxSteps);
  EXPECT_GT(n, 3);
}

// A value with every kind of part: texts, a nested table, a matrix and a fixed array.
void BuildRich(ZOL_State* L, TObject* v) {
  Hash* h = ZOL_ForceTable(L, v, 0);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "name"), "a text long enough to be its own buffer");
  const char16_t wide[] = u"\u4e2d\u6587 wide";
  ZOL_SetWString(L, ZOL_HashSetSZString(L, h, "wide"), wide);
  ZOL_SetBin(L, ZOL_HashSetSZString(L, h, "bin"), "\x01\x02\x03", 3);
  Hash* inner = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 1), 0);
  for (int i = 0; i < 40; ++i) ZOL_SetReal(L, ZOL_HashSetInt(L, inner, i), i * 0.5);
  TObject* m = ZOL_HashSetSZString(L, h, "matrix");
  ASSERT_EQ(1, ZOL_CreateMatrix(L, m, 3, 4, nullptr));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) ZOL_SetInt(L, ZOL_Matrix_Get2(L, m, r, c), r * 10 + c);
  const uint64_t sizes[2] = {5, 6};
  ASSERT_NE(nullptr, ZOL_CreateFixedMatrixObj(L, ZOL_HashSetSZString(L, h, "fixed"), 2, sizes, ZOL_FM_DOUBLE));
}

TEST_F(AllocSweep, DeepCopies) {
  TObject src;
  BuildRich(L, &src);
  const std::vector<unsigned char> whole = Write(&src, 0, -1, 0);
  int64_t n = 0;
  const uint64_t before = L->memory;
  for (; n < kMaxSteps; ++n) {
    TObject dst;
    int code = 0;
    const bool failed = RunFailing(n, [&] {
      try {
        ZOL_DupObject(L, &dst, &src, true);
      } catch (int e) {
        code = e;
      }
    });
    if (code == 0) {
      EXPECT_EQ(zoltest::BytesToHex(whole), zoltest::BytesToHex(Write(&dst, 0, -1, 0)))
          << "copy incomplete after failing allocation " << n;
    } else {
      // 1: out of memory; 5: a matrix or fixed array that could not be copied.
      EXPECT_TRUE(code == 1 || code == 5) << code;
      EXPECT_EQ(ZOL_TNIL, dst.tag) << "copy target touched after failing allocation " << n;
    }
    ZOL_FreeObjectContent(L, &dst);
    EXPECT_EQ(before, L->memory) << "memory counter off after failing allocation " << n;
    EXPECT_EQ(zoltest::BytesToHex(whole), zoltest::BytesToHex(Write(&src, 0, -1, 0))) << "source changed";
    if (!failed) break;
  }
  EXPECT_LT(n, kMaxSteps);
  EXPECT_GT(n, 5);
  ZOL_FreeObjectContent(L, &src);
  ExpectBalanced("deep copy", n);
}

TEST_F(AllocSweep, MatrixAndFixedArrayCreation) {
  struct Case {
    const char* what;
    bool (*make)(ZOL_State* L, TObject* v);  // false: the documented failure
  };
  const Case cases[] = {
      {"matrix", [](ZOL_State* L, TObject* v) { return ZOL_CreateMatrix(L, v, 4, 50, nullptr) == 1; }},
      {"fixed array",
       [](ZOL_State* L, TObject* v) {
         const uint64_t sizes[3] = {4, 5, 6};
         return ZOL_CreateFixedMatrixObj(L, v, 3, sizes, ZOL_FM_INT64) != nullptr;
       }},
  };
  for (const Case& c : cases) {
    TObject ref;
    ASSERT_TRUE(c.make(L, &ref));
    const std::vector<unsigned char> whole = Write(&ref, 0, -1, 0);
    ZOL_FreeObjectContent(L, &ref);
    int64_t n = 0;
    for (; n < kMaxSteps; ++n) {
      TObject v;
      bool made = false;
      int code = 0;
      const bool failed = RunFailing(n, [&] {
        try {
          made = c.make(L, &v);
        } catch (int e) {
          code = e;
        }
      });
      if (made) {
        EXPECT_EQ(zoltest::BytesToHex(whole), zoltest::BytesToHex(Write(&v, 0, -1, 0))) << c.what;
      } else {
        EXPECT_TRUE(code == 0 || code == 1) << c.what;
        EXPECT_EQ(ZOL_TNIL, v.tag) << c.what << " touched after failing allocation " << n;
      }
      ZOL_FreeObjectContent(L, &v);
      ExpectBalanced(c.what, n);
      if (!failed) break;
    }
    EXPECT_LT(n, kMaxSteps) << c.what;
  }
}

// Writing: the whole stream or none, and a write that ran out of memory
// schedules the process's exit through the sink the services install.
std::vector<int>* g_exits = nullptr;
void RecordExit(int ms) {
  if (g_exits) g_exits->push_back(ms);
}

TEST_F(AllocSweep, WritingStreamsSchedulesExitOnNoMemory) {
  TObject src;
  BuildRich(L, &src);
  struct Form {
    int packed, opts;
  };
  std::vector<int> exits;
  g_exits = &exits;
  zol_stream::SetExitSink(RecordExit);
  for (Form f : {Form{0, 0}, Form{1, 0}}) {
    const std::vector<unsigned char> whole = Write(&src, f.packed, -1, f.opts);
    ASSERT_FALSE(whole.empty());
    int64_t n = 0;
    int refused = 0;
    for (; n < kMaxSteps; ++n) {
      exits.clear();
      TStream* s = nullptr;
      const bool failed = RunFailing(n, [&] { s = ZOL_ObjToStrmEx(L, &src, f.packed, -1, f.opts); });
      if (s) {
        EXPECT_EQ(zoltest::BytesToHex(whole), zoltest::BytesToHex(s->data, s->size)) << "failing allocation " << n;
        ZOL_DelStrm(s);
        EXPECT_TRUE(exits.empty());
      } else {
        ++refused;
        EXPECT_EQ(std::vector<int>{10000}, exits) << "failing allocation " << n;
      }
      if (!failed) break;
    }
    EXPECT_LT(n, kMaxSteps);
    EXPECT_GT(refused, 0);
  }
  zol_stream::SetExitSink(nullptr);
  g_exits = nullptr;
  ZOL_FreeObjectContent(L, &src);
  ExpectBalanced("write", -1);
}

// UTF-16 through the code page to GBK escapes: a null result or the whole text.
TEST_F(AllocSweep, CodePageConversion) {
  const std::u16string w = u"\u4e2d\u6587 text \u00e9\u4e00 and more \u6c49\u5b57";
  char* ref = ZOL_EncodeESCWEx(w.c_str(), static_cast<int>(w.size()));
  ASSERT_NE(nullptr, ref);
  const std::string whole = ref;
  ZOL_Free(ref);
  int64_t n = 0;
  for (; n < kMaxSteps; ++n) {
    char* out = nullptr;
    const bool failed = RunFailing(n, [&] { out = ZOL_EncodeESCWEx(w.c_str(), static_cast<int>(w.size())); });
    if (out) {
      EXPECT_EQ(whole, out) << "failing allocation " << n;
    }
    ZOL_Free(out);
    if (!failed) break;
  }
  EXPECT_LT(n, kMaxSteps);
  EXPECT_GT(n, 0);
}

}  // namespace
