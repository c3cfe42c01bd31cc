// Whole-array operations on fixed arrays: transpose, dimension exchange,
// retype and equality against numpy (data/fixedmatrix_ops.txt from
// tools/gen_fixedmatrix_fixture.py ops), table round trips, copies between
// arrays, element-type matching and the cases that must fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/fm_copy.h"
#include "runtime/value/fm_equal.h"
#include "runtime/value/fm_match.h"
#include "runtime/value/fm_permute.h"
#include "runtime/value/fm_tables.h"
#include "runtime/value/ltable.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"
#include "support/test_data.h"

namespace {

using zoltest::RawReal;
using zoltest::RawValue;
using zoltest::ValueTest;

using zoltest::DataPath;

// Bytes per element of a type code: 4 for int32 and 8 for the others used here, double and int64.
// The tests use it to size flat buffers and to turn an element number into a byte offset, so
// element 3 of an int32 array lies at byte 12.
uint64_t ElemSize(int32_t t) { return t == ZOL_FM_INT32 ? 4 : 8; }

// Elements of fm in index order as texts (reals in %a form).
std::vector<std::string> Elements(TFixedMatrix* fm) {
  std::vector<std::string> out;
  // An array without elements has to leave here, because the loop below reads an element before it
  // asks ZOL_FMInc whether there is another.
  if (fm->bufsize == 0) return out;
  std::vector<uint64_t> idx(static_cast<size_t>(fm->dims), 0);
  // Start at the element whose indices are all zero. ZOL_FMInc then moves the indices and the
  // pointer together, so the walk follows the index order of a view as well as of a root array.
  char* p = static_cast<char*>(ZOL_FMGetBufferByDims(fm, idx.data(), 0));
  char buf[64];
  do {
    if (fm->type == ZOL_FM_DOUBLE) {
      double d;
      memcpy(&d, p, 8);
      // The %a form is exact, so two finite doubles give the same text only when they are the same
      // value, and 0.0 and -0.0 give different texts. NaN payloads are not told apart by it.
      snprintf(buf, sizeof buf, "%a", d);
      out.push_back(buf);
    } else if (fm->type == ZOL_FM_INT32) {
      int32_t x;
      memcpy(&x, p, 4);
      out.push_back(std::to_string(x));
    } else {
      int64_t x;
      memcpy(&x, p, 8);
      out.push_back(std::to_string(x));
    }
  } while (ZOL_FMInc(idx.data(), fm, &p));
  return out;
}

// Brings expected texts into the form that Elements produces. A double text such as "2.5" is
// parsed and printed again with %a, so the fixture may spell it in any way strtod reads. Integer
// texts pass through unchanged and must already look like the output of std::to_string.
std::vector<std::string> Normalise(int32_t type, std::vector<std::string> v) {
  if (type != ZOL_FM_DOUBLE) return v;
  char buf[64];
  for (auto& s : v) {
    snprintf(buf, sizeof buf, "%a", std::strtod(s.c_str(), nullptr));
    s = buf;
  }
  return v;
}

class FMOps : public ValueTest {
 protected:
  // Creates a parentless array and writes the values one after another into its buffer, the last
  // index varying fastest. The number of values is not compared with the sizes, so the caller must
  // not pass more values than the array has elements. Returns null when creation fails; otherwise
  // the caller releases the array.
  TFixedMatrix* Root(int32_t type, const std::vector<uint64_t>& sizes, const std::vector<std::string>& vals) {
    TFixedMatrix* fm =
        ZOL_CreateFixedMatrix(L, static_cast<int32_t>(sizes.size()), sizes.data(), type, nullptr, false, 0);
    if (!fm) return nullptr;
    char* p = static_cast<char*>(ZOL_FMGetBuffer(fm));
    for (size_t i = 0; i < vals.size(); ++i) {
      if (type == ZOL_FM_DOUBLE) {
        double d = std::strtod(vals[i].c_str(), nullptr);
        memcpy(p + 8 * i, &d, 8);
      } else if (type == ZOL_FM_INT32) {
        int32_t x = static_cast<int32_t>(std::stoll(vals[i]));
        memcpy(p + 4 * i, &x, 4);
      } else {
        int64_t x = std::stoll(vals[i]);
        memcpy(p + 8 * i, &x, 8);
      }
    }
    return fm;
  }
};

// Reads a count and then that many numbers: "2 3 4" gives the sizes 3 and 4. The stream is left
// just behind them, so that the next reader can go on from there.
std::vector<uint64_t> ReadSizes(std::istringstream& ss) {
  int d;
  ss >> d;
  std::vector<uint64_t> s(static_cast<size_t>(d));
  for (auto& x : s) ss >> x;
  return s;
}
// Same layout as ReadSizes, with a count in front, but the items stay texts because their type is
// known only to the caller.
std::vector<std::string> ReadValues(std::istringstream& ss) {
  size_t n;
  ss >> n;
  std::vector<std::string> v(n);
  for (auto& x : v) ss >> x;
  return v;
}

// Runs the fixture as a small script, one operation a line. An "array" line starts a case, "view"
// and "sub" lines stack views on it, the checking lines work on the newest entry, and "end"
// releases everything.
TEST_F(FMOps, WholeArrayOperationsLikeNumpy) {
  std::ifstream in(DataPath("fixedmatrix_ops.txt"));
  ASSERT_TRUE(in) << DataPath("fixedmatrix_ops.txt");
  std::string line;
  // The root array followed by the views made from it, each from the one before. The back is the
  // array the next operation uses.
  std::vector<TFixedMatrix*> chain;
  // Set by "array" lines and kept for the whole case, since reshaping and taking a part do not
  // change the element type.
  int32_t type = 0;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string op;
    ss >> op;
    SCOPED_TRACE("case " + std::to_string(cases) + ": " + line.substr(0, 60));
    if (op == "array") {
      ss >> type;
      auto sizes = ReadSizes(ss);
      auto vals = ReadValues(ss);
      TFixedMatrix* fm = Root(type, sizes, vals);
      ASSERT_NE(fm, nullptr);
      // Starts a new chain without releasing the old one, so the fixture must close the previous
      // case with "end" first.
      chain.assign(1, fm);
    } else if (op == "view") {
      auto sizes = ReadSizes(ss);
      TFixedMatrix* v = ZOL_FMReshape(L, chain.back(), sizes.data(), static_cast<int32_t>(sizes.size()));
      ASSERT_NE(v, nullptr);
      chain.push_back(v);
    } else if (op == "sub") {
      // The k leading indices select a part: with k = 1 and index 1, a 2 x 3 array gives its
      // second row of 3 elements. The part is first described as a reference and then turned into
      // an array view.
      auto lead = ReadSizes(ss);
      TFixedMatrix* cur = chain.back();
      TObject ref, out;
      int32_t k = static_cast<int32_t>(lead.size());
      ASSERT_EQ(ZOL_FMSetRef(&ref, cur, k, ZOL_FMGetOffsetByDims(cur, lead.data(), k)), 1);
      ASSERT_EQ(ZOL_FMRefToFM(L, &ref, &out), 1);
      TFixedMatrix* view = out.value.fm;
      // The view moves from the local value into the chain, which releases it at "end". Releasing
      // the value here as well would free it twice.
      chain.push_back(view);
    } else if (op == "transpose" || op == "swap") {
      int d1 = 0, d2 = 0;
      // Only "swap" lines carry two dimension numbers before the expected sizes. They must be read
      // first, or they would be taken for the sizes.
      if (op == "swap") ss >> d1 >> d2;
      auto sizes = ReadSizes(ss);
      auto want = Normalise(type, ReadValues(ss));
      TObject out;
      int r = op == "swap" ? ZOL_FMDimExchange(L, chain.back(), d1, d2, &out) : ZOL_FMTransPose(L, chain.back(), &out);
      ASSERT_EQ(r, 1);
      TFixedMatrix* res = out.value.fm;
      EXPECT_EQ(std::vector<uint64_t>(res->sizes, res->sizes + res->dims), sizes);
      EXPECT_EQ(res->type, type);
      EXPECT_EQ(Elements(res), want);
      // The result belongs to the value and is released here; the chain still holds the source for
      // the next line.
      ZOL_FreeObjectContent(L, &out);
    } else if (op == "astype") {
      // The new type must differ from the type of the array, since a retype to the same type gives
      // null and would end the test at the assertion below.
      int32_t nt;
      ss >> nt;
      auto want = Normalise(nt, ReadValues(ss));
      auto before = Elements(chain.back());
      TFixedMatrix* res = ZOL_FMRetype(L, chain.back(), nt);
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(res->parent, nullptr);
      EXPECT_EQ(Elements(res), want);
      EXPECT_EQ(Elements(chain.back()), before);  // the source is unchanged
      // The flat copy gives the same elements; a double array comes back as itself when contiguous.
      std::vector<char> flat(ZOL_FMGetElements(chain.back()) * ElemSize(nt) + 8);
      ZOL_FMCopyBuf(chain.back(), nt, flat.data());
      // The retyped array has no parent, so its buffer holds just its own elements in order and
      // can be compared in one piece.
      EXPECT_EQ(memcmp(flat.data(), ZOL_FMGetBuffer(res), res->bufsize), 0);
      // Starts at a value that is neither 0 nor 1, so the check below also shows that the call
      // wrote it.
      int owned = -1;
      double* db = ZOL_FMToDoubleBuf(chain.back(), &owned);
      ASSERT_NE(db, nullptr);
      EXPECT_EQ(owned, type == ZOL_FM_DOUBLE ? 0 : 1);
      for (uint64_t i = 0; i < ZOL_FMGetElements(chain.back()); ++i) {
        // The offset is in bytes of the source type, not of the target type or of the double
        // buffer: element 3 of an int32 array is read at 12 while its double is db[3].
        double want_d = ZOL_FMGetDouble(chain.back(), i * ElemSize(type));
        ASSERT_EQ(db[i], want_d) << i;
      }
      // With owned at 0 the buffer is not a separate allocation, and freeing it would damage the
      // source array.
      if (owned) ZOL_Free(db);
      ZOL_FreeFixedMatrix(L, res);
    } else if (op == "equal") {
      int32_t bt;
      ss >> bt;
      auto sizes = ReadSizes(ss);
      auto vals = ReadValues(ss);
      int want;
      ss >> want;
      TFixedMatrix* b = Root(bt, sizes, vals);
      ASSERT_NE(b, nullptr);
      // Asked in both directions, since the two sides may have different types and the answer must
      // not depend on which one comes first.
      EXPECT_EQ(ZOL_FMEQUFM(chain.back(), 0, 0, b, 0, 0), want);
      EXPECT_EQ(ZOL_FMEQUFM(b, 0, 0, chain.back(), 0, 0), want);
      // The same comparison through a general value. The value only carries the pointer to b,
      // which is released once, directly, below.
      TObject bo = RawValue(ZOL_TFIXEDMATRIX, 0);
      bo.value.fm = b;
      EXPECT_EQ(ZOL_FMEQU(chain.back(), 0, 0, &bo), want);
      ZOL_FreeFixedMatrix(L, b);
    } else if (op == "end") {
      // Views released from the newest: each holds its parent.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) ZOL_FreeFixedMatrix(L, *it);
      chain.clear();
      ++cases;
    }
  }
  // A readable file without a finished case would otherwise pass with nothing checked.
  EXPECT_GT(cases, 0);
}

// Nested tables of random shapes -> array -> tables give the same tables.
TEST_F(FMOps, TableRoundTripsAreIdentical) {
  // The fixed seed makes every run draw the same number sequence, so a failing round can be
  // repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    int dims = 1 + static_cast<int>(rng() % 4);
    std::vector<uint64_t> sizes(static_cast<size_t>(dims));
    // Sizes run from 1 to 4 and never reach 0, because an empty table does not compare equal to an
    // empty array. With at most 4 dimensions a round has at most 256 elements.
    for (auto& s : sizes) s = 1 + rng() % 4;
    // The three element types by code: 0 is int32, 1 is double and 20 is int64.
    int32_t type = std::vector<int32_t>{0, 1, 20}[rng() % 3];
    TObject src;
    ZOL_ForceTable(L, &src, 0);
    // Fills the table of dimension d with the keys 0 to sizes[d] - 1. The last dimension gets
    // numbers, the others get a new table that is filled by the same function, which is why it
    // needs a std::function it can call by name.
    std::function<void(Hash*, int)> fill = [&](Hash* h, int d) {
      for (uint64_t i = 0; i < sizes[d]; ++i) {
        TObject* slot = ZOL_HashSetInt(L, h, static_cast<int32_t>(i));
        if (d == dims - 1) {
          // Dividing a 32-bit integer by 8 is exact in a double, so the values have fractions but
          // lose nothing, and the comparison of their bits at the end is fair.
          if (type == ZOL_FM_DOUBLE)
            ZOL_SetReal(L, slot, static_cast<double>(static_cast<int32_t>(rng())) / 8);
          else if (type == ZOL_FM_INT32)
            ZOL_SetInt(L, slot, static_cast<int32_t>(rng()));
          else
            ZOL_SetInt64(L, slot, (static_cast<int64_t>(rng()) << 32) | rng());
        } else {
          fill(ZOL_ForceTable(L, slot, 0), d + 1);
        }
      }
    };
    fill(src.value.h, 0);
    TFixedMatrix* fm = nullptr;
    ASSERT_EQ(ZOL_HashToFixedmatrix(L, &fm, src.value.h, 0, 0, type), 1);
    ASSERT_EQ(fm->dims, dims);
    EXPECT_EQ(std::vector<uint64_t>(fm->sizes, fm->sizes + dims), sizes);
    TObject fmo = RawValue(ZOL_TFIXEDMATRIX, 0);
    fmo.value.fm = fm;
    // Compared with the source table before the way back, so a mistake in building the array is
    // not hidden by a matching mistake in reading it.
    EXPECT_EQ(ZOL_FMEQU(fm, 0, 0, &src), 1);
    TObject back;
    ZOL_ForceTable(L, &back, 0);
    ASSERT_EQ(ZOL_FixedmatrixToHash(L, fm, back.value.h, 0, 0), 1);
    // Same shape and values, tag for tag.
    std::function<void(Hash*, Hash*)> same = [&](Hash* x, Hash* y) {
      // Equal counts, together with finding each key of x in y, mean that neither table has an
      // extra key. An ASSERT leaves only the current call, so an outer level goes on after an
      // inner failure.
      ASSERT_EQ(x->used, y->used);
      for (int32_t i = 0; i < x->size; ++i) {
        Node* n = &x->node[i];
        // A nil key marks an unused node, which holds nothing to compare.
        if (n->key.tag == ZOL_TNIL) continue;
        TObject* o = ZOL_HashGetInt(y, n->key.value.i);
        ASSERT_EQ(o->tag, n->val.tag);
        // Tables are followed down. Other values are compared as the whole 64-bit field, so
        // doubles must match bit for bit.
        if (o->tag == ZOL_THASH)
          same(n->val.value.h, o->value.h);
        else
          ASSERT_EQ(+o->value.i64, +n->val.value.i64);
      }
    };
    same(src.value.h, back.value.h);
    // The appending form starts after the largest key.
    TObject app;
    // With sizes[0] = 3 the first call fills the keys 0 to 2 and the second the keys 3 to 5, which
    // gives the 6 entries checked below.
    ZOL_FMToObj(L, fm, 0, 0, &app);
    ZOL_FMToObj(L, fm, 0, 0, &app);
    EXPECT_EQ(app.value.h->used, 2 * sizes[0]);
    // Entry sizes[0] of the appended table is the array's first sub-array again.
    EXPECT_EQ(ZOL_FMEQU(fm, 1, 0, ZOL_HashGetInt64(app.value.h, static_cast<int64_t>(sizes[0]))), 1);
    // The value fmo holds fm, so the array is released through it and not a second time by itself.
    for (TObject* o : {&src, &back, &fmo, &app}) ZOL_FreeObjectContent(L, o);
  }
}

TEST_F(FMOps, PartEdgeCases) {
  // Two tables 1, 2, 3 and 4, 5, 6 make a 2 x 3 int32 array; a short second row fails after creation.
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 0);
  for (int r = 0; r < 2; ++r) {
    Hash* row = ZOL_ForceTable(L, ZOL_HashSetInt(L, h, r), 0);
    for (int c = 0; c < 3; ++c) ZOL_SetInt(L, ZOL_HashSetInt(L, row, c), r * 3 + c + 1);
  }
  TFixedMatrix* fm = nullptr;
  ASSERT_EQ(ZOL_HashToFixedmatrix(L, &fm, h, 0, 0, ZOL_FM_INT32), 1);
  EXPECT_EQ(Elements(fm), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  ZOL_FreeFixedMatrix(L, fm);
  // Removing key 2 leaves the second row with two entries, while the first row has set the
  // dimension to 3.
  TObject k2 = RawValue(ZOL_TINT, 2);
  ZOL_DeleteIndex(L, ZOL_HashGetInt(h, 1)->value.h, &k2, nullptr);
  // Cleared so that a pointer found afterwards must come from the failing call and not from the
  // array just released.
  fm = nullptr;
  EXPECT_EQ(ZOL_HashToFixedmatrix(L, &fm, h, 0, 0, ZOL_FM_INT32), 0);
  ASSERT_NE(fm, nullptr);  // left for the caller
  ZOL_FreeFixedMatrix(L, fm);

  // Keys 0, 5 and 9 into a dimension of 4: positions 0, 1, 2; position 3 kept.
  uint64_t four[] = {4};
  fm = ZOL_CreateFixedMatrix(L, 1, four, ZOL_FM_DOUBLE, nullptr, false, 0);
  // A marker in the last position, which the three table entries do not reach.
  static_cast<double*>(ZOL_FMGetBuffer(fm))[3] = 7.5;
  TObject src;
  Hash* sh = ZOL_ForceTable(L, &src, 0);
  // The keys go in as 9, 0, 5, so the result 1, 2.5, 3 shows that the positions follow the order
  // of the keys and not the order of insertion.
  ZOL_SetInt(L, ZOL_HashSetInt(L, sh, 9), 3);
  ZOL_SetInt(L, ZOL_HashSetInt(L, sh, 0), 1);
  ZOL_SetReal(L, ZOL_HashSetInt(L, sh, 5), 2.5);
  uint64_t line = 0;
  ASSERT_EQ(ZOL_FMFromHash(L, fm, 0, 0, sh, &line), 1);
  EXPECT_EQ(Elements(fm), Normalise(1, {"1", "2.5", "3", "7.5"}));
  ZOL_SetInt(L, ZOL_HashSetInt(L, sh, 10), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, sh, 11), 1);
  line = 0;
  EXPECT_EQ(ZOL_FMFromHash(L, fm, 0, 0, sh, &line), 0);  // no room for five
  ZOL_FreeFixedMatrix(L, fm);
  ZOL_FreeObjectContent(L, &src);

  // Transpose of 3 elements gives 3 x 1; of 2 x 3 x 4 gives 4 x 3 x 2 with (i, j, k) at (k, j, i).
  uint64_t s3[] = {3};
  TObject out;
  fm = ZOL_CreateFixedMatrix(L, 1, s3, ZOL_FM_INT32, nullptr, false, 0);
  ASSERT_EQ(ZOL_FMTransPose(L, fm, &out), 1);
  EXPECT_EQ(out.value.fm->dims, 2);
  EXPECT_EQ(out.value.fm->sizes[0], 3u);
  EXPECT_EQ(out.value.fm->sizes[1], 1u);
  // Exchanging a dimension with itself is refused instead of giving a copy.
  EXPECT_EQ(ZOL_FMDimExchange(L, fm, 0, 0, &out), 0);
  EXPECT_EQ(ZOL_FMDimExchange(L, fm, 0, 1, &out), 0);  // d2 = dims
  ZOL_FreeFixedMatrix(L, fm);
  uint64_t s234[] = {2, 3, 4};
  fm = ZOL_CreateFixedMatrix(L, 3, s234, ZOL_FM_INT64, nullptr, false, 0);
  int64_t* p = static_cast<int64_t*>(ZOL_FMGetBuffer(fm));
  // Each element holds its own position, so (i, j, k) contains 12i + 4j + k. For example (1, 2, 3)
  // holds 23, which must turn up at (3, 2, 1) in the transpose.
  for (int i = 0; i < 24; ++i) p[i] = i;
  ASSERT_EQ(ZOL_FMTransPose(L, fm, &out), 1);
  TFixedMatrix* tr = out.value.fm;
  ASSERT_EQ(tr->sizes[0], 4u);
  for (uint64_t i = 0; i < 2; ++i)
    for (uint64_t j = 0; j < 3; ++j)
      for (uint64_t k = 0; k < 4; ++k) {
        uint64_t at[] = {k, j, i};
        EXPECT_EQ(*static_cast<int64_t*>(ZOL_FMGetBufferByDims(tr, at, 0)), static_cast<int64_t>(i * 12 + j * 4 + k));
      }
  // Transposing into the value that holds the source.
  TObject holder = RawValue(ZOL_TFIXEDMATRIX, 0);
  holder.value.fm = fm;
  // The holder is the owner of fm, and the call replaces its content with the result. That is why
  // fm is not released by hand afterwards; tr, made earlier from the same source, is the reference
  // for the result.
  ASSERT_EQ(ZOL_FMTransPose(L, holder.value.fm, &holder), 1);
  EXPECT_EQ(ZOL_FMEQUFM(holder.value.fm, 0, 0, tr, 0, 0), 1);
  ZOL_FreeObjectContent(L, &holder);
  ZOL_FreeObjectContent(L, &out);

  // Equality across types and of NaN bit patterns.
  uint64_t s2[] = {2};
  TFixedMatrix* ai = ZOL_CreateFixedMatrix(L, 1, s2, ZOL_FM_INT32, nullptr, false, 0);
  TFixedMatrix* ad = ZOL_CreateFixedMatrix(L, 1, s2, ZOL_FM_DOUBLE, nullptr, false, 0);
  TFixedMatrix* ad2 = ZOL_CreateFixedMatrix(L, 1, s2, ZOL_FM_DOUBLE, nullptr, false, 0);
  static_cast<int32_t*>(ZOL_FMGetBuffer(ai))[0] = 1;
  static_cast<int32_t*>(ZOL_FMGetBuffer(ai))[1] = 2;
  static_cast<double*>(ZOL_FMGetBuffer(ad))[0] = 1.0;
  static_cast<double*>(ZOL_FMGetBuffer(ad))[1] = 2.0;
  // Arrays of different types are compared by numeric value, so int32 1, 2 equals double 1.0, 2.0.
  EXPECT_EQ(ZOL_FMEQUFM(ai, 0, 0, ad, 0, 0), 1);
  double nan = std::nan("");
  static_cast<double*>(ZOL_FMGetBuffer(ad))[1] = nan;
  static_cast<double*>(ZOL_FMGetBuffer(ad2))[0] = 1.0;
  static_cast<double*>(ZOL_FMGetBuffer(ad2))[1] = nan;
  EXPECT_EQ(ZOL_FMEQUFM(ad, 0, 0, ad2, 0, 0), 1);  // same bits, same type
  EXPECT_EQ(ZOL_FMEQUFM(ad, 0, 0, ai, 0, 0), 0);
  // The two zeros are equal as numbers but differ in the sign bit, which decides between arrays of
  // the same type.
  static_cast<double*>(ZOL_FMGetBuffer(ad2))[1] = -0.0;
  static_cast<double*>(ZOL_FMGetBuffer(ad))[1] = 0.0;
  EXPECT_EQ(ZOL_FMEQUFM(ad, 0, 0, ad2, 0, 0), 0);  // compared as bytes
  // Against numbers and tables.
  TObject one = RawValue(ZOL_TINT, 1), onef = RawReal(1.0);
  // One index on a one-dimensional array names a cell, here the one at offset 0 with value 1. With
  // no index, as two lines below, the whole array is meant.
  EXPECT_EQ(ZOL_FMEQU(ai, 1, 0, &one), 1);
  EXPECT_EQ(ZOL_FMEQU(ai, 1, 0, &onef), 1);
  EXPECT_EQ(ZOL_FMEQU(ai, 0, 0, &one), 0);  // not a cell
  TObject tab;
  Hash* th = ZOL_ForceTable(L, &tab, 0);
  ZOL_SetInt64(L, ZOL_HashSetInt(L, th, 0), 1);
  EXPECT_EQ(ZOL_FMEQU(ai, 0, 0, &tab), 0);  // one key against two
  ZOL_SetReal(L, ZOL_HashSetInt(L, th, 1), 2.0);
  EXPECT_EQ(ZOL_FMEQU(ai, 0, 0, &tab), 1);
  // The keys 0 and 1 still match; the additional string key alone makes the table unequal.
  ZOL_SetString(L, ZOL_HashSetSZString(L, th, "s"), "x");
  EXPECT_EQ(ZOL_FMEQU(ai, 0, 0, &tab), 0);
  ZOL_FreeObjectContent(L, &tab);
  ZOL_ForceTable(L, &tab, 0);
  uint64_t s0[] = {0};
  TFixedMatrix* empty = ZOL_CreateFixedMatrix(L, 1, s0, ZOL_FM_INT32, nullptr, false, 0);
  EXPECT_EQ(ZOL_FMEQU(empty, 0, 0, &tab), 0);  // an empty table is never equal
  ZOL_FreeObjectContent(L, &tab);
  int32_t i32 = 7;
  int64_t i64 = 7;
  double d7 = 7.0;
  EXPECT_EQ(ZOL_FMComp(0, &i32, 20, &i64), 1);
  EXPECT_EQ(ZOL_FMComp(1, &d7, 20, &i64), 1);
  // Type 2 is not an element type, so the answer is 0 even though both pointers are the same.
  EXPECT_EQ(ZOL_FMComp(2, &i32, 0, &i32), 0);
  // Single cells are compared as numbers, where NaN differs from itself, unlike the arrays with
  // equal bits above.
  EXPECT_EQ(ZOL_FMComp(1, &nan, 1, &nan), 0);
  // Retype to the own type or to type 2: null.
  EXPECT_EQ(ZOL_FMRetype(L, ai, ZOL_FM_INT32), nullptr);
  EXPECT_EQ(ZOL_FMRetype(L, ai, 2), nullptr);
  for (TFixedMatrix* f : {ai, ad, ad2, empty}) ZOL_FreeFixedMatrix(L, f);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(FMOps, CopiesBetweenArrays) {
  // A 2 x 3 source into a 3 x 4 double destination: the first lines, the rest kept.
  uint64_t s23[] = {2, 3}, s34[] = {3, 4};
  TFixedMatrix* src = ZOL_CreateFixedMatrix(L, 2, s23, ZOL_FM_INT32, nullptr, false, 0);
  TFixedMatrix* dst = ZOL_CreateFixedMatrix(L, 2, s34, ZOL_FM_DOUBLE, nullptr, false, 0);
  for (int i = 0; i < 6; ++i) static_cast<int32_t*>(ZOL_FMGetBuffer(src))[i] = i + 1;
  double nine = 9;
  // Fills the destination with a value the source does not contain, so every position the copy
  // leaves alone can be recognised.
  ZOL_FMFillValue(dst, 0, 0, &nine, ZOL_TREAL);
  // The line counters of destination and source are passed by address and set back to 0 before
  // each copy.
  uint64_t dl = 0, sl = 0;
  ASSERT_EQ(ZOL_FMToFM(L, dst, src, 0, 0, 0, 0, &dl, &sl), 1);
  EXPECT_EQ(Elements(dst), Normalise(1, {"1", "2", "3", "9", "4", "5", "6", "9", "9", "9", "9", "9"}));
  // A source line longer than the destination line fails.
  dl = sl = 0;
  EXPECT_EQ(ZOL_FMToFM(L, src, dst, 0, 0, 0, 0, &dl, &sl), 0);
  // A cell fills a whole line; dimension counts must agree otherwise.
  dl = sl = 0;
  ASSERT_EQ(ZOL_FMToFM(L, dst, src, 1, 2, ZOL_FMGetOffset(dst, 0, 2), 5 * 4, &dl, &sl), 1);
  EXPECT_EQ(Elements(dst)[8], Normalise(1, {"6"})[0]);
  EXPECT_EQ(Elements(dst)[11], Normalise(1, {"6"})[0]);
  dl = sl = 0;
  // With one index fixed the destination has one dimension left, while the source still has two.
  EXPECT_EQ(ZOL_FMToFM(L, dst, src, 1, 0, 0, 0, &dl, &sl), 0);
  // Run copies and fills between element types.
  int64_t big[] = {(1ll << 32) + 5, -1};
  int32_t low[2];
  // Narrowing keeps the low 32 bits: 2^32 + 5 becomes 5 and -1 stays -1.
  ZOL_FMCopyValue(low, ZOL_FM_INT32, big, ZOL_FM_INT64, 2, false);
  EXPECT_EQ(low[0], 5);
  EXPECT_EQ(low[1], -1);
  double ds[] = {-2.9, 3.9};
  int64_t tr[2];
  // Doubles are cut towards zero, not rounded: -2.9 gives -2 and 3.9 gives 3.
  ZOL_FMCopyValue(tr, ZOL_FM_INT64, ds, ZOL_FM_DOUBLE, 2, false);
  EXPECT_EQ(tr[0], -2);
  EXPECT_EQ(tr[1], 3);
  int32_t fills[3];
  // The last argument set to true repeats the one source element 3.9 over all three places, each
  // holding 3.
  ZOL_FMCopyValue(fills, ZOL_FM_INT32, &ds[1], ZOL_FM_DOUBLE, 3, true);
  EXPECT_EQ(fills[2], 3);
  // Duplicating a view copies its elements only.
  TObject ref, view;
  ZOL_FMSetRef(&ref, dst, 1, ZOL_FMGetOffset(dst, 0, 1));
  ASSERT_EQ(ZOL_FMRefToFM(L, &ref, &view), 1);
  uint64_t s4[] = {4};
  TFixedMatrix* copy = ZOL_CreateFixedMatrix(L, 1, s4, ZOL_FM_DOUBLE, nullptr, false, 0);
  ASSERT_EQ(ZOL_DupFixedMatrix(L, copy, view.value.fm), copy);
  EXPECT_EQ(Elements(copy), Normalise(1, {"4", "5", "6", "9"}));
  // The array dst is released here while the view still refers to it, and the view itself goes
  // last.
  for (TFixedMatrix* f : {copy, src, dst}) ZOL_FreeFixedMatrix(L, f);
  ZOL_FreeObjectContent(L, &view);
}

TEST_F(FMOps, ElementTypeMatching) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, h, 0), 1);
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 1), 2.5);
  ZOL_SetInt64(L, ZOL_HashSetInt(L, h, 2), 3);
  // The type is both input and result: it enters as the type found so far and is widened by each
  // value. The real 2.5 makes it double, and the int64 after it does not take that back; with the
  // last argument true the same table gives int64.
  int32_t type = 0;
  EXPECT_EQ(ZOL_FMGetTableCellMatchType(&t, &type, false), 1);
  EXPECT_EQ(type, 1);
  type = 0;
  EXPECT_EQ(ZOL_FMGetTableCellMatchType(&t, &type, true), 1);
  EXPECT_EQ(type, 20);
  TObject s;
  Hash* sh = ZOL_ForceTable(L, &s, 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, sh, 0), 1);
  ZOL_SetString(L, ZOL_HashSetInt(L, sh, 1), "x");
  type = 0;
  EXPECT_EQ(ZOL_FMGetTableCellMatchType(&s, &type, false), 0);
  // Single values with the type they start from. An int64 widens int32 to int64 but leaves double
  // alone, nil changes nothing, and a real turns int64 into double. With intResult an int turns a
  // running double into int64, while a running int32 stays.
  struct Case {
    TObject v;
    int32_t start;
    bool intResult;
    int32_t want;
  } cases[] = {
      {RawValue(ZOL_TINT64, 5), 0, false, 20}, {RawValue(ZOL_TINT64, 5), 1, false, 1},
      {RawValue(ZOL_TNIL, 0), 20, false, 20},  {RawReal(1.5), 20, false, 1},
      {RawValue(ZOL_TINT, 1), 1, true, 20},    {RawValue(ZOL_TINT, 1), 0, true, 0},
  };
  for (auto& c : cases) {
    type = c.start;
    EXPECT_EQ(ZOL_FMGetTableCellMatchType(&c.v, &type, c.intResult), 1);
    EXPECT_EQ(type, c.want) << int(c.v.tag) << " from " << c.start;
  }
  // Fixed arrays: a running int32 takes their type; int64 with a double array becomes double.
  uint64_t s1[] = {1};
  TObject fmo = RawValue(ZOL_TFIXEDMATRIX, 0);
  fmo.value.fm = ZOL_CreateFixedMatrix(L, 1, s1, ZOL_FM_DOUBLE, nullptr, false, 0);
  type = 20;
  EXPECT_EQ(ZOL_FMGetTableCellMatchType(&fmo, &type, false), 1);
  EXPECT_EQ(type, 1);
  // Matched creation by operation code.
  int ok = -1;
  // The operands are the same for the codes 19 and 94, yet the results are int32 and int64: here
  // the code decides the type, not the double array or the real in the table.
  TFixedMatrix* m = ZOL_FMCreateMatchedFixedMatrix(L, 19, fmo.value.fm, &t, &ok);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(m->type, 0);
  ZOL_FreeFixedMatrix(L, m);
  m = ZOL_FMCreateMatchedFixedMatrix(L, 94, fmo.value.fm, &t, &ok);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 20);
  ZOL_FreeFixedMatrix(L, m);
  // A double template stops at once; an int32 one reaches the text.
  m = ZOL_FMCreateMatchedFixedMatrix(L, 1, fmo.value.fm, &s, &ok);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 1);
  ZOL_FreeFixedMatrix(L, m);
  TFixedMatrix* it = ZOL_CreateFixedMatrix(L, 1, s1, ZOL_FM_INT32, nullptr, false, 0);
  m = ZOL_FMCreateMatchedFixedMatrix(L, 1, it, &s, &ok);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(ok, 0);
  ZOL_FreeFixedMatrix(L, it);
  // Largest array among operands.
  uint64_t s23[] = {2, 3}, s2[] = {2}, s3[] = {3};
  TObject ops[4];
  ops[0] = RawValue(ZOL_TINT, 0);  // skipped: scanning starts after first
  ops[1] = RawValue(ZOL_TFIXEDMATRIX, 0);
  ops[1].value.fm = ZOL_CreateFixedMatrix(L, 1, s2, ZOL_FM_INT32, nullptr, false, 0);
  ops[2] = RawValue(ZOL_TFIXEDMATRIX, 0);
  ops[2].value.fm = ZOL_CreateFixedMatrix(L, 2, s23, ZOL_FM_INT32, nullptr, false, 0);
  ops[3] = RawReal(4.5);
  TObject outs[4];
  TFixedMatrix* maxFm = nullptr;
  EXPECT_EQ(ZOL_FMGetMaxDims(ops, 0, 4, &maxFm, outs), 1);
  // The 2 x 3 array wins with more dimensions, and the array of 2 is accepted beside it because
  // its size equals the leading 2.
  EXPECT_EQ(maxFm, static_cast<TFixedMatrix*>(ops[2].value.fm));
  EXPECT_EQ(outs[1].tag, ZOL_TFMREF);
  // The unary plus hands the macro a copy of the field, because the macro would otherwise bind a
  // reference to it.
  EXPECT_EQ(+outs[3].value.d, 4.5);
  TFixedMatrix* other = ZOL_CreateFixedMatrix(L, 1, s3, ZOL_FM_INT32, nullptr, false, 0);
  TObject bad[2] = {RawValue(ZOL_TNIL, 0), RawValue(ZOL_TFIXEDMATRIX, 0)};
  bad[1].value.fm = other;
  // The pointer maxFm still names the 2 x 3 array from the call above. The array of 3 matches its
  // last dimension but not its first, and that is not enough.
  EXPECT_EQ(ZOL_FMGetMaxDims(bad, 0, 2, &maxFm, outs), 0);  // 3 against 2
  // With first at -1 the scan begins at index 0, so the table itself is looked at.
  EXPECT_EQ(ZOL_FMGetMaxDims(&t, -1, 1, &maxFm, outs), 0);  // a table
  EXPECT_EQ(EncodeObject(&t, outs), 0);
  for (TObject* o : {&t, &s, &fmo, &ops[1], &ops[2], &bad[1]}) ZOL_FreeObjectContent(L, o);
}

// A table that holds itself: the guarded walks fail cleanly, nothing leaks.
TEST_F(FMOps, TableHoldingItselfFailsCleanly) {
  TObject t;
  Hash* h = ZOL_ForceTable(L, &t, 0);
  // The slot pointer is used again at the end to cut the loop; it stays usable because no key is
  // added to this table in between.
  TObject* self = ZOL_HashSetInt(L, h, 0);
  *self = RawValue(ZOL_THASH, 0, 0, ZOL_OWN_BORROWED);
  // The slot is marked as borrowed, so the table does not count as an owner of itself.
  self->value.h = h;
  TFixedMatrix* fm = nullptr;
  EXPECT_EQ(ZOL_HashToFixedmatrix(L, &fm, h, 0, 0, ZOL_FM_DOUBLE), 0);
  EXPECT_EQ(fm, nullptr);
  int32_t type = 0;
  EXPECT_EQ(ZOL_FMGetTableCellMatchType(&t, &type, false), 0);
  // Complete arrays nested 65 deep: more than 64 dimensions gives 0.
  TObject deep;
  Hash* cur = ZOL_ForceTable(L, &deep, 0);
  // With the outer table this makes 66 levels, each holding one entry. The shape is regular, so
  // the depth alone is the reason for the failure.
  for (int i = 0; i < 65; ++i) cur = ZOL_ForceTable(L, ZOL_HashSetInt(L, cur, 0), 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, cur, 0), 1);
  EXPECT_EQ(ZOL_HashToFixedmatrix(L, &fm, deep.value.h, 0, 0, ZOL_FM_DOUBLE), 0);
  EXPECT_EQ(fm, nullptr);
  *self = RawValue(ZOL_TNIL, 0);
  // The slot was set to nil first, so the release meets an ordinary table and not a loop.
  ZOL_FreeObjectContent(L, &t);
  ZOL_FreeObjectContent(L, &deep);
}

}  // namespace
