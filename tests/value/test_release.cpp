// Release, deep and shallow copies, sharing copies, type change and identity.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/value/fixedmatrix.h"
#include "runtime/value/ltable.h"
#include "runtime/value/records.h"
#include "runtime/value/stream/gcache.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/strhash.h"
#include "support/value_fixture.h"

using zoltest::AttachHook;
using zoltest::HookLog;
using StateTest = zoltest::ValueTest;

namespace {

// A host record of tags 7, 22 and 23: count and release function.
struct HostRec {
  // head comes first so that the address of a HostRec is also the address of its ZOL_HostRecord.
  // The tests store that one address in a value, and the release function casts it back to the
  // whole record.
  ZOL_HostRecord head;
  int* released;
};
// The callback itself lowers the count, and it bumps *released only when the count reaches zero.
// Starting from 2, the first call leaves refs at 1 and *released at 0, and the second brings them
// to 0 and 1. A count that went below zero would not be reported again.
void ReleaseHostRec(ZOL_State*, void* r) {
  HostRec* h = static_cast<HostRec*>(r);
  if (--h->head.refs == 0) ++*h->released;
}

int g_anyFreed = 0;
// The data is deleted as an int, so a value that uses this function must hold a pointer made with
// new int.
void FreeAnyData(ZOL_State*, void* data, int) {
  ++g_anyFreed;
  delete static_cast<int*>(data);
}

// Fills v with a table {"s": "text", "w": u"wide", 1: 2.5, 7: {"inner": bin}}.
void BuildTable(ZOL_State* L, TObject* v) {
  // ZOL_ForceTable turns v into a table and returns its hash. Each ZOL_HashSet call below then
  // returns the slot for a key, and a setter fills that slot in place.
  Hash* h = ZOL_ForceTable(L, v, 4);
  ZOL_SetString(L, ZOL_HashSetSZString(L, h, "s"), "text");
  // This is a local array, gone when BuildTable returns. CheckTable reads the text later, so the
  // table has to hold its own copy.
  const char16_t w[] = u"wide";
  ZOL_SetWString(L, ZOL_HashSetSZString(L, h, "w"), w);
  ZOL_SetReal(L, ZOL_HashSetInt(L, h, 1), 2.5);
  TObject* inner = ZOL_HashSetInt(L, h, 7);
  Hash* ih = ZOL_ForceTable(L, inner, 4);
  // The middle byte is zero, so the length must come from the argument 3. A length found by
  // searching for the terminator would be 1.
  ZOL_SetBin(L, ZOL_HashSetSZString(L, ih, "inner"), "\x01\x00\x02", 3);
}

// The fatal ASSERT checks leave only this helper. A caller carries on after a failure here, with
// the test marked as failed.
void CheckTable(ZOL_State* L, TObject* v) {
  ASSERT_EQ(v->tag, ZOL_THASH);
  Hash* h = v->value.h;
  // A table records the state it belongs to. For a copy into another state, callers pass that
  // state as L, which makes this line check that ownership moved with the copy.
  EXPECT_EQ(h->owner, L);
  EXPECT_STREQ(ZOL_HashGetSZString(L, h, "s")->value.s, "text");
  TObject* w = ZOL_HashGetSZString(L, h, "w");
  ASSERT_EQ(w->tag, ZOL_TWSTRING);
  EXPECT_EQ(std::u16string(w->value.ws), u"wide");
  // The unary plus yields a temporary number. The gtest macros take their arguments by reference,
  // so this one binds to the temporary and not to the field. Many checks below do the same.
  EXPECT_EQ(+ZOL_HashGetInt(h, 1)->value.d, 2.5);
  TObject* inner = ZOL_HashGetInt(h, 7);
  ASSERT_EQ(inner->tag, ZOL_THASH);
  TObject* b = ZOL_HashGetSZString(L, inner->value.h, "inner");
  ASSERT_EQ(b->tag, ZOL_TBINARY);
  ASSERT_EQ(+b->aux, 3);
  // Four bytes are compared though aux is 3: the literal's own terminator is the fourth. This
  // checks that a binary is followed by a zero byte that its length does not count.
  EXPECT_EQ(std::memcmp(b->value.bin, "\x01\x00\x02", 4), 0);
}

}  // namespace

// Every content kind: a deep copy is independent of its source, and releasing
// both brings the counter back.
TEST_F(StateTest, DeepCopyOfEachKindIsIndependentAndBalanced) {
  struct Case {
    const char* name;
    std::function<void(TObject*)> build;
    // Called while source and copy are both alive, so a case can compare their pointers as well as
    // their content.
    std::function<void(TObject* src, TObject* copy)> check;
  };
  const Case cases[] = {
      {"int", [&](TObject* v) { ZOL_SetInt(L, v, -7); }, [](TObject*, TObject* c) { EXPECT_EQ(+c->value.i, -7); }},
      {"bool keeps only the number", [&](TObject* v) { ZOL_SetBool(L, v, 1); },
       [](TObject*, TObject* c) {
         // The deep copy carries value.i over and leaves aux at 0, whatever ZOL_SetBool stored
         // there in the source.
         EXPECT_EQ(+c->value.i, 1);
         EXPECT_EQ(+c->aux, 0);
       }},
      {"real", [&](TObject* v) { ZOL_SetReal(L, v, -0.25); },
       [](TObject*, TObject* c) { EXPECT_EQ(+c->value.d, -0.25); }},
      {"int64", [&](TObject* v) { ZOL_SetInt64(L, v, INT64_MIN); },
       [](TObject*, TObject* c) { EXPECT_EQ(+c->value.i64, INT64_MIN); }},
      {"string", [&](TObject* v) { ZOL_SetString(L, v, "\xD6\xD0\xCE\xC4"); },
       [](TObject* s, TObject* c) {
         // Different addresses prove that the text was duplicated. With a shared buffer, the two
         // releases at the end of the round would both free it.
         EXPECT_NE(+c->value.s, +s->value.s);
         EXPECT_STREQ(c->value.s, "\xD6\xD0\xCE\xC4");
         // For strings aux counts the terminator: four bytes of text plus the zero give 5.
         EXPECT_EQ(+c->aux, 5);
       }},
      {"wide string", [&](TObject* v) { ZOL_SetWString(L, v, u"\x4E2D\x6587"); },
       [](TObject* s, TObject* c) {
         EXPECT_NE(+c->value.ws, +s->value.ws);
         EXPECT_EQ(std::u16string(c->value.ws), u"\x4E2D\x6587");
         // aux counts 16-bit units here, not bytes: two characters and the terminator give 3,
         // where a byte count would give 6.
         EXPECT_EQ(+c->aux, 3);
       }},
      {"binary", [&](TObject* v) { ZOL_SetBin(L, v, "a\0b", 3); },
       [](TObject* s, TObject* c) {
         EXPECT_NE(+c->value.bin, +s->value.bin);
         // Unlike the two string kinds, a binary's aux leaves out the zero that follows the data,
         // so three bytes give 3.
         EXPECT_EQ(+c->aux, 3);
         EXPECT_EQ(std::memcmp(c->value.bin, "a\0b\0", 4), 0);
       }},
      {"empty binary",
       [&](TObject* v) {
         // Built by hand to get a null pointer with length 0. The copy has to keep the null
         // pointer, not allocate an empty buffer.
         v->tag = ZOL_TBINARY;
         v->value.bin = nullptr;
         v->aux = 0;
       },
       [](TObject*, TObject* c) {
         EXPECT_EQ(+c->value.bin, nullptr);
         EXPECT_EQ(+c->aux, 0);
       }},
      {"interned", [&](TObject* v) { ZOL_SetStringIndex(L, v, "key"); },
       [](TObject* s, TObject* c) { EXPECT_EQ(+c->value.ts, +s->value.ts); }},
      {"table", [&](TObject* v) { BuildTable(L, v); },
       [&](TObject* s, TObject* c) {
         EXPECT_NE(+c->value.h, +s->value.h);
         CheckTable(L, c);
       }},
      {"graph",
       [&](TObject* v) {
         v->tag = ZOL_TGRAPH;
         TGraph* g = ZOL_NewGraph(L, "kline", 3);
         v->value.p = g;
         // One entry goes into first under a string key and one into second under an integer key,
         // so the check shows that both tables of the graph were copied.
         ZOL_SetString(L, ZOL_HashSetSZString(L, g->first, "title"), "t");
         ZOL_SetInt(L, ZOL_HashSetInt(L, g->second, 0), 5);
       },
       [&](TObject* s, TObject* c) {
         TGraph* g = static_cast<TGraph*>(c->value.p);
         EXPECT_NE(g, +s->value.p);
         EXPECT_STREQ(g->name, "kline");
         EXPECT_EQ(g->kind, 3u);
         EXPECT_STREQ(ZOL_HashGetSZString(L, g->first, "title")->value.s, "t");
         EXPECT_EQ(+ZOL_HashGetInt(g->second, 0)->value.i, 5);
       }},
      {"graph group",
       [&](TObject* v) {
         v->tag = ZOL_TGRAPHGROUP;
         TBIGGraph* g = ZOL_NewBGraph(L);
         v->value.p = g;
         ZOL_SetInt(L, ZOL_HashSetInt(L, g->second, 3), 9);
       },
       [&](TObject*, TObject* c) {
         EXPECT_EQ(+ZOL_HashGetInt(static_cast<TBIGGraph*>(c->value.p)->second, 3)->value.i, 9);
       }},
      {"matrix",
       [&](TObject* v) {
         ASSERT_EQ(ZOL_CreateMatrix(L, v, 2, 1, nullptr), 1);
         ZOL_SetString(L, ZOL_Matrix_Get2(L, v, 0, 1), "cell");
       },
       [&](TObject* s, TObject* c) {
         EXPECT_NE(+c->value.m, +s->value.m);
         EXPECT_STREQ(ZOL_Matrix_Get2(L, c, 0, 1)->value.s, "cell");
         // Looking a cell up by index values and by plain numbers must give the same address in
         // the copy, not merely equal content.
         TObject row, col;
         ZOL_SetInt(L, &row, 0);
         ZOL_SetInt(L, &col, 1);
         EXPECT_EQ(ZOL_Matrix_Get(L, c, &row, &col), ZOL_Matrix_Get2(L, c, 0, 1));
       }},
      {"fixed matrix",
       [&](TObject* v) {
         uint64_t sizes[] = {2, 3};
         TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, v, 2, sizes, ZOL_FM_DOUBLE);
         // The sizes 2 and 3 give six elements, so index 5 is the last one. A copy that moved too
         // few bytes would lose this value.
         static_cast<double*>(ZOL_FMGetBuffer(fm))[5] = 4.5;
       },
       [](TObject* s, TObject* c) {
         EXPECT_NE(+c->value.fm, +s->value.fm);
         EXPECT_EQ(static_cast<double*>(ZOL_FMGetBuffer(c->value.fm))[5], 4.5);
       }},
      {"string hash",
       [&](TObject* v) {
         v->tag = ZOL_TSTRINGHASH;
         TStringHash* sh = ZOL_StringHashCreate(4);
         v->value.p = sh;
         ZOL_SetString(L, ZOL_StringHashSetSZString(sh, "k"), "held by the map");
       },
       [](TObject* s, TObject* c) {
         // Not copied: the copy borrows the map.
         EXPECT_EQ(+c->value.p, +s->value.p);
         // The loop releases the copy before the source. As a borrower the copy leaves the map
         // alone, so src can still release it; two owners would release it twice.
         EXPECT_EQ(c->own, ZOL_OWN_BORROWED);
       }},
      {"cfunction",
       [&](TObject* v) {
         v->tag = ZOL_TCFUNCTION;
         // Any function address would do, as it is compared but not called.
         v->value.p = reinterpret_cast<void*>(&BuildTable);
       },
       [](TObject* s, TObject* c) {
         EXPECT_EQ(+c->value.p, +s->value.p);
         // The pointer is taken over unchanged and yet the copy is marked as owned, unlike the
         // string hash above and the none kind below.
         EXPECT_EQ(c->own, ZOL_OWN_OWNED);
       }},
      {"none",
       [&](TObject* v) {
         v->tag = ZOL_TNONE;
         // The tag gives this number no meaning, but its bytes must still reach the copy.
         v->value.i64 = 42;
       },
       [](TObject*, TObject* c) {
         EXPECT_EQ(+c->value.i64, 42);
         EXPECT_EQ(c->own, ZOL_OWN_BORROWED);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t base = L->memory - zoltest::StringTableCharge(L);
    TObject src, dst;
    c.build(&src);
    // dst starts with content of its own so that the copy has to release it. If it did not, the
    // final memory check would stay above base.
    ZOL_SetString(L, &dst, "old content of dst");
    ZOL_DupObject(L, &dst, &src, true);
    EXPECT_EQ(dst.tag, src.tag);
    c.check(&src, &dst);
    ZOL_FreeObjectContent(L, &dst);
    // The source is untouched by the copy's release.
    if (src.tag == ZOL_THASH) CheckTable(L, &src);
    ZOL_FreeObjectContent(L, &src);
    // A released value becomes an owned nil, and later tests fill such a value again without any
    // further preparation.
    EXPECT_EQ(src.tag, ZOL_TNIL);
    EXPECT_EQ(src.own, ZOL_OWN_OWNED);
    // Interned text may stay; all content is gone.
    EXPECT_EQ(L->memory - zoltest::StringTableCharge(L), base);
    // No table may stay linked to the state, so a leaked one shows up here as well as in the
    // memory sum.
    EXPECT_EQ(L->tables, nullptr);
  }
}

TEST_F(StateTest, HostRecordsAreCountedAndReleasedOnce) {
  int released = 0;
  // The count starts at 1, standing for the one value that will hold the record.
  HostRec rec{{1, ReleaseHostRec}, &released};
  HookLog log;
  AttachHook(L, &log);
  int hostObject = 0;
  for (uint8_t tag : {ZOL_TFUNCTION, ZOL_TSELF}) {
    SCOPED_TRACE(int(tag));
    released = 0;
    rec.head.refs = 1;
    log.ops.clear();
    TObject f, g;
    f.tag = tag;
    // These two kinds keep the host object in value.p and the counted record in aux. Object
    // references, further down, have it the other way round: the record in value.p and the
    // target's address in aux.
    f.value.p = &hostObject;
    f.aux = reinterpret_cast<int64_t>(&rec);
    ZOL_DupObject(L, &g, &f, true);
    EXPECT_EQ(rec.head.refs, 2);
    EXPECT_EQ(+g.value.p, &hostObject);
    // Releasing g takes the count from 2 to 1, and releasing f takes it to 0, so released must be
    // 1 only after both.
    ZOL_FreeObjectContent(L, &g);
    ZOL_FreeObjectContent(L, &f);
    EXPECT_EQ(released, 1);
    // 27 for the copy's new reference, 26 for each release.
    EXPECT_EQ(log.ops, (std::vector<int>{27, 26, 26}));
  }
  // Object references: the payload record.
  released = 0;
  rec.head.refs = 1;
  TObject target;
  ZOL_SetInt(L, &target, 11);
  TObject r, r2;
  r.tag = ZOL_TOBJREF;
  r.value.p = &rec;
  r.aux = reinterpret_cast<int64_t>(&target);
  // ZOL_GetObjectRef follows a reference to its target. Given a value that is not a reference,
  // such as the int target itself, it returns that same value.
  EXPECT_EQ(ZOL_GetObjectRef(&r), &target);
  EXPECT_EQ(ZOL_GetObjectRef(&target), &target);
  ZOL_DupObject(L, &r2, &r, true);
  EXPECT_EQ(rec.head.refs, 2);
  ZOL_FreeObjectContent(L, &r2);
  ZOL_FreeObjectContent(L, &r);
  EXPECT_EQ(released, 1);
  // Expressions: the host gets -3 and -2.
  log.ops.clear();
  // An expression points to a bare counter, with no record or release function around it. The copy
  // raises it to 2. e's tag is changed before its release so that the second expression kind is
  // exercised as well.
  int32_t expCount = 1;
  TObject e, e2;
  e.tag = ZOL_TEXP;
  e.value.p = &expCount;
  ZOL_DupObject(L, &e2, &e, true);
  EXPECT_EQ(expCount, 2);
  ZOL_FreeObjectContent(L, &e2);
  e.tag = ZOL_TSTREXP;
  ZOL_FreeObjectContent(L, &e);
  EXPECT_EQ(log.ops, (std::vector<int>{-3, -2}));
}

TEST_F(StateTest, ShallowCopyMovesOwnership) {
  TObject src, dst;
  ZOL_SetString(L, &src, "moved");
  const uint64_t charged = L->memory;
  char* buffer = src.value.s;
  // The last argument selects the shallow form. Both values then point to the same buffer, but the
  // right to free it passes from src to dst, so it is freed once.
  ZOL_DupObject(L, &dst, &src, false);
  EXPECT_EQ(+dst.value.s, buffer);
  EXPECT_EQ(dst.own, ZOL_OWN_OWNED);
  EXPECT_EQ(src.own, ZOL_OWN_BORROWED);
  ZOL_FreeObjectContent(L, &src);  // frees nothing
  // An unchanged counter shows two things: the move charged nothing for dst, and releasing the
  // borrowing src gave nothing back.
  EXPECT_EQ(L->memory, charged);
  EXPECT_STREQ(dst.value.s, "moved");
  ZOL_FreeObjectContent(L, &dst);
}

TEST_F(StateTest, ShallowCopyOfTheSharedNilLeavesItAlone) {
  TObject dst;
  ZOL_SetInt(L, &dst, 4);
  // A shallow copy normally marks its source as borrowing. The nil object here is shared by its
  // users, so that write must not happen, and the checks below look for its original tag and owner
  // mark.
  ZOL_DupObject(L, &dst, get_zolO_nilobj(), false);
  EXPECT_EQ(dst.tag, ZOL_TNIL);
  EXPECT_EQ(get_zolO_nilobj()->own, ZOL_OWN_OWNED);
  EXPECT_EQ(get_zolO_nilobj()->tag, ZOL_TNIL);
}

TEST_F(StateTest, ConstantTextIsCopiedAsConstantInTheSameState) {
  static const char text[] = "constant";
  TObject src, dst;
  ZOL_SetConstString(L, &src, text);
  ZOL_DupObject(L, &dst, &src, true);
  // Even a deep copy keeps the pointer of constant text. That holds only because the text, a
  // static array here, outlives both values.
  EXPECT_EQ(+dst.value.s, text);
  EXPECT_EQ(dst.own, ZOL_OWN_CONST);
  EXPECT_EQ(src.own, ZOL_OWN_CONST);
  // Neither release may free the buffer, since static storage did not come from an allocator.
  ZOL_FreeObjectContent(L, &dst);
  ZOL_FreeObjectContent(L, &src);
}

// A copy into a slot that holds the source, directly or through a table,
// reads the source before the slot is released.
TEST_F(StateTest, CopyIntoASlotHoldingTheSourceIsSafe) {
  // dst holds the table in which src lies.
  TObject holder;
  Hash* h = ZOL_ForceTable(L, &holder, 4);
  TObject* inner = ZOL_HashSetSZString(L, h, "x");
  ZOL_SetString(L, inner, "survives");
  // holder owns the table and the table owns inner, so releasing holder first would destroy the
  // text about to be copied. After the call h and inner point into a released table; both are
  // assigned again before their next use.
  ZOL_DupObject(L, &holder, inner, true);
  ASSERT_EQ(holder.tag, ZOL_TSTRING);
  EXPECT_STREQ(holder.value.s, "survives");
  ZOL_FreeObjectContent(L, &holder);

  // Shallow form: the content moves out of the table being released.
  h = ZOL_ForceTable(L, &holder, 4);
  inner = ZOL_HashSetInt(L, h, 0);
  BuildTable(L, inner);
  // The nested table has to be detached from its slot before the outer table goes. Otherwise
  // holder would receive a table that was released along with its parent.
  ZOL_DupObject(L, &holder, inner, false);
  CheckTable(L, &holder);
  ZOL_FreeObjectContent(L, &holder);

  // Copying a value onto itself changes nothing.
  TObject self;
  ZOL_SetString(L, &self, "same");
  // Releasing the destination before the copy would free the source as well, since they are the
  // same value.
  ZOL_DupObject(L, &self, &self, true);
  EXPECT_STREQ(self.value.s, "same");
  EXPECT_EQ(self.own, ZOL_OWN_OWNED);
  ZOL_FreeObjectContent(L, &self);
}

TEST_F(StateTest, DeepCopyIntoAnotherStateReinternsKeys) {
  ZOL_State other;
  Init(&other);
  TObject src, dst;
  BuildTable(L, &src);
  const uint64_t mine = L->memory;
  ZOL_DupObjectEx(&other, L, &dst, &src, true);
  // The copy is charged to the receiving state only, so the counter of L must not move.
  EXPECT_EQ(L->memory, mine);
  CheckTable(&other, &dst);
  Hash* d = dst.value.h;
  // strIndex covers string keys only. Of the four keys, "s" and "w" are counted, while the integer
  // keys 1 and 7 are not.
  ASSERT_EQ(d->strCount, 2);
  // Each interned string names the state that owns it. A key still owned by L would tie dst to a
  // state other than its own.
  EXPECT_EQ(d->strIndex[0]->key.value.ts->owner, &other);
  EXPECT_STREQ(d->strIndex[0]->key.value.ts->text, "s");
  EXPECT_STREQ(d->strIndex[1]->key.value.ts->text, "w");
  TObject* in = ZOL_HashGetInt(d, 7);
  EXPECT_EQ(in->value.h->owner, &other);
  // The same must hold one level down, so re-interning has to follow the nested tables too.
  EXPECT_EQ(in->value.h->strIndex[0]->key.value.ts->owner, &other);
  // Interned values are re-interned too.
  TObject key, key2;
  ZOL_SetStringIndex(L, &key, "name");
  ZOL_DupObjectEx(&other, L, &key2, &key, true);
  EXPECT_EQ(key2.value.ts->owner, &other);
  EXPECT_STREQ(key2.value.ts->text, "name");
  // Each value is released through the state that owns it, and dst has to go before Finish ends
  // that state.
  ZOL_FreeObjectContent(&other, &dst);
  ZOL_FreeObjectContent(L, &src);
  Finish(&other);
}

TEST_F(StateTest, CrossStateCopyOfHostBoundKindsIsRefused) {
  ZOL_State other;
  Init(&other);
  HookLog log;
  AttachHook(L, &log);
  _TAnyMan* man = ZOL_NewAnyMan("trelease", nullptr, FreeAnyData, nullptr, nullptr, nullptr);
  g_anyFreed = 0;
  TObject any, weak, dst;
  // The new int passes to the value, and FreeAnyData deletes it when the last owner goes.
  ZOL_SetTypeAny(L, &any, ZOL_NewAnyWithDataEx(L, man, new int(5)));
  ASSERT_EQ(ZOL_MakeWeakObject(L, &any, &weak), 1);
  ZOL_SetString(&other, &dst, "before");
  ZOL_DupObjectEx(&other, L, &dst, &any, true);
  EXPECT_EQ(dst.tag, ZOL_TNIL);
  ZOL_DupObjectEx(&other, L, &dst, &weak, true);
  EXPECT_EQ(dst.tag, ZOL_TNIL);
  // The number in each message is the tag of the refused value: 16 for the first copy, 36 for the
  // weak one. The log is attached to L alone, so the errors are reported through the source's
  // state.
  EXPECT_EQ(log.errors, (std::vector<std::string>{"Cross duplicate type:16 can not support",
                                                  "Cross duplicate type:36 can not support"}));
  // Without a hook the error throws 5 and dst is still left nil.
  L->hook = nullptr;
  ZOL_SetString(&other, &dst, "before");
  testing::internal::CaptureStderr();
  // EXPECT_THROW checks only the type of the exception. The inner handler checks that its value is
  // 5 and throws it on for the macro to see.
  EXPECT_THROW(
      {
        try {
          ZOL_DupObjectEx(&other, L, &dst, &any, true);
        } catch (int e) {
          EXPECT_EQ(e, 5);
          throw;
        }
      },
      int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: Cross duplicate type:16 can not support\n");
  EXPECT_EQ(dst.tag, ZOL_TNIL);
  ZOL_FreeObjectContent(L, &weak);
  ZOL_FreeObjectContent(L, &any);
  // One deletion for the weak value and its target together: the weak value does not own the data.
  // The manager is released last, after the values made with it.
  EXPECT_EQ(g_anyFreed, 1);
  ZOL_FreeAnyMan(man);
  Finish(&other);
}

TEST_F(StateTest, SharingCopiesShareOnlyWhereNoCycleArises) {
  TObject t, other;
  BuildTable(L, &t);
  Hash* h = t.value.h;
  ZOL_DupObjectHashRef(L, &other, &t, true);
  EXPECT_EQ(+other.value.h, h);
  // refs counts the holders beyond the first. A table with a single holder has 0, and this share
  // makes it 1.
  EXPECT_EQ(h->refs, 1u);
  ZOL_FreeObjectContent(L, &other);
  EXPECT_EQ(h->refs, 0u);

  // Into one of its own nested slots: the forms ending in 3 copy.
  TObject* nested = ZOL_HashGetInt(h, 7);
  TObject* deepSlot = ZOL_HashSetSZString(L, nested->value.h, "self");
  // This slot is reached from t through key 7. Sharing t's table here would make the table hold
  // itself, and its count could then never drop to zero, so a separate copy is stored and refs
  // stays 0.
  ZOL_DupObjectHashRef3(L, deepSlot, &t, true);
  ASSERT_EQ(deepSlot->tag, ZOL_THASH);
  EXPECT_NE(+deepSlot->value.h, h);
  EXPECT_EQ(h->refs, 0u);
  // The forms ending in 2 look at the node vector only: a direct slot copies.
  TObject* direct = ZOL_HashSetSZString(L, h, "me");
  ZOL_DupObjectHashRef2(L, direct, &t, true);
  ASSERT_EQ(direct->tag, ZOL_THASH);
  EXPECT_NE(+direct->value.h, h);
  EXPECT_EQ(h->refs, 0u);
  // Shallow sharing copies are plain moves; constant tables are copied.
  ZOL_DupObjectHashRefExCheck(L, L, &other, &t, true, 2);
  EXPECT_EQ(+other.value.h, h);
  // The move made other the owner, so this release frees the table. The release of t that follows
  // finds a mere borrower.
  ZOL_FreeObjectContent(L, &other);
  ZOL_FreeObjectContent(L, &t);

  // Fixed arrays: a root with its own buffer is shared, a view is copied.
  TObject a, b, v;
  uint64_t sizes[] = {4};
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &a, 1, sizes, ZOL_FM_INT32);
  ZOL_DupObjectHashRef(L, &b, &a, true);
  EXPECT_EQ(+b.value.fm, fm);
  EXPECT_EQ(fm->refs, 1u);
  ZOL_SetFM(L, &v, ZOL_FMReshape(L, fm, sizes, 1));
  // Ownership is set by hand so that releasing v gives up the view itself.
  v.own = ZOL_OWN_OWNED;
  TObject c;
  ZOL_DupObjectHashRef(L, &c, &v, true);
  EXPECT_NE(+c.value.fm, +v.value.fm);
  // A copy of a view is a root again: it has no parent and stands on its own buffer.
  EXPECT_EQ(c.value.fm->parent, nullptr);
  // Both holders of the root, a and b, are released before v, the view made from it, so the view's
  // release must work after them.
  for (TObject* o : {&a, &b, &v, &c}) ZOL_FreeObjectContent(L, o);
}

TEST_F(StateTest, IsChildSearchesNestedTablesAndMatrices) {
  TObject t;
  BuildTable(L, &t);
  Hash* h = t.value.h;
  Hash* inner = ZOL_HashGetInt(h, 7)->value.h;
  TObject* m = ZOL_HashSetSZString(L, inner, "m");
  ASSERT_EQ(ZOL_CreateMatrix(L, m, 1, 1, nullptr), 1);
  TObject* cell = ZOL_Matrix_Get2(L, m, 0, 0);
  Hash* cellTable = ZOL_ForceTable(L, cell, 4);
  // The path from t to this slot is key 7, key "m", matrix cell (0, 0), key 1: two tables, a
  // matrix and one more table to search through.
  TObject* deepest = ZOL_HashSetInt(L, cellTable, 1);
  EXPECT_TRUE(ZOL_IsChild(&t, &h->node[0], false));
  // With false only the slots of t's own table are searched. The same slot is found on the next
  // line, where true lets the search go into nested values.
  EXPECT_FALSE(ZOL_IsChild(&t, &inner->node[0], false));
  EXPECT_TRUE(ZOL_IsChild(&t, &inner->node[0], true));
  EXPECT_TRUE(ZOL_IsChild(&t, cell, true));
  EXPECT_TRUE(ZOL_IsChild(&t, deepest, true));
  TObject outside;
  EXPECT_FALSE(ZOL_IsChild(&t, &outside, true));
  // A value that holds nothing is not its own child, even when both arguments are the same
  // address.
  EXPECT_FALSE(ZOL_IsChild(&outside, &outside, true));
  // A table shared into itself does not make the search run forever.
  TObject* loop = ZOL_HashSetSZString(L, inner, "loop");
  ZOL_DupObjectHashRef(L, loop, &t, true);
  // A slot that is nowhere in the table is the hardest case: the search cannot stop at a match and
  // has to notice that it has come round to h again.
  EXPECT_FALSE(ZOL_IsChildHash(h, &outside));
  // The loop must be broken first. While this slot holds a count on t's table, releasing t alone
  // would leave the table alive, held by itself.
  ZOL_FreeObjectContent(L, loop);
  ZOL_FreeObjectContent(L, &t);
}

TEST_F(StateTest, SetTypeConvertsInPlace) {
  struct Case {
    const char* name;
    std::function<void(TObject*)> build;
    int tag;
    std::function<void(TObject*)> check;
  };
  // Reals round to the nearest integer, with ties going to the even one: 2.5 gives 2, 3.5 gives 4
  // and -2.5 gives -2. A real beyond the 64-bit range stops at INT64_MAX, and NaN gives 0. Text is
  // not parsed, so "12.5" becomes 0.0. Narrowing an int64 keeps the low 32 bits, so 0x100000005
  // becomes 5.
  const Case cases[] = {
      {"2.5 to int", [&](TObject* v) { ZOL_SetReal(L, v, 2.5); }, ZOL_TINT,
       [](TObject* v) { EXPECT_EQ(+v->value.i, 2); }},
      {"3.5 to int", [&](TObject* v) { ZOL_SetReal(L, v, 3.5); }, ZOL_TINT,
       [](TObject* v) { EXPECT_EQ(+v->value.i, 4); }},
      {"-2.5 to int64", [&](TObject* v) { ZOL_SetReal(L, v, -2.5); }, ZOL_TINT64,
       [](TObject* v) { EXPECT_EQ(+v->value.i64, -2); }},
      {"huge real to int", [&](TObject* v) { ZOL_SetReal(L, v, 1e300); }, ZOL_TINT64,
       [](TObject* v) { EXPECT_EQ(+v->value.i64, INT64_MAX); }},
      {"NaN to int", [&](TObject* v) { ZOL_SetReal(L, v, std::nan("")); }, ZOL_TINT,
       [](TObject* v) { EXPECT_EQ(+v->value.i, 0); }},
      {"string to real", [&](TObject* v) { ZOL_SetString(L, v, "12.5"); }, ZOL_TREAL,
       [](TObject* v) { EXPECT_EQ(+v->value.d, 0.0); }},
      {"int to 134", [&](TObject* v) { ZOL_SetInt(L, v, 7); }, ZOL_TINT2REAL,
       [](TObject* v) {
         // ZOL_TINT2REAL is a request, not a tag that the result carries: an int becomes a real of
         // the same value, and a real stays as it is.
         EXPECT_EQ(v->tag, ZOL_TREAL);
         EXPECT_EQ(+v->value.d, 7.0);
       }},
      {"real to 134 keeps it", [&](TObject* v) { ZOL_SetReal(L, v, 1.25); }, ZOL_TINT2REAL,
       [](TObject* v) { EXPECT_EQ(+v->value.d, 1.25); }},
      {"int to int64", [&](TObject* v) { ZOL_SetInt(L, v, -5); }, ZOL_TINT64,
       [](TObject* v) { EXPECT_EQ(+v->value.i64, -5); }},
      {"int64 to int keeps low bits", [&](TObject* v) { ZOL_SetInt64(L, v, 0x100000005LL); }, ZOL_TINT,
       [](TObject* v) { EXPECT_EQ(+v->value.i, 5); }},
      {"int64 to real", [&](TObject* v) { ZOL_SetInt64(L, v, 1LL << 40); }, ZOL_TREAL,
       [](TObject* v) { EXPECT_EQ(+v->value.d, 1099511627776.0); }},
      {"table to string", [&](TObject* v) { BuildTable(L, v); }, ZOL_TSTRING,
       [&](TObject* v) {
         // The old content is dropped, not formatted. The result is an empty string, whose
         // terminator alone makes aux 1.
         EXPECT_STREQ(v->value.s, "");
         EXPECT_EQ(+v->aux, 1);
       }},
      {"int to table", [&](TObject* v) { ZOL_SetInt(L, v, 1); }, ZOL_THASH,
       [&](TObject* v) {
         // The former number is not kept as an element: the new table has room for 4 and uses none
         // of it.
         EXPECT_EQ(v->value.h->size, 4);
         EXPECT_EQ(v->value.h->used, 0u);
       }},
      {"real to interned", [&](TObject* v) { ZOL_SetReal(L, v, 1); }, ZOL_TSTRINGINDEX,
       [&](TObject* v) { EXPECT_STREQ(v->value.ts->text, " "); }},
      {"string to wide", [&](TObject* v) { ZOL_SetString(L, v, "x"); }, ZOL_TWSTRING,
       [&](TObject* v) {
         EXPECT_EQ(v->value.ws[0], 0);
         EXPECT_EQ(+v->aux, 1);
       }},
      {"nil to binary", [&](TObject*) {}, ZOL_TBINARY,
       [&](TObject* v) {
         EXPECT_EQ(+v->value.bin, nullptr);
         EXPECT_EQ(+v->aux, 0);
       }},
      {"int to graph", [&](TObject* v) { ZOL_SetInt(L, v, 1); }, ZOL_TGRAPH,
       [&](TObject* v) { EXPECT_STREQ(static_cast<TGraph*>(v->value.p)->name, ""); }},
      {"int to graph group", [&](TObject* v) { ZOL_SetInt(L, v, 1); }, ZOL_TGRAPHGROUP,
       [&](TObject* v) { EXPECT_NE(static_cast<TBIGGraph*>(v->value.p)->first, nullptr); }},
      {"string to matrix has no content", [&](TObject* v) { ZOL_SetString(L, v, "x"); }, ZOL_TMATRIX,
       [&](TObject* v) {
         // Only the tag changes; no matrix is created. Code that meets the matrix tag must
         // therefore allow a null pointer, as ZOL_Matrix_GetSize does by returning 0xFFFFFFFF.
         EXPECT_EQ(+v->value.m, nullptr);
         EXPECT_EQ(ZOL_Matrix_GetSize(L, v, nullptr, nullptr), 0xFFFFFFFFu);
       }},
      {"same tag is kept", [&](TObject* v) { ZOL_SetString(L, v, "keep"); }, ZOL_TSTRING,
       [&](TObject* v) { EXPECT_STREQ(v->value.s, "keep"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TObject v;
    c.build(&v);
    ZOL_SetType(L, &v, c.tag);
    EXPECT_EQ(v.tag, c.tag == ZOL_TINT2REAL ? ZOL_TREAL : c.tag);
    EXPECT_EQ(v.own, ZOL_OWN_OWNED);
    c.check(&v);
    ZOL_FreeObjectContent(L, &v);
  }
}

TEST_F(StateTest, EqualObjComparesByKind) {
  TObject a, b;
  ZOL_SetBin(L, &a, "same", 4);
  ZOL_SetBin(L, &b, "same", 4);
  // Binaries do not compare by content: equal bytes in two buffers count as different, and only
  // the value compared with itself is equal. Strings and wide strings, below, compare by their
  // text.
  EXPECT_FALSE(zolO_equalObj(&a, &b));
  EXPECT_TRUE(zolO_equalObj(&a, &a));
  ZOL_SetString(L, &a, "text");
  ZOL_SetString(L, &b, "text");
  EXPECT_TRUE(zolO_equalObj(&a, &b));
  ZOL_SetString(L, &b, "texts");
  EXPECT_FALSE(zolO_equalObj(&a, &b));
  ZOL_SetWString(L, &a, u"w");
  ZOL_SetWString(L, &b, u"w");
  EXPECT_TRUE(zolO_equalObj(&a, &b));
  ZOL_SetReal(L, &a, 0.0);
  ZOL_SetReal(L, &b, -0.0);
  EXPECT_TRUE(zolO_equalObj(&a, &b));
  ZOL_SetReal(L, &a, std::nan(""));
  // NaN differs from itself even when both arguments are one object, so equality cannot be decided
  // early by comparing addresses.
  EXPECT_FALSE(zolO_equalObj(&a, &a));
  ZOL_SetInt(L, &a, 1);
  ZOL_SetReal(L, &b, 1.0);
  EXPECT_FALSE(zolO_equalObj(&a, &b));  // tags differ
  ZOL_SetInt(L, &b, 1);
  // For ints only the number counts; a different aux does not make them unequal.
  b.aux = 160;
  EXPECT_TRUE(zolO_equalObj(&a, &b));
  ZOL_FreeObjectContent(L, &a);
  ZOL_FreeObjectContent(L, &b);
  EXPECT_TRUE(zolO_equalObj(&a, &b));  // nil
  BuildTable(L, &a);
  ZOL_DupObjectHashRef(L, &b, &a, true);
  EXPECT_TRUE(zolO_equalObj(&a, &b));  // the same table
  ZOL_FreeObjectContent(L, &b);
  BuildTable(L, &b);
  // Tables compare by identity. These two have the same content, but they are separate tables.
  EXPECT_FALSE(zolO_equalObj(&a, &b));
  ZOL_FreeObjectContent(L, &a);
  ZOL_FreeObjectContent(L, &b);
}

TEST_F(StateTest, SharedTableBecomesPrivate) {
  TObject a, b;
  BuildTable(L, &a);
  ZOL_DupObjectHashRef(L, &b, &a, true);
  Hash* shared = a.value.h;
  // The result 1 says that a private copy had to be made. b gives up its share in doing so, which
  // takes the count of the shared table back to 0.
  EXPECT_EQ(ZOL_HashToVariable(L, &b), 1);
  EXPECT_NE(+b.value.h, shared);
  EXPECT_EQ(shared->refs, 0u);
  CheckTable(L, &b);
  // Writing through b shows the purpose of the private copy: the table still held by a keeps its
  // old text.
  ZOL_SetString(L, ZOL_HashSetSZString(L, b.value.h, "s"), "changed");
  EXPECT_STREQ(ZOL_HashGetSZString(L, shared, "s")->value.s, "text");
  EXPECT_EQ(ZOL_HashToVariable(L, &a), 0);  // no longer shared
  ZOL_FreeObjectContent(L, &a);
  ZOL_FreeObjectContent(L, &b);
}

TEST_F(StateTest, FixedMatrixBecomesPrivateWhenSharedOrAView) {
  TObject a, b;
  uint64_t sizes[] = {3};
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &a, 1, sizes, ZOL_FM_INT64);
  static_cast<int64_t*>(ZOL_FMGetBuffer(fm))[2] = 99;
  EXPECT_EQ(ZOL_FixedMatrixToVariable(L, &a), 0);  // sole holder
  ZOL_DupObjectHashRef(L, &b, &a, true);
  EXPECT_EQ(ZOL_FixedMatrixCheckRefs(fm), 1);
  EXPECT_EQ(ZOL_FixedMatrixToVariable(L, &b), 1);
  EXPECT_NE(+b.value.fm, fm);
  EXPECT_EQ(fm->refs, 0u);
  EXPECT_EQ(static_cast<int64_t*>(ZOL_FMGetBuffer(b.value.fm))[2], 99);
  TObject v;
  ZOL_SetFM(L, &v, ZOL_FMReshape(L, fm, sizes, 1));
  v.own = ZOL_OWN_OWNED;
  // The view is no longer shared with another value, but its elements lie in fm's buffer, so it
  // must still be copied before it can be changed alone.
  EXPECT_EQ(ZOL_FixedMatrixToVariable(L, &v), 1);
  EXPECT_EQ(v.value.fm->parent, nullptr);
  EXPECT_EQ(fm->refs, 0u);
  for (TObject* o : {&a, &b, &v}) ZOL_FreeObjectContent(L, o);
}

namespace {
int g_gridComputed = 0;
int CountingGridCompute(ZOL_State* L, TGridCompute* g, TObject* dst, int, int64_t*, int64_t*) {
  ++g_gridComputed;
  ZOL_SetString(L, dst, "computed");
  return g->user[0] ? 1 : 0;
}
// Only the middle entry is set, so the copy and the releases in the test below have to work with
// the other two null.
const TGridComputeOps kGridOps = {nullptr, CountingGridCompute, nullptr};
}  // namespace

TEST_F(StateTest, CopyOfGridComputeComputesIt) {
  TObject g, dst;
  g.tag = ZOL_TGRIDCOMPUTE;
  g.value.p = ZOL_NewGridCompute(L, &kGridOps);
  g_gridComputed = 0;
  // The grid record is not duplicated. The copy calls the compute function once, and what that
  // writes becomes dst, while g keeps its tag and can be computed again.
  ZOL_DupObject(L, &dst, &g, true);
  EXPECT_EQ(g_gridComputed, 1);
  EXPECT_STREQ(dst.value.s, "computed");
  EXPECT_EQ(g.tag, ZOL_TGRIDCOMPUTE);
  ZOL_FreeObjectContent(L, &dst);
  ZOL_FreeObjectContent(L, &g);
}

TEST_F(StateTest, FreeObjReleasesRecordAndContent) {
  TObject* v = ZOL_NewObject();
  BuildTable(L, v);
  ZOL_FreeObj(L, v);
  // A null pointer is accepted and does nothing.
  ZOL_FreeObj(L, nullptr);
  // Borrowed content is never released through the value.
  TObject owner, borrowed;
  ZOL_SetString(L, &owner, "mine");
  // Copying raw bytes bypasses the copy functions, so for a moment two values claim the same
  // buffer. The next line must mark one as borrowing, or the buffer would be freed twice.
  std::memcpy(static_cast<void*>(&borrowed), &owner, sizeof(TObject));
  borrowed.own = ZOL_OWN_BORROWED;
  ZOL_FreeObjectContent(L, &borrowed);
  EXPECT_STREQ(owner.value.s, "mine");
  ZOL_FreeObjectContent(L, &owner);
}

// A cache reference copies as one more count within its state and as a deep
// copy of the cached value into another state.
TEST_F(StateTest, GlobalCacheReferencesCopyAndRelease) {
  ZOL_State other;
  Init(&other);
  TObject value, ref, same, copy;
  BuildTable(L, &value);
  ASSERT_EQ(ZOL_SetGlobalCache(L, nullptr, "trelease.cache", &value, 0), 1);
  // The caller's table is released before the cache is read, so the entry must not depend on it.
  ZOL_FreeObjectContent(L, &value);
  ASSERT_EQ(ZOL_GetGlobalCache(L, nullptr, "trelease.cache", &ref, 0), 1);
  ASSERT_EQ(ref.tag, ZOL_TGLOBALCACHE);
  VqGlobalCache* c = ZOL_AsGlobalCache(&ref);
  ZOL_DupObject(L, &same, &ref, true);
  EXPECT_EQ(ZOL_AsGlobalCache(&same), c);
  EXPECT_EQ(ZOL_GetObjectRef(&same), zol::GlobalCacheValue(c));
  // Another state gets no reference to the entry. The copy is an ordinary table owned by other,
  // which CheckTable confirms through the owner field.
  ZOL_DupObjectEx(&other, L, &copy, &ref, true);
  CheckTable(&other, &copy);
  ZOL_FreeObjectContent(&other, &copy);
  ZOL_FreeObjectContent(L, &same);
  ZOL_FreeObjectContent(L, &ref);
  EXPECT_EQ(ZOL_SetGlobalCache(L, nullptr, "trelease.cache", nullptr, 0), 1);
  Finish(&other);
}

// Kinds without content of their own are byte-copied and the copy borrows.
TEST_F(StateTest, ContentFreeKindsCopyAsBorrowedBytes) {
  for (uint8_t tag : {3, 4, 10, 14, 15, 18, 28, 29, 35, 200, 255}) {
    SCOPED_TRACE(int(tag));
    TObject src, dst;
    src.tag = tag;
    // A made-up pattern that fills all eight bytes. It is not a valid pointer, so following or
    // freeing it would most likely crash, and a copy of only four bytes would show.
    src.value.u64 = 0x1122334455667788ull;
    src.aux = 77;
    ZOL_DupObject(L, &dst, &src, true);
    EXPECT_EQ(dst.tag, tag);
    EXPECT_EQ(+dst.value.u64, 0x1122334455667788ull);
    EXPECT_EQ(+dst.aux, 77);
    EXPECT_EQ(dst.own, ZOL_OWN_BORROWED);
    // A deep copy leaves the source as owner, while the copy only borrows. In a shallow copy the
    // marks end up the other way round.
    EXPECT_EQ(src.own, ZOL_OWN_OWNED);
    // Releasing either touches nothing.
    ZOL_FreeObjectContent(L, &dst);
    ZOL_FreeObjectContent(L, &src);
    EXPECT_EQ(src.tag, ZOL_TNIL);
  }
}

// A shallow copy of any kind moves the record's bytes and leaves the source
// borrowing.
TEST_F(StateTest, ShallowCopyOfEveryKindMovesTheBytes) {
  for (int tag = 0; tag <= 39; ++tag) {
    SCOPED_TRACE(tag);
    if (tag == ZOL_TGRIDCOMPUTE) continue;  // computes instead (tested above)
    TObject src, dst;
    src.tag = static_cast<uint8_t>(tag);
    // The payload is not a real pointer, so a shallow copy must move it without looking at what it
    // refers to, whatever the tag says.
    src.value.u64 = 0xABCDEF;
    src.aux = 5;
    src.own = ZOL_OWN_OWNED;
    ZOL_DupObject(L, &dst, &src, false);
    EXPECT_EQ(std::memcmp(&dst.value, &src.value, 8), 0);
    EXPECT_EQ(+dst.aux, 5);
    EXPECT_EQ(dst.tag, tag);
    EXPECT_EQ(dst.own, ZOL_OWN_OWNED);
    EXPECT_EQ(src.own, ZOL_OWN_BORROWED);
    // src needs no such step, since the copy has already made it a borrower.
    dst.own = ZOL_OWN_BORROWED;  // the fake payloads must not be released
  }
}

TEST_F(StateTest, CrossStateCopyRefusesEveryHostBoundKind) {
  ZOL_State other;
  Init(&other);
  HookLog log;
  AttachHook(L, &log);
  int hostObject = 1;
  for (uint8_t tag : {7, 12, 13, 16, 22, 23, 36, 37, 38, 39}) {
    SCOPED_TRACE(int(tag));
    log.errors.clear();
    TObject src, dst;
    src.tag = tag;
    src.value.p = &hostObject;
    // The payload is an int on the stack, so src must not own it.
    src.own = ZOL_OWN_BORROWED;
    ZOL_SetString(&other, &dst, "dropped");
    ZOL_DupObjectEx(&other, L, &dst, &src, true);
    EXPECT_EQ(dst.tag, ZOL_TNIL);
    EXPECT_EQ(log.errors, std::vector<std::string>{"Cross duplicate type:" + std::to_string(tag) + " can not support"});
  }
  // If a copy had counted a reference in the payload before being refused, this 1 would have
  // changed.
  EXPECT_EQ(hostObject, 1);
  // Kinds that need no host copy freely: a cfunction keeps its pointer.
  TObject cf, dst;
  cf.tag = ZOL_TCFUNCTION;
  cf.value.p = &hostObject;
  ZOL_DupObjectEx(&other, L, &dst, &cf, true);
  EXPECT_EQ(+dst.value.p, &hostObject);
  Finish(&other);
}

// A table shared into itself is a cycle: a deep copy stops with an error
// instead of recursing without end.
TEST_F(StateTest, DeepCopyOfACycleIsRefused) {
  HookLog log;
  AttachHook(L, &log);
  TObject t, copy;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_SetInt(L, ZOL_HashSetSZString(L, h, "n"), 1);
  TObject* self = ZOL_HashSetSZString(L, h, "self");
  // The form without a digit shares without looking for a cycle, which is what lets the test build
  // one. The forms ending in 2 or 3 check first.
  ZOL_DupObjectHashRef(L, self, &t, true);
  EXPECT_EQ(h->refs, 1u);
  ZOL_DupObject(L, &copy, &t, true);
  ASSERT_FALSE(log.errors.empty());
  EXPECT_EQ(log.errors[0], "value nested too deeply to duplicate");
  // When the host returns from the error, the copy ends with whatever it had built so far. The
  // caller still has to release it.
  ZOL_FreeObjectContent(L, &copy);
  // Without a host the error unwinds the whole copy.
  L->hook = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_THROW(ZOL_DupObject(L, &copy, &t, true), int);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: value nested too deeply to duplicate\n");
  EXPECT_EQ(copy.tag, ZOL_TNIL);
  // Break the cycle, then release.
  ZOL_FreeObjectContent(L, ZOL_HashGetSZString(L, h, "self"));
  ZOL_FreeObjectContent(L, &t);
}

// A table that holds itself in two slots: with a host that returns from the
// error, the refused copy must not go on to copy every other branch (2^4000).
TEST_F(StateTest, RefusedCopyOfABranchingCycleEndsPromptly) {
  HookLog log;
  AttachHook(L, &log);
  TObject t, copy;
  Hash* h = ZOL_ForceTable(L, &t, 4);
  ZOL_DupObjectHashRef(L, ZOL_HashSetSZString(L, h, "a"), &t, true);
  ZOL_DupObjectHashRef(L, ZOL_HashSetSZString(L, h, "b"), &t, true);
  EXPECT_EQ(h->refs, 2u);
  ZOL_DupObject(L, &copy, &t, true);
  // Exactly one message is expected: after the first refusal the branches still open must end
  // quietly, without each reporting its own error.
  EXPECT_EQ(log.errors, std::vector<std::string>{"value nested too deeply to duplicate"});
  ZOL_FreeObjectContent(L, &copy);
  // A later copy of an ordinary value is not affected by the refusal.
  TObject plain, plainCopy;
  BuildTable(L, &plain);
  ZOL_DupObject(L, &plainCopy, &plain, true);
  EXPECT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(plainCopy.tag, ZOL_THASH);
  // If the refusal left a mark behind, this copy would come out incomplete. The nested string
  // shows that the content was copied and not just the outer table.
  EXPECT_EQ(ZOL_HashGetSZString(L, plainCopy.value.h, "s")->tag, ZOL_TSTRING);
  ZOL_FreeObjectContent(L, &plainCopy);
  ZOL_FreeObjectContent(L, &plain);
  // Both slots hold a count on the table, so both must be released: refs goes from 2 to 0, and
  // only then can releasing t free it.
  ZOL_FreeObjectContent(L, ZOL_HashGetSZString(L, h, "a"));
  ZOL_FreeObjectContent(L, ZOL_HashGetSZString(L, h, "b"));
  ZOL_FreeObjectContent(L, &t);
}

// Tables nested far beyond any stack's depth (a document's tree may be) are released in a loop:
// on a thread of 256 KB of stack a chain of 200,000 tables, with a string and a second table
// at every level, goes whole and gives back every unit it charged.
TEST_F(StateTest, DeeplyNestedTablesAreReleasedWithoutRecursion) {
  const uint64_t before = L->memory - zoltest::StringTableCharge(L);
  TObject root;
  TObject* cur = &root;
  for (int i = 0; i < 200000; ++i) {
    Hash* h = ZOL_ForceTable(L, cur, 4);
    ZOL_SetString(L, ZOL_HashSetSZString(L, h, "v"), "text");
    // The extra table beside the chain gives each level two tables to release, so following a
    // single link from level to level is not enough.
    ZOL_ForceTable(L, ZOL_HashSetSZString(L, h, "s"), 1);
    cur = ZOL_HashSetInt(L, h, 0);
  }
  ZOL_SetInt(L, cur, 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 << 10 is 262,144 bytes. Spread over 200,000 levels that is little more than one byte per
  // level, so a release that called itself for each level would overflow the stack.
  pthread_attr_setstacksize(&attr, 256 << 10);
  struct Arg {
    ZOL_State* L;
    TObject* v;
  } arg{L, &root};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  Arg* a = static_cast<Arg*>(p);
                  ZOL_FreeObjectContent(a->L, a->v);
                  return nullptr;
                },
                &arg),
            0);
  // arg and root live on this function's stack, so the thread must end before they are read or go
  // out of scope. Waiting here also means that only one thread uses L at a time.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(root.tag, ZOL_TNIL);
  EXPECT_EQ(L->memory - zoltest::StringTableCharge(L), before);
  // The next release on the thread is an outermost one again.
  TObject t2;
  ZOL_ForceTable(L, ZOL_HashSetInt(L, ZOL_ForceTable(L, &t2, 1), 0), 1);
  ZOL_FreeObjectContent(L, &t2);
  EXPECT_EQ(L->memory - zoltest::StringTableCharge(L), before);
}
