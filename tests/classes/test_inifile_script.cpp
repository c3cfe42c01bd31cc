// The INI classes as script classes: the method handlers of the file and
// memory classes as tables of (name in any case, arguments, write flag) ->
// (answer, result, content after), list and stream arguments, failed writes,
// the memory class's own members, and the declaration texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/classes/inifile_capi.h"
#include "runtime/classes/inifile_script.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/services/stream_classes.h"
#include "runtime/value/release.h"
#include "support/file_bytes.h"
#include "support/rights_file.h"
#include "support/script_values.h"
#include "support/string_list_items.h"
#include "support/test_data.h"
#include "support/value_fixture.h"

namespace {

using namespace zoltest::script;  // NOLINT: the table's value shorthands
using zoltest::FileBytes;
using Strings = std::vector<std::string>;

// Matches the free callback NewStream passes to TSafeClassStore. The object comes back as a bare
// pointer and is deleted through its stream base class.
void FreeStream(ZOL_State*, void* object) { delete static_cast<TAbsStream*>(object); }

// Fixture that calls the method handlers directly, as plain functions. Objects come from the real
// factories, are wrapped in script values by Hold, and stay alive until TearDown, so a test can
// keep the returned pointers without freeing anything.
class IniScriptTest : public zoltest::ValueTest {
 protected:
  // The base SetUp goes first because the later steps build on its state. The managers are made
  // here by hand, so these tests do not depend on the native class registration having run.
  void SetUp() override {
    ValueTest::SetUp();
    dir_ = zoltest::RightsFile::Get().dataDir();
    zoltest::RightsFile::Get().Write("[FileMgr Config]\n");
    iniMan_ = ZOL_NewAnyMan("tinifile", reinterpret_cast<ZOL_AnyCreateFn>(&createIniFile), &freeNativeObject,
                            reinterpret_cast<void*>(&TIniFilemethod), nullptr, &TIniFileMethodsInfo);
    memMan_ = ZOL_NewAnyMan("tmeminifile", reinterpret_cast<ZOL_AnyCreateFn>(&createMemIniFile), &freeNativeObject,
                            reinterpret_cast<void*>(&TMemIniFilemethod), nullptr, &TMemIniFileMethodsInfo);
    listMan_ =
        ZOL_NewAnyMan("tstringlist", reinterpret_cast<ZOL_AnyCreateFn>(&createTStringList), &freeNativeObject,
                      reinterpret_cast<void*>(&TStringListmethod), &TStringListOperator, &TStringListMethodsInfo);
  }
  // Releases in reverse order of dependence: script values, then the anys, then the managers those
  // anys were created with, and the base fixture last because L is still needed until then. slots_
  // gets no release of its own, as its objects go through anys_.
  void TearDown() override {
    for (TObject& v : values_) ZOL_FreeObjectContent(L, &v);
    for (_TAny* a : anys_) ZOL_FreeAny(L, a, ZOL_TANY);
    values_.clear();
    anys_.clear();
    for (_TAnyMan* m : {iniMan_, memMan_, listMan_}) ZOL_FreeAnyMan(m);
    ValueTest::TearDown();
  }

  // Wraps a factory's store in an any and notes it in anys_ for TearDown. A null store is reported
  // as a failure but does not stop the test here.
  TObject* Hold(_TAnyMan* man, void* data) {
    EXPECT_NE(data, nullptr);
    _TAny* any = ZOL_NewAnyWithDataEx(L, man, data);
    anys_.push_back(any);
    return AnyValue(slots_, any);
  }
  // A file object made by the factory (the local user, a direct path).
  TObject* NewIni(const std::string& path) {
    TObject pair[2];
    ZOL_SetString(L, &pair[0], "");
    ZOL_SetString(L, &pair[1], path.c_str());
    void* store = createIniFile(L, pair, 2);
    // The argument strings live only for the factory call and are released before the store is
    // wrapped.
    for (TObject& v : pair) ZOL_FreeObjectContent(L, &v);
    return Hold(iniMan_, store);
  }
  TObject* NewMem() { return Hold(memMan_, createMemIniFile(L, nullptr, 0)); }
  TObject* NewList() { return Hold(listMan_, createTStringList(L, nullptr, 0)); }
  // Wraps a stream the test made itself, with FreeStream to delete it. The any borrows listMan_,
  // as the fixture has no stream manager. A real list under the same manager is expected to be
  // refused as a stream, so the manager cannot be what tells the two apart.
  TObject* NewStream(TMemoryStream* s) {
    return Hold(listMan_, new TSafeClassStore(true, s, &FreeStream, nullptr, "memorystream"));
  }
  static void* Object(TObject* v) { return static_cast<TSafeClassStore*>(ZOL_GetAny(v)->data)->object; }
  // The bare pointer is first taken back to TIniFile and only then cast down to TMemIniFile. Use
  // it just on values from NewMem, as nothing checks the type.
  static TMemIniFile* MemOf(TObject* v) { return static_cast<TMemIniFile*>(static_cast<TIniFile*>(Object(v))); }
  static TStringList* ListOf(TObject* v) { return static_cast<TStringList*>(Object(v)); }

  TObject* Make(const Val& a) { return MakeValue(L, values_, a); }
  // Turns the shorthand arguments into script values and calls the handler. The values are kept in
  // values_ until TearDown, so they outlive the call. With isSet nonzero, result is the slot that
  // carries the value to be written.
  int Call(ZOL_NativeMethodFn fn, TObject* self, const char* name, const std::vector<Val>& args, TObject* result,
           int isSet = 0) {
    std::vector<TObject*> ptrs;
    for (const Val& a : args) ptrs.push_back(Make(a));
    return fn(L, self, name, ptrs.data(), static_cast<int>(ptrs.size()), result, isSet);
  }

  std::string dir_;
  _TAnyMan* iniMan_ = nullptr;
  _TAnyMan* memMan_ = nullptr;
  _TAnyMan* listMan_ = nullptr;
  std::vector<_TAny*> anys_;
  // A deque keeps the addresses of its elements when it grows at the end. Call collects pointers
  // to several values while still adding more, which a vector would break by moving them.
  std::deque<TObject> values_;
  std::deque<TObject> slots_;
};

// Each entry serves a purpose: k is not a number, so numeric reads of it fall back to the default,
// and big is above 2147483647, so it needs a 64-bit result.
const char kSetup[] = "[S]\nk=v\nn=5\nbig=3000000000\nt=1\nf=0.5\n";

// Runs each row against a file object and a memory object with the same starting content and
// expects the same outcome from both. A new method common to both classes needs just one new row.
TEST_F(IniScriptTest, MethodsAsATableOnBothClasses) {
  struct Case {
    const char* name;
    std::vector<Val> args;
    int isSet;
    // 1 means the handler took the call, 0 that it refused it. Wrong argument counts, wrong
    // argument kinds and unknown names are all expected to give 0.
    int answer;
    // The kind matters as well as the value. ReadString answers in the string kind of its default,
    // so a wide default gives a wide result whatever kind the key has. ReadInteger gives a plain
    // integer when the number fits, so a default of I64(-1) comes back as I(-1), and it cuts 2.9
    // to 2. The float and date reads turn an integer default into a real.
    Val result;         // kNil: left untouched
    // Refused writes leave this null, which checks that a line break in the value or an equals
    // sign in the key changes nothing. Wide text is expected as GBK bytes, so U+554A becomes B0
    // A1.
    const char* after;  // the content after the call; null: unchanged
  } cases[] = {
      {"readstring", {S("S"), S("k"), S("d")}, 0, 1, S("v"), nullptr},
      {"ReadString", {S("S"), S("absent"), S("d")}, 0, 1, S("d"), nullptr},
      {"ReadString", {S("S"), S("k"), W(u"d")}, 0, 1, W(u"v"), nullptr},
      {"ReadString", {S("S"), W(u"k"), S("d")}, 0, 1, S("v"), nullptr},
      {"ReadString", {W(u"s"), K("absent"), B("\xB0\xA1")}, 0, 1, W(u"\u554A"), nullptr},
      {"ReadString", {S("S"), S("k")}, 0, 0, kNil, nullptr},
      {"ReadString", {S("S"), S("k"), S("d"), S("more")}, 0, 0, kNil, nullptr},
      {"ReadString", {S("S"), S("k"), I(1)}, 0, 0, kNil, nullptr},
      {"READINTEGER", {S("S"), S("big"), I(0)}, 0, 1, I64(3000000000), nullptr},
      {"ReadInteger", {S("S"), S("n"), I(0)}, 0, 1, I(5), nullptr},
      {"ReadInteger", {S("S"), S("k"), I64(-1)}, 0, 1, I(-1), nullptr},
      {"ReadInteger", {S("S"), S("absent"), I64(5000000000)}, 0, 1, I64(5000000000), nullptr},
      {"ReadInteger", {S("S"), S("absent"), R(2.9)}, 0, 1, I(2), nullptr},
      {"ReadInteger", {S("S"), S("n"), S("0")}, 0, 0, kNil, nullptr},
      {"ReadBool", {S("S"), S("t"), I(0)}, 0, 1, I(1), nullptr},
      {"ReadBool", {S("S"), S("k"), I(7)}, 0, 1, I(1), nullptr},
      {"ReadFloat", {S("S"), S("f"), R(0)}, 0, 1, R(0.5), nullptr},
      {"ReadFloat", {S("S"), S("absent"), I(2)}, 0, 1, R(2), nullptr},
      {"ReadDate", {S("S"), S("absent"), R(45322.25)}, 0, 1, R(45322.25), nullptr},
      {"ReadTime", {S("S"), S("k"), R(0.5)}, 0, 1, R(0.5), nullptr},
      {"ReadDateTime", {S("S"), S("k"), I64(45322)}, 0, 1, R(45322), nullptr},
      {"SectionExists", {S("s")}, 0, 1, I(1), nullptr},
      {"SectionExists", {S("x")}, 0, 1, I(0), nullptr},
      {"SectionExists", {}, 0, 0, kNil, nullptr},
      {"ValueExists", {S("S"), S("BIG")}, 0, 1, I(1), nullptr},
      {"ValueExists", {S("S"), S("none")}, 0, 1, I(0), nullptr},
      {"WriteString", {S("S"), S("k"), S("w")}, 0, 1, kNil, "[S]\nk=w\nn=5\nbig=3000000000\nt=1\nf=0.5\n"},
      {"WriteString",
       {W(u"\u554A"), S("k"), W(u"\u554A")},
       0,
       1,
       kNil,
       "[S]\nk=v\nn=5\nbig=3000000000\nt=1\nf=0.5\n[\xB0\xA1]\nk=\xB0\xA1\n"},
      {"WriteString", {S("S"), S("k")}, 0, 0, kNil, nullptr},
      {"WriteString", {S("S"), S("k"), S("a\nb")}, 0, 0, kNil, nullptr},
      {"WriteString", {S("S"), S("k=x"), S("1")}, 0, 0, kNil, nullptr},
      {"WriteString", {S("S"), S("k"), I(1)}, 0, 0, kNil, nullptr},
      {"WriteInteger",
       {S("S"), S("n"), I64(-7000000000)},
       0,
       1,
       kNil,
       "[S]\nk=v\nn=-7000000000\nbig=3000000000\nt=1\nf=0.5\n"},
      {"WriteBool", {S("S"), S("t"), R(0)}, 0, 1, kNil, "[S]\nk=v\nn=5\nbig=3000000000\nt=0\nf=0.5\n"},
      {"WriteFloat", {S("S"), S("f"), R(0.1)}, 0, 1, kNil, "[S]\nk=v\nn=5\nbig=3000000000\nt=1\nf=0.1\n"},
      {"WriteTime", {S("S"), S("f"), S("0.5")}, 0, 0, kNil, nullptr},
      {"deletekey", {S("S"), S("k")}, 0, 1, kNil, "[S]\nn=5\nbig=3000000000\nt=1\nf=0.5\n"},
      {"EraseSection", {S("S")}, 0, 1, kNil, ""},
      {"EraseSection", {S("S"), S("k")}, 0, 0, kNil, nullptr},
      {"ReadString", {}, 1, 0, kNil, nullptr},
      {"CaseSensitive", {}, 1, 0, kNil, nullptr},
      {"Unknown", {S("S")}, 0, 0, kNil, nullptr},
  };
  int row = 0;
  for (const Case& c : cases) {
    // A fresh file for each row keeps one row's writes from reaching the next. The counter moves
    // on here, so a failure message that says row 1 belongs to t0.ini.
    const std::string path = dir_ + "/t" + std::to_string(row++) + ".ini";
    zoltest::WriteFileBytes(path, kSetup);
    TObject* file = NewIni(path);
    TObject* mem = NewMem();
    TStringList lines(L);
    lines.SetLineBreak("\n");
    lines.SetText(kSetup);
    MemOf(mem)->SetStrings(&lines);
    // Null and the empty text differ: the EraseSection row has an empty text, meaning the content
    // must be gone, while null means it must still equal kSetup.
    const std::string want = c.after ? c.after : kSetup;
    for (int k = 0; k < 2; ++k) {
      const std::string where = std::string(k ? "memory " : "file ") + c.name + " row " + std::to_string(row);
      TObject* result = Make(kNil);
      // A property write passes its value in the result slot, so it gets a value of its own and
      // result stays nil.
      TObject* value = c.isSet ? Make(S("1")) : result;
      const int answer = k ? Call(&TMemIniFilemethod, mem, c.name, c.args, value, c.isSet)
                           : Call(&TIniFilemethod, file, c.name, c.args, value, c.isSet);
      EXPECT_EQ(answer, c.answer) << where;
      ExpectScriptValue(*result, c.isSet ? kNil : c.result, where);
      // The file side is read back from disk while the object is still alive, so a write must have
      // reached the file by the time the call returns.
      EXPECT_EQ(k ? MemOf(mem)->Ini.GetText() : FileBytes(path), want) << where;
    }
  }
}

TEST_F(IniScriptTest, ListsStreamsAndFailedWrites) {
  const std::string path = dir_ + "/ls.ini";
  // The blanks around the first equals sign are deliberate: they show below what the list calls
  // keep. [T] has no entries but must still be listed as a section.
  zoltest::WriteFileBytes(path, "[S]\nA = 1\nb=2\n[T]\n");
  TObject* ini = NewIni(path);
  TObject* list = NewList();
  TObject* result = Make(kNil);
  ListOf(list)->Add("x");
  // ReadSectionValues adds to the list, so the x put in beforehand stays in front, and the lines
  // keep their blanks.
  ASSERT_EQ(TIniFilemethod(L, ini, "ReadSectionValues", std::vector<TObject*>{Make(S("S")), list}.data(), 2, result, 0),
            1);
  EXPECT_EQ(ListOf(list)->CommaText(), "x,A = 1,b=2");
  // ReadSection replaces the list's content instead. The key is the text up to the equals sign, so
  // "A = 1" gives "A " with its trailing blank.
  ASSERT_EQ(TIniFilemethod(L, ini, "ReadSection", std::vector<TObject*>{Make(S("S")), list}.data(), 2, result, 0), 1);
  EXPECT_EQ(ListOf(list)->CommaText(), "A ,b");
  ASSERT_EQ(TIniFilemethod(L, ini, "readsections", &list, 1, result, 0), 1);
  EXPECT_EQ(ListOf(list)->CommaText(), "S,T");
  TObject* notList = Make(S("S"));
  EXPECT_EQ(TIniFilemethod(L, ini, "ReadSections", &notList, 1, result, 0), 0);

  // Byte data through a stream object, and a payload the class refuses.
  auto* ms = new TMemoryStream;
  // The explicit length is needed because the data starts with a zero byte. The four bytes cover
  // zero, the top of ASCII and values above it.
  ms->Write("\x00\x7F\x80\xFF", 4);
  ms->SetPosition(0);
  TObject* stream = NewStream(ms);
  std::vector<TObject*> args{Make(S("B")), Make(S("h")), stream};
  EXPECT_EQ(TIniFilemethod(L, ini, "WriteBinaryStream", args.data(), 3, result, 0), 1);
  EXPECT_EQ(ms->GetPosition(), 0);
  // Emptying the stream makes sure the bytes checked below come from the file and are not left
  // over from the write.
  ms->SetSize(0);
  EXPECT_EQ(TIniFilemethod(L, ini, "ReadBinaryStream", args.data(), 3, result, 0), 1);
  ExpectScriptValue(*result, I(4), "bytes read");
  EXPECT_EQ(std::string(static_cast<char*>(ms->Memory()), 4), std::string("\x00\x7F\x80\xFF", 4));
  // One byte more than 10 MiB (10 * 1024 * 1024 = 10485760). The write must be refused, and the
  // check of the file at the end shows the earlier payload still in place.
  ms->SetSize(10485761);
  ms->SetPosition(0);
  EXPECT_EQ(TIniFilemethod(L, ini, "WriteBinaryStream", args.data(), 3, result, 0), 0);
  args[2] = list;
  EXPECT_EQ(TIniFilemethod(L, ini, "ReadBinaryStream", args.data(), 3, result, 0), 0);
  // Two lower-case hex digits per byte: 00 7F 80 FF becomes 007f80ff. The new section lands after
  // the existing ones, and their text is unchanged.
  EXPECT_EQ(FileBytes(path), "[S]\nA = 1\nb=2\n[T]\n[B]\nh=007f80ff\n");

  // A file that can never be written answers 0 for every kind of write.
  TObject* blocked = NewIni(path + "/under.ini");
  for (const char* name : {"WriteString", "WriteInteger", "WriteDate", "DeleteKey"}) {
    // Arguments have to be valid for each method, or the 0 would come from the argument check and
    // not from the failed write. WriteString wants text, the others a number, and DeleteKey drops
    // the value altogether.
    std::vector<Val> a{S("S"), S("k"), std::string(name) == "WriteString" ? S("v") : I(1)};
    if (std::string(name) == "DeleteKey") a.pop_back();
    EXPECT_EQ(Call(&TIniFilemethod, blocked, name, a, result), 0) << name;
  }
  // Reading does not need the file to exist, so the call still counts as handled.
  EXPECT_EQ(Call(&TIniFilemethod, blocked, "ReadString", {S("S"), S("k"), S("d")}, result), 1);

  // Not an INI object.
  EXPECT_EQ(Call(&TIniFilemethod, list, "ReadString", {S("S"), S("k"), S("d")}, result), 0);
  EXPECT_EQ(Call(&TIniFilemethod, Make(I(1)), "ReadString", {S("S"), S("k"), S("d")}, result), 0);
}

TEST_F(IniScriptTest, MemoryClassMembers) {
  TObject* mem = NewMem();
  TObject* ini = NewIni(dir_ + "/m.ini");
  TObject* list = NewList();
  TObject* result = Make(kNil);
  // Three items, which SetStrings takes as three lines of INI text: a section header and two
  // entries.
  ListOf(list)->SetCommaText("[S],a=1,b=2");
  ASSERT_EQ(TMemIniFilemethod(L, mem, "SetStrings", &list, 1, result, 0), 1);
  // Found although section and key are both given in the other case, as the object starts out
  // case-insensitive.
  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "ReadString", {S("s"), S("A"), S("-")}, result), 1);
  ExpectScriptValue(*result, S("1"), "handed on");
  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "casesensitive", {}, result), 1);
  ExpectScriptValue(*result, I(0), "case");
  // Calls that must all be refused: surplus or missing arguments, text where a number or a list is
  // needed, and an unknown property. The value serves as the new value in the write rows and as
  // the result slot in the others.
  struct {
    const char* name;
    std::vector<Val> args;
    int isSet;
    Val value;
    int answer;
  } cases[] = {
      {"CaseSensitive", {S("x")}, 0, kNone, 0}, {"Clear", {I(1)}, 0, kNone, 0},
      {"CaseSensitive", {}, 1, S("1"), 0},      {"Other", {}, 1, I(1), 0},
      {"GetStrings", {}, 0, kNone, 0},          {"SetStrings", {S("[X]")}, 0, kNone, 0},
  };
  for (auto& c : cases) {
    TObject* v = Make(c.value);
    EXPECT_EQ(Call(&TMemIniFilemethod, mem, c.name, c.args, v, c.isSet), c.answer) << c.name;
  }
  EXPECT_EQ(MemOf(mem)->Ini.GetText(), "[S]\na=1\nb=2\n") << "nothing changed";
  EXPECT_FALSE(MemOf(mem)->CaseSensitive());

  TObject* on = Make(I(1));
  EXPECT_EQ(TMemIniFilemethod(L, mem, "CASESENSITIVE", nullptr, 0, on, 1), 1);
  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "CaseSensitive", {}, result), 1);
  ExpectScriptValue(*result, I(1), "case on");
  // The content is loaded again after the switch, so the lookup below runs on lines taken in with
  // the property already on.
  ASSERT_EQ(TMemIniFilemethod(L, mem, "SetStrings", &list, 1, result, 0), 1);
  // The key matches exactly, but section s is not [S], so the default comes back.
  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "ReadString", {S("s"), S("a"), S("-")}, result), 1);
  ExpectScriptValue(*result, S("-"), "case-sensitive lookup");

  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "WriteString", {S("S"), S("c"), S("3")}, result), 1);
  // An unusual line break on the receiving list shows that GetStrings fills it line by line,
  // whatever separator the list has. The new entry c=3 is expected directly below the section
  // header, ahead of the older ones.
  ListOf(list)->SetLineBreak("|");
  ASSERT_EQ(TMemIniFilemethod(L, mem, "getstrings", &list, 1, result, 0), 1);
  EXPECT_EQ(ListOf(list)->CommaText(), "[S],c=3,a=1,b=2") << "one item per line";
  EXPECT_EQ(Call(&TMemIniFilemethod, mem, "Clear", {}, result), 1);
  EXPECT_EQ(MemOf(mem)->Ini.GetText(), "");

  // The memory members are not the file class's, nor is a file object a memory one.
  EXPECT_EQ(Call(&TIniFilemethod, mem, "Clear", {}, result), 0);
  EXPECT_EQ(Call(&TMemIniFilemethod, ini, "Clear", {}, result), 0);
  // Even a method both classes share is refused when the memory handler gets a file object.
  EXPECT_EQ(Call(&TMemIniFilemethod, ini, "ReadString", {S("S"), S("k"), S("d")}, result), 0);
}

// 乤 (81 61) and 丄 (81 41), whose trail bytes are 'a' and 'A', are two keys
// and two sections through both script classes, the memory class with its
// CaseSensitive property off and on.
TEST_F(IniScriptTest, GbkTwinsAreTwoNamesOnBothClasses) {
  // Folding case byte by byte would turn the trail byte 61 into 41 and make both names the same. A
  // lookup must treat the two bytes as one character.
  const std::string a = "\x81\x61", b = "\x81\x41";
  TObject* result = Make(kNil);
  const char* kinds[] = {"file", "memory", "memory, case-sensitive"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kinds[k]);
    // Clears what an earlier run may have left, as the expected content below is for a file built
    // from nothing.
    std::remove((dir_ + "/twins.ini").c_str());
    TObject* ini = k ? NewMem() : NewIni(dir_ + "/twins.ini");
    const ZOL_NativeMethodFn fn = k ? &TMemIniFilemethod : &TIniFilemethod;
    if (k == 2) {
      ASSERT_EQ(TMemIniFilemethod(L, ini, "CaseSensitive", nullptr, 0, Make(I(1)), 1), 1);
    }
    // The ASSERT inside leaves just this lambda, so after a failed call the test goes on with its
    // next check.
    auto expect = [&](const char* name, const std::vector<Val>& args, const Val& want) {
      ASSERT_EQ(Call(fn, ini, name, args, result), 1) << name;
      ExpectScriptValue(*result, want, name);
    };
    // Each name is used once as a key in [S] and once as a section, with 1 for a and 2 for b, so a
    // mix-up shows in the value read.
    for (const auto& w : {std::make_pair(a, "1"), std::make_pair(b, "2")}) {
      ASSERT_EQ(Call(fn, ini, "WriteString", {S("S"), S(w.first), S(w.second)}, result), 1);
      ASSERT_EQ(Call(fn, ini, "WriteString", {S(w.first), S("k"), S(w.second)}, result), 1);
    }
    expect("ReadString", {S("S"), S(a), S("-")}, S("1"));
    expect("ReadString", {S("S"), S(b), S("-")}, S("2"));
    expect("ReadString", {S(a), S("k"), S("-")}, S("1"));
    expect("ReadString", {S(b), S("k"), S("-")}, S("2"));
    TObject* list = NewList();
    ASSERT_EQ(fn(L, ini, "ReadSections", &list, 1, result, 0), 1);
    // b is written second but expected ahead of a, here and among the keys.
    EXPECT_EQ(zoltest::Items(*ListOf(list)), (Strings{"S", b, a}));
    ASSERT_EQ(fn(L, ini, "ReadSection", std::vector<TObject*>{Make(S("S")), list}.data(), 2, result, 0), 1);
    EXPECT_EQ(zoltest::Items(*ListOf(list)), (Strings{b, a}));
    // The removals are crossed: key a and section b go, so key b and section a must survive.
    // Removing the wrong twin would show in the checks that follow.
    ASSERT_EQ(Call(fn, ini, "DeleteKey", {S("S"), S(a)}, result), 1);
    ASSERT_EQ(Call(fn, ini, "EraseSection", {S(b)}, result), 1);
    expect("ReadString", {S("S"), S(b), S("-")}, S("2"));
    expect("ValueExists", {S("S"), S(a)}, I(0));
    expect("ValueExists", {S("S"), S(b)}, I(1));
    expect("ReadString", {S(a), S("k"), S("-")}, S("1"));
    expect("SectionExists", {S(b)}, I(0));
    expect("SectionExists", {S(a)}, I(1));
    const std::string want = "[S]\n" + b + "=2\n[" + a + "]\nk=1\n";
    EXPECT_EQ(k ? MemOf(ini)->Ini.GetText() : FileBytes(dir_ + "/twins.ini"), want);
  }
}

TEST_F(IniScriptTest, DeclarationTextsMatchTheGoldenFiles) {
  const struct {
    const char* file;
    const TZOLClassInfo& info;
  } texts[] = {{"classes/inifile_methods.txt", TIniFileMethodsInfo},
               {"classes/meminifile_methods.txt", TMemIniFileMethodsInfo}};
  for (auto& t : texts) {
    // Binary mode, so line ends are compared byte for byte with the declaration text.
    std::ifstream f(zoltest::DataPath(t.file), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // A file that cannot be opened also gives empty text, so this reports it before the
    // comparison.
    ASSERT_FALSE(ss.str().empty()) << t.file;
    EXPECT_EQ(std::string(t.info.text), ss.str()) << t.file;
    EXPECT_EQ(t.info.reserved, 0u);
  }
}

}  // namespace
