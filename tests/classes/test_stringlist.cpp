// The string list: orders, duplicates, text forms, names and values, the
// charge against the owner state, failures, files and streams.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/classes/stringlist.h"
#include "runtime/services/stream_classes.h"
#include "support/string_list_items.h"
#include "support/tempdir.h"
#include "support/value_fixture.h"

namespace {

using Strings = std::vector<std::string>;

using zoltest::Items;

// Fixture for lists that charge their storage to the state L. One reading of the memory counter,
// taken before a test starts, is the zero point for later checks, so ExpectBalanced holds only
// while the list passed in is the sole one with a charge on L. Tests that need a second list give
// it a null owner or clear it first.
class StringListTest : public zoltest::ValueTest {
 protected:
  // The owner's counter moves exactly with the list's own tally.
  void ExpectBalanced(const TStringList& l) { EXPECT_EQ(int64_t(L->memory - base_), l.Charge()); }
  // The base SetUp has to run first, because the next line reads L.
  void SetUp() override {
    ValueTest::SetUp();
    base_ = L->memory;
  }
  uint64_t base_ = 0;
};

// The two modes run in opposite directions: case-insensitive lists descend, case-sensitive ones
// ascend by unsigned byte. That is why "a", "B", "c" gives c, B, a in one mode and B, a, c in the
// other, and why "\xB0\xA1" lands after the ASCII strings.
TEST_F(StringListTest, SortedAddFollowsTheOrderOfTheCase) {
  struct Case {
    bool caseSensitive;
    Strings in;
    Strings want;
  } cases[] = {
      {false, {"a", "B", "c"}, {"c", "B", "a"}},
      {true, {"a", "B", "c"}, {"B", "a", "c"}},
      {true, {"ab", "a", "", "b", "\xB0\xA1"}, {"", "a", "ab", "b", "\xB0\xA1"}},
      {false, {"ab", "a", "", "B"}, {"B", "ab", "a", ""}},
  };
  for (const Case& c : cases) {
    TStringList l(L);
    l.SetCaseSensitive(c.caseSensitive);
    l.SetSorted(true);
    for (const std::string& s : c.in) l.Add(s);
    EXPECT_EQ(Items(l), c.want);
    ExpectBalanced(l);
  }
}

// "ABC" and "abc" tie in the case-insensitive order, yet "ABC" goes in at index 0 under all three
// settings, so a duplicate here means the exact same text. For a true repeat, 0 answers with the
// index of the existing string, 1 inserts another copy and 2 answers -1.
TEST_F(StringListTest, SortedAddTestsOnlyTheInsertionPointForDuplicates) {
  // (duplicates, text) -> (answer, list)
  struct Case {
    int duplicates;
    const char* text;
    int64_t answer;
    Strings want;
  } cases[] = {
      {0, "ABC", 0, {"ABC", "abc"}}, {1, "ABC", 0, {"ABC", "abc"}}, {2, "ABC", 0, {"ABC", "abc"}},
      {0, "abc", 0, {"abc"}},        {1, "abc", 0, {"abc", "abc"}}, {2, "abc", -1, {"abc"}},
  };
  for (const Case& c : cases) {
    TStringList l(L);
    l.SetSorted(true);
    l.Add("abc");
    l.SetDuplicates(c.duplicates);
    const int64_t before = l.Charge();
    EXPECT_EQ(l.Add(c.text), c.answer) << c.duplicates << " " << c.text;
    EXPECT_EQ(Items(l), c.want);
    // A list still at one string took nothing in, so its charge must not move. An insertion costs
    // 4: three characters and the terminator.
    EXPECT_EQ(l.Charge() - before, c.want.size() == 1 ? 0 : 4);
    ExpectBalanced(l);
  }
}

TEST_F(StringListTest, FindSearchesBinarilyAndLeavesTheIndexWhenAbsent) {
  TStringList cs(L);
  cs.SetCaseSensitive(true);
  cs.SetSorted(true);
  cs.Add("a");
  cs.Add("c");
  // 42 is a marker no search here could produce, so finding it intact proves that a failed Find
  // leaves the argument alone.
  int64_t index = 42;
  EXPECT_FALSE(cs.Find("b", index));
  EXPECT_EQ(index, 42);
  EXPECT_TRUE(cs.Find("c", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(cs.Find("C", index));

  TStringList ci(L);
  ci.SetSorted(true);
  ci.Add("x");
  ci.Add("a");
  ci.Add("A");
  EXPECT_TRUE(ci.Find("A", index));
  EXPECT_EQ(index, 1);  // the first of "A", "a"
  // The case-insensitive compare accepts either spelling, since both tie at this position.
  EXPECT_STRCASEEQ(ci.Strings(index), "a");

  // Unsorted: the answer is that of the binary search, not of a scan.
  TStringList un(L);
  un.SetCaseSensitive(true);
  // Ascending order is assumed but the list is c, b, a. Looking for "c", the middle "b" is
  // smaller, so the search goes right and misses index 0. Looking for "b", the middle matches, but
  // the search goes on to the left for the first match, meets "c" and fails.
  for (const char* s : {"c", "b", "a"}) un.Add(s);
  EXPECT_FALSE(un.Find("c", index));
  EXPECT_FALSE(un.Find("b", index));
  // Still the 1 left by ci.Find above, as both failed searches keep their hands off it.
  EXPECT_EQ(index, 1);
}

// Text puts breaks only between strings, while SetText takes a final break as the end of the last
// string, not the start of an empty one. With the default break a lone \n or \r does not split. An
// empty break turns off splitting, so even "" becomes one empty string.
TEST_F(StringListTest, TextAndSetText) {
  TStringList l(L);
  l.Add("a");
  l.Add("b");
  EXPECT_EQ(l.Text(), "a\r\nb");
  struct Case {
    const char* lineBreak;
    const char* text;
    Strings want;
  } cases[] = {
      {nullptr, "a\r\nb\r\n", {"a", "b"}},
      {nullptr, "a\r\n\r\nb", {"a", "", "b"}},
      {nullptr, "", {}},
      {nullptr, "\r\n", {""}},
      {nullptr, "a\nb\rc", {"a\nb\rc"}},
      {"", "x\r\ny", {"x\r\ny"}},
      {"", "", {""}},
      {"|", "a||b|", {"a", "", "b"}},
      {"<>", "<>a<><b<>", {"", "a", "<b"}},
  };
  for (const Case& c : cases) {
    l.SetLineBreak(c.lineBreak);
    // The flag is set so that SetText has something to clear. Were the order still applied, "a",
    // "b" would come out as b, a.
    l.SetSorted(true);
    l.SetText(c.text);
    EXPECT_EQ(Items(l), c.want) << c.text;
    EXPECT_FALSE(l.Sorted());
    ExpectBalanced(l);
  }
  l.SetLineBreak(nullptr);
  EXPECT_EQ(l.LineBreak(), "\r\n");
}

// A field is quoted when it holds the comma or the quote character, and inner quotes are doubled;
// blanks and tabs do not count. A list of one empty string is written as '' to tell it from an
// empty list, a difference that is lost when the quote character is 0.
TEST_F(StringListTest, CommaTextQuotesOnlyWhatNeedsIt) {
  struct Case {
    char quote;
    Strings in;
    const char* want;
  } cases[] = {
      {'\'', {}, ""},
      {'\'', {""}, "''"},
      {0, {""}, ""},
      {'\'', {"a,b", "c"}, "'a,b',c"},
      {'\'', {"it's"}, "'it''s'"},
      {0, {"a,b"}, "a,b"},
      {'\'', {"a", ""}, "a,"},
      {'\'', {"", ""}, ","},
      {'\'', {"a b", "\t"}, "a b,\t"},
      {'"', {"say \"hi\"", "x'y"}, "\"say \"\"hi\"\"\",x'y"},
  };
  for (const Case& c : cases) {
    TStringList l(L);
    l.SetQuoteChar(c.quote);
    for (const std::string& s : c.in) l.Add(s);
    EXPECT_EQ(l.CommaText(), c.want);
  }
}

// A quote opens a quoted field only at the start of a field; in "a'b" it is plain text. The
// closing quote ends the field even without a comma, so 'ab'cd yields ab and cd, and an unclosed
// quote runs to the end of the text. Blanks around commas are kept.
TEST_F(StringListTest, SetCommaTextFields) {
  struct Case {
    const char* text;
    Strings want;
  } cases[] = {
      {"a,b,", {"a", "b", ""}},
      {",", {"", ""}},
      {"'x,y',z", {"x,y", "z"}},
      {"''", {""}},
      {"", {}},
      {"'ab'cd,x", {"ab", "cd", "x"}},
      {"'a''b", {"a'b"}},
      {" a , b ", {" a ", " b "}},
      {"a'b,c", {"a'b", "c"}},
      {"'',''", {"", ""}},
  };
  for (const Case& c : cases) {
    TStringList l(L);
    l.SetCommaText(c.text);
    EXPECT_EQ(Items(l), c.want) << c.text;
    ExpectBalanced(l);
  }
}

TEST_F(StringListTest, DelimitedTextKeepsRepeatsAndUnsorts) {
  TStringList l(L);
  l.SetSorted(true);
  // A sorted Add with the default duplicates setting would drop the second "x"; the split must
  // bypass that rule and clear the flag.
  l.SetDelimitedText("x,x");
  EXPECT_EQ(Items(l), (Strings{"x", "x"}));
  EXPECT_FALSE(l.Sorted());
  l.SetDelimiter(';');
  l.SetDelimitedText("a;b,c");
  EXPECT_EQ(Items(l), (Strings{"a", "b,c"}));
  EXPECT_EQ(l.DelimitedText(), "a;b,c");
  l.SetDelimitedTextCall("p|q", '|');
  EXPECT_EQ(Items(l), (Strings{"p", "q"}));
}

// The delimiter is tested only where a character begins. In "\x81\x7C|x" the first two bytes pass
// as a pair and the next 0x7C splits. In "\x81|" the lead byte takes the delimiter as its trail,
// so nothing splits. The literal for '5' is written in two pieces because "\x375" would read as a
// single hex escape.
TEST_F(StringListTest, GbkTrailBytesNeverEndAField) {
  // 0x7C '|' and 0x5C '\' are trail bytes of double-byte characters; so is a
  // digit after a lead byte (a four-byte character walks as two pairs).
  struct Case {
    char delimiter;
    const char* text;
    Strings want;
  } cases[] = {
      {'|', "\x81\x7C|x", {"\x81\x7C", "x"}},
      {'\\', "\x95\x5C\\\xB0\xA1\x5C", {"\x95\x5C", "\xB0\xA1", ""}},
      {'|', "|\xFE\x7C\xFE\x7C|", {"", "\xFE\x7C\xFE\x7C", ""}},
      {'5',
       "\x81\x35\xF4\x37"
       "5z",
       {"\x81\x35\xF4\x37", "z"}},
      {',', "\xB0\xA1,\xB0\xA2", {"\xB0\xA1", "\xB0\xA2"}},
      {'|', "\x81|", {"\x81|"}},
      {'|', "\x81\x7F|", {"\x81\x7F", ""}},  // 0x7F is no trail byte
  };
  for (const Case& c : cases) {
    TStringList l(L);
    l.SetDelimiter(c.delimiter);
    l.SetDelimitedText(c.text);
    EXPECT_EQ(Items(l), c.want) << c.text;
  }
}

TEST_F(StringListTest, NamesAndValues) {
  TStringList l(L);
  for (const char* s : {"=abc", "key", "keyx=1", "KEY=2", "a=b=c"}) l.Add(s);
  EXPECT_EQ(l.Names(0), "");
  EXPECT_EQ(l.ValueFromIndex(0), "");
  // An entry with an empty name can be looked up by name, although ValueFromIndex(0) gives nothing
  // for the same string.
  EXPECT_STREQ(l.Values(""), "abc");
  // Index 1 has no separator and index 2 only begins with "key", so the first real match is
  // "KEY=2".
  EXPECT_EQ(l.IndexOfName("key"), 3);
  EXPECT_STREQ(l.Values("key"), "2");
  EXPECT_EQ(l.Names(4), "a");
  EXPECT_EQ(l.ValueFromIndex(4), "b=c");
  EXPECT_STREQ(l.Values("a=b"), "b=c");  // after the first separator
  EXPECT_EQ(l.Names(1), "");
  EXPECT_EQ(l.Names(9), "");
  EXPECT_EQ(l.ValueFromIndex(-1), "");
  const char* missing = l.Values("nope");
  EXPECT_STREQ(missing, "");
  EXPECT_EQ(missing, l.Values("other"));  // one static text
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOfName("key"), -1);
  EXPECT_EQ(l.IndexOf("Key"), -1);
  l.SetCaseSensitive(false);
  EXPECT_EQ(l.IndexOf("Key"), 1);

  // An empty value is stored as "k=" and does not remove the entry. No entry has this name, so it
  // is appended after the first five.
  l.SetValues("k", "");
  EXPECT_STREQ(l.Strings(5), "k=");
  l.SetValues("key", "9");  // replaces KEY=2 with the name as given
  EXPECT_STREQ(l.Strings(3), "key=9");
  l.SetValueFromIndex(4, "z");
  EXPECT_STREQ(l.Strings(4), "a=z");
  // An index past the end is ignored here, whereas a negative one raises 255 in the next test.
  l.SetValueFromIndex(99, "z");
  // Entries written with '=' no longer have names under the new separator, so "n" is appended.
  l.SetNameValueSeparator(':');
  l.SetValues("n", "v");
  EXPECT_STREQ(l.Values("n"), "v");
  EXPECT_STREQ(l.Strings(l.Count() - 1), "n:v");
  ExpectBalanced(l);
}

// Two policies meet here: Exchange, Move, SetStrings and SetValueFromIndex raise, while Delete and
// Insert ignore a bad index. Insert(4) is out of range for three strings; Insert at Count itself
// would append.
TEST_F(StringListTest, BadIndexesRaise255AndChangeNothing) {
  TStringList l(L);
  for (const char* s : {"a", "b=1", "c"}) l.Add(s);
  l.SetSorted(true);
  const Strings before = Items(l);
  const int64_t charge = l.Charge();
  // Errors arrive as a thrown int. An exception of another type is not caught here and fails the
  // test.
  auto raises = [&](auto f) {
    try {
      f();
    } catch (int e) {
      return e == 255;
    }
    return false;
  };
  EXPECT_TRUE(raises([&] { l.Exchange(0, 3); }));
  EXPECT_TRUE(raises([&] { l.Exchange(-1, 0); }));
  EXPECT_TRUE(raises([&] { l.Move(0, 3); }));
  EXPECT_TRUE(raises([&] { l.Move(-1, 0); }));
  EXPECT_TRUE(raises([&] { l.SetStrings(3, "x"); }));
  EXPECT_TRUE(raises([&] { l.SetValueFromIndex(-1, "x"); }));
  // The list is sorted in descending order, so index 0 holds "c".
  EXPECT_TRUE(raises([&] { l.SetValueFromIndex(0, "x"); }));  // no separator
  l.Delete(3);
  l.Delete(-1);
  l.Insert(4, "x");
  l.Insert(-1, "x");
  EXPECT_EQ(Items(l), before);
  EXPECT_EQ(l.Charge(), charge);
  EXPECT_TRUE(l.Sorted());
  ExpectBalanced(l);
}

TEST_F(StringListTest, MoveExchangeInsertAndTheSortedFlag) {
  TStringList l(L);
  for (const char* s : {"a", "b", "c", "d"}) l.Add(s);
  l.Sort();  // case-insensitive order is descending
  // Exchange leaves the flag set although a, c, b, d is no longer in order, so Sorted() reports
  // the flag and not the actual state.
  l.Exchange(0, 3);
  EXPECT_TRUE(l.Sorted());
  EXPECT_EQ(Items(l), (Strings{"a", "c", "b", "d"}));
  // The target counts positions after the removal: taking "a" out leaves c, b, d, and index 2 puts
  // it before "d".
  l.Move(0, 2);
  EXPECT_EQ(Items(l), (Strings{"c", "b", "a", "d"}));
  EXPECT_FALSE(l.Sorted());
  l.Move(3, 0);
  EXPECT_EQ(Items(l), (Strings{"d", "c", "b", "a"}));
  l.Sort();
  // Index 4 equals Count and appends. Insert clears the flag whatever the text, while Delete keeps
  // it, since removing a string cannot disturb the order.
  l.Insert(4, "z");
  EXPECT_FALSE(l.Sorted());
  l.Sort();
  l.Delete(0);
  EXPECT_TRUE(l.Sorted());
  l.Clear();
  EXPECT_FALSE(l.Sorted());
  EXPECT_EQ(l.Charge(), 0);
  ExpectBalanced(l);
}

TEST_F(StringListTest, SortMatchesTheComparatorOnRandomStrings) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  // '_' lies between the upper and lower case letters, so folding to the wrong case would change
  // its place. The high bytes would sort below ASCII if compared as signed.
  const char alphabet[] = "aAbBzZ09_~\x80\xB0\xA1";
  for (bool cs : {false, true}) {
    TStringList l(L);
    l.SetCaseSensitive(cs);
    Strings all;
    for (int i = 0; i < 3000; ++i) {
      std::string s;
      const int n = static_cast<int>(rng() % 12);
      for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
      all.push_back(s);
      l.Add(s);
    }
    l.Sort();
    Strings got = Items(l);
    auto before = [cs](const std::string& a, const std::string& b) {
      if (cs) return a < b;  // std::string compares unsigned bytes, shorter first
      return strcasecmp(a.c_str(), b.c_str()) > 0;
    };
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), before));
    // Strings that tie without case may come out in any order, so both sides are sorted bytewise
    // to compare only their contents.
    std::sort(got.begin(), got.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(got, all);
    for (int k = 0; k < 200; ++k) {
      const std::string& probe = all[rng() % all.size()];
      int64_t at = -1;
      ASSERT_TRUE(l.Find(probe.c_str(), at));
      // With many repeats in the list, Find has to give the first match, so the string before it
      // must sort strictly ahead of the probe.
      ASSERT_TRUE(at == 0 || before(l.Strings(at - 1), probe));
    }
  }
}

TEST_F(StringListTest, ChargeFollowsEveryOperation) {
  UseHook();
  // "abc" takes 4 of the 10 bytes. The next string needs 11 and brings the total to 15, which
  // crosses the limit; the hook is given the size of that request, not the excess.
  memLimit_ = L->memory + 10;  // a few bytes of room
  TStringList l(L);
  l.Add("abc");
  EXPECT_EQ(l.Charge(), 4);
  EXPECT_TRUE(overLimit_.empty());
  l.Add("0123456789");
  EXPECT_EQ(overLimit_, std::vector<uint64_t>{11});  // reported, and made all the same
  EXPECT_EQ(l.Charge(), 15);
  l.SetStrings(1, "x");
  EXPECT_EQ(l.Charge(), 6);
  l.Delete(0);
  EXPECT_EQ(l.Charge(), 2);
  l.SetCapacity(10);
  // Ten slots at 8 bytes each, plus 2 for "x". Asking for the same capacity again must not charge
  // it twice.
  EXPECT_EQ(l.Charge(), 82);
  l.SetCapacity(10);
  EXPECT_EQ(l.Charge(), 82);
  ExpectBalanced(l);

  TStringList other(L);
  other.Assign(l);
  EXPECT_EQ(other.Charge(), 82);
  EXPECT_TRUE(other.Equals(l));
  TStringList same(L);
  same.Add("x");
  EXPECT_FALSE(same.Equals(l));  // same strings, l charged its capacity
  // All three lists charge L, so they are cleared together before the counter is compared with its
  // starting value. Clear gives back the capacity charge as well.
  l.Clear();
  other.Clear();
  same.Clear();
  EXPECT_EQ(L->memory, base_);
}

TEST_F(StringListTest, SetCapacityReservesBeforeItCharges) {
  TStringList l(L);
  l.Add("a");
  l.SetCapacity(1);  // not above Count
  EXPECT_EQ(l.Charge(), 2);
  // 2^61 slots of 8 bytes overflow 64 bits, so the reservation throws. Charging first would leave
  // the tally raised for storage that was never obtained.
  EXPECT_THROW(l.SetCapacity(uint64_t(1) << 61), std::length_error);
  EXPECT_EQ(l.Charge(), 2);
  EXPECT_GE(l.Capacity(), 1);
  l.SetCapacity(64);
  EXPECT_EQ(l.Capacity(), 64);
  EXPECT_EQ(l.Charge(), 2 + 64 * 8);
  ExpectBalanced(l);
}

TEST_F(StringListTest, SelfAssignAndSelfAddStringsEnd) {
  TStringList l(L);
  l.Add("a");
  l.Add("b");
  // The number of strings to add must be fixed before the first one goes in, or the loop would
  // chase its own growing end.
  l.AddStrings(l);
  EXPECT_EQ(Items(l), (Strings{"a", "b", "a", "b"}));
  l.Assign(l);
  EXPECT_EQ(Items(l), (Strings{"a", "b", "a", "b"}));
  TStringList sorted(nullptr);
  sorted.SetSorted(true);
  sorted.SetDuplicates(1);
  sorted.Add("a");
  sorted.Add("b");
  // The list starts as b, a. Reading by live index, the copy of "b" inserted at 0 pushes the
  // original to 1, where it would be read again.
  sorted.AddStrings(sorted);  // insertions in front must not make "b" go in twice
  EXPECT_EQ(Items(sorted), (Strings{"b", "b", "a", "a"}));
  ExpectBalanced(l);
}

TEST_F(StringListTest, AssignCopiesSettingsAndItsOwnLineBreak) {
  TStringList a(L), b(nullptr);
  {
    std::string lb = "##";
    a.SetLineBreak(lb.c_str());
    // Overwriting the buffer and then ending its scope exposes a list that kept the pointer
    // instead of a copy.
    lb.assign("XXXXXXXX");
  }
  a.SetCaseSensitive(true);
  a.SetDelimiter(';');
  a.SetQuoteChar('"');
  a.SetNameValueSeparator(':');
  a.SetDuplicates(2);
  a.Add("y");
  a.Add("x");
  a.Sort();
  // Gives b a charge of 128 that Assign has to drop. A list without an owner still keeps its own
  // tally, so the charges can be compared below.
  b.SetCapacity(16);
  b.Assign(a);
  EXPECT_EQ(b.Text(), "x##y");
  EXPECT_TRUE(b.CaseSensitive() && b.Sorted());
  EXPECT_EQ(b.Delimiter(), ';');
  EXPECT_EQ(b.QuoteChar(), '"');
  EXPECT_EQ(b.NameValueSeparator(), ':');
  EXPECT_EQ(b.Duplicates(), 2);
  EXPECT_EQ(b.Owner(), nullptr);
  EXPECT_EQ(b.Charge(), a.Charge());  // its capacity charge went with Clear
  a.SetLineBreak("!");
  EXPECT_EQ(b.LineBreak(), "##");
  ExpectBalanced(a);
}

TEST_F(StringListTest, FreeFunctions) {
  // True means the first text sorts after the second, ignoring case; equal texts give false, as a
  // strict ordering requires.
  EXPECT_TRUE(stringstricmp("b", "A"));
  EXPECT_FALSE(stringstricmp("a", "A"));
  TStringList l(L);
  l.Add("first");
  // The explicit length 5 carries the embedded zeros into the string. Empty pieces are skipped,
  // and the result is appended to what the list already holds.
  zerodelimitertostringlist(std::string("x\0\0y\0", 5), l);
  EXPECT_EQ(Items(l), (Strings{"first", "x", "y"}));
  ExpectBalanced(l);
}

TEST_F(StringListTest, FilesLoadWholeAndSaveText) {
  zoltest::TempDir dir;
  TStringList l(nullptr);  // only back charges the state
  l.Add("old");
  // A failed load still empties the list, and an empty file counts as a failure too.
  EXPECT_FALSE(l.LoadFromFile(dir.Path("missing").c_str()));
  EXPECT_EQ(l.Count(), 0);
  l.Add("old");
  {
    FILE* f = fopen(dir.Path("empty").c_str(), "wb");
    fclose(f);
  }
  EXPECT_FALSE(l.LoadFromFile(dir.Path("empty").c_str()));
  EXPECT_EQ(l.Count(), 0);
  {
    FILE* f = fopen(dir.Path("lf").c_str(), "wb");
    fputs("a\nb\n", f);
    fclose(f);
  }
  EXPECT_TRUE(l.LoadFromFile(dir.Path("lf").c_str()));
  EXPECT_EQ(Items(l), (Strings{"a\nb\n"}));

  l.SetText("x\r\n\xB0\xA1");
  const std::u16string wide = u"/\u5217\u8868.txt";
  // Widening byte by byte is right only for an ASCII directory path.
  const std::u16string path16 = std::u16string(dir.path().begin(), dir.path().end()) + wide;
  EXPECT_TRUE(l.SaveToFileW(path16.c_str()));
  TStringList back(L);
  // The same name spelled in UTF-8, which shows that the wide call converts its path to UTF-8.
  EXPECT_TRUE(back.LoadFromFile((dir.path() + "/\xE5\x88\x97\xE8\xA1\xA8.txt").c_str()));
  EXPECT_TRUE(back.Equals(l));
  EXPECT_TRUE(back.LoadFromFileW(path16.c_str()));
  EXPECT_EQ(Items(back), Items(l));
  EXPECT_TRUE(l.SaveToFile(dir.Path("n").c_str()));
  // On Linux this device opens normally but refuses writes for lack of space, an error that
  // buffered output may only report on flush or close.
  EXPECT_FALSE(l.SaveToFile("/dev/full"));
  EXPECT_FALSE(l.SaveToFile(dir.Path("no/such/dir").c_str()));
  ExpectBalanced(back);
}

TEST_F(StringListTest, StreamsReadFromThePositionAndWriteAtIt) {
  TMemoryStream m;
  m.Write("skip|a\r\nb", 9);
  m.SetPosition(5);
  TStringList l(L);
  l.LoadFromStream(&m);
  EXPECT_EQ(Items(l), (Strings{"a", "b"}));
  EXPECT_EQ(m.GetPosition(), 9);
  m.SetPosition(9);
  l.LoadFromStream(&m);
  EXPECT_EQ(l.Count(), 0);

  l.SetText("p\r\nq");
  m.SetPosition(2);
  // Four bytes replace "ip|a" at positions 2 to 5. The tail "\r\nb" survives, because saving does
  // not truncate the stream.
  l.SaveToStream(&m);
  std::string all(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
  EXPECT_EQ(all, std::string("skp\r\nq\r\nb"));

  // A file positioned past its end reads nothing.
  zoltest::TempDir dir;
  const int fd = open(dir.Path("s").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  THandleStream h(fd);
  // Size minus position is 3 - 10 = -7, which must count as nothing to read and never as a length.
  // The "x" added next shows that the list is emptied all the same.
  h.Seek(10, 0);
  l.Add("x");
  l.LoadFromStream(&h);
  EXPECT_EQ(l.Count(), 0);
  close(fd);
  ExpectBalanced(l);
}

}  // namespace
