// The stream script classes: factories (sandbox modes, rights, the system
// right), the two method handlers as tables, "Write" and "Read" by tag against
// Python's struct (tests/tools/gen_stream_script_vectors.py), the size limit,
// files through the sandbox, and the declaration texts against golden files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/classes/native_class.h"
#include "runtime/classes/stream_script.h"
#include "runtime/classes/stringlist_script.h"
#include "runtime/services/rights.h"
#include "runtime/services/stream_classes.h"
#include "runtime/value/release.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/gbk_table.h"
#include "support/link_table.h"
#include "support/rights_file.h"
#include "support/tempdir.h"
#include "support/utf8_cut_names.h"
#include "support/test_data.h"
#include "support/value_fixture.h"

namespace {

using zoltest::RightsFile;

// The limit of memory-stream sizes, read once per process from the rights file.
constexpr int kMaxStrLen = 4096;

// Turns the hex fields of the vector file into bytes, two digits at a time: "4a4b" becomes "JK".
// The file writes "-" for an empty value, because reading with >> skips blanks and could not
// return an empty field. An odd last digit is dropped, and a pair that does not start with a hex
// digit makes std::stoi throw.
std::string Hex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Decodes one UTF-8 sequence per round, taking its length from the lead byte. Nothing is
// validated, so the input must be complete, well-formed UTF-8.
std::u16string Utf16(const std::string& utf8) {
  std::u16string w;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    uint32_t cp;
    int n;
    if (c < 0x80)
      cp = c, n = 1;
    else if (c < 0xE0)
      cp = c & 0x1F, n = 2;
    else if (c < 0xF0)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    // Each following byte adds six bits. For E5 95 8A the value goes 0x5, 0x155, 0x554A.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    // Code points above the 16-bit range become two surrogates. U+1F600 leaves 0xF600 after the
    // subtraction, which gives D83D from the upper ten bits and DE00 from the lower ten.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w += static_cast<char16_t>(0xD800 + (cp >> 10));
      w += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      w += static_cast<char16_t>(cp);
    }
  }
  return w;
}

// Calls the factories and method handlers directly, with argument arrays built by hand. Values
// made by the helpers live in values_ and wrapped native objects in anys_, so a test can drop the
// returned pointers and leave the freeing to TearDown. What a test makes outside these helpers,
// such as a local TObject or a second manager, it has to free itself.
class StreamScriptTest : public zoltest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    root_ = dir_.Path("data");
    ro_ = dir_.Path("ro");
    mkdir(root_.c_str(), 0777);
    mkdir(ro_.c_str(), 0777);
    // Two aliases with different rights: bob may read and write under rw but only read under ro,
    // so a refusal on ro can be told from a bad name. root1 is the user that
    // HandleStreamsNeedTheSystemRight expects to hold the system right.
    RightsFile::Get().Write(
        "[System Rights]\nPermitUsers=root1\n[FileMgr Config]\nMaxStrLen=" + std::to_string(kMaxStrLen) +
        "\n[rw]\nLinDir=" + root_ + "\nPermitRead=bob\nPermitWrite=bob\nUserPrivate=0\n[ro]\nLinDir=" + ro_ +
        "\nPermitRead=bob\nUserPrivate=0\n");
    memMan_ = ZOL_NewAnyMan("tmemorystream", reinterpret_cast<ZOL_AnyCreateFn>(&createMemoryStream), &freeNativeObject,
                            reinterpret_cast<void*>(&MemoryStreammethod), nullptr, &TMemoryStreamMethodsInfo);
    fileMan_ = ZOL_NewAnyMan("tfilestream", reinterpret_cast<ZOL_AnyCreateFn>(&createFileStream), &freeNativeObject,
                             reinterpret_cast<void*>(&Streammethod), nullptr, &TFileStreamMethodsInfo);
  }
  // The order matters: values go first, then the wrapped objects they point to, then the managers
  // those objects were made with. The base class comes last, because the freeing calls above still
  // need L.
  void TearDown() override {
    for (TObject& v : values_) ZOL_FreeObjectContent(L, &v);
    for (_TAny* a : anys_) ZOL_FreeAny(L, a, ZOL_TANY);
    values_.clear();
    anys_.clear();
    ZOL_FreeAnyMan(memMan_);
    ZOL_FreeAnyMan(fileMan_);
    ValueTest::TearDown();
  }

  // Wraps data from a factory and hands it to the fixture; the caller must not free it afterwards.
  // The value is marked as borrowed because the handle is released once, through anys_, and not
  // through the value.
  TObject* Hold(_TAnyMan* man, void* data) {
    _TAny* any = ZOL_NewAnyWithDataEx(L, man, data);
    anys_.push_back(any);
    values_.emplace_back();
    TObject* v = &values_.back();
    v->tag = ZOL_TANY;
    v->value.p = any;
    v->own = ZOL_OWN_BORROWED;
    return v;
  }
  TObject* NewMemory() { return Hold(memMan_, createMemoryStream(L, nullptr, 0)); }
  // The casts are unchecked, so v must come from NewMemory or hold another memory stream. Tests
  // use it to set up and inspect a stream without going through the handler under test.
  static TMemoryStream* MemOf(TObject* v) {
    return static_cast<TMemoryStream*>(static_cast<TSafeClassStore*>(ZOL_GetAny(v)->data)->object);
  }
  // Takes the whole buffer from its start, whatever the current position, and leaves that position
  // alone.
  static std::string Bytes(TObject* v) {
    TMemoryStream* m = MemOf(v);
    return std::string(static_cast<const char*>(m->Memory()), static_cast<size_t>(m->GetSize()));
  }
  TObject* Int(int32_t i) {
    values_.emplace_back();
    ZOL_SetInt(L, &values_.back(), i);
    return &values_.back();
  }
  TObject* Int64(int64_t i) {
    values_.emplace_back();
    ZOL_SetInt64(L, &values_.back(), i);
    return &values_.back();
  }
  TObject* Real(double d) {
    values_.emplace_back();
    ZOL_SetReal(L, &values_.back(), d);
    return &values_.back();
  }
  TObject* Str(const std::string& s) {
    values_.emplace_back();
    ZOL_SetStringEx(L, &values_.back(), s.data(), s.size());
    return &values_.back();
  }
  TObject* Bin(const std::string& s) {
    values_.emplace_back();
    ZOL_SetBin(L, &values_.back(), s.data(), s.size());
    return &values_.back();
  }
  TObject* WStr(const std::u16string& w) {
    values_.emplace_back();
    ZOL_SetWStringEx(L, &values_.back(), w.data(), w.size());
    return &values_.back();
  }
  // Runs the memory-stream handler as Caller(). An answer of 1 means the call was carried out and
  // 0 that it was refused. With isSet 1 the call assigns a property, and result then carries the
  // new value in instead of an answer out.
  int Mem(TObject* self, const char* name, std::vector<TObject*> args, TObject* result, int isSet = 0) {
    return MemoryStreammethod(Caller(), self, name, args.data(), static_cast<int>(args.size()), result, isSet);
  }
  // A file stream built as the host would: the constructor's values in one array.
  void* NewFile(const std::string& alias, const std::string& name, int64_t mode, const int* rights = nullptr) {
    TObject args[4];
    ZOL_SetString(L, &args[0], alias.c_str());
    ZOL_SetString(L, &args[1], name.c_str());
    ZOL_SetInt64(L, &args[2], mode);
    if (rights) ZOL_SetInt(L, &args[3], *rights);
    // The count tells the factory whether rights were given; with 3 the last element stays unset.
    // A refusal comes back as null. Otherwise the caller owns the data and must pass it to Hold or
    // to freeNativeObject.
    void* data = createFileStream(Caller(), args, rights ? 4 : 3);
    for (TObject& a : args) ZOL_FreeObjectContent(L, &a);
    return data;
  }

  // Lets a test switch user by setting who_ to the state of a UserState. As that state is a local
  // of the test, tests set who_ back to null before it goes away.
  ZOL_State* Caller() { return who_ ? who_ : L; }

  zoltest::TempDir dir_;
  ZOL_State* who_ = nullptr;  // the state of handler and factory calls when not L
  std::string root_, ro_;
  _TAnyMan* memMan_ = nullptr;
  _TAnyMan* fileMan_ = nullptr;
  std::vector<_TAny*> anys_;
  // A deque, because the helpers return pointers into it: adding at the end of a deque leaves
  // earlier elements where they are, while a growing vector would move them and break arguments
  // already built.
  std::deque<TObject> values_;
};

// Each line of the vector file gives a kind, a value, a count, the expected bytes in hex and the
// expected answer. The value is written into a fresh stream, the bytes are compared, and all kinds
// except wstr are then read back into a variable of the same kind.
TEST_F(StreamScriptTest, WriteAndReadByTagAgreeWithStruct) {
  std::ifstream in(zoltest::DataPath("classes/stream_write_vectors.txt"));
  ASSERT_TRUE(in);
  std::string kind, value, expect;
  int count, answer;
  int lines = 0;
  while (in >> kind >> value >> count >> expect >> answer) {
    ++lines;
    SCOPED_TRACE(kind + " " + value + " " + std::to_string(count));
    TObject* s = NewMemory();
    TObject* v;
    if (kind == "int")
      v = Int(std::stoi(value));
    else if (kind == "real")
      v = Real(std::stod(value));
    else if (kind == "str")
      v = Str(Hex(value));
    else if (kind == "bin")
      v = Bin(Hex(value));
    else
      v = WStr(Utf16(Hex(value)));
    TObject result;
    ASSERT_EQ(Mem(s, "write", {v, Int(count)}, &result), 1);
    EXPECT_EQ(result.tag, ZOL_TINT);
    EXPECT_EQ(int{result.value.i}, answer);
    EXPECT_EQ(Bytes(s), Hex(expect));
    // Read the bytes back into a variable of the same kind.
    MemOf(s)->SetPosition(0);
    if (kind == "int") {
      // All four bytes start as 7F, so any byte that Read fails to replace shows up in the
      // comparison.
      TObject* back = Int(0x7F7F7F7F);
      ASSERT_EQ(Mem(s, "READ", {back, Int(count)}, &result), 1);
      // Starting from zero makes the expectation zero-extended: a single byte FF has to read back
      // as 255, not as -1. Copying to the front of the integer relies on a little-endian host.
      int32_t want = 0;
      std::memcpy(&want, Hex(expect).data(), count);
      EXPECT_EQ(int{back->value.i}, want);
    } else if (kind == "real") {
      TObject* back = Real(-7);
      ASSERT_EQ(Mem(s, "Read", {back, Int(count)}, &result), 1);
      double want;
      if (count == 8) {
        std::memcpy(&want, Hex(expect).data(), 8);
      } else {
        // Four bytes hold a single, which has to be widened to the double that the variable
        // stores. Copying them straight into a double would give another number.
        float f;
        std::memcpy(&f, Hex(expect).data(), 4);
        want = f;
      }
      const double got = back->value.d;
      // Compares bit patterns, since == would reject a NaN that was read correctly and would
      // accept 0.0 in place of -0.0.
      EXPECT_EQ(std::memcmp(&got, &want, 8), 0) << got << " " << want;
    } else if (kind != "wstr") {
      // Read fills a string in place and does not lengthen it, so the variable needs count bytes
      // beforehand.
      TObject* back = Str(std::string(static_cast<size_t>(count), '.'));
      ASSERT_EQ(Mem(s, "Read", {back, Int(count)}, &result), 1);
      EXPECT_EQ(int{result.value.i}, answer);
      EXPECT_EQ(std::string(back->value.s, static_cast<size_t>(count)), Hex(expect));
    }
    ZOL_FreeObjectContent(L, &result);
  }
  // A data file without a readable line would skip the loop and let the test pass without checking
  // anything.
  EXPECT_GT(lines, 0);
}

// Every row starts from the same stream, so rows can be added or reordered freely. Starting at
// position 1 tells the seek origins apart: seeking to 2 must end at 2, where a seek relative to
// the current position would end at 3.
TEST_F(StreamScriptTest, MemoryMethodsAsATable) {
  struct Case {
    const char* name;
    int args;  // 0: none, 1: (Int 2), 2: (Int 2, Int 0), 3: (Int 1, Int 2, Int 3)
    int isSet;
    int64_t value;
    int answer;
    int64_t position, size;  // stream after the call, which starts as 4 bytes at position 1
    int64_t result;          // a 64-bit integer answer, -1 for none
  } cases[] = {
      {"Position", 0, 0, 0, 1, 1, 4, 1},   {"position", 0, 0, 0, 1, 1, 4, 1},
      {"SIZE", 0, 0, 0, 1, 1, 4, 4},       {"Size", 1, 0, 0, 0, 1, 4, -1},
      {"Position", 0, 1, 3, 1, 3, 4, -1},  {"Position", 0, 1, 5, 0, 1, 4, -1},  // past the end
      {"Position", 0, 1, -1, 0, 1, 4, -1},                                      // before the start
      {"Size", 0, 1, 2, 1, 1, 2, -1},      {"size", 0, 1, 10, 1, 1, 10, -1},
      {"Seek", 1, 0, 0, 1, 2, 4, 2},  // one argument seeks from the beginning
      {"Seek", 2, 0, 0, 1, 2, 4, 2},       {"Seek", 3, 0, 0, 0, 1, 4, -1},
      {"Seek", 0, 0, 0, 0, 1, 4, -1},      {"Clear", 3, 0, 0, 1, 0, 0, -1},  // arguments do not matter
      {"clear", 0, 0, 0, 1, 0, 0, -1},     {"Seek", 0, 1, 1, 0, 1, 4, -1},   // no property of that name
      {"Unknown", 0, 0, 0, 0, 1, 4, -1},   {"Read", 0, 0, 0, 0, 1, 4, -1},
      {"CopyFrom", 2, 0, 0, 0, 1, 4, -1},  // the source is no stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " set " + std::to_string(c.isSet));
    TObject* s = NewMemory();
    MemOf(s)->Write("abcd", 4);
    MemOf(s)->SetPosition(1);
    std::vector<TObject*> args;
    if (c.args == 1) args = {Int(2)};
    if (c.args == 2) args = {Int(2), Int(0)};
    if (c.args == 3) args = {Int(1), Int(2), Int(3)};
    // Serves both directions: for an assignment it brings the value in, for other calls it is a
    // string whose tag reveals whether the handler stored an answer.
    TObject* result = c.isSet ? Int64(c.value) : Str("untouched");
    EXPECT_EQ(Mem(s, c.name, args, result, c.isSet), c.answer);
    EXPECT_EQ(MemOf(s)->GetPosition(), c.position);
    EXPECT_EQ(MemOf(s)->GetSize(), c.size);
    if (c.result >= 0) {
      EXPECT_EQ(result->tag, ZOL_TINT64);
      EXPECT_EQ(int64_t{result->value.i64}, c.result);
    } else if (!c.isSet) {
      EXPECT_EQ(result->tag, ZOL_TSTRING);  // left alone on failure and by procedures
    }
  }
}

TEST_F(StreamScriptTest, SizeLimitAndOneMore) {
  // The limit is fixed for the whole process once read. Had something else set it first, the sizes
  // below would test nothing, so the test stops here.
  ASSERT_EQ(ZOL_GetMaxStrLen(), kMaxStrLen);
  TObject* s = NewMemory();
  EXPECT_EQ(Mem(s, "size", {}, Int64(kMaxStrLen), 1), 1);
  EXPECT_EQ(MemOf(s)->GetSize(), kMaxStrLen);
  EXPECT_EQ(Mem(s, "Size", {}, Int64(kMaxStrLen + 1), 1), 0);
  EXPECT_EQ(MemOf(s)->GetSize(), kMaxStrLen);
  // The low 32 bits of this size are all zero, so a handler that shortened it to an int before
  // comparing would see 0 and accept it.
  EXPECT_EQ(Mem(s, "SIZE", {}, Int64(int64_t(1) << 40), 1), 0);
  // A file stream has no such limit: its handler is the plain one.
  void* f = NewFile("rw", "big.bin", 0xFF00);
  ASSERT_NE(f, nullptr);
  TObject* fv = Hold(fileMan_, f);
  EXPECT_EQ(Streammethod(L, fv, "Size", nullptr, 0, Int64(kMaxStrLen + 1), 1), 1);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kMaxStrLen + 1);
}

// The steps share one stream of eight bytes and depend on its position: the integer takes bytes 1
// and 2, the string 3 and 4, the wide string 5 to 8, and the next read finds the end. Refused
// reads must not move the position, or every later value would be off.
TEST_F(StreamScriptTest, ReadEdgeCases) {
  TObject* s = NewMemory();
  MemOf(s)->Write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  MemOf(s)->SetPosition(0);
  TObject r;
  // Two bytes into an integer with high bytes set: nothing of the old value stays.
  TObject* i = Int(-1);
  ASSERT_EQ(Mem(s, "Read", {i, Int(2)}, &r), 1);
  EXPECT_EQ(int{i->value.i}, 0x0201);
  // Checks the value widened to 64 bits as well, where leftovers of the former -1 would show.
  EXPECT_EQ(ZOL_AsInt64(i), 0x0201);
  EXPECT_EQ(Mem(s, "Read", {i, Int(5)}, &r), 0);
  EXPECT_EQ(Mem(s, "Read", {i, Int(0)}, &r), 0);
  EXPECT_EQ(Mem(s, "Read", {i, Int(-1)}, &r), 0);
  EXPECT_EQ(Mem(s, "Read", {Real(1), Int(3)}, &r), 0);
  // A string must already be long enough.
  TObject* shortStr = Str("ab");
  EXPECT_EQ(Mem(s, "Read", {shortStr, Int(3)}, &r), 0);
  // Still 2 after all the refusals above, so a refused Read consumes nothing.
  EXPECT_EQ(MemOf(s)->GetPosition(), 2);
  ASSERT_EQ(Mem(s, "Read", {shortStr, Int(2)}, &r), 1);
  EXPECT_EQ(std::string(shortStr->value.s, 2), "\x03\x04");
  EXPECT_EQ(ZOL_StringLen(shortStr), 2);
  // A wide string takes twice its length in bytes.
  TObject* w = WStr(u"zz");
  ASSERT_EQ(Mem(s, "Read", {w, Int(4)}, &r), 1);
  EXPECT_EQ(w->value.ws[0], 0x0605);
  EXPECT_EQ(w->value.ws[1], 0x0807);
  // At the end: 0 bytes read, yet carried out.
  ASSERT_EQ(Mem(s, "Read", {i, Int(4)}, &r), 1);
  EXPECT_EQ(int{r.value.i}, 0);
  // A partial single leaves the real alone.
  MemOf(s)->SetPosition(6);
  // Only two bytes are left from position 6, too few for a single. The call still succeeds and
  // reports 2.
  TObject* d = Real(2.5);
  ASSERT_EQ(Mem(s, "Read", {d, Int(4)}, &r), 1);
  EXPECT_EQ(int{r.value.i}, 2);
  EXPECT_EQ(double{d->value.d}, 2.5);
  // Other tags and a constant text.
  EXPECT_EQ(Mem(s, "Read", {NewMemory(), Int(1)}, &r), 0);
  TObject borrowed;
  borrowed.tag = ZOL_TSTRING;
  char buf[] = "xyz";
  borrowed.value.s = buf;
  borrowed.aux = 4;
  borrowed.own = ZOL_OWN_BORROWED;
  // One byte would fit into the text, so the refusal is due to its borrowed ownership and not to
  // its length.
  EXPECT_EQ(Mem(s, "Read", {&borrowed, Int(1)}, &r), 0);
  EXPECT_STREQ(buf, "xyz");
  ZOL_FreeObjectContent(L, &r);
}

// An integer takes neither 0 nor 5 bytes, a real does not take 2, and a 64-bit integer is not
// accepted even with a count of 4. The size of 0 afterwards shows that no refused call left
// partial data behind.
TEST_F(StreamScriptTest, WriteOfOtherTagsAndNegativeCounts) {
  TObject* s = NewMemory();
  TObject r;
  EXPECT_EQ(Mem(s, "Write", {Int(1), Int(-1)}, &r), 0);
  EXPECT_EQ(Mem(s, "Write", {Int(1), Int(0)}, &r), 0);
  EXPECT_EQ(Mem(s, "Write", {Int(1), Int(5)}, &r), 0);
  EXPECT_EQ(Mem(s, "Write", {Real(1), Int(2)}, &r), 0);
  EXPECT_EQ(Mem(s, "Write", {Int64(1), Int(4)}, &r), 0);
  EXPECT_EQ(Mem(s, "Write", {Str("abc"), Int(-3)}, &r), 0);
  EXPECT_EQ(MemOf(s)->GetSize(), 0);
  // Zero padding larger than one chunk.
  ASSERT_EQ(Mem(s, "Write", {Str("xy"), Int(10000)}, &r), 1);
  EXPECT_EQ(int{r.value.i}, 10000);
  // The two bytes of the text are followed by 9998 zeros, so the count and not the length of the
  // text decides how much is written.
  EXPECT_EQ(Bytes(s), "xy" + std::string(9998, '\0'));
}

TEST_F(StreamScriptTest, CopyLoadAndSaveBetweenStreams) {
  TObject* a = NewMemory();
  TObject* b = NewMemory();
  MemOf(a)->Write("hello", 5);
  MemOf(a)->SetPosition(1);
  TObject r;
  // Copies from the current position of a, which is 1, so "ell" arrives. Afterwards a stands at 4
  // and b at 3, and the next steps build on that.
  ASSERT_EQ(Mem(b, "CopyFrom", {a, Int(3)}, &r), 1);
  EXPECT_EQ(r.tag, ZOL_TINT64);
  EXPECT_EQ(int64_t{r.value.i64}, 3);
  EXPECT_EQ(Bytes(b), "ell");
  // Loads all of a although it stands at 4, and replaces the content of b.
  ASSERT_EQ(Mem(b, "loadfromstream", {a}, &r), 1);
  EXPECT_EQ(Bytes(b), "hello");
  // Loading left b at position 3, so this overwrites the second l: b becomes "hel!o" and stands at
  // 4.
  MemOf(b)->Write("!", 1);
  MemOf(a)->Clear();
  ASSERT_EQ(Mem(b, "SaveToStream", {a}, &r), 1);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(Mem(b, "LoadFromStream", {Int(1)}, &r), 0);
  EXPECT_EQ(Mem(b, "LoadFromStream", {a, a}, &r), 0);
  // A string list is no stream: without a hook the copy is refused.
  _TAnyMan* listMan =
      ZOL_NewAnyMan("tstringlist", reinterpret_cast<ZOL_AnyCreateFn>(&createTStringList), &freeNativeObject,
                    reinterpret_cast<void*>(&TStringListmethod), &TStringListOperator, &TStringListMethodsInfo);
  TObject* list = Hold(listMan, createTStringList(L, nullptr, 0));
  EXPECT_EQ(Mem(b, "CopyFrom", {list, Int(1)}, &r), 0);
  EXPECT_EQ(Mem(b, "SaveToStream", {list}, &r), 0);
  // A stream that only the host knows behind the value.
  findObject_ = [&](TObject*, const char* cls) -> uint64_t {
    return std::strcmp(cls, "TFileStream") == 0 ? reinterpret_cast<uint64_t>(ZOL_GetAny(a)) : 0;
  };
  // From here on the handler can ask the host for the stream behind a value. The hook answers for
  // the class name TFileStream alone, and the same list that was refused above now leads to a.
  UseHook();
  ASSERT_EQ(Mem(b, "CopyFrom", {list, Int(0)}, &r), 1);
  EXPECT_EQ(Bytes(b), "hel!hel!o");  // the whole source, written at b's position 4
  // The list has to be released before its manager, which is local to this test and unknown to
  // TearDown. Taking the handle out of anys_ keeps TearDown from freeing it a second time.
  ZOL_FreeAny(L, ZOL_GetAny(list), ZOL_TANY);
  anys_.erase(std::find(anys_.begin(), anys_.end(), ZOL_GetAny(list)));
  ZOL_FreeAnyMan(listMan);
}

// Runs as bob, whose rights come from the rights file. The file saved first is the one the later
// loads use, so the order of the calls counts.
TEST_F(StreamScriptTest, FilesThroughTheSandbox) {
  zoltest::UserState bob("bob");
  who_ = bob.L();
  TObject* s = NewMemory();
  MemOf(s)->Write("data\x80\x81", 6);
  EXPECT_EQ(Mem(s, "SaveToFile", {Str("rw"), Str("out.bin")}, nullptr), 1);
  EXPECT_EQ(Mem(s, "SaveToFile", {Str("ro"), Str("out.bin")}, nullptr), 0);
  // The name contains a zero byte. It has to be refused as a whole and not shortened to "a", which
  // the stat below confirms.
  EXPECT_EQ(Mem(s, "SaveToFile", {Str("rw"), Str(std::string("a\0b", 3))}, nullptr), 0);
  EXPECT_EQ(Mem(s, "SaveToFile", {Str("rw")}, nullptr), 0);
  EXPECT_EQ(Mem(s, "SaveToFile", {Str("rw"), Int(1)}, nullptr), 0);
  struct stat st;
  EXPECT_NE(stat((root_ + "/a").c_str(), &st), 0);
  TObject* t = NewMemory();
  EXPECT_EQ(Mem(t, "LoadFromFile", {WStr(u"rw"), WStr(u"out.bin")}, nullptr), 1);
  EXPECT_EQ(Bytes(t), "data\x80\x81");
  EXPECT_EQ(Mem(t, "SaveToFile", {Str("rw"), WStr(u"w\u554A.bin")}, nullptr), 1);
  EXPECT_EQ(stat((root_ + "/w\xE5\x95\x8A.bin").c_str(), &st), 0);  // the UTF-16 name on disk in UTF-8
  EXPECT_EQ(Mem(t, "LoadFromFile", {Str("rw"), Str("missing.bin")}, nullptr), 0);
  // The target exists and bob may read it through rw, so only the path leading out of the ro
  // folder can be the reason for the refusal.
  EXPECT_EQ(Mem(t, "LoadFromFile", {Str("ro"), Str("../data/out.bin")}, nullptr), 0);
  who_ = nullptr;
}

// The folder of an alias through the table every file road runs: the memory
// stream's file methods and the file-stream factory refuse what leads out.
TEST_F(StreamScriptTest, FilesThroughTheLinkTable) {
  const std::string out = dir_.Path("outside");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(zoltest::MakeLinkLayout(root_, out, "inside", "outside"));
  zoltest::UserState bob("bob");
  who_ = bob.L();
  for (const auto& c : zoltest::LinkCases()) {
    TObject* t = NewMemory();
    const int loaded = Mem(t, "LoadFromFile", {Str("rw"), Str(c.name)}, nullptr);
    EXPECT_EQ(loaded == 1 && Bytes(t) == "inside", c.reads) << c.name;
    // Holds for refused loads too: a call that answers 0 must not have filled the stream with the
    // outside content either.
    EXPECT_NE(Bytes(t), "outside") << c.name;
    void* f = NewFile("rw", c.name, 0);
    EXPECT_EQ(f != nullptr, c.reads) << c.name;
    if (f) Hold(fileMan_, f);
  }
  // Writes after all reads: a write replaces the inside file.
  TObject* t = NewMemory();
  MemOf(t)->Write("written", 7);
  for (const auto& c : zoltest::LinkCases()) {
    EXPECT_EQ(Mem(t, "SaveToFile", {Str("rw"), Str(c.name)}, nullptr), c.writes ? 1 : 0) << c.name;
    // The same name once more as UTF-16. Each char is widened to one unit, which is right for
    // ASCII names only, so names in the link table must stay within ASCII.
    EXPECT_EQ(Mem(t, "SaveToFile", {WStr(u"rw"), WStr(std::u16string(c.name, c.name + strlen(c.name)))}, nullptr),
              c.writes ? 1 : 0)
        << c.name;
  }
  who_ = nullptr;
  // Looks at the outside folder itself, since the answers alone would not reveal a write that
  // reached it: the old file keeps its content and no new one has appeared.
  std::ifstream kept(out + "/data.stm");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "outside");
  struct stat st;
  EXPECT_NE(stat((out + "/secret.stm").c_str(), &st), 0);
  EXPECT_NE(stat((out + "/new.stm").c_str(), &st), 0);
}

// Every GBK name whose trail byte is the byte of '\', through the memory
// stream's file methods and the file-stream factory (reading, and making the
// file): the file of the whole name, never the outside one that a cut at that
// byte reaches through the link planted there.
TEST_F(StreamScriptTest, TrailByteNamesAreWholeCharacters) {
  const std::string out = dir_.Path("outside");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  const std::vector<std::string> chars = zoltest::GbkTrailBackslashChars();
  ASSERT_EQ(chars.size(), 118u);  // Python's gbk codec
  ASSERT_TRUE(zoltest::MakeTrailLayout(root_, out, "inside", "outside", chars));
  // Lists both trees before any call. Every save below goes to a name that already exists, so an
  // additional entry afterwards would mean that a name was cut or changed on its way to the disk.
  const std::vector<std::string> inside = zoltest::TreeNames(root_), outside = zoltest::TreeNames(out);
  zoltest::UserState bob("bob");
  who_ = bob.L();
  // The first bytes of a file stream made for name with mode, after writing text.
  auto viaFile = [&](const std::string& name, int64_t mode, const std::string& text) {
    // An empty text means read and any other text means write, so mode has to match. The stream is
    // freed before the file is read back from disk, and "refused" stands for a null from the
    // factory.
    void* f = NewFile("rw", name, mode);
    if (!f) return std::string("refused");
    auto* stream = static_cast<TAbsStream*>(static_cast<TSafeClassStore*>(f)->object);
    char buf[16];
    const int n = text.empty() ? stream->Read(buf, sizeof buf) : stream->Write(text.data(), int(text.size()));
    freeNativeObject(L, f, 0);
    return text.empty() ? std::string(buf, size_t(std::max(n, 0))) : zoltest::FileBytes(root_ + "/" + name);
  };
  // Gathers the failures of all names, so that one assertion lists them together. Names are shown
  // in hex because their GBK bytes would not print as text.
  std::string wrong;
  for (const std::string& name : zoltest::TrailNames(chars)) {
    const std::string hex = zoltest::BytesToHex(name);
    TObject* t = NewMemory();
    if (Mem(t, "LoadFromFile", {Str("rw"), Str(name)}, nullptr) != 1 || Bytes(t) != "inside")
      wrong += "load " + hex + "\n";
    // Both reads come before the writes of the same round, which replace "inside". If two names
    // reached the same file, the later one would find "made" here and be reported.
    if (viaFile(name, 0, "") != "inside") wrong += "file read " + hex + "\n";
    MemOf(t)->Clear();
    MemOf(t)->Write("saved", 5);
    if (Mem(t, "SaveToFile", {Str("rw"), Str(name)}, nullptr) != 1 || zoltest::FileBytes(root_ + "/" + name) != "saved")
      wrong += "save " + hex + "\n";
    // Making the file must also empty it: the five bytes "saved" overwritten by "made" without
    // truncation would leave "maded".
    if (viaFile(name, 0xFF00, "made") != "made") wrong += "file made " + hex + "\n";
  }
  who_ = nullptr;
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(zoltest::TreeNames(root_), inside);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  EXPECT_EQ(zoltest::FileBytes(out + "/.stm"), "outside");
  EXPECT_EQ(zoltest::FileBytes(out + "/d/x.stm"), "outside");
}

// Under a UTF-8 alias the memory stream's file methods (UTF-8 names on disk)
// and the file-stream factory take only the names Python's gbk codec reads:
// no other name is written or opened, in the folder a cut name leads to (d)
// or outside through the link planted at a.
TEST_F(StreamScriptTest, Utf8AliasNames) {
  const std::string out = dir_.Path("outside");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(zoltest::MakeCutLayout(root_, out, "inside", "outside"));
  RightsFile::Get().Write("[u8]\nLinDir=" + root_ +
                          "\nPermitRead=bob\nPermitWrite=bob\nUserPrivate=0\nFileNameEncoding=utf8\n");
  const std::vector<std::string> outside = zoltest::TreeNames(out);
  std::vector<std::string> expected = zoltest::TreeNames(root_);
  zoltest::UserState bob("bob");
  who_ = bob.L();
  std::string wrong;
  for (const zoltest::CutName& c : zoltest::Utf8CutNames()) {
    // An empty utf8 field marks a name the codec cannot read; for such a name every call below has
    // to be refused.
    const bool ok = !c.utf8.empty();
    const std::string hex = zoltest::BytesToHex(c.gbk);
    TObject* t = NewMemory();
    MemOf(t)->Write("saved", 5);
    if (Mem(t, "SaveToFile", {Str("u8"), Str(c.gbk)}, nullptr) != int(ok)) wrong += "save " + hex + "\n";
    TObject* back = NewMemory();
    if (Mem(back, "LoadFromFile", {Str("u8"), Str(c.gbk)}, nullptr) != int(ok) || (ok && Bytes(back) != "saved"))
      wrong += "load " + hex + "\n";
    // The factory keeps the name's bytes: made first, then opened.
    for (int64_t mode : {0xFF00, 0}) {
      void* f = NewFile("u8", c.gbk, mode);
      if ((f != nullptr) != ok) wrong += "file " + std::to_string(mode) + " " + hex + "\n";
      if (f) freeNativeObject(L, f, 0);
    }
    if (!ok) continue;
    // An accepted name leaves two files: the memory stream converts it to UTF-8, while the factory
    // uses the GBK bytes as they are. An ASCII name would be the same in both forms and be
    // expected twice, so the accepted names must differ between the two.
    expected.push_back(c.utf8);
    expected.push_back(c.gbk);
  }
  who_ = nullptr;
  EXPECT_EQ(wrong, "");
  // Names were appended in table order, while the comparison below goes element by element, so the
  // list is sorted first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(zoltest::TreeNames(root_), expected);
  EXPECT_EQ(zoltest::TreeNames(out), outside);
  EXPECT_EQ(zoltest::FileBytes(root_ + "/d/x.stm"), "inside");
  EXPECT_EQ(zoltest::FileBytes(out + "/x.stm"), "outside");
}

TEST_F(StreamScriptTest, FileFactoriesOnAReadOnlyAlias) {
  { std::ofstream(ro_ + "/r.txt") << "abc"; }
  zoltest::UserState bob("bob");
  who_ = bob.L();
  // 0xFF00 is the mode other tests use to make files. 0x1FF00 and 0x10002 are 0xFF00 and 2 with a
  // bit above the low sixteen, while 0xFF20 and 0x21 are 0xFF00 and 1 with 0x20 added. None of
  // these additions may turn a refused mode into an accepted one.
  const int64_t refused[] = {0xFF00, 0x1FF00, 0xFF20, 1, 2, 0x21, 0x10002};
  for (int64_t mode : refused) {
    EXPECT_EQ(NewFile("ro", "r.txt", mode), nullptr) << std::hex << mode;
    // The same modes on a name that does not exist, so that the stat below can show that no
    // refused call created the file.
    EXPECT_EQ(NewFile("ro", "new.txt", mode), nullptr) << std::hex << mode;
  }
  std::ifstream in(ro_ + "/r.txt");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "abc");  // never truncated
  struct stat st;
  EXPECT_NE(stat((ro_ + "/new.txt").c_str(), &st), 0);
  void* f = NewFile("ro", "r.txt", 0);
  ASSERT_NE(f, nullptr);
  TObject* fv = Hold(fileMan_, f);
  TObject* buf = Str("...");
  TObject r;
  ASSERT_EQ(Streammethod(L, fv, "Read", std::vector<TObject*>{buf, Int(3)}.data(), 2, &r, 0), 1);
  EXPECT_EQ(std::string(buf->value.s, 3), "abc");
  EXPECT_EQ(NewFile("ro", "missing.txt", 0), nullptr);  // not opened: nothing handed out
  EXPECT_EQ(NewFile("none", "r.txt", 0), nullptr);
  // Argument checks.
  TObject args[4];
  ZOL_SetString(L, &args[0], "rw");
  ZOL_SetString(L, &args[1], "x");
  // 65280 is 0xFF00 in decimal, so the number itself would do, and bob may write under rw: the
  // factory refuses it because it comes as a string.
  ZOL_SetString(L, &args[2], "65280");
  EXPECT_EQ(createFileStream(Caller(), args, 3), nullptr);
  EXPECT_EQ(createFileStream(Caller(), args, 2), nullptr);
  // The array has four elements, so the factory must reject the count before it touches any
  // argument.
  EXPECT_EQ(createFileStream(Caller(), args, 5), nullptr);
  for (TObject& a : args) ZOL_FreeObjectContent(L, &a);
  who_ = nullptr;
}

// The factory keeps the nine permission bits and the umask then applies: 06777 becomes 0777 and,
// less 022, 0755, while 01666 becomes 0666 and then 0644. The umask is set here because the
// expected modes depend on it.
TEST_F(StreamScriptTest, CreatedFilesTakeMaskedRights) {
  const mode_t mask = umask(022);
  struct Case {
    const char* name;
    int rights;  // -1: none given
    mode_t mode;
  } cases[] = {{"default", -1, 0644}, {"private", 0600, 0600}, {"setid", 06777, 0755}, {"sticky", 01666, 0644}};
  for (const Case& c : cases) {
    void* f = c.rights < 0 ? NewFile("rw", c.name, 0xFF00) : NewFile("rw", c.name, 0xFF00, &c.rights);
    ASSERT_NE(f, nullptr) << c.name;
    freeNativeObject(L, f, 0);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/" + c.name).c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so one that slipped
    // through would fail the test.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(mask);
}

TEST_F(StreamScriptTest, FileStreamWritesAndSeeks) {
  void* f = NewFile("", root_ + "/local.bin", 0xFF00);  // the local user names any path
  ASSERT_NE(f, nullptr);
  TObject* fv = Hold(fileMan_, f);
  // The stream records the state that created it, here L, as who_ is not set.
  EXPECT_EQ(static_cast<TAbsStream*>(static_cast<TSafeClassStore*>(f)->object)->owner, reinterpret_cast<uint64_t>(L));
  TObject r;
  auto call = [&](const char* name, std::vector<TObject*> args, TObject* result, int isSet = 0) {
    return Streammethod(L, fv, name, args.data(), static_cast<int>(args.size()), result, isSet);
  };
  ASSERT_EQ(call("write", {Str("0123456789"), Int(10)}, &r), 1);
  // Origin 2 counts from the end: ten bytes less three gives 7. With one argument, as in the next
  // call, the offset counts from the beginning.
  ASSERT_EQ(call("Seek", {Int64(-3), Int(2)}, &r), 1);
  EXPECT_EQ(int64_t{r.value.i64}, 7);
  ASSERT_EQ(call("Seek", {Int64(4)}, &r), 1);
  EXPECT_EQ(int64_t{r.value.i64}, 4);
  ASSERT_EQ(call("Size", {}, Int64(6), 1), 1);
  ASSERT_EQ(call("Size", {}, &r), 1);
  EXPECT_EQ(int64_t{r.value.i64}, 6);
  EXPECT_EQ(call("Clear", {}, &r), 0);  // memory streams only
  EXPECT_EQ(call("LoadFromFile", {Str(""), Str("x")}, &r), 0);
  // The memory handler refuses a file stream as self.
  EXPECT_EQ(Mem(fv, "Size", {}, &r), 0);
  std::ifstream in(root_ + "/local.bin", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "012345");
}

// Creating a stream on a raw descriptor is refused to bob, but allowed to the local state L and to
// root1, whom the rights file lists under PermitUsers.
TEST_F(StreamScriptTest, HandleStreamsNeedTheSystemRight) {
  const int fd = open(dir_.Path("h.bin").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  TObject arg;
  ZOL_SetInt(L, &arg, fd);
  zoltest::UserState bob("bob"), root1("root1");
  EXPECT_EQ(createHandleStream(bob.L(), &arg, 1), nullptr);
  EXPECT_EQ(createHandleStream(L, &arg, 0), nullptr);
  TObject text;
  ZOL_SetString(L, &text, "3");
  EXPECT_EQ(createHandleStream(L, &text, 1), nullptr);
  ZOL_FreeObjectContent(L, &text);
  for (ZOL_State* who : {L, root1.L()}) {
    void* h = createHandleStream(who, &arg, 1);
    ASSERT_NE(h, nullptr);
    auto* store = static_cast<TSafeClassStore*>(h);
    EXPECT_STREQ(store->className, "handlestream");
    EXPECT_EQ(static_cast<TAbsStream*>(store->object)->owner, 0u);
    EXPECT_EQ(static_cast<THandleStream*>(store->object)->Write("ab", 2), 2);
    freeNativeObject(L, h, 0);
    // F_GETFD fails on a closed descriptor. The stream must leave it open, since the second round
    // uses the same one and the test closes it itself at the end.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the descriptor stays open
  }
  close(fd);
  EXPECT_EQ(createMemoryStream(L, &arg, 1), nullptr);
  void* m = createMemoryStream(L, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(static_cast<TSafeClassStore*>(m)->className, "memorystream");
  EXPECT_TRUE(static_cast<TSafeClassStore*>(m)->owns);
  freeNativeObject(L, m, 0);
}

TEST_F(StreamScriptTest, DeclarationTextsMatchTheGoldenFiles) {
  const std::pair<const char*, const TZOLClassInfo*> files[] = {
      {"classes/memorystream_methods.txt", &TMemoryStreamMethodsInfo},
      {"classes/filestream_methods.txt", &TFileStreamMethodsInfo},
      {"classes/handlestream_methods.txt", &THandleStreamMethodsInfo}};
  for (const auto& f : files) {
    // Opened in binary so that line ends are compared byte for byte.
    std::ifstream in(zoltest::DataPath(f.first), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A missing golden file also reads as an empty string, so this separates a lost file from a
    // changed text.
    ASSERT_FALSE(ss.str().empty()) << f.first;
    EXPECT_EQ(std::string(f.second->text), ss.str()) << f.first;
    EXPECT_EQ(f.second->reserved, 0u);
  }
}

}  // namespace
