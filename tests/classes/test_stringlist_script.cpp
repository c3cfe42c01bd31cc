// The string list as a native script class: the method handler, the index
// operators, the lookups of lists and streams behind values (with and without
// the host hook), the class-store records, the C API's copies and setters, and
// the declaration text.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/classes/native_class.h"
#include "runtime/classes/stream_text.h"
#include "runtime/classes/stringlist_capi.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/base/alloc.h"
#include "runtime/services/stream_classes.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/child.h"
#include "support/rights_file.h"
#include "support/utf8_cut_names.h"
#include "support/script_values.h"
#include "support/test_data.h"
#include "support/value_fixture.h"

namespace {

using Strings = std::vector<std::string>;

using namespace zoltest::script;  // NOLINT: the table's value shorthands

// Deletes through TAbsStream, so the pointer stored as void* must have been converted from a
// TAbsStream*. NewStream keeps to this because its parameter already has that type.
void StringListFreeStream(ZOL_State*, void* object) { delete static_cast<TAbsStream*>(object); }

// Plays the host for one state L. Objects are made as class-store records wrapped in an Any, and
// script arguments as plain TObject values. Both are kept in the fixture until TearDown, so a test
// can pass the pointers around freely. Calls go straight to the handler functions and not through
// a running script.
class ScriptTest : public zoltest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The list manager carries the real callbacks for creation, release, methods, operators and
    // declaration text. NewStream wraps streams with the same manager, so a list and a stream
    // differ only in the record behind the value.
    listMan_ =
        ZOL_NewAnyMan("tstringlist", reinterpret_cast<ZOL_AnyCreateFn>(&createTStringList), &freeNativeObject,
                      reinterpret_cast<void*>(&TStringListmethod), &TStringListOperator, &TStringListMethodsInfo);
    // A second manager without method, operator or creation callbacks. It stands for a class that
    // is not one of the native ones.
    otherMan_ = ZOL_NewAnyMan("other", nullptr, &ForeignFree, nullptr, nullptr, nullptr);
  }
  // Values and Anys are released while their managers and the state still exist; both calls need
  // L, which the base class takes down last.
  void TearDown() override {
    for (TObject& v : values_) ZOL_FreeObjectContent(L, &v);
    for (_TAny* a : anys_) ZOL_FreeAny(L, a, ZOL_TANY);
    values_.clear();
    anys_.clear();
    ZOL_FreeAnyMan(listMan_);
    ZOL_FreeAnyMan(otherMan_);
    ValueTest::TearDown();
  }
  // Leaves the data alone, so a record put behind an otherMan_ value has to be freed by the test
  // itself.
  static void ForeignFree(ZOL_State*, void*, int) {}

  // TearDown gives back the reference through anys_ and never touches slots_, so the returned
  // value must not be released a second time.
  TObject* Hold(_TAny* any) {
    anys_.push_back(any);
    return AnyValue(slots_, any);
  }
  // A new string-list object as the host would build it.
  TObject* NewList() {
    // The creator takes no script arguments: a count of 1 makes it answer null, as the factory
    // test shows.
    void* data = createTStringList(L, nullptr, 0);
    EXPECT_NE(data, nullptr);
    return Hold(ZOL_NewAnyWithDataEx(L, listMan_, data));
  }
  // The record owns the stream and deletes it through StringListFreeStream. A test may go on using
  // its raw pointer but must not delete it.
  TObject* NewStream(TAbsStream* s, const char* className = "memorystream") {
    auto* store = new TSafeClassStore(true, s, &StringListFreeStream, nullptr, className);
    return Hold(ZOL_NewAnyWithDataEx(L, listMan_, store));
  }
  // Casts without any test, so it may be given only values made by NewList.
  static TStringList* ListOf(TObject* v) {
    return static_cast<TStringList*>(static_cast<TSafeClassStore*>(ZOL_GetAny(v)->data)->object);
  }

  TObject* Make(const Val& a) { return MakeValue(L, values_, a); }

  // Turns the table's shorthands into values kept by the fixture and hands them over as an array
  // of pointers. With isSet at 1, result must already hold the value to write; otherwise it
  // receives the answer.
  int Call(TObject* self, const char* name, std::vector<Val> args, TObject* result, int isSet = 0) {
    std::vector<TObject*> ptrs;
    for (const Val& a : args) ptrs.push_back(Make(a));
    return TStringListmethod(L, self, name, ptrs.data(), static_cast<int>(ptrs.size()), result, isSet);
  }

  static void ExpectValue(const TObject& v, const Val& want, const std::string& where) {
    ExpectScriptValue(v, want, where);
  }

  _TAnyMan* listMan_ = nullptr;
  _TAnyMan* otherMan_ = nullptr;
  std::vector<_TAny*> anys_;
  std::deque<TObject> values_;  // stable addresses
  std::deque<TObject> slots_;
};

TEST_F(ScriptTest, MethodsAndPropertiesAsATable) {
  struct Case {
    const char* setup;  // CommaText before the call
    const char* name;
    // Kinds matter here: a text \"1\" is refused as the index of Strings, Delete and Insert, while
    // Exchange takes the text \"2\" as position 2.
    std::vector<Val> args;
    // A write passes its value in the result slot and not among the arguments. Strings on a,b with
    // args {1} and value c therefore leaves a,c.
    int isSet;
    Val value;  // the value written, or kNone
    // 1 means handled. 0 covers an unknown name, a wrong number or kind of arguments, a read-only
    // property and some bad ranges, and the list then keeps its contents. Names at index 5 of two
    // items still answers 1 with an empty text, where Strings at 5 answers 0.
    int answer;
    // The name's W suffix selects UTF-16 text, except that Values follows the kind of its
    // argument. Integer widths are part of the contract too: Count gives I, while Add and IndexOf
    // give I64.
    Val result;
    // Shows the descending order of sorting: a,b becomes b,a once Sorted is set. It also shows
    // that a character outside GBK is dropped, since appending U+554A and U+1F600 leaves only B0
    // A1.
    const char* after;  // CommaText after the call
  } cases[] = {
      {"", "Count", {}, 0, kNone, 1, I(0), ""},
      {"", "ADD", {S("b")}, 0, kNone, 1, I64(0), "b"},
      {"b", "add", {S("a")}, 0, kNone, 1, I64(1), "b,a"},
      {"b,a", "GetText", {}, 0, kNone, 1, S("b\r\na"), "b,a"},
      {"b,a", "textw", {}, 0, kNone, 1, W(u"b\r\na"), "b,a"},
      {"\xB0\xA1", "TextW", {}, 0, kNone, 1, W(u"\u554A"), "\xB0\xA1"},
      {"a,b", "Strings", {I(5)}, 0, kNone, 0, kNone, "a,b"},
      {"a,b", "Strings", {I(-1)}, 0, kNone, 0, kNone, "a,b"},
      {"a,b", "StringsW", {I64(1)}, 0, kNone, 1, W(u"b"), "a,b"},
      {"a,b", "Strings", {S("1")}, 0, kNone, 0, kNone, "a,b"},
      {"a,b", "Names", {I(5)}, 0, kNone, 1, S(""), "a,b"},
      {"k=v,x", "NamesW", {I(0)}, 0, kNone, 1, W(u"k"), "k=v,x"},
      {"k=v", "ValueFromIndex", {I(0)}, 0, kNone, 1, S("v"), "k=v"},
      {"k=v", "ValueFromIndexW", {I(1)}, 0, kNone, 0, kNone, "k=v"},
      {"k=v", "Values", {S("k")}, 0, kNone, 1, S("v"), "k=v"},
      {"k=v", "Values", {W(u"k")}, 0, kNone, 1, W(u"v"), "k=v"},
      {"k=v", "Values", {B("k")}, 0, kNone, 1, S("v"), "k=v"},
      {"k=v", "Values", {K("k")}, 0, kNone, 1, S("v"), "k=v"},
      {"k=v", "Values", {S("none")}, 0, kNone, 1, S(""), "k=v"},
      {"k=v", "Values", {I(1)}, 0, kNone, 0, kNone, "k=v"},
      {"", "Delimiter", {}, 0, kNone, 1, S(","), ""},
      {"", "DelimiterW", {}, 0, kNone, 1, W(u","), ""},
      {"", "QuoteChar", {}, 0, kNone, 1, S("'"), ""},
      {"", "NameValueSeparatorW", {}, 0, kNone, 1, W(u"="), ""},
      {"", "LineBreak", {}, 0, kNone, 1, S("\r\n"), ""},
      {"", "Delimiter", {}, 1, S("ab"), 0, kNone, ""},
      {"", "Delimiter", {}, 1, S(""), 0, kNone, ""},
      {"a;b", "Delimiter", {}, 1, S(";"), 1, kNone, "a;b"},
      {"", "DelimiterW", {}, 1, W(u";"), 1, kNone, ""},
      {"", "Delimiter", {}, 1, I(59), 0, kNone, ""},
      {"a,b", "Capacity", {}, 1, I(1), 0, kNone, "a,b"},
      {"a,b", "Capacity", {}, 1, I(-5), 0, kNone, "a,b"},
      {"a,b", "Capacity", {}, 1, I64((int64_t(1) << 61) + 5), 0, kNone, "a,b"},  // reads as 5 in 32 bits
      {"a,b", "Capacity", {}, 1, I(8), 1, kNone, "a,b"},
      {"a", "Count", {I(0)}, 0, kNone, 0, kNone, "a"},
      {"a", "NoSuchName", {}, 0, kNone, 0, kNone, "a"},
      {"a", "Add", {I(3)}, 0, kNone, 0, kNone, "a"},
      {"a", "Add", {S("x"), S("y")}, 0, kNone, 0, kNone, "a"},
      {"a", "Append", {W(u"\u554A\U0001F600")}, 0, kNone, 1, kNone, "a,\xB0\xA1"},
      {"b,a", "Sorted", {}, 1, I(1), 1, kNone, "b,a"},
      {"a,b", "Sorted", {}, 1, R(1), 1, kNone, "b,a"},
      {"a,B", "CaseSensitive", {}, 1, I(1), 1, kNone, "a,B"},
      {"a,b", "Duplicates", {}, 1, I(2), 1, kNone, "a,b"},
      {"", "CommaText", {}, 1, S("x,'y,z'"), 1, kNone, "x,'y,z'"},
      {"", "DelimitedTextW", {}, 1, W(u"p,q"), 1, kNone, "p,q"},
      {"", "Text", {}, 1, S("1\r\n2"), 1, kNone, "1,2"},
      {"", "Text", {}, 1, I(1), 0, kNone, ""},
      {"x,y", "CommaTextW", {}, 0, kNone, 1, W(u"x,y"), "x,y"},
      {"k=v", "Values", {S("k")}, 1, S("w"), 1, kNone, "k=w"},
      {"k=v", "Values", {S("n")}, 1, S(""), 1, kNone, "k=v,n="},
      {"k=v", "ValueFromIndex", {I(0)}, 1, S("z"), 1, kNone, "k=z"},
      {"a,b", "Strings", {I(1)}, 1, S("c"), 1, kNone, "a,c"},
      {"a,b", "StringsW", {I(0)}, 1, W(u"d"), 1, kNone, "d,b"},
      {"a,b", "Names", {I(0)}, 1, S("n"), 0, kNone, "a,b"},
      {"a,b", "Count", {}, 1, I(1), 0, kNone, "a,b"},
      {"a,b", "IndexOf", {S("B")}, 0, kNone, 1, I64(1), "a,b"},
      {"a,b", "IndexOf", {S("c")}, 0, kNone, 1, I64(-1), "a,b"},
      {"k=1", "IndexOfName", {S("K")}, 0, kNone, 1, I64(0), "k=1"},
      {"a,b", "Delete", {I(0)}, 0, kNone, 1, kNone, "b"},
      {"a,b", "Delete", {S("0")}, 0, kNone, 0, kNone, "a,b"},
      {"a,b", "Insert", {I(1), S("x")}, 0, kNone, 1, kNone, "a,x,b"},
      {"a,b", "Insert", {S("1"), S("x")}, 0, kNone, 0, kNone, "a,b"},
      {"a,b,c", "Move", {I(0), I64(2)}, 0, kNone, 1, kNone, "b,c,a"},
      {"a,b,c", "Exchange", {S("2"), I(0)}, 0, kNone, 1, kNone, "c,b,a"},  // no kind test
      {"a,b", "Clear", {}, 0, kNone, 1, kNone, ""},
      {"b,a", "Sort", {}, 0, kNone, 1, kNone, "b,a"},
      {"b,a", "SetText", {S("q")}, 0, kNone, 1, kNone, "q"},
      {"a", "Capacity", {}, 0, kNone, 1, kNone, "a"},
      {"a", "Sorted", {}, 0, kNone, 1, I(0), "a"},
      {"a", "Duplicates", {}, 0, kNone, 1, I(0), "a"},
      {"a", "CaseSensitive", {}, 0, kNone, 1, I(0), "a"},
  };
  // Each row gets a list of its own, so rows can be added or moved without changing what the
  // others see.
  for (const Case& c : cases) {
    TObject* self = NewList();
    TStringList* list = ListOf(self);
    list->SetCommaText(c.setup);
    // One slot serves both directions: it starts as nil for reads and calls, and holds the value
    // to store for property writes.
    TObject* result = c.value.kind == Val::None ? Make(kNil) : Make(c.value);
    const std::string where = std::string(c.name) + " on " + c.setup;
    EXPECT_EQ(Call(self, c.name, c.args, result, c.isSet), c.answer) << where;
    ExpectValue(*result, c.result, where);
    // Compared for refused calls as well, so a call that answers 0 after changing the list part of
    // the way still fails its row.
    EXPECT_EQ(list->CommaText(), c.after) << where;
  }
}

TEST_F(ScriptTest, OneCharacterResultsAndWrites) {
  TObject* self = NewList();
  TStringList* list = ListOf(self);
  TObject* r = Make(kNil);
  // As a signed char B0 is -80, and widening that to 16 bits gives FFB0. The lone byte is not
  // decoded as GBK on the way to the wide result.
  list->SetDelimiter('\xB0');
  ASSERT_EQ(Call(self, "DelimiterW", {}, r), 1);
  ExpectValue(*r, W(std::u16string(1, char16_t(0xFFB0))), "sign-extended");
  ASSERT_EQ(Call(self, "Delimiter", {}, r), 1);
  ExpectValue(*r, S("\xB0"), "narrow byte");
  // A wide character stores the first byte of its GBK form.
  TObject* v = Make(W(u"\u554A"));
  // The value to store travels in the result position, so there is no argument array. U+554A is B0
  // A1 in GBK, and only B0 is kept.
  ASSERT_EQ(TStringListmethod(L, self, "QuoteCharW", nullptr, 0, v, 1), 1);
  EXPECT_EQ(list->QuoteChar(), '\xB0');
  // Two characters are refused rather than cut to the first, and the earlier quote character
  // stays.
  TObject* two = Make(W(u"ab"));
  EXPECT_EQ(TStringListmethod(L, self, "QuoteChar", nullptr, 0, two, 1), 0);
  EXPECT_EQ(list->QuoteChar(), '\xB0');
}

TEST_F(ScriptTest, FindStoresTheIndexAndMinusOneWhenAbsent) {
  TObject* self = NewList();
  // Already in descending order, so Sort keeps c,b,a and b stands at index 1. The search for B
  // finds it because case is ignored by default.
  ListOf(self)->SetCommaText("c,b,a");
  ListOf(self)->Sort();
  TObject* r = Make(kNil);
  // The second argument is an output that Find overwrites; 77 is a value neither outcome gives, so
  // a missed store shows.
  TObject* args[2] = {Make(S("B")), Make(I(77))};
  ASSERT_EQ(TStringListmethod(L, self, "find", args, 2, r, 0), 1);
  ExpectValue(*r, I(1), "found");
  ExpectValue(*args[1], I64(1), "index");
  // Only the key is replaced. The index slot still holds 1 from the first search, which proves
  // that a miss really writes -1. The C API's Find differs and leaves its index alone on a miss.
  args[0] = Make(S("zz"));
  ASSERT_EQ(TStringListmethod(L, self, "Find", args, 2, r, 0), 1);
  ExpectValue(*r, I(0), "absent");
  ExpectValue(*args[1], I64(-1), "absent index");
}

TEST_F(ScriptTest, ListArgumentsAndIntegerExceptions) {
  TObject* a = NewList();
  TObject* b = NewList();
  ListOf(a)->SetCommaText("x,y");
  TObject* r = Make(kNil);
  // Call builds its arguments from shorthands, which cannot name an existing object, so the
  // pointer array is made by hand.
  TObject* args[1] = {a};
  ASSERT_EQ(TStringListmethod(L, b, "Assign", args, 1, r, 0), 1);
  ASSERT_EQ(TStringListmethod(L, b, "Equals", args, 1, r, 0), 1);
  ExpectValue(*r, I(1), "equal");
  // After Assign the list b already equals a. AddStrings appends the same two items again without
  // merging them, which gives four.
  ASSERT_EQ(TStringListmethod(L, b, "AddStrings", args, 1, r, 0), 1);
  EXPECT_EQ(ListOf(b)->CommaText(), "x,y,x,y");
  args[0] = Make(S("x"));
  EXPECT_EQ(TStringListmethod(L, b, "Assign", args, 1, r, 0), 0);
  EXPECT_EQ(Call(b, "Equals", {I(1)}, r), 0);

  // True only when the call throws the int 255. Another int or a normal return gives false, and an
  // exception of another type leaves the lambda and fails the test.
  auto raises = [&](const char* name, std::vector<Val> argv, int isSet, const Val& v) {
    TObject* res = v.kind == Val::None ? Make(kNil) : Make(v);
    try {
      Call(a, name, argv, res, isSet);
    } catch (int e) {
      return e == 255;
    }
    return false;
  };
  EXPECT_TRUE(raises("Exchange", {I(0), I(2)}, 0, kNone));
  EXPECT_TRUE(raises("Move", {I(0), I(5)}, 0, kNone));
  // The method handler raises on a write outside the list, while operator 102 answers 0 for the
  // same index.
  EXPECT_TRUE(raises("Strings", {I(-1)}, 1, S("z")));
  EXPECT_TRUE(raises("ValueFromIndex", {I(0)}, 1, S("z")));  // no separator
  // All four calls raised before changing anything. In particular, Move must test its target
  // before it takes item 0 out.
  EXPECT_EQ(ListOf(a)->CommaText(), "x,y");
}

// Operator 101 reads and 102 writes, each by name for a text key and by position for an integer
// key. A missing name reads as empty text but is added on a write, while a position outside the
// list answers 0 both ways.
TEST_F(ScriptTest, OperatorsByKeyKind) {
  struct Case {
    int op;
    Val key;
    Val value;  // for 102
    int answer;
    Val result;  // for 101
    const char* after;
  } cases[] = {
      {101, S("k"), kNone, 1, S("v"), "a,k=v"},
      {101, W(u"k"), kNone, 1, W(u"v"), "a,k=v"},
      {101, S("none"), kNone, 1, S(""), "a,k=v"},
      {101, I(0), kNone, 1, S("a"), "a,k=v"},
      {101, I64(0), kNone, 1, W(u"a"), "a,k=v"},
      {101, I(5), kNone, 0, kNone, "a,k=v"},
      {101, I64(-1), kNone, 0, kNone, "a,k=v"},
      {101, R(0), kNone, 0, kNone, "a,k=v"},
      {101, K("k"), kNone, 0, kNone, "a,k=v"},
      {101, B("k"), kNone, 0, kNone, "a,k=v"},
      {102, S("k"), S("w"), 1, kNone, "a,k=w"},
      {102, W(u"n"), W(u"\u554A"), 1, kNone, "a,k=v,n=\xB0\xA1"},
      {102, I(0), S("b"), 1, kNone, "b,k=v"},
      {102, I64(1), S("c"), 1, kNone, "a,c"},
      {102, I(2), S("c"), 0, kNone, "a,k=v"},
      {102, I(-1), S("c"), 0, kNone, "a,k=v"},
      {102, S("k"), I(3), 0, kNone, "a,k=v"},
      {102, S("k"), K("x"), 0, kNone, "a,k=v"},
      {102, R(0), S("c"), 0, kNone, "a,k=v"},
      {103, I(0), kNone, 0, kNone, "a,k=v"},
      {ZOL_ANY_OP_WRITE, I(0), kNone, 0, kNone, "a,k=v"},
  };
  for (const Case& c : cases) {
    TObject* self = NewList();
    ListOf(self)->SetCommaText("a,k=v");
    // The operator gets only the key's address, and a write looks for its value in the TObject
    // right after it. Key and value must therefore be neighbours in one array.
    TObject pair[2];
    TObject* key = &pair[0];
    TObject* made = Make(c.key);
    // A copy of the raw bytes, so the pair and the value in values_ refer to the same contents.
    std::memcpy(static_cast<void*>(key), made, sizeof(TObject));
    if (c.value.kind != Val::None) std::memcpy(static_cast<void*>(&pair[1]), Make(c.value), sizeof(TObject));
    // Without the borrowed mark two TObjects would claim the same contents, and they could be
    // released twice.
    for (TObject& p : pair) p.own = ZOL_OWN_BORROWED;  // the values_ hold the contents
    TObject* result = Make(kNil);
    EXPECT_EQ(TStringListOperator(L, c.op, self, reinterpret_cast<int64_t>(key), result), c.answer) << c.op;
    ExpectValue(*result, c.result, std::to_string(c.op));
    EXPECT_EQ(ListOf(self)->CommaText(), c.after) << c.op;
  }
}

TEST_F(ScriptTest, StreamsAndListsBehindValues) {
  TMemoryStream* ms = new TMemoryStream;
  TObject* stream = NewStream(ms);
  TObject* list = NewList();
  TObject* number = Make(I(3));
  // Wraps the same stream under the same class name but with the other manager, so the manager is
  // the only reason for the refusal below. The record does not own ms, which stays with the first
  // value.
  TObject* foreign =
      Hold(ZOL_NewAnyWithDataEx(L, otherMan_, new TSafeClassStore(false, ms, nullptr, nullptr, "memorystream")));
  // An address no object has. It shows that a failed lookup leaves the caller's pointer as it was,
  // which is why it is set again after each success.
  TAbsStream* out = reinterpret_cast<TAbsStream*>(0x1);
  TStringList* lout = reinterpret_cast<TStringList*>(0x1);

  // Without a hook.
  EXPECT_TRUE(ZOL_isStream(L, stream, &out));
  EXPECT_EQ(out, ms);
  out = reinterpret_cast<TAbsStream*>(0x1);
  EXPECT_FALSE(ZOL_isStream(L, list, &out));
  EXPECT_FALSE(ZOL_isStream(L, number, &out));
  EXPECT_FALSE(ZOL_isStream(L, foreign, &out));  // not one of the native classes
  EXPECT_EQ(out, reinterpret_cast<TAbsStream*>(0x1));
  EXPECT_EQ(ZOL_isTStringList(L, list, &lout), 1);
  EXPECT_EQ(lout, ListOf(list));
  lout = reinterpret_cast<TStringList*>(0x1);
  EXPECT_EQ(ZOL_isTStringList(L, stream, &lout), 0);
  EXPECT_EQ(ZOL_isTStringList(L, number, &lout), 0);
  // A value that is no list is refused even without a state, so this path must not need L.
  EXPECT_EQ(ZOL_isTStringList(nullptr, number, &lout), 0);
  EXPECT_EQ(lout, reinterpret_cast<TStringList*>(0x1));

  // With a hook: asked in order only when the value is not itself one.
  UseHook();
  _TAny* listAny = ZOL_GetAny(list);
  _TAny* streamAny = ZOL_GetAny(stream);
  // Answers with the address of an Any as an integer, or 0 for nothing found. Only number has
  // objects behind it, and each is given under the second name asked, so the tests see one miss
  // before the hit.
  findObject_ = [&](TObject* v, const char* name) -> uint64_t {
    if (v != number) return 0;
    if (!strcmp(name, "TFileStream")) return reinterpret_cast<uint64_t>(streamAny);
    if (!strcmp(name, "THashedStringList")) return reinterpret_cast<uint64_t>(listAny);
    return 0;
  };
  EXPECT_TRUE(ZOL_isStream(L, stream, &out));
  // A value that is itself a stream is settled without asking the host.
  EXPECT_TRUE(findAsked_.empty());
  EXPECT_TRUE(ZOL_isStream(L, number, &out));
  EXPECT_EQ(out, ms);
  // The search ends at the first hit, so THandleStream is not asked for here. The list below has
  // no stream behind it and goes through all three names.
  EXPECT_EQ(findAsked_, (Strings{"TMemoryStream", "TFileStream"}));
  findAsked_.clear();
  EXPECT_FALSE(ZOL_isStream(L, list, &out));
  EXPECT_EQ(findAsked_, (Strings{"TMemoryStream", "TFileStream", "THandleStream"}));
  findAsked_.clear();
  EXPECT_EQ(ZOL_isTStringList(L, number, &lout), 1);
  EXPECT_EQ(lout, ListOf(list));
  EXPECT_EQ(findAsked_, (Strings{"TStringList", "THashedStringList"}));
  // ForeignFree does nothing, so the record is freed here. Clearing data afterwards keeps the Any
  // from pointing at freed memory until TearDown.
  static_cast<TSafeClassStore*>(ZOL_GetAny(foreign)->data)->Free(L);
  ZOL_GetAny(foreign)->data = nullptr;
}

TEST_F(ScriptTest, ListMethodsOnStreamsAndTheStreamTextFunctions) {
  TMemoryStream* ms = new TMemoryStream;
  TObject* stream = NewStream(ms);
  TObject* self = NewList();
  ListOf(self)->SetCommaText("a,b");
  TObject* r = Make(kNil);
  TObject* args[1] = {stream};
  ASSERT_EQ(TStringListmethod(L, self, "SaveToStream", args, 1, r, 0), 1);
  // Four bytes: the line break stands between the items and none follows the last one.
  EXPECT_EQ(std::string(static_cast<char*>(ms->Memory()), static_cast<size_t>(ms->GetSize())), "a\r\nb");
  // Loading starts at the current position and not at the beginning. From offset 1 the rest is CR
  // LF b, which reads as an empty item and b.
  ms->SetPosition(1);
  ASSERT_EQ(TStringListmethod(L, self, "LoadFromStream", args, 1, r, 0), 1);
  EXPECT_EQ(ListOf(self)->CommaText(), ",b");
  args[0] = Make(S("x"));
  EXPECT_EQ(TStringListmethod(L, self, "LoadFromStream", args, 1, r, 0), 0);
  EXPECT_EQ(ListOf(self)->CommaText(), ",b");

  std::string out = "keep";
  // LoadFromStream left the position at the end. Reading nothing is still a success and replaces
  // the old text with an empty one.
  EXPECT_TRUE(StrLoadFromStream(L, stream, out));  // at the end: nothing left
  EXPECT_EQ(out, "");
  ms->SetPosition(1);
  EXPECT_TRUE(StrLoadFromStream(L, stream, out));
  EXPECT_EQ(out, "\r\nb");
  EXPECT_EQ(ms->GetPosition(), 4);
  out = "keep";
  EXPECT_FALSE(StrLoadFromStream(L, self, out));
  EXPECT_EQ(out, "keep");
  std::string more = "xyz";
  // The position is 4 after the last read, so three more bytes bring the size to 7.
  EXPECT_TRUE(StrSaveToStream(L, stream, more));
  EXPECT_EQ(ms->GetSize(), 7);
  EXPECT_FALSE(StrSaveToStream(L, self, more));
}

// Follows the state's memory count through the life of an object: the texts are charged to L, and
// releasing the Any has to bring the count back to where it began.
TEST_F(ScriptTest, FactoryAndReleaseGiveTheChargeBack) {
  const uint64_t before = L->memory;
  TObject arg;
  EXPECT_EQ(createTStringList(L, &arg, 1), nullptr);
  void* data = createTStringList(L, nullptr, 0);
  ASSERT_NE(data, nullptr);
  auto* store = static_cast<TSafeClassStore*>(data);
  EXPECT_TRUE(store->owns);
  EXPECT_STREQ(store->className, "tstringlist");
  EXPECT_EQ(store->any, nullptr);
  static_cast<TStringList*>(store->object)->SetCommaText("abc,de");
  // Texts of three and two bytes are charged as 7, which is one byte more for each item.
  EXPECT_EQ(L->memory, before + 7);
  // From here the Any holds the record, and releasing the Any also frees the list inside.
  _TAny* any = ZOL_NewAnyWithDataEx(L, listMan_, data);
  EXPECT_EQ(ZOL_FreeAny(L, any, ZOL_TANY), nullptr);
  EXPECT_EQ(L->memory, before);

  // A record holding a further Any releases its reference with the state.
  _TAny* inner = ZOL_NewAnyWithDataEx(L, otherMan_, nullptr);
  auto* holder = new TSafeClassStore(false, nullptr, nullptr, inner, "x");
  // One reference belongs to the creator and one to the record. Freeing the record drops only its
  // own, so inner must still be released by the test.
  EXPECT_EQ(inner->refs, 2);
  freeNativeObject(L, holder, ZOL_TANY);
  EXPECT_EQ(inner->refs, 1);
  ZOL_FreeAny(L, inner, ZOL_TANY);
}

TEST_F(ScriptTest, CGIModeIsAFlag) {
  EXPECT_FALSE(ZOL_GetCGIMode());
  ZOL_SetCGIMode(true);
  EXPECT_TRUE(ZOL_GetCGIMode());
  // The flag is set without a state and so outlives the fixture. It has to be false again for
  // tests that run later in the same process.
  ZOL_SetCGIMode(false);
  EXPECT_FALSE(ZOL_GetCGIMode());
}

TEST_F(ScriptTest, FilesOnlyThroughTheSandbox) {
  const std::string dir = zoltest::RightsFile::Get().dataDir();
  // bob may read both folders, but the first section grants writing only for pub. This is why a
  // save to data is refused below while a load from it works.
  zoltest::RightsFile::Get().Write("[FileMgr Config]\nPermitWrite=pub\n[data]\nLinDir=" + dir +
                                   "/data\nPermitRead=bob\nUserPrivate=0\n[pub]\nLinDir=" + dir +
                                   "/pub\nPermitRead=bob\nUserPrivate=0\n");
  for (const char* sub : {"/data", "/pub"}) std::filesystem::create_directories(dir + sub);
  zoltest::WriteFileBytes(dir + "/data/in.txt", "a\r\nb\r\n");
  zoltest::WriteFileBytes(dir + "/pub/in.txt", "p\r\nq");
  UseHook();
  // The user id and the name the hook gives make the calls run as bob, the reader named in the
  // rights text.
  L->userId = 1;
  userName_ = "bob";
  TObject* self = NewList();
  // All rows share one list and run in order. The load of missing.txt empties it, and the next row
  // gets p,q back from the file that the SAVETOFILE row wrote.
  struct {
    const char* name;
    std::vector<Val> args;
    // A load answers for permission and not for the file: a missing file in a readable folder
    // gives 1 and an empty list, while an unknown alias gives 0 and leaves the list alone.
    int answer;
    const char* after;  // the list's CommaText
  } rows[] = {
      {"LoadFromFile", {S("data"), S("in.txt")}, 1, "a,b"},
      {"loadfromfile", {W(u"pub"), W(u"in.txt")}, 1, "p,q"},
      {"SaveToFile", {S("data"), S("out.txt")}, 0, "p,q"},  // bob only reads there
      {"LoadFromFile", {S("nowhere"), S("in.txt")}, 0, "p,q"},
      {"LoadFromFile", {S("data")}, 0, "p,q"},
      {"SAVETOFILE", {S("pub"), W(u"\u4e2d\u6587.txt")}, 1, "p,q"},
      {"LoadFromFile", {S("data"), S("missing.txt")}, 1, ""},  // permitted but unreadable
      {"LoadFromFile", {S("pub"), W(u"\u4e2d\u6587.txt")}, 1, "p,q"},
      {"SaveToFile", {S("pub"), S("out.txt")}, 1, "p,q"},
  };
  for (auto& r : rows) {
    TObject* result = Make(kNil);
    EXPECT_EQ(Call(self, r.name, r.args, result), r.answer) << r.name << " " << r.after;
    EXPECT_EQ(ListOf(self)->CommaText(), r.after) << r.name;
  }
  // A refused save must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/data/out.txt"));
  EXPECT_EQ(zoltest::FileBytes(dir + "/pub/\u4e2d\u6587.txt"), "p\r\nq");  // a UTF-8 name on disk
  EXPECT_EQ(zoltest::FileBytes(dir + "/pub/out.txt"), "p\r\nq");

  // A save cut short by the file-size limit answers 0.
  ListOf(self)->SetText(std::string(8192, 'x').c_str());
  // The limit and the signal setting hold for a whole process, so they are applied in a child and
  // the other tests keep normal file access.
  const int failures = zoltest::InChild(false, [&] {
    // By default the signal sent at the size limit ends the process. Ignored, the write fails with
    // an error that SaveToFile can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    TObject result;
    return Call(self, "SaveToFile", {S("pub"), S("big.txt")}, &result) == 0 ? 0 : 1;
  });
  EXPECT_EQ(failures, 0);
}

// The folder of an alias through the table every file road runs: links that
// lead out, a FIFO and a file in a folder's place are refused by both methods.
TEST_F(ScriptTest, FilesThroughTheLinkTable) {
  const zoltest::ShareFolder share("links", "PermitRead=bob\nPermitWrite=bob\nUserPrivate=0\n");
  const std::string &root = share.root, &out = share.out;
  ASSERT_TRUE(zoltest::MakeLinkLayout(root, out, "inside", "outside"));
  UseHook();
  L->userId = 1;
  userName_ = "bob";
  TObject* self = NewList();
  for (const auto& c : zoltest::LinkCases()) {
    TObject* result = Make(kNil);
    ListOf(self)->SetText("before");
    // The answer is 1 for refused paths too, so only the contents tell them apart: inside for a
    // permitted file, and an empty list in place of before for the rest.
    EXPECT_EQ(Call(self, "LoadFromFile", {S("share"), S(c.name)}, result), 1) << c.name;
    EXPECT_EQ(ListOf(self)->CommaText(), c.reads ? "inside" : "") << c.name;
  }
  // Writes after all reads: a write replaces the inside file.
  ListOf(self)->SetText("written");
  for (const auto& c : zoltest::LinkCases()) {
    TObject* result = Make(kNil);
    EXPECT_EQ(Call(self, "SaveToFile", {S("share"), S(c.name)}, result), c.writes ? 1 : 0) << c.name;
    // Widens the name byte by byte, which is right only for ASCII names. The wide form must meet
    // the same refusals as the narrow one.
    EXPECT_EQ(Call(self, "SaveToFile", {S("share"), W(std::u16string(c.name, c.name + strlen(c.name)))}, result),
              c.writes ? 1 : 0)
        << c.name;
  }
  EXPECT_EQ(zoltest::FileBytes(out + "/data.stm"), "outside");
  std::vector<std::string> names;
  // The walk lists folders as well as files, so anything created outside the share makes the
  // comparison fail.
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"data.stm"});
}

// Every GBK name whose trail byte is the byte of '\', narrow and UTF-16:
// both methods use the file of the whole name, never the outside one that a
// cut at that byte reaches through the link planted there.
TEST_F(ScriptTest, TrailByteNamesAreWholeCharacters) {
  const zoltest::ShareFolder share("trail", "PermitRead=bob\nPermitWrite=bob\nUserPrivate=0\n");
  const std::string &root = share.root, &out = share.out;
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  ASSERT_TRUE(zoltest::MakeTrailLayout(root, out, "inside", "outside", chars));
  // Both listings are taken before the first save, as the state the final trees are measured
  // against.
  const std::vector<std::string> inside = zoltest::TreeNames(root), outside = zoltest::TreeNames(out);
  UseHook();
  L->userId = 1;
  userName_ = "bob";
  TObject* self = NewList();
  // Failures are gathered as hex and compared once at the end, so one run reports every bad name
  // in readable form.
  std::string wrong;
  for (const std::string& name : zoltest::TrailNames(chars)) {
    const std::string hex = zoltest::BytesToHex(name);
    TObject* result = Make(kNil);
    ListOf(self)->SetText("before");
    if (Call(self, "LoadFromFile", {S("share"), S(name.c_str())}, result) != 1 || ListOf(self)->CommaText() != "inside")
      wrong += "load " + hex + "\n";
    ListOf(self)->SetText("saved");
    if (Call(self, "SaveToFile", {S("share"), S(name.c_str())}, result) != 1 ||
        zoltest::FileBytes(root + "/" + name).compare(0, 5, "saved") != 0)
      wrong += "save " + hex + "\n";
    // The same name in UTF-16 (a UTF-8 name on disk) where its folder is there.
    if (name.find("d/") != std::string::npos) continue;
    const std::u16string wide = zolv2g::MultiToU16(name.c_str(), int(name.size()));
    ListOf(self)->SetText("wide");
    if (Call(self, "SaveToFile", {S("share"), W(wide)}, result) != 1) wrong += "wide save " + hex + "\n";
  }
  EXPECT_EQ(wrong, "");
  // The UTF-16 names land as UTF-8 names beside the GBK ones, and nothing else is made.
  std::vector<std::string> now = zoltest::TreeNames(root), expected = inside;
  // The narrow saves replaced files that were already in the layout, so only the UTF-8 names of
  // the wide saves are added.
  for (const std::string& name : zoltest::TrailNames(chars)) {
    if (name.find("d/") != std::string::npos) continue;
    const std::u16string wide = zolv2g::MultiToU16(name.c_str(), int(name.size()));
    expected.push_back(zolv2g::U16ToUTF8FromPtr(wide.c_str(), int(wide.size())));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  EXPECT_EQ(zoltest::FileBytes(out + "/.stm"), "outside");
}

// Under a UTF-8 alias both file methods take only the names Python's gbk
// codec reads: no other name is written or read, in the folder a cut name
// leads to (d) or outside through the link planted at a.
TEST_F(ScriptTest, Utf8AliasNames) {
  const zoltest::ShareFolder share("utf8", "PermitRead=bob\nPermitWrite=bob\nUserPrivate=0\nFileNameEncoding=utf8\n");
  const std::string &root = share.root, &out = share.out;
  ASSERT_TRUE(zoltest::MakeCutLayout(root, out, "inside", "outside"));
  const std::vector<std::string> outside = zoltest::TreeNames(out);
  std::vector<std::string> expected = zoltest::TreeNames(root);
  UseHook();
  L->userId = 1;
  userName_ = "bob";
  TObject* self = NewList();
  std::string wrong;
  for (const zoltest::CutName& c : zoltest::Utf8CutNames()) {
    // An empty utf8 field marks a name the codec does not read. For such a name both methods must
    // answer 0.
    const bool ok = !c.utf8.empty();
    const std::string hex = zoltest::BytesToHex(c.gbk);
    TObject* result = Make(kNil);
    ListOf(self)->SetText("saved");
    if (Call(self, "SaveToFile", {S("share"), S(c.gbk.c_str())}, result) != int(ok)) wrong += "save " + hex + "\n";
    ListOf(self)->SetText("before");
    // The save comes first, so reading saved back shows that both methods reached the same file. A
    // refused load must leave before in the list.
    if (Call(self, "LoadFromFile", {S("share"), S(c.gbk.c_str())}, result) != int(ok) ||
        ListOf(self)->CommaText() != (ok ? "saved" : "before"))
      wrong += "load " + hex + "\n";
    if (ok) expected.push_back(c.gbk);  // the list keeps the name's bytes
  }
  EXPECT_EQ(wrong, "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(zoltest::TreeNames(root), expected);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  // A save that followed a cut name into d or through the link would have put saved into one of
  // these two files.
  EXPECT_EQ(zoltest::FileBytes(root + "/d/x.stm"), "inside");
  EXPECT_EQ(zoltest::FileBytes(out + "/x.stm"), "outside");
}

TEST_F(ScriptTest, DeclarationTextMatchesTheGoldenFile) {
  // Binary mode keeps the line ends as stored, since the declaration text has to match byte for
  // byte.
  std::ifstream f(zoltest::DataPath("classes/stringlist_methods.txt"), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // A missing file gives an empty text as well, and this stops the test before the comparison.
  ASSERT_FALSE(ss.str().empty());
  EXPECT_EQ(std::string(TStringListMethodsInfo.text), ss.str());
  EXPECT_EQ(TStringListMethodsInfo.reserved, 0u);
  // The manager keeps the pointer handed over last in SetUp, not a copy of the structure.
  EXPECT_EQ(listMan_->user, &TStringListMethodsInfo);
}

TEST_F(ScriptTest, CApiCopiesBorrowedTextsAndLowBytes) {
  // Made without an Any around it, so the fixture does not release it and the test frees it at the
  // end.
  TStringList* l = ZOL_StringListCreate(L);
  ZOL_StringListSetCommaText(l, "k=v,x");
  // Names returns a new text even for an index outside the list, where it is empty and not null,
  // so the caller frees it in every case.
  char* name = ZOL_StringListNames(l, 9);
  EXPECT_STREQ(name, "");
  ZOL_Free(name);
  name = ZOL_StringListNames(l, 0);
  EXPECT_STREQ(name, "k");
  ZOL_Free(name);
  char* value = ZOL_StringListValueFromIndex(l, 0);
  EXPECT_STREQ(value, "v");
  ZOL_Free(value);
  // Strings lends a pointer into the list, or null outside it. It must not be freed.
  EXPECT_EQ(ZOL_StringListStrings(l, -1), nullptr);
  EXPECT_EQ(ZOL_StringListStrings(l, 1), l->Strings(1));  // into the list
  EXPECT_STREQ(ZOL_StringListValues(l, "missing"), "");
  // These three share one signature and each returns a copy that belongs to the caller.
  for (char* (*copy)(TStringList*) : {&ZOL_StringListText, &ZOL_StringListCommaText, &ZOL_StringListDelimitedText}) {
    char* t = copy(l);
    EXPECT_NE(t, nullptr);
    ZOL_Free(t);
  }

  ZOL_StringListSetCaseSensitive(l, 1);
  EXPECT_EQ(ZOL_StringListCaseSensitive(l), 1);
  // Only the low byte of an int reaches the list: 256 is 0x100, whose low byte is 0, so the flag
  // is cleared.
  ZOL_StringListSetCaseSensitive(l, 256);
  EXPECT_EQ(ZOL_StringListCaseSensitive(l), 0);
  ZOL_StringListSetDelimiter(l, 0x100 | ';');
  EXPECT_EQ(ZOL_StringListDelimiter(l), ';');
  // Comes back as 176 and not as -80, unlike the sign-extended character of the DelimiterW
  // property.
  ZOL_StringListSetQuoteChar(l, 0xB0);
  EXPECT_EQ(ZOL_StringListQuoteChar(l), 0xB0);
  ZOL_StringListSetNameValueSeparator(l, -198);  // low byte 0x3A ':'
  EXPECT_EQ(ZOL_StringListNameValueSeparator(l), ':');
  ZOL_StringListSetSorted(l, 0x200);
  EXPECT_EQ(ZOL_StringListSorted(l), 0);

  ZOL_StringListSetDelimitedTextCall(l, "a;b", 0x100 | ';');
  // With the list's own delimiter now a bar, the next split into two items shows that the
  // delimiter passed to the call is the one used. The join with a plus sign shows the same for
  // reading.
  ZOL_StringListSetDelimiter(l, '|');
  ZOL_StringListSetDelimitedTextCall(l, "a;b", ';');
  EXPECT_EQ(ZOL_StringListCount(l), 2);
  char* joined = ZOL_StringListDelimitedTextCall(l, '+');
  EXPECT_STREQ(joined, "a+b");
  ZOL_Free(joined);
  int64_t at = 99;
  ZOL_StringListSort(l);
  // A miss leaves the index variable untouched, so callers must look at the return value before
  // using it.
  EXPECT_EQ(ZOL_StringListFind(l, "c", &at), 0);
  EXPECT_EQ(at, 99);
  EXPECT_EQ(ZOL_StringListFind(l, "a", &at), 1);
  EXPECT_EQ(at, 1);  // descending: b, a
  ZOL_StringListFree(l);
  ZOL_StringListFree(nullptr);
}

}  // namespace
