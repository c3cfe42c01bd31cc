// Reader reject paths (short, malformed and hostile input) and writer/reader round trips of
// random nested values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/value_fixture.h"

using zoltest::BytesToHex;
using zoltest::HexToBytes;
using StateTest = zoltest::StreamTest;

namespace {

// Fixture for the reject tests, extended by the round trips. Tests take Charged before an
// operation and compare it afterwards, so memory left behind by a refused or released value shows
// as a difference.
class StreamReject : public StateTest {
 protected:
  // Memory charged to the state apart from the string table. Each interned string costs its length
  // plus 37 bytes, so "text" counts 41, and each bucket 8. They are left out because interned text
  // can stay in the table after the value that brought it in is gone.
  uint64_t Charged() {
    uint64_t strings = 0;
    for (int32_t i = 0; i < L->strt.size; ++i)
      for (TInternString* s = L->strt.buckets[i]; s; s = s->next) strings += static_cast<uint64_t>(s->len) + 37;
    return L->memory - strings - 8u * static_cast<uint64_t>(L->strt.size);
  }
};

TEST_F(StreamReject, MalformedInputsFailCleanly) {
  const char* bad[] = {
      "",                                                                // nothing at all
      "00 010000",                                                       // short int
      "01 00000000000000",                                               // short real
      "14 00",                                                           // short int64
      "02 050000 00",                                                    // short length
      "02 05000000 6162",                                                // text runs past the end
      "02 ffffffff 00",                                                  // negative length
      "02 03000000 616263",                                              // no room for the terminator
      "06 02000000 61",                                                  // short interned text
      "0b ffffffff",                                                     // negative binary length
      "0b 05000000 0102",                                                // short binary
      "18 01000000 4100",                                                // short wide text
      "18 feffffff",                                                     // negative wide length
      "05",                                                              // table without count
      "05 ffffffff",                                                     // negative count
      "05 02000000 00 01000000 00 05000000",                             // fewer pairs than counted
      "05 ffffff7f 00 01000000 0a",                                      // a count the input cannot hold
      "05 01000000 00 01000000 05 01000000 00 02000000 02 05000000 61",  // nested failure
      "05 01000000 00 01000000",                                         // key without value
      "11 00000000 00000000",                                            // matrix with 0 columns
      "11 01000000 ffffffff",                                            // negative rows
      "11 ffffff7f ffffff7f",                                            // a shape the input cannot hold
      "11 02000000 00000000 00 01000000",                                // missing header value
      "11 01000000 00000000 05 00000000",                                // header value that cannot name a column
      "11 01000000 01000000 00 01000000",                                // missing cell
      "1b 00000000 00000000",                                            // 0 dimensions
      "1b 00000000 41000000",                                            // 65 dimensions
      "1b 02000000 01000000 0100000000000000 00000000",                  // element type 2
      "1b 00000000 01000000 ffffffffffffffff",                           // negative dimension
      "1b 01000000 02000000 ffffffff00000000 ffffffff00000000",          // element count overflows
      "1b 00000000 01000000 0200000000000000 01000000",                  // short elements
      "1b 00000000 02000000 0100000000000000",                           // short dimension list
      "08 07000000 6700",                                                // short graph head
      "09 01000000",                                                     // short graph group
      "85 ffffffff",                                                     // negative packed rows
      "85 ffffff7f 00000000",                                            // two billion rows without fields
      "85 ffffff7f 01000000 00 01000000 6100",                           // two billion rows from a few bytes
      "85 01000000 01000000 00 ffffffff",                                // negative field name length
      "85 01000000 01000000 02 01000000 6100 05000000 61",               // row text past the end
      "85 01000000 05000000 00 01000000 6100",                           // more fields than bytes
      "85 01000101 01000000 0b 01000000 6100",                           // 16,842,753 rows whose fields carry no cells
      "87 00 01000000",                                                  // Any record that is not a table
      "05 02000000 00 01000000 00 05000000 00 01000000 00 06000000",     // repeated key
  };
  for (const char* hex : bad) {
    logs.clear();
    // Taken before the old string is stored, so the final comparison holds only if the failed read
    // released that string as well.
    uint64_t before = Charged();
    TObject v;
    ZOL_SetString(L, &v, "previous");
    std::vector<unsigned char> bytes = HexToBytes(hex);
    // An empty vector may give a null data pointer, so the empty case passes a real pointer with
    // length 0.
    EXPECT_EQ(0, ZOL_MemToObjS(L, &v, bytes.empty() ? reinterpret_cast<const unsigned char*>("") : bytes.data(),
                               bytes.size()))
        << hex;
    EXPECT_EQ(ZOL_TNIL, v.tag) << hex;
    EXPECT_EQ(ZOL_OWN_OWNED, v.own) << hex;
    // Exactly one line is expected, even when the failure sits in a nested table.
    ASSERT_EQ(1u, logs.size()) << hex;
    EXPECT_EQ("MemToObj Error: invalid buf", logs[0]) << hex;
    EXPECT_EQ(before, Charged()) << hex;
  }
}

TEST_F(StreamReject, ShortInputAtEveryPosition) {
  // A value of every kind, cut at each position, never decodes.
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "s"), "text");
  ZOL_SetWString(L, ZOL_HashSetSZString(L, h, "w"), u"wide");
  ZOL_SetBin(L, ZOL_HashSetSZString(L, h, "b"), "\x01\x02", 2);
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 3), 0.25);
  ZOL_SetInt64(L, ZOL_HashSetInt(L, h, 4), -(int64_t(1) << 50));
  uint64_t sizes[2] = {2, 2};
  ZOL_CreateFixedMatrixObj(L, ZOL_HashSetInt(L, h, 5), 2, sizes, ZOL_FM_DOUBLE);
  ZOL_CreateMatrix(L, ZOL_HashSetInt(L, h, 6), 2, 1, nullptr);
  Hash* rows = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, 7), 4);
  for (int i = 0; i < 3; ++i)
    ZOL_SetInt(L, ZOL_HashSetSZString(L, ZOL_ForceTable(L, ZOL_HashSetInt(L, rows, i), 4), "a"), i);
  // opts 1 asks for quick arrays and packed 1 for packed tables, so the cuts cover four ways of
  // writing the same value.
  for (int opts = 0; opts <= 1; ++opts) {
    for (int packed = 0; packed <= 1; ++packed) {
      std::vector<unsigned char> bytes = Write(&t, packed, -1, opts);
      ASSERT_FALSE(bytes.empty());
      uint64_t before = Charged();
      // cut stops one short of the full size, so each prefix is incomplete, from 0 bytes up. t
      // stays alive throughout, so its memory is on both sides of the comparison.
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        TObject v;
        EXPECT_EQ(0, ZOL_MemToObjS(L, &v, bytes.data(), cut)) << "cut " << cut << " opts " << opts;
        EXPECT_EQ(before, Charged()) << "cut " << cut;
      }
      TObject v;
      EXPECT_EQ(1, ZOL_MemToObjS(L, &v, bytes.data(), bytes.size()));
      ZOL_FreeObjectContent(L, &v);
    }
  }
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StreamReject, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    std::vector<unsigned char> b;
    // One level is 10 bytes: table tag 05, count 1, then tag 00 and the integer key 0. The next
    // level is the value, and a final 0a byte serves as the innermost one.
    const unsigned char level[] = {0x05, 1, 0, 0, 0, 0x00, 0, 0, 0, 0};
    for (int i = 0; i < depth; ++i) b.insert(b.end(), level, level + sizeof level);
    b.push_back(0x0a);
    return b;
  };
  TObject v;
  std::vector<unsigned char> ok = nested(zol_stream::kMaxDepth - 1);
  EXPECT_EQ(1, ZOL_MemToObjS(L, &v, ok.data(), ok.size()));
  ZOL_FreeObjectContent(L, &v);
  std::vector<unsigned char> deep = nested(100000);  // 1 MB of nesting
  EXPECT_EQ(0, ZOL_MemToObjS(L, &v, deep.data(), deep.size()));
  EXPECT_EQ(ZOL_TNIL, v.tag);

  // Quick arrays embedding quick arrays take the deepest frames; the bound holds for them too.
  auto quickNested = [](int depth) {
    // This v shadows the TObject outside: it is the encoding built so far. It starts as the single
    // byte 0a, and each pass wraps it in one more array, from the inside out.
    std::vector<unsigned char> v{0x0a};
    for (int i = 0; i < depth; ++i) {
      // 37 is the 28 bytes of head, the second 0x90 and the 8 bytes of pair, which lie between the
      // first byte and the embedded value. On the first pass v has 1 byte, so the sixth field is
      // 38 and the finished array has 39 bytes.
      int32_t head[7] = {1, 0, 0, 0, 0, 37 + static_cast<int32_t>(v.size()), 37};
      std::vector<unsigned char> b{0x90};
      b.insert(b.end(), reinterpret_cast<unsigned char*>(head), reinterpret_cast<unsigned char*>(head) + 28);
      int32_t pair[2] = {0, static_cast<int32_t>(v.size())};
      b.push_back(0x90);
      b.insert(b.end(), reinterpret_cast<unsigned char*>(pair), reinterpret_cast<unsigned char*>(pair) + 8);
      b.insert(b.end(), v.begin(), v.end());
      v.swap(b);
    }
    return v;
  };
  std::vector<unsigned char> q = quickNested(zol_stream::kMaxDepth - 1);
  EXPECT_EQ(1, ZOL_MemToObjS(L, &v, q.data(), q.size()));
  ZOL_FreeObjectContent(L, &v);
  // One level below the limit was read, one above it is refused. A refused read leaves nil, so no
  // release follows.
  q = quickNested(zol_stream::kMaxDepth + 1);
  EXPECT_EQ(0, ZOL_MemToObjS(L, &v, q.data(), q.size()));

  // The writer refuses the same depth instead of overflowing the stack.
  TObject root;
  TObject* cur = &root;
  // Each step turns the current slot into a table and moves into its key 0, which gives a chain
  // ten levels past the limit.
  for (int i = 0; i < zol_stream::kMaxDepth + 10; ++i) cur = ZOL_HashSetInt(L, ZOL_ForceTable(L, cur, 4), 0);
  logs.clear();
  EXPECT_EQ(nullptr, ZOL_ObjToStrm(L, &root, 0, -1));
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("Error:ObjToStrm unknown err 256", logs[0]);
  ZOL_FreeObjectContent(L, &root);
}

// ---------------------------------------------------------------- round trips

class RandomValues {
 public:
  // The values depend on the seed alone, so the seed printed by a failed check is enough to make
  // the same value again.
  RandomValues(ZOL_State* L, uint32_t seed) : L_(L), rng_(seed) {}

  // Fills v with a random value. Kinds 0 to 8 are numbers, texts, binaries and nil; 9 to 12 are
  // tables, fixed arrays and matrices. Past depth 3, or with scalarsOnly, just the first nine can
  // be picked, which is what ends the recursion through Table and the matrix cells.
  void Make(TObject* v, int depth, bool scalarsOnly = false) {
    int kind = Pick(scalarsOnly || depth > 3 ? 9 : 13);
    switch (kind) {
      case 0:
        ZOL_SetInt(L_, v, static_cast<int32_t>(rng_()));
        break;
      case 1:
        // An int32 times a power of two from 2^-30 to 2^29 is exact in a double, so neither NaN
        // nor infinity turns up.
        ZOL_SetReal(L_, v, std::ldexp(static_cast<double>(static_cast<int32_t>(rng_())), Pick(60) - 30));
        break;
      case 2:
        ZOL_SetInt64(L_, v, (static_cast<int64_t>(rng_()) << 32) | rng_());
        break;
      case 3: {
        std::string s = Text();
        ZOL_SetStringEx(L_, v, s.data(), s.size());
        break;
      }
      case 4: {
        std::string s = Text();
        ZOL_SetStringIndexEx(L_, v, s.data(), s.size());
        break;
      }
      case 5: {
        std::u16string w;
        // Units run from 1 to 0xD7FF, which keeps out the terminator 0 and the surrogates that
        // start at 0xD800.
        for (int i = Pick(6); i > 0; --i) w += static_cast<char16_t>(1 + rng_() % 0xD7FF);
        ZOL_SetWStringEx(L_, v, w.data(), w.size());
        break;
      }
      case 6: {
        std::string s = Text();
        // Text yields no zero byte, so one is added: the binary is then at least 1 byte long and
        // its length cannot be found by looking for a terminator.
        s += '\0';
        ZOL_SetBin(L_, v, s.data(), s.size());
        break;
      }
      case 7:
        ZOL_FreeObjectContent(L_, v);
        break;  // nil
      case 8:
        ZOL_SetInt(L_, v, Pick(3));
        break;
      case 9:
      case 10:
        Table(v, depth);
        break;
      case 11: {
        uint64_t sizes[2] = {static_cast<uint64_t>(Pick(3)), static_cast<uint64_t>(1 + Pick(3))};
        TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L_, v, 2, sizes, Pick(2) ? ZOL_FM_INT64 : ZOL_FM_INT32);
        auto* b = static_cast<unsigned char*>(ZOL_FMGetBuffer(fm));
        for (uint64_t i = 0; i < fm->bufsize; ++i) b[i] = static_cast<unsigned char>(rng_());
        break;
      }
      default: {
        int cols = 1 + Pick(3), rows = Pick(3);
        ZOL_CreateMatrix(L_, v, cols, rows, nullptr);
        // cells holds the header row first, so filling starts at cols: with 2 columns and 2 rows
        // the loop covers 2 to 5 of 6 cells. The header keeps what ZOL_CreateMatrix put there,
        // since the reader refuses a header value that cannot name a column.
        for (int i = cols; i < (rows + 1) * cols; ++i) Make(&v->value.m->cells[i], depth + 1, true);
        break;
      }
    }
  }

  // Tables shaped to reach every writer branch: arrays, records, rows of records.
  void Table(TObject* v, int depth) {
    Hash* h = ZOL_ForceTable(L_, v, 4);
    int n = Pick(6);
    switch (Pick(4)) {
      case 0:  // array
        for (int i = 0; i < n; ++i) Make(ZOL_HashSetInt(L_, h, i), depth + 1, Pick(2));
        break;
      case 1:  // record
        for (int i = 0; i < n; ++i) Make(ZOL_HashSetSZString(L_, h, Key().c_str()), depth + 1);
        break;
      case 2: {  // rows of one shape
        std::vector<std::string> names;
        for (int i = 1 + Pick(3); i > 0; --i) names.push_back(Key());
        for (int r = 0; r < n; ++r) {
          Hash* row = ZOL_ForceTable(L_, ZOL_HashSetInt(L_, h, r), 4);
          for (auto& k : names) Make(ZOL_HashSetSZString(L_, row, k.c_str()), depth + 2, true);
        }
        break;
      }
      default:  // anything, sparse and 64-bit keys included
        for (int i = 0; i < n; ++i) {
          // An integer key is either 0 to 8 or a 32-bit draw shifted by 20, which leaves the int32
          // range from a draw of 2048 on, as 2048 << 20 is 2^31.
          TObject* slot = Pick(2) ? ZOL_HashSetSZString(L_, h, Key().c_str())
                                  : ZOL_HashSetInt64(L_, h, Pick(2) ? Pick(9) : (int64_t(rng_()) << 20));
          Make(slot, depth + 1);
        }
    }
  }

  // Rows of scalar fields: the packed form keeps them.
  void PackedRows(TObject* v) {
    Hash* h = ZOL_ForceTable(L_, v, 4);
    std::vector<std::string> names;
    for (int i = 1 + Pick(4); i > 0; --i) names.push_back(Key());
    for (int r = Pick(5); r > 0; --r) {
      // Row keys are drawn from 0 to 19, so there are gaps, and a repeated key makes fewer rows
      // than draws.
      Hash* row = ZOL_ForceTable(L_, ZOL_HashSetInt(L_, h, Pick(20)), 4);
      // About one field in four is skipped, so rows differ in their fields and the packed form has
      // to fill the gaps.
      for (auto& k : names)
        if (Pick(4)) {
          TObject* cell = ZOL_HashSetSZString(L_, row, k.c_str());
          Make(cell, 9, true);
          if (cell->tag == ZOL_TBINARY) ZOL_SetInt(L_, cell, 1);  // binaries have no packed cells
        }
    }
  }

 private:
  // Gives 0 to n - 1. n must be above 0, since it is the divisor, and the remainder is taken
  // unsigned so that large draws do not turn negative.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string Text() {
    std::string s;
    for (int i = Pick(8); i > 0; --i) s += static_cast<char>(1 + rng_() % 255);
    return s;
  }
  // There are 12 possible names, a to f with or without x, so draws repeat and a record may end up
  // with fewer fields than were drawn.
  std::string Key() { return std::string(1, static_cast<char>('a' + Pick(6))) + (Pick(2) ? "x" : ""); }

  ZOL_State* L_;
  std::mt19937 rng_;
};

bool DeepEq(ZOL_State* L, const TObject* a, const TObject* b, std::string& why);

// Compares string keys by their position in strIndex, so their order has to survive the trip, and
// integer keys by lookup, so their place in the node array may differ.
bool TableEq(ZOL_State* L, Hash* a, Hash* b, std::string& why) {
  // Equal totals and equal string counts leave equally many other keys on both sides, so looking
  // up the integer keys of a in b is enough to notice an extra one in b.
  if (ZOL_HashRawGetN(a) != ZOL_HashRawGetN(b) || a->strCount != b->strCount) {
    why = "table sizes differ";
    return false;
  }
  for (int32_t i = 0; i < a->strCount; ++i) {
    TInternString* ka = a->strIndex[i]->key.value.ts;
    TInternString* kb = b->strIndex[i]->key.value.ts;
    if (ka->len != kb->len || std::memcmp(ka->text, kb->text, static_cast<size_t>(ka->len)) != 0) {
      why = "string key order differs";
      return false;
    }
    if (!DeepEq(L, &a->strIndex[i]->val, &b->strIndex[i]->val, why)) return false;
  }
  for (int32_t i = 0; i < a->size; ++i) {
    const TObject& k = a->node[i].key;
    if (k.tag != ZOL_TINT && k.tag != ZOL_TINT64) continue;
    Node* nb = ZOL_HashNodeGet(b, &k);
    if (!nb) {
      why = "integer key missing";
      return false;
    }
    if (!DeepEq(L, &a->node[i].val, &nb->val, why)) return false;
  }
  return true;
}

// Returns true when tag and content match. On a mismatch the innermost comparison sets why, and
// the callers pass false up without changing it.
bool DeepEq(ZOL_State* L, const TObject* a, const TObject* b, std::string& why) {
  if (a->tag != b->tag) {
    why = "tags " + std::to_string(a->tag) + " and " + std::to_string(b->tag);
    return false;
  }
  switch (a->tag) {
    case ZOL_TINT:
      return a->value.i == b->value.i || (why = "int", false);
    case ZOL_TREAL:
    case ZOL_TINT64:
      // Reals are compared by their 64 bits, not as numbers: 0.0 and -0.0 would count as
      // different.
      return a->value.u64 == b->value.u64 || (why = "number", false);
    case ZOL_TSTRING:
    case ZOL_TSTRINGINDEX:
    case ZOL_TBINARY:
    case ZOL_TWSTRING: {
      int64_t na = ZOL_StringLen(a), nb = ZOL_StringLen(b);
      if (na != nb || std::memcmp(ZOL_AsString(a), ZOL_AsString(b), static_cast<size_t>(na)) != 0) {
        why = "text";
        return false;
      }
      return true;
    }
    case ZOL_THASH:
      return TableEq(L, a->value.h, b->value.h, why);
    case ZOL_TMATRIX: {
      TMatrix* ma = a->value.m;
      TMatrix* mb = b->value.m;
      if (ma->rows != mb->rows || ma->cols != mb->cols) return why = "matrix shape", false;
      // The header row counts as one more row: 2 rows of 3 columns are 9 cells.
      for (int i = 0; i < (ma->rows + 1) * ma->cols; ++i)
        if (!DeepEq(L, &ma->cells[i], &mb->cells[i], why)) return false;
      return true;
    }
    case ZOL_TFIXEDMATRIX: {
      TFixedMatrix* fa = a->value.fm;
      TFixedMatrix* fb = b->value.fm;
      if (fa->type != fb->type || fa->dims != fb->dims || fa->bufsize != fb->bufsize) return why = "fm", false;
      // Empty buffers match before memcmp is reached, which must not be given a null pointer even
      // for 0 bytes.
      return fa->bufsize == 0 || std::memcmp(ZOL_FMGetBuffer(fa), ZOL_FMGetBuffer(fb), fa->bufsize) == 0 ||
             (why = "fm bytes", false);
    }
    default:
      return true;
  }
}

class StreamRoundTrip : public StreamReject {};

TEST_F(StreamRoundTrip, RandomNestedValues) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    RandomValues gen(L, seed);
    TObject v;
    gen.Make(&v, 0);
    for (int opts = 0; opts <= 1; ++opts) {
      // Read again for each form while v is alive, so only what the value read back leaves behind
      // can shift the count.
      uint64_t before = Charged();
      std::vector<unsigned char> bytes = Write(&v, 0, -1, opts);
      TObject back;
      ASSERT_EQ(1, Read(bytes, &back)) << "seed " << seed << " opts " << opts;
      std::string why;
      EXPECT_TRUE(DeepEq(L, &v, &back, why)) << "seed " << seed << " opts " << opts << ": " << why;
      ZOL_FreeObjectContent(L, &back);
      EXPECT_EQ(before, Charged()) << "seed " << seed;
    }
    ZOL_FreeObjectContent(L, &v);
  }
}

// Compares bytes instead of calling DeepEq: v may have gaps in its row keys and rows without some
// fields, so the value read back legitimately differs from it.
TEST_F(StreamRoundTrip, RandomPackedTables) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    RandomValues gen(L, seed);
    TObject v;
    gen.PackedRows(&v);
    uint64_t before = Charged();
    std::vector<unsigned char> bytes = Write(&v, 1, -1, 0);
    ASSERT_FALSE(bytes.empty());
    // PackedRows can also give a table without rows, and that one must start with the packed tag
    // too.
    EXPECT_EQ(0x85, bytes[0]);
    TObject back;
    ASSERT_EQ(1, Read(bytes, &back)) << "seed " << seed << " " << BytesToHex(bytes);
    // Rows are renumbered and every field is present in every row, so the packed form of what
    // was read is the same again.
    EXPECT_EQ(BytesToHex(bytes), BytesToHex(Write(&back, 1, -1, 0))) << "seed " << seed;
    ZOL_FreeObjectContent(L, &back);
    EXPECT_EQ(before, Charged()) << "seed " << seed;
    ZOL_FreeObjectContent(L, &v);
  }
}

}  // namespace
