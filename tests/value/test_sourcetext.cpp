// Source-text form of values, escapes, display texts, form encoding, home paths.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/FloatFmt.h"
#include "runtime/text/format_settings.h"
#include "runtime/text/textcodec.h"
#include "runtime/base/alloc.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "runtime/value/zoltext.h"
#include "support/value_fixture.h"

namespace {

// Turns a slot that shares another value's table or matrix into an owned nil, so the container can
// later be released without reaching the shared content. A slot that owns its content is left as
// it is, since dropping its pointer here would lose that content.
void Unborrow(TObject* slot) {
  if (slot->own == ZOL_OWN_BORROWED) {
    slot->tag = ZOL_TNIL;
    slot->value.h = nullptr;
    slot->own = ZOL_OWN_OWNED;
  }
}

// Copies a text handed out by the runtime and frees the original with ZOL_Free. A null result,
// which is how a failed conversion reports itself, becomes "<null>": the comparison then fails
// readably instead of building a std::string from a null pointer.
std::string Take(char* p) {
  if (!p) return "<null>";
  std::string s(p);
  ZOL_Free(p);
  return s;
}

// Fixture that owns the values a test makes. Each is allocated on its own, so the pointers a test
// holds stay good while the vector grows.
class SourceText : public zoltest::ValueTest {
 protected:
  // The values go first and the base class last, because releasing content still needs L. Release
  // runs in order of creation, so a test that shares content between values has to clear the
  // borrowed slots, or release the dependent value, before it ends.
  void TearDown() override {
    for (TObject* v : values) {
      ZOL_FreeObjectContent(L, v);
      delete v;
    }
    ValueTest::TearDown();
  }
  TObject* New() {
    values.push_back(new TObject());
    return values.back();
  }
  // With digits at -1 no count of decimals is asked for: 1.0 / 3 comes out with fifteen 3s. With
  // arrayWord false the outermost table is written without the word "array", as nested tables are.
  std::string Src(TObject* v, bool arrayWord = true, int digits = -1) {
    return Take(ZOL_ObjToStrEx(L, v, arrayWord, digits));
  }
  std::string Display(TObject* v, int digits = -1) { return Take(Vq_ConvertObjToStr(v, digits)); }
  // A table value holding the integers given under 0..n-1.
  TObject* IntArray(std::initializer_list<int> items) {
    // An empty list still yields an empty table rather than nil, because ZOL_ForceTable runs
    // before the loop.
    TObject* t = New();
    ZOL_ForceTable(L, t, 0);
    int k = 0;
    for (int x : items) ZOL_SetInt(L, ZOL_HashSetInt(L, t->value.h, k++), x);
    return t;
  }

  std::vector<TObject*> values;
};

// Each row fills a fresh value and compares its source text. The text keeps the type readable: an
// int64 5 is "5L" and a whole real is "3.0", so neither can be taken for the int 5 or 3.
TEST_F(SourceText, Scalars) {
  struct Case {
    const char* name;
    void (*make)(ZOL_State*, TObject*);
    int digits;
    const char* text;
  };
  // Rounding here takes decimal halves away from zero: 1.005 at 2 digits gives 1.01, although the
  // nearest double lies slightly below 1.005, and 2.5 at 0 digits gives "3.0", still marked as a
  // real. The bytes 95 5c form one GBK character, so its second byte is not escaped as a
  // backslash.
  const Case cases[] = {
      {"int", [](ZOL_State* L, TObject* o) { ZOL_SetInt(L, o, -5); }, -1, "-5"},
      {"int64", [](ZOL_State* L, TObject* o) { ZOL_SetInt64(L, o, 5); }, -1, "5L"},
      {"int64 min", [](ZOL_State* L, TObject* o) { ZOL_SetInt64(L, o, INT64_MIN); }, -1, "-9223372036854775808L"},
      {"nil", [](ZOL_State*, TObject*) {}, -1, "NIL"},
      {"real 3", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 3.0); }, -1, "3.0"},
      {"real 2.5", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 2.5); }, -1, "2.5"},
      {"real -0", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, -0.0); }, -1, "-0.0"},
      {"real E", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 1e20); }, -1, "1E20"},
      {"real small", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 1.5e-7); }, -1, "1.5E-7"},
      {"real third", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 1.0 / 3); }, -1, "0.333333333333333"},
      {"real digits", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 3.14159); }, 2, "3.14"},
      {"whole real kept", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 3.0); }, 2, "3.0"},
      {"half away", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 1.005); }, 2, "1.01"},
      {"digits 0", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 2.5); }, 0, "3.0"},
      {"huge digits", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, 0.1); }, 400, "0.1"},
      {"nan", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, std::nan("")); }, -1, "NAN"},
      {"inf", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, HUGE_VAL); }, -1, "INF"},
      {"-inf", [](ZOL_State* L, TObject* o) { ZOL_SetReal(L, o, -HUGE_VAL); }, -1, "-INF"},
      {"string quote", [](ZOL_State* L, TObject* o) { ZOL_SetString(L, o, "a\"b"); }, -1, "\"a\\\"b\""},
      {"string escapes", [](ZOL_State* L, TObject* o) { ZOL_SetStringEx(L, o, "\t\n\r\0\\'\x1b", 7); }, -1,
       "\"\\t\\n\\r\\0\\\\\\'\\x1b\""},
      {"string GBK trail backslash", [](ZOL_State* L, TObject* o) { ZOL_SetString(L, o, "\x95\x5c"); }, -1,
       "\"\x95\x5c\""},
      {"unmeasured string",
       [](ZOL_State* L, TObject* o) {
         ZOL_SetString(L, o, "xy");
         // For a string, aux holds the length plus the terminator. Zero means it was not measured,
         // so the writer has to find the end of the text itself.
         o->aux = 0;
       },
       -1, "\"xy\""},
      {"interned", [](ZOL_State* L, TObject* o) { ZOL_SetStringIndex(L, o, "k\""); }, -1, "\"k\\\"\""},
      {"binary", [](ZOL_State* L, TObject* o) { ZOL_SetBin(L, o, "A\0B", 3); }, -1, "binary(\"A\\0B\")"},
      {"empty binary", [](ZOL_State* L, TObject* o) { ZOL_SetBin(L, o, "", 0); }, -1, "binary(\"\")"},
      {"wide", [](ZOL_State* L, TObject* o) { ZOL_SetWString(L, o, u"\u4e2d\n"); }, -1, "L\"\xd6\xd0\\n\""},
      {"empty wide", [](ZOL_State* L, TObject* o) { ZOL_SetWString(L, o, u""); }, -1, "L\"\""},
  };
  for (const auto& c : cases) {
    TObject* v = New();
    c.make(L, v);
    EXPECT_EQ(Src(v, true, c.digits), c.text) << c.name;
    // Puts back the count that the "unmeasured string" row cleared, 3 for "xy", so TearDown
    // releases the value in its usual form.
    if (v->tag == ZOL_TSTRING && v->aux == 0) v->aux = static_cast<int64_t>(std::strlen(v->value.s)) + 1;
  }
}

// These kinds have no source form. The writer gives a quoted "N/A", which is itself a valid string
// literal, so the text around it stays well formed.
TEST_F(SourceText, OtherKindsAreNA) {
  for (uint8_t tag : {ZOL_TFUNCTION, ZOL_TTAG3, ZOL_TGRIDCOMPUTE, ZOL_TCFUNCTION, ZOL_TWEAKPTR, ZOL_TFMREF}) {
    TObject v;
    v.tag = tag;
    // Only the tag is set and there is no object behind it. The value is therefore marked borrowed
    // here and made nil again before it goes out of scope.
    v.own = ZOL_OWN_BORROWED;
    EXPECT_EQ(Src(&v), "\"N/A\"") << int(tag);
    v.tag = ZOL_TNIL;
  }
}

// A table's text starts with a line break, then the word array if asked for. Integer keys are left
// out only when they form the run 0..n-1; otherwise the reader could not tell which keys were
// meant.
TEST_F(SourceText, Tables) {
  EXPECT_EQ(Src(IntArray({1, 2, 3})), "\r\narray(1,2,3)");
  EXPECT_EQ(Src(IntArray({1, 2, 3}), false), "\r\n(1,2,3)");
  EXPECT_EQ(Src(IntArray({})), "\r\narray()");
  EXPECT_EQ(Src(IntArray({}), false), "\r\n()");

  // Keys 1 and 2 (no key 0) are written with their keys.
  TObject* t = New();
  ZOL_ForceTable(L, t, 0);
  ZOL_SetString(L, ZOL_HashSetInt(L, t->value.h, 1), "x");
  ZOL_SetInt(L, ZOL_HashSetInt(L, t->value.h, 2), 7);
  EXPECT_EQ(Src(t), "\r\narray(1:\"x\",2:7)");

  // String keys in insertion order; a nested table on its own line without the array word.
  TObject* r = New();
  ZOL_ForceTable(L, r, 0);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, r->value.h, "b"), 1);
  TObject* inner = ZOL_HashSetSZString(L, r->value.h, "a");
  ZOL_ForceTable(L, inner, 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, inner->value.h, 0), 1);
  ZOL_SetInt(L, ZOL_HashSetInt(L, inner->value.h, 1), 2);
  EXPECT_EQ(Src(r), "\r\narray(\"b\":1,\"a\":\r\n(1,2))");
  // Writing the bare Hash must give the same text as writing the value that holds it.
  EXPECT_EQ(Take(ZOL_HashToStr(L, r->value.h, true)), "\r\narray(\"b\":1,\"a\":\r\n(1,2))");

  // Integer run 0..n-1 first, then the string keys.
  TObject* m = IntArray({4, 5});
  ZOL_SetReal(L, ZOL_HashSetSZString(L, m->value.h, "x"), 0.5);
  EXPECT_EQ(Src(m), "\r\narray(4,5,\"x\":0.5)");

  // A 64-bit key and a negative key break the run: every integer key is written.
  TObject* w = New();
  ZOL_ForceTable(L, w, 0);
  // The key is 2^40 = 1099511627776. It is written with the L suffix, as an int64 value would be.
  ZOL_SetInt(L, ZOL_HashSetInt64(L, w->value.h, int64_t(1) << 40), 1);
  std::string text = Src(w);
  EXPECT_EQ(text, "\r\narray(1099511627776L:1)");
  TObject* neg = New();
  ZOL_ForceTable(L, neg, 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, neg->value.h, -1), 1);
  EXPECT_EQ(Src(neg), "\r\narray(-1:1)");
}

// A cycle has no finite text, so the conversion must return null, whether the table holds itself
// directly or through another table.
TEST_F(SourceText, TableThatContainsItselfFails) {
  TObject* t = New();
  ZOL_ForceTable(L, t, 0);
  ZOL_SetInt(L, ZOL_HashSetInt(L, t->value.h, 0), 1);
  TObject* self = ZOL_HashSetSZString(L, t->value.h, "me");
  self->tag = ZOL_THASH;
  self->value.h = t->value.h;
  // The link back is borrowed, so the cycle exists for the writer but adds no second owner of the
  // table.
  self->own = ZOL_OWN_BORROWED;
  EXPECT_EQ(ZOL_ObjToStr(L, t, true), nullptr);
  EXPECT_EQ(ZOL_HashToStr(L, t->value.h, true), nullptr);
  // The cycle is undone by hand before the slot is used again, which leaves an ordinary nil under
  // "me".
  self->tag = ZOL_TNIL;
  self->value.h = nullptr;
  self->own = ZOL_OWN_OWNED;
  // Indirect: a -> b -> a.
  TObject* b = ZOL_HashSetSZString(L, t->value.h, "me");
  // The key "me" exists already; its slot now owns a new table b, and b's key 0 will lead back to
  // t.
  ZOL_ForceTable(L, b, 0);
  TObject* back = ZOL_HashSetInt(L, b->value.h, 0);
  back->tag = ZOL_THASH;
  back->value.h = t->value.h;
  back->own = ZOL_OWN_BORROWED;
  EXPECT_EQ(ZOL_ObjToStr(L, t, true), nullptr);
  back->tag = ZOL_TNIL;
  back->value.h = nullptr;
  back->own = ZOL_OWN_OWNED;
  // Without the cycle it writes again, and the same table twice side by side is fine.
  TObject* twice = New();
  ZOL_ForceTable(L, twice, 0);
  // Both slots show b, which t owns. Meeting a table twice is no cycle: what counts is whether it
  // is still being written when it is met again, so the check must forget a table once its text is
  // finished.
  for (int k = 0; k < 2; ++k) {
    TObject* slot = ZOL_HashSetInt(L, twice->value.h, k);
    slot->tag = ZOL_THASH;
    slot->value.h = b->value.h;
    slot->own = ZOL_OWN_BORROWED;
  }
  EXPECT_EQ(Src(twice), "\r\narray(\r\n(NIL),\r\n(NIL))");
  // Makes the shared slots nil so that releasing this table does not touch b, which t still owns.
  for (int k = 0; k < 2; ++k) ZOL_HashGetInt(twice->value.h, k)->tag = ZOL_TNIL;
  EXPECT_EQ(Src(t), "\r\narray(1,\"me\":\r\n(NIL))");
}

// The same cycle check has to cover matrix cells and the tables inside a graph, not just plain
// tables.
TEST_F(SourceText, MatrixOrGraphThatContainsItselfFails) {
  TObject* m = New();
  ASSERT_EQ(ZOL_CreateMatrix(L, m, 1, 1, nullptr), 1);
  TObject* cell = ZOL_Matrix_Get2(L, m, 0, 0);
  ASSERT_NE(cell, nullptr);
  cell->tag = ZOL_TMATRIX;
  cell->value.m = m->value.m;
  cell->own = ZOL_OWN_BORROWED;
  EXPECT_EQ(ZOL_ObjToStr(L, m, true), nullptr);
  Unborrow(cell);
  // The cell is nil once the link is gone. A matrix made without heads numbers its columns, so one
  // column gives array(0).
  EXPECT_EQ(Src(m), "CreateMatrix(1,1,array(0),\r\nNIL)");

  // A graph stored in its own second table.
  TObject* g = New();
  ZOL_EncodeGraph(L, g, 1, "g", nullptr, nullptr);
  Hash *second = nullptr, *first = nullptr;
  ZOL_GetGraph(g, &second, &first, nullptr, nullptr);
  // The graph was encoded with null tables, yet it holds tables of its own; the slot below is
  // added to one of them.
  ASSERT_NE(second, nullptr);
  TObject* slot = ZOL_HashSetInt(L, second, 0);
  *slot = *g;
  // The assignment copied g's pointer into the slot. Marking the copy borrowed keeps g the sole
  // owner.
  slot->own = ZOL_OWN_BORROWED;
  EXPECT_EQ(ZOL_ObjToStr(L, g, true), nullptr);
  Unborrow(slot);
  // Unborrow empties the slot but does not remove key 0, so the second table now reads array(NIL)
  // while the first is still array().
  EXPECT_EQ(Src(g), "encodeGraph(1,\"g\",\r\narray(NIL),\r\narray())");
}

// 3000 levels are deeper than the writer accepts, and it must answer null instead of exhausting
// the stack. TearDown then releases the same chain, so release has to cope with a depth that the
// text refuses.
TEST_F(SourceText, DeepNestingFailsCleanly) {
  TObject* root = New();
  ZOL_ForceTable(L, root, 0);
  TObject* cur = root;
  for (int i = 0; i < 3000; ++i) {
    TObject* next = ZOL_HashSetInt(L, cur->value.h, 0);
    ZOL_ForceTable(L, next, 0);
    cur = next;
  }
  EXPECT_EQ(ZOL_ObjToStr(L, root, true), nullptr);
  // A thread's guard is left clean after the failure.
  EXPECT_EQ(Src(IntArray({1})), "\r\narray(1)");
}

TEST_F(SourceText, StreamSizeLimitEndsTheText) {
  // Tables sharing a sub-table double the text at every level: 2^40 copies.
  TObject* leaf = IntArray({1, 2, 3});
  TObject* level = leaf;
  for (int i = 0; i < 40; ++i) {
    TObject* up = New();
    ZOL_ForceTable(L, up, 0);
    for (int k = 0; k < 2; ++k) {
      TObject* slot = ZOL_HashSetInt(L, up->value.h, k);
      slot->tag = ZOL_THASH;
      slot->value.h = level->value.h;
      // Borrowed slots keep the levels cheap: 40 small tables stand for the huge text, and each
      // table has a single owner in values.
      slot->own = ZOL_OWN_BORROWED;
    }
    level = up;
  }
  // The limit is set without a state argument, so it would outlast this test; the old value is
  // kept to be put back.
  const int64_t saved = ZOL_GetMaxStreamSize();
  ZOL_SetMaxStreamSize(1 << 20);
  EXPECT_EQ(ZOL_ObjToStr(L, level, true), nullptr);
  TObject* big = New();
  // A single string of 2097152 characters, twice the limit of 1048576, checks that the limit also
  // holds for one long piece and not just for many small ones.
  std::string text(2 << 20, 'a');
  ZOL_SetString(L, big, text.c_str());
  EXPECT_EQ(ZOL_ObjToStr(L, big, true), nullptr);
  // The limit must be restored before the next check, which writes the same string in full:
  // 2097152 characters plus the two quotes.
  ZOL_SetMaxStreamSize(saved);
  EXPECT_EQ(Src(big).size(), text.size() + 2);
  // The shared slots are borrowed; the owners release the tables.
  for (TObject* v : values)
    if (v != leaf && v != big && v->tag == ZOL_THASH)
      for (int k = 0; k < 2; ++k)
        if (TObject* slot = ZOL_HashGetInt(v->value.h, k)) Unborrow(slot);
}

// A value read back from the cache is a reference with its own tag. Both text forms must look
// through it and show the table it stands for, not the reference.
TEST_F(SourceText, GlobalCacheReferenceShowsItsValue) {
  TObject* t = IntArray({1, 2});
  ASSERT_EQ(ZOL_SetGlobalCache(L, nullptr, "zol_sourcetext_t", t, 0), 1);
  TObject* ref = New();
  ASSERT_EQ(ZOL_GetGlobalCache(L, nullptr, "zol_sourcetext_t", ref, 0), 1);
  ASSERT_EQ(ref->tag, ZOL_TGLOBALCACHE);
  EXPECT_EQ(Src(ref), "\r\narray(1,2)");
  EXPECT_EQ(Display(ref), "<ARRAY[2]>");
  // The reference is given up before the cache entry is cleared with a null value, so nothing in
  // this test still points to the entry by then.
  ZOL_FreeObjectContent(L, ref);
  ZOL_SetGlobalCache(L, nullptr, "zol_sourcetext_t", nullptr, 0);
}

TEST_F(SourceText, Matrix) {
  TObject* heads = New();
  ZOL_ForceTable(L, heads, 0);
  ZOL_SetString(L, ZOL_HashSetInt(L, heads->value.h, 0), "x");
  ZOL_SetString(L, ZOL_HashSetInt(L, heads->value.h, 1), "y");
  TObject* m = New();
  // ZOL_CreateMatrix takes columns before rows, while ZOL_Matrix_Get2 takes the row first. This is
  // two columns by one row; the source text keeps the creation order (2,1) and the display text
  // shows rows first, [1,2].
  ASSERT_EQ(ZOL_CreateMatrix(L, m, 2, 1, heads->value.h), 1);
  ZOL_SetInt(L, ZOL_Matrix_Get2(L, m, 0, 0), 1);
  ZOL_SetInt(L, ZOL_Matrix_Get2(L, m, 0, 1), 2);
  EXPECT_EQ(Src(m), "CreateMatrix(2,1,array(\"x\",\"y\"),\r\n1,2)");
  TObject* empty = New();
  ASSERT_EQ(ZOL_CreateMatrix(L, empty, 2, 0, nullptr), 1);
  // Without rows the text ends after the heads: no line break and no cells follow.
  EXPECT_EQ(Src(empty), "CreateMatrix(2,0,array(0,1))");
  EXPECT_EQ(Display(m), "<Matrix[1,2]>");
}

TEST_F(SourceText, FixedArrays) {
  TObject* a = New();
  const uint64_t s22[] = {2, 2};
  ASSERT_NE(ZOL_CreateFixedMatrixObj(L, a, 2, s22, ZOL_FM_INT32), nullptr);
  int32_t* p = static_cast<int32_t*>(ZOL_FMGetBuffer(a->value.fm));
  // The buffer is filled row by row, so 1, 2, 3, 4 must come out as [1,2] and [3,4], with a line
  // break between the rows.
  for (int i = 0; i < 4; ++i) p[i] = i + 1;
  EXPECT_EQ(Src(a), "fmarray[[1,2],\r\n[3,4]]");

  TObject* d = New();
  const uint64_t s3[] = {3};
  ASSERT_NE(ZOL_CreateFixedMatrixObj(L, d, 1, s3, ZOL_FM_DOUBLE), nullptr);
  double* q = static_cast<double*>(ZOL_FMGetBuffer(d->value.fm));
  q[0] = 1.5;
  q[1] = 2;
  q[2] = 3.14159;
  EXPECT_EQ(Src(d), "fmarray[1.5,2.0,3.14159]");
  // The digits count reaches the elements too: 3.14159 becomes 3.14, while the whole 2 keeps its
  // ".0".
  EXPECT_EQ(Src(d, true, 2), "fmarray[1.5,2.0,3.14]");

  TObject* l = New();
  const uint64_t s2[] = {2};
  ASSERT_NE(ZOL_CreateFixedMatrixObj(L, l, 1, s2, ZOL_FM_INT64), nullptr);
  int64_t* r = static_cast<int64_t*>(ZOL_FMGetBuffer(l->value.fm));
  r[0] = -7;
  r[1] = int64_t(1) << 40;
  EXPECT_EQ(Src(l), "fmarray[-7L,1099511627776L]");

  TObject* z = New();
  const uint64_t s20[] = {2, 0};
  // An array with an empty dimension may be refused at creation; its text is checked only if it
  // was made.
  if (ZOL_CreateFixedMatrixObj(L, z, 2, s20, ZOL_FM_INT32)) {
    EXPECT_EQ(Src(z), "fmarray[[],\r\n[]]");
  }

  // A 2 x 2 view inside a 3 x 4 parent walks the parent's rows.
  TObject* parent = New();
  const uint64_t s34p[] = {3, 4};
  ASSERT_NE(ZOL_CreateFixedMatrixObj(L, parent, 2, s34p, ZOL_FM_INT32), nullptr);
  int32_t* pp = static_cast<int32_t*>(ZOL_FMGetBuffer(parent->value.fm));
  for (int i = 0; i < 12; ++i) pp[i] = i;
  const uint64_t s22v[] = {2, 2};
  // The last argument is an offset in bytes. Row 1, column 1 of a parent four columns wide is
  // element 1 * 4 + 1 = 5, and at four bytes an element that is byte 20.
  TFixedMatrix* view = ZOL_CreateFixedMatrix(L, 2, s22v, ZOL_FM_INT32, parent->value.fm, true, (1 * 4 + 1) * 4);
  ASSERT_NE(view, nullptr);
  TObject* v = New();
  ZOL_SetFM(L, v, view);
  // The view's second row starts a whole parent row later, at element 5 + 4 = 9. Stepping by the
  // view's own width of two would give 7 and 8.
  EXPECT_EQ(Src(v), "fmarray[[5,6],\r\n[9,10]]");
  // The view is released while its parent still exists; TearDown would reach the parent first, as
  // it was created earlier. The value is nil afterwards, so TearDown finds nothing left in it.
  ZOL_FreeObjectContent(L, v);

  TObject* big = New();
  const uint64_t s34[] = {3, 4};
  ASSERT_NE(ZOL_CreateFixedMatrixObj(L, big, 2, s34, ZOL_FM_DOUBLE), nullptr);
  EXPECT_EQ(Display(big), "<fmarray[double,3,4]>");
  EXPECT_EQ(Display(a), "<fmarray[int,2,2]>");
  EXPECT_EQ(Display(l), "<fmarray[int64,2]>");
}

TEST_F(SourceText, Graphs) {
  TObject* first = IntArray({1});
  TObject* second = IntArray({2, 3});
  TObject* g = New();
  // The second table is passed before the first, and the source text writes them in that same
  // order.
  ZOL_EncodeGraph(L, g, 3, "line", second->value.h, first->value.h);
  ASSERT_EQ(g->tag, ZOL_TGRAPH);
  EXPECT_EQ(Src(g), "encodeGraph(3,\"line\",\r\narray(2,3),\r\narray(1))");
  EXPECT_EQ(Display(g), "<GRAPH(line)>");

  TObject* longName = New();
  ZOL_EncodeGraph(L, longName, 0, "abcdefghijklmnopqrstuvwxyz0123456789", nullptr, nullptr);
  // A graph name is cut to 31 characters: of the 36 given, the text ends at "01234".
  EXPECT_EQ(Src(longName), "encodeGraph(0,\"abcdefghijklmnopqrstuvwxyz01234\",\r\narray(),\r\narray())");

  TObject* gg = New();
  ZOL_EncodeGroupGraph(L, gg, second->value.h, nullptr);
  ASSERT_EQ(gg->tag, ZOL_TGRAPHGROUP);
  EXPECT_EQ(Src(gg), "encodeGraphGroup(\r\narray(2,3),\r\narray())");
  EXPECT_EQ(Display(gg), "<GRAPHGROUP>");
}

// Display texts are for reading, not for parsing: an int64 has no L, strings have no quotes or
// escapes, and containers show just their kind and size.
TEST_F(SourceText, DisplayTexts) {
  TObject* v = New();
  ZOL_SetInt(L, v, -12);
  EXPECT_EQ(Display(v), "-12");
  ZOL_SetInt64(L, v, -(int64_t(1) << 40));
  EXPECT_EQ(Display(v), "-1099511627776");
  ZOL_SetReal(L, v, 1.005);
  EXPECT_EQ(Display(v, 2), "1");  // 100.49999999999999 is within 1e-12 of a half: to even
  // Decimal halves: the scaled real is the half, to even in the display text, away from zero in
  // the source text.
  struct Half {
    double x;
    int digits;
    const char *shown, *source;
  };
  // For -3968087737.525 at 2 digits the scaled value ends in 752.5. To even gives 752, shown as
  // .52, and away from zero gives 753, written as .53. In the first row both rules meet: 984391.5
  // goes to 984392 either way.
  for (const Half& h : {Half{98439.15, 1, "98439.2", "98439.2"}, Half{-3968087737.525, 2, "-3968087737.52", "-3968087737.53"},
                        Half{-0.09864124745, 10, "-0.0986412474", "-0.0986412475"}}) {
    ZOL_SetReal(L, v, h.x);
    EXPECT_EQ(Display(v, h.digits), h.shown) << h.x;
    EXPECT_EQ(Src(v, true, h.digits), h.source) << h.x;
  }
  ZOL_SetReal(L, v, 2.0 / 3);
  EXPECT_EQ(Display(v, 4), "0.6667");
  EXPECT_EQ(Display(v, -1), "0.666666666666667");
  ZOL_SetString(L, v, "t\"x");
  EXPECT_EQ(Display(v), "t\"x");
  ZOL_SetStringIndex(L, v, "key");
  EXPECT_EQ(Display(v), "key");
  ZOL_SetWString(L, v, u"\u4e2d");
  EXPECT_EQ(Display(v), "\xd6\xd0");
  ZOL_SetBin(L, v, "ab", 2);
  EXPECT_EQ(Display(v), "<BINARY>");
  ZOL_FreeObjectContent(L, v);
  EXPECT_EQ(Display(v), "<NIL>");
  TObject* t = IntArray({1, 2, 3, 4});
  ZOL_SetInt(L, ZOL_HashSetSZString(L, t->value.h, "k"), 1);
  // The count covers both kinds of key: four integers and "k".
  EXPECT_EQ(Display(t), "<ARRAY[5]>");

  _TAnyMan* man = ZOL_NewAnyMan(
      "TStringList", nullptr, [](ZOL_State*, void*, int) {}, nullptr, nullptr, nullptr);
  ASSERT_NE(man, nullptr);
  TObject* any = New();
  ZOL_SetTypeAny(L, any, ZOL_NewAnyWithDataEx(L, man, nullptr));
  EXPECT_EQ(Display(any), "<type:TStringList>");
  EXPECT_EQ(Src(any), "\"N/A\"");
  // The value was made from man, so it must be released before man is freed. Leaving it to
  // TearDown would reverse that order.
  ZOL_FreeObjectContent(L, any);
  ZOL_FreeAnyMan(man);

  const std::pair<uint8_t, const char*> marks[] = {
      {ZOL_TFUNCTION, "<function>"},
      {ZOL_TEXP, "<EXP>"},
      {ZOL_TSTREXP, "<STREXP>"},
      {ZOL_TUNKNOWN, "<Unknown>"},
      {ZOL_TDISPATCH, "<Dispatch>"},
      {ZOL_TSELF, "<self>"},
      {ZOL_TCFUNCTION, "<cfunction>"},
      {ZOL_TWEAKPTR, "<weakptr>"},
      {ZOL_TWEAKFUNCTION, "<weakfunction>"},
      {ZOL_TWEAKSELF, "<weakself>"},
      {ZOL_TGRIDCOMPUTE, "N/A"},
      {ZOL_TTAG3, "N/A"},
      {ZOL_TFMREF, "N/A"},
      {ZOL_TINTPTR, "N/A"},
  };
  for (const auto& m : marks) {
    // The value is a bare tag with nothing behind it, so the display text must come from the tag
    // alone. Kinds without a mark of their own give N/A, here without the quotes of the source
    // text.
    TObject raw;
    raw.tag = m.first;
    raw.own = ZOL_OWN_BORROWED;
    EXPECT_EQ(Display(&raw), m.second) << int(m.first);
    raw.tag = ZOL_TNIL;
  }
}

// Reals whose scaling by 10^digits overflows: the display text stays finite at every digits
// count, reads back as the value (strtod), and says what the source text says; the stream's
// rounded reals keep the value too. A value without a fraction has nothing to round.
TEST_F(SourceText, LargeRealsStayFiniteAtEveryDigitsCount) {
  const double top = std::numeric_limits<double>::max();
  // 2^53 and 2^52 + 1 are far from overflowing, but doubles of that size have no fraction left, so
  // rounding must leave them unchanged.
  std::vector<double> xs = {top, std::nextafter(top, 0), std::nextafter(std::nextafter(top, 0), 0), 1e308, 1e300,
                            1e290, 9007199254740992.0, 4503599627370497.0};
  // Each digits count's edge: the last value whose scaling stays finite and the first that overflows.
  for (int digits : {2, 15}) {
    const double p = std::pow(10.0, digits);
    // The division rounds, so top / p can land on either side of the edge. The two loops step one
    // double at a time, up while the next one still scales to a finite value, then down while the
    // current one does not.
    double last = top / p;
    while (std::isfinite(std::nextafter(last, HUGE_VAL) * p)) last = std::nextafter(last, HUGE_VAL);
    while (!std::isfinite(last * p)) last = std::nextafter(last, 0);
    const double first = std::nextafter(last, HUGE_VAL);
    ASSERT_TRUE(std::isfinite(last * p) && !std::isfinite(first * p)) << digits;
    xs.push_back(last);
    xs.push_back(first);
  }
  // The size is read once, before the loop, because the loop itself makes the vector longer.
  for (size_t i = 0, n = xs.size(); i < n; ++i) xs.push_back(-xs[i]);
  TObject* v = New();
  for (double x : xs) {
    for (int digits : {0, 2, 15, 16}) {
      ZOL_SetReal(L, v, x);
      const std::string shown = Display(v, digits);
      char* end = nullptr;
      const double back = std::strtod(shown.c_str(), &end);
      // Reading to the end is not enough, as strtod also accepts "INF" in full; the result has to
      // be finite as well.
      EXPECT_TRUE(end && *end == 0 && std::isfinite(back)) << x << " at " << digits << ": " << shown;
      // A text of about fifteen significant digits cannot name each double exactly, so a relative
      // error of 1e-14 is allowed here. The stream check below demands equality.
      EXPECT_LE(std::fabs(back - x), std::fabs(x) * 1e-14) << x << " at " << digits << ": " << shown;
      std::string source = Src(v, true, digits);
      // The source text marks a whole real with ".0" and the display text does not, so the mark is
      // cut before comparing. The size test keeps size() - 2 from wrapping around.
      if (source.size() > 2 && source.compare(source.size() - 2, 2, ".0") == 0) source.resize(source.size() - 2);
      EXPECT_EQ(shown, source) << x << " at " << digits;

      TStream* s = ZOL_ObjToStrmEx(L, v, 0, digits, 0);
      ASSERT_NE(s, nullptr);
      TObject* read = New();
      ASSERT_TRUE(ZOL_StrmToObj(L, read, s));
      ZOL_DelStrm(s);
      ASSERT_EQ(read->tag, ZOL_TREAL);
      EXPECT_EQ(+read->value.d, x) << x << " at " << digits << " through the stream";  // +: a copy of the packed member
    }
  }
}

// ---- escapes ----

std::string Enc(const std::string& bytes) {
  // The length is passed along, so zero bytes inside the string are encoded and do not end it.
  return zol::EncodeESCBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Escapes, EveryByteAlone) {
  for (int b = 0; b < 256; ++b) {
    std::string expect;
    switch (b) {
      case 0:
        expect = "\\0";
        break;
      case 7:
        expect = "\\a";
        break;
      case 8:
        expect = "\\b";
        break;
      case 9:
        expect = "\\t";
        break;
      case 10:
        expect = "\\n";
        break;
      case 11:
        expect = "\\v";
        break;
      case 12:
        expect = "\\f";
        break;
      case 13:
        expect = "\\r";
        break;
      case '"':
        expect = "\\\"";
        break;
      case '\'':
        expect = "\\'";
        break;
      case '\\':
        expect = "\\\\";
        break;
      default:
        // The control bytes without a short escape are written as \x and two lower-case hex
        // digits, so 27 gives \x1b. Bytes from 0x20 up stand for themselves, 0x7f included.
        if (b < 0x20) {
          char t[8];
          std::snprintf(t, sizeof t, "\\x%02x", b);
          expect = t;
        } else {
          expect = std::string(1, static_cast<char>(b));  // a lone lead byte at the end is copied too
        }
    }
    EXPECT_EQ(Enc(std::string(1, static_cast<char>(b))), expect) << b;
  }
  EXPECT_EQ(Enc("a\nb"), "a\\nb");
  EXPECT_EQ(Enc("\x1b"), "\\x1b");
  EXPECT_EQ(Enc("\x7f"), "\x7f");
}

// A lead byte followed by a valid trail is copied as a pair; otherwise the lead is escaped and the
// next byte is handled on its own. Copying the lead of 81 0a would give 81 5c 6e, where the
// escape's backslash could be read as the trail of 81.
TEST(Escapes, GbkPairs) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x95\x5c", "\x95\x5c"},   // trail byte equal to a backslash stays
      {"\x95\x22", "\\x95\\\""},  // quote is no trail: the lead is escaped
      {"\x95", "\x95"},           // lead at the very end
      {std::string("\x81\x0a", 2), "\\x81\\n"},
      {std::string("\x81\x00", 2), "\\x81\\0"},
      {"\x81\x30", "\x81\x30"},  // four-byte GB18030 start
      {"\x81\x7f", "\\x81\x7f"},
      {"\x81\x40", "\x81\x40"},
      {"\x81\x80", "\x81\x80"},
      {"\x81\xff", "\\x81\xff"},
      {"\xfe\xfe", "\xfe\xfe"},
      {"\xff\x5c", "\xff\\\\"},  // 0xFF is no lead byte
      {"\x80\x5c", "\x80\\\\"},
      {"\xd6\xd0\xce\xc4\n", "\xd6\xd0\xce\xc4\\n"},
      {"\x81\x81\x5c", "\x81\x81\\\\"},  // the second 0x81 is the first one's trail
      {"\xa4\x5c", "\\xa4\\\\"},         // rows 0xA1..0xA7 have no backslash trail
      {"\xa7\n", "\\xa7\\n"},
      {"\xa8\x5c", "\xa8\x5c"},
      {"\xfe\x5c", "\\xfe\\\\"},  // nor has row 0xFE
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(c.in), c.out) << c.in;
}

TEST(Escapes, RoundTripOverRandomBytes) {
  // The fixed seed gives the same inputs on each run, so a failing string can be reproduced.
  std::mt19937 rng(123);
  const unsigned char interesting[] = {0x00, 0x5c, 0x22, 0x27, 0x0a, 0x81, 0x95, 0xfe, 0xff, 0x80, 0x30, 0x40,
                                       0x7e, 0x7f, 0x1b, 0x07, 0x0b, 0x0c, 'x',  '0',  0xa1, 0xa4, 0xa7, 0xa8};
  for (int round = 0; round < 20000; ++round) {
    std::string in(rng() % 24, '\0');
    // About half the bytes come from the list above, because uniformly random bytes would seldom
    // form the pairs of lead, trail, quote and backslash that matter. The other half can be any
    // byte.
    for (char& c : in)
      c = static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<unsigned char>(rng()));
    const std::string enc = Enc(in);
    // The encoded text must hold no zero byte, since the decoders below receive it as a plain C
    // string.
    ASSERT_EQ(enc.find('\0'), std::string::npos);
    ASSERT_EQ(DecodeESC(enc.c_str()), in) << "encoded: " << enc;
    unsigned len = 0;
    char* back = ZOL_DecodeESCEx(enc.c_str(), &len);
    ASSERT_EQ(std::string(back, len), in);
    // The length does not count the terminator, but one has to be there for callers that treat the
    // result as a C string.
    EXPECT_EQ(back[len], 0);
    ZOL_Free(back);
  }
}

// The exported functions return an empty text, not null, for null input and for a negative length;
// Take would turn a null into "<null>". The length for wide text counts its characters, so 3 takes
// a, b and the line feed.
TEST(Escapes, ExportedForms) {
  EXPECT_EQ(Take(ZOL_EncodeESC(reinterpret_cast<const unsigned char*>(""))), "");
  EXPECT_EQ(Take(ZOL_EncodeESC(nullptr)), "");
  EXPECT_EQ(Take(ZOL_EncodeESCEx(reinterpret_cast<const unsigned char*>("a\0b"), 3)), "a\\0b");
  EXPECT_EQ(Take(ZOL_EncodeESCEx(reinterpret_cast<const unsigned char*>("a\nb"), -2)), "");
  EXPECT_EQ(Take(ZOL_EncodeESCW(u"\u4e2d\"")), "\xd6\xd0\\\"");
  EXPECT_EQ(Take(ZOL_EncodeESCWEx(u"ab\ncd", 3)), "ab\\n");
  EXPECT_EQ(zol::_EncodeESCForInterp("it's", 0), "\"it\\'s\"");
  EXPECT_EQ(zol::_EncodeESCForInterpW(u"a\tb", 0), "L\"a\\tb\"");
  EXPECT_EQ(Take(ZOL_DecodeESC("a\\tb\\x41")), "a\tbA");
  // Starts at a wrong value so that a decoder which never sets the length is noticed.
  unsigned len = 99;
  char* p = ZOL_DecodeESCEx("x\\0y", &len);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(p, 3), std::string("x\0y", 3));
  ZOL_Free(p);
}

// ---- form encoding and home paths ----

TEST(HTTPEncode, SafeSetAndLowerCaseHex) {
  EXPECT_EQ(zol::HTTPEncode("a b&c"), "a+b%26c");
  EXPECT_EQ(zol::HTTPEncode("A~"), "A%7e");
  // The input ends at its first zero byte even though the std::string is longer. That is why the
  // loop below starts at 1.
  EXPECT_EQ(zol::HTTPEncode(std::string("x\0y", 3)), "x");
  const std::string safe = "@!$'()*-._";
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string expect;
    // b stays an int from 1 to 255, a range isalnum accepts; a plain char could be negative there.
    if (std::isalnum(b) || safe.find(c) != std::string::npos) {
      expect = std::string(1, c);
    } else if (b == ' ') {
      expect = "+";
    } else {
      char t[4];
      std::snprintf(t, sizeof t, "%%%02x", b);
      expect = t;
    }
    EXPECT_EQ(zol::HTTPEncode(std::string(1, c)), expect) << b;
  }
}

// Fixture for tests that change HOME, which belongs to the whole process. It remembers whether
// HOME was set at all, since an unset HOME and an empty one are different states to restore.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    hadHome = h != nullptr;
    if (h) saved = h;
  }
  void TearDown() override {
    if (hadHome)
      setenv("HOME", saved.c_str(), 1);
    else
      unsetenv("HOME");
  }
  bool hadHome = false;
  std::string saved;
};

TEST_F(Home, ExpandTilde) {
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(zol::ExpandTilde("~"), "/home/tester");
  EXPECT_EQ(zol::ExpandTilde("~/a/b"), "/home/tester/a/b");
  EXPECT_EQ(zol::ExpandTilde("/abs/~x"), "/abs/~x");
  EXPECT_EQ(zol::ExpandTilde("rel"), "rel");
  EXPECT_EQ(zol::ExpandTilde(nullptr), "");
  // An unknown user name leaves the path as it was, tilde included, rather than giving an error or
  // an empty text.
  EXPECT_EQ(zol::ExpandTilde("~nosuchuser_zol/x"), "~nosuchuser_zol/x");
  EXPECT_EQ(zol::ExpandTilde("~nosuchuser_zol"), "~nosuchuser_zol");

  // The user's own entry from the password database, with and without HOME.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once: getpwuid returns storage that a later password lookup may overwrite, and
  // expanding ~name can make such a lookup.
  const std::string name = pw->pw_name, dir = pw->pw_dir;
  // HOME still says /home/tester here, so this shows that a named user is resolved through the
  // password database and not through HOME.
  EXPECT_EQ(zol::ExpandTilde(("~" + name).c_str()), dir);
  EXPECT_EQ(zol::ExpandTilde(("~" + name + "/f").c_str()), dir + "/f");
  // Without HOME a plain tilde falls back to the directory in the user's password entry.
  unsetenv("HOME");
  EXPECT_EQ(zol::ExpandTilde("~"), dir);
  EXPECT_EQ(zol::ExpandTilde("~/f"), dir + "/f");
  // ExpandHomes takes the name without its tilde and puts the tilde back when the user is unknown.
  EXPECT_EQ(zol::ExpandHomes("nosuchuser_zol"), "~nosuchuser_zol");
}

// ---- machine-readable texts under a decimal-comma locale ----

uint64_t CodePageHook(ZOL_State*, int op, uint64_t, uint64_t) { return op == ZOL_HOOK_CODEPAGE ? 936 : 0; }

// Runs in two roles. The parent prepares a locale directory and starts its own executable again;
// the child, known by ZOL_SOURCETEXT_CHILD, does the real checks. A new process is needed because
// the locale settings come from its environment at start.
TEST(SourceTextLocale, DecimalPointUnderGermanLocale) {
  if (std::getenv("ZOL_SOURCETEXT_CHILD")) {
    // Child: LANG=de_DE.UTF-8 from process start.
    ASSERT_EQ(LocaleFormatSet().DecimalSeparator, ',') << "the locale did not load";
    ZOL_State st;
    std::memset(static_cast<void*>(&st), 0, sizeof st);
    ZOL_SInit(&st);
    TObject v;
    ZOL_SetReal(&st, &v, 2.5);
    EXPECT_EQ(Take(ZOL_ObjToStr(&st, &v, true)), "2.5");
    EXPECT_EQ(Take(Vq_ConvertObjToStr(&v, -1)), "2.5");
    EXPECT_EQ(Take(Vq_floattostr(1234.5)), "1234.5");
    // From here on the state answers for its own code page, so the same value is written again to
    // show that this path keeps the decimal point too.
    st.hook = CodePageHook;  // per-thread settings of the state's code page
    EXPECT_EQ(Take(ZOL_ObjToStr(&st, &v, true)), "2.5");
    // User-facing formatting keeps the locale's comma.
    char buf[64];
    FloatToTextA(buf, 2.5, false, ffFixed, 15, 1, &LocaleFormatSet());
    EXPECT_STREQ(buf, "2,5");
    ZOL_SFreeAll(&st);
    // The child must stop here; going on would make it start a child of its own.
    return;
  }
  const char* locpath = std::getenv("ZOL_LOCPATH");
  if (!locpath || access((std::string(locpath) + "/de_DE.UTF-8").c_str(), R_OK) != 0)
    GTEST_SKIP() << "de_DE.UTF-8 not compiled (ZOL_LOCPATH)";
  // The runtime asks for "de_DE.utf8"; an installed system has both spellings.
  char dir[] = "/tmp/zol_srcloc_XXXXXX";
  // mkdtemp writes the final name into dir in place, so dir has to be a writable array and is
  // valid for building paths only after this call.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string target = std::string(locpath) + "/de_DE.UTF-8";
  const std::string l1 = std::string(dir) + "/de_DE.utf8", l2 = std::string(dir) + "/de_DE.UTF-8";
  ASSERT_EQ(symlink(target.c_str(), l1.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), l2.c_str()), 0);
  char self[4096];
  // readlink does not terminate its result. One byte is held back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // LC_ALL is emptied because it would override LANG. The filter must match this test's suite and
  // name, so renaming the test means changing it here too. Error output is merged so that it
  // appears in the failure message.
  std::string cmd = std::string("ZOL_SOURCETEXT_CHILD=1 LANG=de_DE.UTF-8 LC_ALL= LOCPATH='") + dir + "' '" + self +
                    "' --gtest_filter=SourceTextLocale.DecimalPointUnderGermanLocale 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) out += line;
  // pclose waits for the child, so the links are removed only after it has finished with the
  // locale. They go before the directory because rmdir removes only an empty one.
  const int rc = pclose(p);
  unlink(l1.c_str());
  unlink(l2.c_str());
  rmdir(dir);
  EXPECT_EQ(rc, 0) << out;
  // The exit code alone proves little: a run whose filter matches no test also ends with 0. This
  // line shows that one test really ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
