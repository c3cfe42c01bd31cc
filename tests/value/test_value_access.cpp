// Value access: predicates, conversions, setters with their charges and size
// limits, cell references, rounding, error reals, the GB18030 test and raw
// pointer access.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "runtime/base/alloc.h"
#include "runtime/text/gb18030.h"
#include "runtime/text/rounding.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/rawmem.h"
#include "runtime/value/release.h"
#include "support/value_fixture.h"

namespace {

using zoltest::ValueTest;

// Adds an owned-string helper to the shared fixture. Tests built on it use the fixture's state L,
// because setters charge memory to it.
class AccessTest : public ValueTest {
 protected:
  // The result owns its text, so the caller has to release it with ZOL_FreeObjectContent or
  // overwrite it with a setter that does so.
  TObject Str(const char* s) {
    TObject o;
    ZOL_SetString(L, &o, s);
    return o;
  }
};

// Builds a value directly, without a setter, so nothing is charged. The borrowed mark lets the
// payload be the address of a stack buffer. For strings aux is the size including the terminator,
// for binaries the plain byte count.
TObject Tagged(uint8_t tag, int64_t payload = 0, int64_t aux = 0) {
  return zoltest::RawValue(tag, payload, aux, ZOL_OWN_BORROWED);
}
using zoltest::RawReal;

TEST(Predicates, ByTag) {
  struct {
    uint8_t tag;
    // The columns hold the expected answers of ZOL_NumberCheck, ZOL_StringCheck2,
    // ZOL_StringCheckCompatible and ZOL_StringCheckAll. The string tests differ on two tags: a
    // binary fails only the compatible test, and a wide string passes only the last one.
    bool number, str2, compat, all;
  } rows[] = {
      {ZOL_TINT, true, false, false, false},       {ZOL_TREAL, true, false, false, false},
      {ZOL_TINT64, true, false, false, false},     {ZOL_TSTRING, false, true, true, true},
      {ZOL_TSTRINGINDEX, false, true, true, true}, {ZOL_TBINARY, false, true, false, true},
      {ZOL_TWSTRING, false, false, false, true},   {ZOL_TNIL, false, false, false, false},
      {ZOL_THASH, false, false, false, false},     {ZOL_TINTPTR, false, false, false, false},
  };
  for (auto& r : rows) {
    TObject o = Tagged(r.tag);
    EXPECT_EQ(ZOL_NumberCheck(&o), r.number) << (int)r.tag;
    EXPECT_EQ(ZOL_StringCheck2(&o), r.str2) << (int)r.tag;
    EXPECT_EQ(ZOL_StringCheckCompatible(&o), r.compat) << (int)r.tag;
    EXPECT_EQ(ZOL_StringCheckAll(&o), r.all) << (int)r.tag;
    EXPECT_EQ(ZOL_GetType(&o), r.tag);
  }
  EXPECT_FALSE(ZOL_NumberCheck(nullptr));
  TObject o = Tagged(ZOL_TNONE);
  EXPECT_TRUE(ZOL_NoneCheck(&o));
  o = Tagged(ZOL_TDISPATCH);
  EXPECT_TRUE(ZOL_DispCheck(&o));
  o = Tagged(ZOL_TUNKNOWN);
  EXPECT_TRUE(ZOL_UnknownCheck(&o));
  o = Tagged(ZOL_TMATRIX);
  EXPECT_TRUE(ZOL_MatrixCheck(&o));
  // A 64-bit integer counts as a number above, but the int test is strict about the tag and
  // refuses it.
  o = Tagged(ZOL_TINT64);
  EXPECT_TRUE(ZOL_Int64Check(&o));
  EXPECT_FALSE(ZOL_IntCheck(&o));
}

TEST(Predicates, CallCheck) {
  char name[] = "f", empty[] = "";
  // The third member is the target. A weak value carries the address of this record in aux, and a
  // null target makes it uncallable even though its payload is not zero.
  TWeakRecord alive{1, 16, &name, nullptr}, dead{1, 16, nullptr, nullptr};
  TObject s = Tagged(ZOL_TSTRING, (int64_t)(intptr_t)name, 2);
  // An aux of 1 covers just the terminator, so this is an empty name, which cannot be called.
  TObject e = Tagged(ZOL_TSTRING, (int64_t)(intptr_t)empty, 1);
  TObject n = Tagged(ZOL_TSTRING, 0, 0);
  TObject wf = Tagged(ZOL_TWEAKFUNCTION, 1, (int64_t)(intptr_t)&alive);
  TObject wd = Tagged(ZOL_TWEAKSELF, 1, (int64_t)(intptr_t)&dead);
  TObject f = Tagged(ZOL_TFUNCTION, 1), c = Tagged(ZOL_TCFUNCTION, 1), self = Tagged(ZOL_TSELF, 1);
  TObject i = Tagged(ZOL_TINT, 1);
  EXPECT_TRUE(ZOL_CallCheck(&s));
  EXPECT_FALSE(ZOL_CallCheck(&e));
  EXPECT_FALSE(ZOL_CallCheck(&n));
  EXPECT_TRUE(ZOL_CallCheck(&wf));
  EXPECT_FALSE(ZOL_CallCheck(&wd));
  EXPECT_TRUE(ZOL_CallCheck(&f));
  EXPECT_TRUE(ZOL_CallCheck(&c));
  EXPECT_TRUE(ZOL_CallCheck(&self));
  EXPECT_FALSE(ZOL_CallCheck(&i));
  EXPECT_FALSE(ZOL_CallCheck(nullptr));
}

TEST_F(AccessTest, IntegerConversions) {
  struct {
    // Reals drop their fraction, but a value very close to the next integer moves to it first:
    // 2.9999999 gives 3 while 2.5 gives 2. Reals out of range saturate, whereas a 64-bit integer
    // read as 32 bits keeps its low half, so 0x100000005 gives 5.
    TObject v;
    int32_t i32;
    int64_t i64;
  } rows[] = {
      {RawReal(2.9999999), 3, 3},
      {RawReal(-2.9999999), -3, -3},
      {RawReal(2.5), 2, 2},
      {RawReal(-0.5), 0, 0},
      {RawReal(std::nan("")), 0, 0},          // no undefined conversion
      {RawReal(1e20), INT32_MAX, INT64_MAX},  // saturates
      {RawReal(-1e20), INT32_MIN, INT64_MIN},
      {Tagged(ZOL_TINT64, 0x100000005LL), 5, 0x100000005LL},
      {Tagged(ZOL_TINT, -7), -7, -7},
      {Tagged(ZOL_TNIL), 0, 0},
      {Tagged(ZOL_TBINARY), 0, 0},
  };
  for (auto& r : rows) {
    EXPECT_EQ(ZOL_AsInt(&r.v), r.i32) << (int)r.v.tag;
    EXPECT_EQ(ZOL_AsInt64(&r.v), r.i64) << (int)r.v.tag;
    EXPECT_EQ(ZOL_AsIntPtr(&r.v), r.i64);
  }
  EXPECT_EQ(ZOL_AsInt(nullptr), 0);
  EXPECT_EQ(ZOL_AsDouble(nullptr), 0.0);
  // Text converts by its leading number and the rest is ignored. The wide case below also skips
  // leading blanks, and "42.5x" gives 42 as an integer but 42.5 as a double.
  TObject s = Str("12abc");
  EXPECT_EQ(ZOL_AsInt(&s), 12);
  EXPECT_EQ(ZOL_AsDouble(&s), 12.0);
  TObject big = Str("-9223372036854775808");
  EXPECT_EQ(ZOL_AsInt64(&big), INT64_MIN);
  TObject w;
  ZOL_SetWString(L, &w, u"  42.5x");
  EXPECT_EQ(ZOL_AsInt(&w), 42);
  EXPECT_EQ(ZOL_AsDouble(&w), 42.5);
  TObject idx;
  ZOL_SetStringIndex(L, &idx, "77");
  EXPECT_EQ(ZOL_AsInt(&idx), 0) << "interned strings convert to 0";
  for (TObject* o : {&s, &big, &w, &idx}) ZOL_FreeObjectContent(L, o);
}

TEST_F(AccessTest, CheckedConversions) {
  // Starting from -1 shows that the call below really stores 0. Text without a number is a
  // successful conversion to 0, not an error.
  int32_t i = -1;
  TObject abc = Str("abc");
  EXPECT_TRUE(ZOL_AsIntCheck(&abc, &i));
  EXPECT_EQ(i, 0);
  // Twenty nines exceed the 64-bit range of about 9.2e18, so the integer forms report failure. As
  // a double the same text is in range and rounds to 1e20.
  TObject nines = Str("99999999999999999999");
  EXPECT_FALSE(ZOL_AsIntCheck(&nines, &i));
  int64_t l;
  EXPECT_FALSE(ZOL_AsInt64Check(&nines, &l));
  EXPECT_FALSE(ZOL_AsIntPtrCheck(&nines, &l));
  double d;
  EXPECT_TRUE(ZOL_AsDoubleCheck(&nines, &d));
  EXPECT_EQ(d, 1e20);
  // The largest double is about 1.8e308, so this text overflows even the real conversion.
  TObject huge = Str("1e999");
  EXPECT_FALSE(ZOL_AsDoubleCheck(&huge, &d));
  TObject r = RawReal(4.25);
  EXPECT_TRUE(ZOL_AsDoubleCheck(&r, &d));
  EXPECT_EQ(d, 4.25);
  // The unchecked conversion of an interned string just yields 0. The checked one reports failure,
  // even for text that is a plain number.
  TObject idx;
  ZOL_SetStringIndex(L, &idx, "5");
  EXPECT_FALSE(ZOL_AsIntCheck(&idx, &i));
  EXPECT_FALSE(ZOL_AsIntCheck(nullptr, &i));
  // A unit without a GBK form is dropped by the conversion; that is no number error.
  TObject w;
  ZOL_SetWString(L, &w, u"12\U0001F600");
  EXPECT_TRUE(ZOL_AsIntCheck(&w, &i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(ZOL_AsDoubleCheck(&w, &d));
  ZOL_FreeObjectContent(L, &w);
  // The payload is returned only because the tag is ZOL_TNONE. The real in the next check gives 0
  // instead of its bits.
  TObject none = Tagged(ZOL_TNONE, 99);
  EXPECT_EQ(ZOL_AsNoneInt(&none), 99);
  EXPECT_EQ(ZOL_AsNoneInt(&r), 0);
  for (TObject* o : {&abc, &nines, &huge, &idx}) ZOL_FreeObjectContent(L, o);
}

TEST_F(AccessTest, Truthiness) {
  char empty[] = "", x[] = "x";
  char16_t wempty[] = u"";
  // NaN is true because it is not equal to zero. For strings the recorded size decides and not the
  // first character, so an empty buffer with aux 2 is still true.
  TObject rows_true[] = {Tagged(ZOL_TINT, 3),
                         Tagged(ZOL_TINT64, 1LL << 40),
                         RawReal(std::nan("")),
                         Tagged(ZOL_TSTRING, (int64_t)(intptr_t)x, 2),
                         Tagged(ZOL_TSTRING, (int64_t)(intptr_t)empty, 2),  // aux claims 1 byte of text
                         Tagged(ZOL_TFUNCTION, 1),
                         Tagged(ZOL_TSTRINGINDEX, 0),
                         Tagged(ZOL_TTAG3)};
  // Both zeros are false. A null pointer makes a string or binary false whatever aux claims, and
  // so does a size that leaves no content: 1 for text, which is the terminator alone, and 0 for a
  // binary.
  TObject rows_false[] = {Tagged(ZOL_TINT, 0),
                          RawReal(0.0),
                          RawReal(-0.0),
                          Tagged(ZOL_TNIL),
                          Tagged(ZOL_TNONE),
                          Tagged(ZOL_TSTRING, 0, 5),
                          Tagged(ZOL_TSTRING, (int64_t)(intptr_t)empty, 1),
                          Tagged(ZOL_TWSTRING, (int64_t)(intptr_t)wempty, 1),
                          Tagged(ZOL_TBINARY, 0, 4),
                          Tagged(ZOL_TBINARY, (int64_t)(intptr_t)x, 0)};
  for (auto& o : rows_true) EXPECT_TRUE(ZOL_AsBool(&o)) << (int)o.tag;
  for (auto& o : rows_false) EXPECT_FALSE(ZOL_AsBool(&o)) << (int)o.tag;
  TObject t;
  // A table is true once it has an entry. Adding key 1 is enough here, although the test assigns
  // no value to it.
  Hash* h = ZOL_ForceTable(L, &t, 4);
  EXPECT_FALSE(ZOL_AsBool(&t));
  ZOL_HashSetInt(L, h, 1);
  EXPECT_TRUE(ZOL_AsBool(&t));
  EXPECT_FALSE(ZOL_HashAsBool(nullptr));
  ZOL_FreeObjectContent(L, &t);
  TObject m0, m2;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m0, 2, 0, nullptr), 1);
  ASSERT_EQ(ZOL_CreateMatrix(L, &m2, 2, 2, nullptr), 1);
  EXPECT_FALSE(ZOL_AsBool(&m0)) << "a matrix without rows";
  EXPECT_TRUE(ZOL_AsBool(&m2));
  ZOL_FreeObjectContent(L, &m0);
  ZOL_FreeObjectContent(L, &m2);
  TWeakRecord alive{1, 16, x, nullptr};
  TObject wp = Tagged(ZOL_TWEAKPTR, 0, (int64_t)(intptr_t)&alive);
  EXPECT_TRUE(ZOL_AsBool(&wp));
  // The value holds the address of the record, so clearing the target changes the answer for the
  // same value without touching it.
  alive.target = nullptr;
  EXPECT_FALSE(ZOL_AsBool(&wp));
}

TEST_F(AccessTest, TextsAndLengths) {
  TObject s = Str("hello");
  EXPECT_STREQ(ZOL_AsString(&s), "hello");
  EXPECT_EQ(ZOL_StringLen(&s), 5);
  s.aux = 0;  // unknown length: measured
  EXPECT_EQ(ZOL_StringLen(&s), 5);
  // Puts back the real size, five characters and the terminator, so that the release at the end
  // sees the size the string was set with.
  s.aux = 6;
  TObject w;
  ZOL_SetWString(L, &w, u"abc");
  // ZOL_StringLen counts bytes, so three 16-bit units give 6, while ZOL_WStringLen counts units.
  EXPECT_EQ(ZOL_StringLen(&w), 6);
  EXPECT_EQ(ZOL_WStringLen(&w), 3);
  // The wide buffer itself comes back as a char pointer, with no conversion. The unary plus makes
  // a temporary copy of the member: the gtest macros take their arguments by reference, and a
  // reference cannot bind to an unaligned member of a packed struct.
  EXPECT_EQ(ZOL_AsWString(&w), reinterpret_cast<char*>(+w.value.ws));
  TObject idx;
  ZOL_SetStringIndex(L, &idx, "interned");
  EXPECT_STREQ(ZOL_AsString(&idx), "interned");
  EXPECT_EQ(ZOL_StringLen(&idx), 8);
  // For a narrow interned string the wide length is the byte length halved, 8 / 2 = 4, not a count
  // of its characters.
  EXPECT_EQ(ZOL_WStringLen(&idx), 4);
  TObject b;
  ZOL_SetBin(L, &b, "\x01\x02\x03", 3);
  EXPECT_EQ(ZOL_StringLen(&b), 3);
  TObject i = Tagged(ZOL_TINT, 5);
  EXPECT_EQ(ZOL_AsString(&i), nullptr);
  EXPECT_EQ(ZOL_StringLen(&i), 0);
  for (TObject* o : {&s, &w, &idx, &b}) ZOL_FreeObjectContent(L, o);
}

// Status 0 means the whole text was a number and -1 that one percent sign was applied, so "50%"
// gives 50 / 100 = 0.5. Status 1 means no number, 2 a second percent sign, which leaves 7
// undivided, and 3 other trailing text.
TEST(StrValue, Status) {
  struct {
    const char* text;
    double value;
    int status;
  } rows[] = {{"12", 12, 0}, {"50%", 0.5, -1}, {"1.5e2", 150, 0}, {"12abc", 12, 3},
              {"abc", 0, 1}, {"", 0, 1},       {"7%%", 7, 2},     {" 3", 3, 0}};
  for (auto& r : rows) {
    // No row expects 99, so a status that was never written would fail the comparison.
    int st = 99;
    EXPECT_EQ(ZOL_GetStrValue(r.text, &st), r.value) << r.text;
    EXPECT_EQ(st, r.status) << r.text;
  }
}

TEST_F(AccessTest, StringSettersChargeAndRelease) {
  // Later checks compare with this baseline. An owned narrow string is charged its length plus 1,
  // a wide one twice its units including the terminator. Each setter first gives back the charge
  // of the old content, so the difference is the current value alone.
  uint64_t m = L->memory;
  TObject v;
  // A null source becomes an empty string, not nil: aux is 1 and one byte is charged.
  EXPECT_EQ(ZOL_SetString(L, &v, nullptr), 1);
  EXPECT_EQ(v.tag, ZOL_TSTRING);
  EXPECT_EQ(+v.aux, 1);
  EXPECT_STREQ(+v.value.s, "");
  EXPECT_EQ(L->memory - m, 1u);
  EXPECT_EQ(ZOL_SetString(L, &v, "abcd"), 1);
  EXPECT_EQ(L->memory - m, 5u) << "the old string was uncharged";
  // With true as the last argument the setter adopts the buffer: the pointer stays the same and
  // the charge is 7 + 1 = 8. The test must not free it afterwards.
  char* mine = ZOL_DupString("adopted");
  EXPECT_EQ(ZOL_SetString2(L, &v, mine, true), 1);
  EXPECT_EQ(+v.value.s, mine);
  EXPECT_EQ(L->memory - m, 8u);
  EXPECT_EQ(ZOL_SetStringEx(L, &v, "abcdef", 3), 1);
  EXPECT_STREQ(+v.value.s, "abc");
  EXPECT_EQ(+v.aux, 4);
  EXPECT_EQ(ZOL_SetStringEx2(L, &v, nullptr, 4, 0), 1);
  EXPECT_EQ(+v.value.s[4], 0);
  // Reserving 6 bytes gives aux 7. The terminator is already in place, since the copy below writes
  // just the six characters and the result still compares as a string.
  EXPECT_EQ(ZOL_SetStringEx2(L, &v, nullptr, 6, 2), 1);  // reserve
  EXPECT_EQ(+v.aux, 7);
  memcpy(v.value.s, "filled", 6);
  EXPECT_STREQ(+v.value.s, "filled");
  // The length passed when adopting leaves out the terminator, so the buffer needs one byte more
  // than the 2 given, and 3 bytes are charged.
  char* adopt = static_cast<char*>(ZOL_Malloc(3));
  memcpy(adopt, "ab", 3);
  EXPECT_EQ(ZOL_SetStringEx2(L, &v, adopt, 2, 1), 1);
  EXPECT_EQ(+v.value.s, adopt);
  EXPECT_EQ(L->memory - m, 3u);
  // Here aux counts units and the charge counts bytes: three units and a terminator give aux 4 and
  // 4 * 2 = 8 bytes.
  EXPECT_EQ(ZOL_SetWString(L, &v, u"xyz"), 1);
  EXPECT_EQ(v.tag, ZOL_TWSTRING);
  EXPECT_EQ(+v.aux, 4);
  EXPECT_EQ(L->memory - m, 8u);
  EXPECT_EQ(ZOL_SetWString(L, &v, nullptr), 1);
  EXPECT_EQ(+v.aux, 1);
  EXPECT_EQ(L->memory - m, 2u);
  EXPECT_EQ(ZOL_SetWStringEx(L, &v, u"abcdef", 2), 1);
  EXPECT_EQ(std::u16string(+v.value.ws), u"ab");
  EXPECT_EQ(ZOL_SetWStringEx2(L, &v, nullptr, 3, 2), 1);
  EXPECT_EQ(+v.value.ws[3], 0);
  EXPECT_EQ(L->memory - m, 8u);
  // Ownership 2 marks text that belongs to the program. The old wide buffer is released and
  // uncharged, and nothing new is added, so the memory count returns to the baseline.
  ZOL_SetConstString(L, &v, "constant");
  EXPECT_EQ(v.own, 2);
  EXPECT_EQ(+v.aux, 9);
  EXPECT_EQ(L->memory, m) << "constants are not charged";
  ZOL_SetConstWString(L, &v, u"wide");
  EXPECT_EQ(v.own, 2);
  EXPECT_EQ(+v.aux, 5);
  EXPECT_EQ(ZOL_SetStringIndexEx(L, &v, "keyname", 3), 1);
  EXPECT_EQ(v.tag, ZOL_TSTRINGINDEX);
  // Equal text is interned once, so the first three bytes of "keyname" must give the very same
  // object as interning "key".
  EXPECT_EQ(+v.value.ts, ZOL_SNew(L, "key"));
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(AccessTest, SizeLimitsReportToTheHost) {
  TObject v = Str("old");
  // The size is refused after the old string has been released, so a failed call does not preserve
  // the previous value. No hook is set yet, which is why this failure is missing from the messages
  // counted below.
  EXPECT_EQ(ZOL_SetStringEx2(L, &v, nullptr, 0x7FFF0001u, 2), 0);
  EXPECT_EQ(v.tag, ZOL_TNIL) << "released, left nil";
  UseHook();
  EXPECT_EQ(ZOL_SetStringEx2(L, &v, nullptr, 0x7FFF0001u, 2), 0);
  EXPECT_EQ(ZOL_SetWStringEx2(L, &v, nullptr, 0x3FFF8001u, 2), 0);
  EXPECT_EQ(ZOL_SetBin2(L, &v, nullptr, 0x7FFF0001u, 2), 0);
  EXPECT_EQ(ZOL_SetStringIndexEx(L, &v, "x", 0x7FFF0001u), 0);
  // This setter is checked by its effects, a message and a nil value. The wide limit is 0x3FFF8000
  // units, which is 0x7FFF0000 bytes.
  ZOL_SetConstWStringEx(L, &v, u"x", 0x3FFF8001u);
  EXPECT_EQ(v.tag, ZOL_TNIL);
  ASSERT_EQ(messages_.size(), 5u);
  EXPECT_EQ(messages_[0], "string size too long");
  EXPECT_EQ(messages_[1], "string size too long");
  EXPECT_EQ(messages_[2], "bin size too long");
  EXPECT_EQ(messages_[3], "string size too long");
  EXPECT_EQ(messages_[4], "string size too long");
  // Right at the limits nothing is reported (sizes only; no allocation is made here).
  messages_.clear();
  // The size claims far more units than the literal has, so the value must not be read. That is
  // harmless to set because constant text is neither copied nor charged.
  ZOL_SetConstWStringEx(L, &v, u"x", 0x3FFF8000u);
  EXPECT_TRUE(messages_.empty());
  ZOL_FreeObjectContent(L, &v);
}

TEST_F(AccessTest, Binaries) {
  uint64_t m = L->memory;
  TObject b;
  // The length is explicit, so the zero byte at the start does not end the data. A zero is stored
  // after the last byte and charged, 5 + 1 = 6, but aux leaves it out.
  EXPECT_EQ(ZOL_SetBin(L, &b, "\x00\x01\x02\x03\x04", 5), 1);
  EXPECT_EQ(+b.aux, 5);
  EXPECT_EQ(+b.value.bin[5], 0);
  EXPECT_EQ(L->memory - m, 6u);
  void* buf = nullptr;
  int64_t len = 0;
  // With true the buffer is only lent: the value still owns it and stays charged, as the next call
  // shows by handing it over.
  EXPECT_EQ(ZOL_GetBin(L, &b, &buf, &len, true), 1);
  EXPECT_EQ(buf, +b.value.p);
  EXPECT_EQ(len, 5);
  // With false the caller takes the buffer and has to free it with ZOL_Free. The value keeps
  // pointing at it as a borrower, and its charge is removed.
  EXPECT_EQ(ZOL_GetBin(L, &b, &buf, &len, false), 1);
  EXPECT_EQ(buf, +b.value.p) << "the owned buffer is handed over";
  EXPECT_EQ(b.own, 0);
  EXPECT_EQ(L->memory, m);
  void* copy = nullptr;
  EXPECT_EQ(ZOL_GetBin(L, &b, &copy, &len, false), 1);
  EXPECT_NE(copy, buf) << "a borrowed value gives a copy";
  EXPECT_EQ(memcmp(copy, "\x00\x01\x02\x03\x04", 5), 0);
  ZOL_Free(copy);
  ZOL_Free(buf);
  // The value still points at the buffer just freed, so it is reset before the next setter uses
  // it.
  b = TObject();
  // Without a source, mode 0 gives zeroed bytes: the four requested and the one after them.
  EXPECT_EQ(ZOL_SetBin2(L, &b, nullptr, 4, 0), 1);
  EXPECT_EQ(memcmp(+b.value.bin, "\0\0\0\0\0", 5), 0);
  TObject s = Str("x");
  EXPECT_EQ(ZOL_GetBin(L, &s, &buf, &len, false), 0);
  ZOL_FreeObjectContent(L, &s);
  ZOL_FreeObjectContent(L, &b);
}

TEST_F(AccessTest, NumberSetters) {
  TObject v = Str("text");
  ZOL_SetBool(L, &v, 1);
  EXPECT_EQ(v.tag, ZOL_TINT);
  EXPECT_EQ(+v.value.i, 1);
  EXPECT_EQ(+v.aux, 160);
  // Overwriting a number in place leaves aux alone here, while ZOL_SetInt clears it. Code that
  // reads aux of a number therefore depends on which setter ran last.
  ZOL_SetInt64(L, &v, 5);
  EXPECT_EQ(v.tag, ZOL_TINT64);
  EXPECT_EQ(+v.aux, 160) << "overwritten in place: aux kept";
  ZOL_SetInt(L, &v, 9);
  EXPECT_EQ(+v.aux, 0);
  ZOL_SetBool(L, &v, 0);
  ZOL_SetInt(L, &v, 3);
  EXPECT_EQ(+v.aux, 0);
  ZOL_SetReal(L, &v, 2.5);
  EXPECT_EQ(v.tag, ZOL_TREAL);
  EXPECT_EQ(+v.value.d, 2.5);
  // The value needs more than 32 bits, so the automatic setter picks the 64-bit tag. ZOL_SetIntPtr
  // below uses that tag even for 7.
  ZOL_SetIntAuto(L, &v, 1LL << 33);
  EXPECT_EQ(v.tag, ZOL_TINT64);
  ZOL_SetIntIndex(L, &v, -5);
  EXPECT_EQ(v.tag, ZOL_TINT);
  EXPECT_EQ(+v.value.i, -5);
  ZOL_SetIntPtr(L, &v, 7);
  EXPECT_EQ(v.tag, ZOL_TINT64);
  TObject s = Str("released");
  ZOL_SetReal(L, &s, 1.0);
  EXPECT_EQ(s.tag, ZOL_TREAL);
  TObject s2 = Str("released too");
  // Aux was 13 for the text and its terminator. When the old value has to be released, aux ends as
  // 0 instead of being kept as it is between numbers.
  ZOL_SetInt64(L, &s2, 1);
  EXPECT_EQ(s2.tag, ZOL_TINT64);
  EXPECT_EQ(+s2.aux, 0);
}

TEST_F(AccessTest, CellReferencesWriteInPlace) {
  uint64_t sizes[2] = {2, 3};
  struct {
    int type;
    int32_t setInt;
    double setReal;
    double readBack;  // after SetReal
  } rows[] = {{1, 7, 2.75, 2.75}, {0, 7, -2.75, -2.0}, {20, 7, 1e30, 9223372036854775807.0}};
  for (auto& r : rows) {
    TObject arr;
    TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &arr, 2, sizes, r.type);
    ASSERT_NE(fm, nullptr);
    // Byte offset of row 1, column 2 in a matrix of 2 by 3, counted from zero: cell 1 * 3 + 2 = 5,
    // so 20 bytes for type 0 and 40 for the others.
    uint64_t offset = (1 * 3 + 2) * (r.type == 0 ? 4 : 8);
    TObject ref;
    ref.tag = ZOL_TFMREF;
    ref.value.fm = fm;
    // The byte offset sits above the low six bits, which hold 2 here. Offset 20 gives 20 * 64 + 2
    // = 1282.
    ref.aux = (int64_t)((offset << 6) | 2);
    // The reference only borrows the matrix. The array value owns it and must outlive the
    // reference.
    ref.own = 0;
    // The setter writes into the cell and leaves the tag, pointer and aux of the reference as they
    // were, so it can be used again.
    ZOL_SetInt(L, &ref, r.setInt);
    EXPECT_EQ(ref.tag, ZOL_TFMREF);
    EXPECT_EQ(+ref.value.fm, fm);
    EXPECT_EQ(+ref.aux, (int64_t)((offset << 6) | 2));
    EXPECT_EQ(ZOL_AsInt(&ref), 7) << r.type;
    EXPECT_EQ(ZOL_AsDouble(&ref), 7.0) << r.type;
    ZOL_SetReal(L, &ref, r.setReal);
    EXPECT_EQ(ZOL_AsDouble(&ref), r.readBack) << r.type;
    ZOL_SetInt64(L, &ref, -3);
    EXPECT_EQ(ZOL_AsInt64(&ref), -3) << r.type;
    int32_t i;
    EXPECT_TRUE(ZOL_AsIntCheck(&ref, &i));
    // Reads the cell straight from the matrix buffer, so a matching mistake in setter and getter
    // cannot hide a wrong offset or format.
    char* cell = static_cast<char*>(ZOL_FMGetBuffer(fm)) + offset;
    if (r.type == 1) {
      double d;
      memcpy(&d, cell, 8);
      EXPECT_EQ(d, -3.0);
    } else if (r.type == 0) {
      int32_t x;
      memcpy(&x, cell, 4);
      EXPECT_EQ(x, -3);
    }
    EXPECT_EQ(ZOL_GetFM(L, &ref), fm);
    EXPECT_EQ(ZOL_GetFM(L, &arr), fm);
    ZOL_SetBool(L, &ref, 1);  // a reference is replaced, not written through
    EXPECT_EQ(ref.tag, ZOL_TINT);
    EXPECT_EQ(ZOL_AsInt64(&ref), 1);
    ZOL_FreeObjectContent(L, &arr);
  }
}

TEST(Rounding, HalvesToEven) {
  struct {
    double x, want;
  } rows[] = {
      {2.5, 2},   {3.5, 4}, {-2.5, -2}, {-3.5, -4},           {2.4999999999999, 2},   {0.5, 0},   {1.5, 2},
      {-0.5, -0}, {2.6, 3}, {-2.6, -3}, {1e16 + 2, 1e16 + 2}, {-1e16 - 2, -1e16 - 2}, {0.0, 0.0}, {INFINITY, INFINITY}};
  // The comparison treats 0.0 and -0.0 as equal, so the sign of a zero result is not checked here.
  // At 1e16 neighbouring doubles are 2 apart, so there is no fraction and the value must come back
  // unchanged.
  for (auto& r : rows) EXPECT_EQ(ZOL_Round(r.x), r.want) << r.x;
}

TEST(Rounding, AgreesWithNearbyintAwayFromTheTolerance) {
  // Independent oracle: the C library's round-to-nearest-even.
  ASSERT_EQ(fegetround(), FE_TONEAREST);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-1e7, 1e7);
  for (int i = 0; i < 200000; ++i) {
    double x = dist(rng);
    double frac = std::fabs(x - std::trunc(x));
    // Close to a half ZOL_Round may treat the value as an exact tie, where nearbyint would not, so
    // such samples are left out.
    if (std::fabs(frac - 0.5) < 1e-9) continue;
    ASSERT_EQ(ZOL_Round(x), std::nearbyint(x)) << x;
  }
  // Each k + 0.5 is exact in binary, so these are true ties, and both functions must pick the even
  // neighbour.
  for (int k = -1000; k <= 1000; ++k) ASSERT_EQ(ZOL_Round(k + 0.5), std::nearbyint(k + 0.5)) << k;
}

TEST(Rounding, ToDigitsAndSimple) {
  // The first argument is a power of ten, so -2 means hundredths and 1 means tens. 1.005 is taken
  // as 100.5 hundredths: ties to even give 100, thus 1.0, while the simple form rounds away from
  // zero to 101, thus 1.01.
  EXPECT_EQ(ZOL_RoundTo(-2, 1.005), 1.0);
  EXPECT_EQ(ZOL_SimpleRoundTo(-2, 1.005), 1.01);
  EXPECT_EQ(ZOL_SimpleRound(2.5), 3.0);
  EXPECT_EQ(ZOL_SimpleRound(-2.5), -3.0);
  EXPECT_EQ(ZOL_SimpleRound(2.4), 2.0);
  EXPECT_EQ(ZOL_RoundTo(1, 15.0), 20.0) << "15 / 10 = 1.5 rounds to 2";
  EXPECT_EQ(ZOL_RoundTo(1, 25.0), 20.0);
  EXPECT_EQ(ZOL_RoundTo(-1, 0.25), 0.2);
  EXPECT_EQ(ZOL_RoundTo(-2, 0.0), 0.0);
  EXPECT_EQ(ZOL_RoundTo(-2, -INFINITY), -INFINITY);
  // Equality cannot tell -0.0 from 0.0, hence the separate sign check.
  double z = ZOL_SimpleRoundTo(-1, -0.04);
  EXPECT_EQ(z, 0.0);
  EXPECT_TRUE(std::signbit(z)) << "a zero result keeps the sign of x";
  EXPECT_EQ(ZOL_SimpleRoundTo(2, 250.0), 300.0);
  // Here the first argument is a count of decimals, the opposite sign of ZOL_RoundTo. Ties go to
  // even: 1.015 is 101.5 hundredths and gives 1.02. Counts of 16 and -1 return the value
  // unchanged.
  EXPECT_EQ(ZOL_SetRealPrecision(2, 1.005), 1.0);
  EXPECT_EQ(ZOL_SetRealPrecision(2, 1.015), 1.02);
  EXPECT_EQ(ZOL_SetRealPrecision(0, 2.5), 2.0);
  EXPECT_EQ(ZOL_SetRealPrecision(16, 1.23456789), 1.23456789);
  EXPECT_EQ(ZOL_SetRealPrecision(-1, 1.25), 1.25);
  EXPECT_TRUE(std::isnan(ZOL_SetRealPrecision(2, std::nan(""))));
  EXPECT_EQ(ZOL_SetRealPrecision(3, 3.14159), 3.142);
}

TEST(SpecialReals, ErrorValues) {
  double e = ZOL_CVErr(7);
  EXPECT_TRUE(std::isnan(e));
  EXPECT_TRUE(ZOL_IsNan(e));
  EXPECT_EQ(ZOL_CVErrGet(e), 7u);
  // The code is kept in the 52 mantissa bits of a NaN. Code 0 leaves them all clear, and that bit
  // pattern is infinity, so 0 cannot serve as an error code. Larger codes are cut to 52 bits.
  EXPECT_EQ(ZOL_CVErr(0), INFINITY);
  EXPECT_EQ(ZOL_CVErrGet(ZOL_CVErr(0xFFFFFFFFFFFFFFFFull)), 0x000FFFFFFFFFFFFFull);
  EXPECT_TRUE(ZOL_IsInf(-INFINITY));
  EXPECT_FALSE(ZOL_IsInf(DBL_MAX));
  EXPECT_FALSE(ZOL_IsNan(1.0));
  // A tolerance of 0 selects a built-in one, which lies between 1e-13 and 1e-11.
  EXPECT_TRUE(IsZero(1e-13, 0));
  EXPECT_FALSE(IsZero(1e-11, 0));
  EXPECT_TRUE(IsZero(0.05, 0.1));
}

TEST(GB18030, CharacterTest) {
  struct {
    unsigned char lead, trail;
    int want;
  } rows[] = {{0x81, 0x40, 1}, {0xFE, 0xFE, 1}, {0xD6, 0xD0, 1}, {0x81, 0x7F, 0}, {0x81, 0xFF, 0}, {0x81, 0x30, 1},
              {0x81, 0x39, 1}, {0x81, 0x3A, 0}, {0x80, 0x40, 0}, {0xFF, 0x40, 0}, {0x41, 0x42, 0}, {0x81, 0x3F, 0}};
  for (auto& r : rows)
    EXPECT_EQ(ZOL_IsGB18030Char(r.lead, r.trail), r.want) << std::hex << (int)r.lead << " " << (int)r.trail;
  EXPECT_EQ(ZOL_IsGB18030(""), 0);
  EXPECT_EQ(ZOL_IsGB18030(nullptr), 0);
  EXPECT_EQ(ZOL_IsGB18030("\xD6\xD0"), 1);
  EXPECT_EQ(ZOL_IsGB18030("\xD6"), 0) << "the terminator is no trail byte";
}

TEST(RawMemory, ReadAndWriteAtIndex) {
  alignas(8) unsigned char buf[64] = {0};
  unsigned char* base = buf + 1;  // unaligned on purpose
  ZOL_WriteByteToPtr(base, 3, 0xAB);
  EXPECT_EQ(ZOL_ReadByteFromPtr(base, 3), 0xAB);
  // The index counts elements, not bytes: word 2 occupies bytes 4 and 5. The low byte comes first,
  // so byte 4 is 0xEF.
  ZOL_WriteWordToPtr(base, 2, 0xBEEF);
  EXPECT_EQ(ZOL_ReadWordFromPtr(base, 2), 0xBEEF);
  EXPECT_EQ(base[4], 0xEF);
  // Int 1 covers bytes 4 to 7 and overwrites the word above, so each value is read back before the
  // next write.
  ZOL_WriteIntToPtr(base, 1, 0xDEADBEEF);
  EXPECT_EQ(ZOL_ReadIntFromPtr(base, 1), 0xDEADBEEFu);
  ZOL_WriteInt64ToPtr(base, 2, -5);
  EXPECT_EQ(ZOL_ReadInt64FromPtr(base, 2), -5);
  ZOL_WriteINTPtrToPtr(base, 3, 1LL << 50);
  EXPECT_EQ(ZOL_ReadINTPtrFromPtr(base, 3), 1LL << 50);
  ZOL_WriteDoubleToPtr(base, 4, 0.1);
  EXPECT_EQ(ZOL_ReadDoubleFromPtr(base, 4), 0.1);
  // Only an address is computed here. Index 2 lies at byte 36, so a value takes 18 bytes without
  // padding, and its wider members may be unaligned.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(ZOL_ReadTObjectFromPtr(base, 2)), base + 36);
}

TEST_F(AccessTest, TablesThroughValues) {
  TObject notTable = Str("x");
  // A value that is not a table is not turned into one: even the setting form returns null, so
  // callers have to check before storing.
  EXPECT_EQ(ZOL_HashSetItemInt(L, &notTable, 1), nullptr);
  EXPECT_EQ(ZOL_HashGetItemSZString(L, &notTable, "a"), nullptr);
  EXPECT_EQ(ZOL_GetHash(&notTable), nullptr);
  int64_t ni = -1, ns = -1;
  EXPECT_EQ(ZOL_HashGetItemSize(L, &notTable, &ni, &ns), 0);
  ZOL_FreeObjectContent(L, &notTable);

  TObject t;
  ZOL_ForceTable(L, &t, 4);
  // The call returns the slot for the key, creating it if needed, and ZOL_SetInt then fills that
  // slot.
  ZOL_SetInt(L, ZOL_HashSetItemInt(L, &t, 1), 10);
  ZOL_SetInt(L, ZOL_HashSetItemSZString(L, &t, "name"), 20);
  // Only the first three bytes form the key, so the entry is found again below under "key".
  ZOL_SetInt(L, ZOL_HashSetItemSZStringEx(L, &t, "keyx", 3), 30);
  // A length of 0 means the text is measured, so the lookup with length 1 finds this entry.
  ZOL_SetInt(L, ZOL_HashSetItemWStringEx(L, &t, u"w", 0), 40);
  TObject k = Tagged(ZOL_TINT, 2);
  ZOL_SetInt(L, ZOL_HashSetItem(L, &t, &k), 50);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemInt(L, &t, 1)), 10);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemSZString(L, &t, "name")), 20);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemSZStringEx(L, &t, "key", 3)), 30);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItemWStringEx(L, &t, u"w", 1)), 40);
  EXPECT_EQ(ZOL_AsInt(ZOL_HashGetItem(L, &t, &k)), 50);
  EXPECT_EQ(ZOL_HashGetItemSize(L, &t, &ni, &ns), 1);
  // Integer keys 1 and 2 are counted apart from the string keys "name", "key" and "w".
  EXPECT_EQ(ni, 2);
  EXPECT_EQ(ns, 3);
  EXPECT_EQ(ZOL_HashGetItemMaxSize(L, &t, nullptr, &ns), 1);
  EXPECT_EQ(ZOL_GetHash(&t), +t.value.h);
  ZOL_FreeObjectContent(L, &t);
}

TEST(Graphs, FieldsThroughValues) {
  TGraph g{};
  g.kind = 3;
  strcpy(g.name, "line");
  // These addresses are only compared and must not be followed. They also rule out releasing the
  // hashes through this graph.
  g.first = reinterpret_cast<Hash*>(0x10);
  g.second = reinterpret_cast<Hash*>(0x20);
  TObject v = Tagged(ZOL_TGRAPH, (int64_t)(intptr_t)&g);
  Hash *first = nullptr, *second = nullptr;
  char* name = nullptr;
  uint32_t kind = 0;
  // The second hash comes before the first in the argument list, and swapping them would still
  // compile.
  EXPECT_EQ(ZOL_GetGraph(&v, &second, &first, &name, &kind), 1);
  EXPECT_EQ(first, g.first);
  EXPECT_EQ(second, g.second);
  EXPECT_STREQ(name, "line");
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(ZOL_GetGraphGroup(&v, &second, &first), 0);
  // The two hashes are swapped against the graph, so results left over from the earlier call would
  // not pass the checks.
  TBIGGraph bg{g.second, g.first};
  TObject b = Tagged(ZOL_TGRAPHGROUP, (int64_t)(intptr_t)&bg);
  EXPECT_EQ(ZOL_GetGraphGroup(&b, &second, &first), 1);
  EXPECT_EQ(first, g.second);
  EXPECT_EQ(second, g.first);
  // A group is not accepted as a single graph, and with the wrong tag the call returns 0 even when
  // all output pointers are null.
  EXPECT_EQ(ZOL_GetGraph(&b, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
