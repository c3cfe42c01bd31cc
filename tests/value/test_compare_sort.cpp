// Value order and sorts: the comparison rules by hand-written cases, table
// sorts against the model of tools/gen_table_sort_fixture.py
// (data/table_sort_cases.txt), adversarial text mixes, locks, the matrix
// row sort and the fixed-array sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/value/compare.h"
#include "runtime/value/fixedmatrix.h"
#include "runtime/value/ltable.h"
#include "runtime/value/matrix.h"
#include "runtime/value/release.h"
#include "runtime/value/sort.h"
#include "runtime/value/stable_sort.h"
#include "support/value_fixture.h"
#include "support/test_data.h"

namespace {

using zoltest::RawReal;
using zoltest::RawValue;
using zoltest::ValueTest;

using zoltest::DataPath;

// Cases for the comparison functions alone, without a sort around them.
class Order : public ValueTest {
 protected:
  // The caller has to free the content of the returned value, as the tests do for s1 and sa.
  TObject Text(const char* s) {
    TObject o;
    ZOL_SetString(L, &o, s);
    return o;
  }
};

TEST_F(Order, CompObjCases) {
  const double nan = std::nan("");
  // big1 is 9007199254740993, which a double cannot hold: it would round to big0 and the two would
  // compare equal. The payload -1 of p1 read as unsigned is the largest value, so it comes after
  // 2.
  TObject i2 = RawValue(ZOL_TINT, 2), r2 = RawReal(2.0), big1 = RawValue(ZOL_TINT64, (1ll << 53) + 1),
          big0 = RawValue(ZOL_TINT64, 1ll << 53), rnan = RawReal(nan), rnan2 = RawReal(-nan),
          i0 = RawValue(ZOL_TINT, 0), i1 = RawValue(ZOL_TINT, 1), nil = RawValue(ZOL_TNIL, 0),
          i5 = RawValue(ZOL_TINT, 5), p1 = RawValue(ZOL_TINTPTR, -1), p2 = RawValue(ZOL_TINTPTR, 2),
          nil2 = RawValue(ZOL_TNIL, 0), none = RawValue(ZOL_TNONE, 0), bin = RawValue(ZOL_TBINARY, 0);
  TObject s1 = Text("1");
  // A result of -1, 0 or 1 is an order, and 3 means the two have none. With byTag off, an integer
  // and a text give 3; with it on, their tags decide. nilFirst puts nil before other values and
  // makes two nils equal. One entry is changed by its index after the list, so a row inserted
  // before it must move that index too.
  struct Case {
    const TObject *a, *b;
    bool nilFirst, byTag;
    int want;
  } cases[] = {
      {&i2, &r2, true, true, 0},        {&big1, &big0, true, true, 1},  // never rounded through a double
      {&big0, &big1, false, false, -1}, {&rnan, &i0, true, true, -1},   {&i0, &rnan, true, true, 1},
      {&rnan, &rnan2, true, true, 0},   {&i1, &s1, true, false, 3},     {&i1, &s1, true, true, -1},
      {&nil, &i5, true, false, -1},     {&nil, &i5, true, true, -1},    {&i5, &nil, true, false, 1},
      {&nil, &i5, false, false, 3},     {&nil, &i5, false, true, -1},  // tag 10 after tag 0? no: 0 < 10, so 5 first
      {&nil, &nil2, true, false, 0},    {&nil, &nil2, false, false, 3}, {&nil, &nil2, false, true, 0},
      {&p1, &p2, true, true, 1},      // unsigned payloads
      {&none, &i0, true, true, -1},   // tag 255 is -1 as a signed byte
      {&bin, &bin, false, false, 0},  // the same record
  };
  // The row above "tag 10 after tag 0" expects nil (10) after int (0).
  cases[12].want = 1;
  for (auto& c : cases) {
    bool nt = false;
    EXPECT_EQ(ZOL_CompObj(c.a, c.b, &nt, c.nilFirst, c.byTag), c.want)
        << int(c.a->tag) << " vs " << int(c.b->tag) << " nilFirst " << c.nilFirst << " byTag " << c.byTag;
    bool less = ZOL_CompObjLess(c.a, c.b, &nt);
    // The less-than form must agree with the full comparison when both switches are on, since -1
    // is the only result that means less.
    EXPECT_EQ(less, ZOL_CompObj(c.a, c.b, &nt, true, true) == -1);
  }
  // Tables by key count, whatever they hold.
  TObject t3, t5;
  Hash* h3 = ZOL_ForceTable(L, &t3, 0);
  Hash* h5 = ZOL_ForceTable(L, &t5, 0);
  // The cells are chosen to contradict the sizes: the smaller table holds the larger numbers, so
  // an order by content would give the opposite results.
  for (int i = 0; i < 3; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h3, i), 1000);
  for (int i = 0; i < 5; ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, h5, i), -1000);
  bool nt = false;
  EXPECT_EQ(ZOL_CompObj(&t3, &t5, &nt, false, false), -1);
  EXPECT_EQ(ZOL_CompObj(&t5, &t3, &nt, false, false), 1);
  // Wide texts compare by their bytes, never as numbers.
  TObject w10, w9;
  ZOL_SetWString(L, &w10, u"10");
  ZOL_SetWString(L, &w9, u"9");
  // The flag asks for texts to be read as numbers, which would put 10 after 9. The expected -1
  // comes from the first characters, '1' before '9'.
  nt = true;
  EXPECT_EQ(ZOL_CompObj(&w10, &w9, &nt, true, true), -1);
  EXPECT_TRUE(nt);  // the caller's flag is left alone
  // Two interned strings of one text are equal; a text and an interned one compare by bytes.
  TObject a, b;
  ZOL_SetStringIndex(L, &a, "same");
  ZOL_SetStringIndex(L, &b, "same");
  EXPECT_EQ(ZOL_CompObj(&a, &b, &nt, false, false), 0);
  // Differs from "same" in the last byte only, and 'e' comes before 'f', hence -1.
  TObject sa = Text("samf");
  EXPECT_EQ(ZOL_CompObj(&a, &sa, &nt, false, false), -1);
  for (TObject* o : {&t3, &t5, &w10, &w9, &a, &b, &sa, &s1}) ZOL_FreeObjectContent(L, o);
}

// The flag goes in as a request to compare as numbers and comes back false when the bytes decided.
// "50%" reads as 0.5, the empty text as 0 and "0x10" as 16. "7%%" is no number, so the bytes
// decide and the longer text comes after its own prefix "7".
TEST_F(Order, CompStrCases) {
  struct Case {
    std::string a, b;
    bool flag;
    int want;
    bool flagAfter;
  } cases[] = {
      {"10", "9", true, 1, true},
      {"50%", "0.5", true, 0, true},
      {"abc", "9", true, 1, false},
      {"", "0", true, 0, true},
      {"10", "9", false, -1, false},
      {"ab", "abc", false, -1, false},
      {"nan", "5", true, 0, true},  // a NaN text equals any number
      {"1e3", "999", true, 1, true},
      {"7%%", "7", true, 1, false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false, -1, false},
      {"\xb0\xa1", "Z", false, 1, false},  // unsigned bytes
      {"0x10", "15", true, 1, true},
  };
  for (auto& c : cases) {
    // The call writes to the flag, so it gets a copy and the case entry keeps the input.
    bool flag = c.flag;
    EXPECT_EQ(ZOL_CompStr(c.a.data(), (int64_t)c.a.size(), c.b.data(), (int64_t)c.b.size(), &flag), c.want)
        << c.a << " / " << c.b;
    EXPECT_EQ(flag, c.flagAfter) << c.a << " / " << c.b;
  }
  // Lengths bound the reading: "12" seen as "1" against "9".
  bool flag = true;
  // Read to its end, "12" would be a number above 9 and give 1; the length of 1 leaves "1", which
  // is below 9.
  EXPECT_EQ(ZOL_CompStr("12", 1, "9", 1, &flag), -1);
}

// A host that switched LC_NUMERIC to a decimal-comma locale does not change
// how texts read as numbers.
TEST_F(Order, NumericTextsIgnoreTheHostLocale) {
  const char* locpath = std::getenv("ZOL_LOCPATH");
  if (!locpath) GTEST_SKIP() << "ZOL_LOCPATH not set";
  const char* saved = std::getenv("LOCPATH");
  // Copied, because the setenv and unsetenv calls below may invalidate the pointer that getenv
  // returned. The locale name on the next line is copied for the same reason, as a later setlocale
  // may overwrite it.
  const std::string savedPath = saved ? saved : "";
  const std::string before = setlocale(LC_NUMERIC, nullptr);
  setenv("LOCPATH", locpath, 1);
  const bool loaded = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // The variable is needed only while the locale loads. Putting it back here, before the skip
  // below, means that no way out of the test leaves it changed.
  if (saved)
    setenv("LOCPATH", savedPath.c_str(), 1);
  else
    unsetenv("LOCPATH");
  // A failed setlocale leaves the locale as it was, so there is nothing to restore on this path.
  if (!loaded) GTEST_SKIP() << "de_DE.UTF-8 not compiled";
  // The control: with a decimal comma strtod stops at the point and returns 1.0. If it returned
  // 1.5, the locale would not be in force and the other checks would prove nothing.
  const double viaLocale = std::strtod("1.5", nullptr);
  int st = 9;
  const double v = ZOL_GetStrValue("1.5", &st);
  bool flag = true;
  // Numbers cut at the point would both be 1 and give 0. Comparing bytes would also give 1, but it
  // would clear the flag, which is why the flag is checked as well.
  const int r = ZOL_CompStr("1.5", 3, "1.25", 4, &flag);
  // Restored before the first assertion, since a failing ASSERT returns from the test at once.
  setlocale(LC_NUMERIC, before.c_str());
  ASSERT_EQ(viaLocale, 1.0) << "the locale did not take effect";
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(flag);
}

// ---- table sorts against the model ----

class TableSort : public ValueTest {
 protected:
  std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte such as 0xb0 held in a signed char would be negative and
    // index outside the digits.
    for (unsigned char c : s) {
      out += d[c >> 4];
      out += d[c & 15];
    }
    return out;
  }
  std::string Unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
  }
  // Builds a cell from its token. Besides the scalar kinds there are "t:N", a table with N
  // entries, and "row:ID:F:VALUE", a table with an id and at most one more field.
  void Build(TObject* slot, const std::string& e) {
    char k = e[0];
    std::string rest = e.size() > 2 ? e.substr(2) : "";
    if (e == "n") return;  // a fresh slot is nil
    // Here rest has lost just "ro", so it starts with "w:" and the searches begin at 2.
    // "row:7:x:i:5" leaves "w:7:x:i:5", with colons at 3 and 5, which gives id 7, field x and
    // value "i:5".
    if (e.rfind("row:", 0) == 0) {
      // row:ID:F:VALUE
      size_t a = rest.find(':', 2);
      std::string id = rest.substr(2, a - 2);
      size_t b = rest.find(':', a + 1);
      std::string f = rest.substr(a + 1, b - a - 1);
      std::string v = rest.substr(b + 1);
      Hash* row = ZOL_ForceTable(L, slot, 0);
      ZOL_SetInt(L, ZOL_HashSetSZString(L, row, "id"), std::stoi(id));
      // A dash stands for a row without the field, which is not the same as a field holding nil.
      if (v != "-") {
        // A field name that starts with a digit becomes an integer key, any other a string key.
        // The value has a token of its own, so Build calls itself for it.
        TObject* fs = (f[0] >= '0' && f[0] <= '9') ? ZOL_HashSetInt(L, row, std::stoi(f))
                                                   : ZOL_HashSetSZString(L, row, f.c_str());
        Build(fs, v);
      }
      return;
    }
    switch (k) {
      case 'i':
        return ZOL_SetInt(L, slot, static_cast<int32_t>(std::stoll(rest)));
      case 'I':
        return ZOL_SetInt64(L, slot, std::stoll(rest));
      case 'r':
        return ZOL_SetReal(L, slot, std::strtod(rest.c_str(), nullptr));
      case 's': {
        std::string s = Unhex(rest);
        ZOL_SetStringEx(L, slot, s.data(), s.size());
        return;
      }
      case 't': {
        Hash* t = ZOL_ForceTable(L, slot, 0);
        for (int i = 0; i < std::stoi(rest); ++i) ZOL_SetInt(L, ZOL_HashSetInt(L, t, i), i);
        return;
      }
    }
    FAIL() << "bad value " << e;
  }
  // The way back from a cell to a token, so that a sorted table can be compared with the file as a
  // list of texts.
  std::string Encode(const TObject* v) {
    char buf[64];
    switch (v->tag) {
      case ZOL_TINT:
        return "i:" + std::to_string(v->value.i);
      case ZOL_TINT64:
        return "I:" + std::to_string(v->value.i64);
      case ZOL_TREAL: {
        // Python's float.hex layout.
        double d = v->value.d;
        if (std::isnan(d)) return "r:nan";
        snprintf(buf, sizeof buf, "%a", d);
        return std::string("r:") + buf;
      }
      case ZOL_TSTRING:
        return "s:" + Hex(std::string(v->value.s, static_cast<size_t>(ZOL_StringLen(v))));
      case ZOL_TNIL:
        return "n";
      case ZOL_THASH: {
        // A table with an integer id is known by that id alone, which shows where each row went;
        // other tables are known by their number of keys.
        TObject* id = ZOL_HashGetSZString(L, v->value.h, "id");
        if (id->tag == ZOL_TINT) return "row:" + std::to_string(id->value.i);
        return "t:" + std::to_string(v->value.h->used);
      }
    }
    return "?";
  }
  // The fixture's encoding normalised like Encode: reals through a double, rows by id.
  std::string Normalise(const std::string& e) {
    // The file may spell a real differently from printf. Reading it into a double and printing
    // that with %a gives both sides one spelling, and every NaN becomes "r:nan", whatever its
    // sign.
    if (e.rfind("r:", 0) == 0) {
      double d = std::strtod(e.c_str() + 2, nullptr);
      if (std::isnan(d) || e == "r:nan") return "r:nan";
      char buf[64];
      snprintf(buf, sizeof buf, "%a", d);
      return std::string("r:") + buf;
    }
    // Cuts field and value off, as Encode does not give them: "row:7:x:i:5" becomes "row:7".
    if (e.rfind("row:", 0) == 0) return "row:" + e.substr(4, e.find(':', 4) - 4);
    return e;
  }
};

// Each case fills one table line by line. The "want_int" line runs the sort and checks the integer
// keys; "want_str" only looks at the result, so it has to come after it. The "end" line frees the
// table.
TEST_F(TableSort, AgreesWithTheModel) {
  std::ifstream in(DataPath("table_sort_cases.txt"));
  ASSERT_TRUE(in) << DataPath("table_sort_cases.txt");
  std::string line;
  TObject table;
  bool numText = false, asc = true;
  std::string field;
  int caseNo = 0;
  std::vector<std::string> gotInts, wantInts;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string op;
    ss >> op;
    if (op == "case") {
      int nt, a;
      ss >> nt >> a >> field;
      numText = nt;
      asc = a;
      ZOL_ForceTable(L, &table, 0);
      ++caseNo;
    } else if (op == "int") {
      int64_t k;
      std::string v;
      ss >> k >> v;
      Build(ZOL_HashSetInt64(L, table.value.h, k), v);
    } else if (op == "str") {
      std::string name, v;
      ss >> name >> v;
      Build(ZOL_HashSetSZString(L, table.value.h, name.c_str()), v);
    } else if (op == "want_int") {
      TObject key;
      // With neither prefix the key pointer stays null and the values themselves are compared.
      // Otherwise the rows are ordered by the named field, "i:" for an integer key and "s:" for a
      // string key.
      TObject* kp = nullptr;
      if (field.rfind("i:", 0) == 0) {
        ZOL_SetInt(L, &key, std::stoi(field.substr(2)));
        kp = &key;
      } else if (field.rfind("s:", 0) == 0) {
        ZOL_SetString(L, &key, field.substr(2).c_str());
        kp = &key;
      }
      ASSERT_EQ(ZOL_QuickSortArrayEx(L, &table, kp, numText, asc), 1) << "case " << caseNo;
      ZOL_FreeObjectContent(L, &key);
      std::vector<std::string> want, got;
      std::string v;
      while (ss >> v) want.push_back(Normalise(v));
      // The nodes lie in hash order, so the map puts the integer keys in ascending order before
      // the values are compared with the model.
      std::map<int64_t, TObject*> byKey;
      Hash* h = table.value.h;
      for (int32_t i = 0; i < h->size; ++i)
        if (h->node[i].key.tag == ZOL_TINT) byKey[+h->node[i].key.value.i] = &h->node[i].val;
      for (auto& kv : byKey) got.push_back(Encode(kv.second));
      EXPECT_EQ(got, want) << "case " << caseNo << " numText " << numText << " asc " << asc << " field " << field;
    } else if (op == "want_str") {
      std::vector<std::string> want, got;
      std::string v;
      while (ss >> v) want.push_back(v);
      Hash* h = table.value.h;
      // Checks the string part of the table after the sort: the names stand in the model's order,
      // each key's aux holds its own position in strIndex, and a lookup by name still finds that
      // very node.
      for (int32_t i = 0; i < h->strCount; ++i) {
        got.push_back(h->strIndex[i]->key.value.ts->text);
        EXPECT_EQ(+h->strIndex[i]->key.aux, i);
        EXPECT_EQ(ZOL_HashGetSZString(L, h, got.back().c_str()), &h->strIndex[i]->val);
      }
      EXPECT_EQ(got, want) << "case " << caseNo;
    } else if (op == "end") {
      ZOL_FreeObjectContent(L, &table);
    }
  }
  EXPECT_GT(caseNo, 0);
}

TEST_F(TableSort, PartEdgeCases) {
  UseHook();
  // Makes a table from key and value pairs; the caller frees it.
  auto ints = [&](std::vector<std::pair<int, int>> kv) {
    TObject t;
    ZOL_ForceTable(L, &t, 0);
    for (auto& p : kv) ZOL_SetInt(L, ZOL_HashSetInt(L, t.value.h, p.first), p.second);
    return t;
  };
  // Lists the values by ascending key, so the result shows which value each key got.
  auto values = [&](TObject& t) {
    std::map<int, int> m;
    for (int32_t i = 0; i < t.value.h->size; ++i)
      if (t.value.h->node[i].key.tag == ZOL_TINT)
        m[+t.value.h->node[i].key.value.i] = ZOL_AsInt(&t.value.h->node[i].val);
    std::vector<int> out;
    for (auto& kv : m) out.push_back(kv.second);
    return out;
  };
  TObject t = ints({{0, 3}, {1, 1}, {2, 2}});
  ASSERT_EQ(ZOL_QuickSortArray(L, &t, false, true), 1);
  EXPECT_EQ(values(t), (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(ZOL_QuickSortArray(L, &t, false, false), 1);
  EXPECT_EQ(values(t), (std::vector<int>{3, 2, 1}));
  ZOL_FreeObjectContent(L, &t);
  // The keys have gaps and stay as they are: 5, 10 and 20 held 30, 10, 20 and now hold 10, 20, 30.
  t = ints({{5, 30}, {10, 10}, {20, 20}});
  ASSERT_EQ(ZOL_QuickSortArray(L, &t, false, true), 1);
  EXPECT_EQ(values(t), (std::vector<int>{10, 20, 30}));
  // One integer and one string key: unchanged.
  ZOL_FreeObjectContent(L, &t);
  t = ints({{0, 9}});
  // The two groups of keys are sorted apart. If they were mixed, the smaller value 1 would move to
  // the integer key.
  ZOL_SetInt(L, ZOL_HashSetSZString(L, t.value.h, "s"), 1);
  ASSERT_EQ(ZOL_QuickSortArray(L, &t, false, true), 1);
  EXPECT_EQ(values(t), (std::vector<int>{9}));
  // Locked: the message and no change.
  ZOL_FreeObjectContent(L, &t);
  t = ints({{0, 2}, {1, 1}});
  ZOL_HashLock(t.value.h);
  EXPECT_EQ(ZOL_QuickSortArray(L, &t, false, true), 0);
  // Unlocked again, because the sorts by name below use the same table and must not be stopped by
  // the lock.
  ZOL_HashUnLock(t.value.h);
  EXPECT_EQ(values(t), (std::vector<int>{2, 1}));
  EXPECT_EQ(messages_, (std::vector<std::string>{"sortarray locked"}));
  // A name never interned, and one no row holds: nothing sorted, result 1.
  TObject name;
  ZOL_SetString(L, &name, "never-interned-field-name");
  EXPECT_EQ(ZOL_QuickSortArrayEx(L, &t, &name, false, false), 1);
  EXPECT_EQ(values(t), (std::vector<int>{2, 1}));
  ZOL_FreeObjectContent(L, &name);
  ZOL_SetString(L, &name, "s");
  EXPECT_EQ(ZOL_QuickSortArrayEx(L, &t, &name, false, false), 1);  // "s" is interned, but no row has it
  EXPECT_EQ(values(t), (std::vector<int>{2, 1}));
  ZOL_FreeObjectContent(L, &name);
  // Empty table, wrong kinds.
  TObject empty;
  ZOL_ForceTable(L, &empty, 0);
  // Nothing to sort counts as success, while a value that is no table gives 0.
  EXPECT_EQ(ZOL_QuickSortArray(L, &empty, false, true), 1);
  TObject num = RawValue(ZOL_TINT, 1);
  EXPECT_EQ(ZOL_QuickSortArray(L, &num, false, true), 0);
  EXPECT_EQ(ZOL_QuickSortTableByField(L, &num, nullptr, false, true), 0);
  for (TObject* o : {&t, &empty}) ZOL_FreeObjectContent(L, o);
}

// Tables of reals only (the in-place number path) and of reals with one
// record that differs in its other fields (the record path) sort alike:
// NaN first, reversed when descending.
TEST_F(TableSort, RealTablesBothPaths) {
  // The fixed seed makes a failing round repeat. The values are quarters from -6.25 to 6, which a
  // double holds exactly, so they can be compared with ==; the small range also gives many
  // duplicates.
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    size_t n = 2 + rng() % 200;
    std::vector<double> vals(n);
    for (auto& v : vals)
      v = (rng() % 7 == 0) ? std::nan("") : static_cast<double>(static_cast<int>(rng() % 50) - 25) / 4;
    // The comparison puts NaN before every number and treats two NaNs as equal. A plain a < b
    // would not be a valid order for std::stable_sort once NaN is among the values.
    std::vector<double> want = vals;
    std::stable_sort(want.begin(), want.end(),
                     [](double a, double b) { return a < b || (std::isnan(a) && !std::isnan(b)); });
    for (int variant = 0; variant < 2; ++variant)
      for (bool asc : {true, false}) {
        TObject t;
        Hash* h = ZOL_ForceTable(L, &t, 0);
        for (size_t i = 0; i < n; ++i) ZOL_SetReal(L, ZOL_HashSetInt(L, h, static_cast<int32_t>(i)), vals[i]);
        if (variant == 1) ZOL_HashGetInt(h, 0)->aux = 1;  // one record unlike the others
        ASSERT_EQ(ZOL_QuickSortArray(L, &t, false, asc), 1);
        std::vector<double> got;
        for (size_t i = 0; i < n; ++i) got.push_back(ZOL_AsDouble(ZOL_HashGetInt(h, static_cast<int32_t>(i))));
        std::vector<double> w = want;
        if (!asc) std::reverse(w.begin(), w.end());
        for (size_t i = 0; i < n; ++i) {
          // NaN is not equal to itself, so it needs a check of its own.
          if (std::isnan(w[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
          } else {
            EXPECT_EQ(got[i], w[i]) << i;
          }
        }
        ZOL_FreeObjectContent(L, &t);
      }
  }
}

// Mixes on which the order is no strict weak order: the sort must stay in
// bounds, keep every value exactly once and keep the table sound.
TEST_F(TableSort, AdversarialTextMixesStayInBounds) {
  // Some of these read as numbers and some do not, so the order can run in a circle: "10" is above
  // "9" as a number, "9" is above "1a" by bytes, and "1a" is above "10" by bytes.
  const char* texts[] = {"10", "9", "1a", "nan", "", "50%", "-inf", "0x1p3", "abc", "1e999", " 5", "5 "};
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    TObject t;
    ZOL_ForceTable(L, &t, 0);
    int n = 2 + static_cast<int>(rng() % 300);
    // Texts are recorded as they are, numbers only by kind, as "r" or "i". The final comparison
    // thus finds a lost or doubled text, but for numbers it only checks how many there are.
    std::multiset<std::string> before;
    for (int i = 0; i < n; ++i) {
      // About a quarter of the entries get string keys, so both groups of keys are sorted in one
      // table.
      TObject* slot = (rng() % 4 == 0) ? ZOL_HashSetSZString(L, t.value.h, ("k" + std::to_string(i)).c_str())
                                       : ZOL_HashSetInt(L, t.value.h, i);
      switch (rng() % 5) {
        case 0:
          ZOL_SetReal(L, slot, (rng() % 3) ? double(rng() % 20) : std::nan(""));
          before.insert("r");
          break;
        case 1:
          ZOL_SetInt(L, slot, static_cast<int32_t>(rng() % 20));
          before.insert("i");
          break;
        default: {
          const char* s = texts[rng() % (sizeof texts / sizeof *texts)];
          ZOL_SetString(L, slot, s);
          before.insert(s);
        }
      }
    }
    ASSERT_EQ(ZOL_QuickSortArray(L, &t, true, rng() % 2), 1);
    std::multiset<std::string> after;
    Hash* h = t.value.h;
    for (int32_t i = 0; i < h->size; ++i) {
      const TObject& v = h->node[i].val;
      if (h->node[i].key.tag == ZOL_TNIL) continue;
      after.insert(v.tag == ZOL_TREAL ? "r" : v.tag == ZOL_TINT ? "i" : std::string(v.value.s));
    }
    EXPECT_EQ(after, before);
    // The positions kept in the string keys must match the index even after an inconsistent order.
    for (int32_t i = 0; i < h->strCount; ++i) EXPECT_EQ(+h->strIndex[i]->key.aux, i);
    ZOL_FreeObjectContent(L, &t);
  }
}

// The merge itself with every buffer size down to none, against std::stable_sort.
struct KeyPos {
  // pos is the place before the sort. The comparison looks only at key, but equality looks at
  // both, so two equal keys that changed places make the test fail.
  int key, pos;
  bool operator==(const KeyPos& o) const { return key == o.key && pos == o.pos; }
};

TEST(StableMergeSort, AnyBufferSizeIsStable) {
  std::mt19937 rng(5);
  auto less = [](const KeyPos& a, const KeyPos& b) { return a.key < b.key; };
  for (size_t n : {0u, 1u, 2u, 17u, 100u, 1000u}) {
    std::vector<KeyPos> v(n);
    // Only ten different keys, so the longer inputs are full of ties, where stability shows.
    for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 10), static_cast<int>(i)};
    auto want = v;
    std::stable_sort(want.begin(), want.end(), less);
    // From room for all the elements down to none, where the sort gets a null buffer and has to
    // merge in place.
    for (size_t buf : {n, n / 2, n / 7, size_t(3), size_t(1), size_t(0)}) {
      auto got = v;
      // The extra element keeps the vector from being empty; the sort is told only about buf
      // elements.
      std::vector<KeyPos> b(buf + 1);
      zol::StableSortWithBuffer(got.data(), got.size(), buf ? b.data() : nullptr, buf, less);
      EXPECT_TRUE(got == want) << n << " buffer " << buf;
    }
  }
  // A comparator that answers at random never leaves the range.
  std::vector<int> v(5000);
  // All values differ, so after the random sort an ordinary one must give back 0 to 4999. An
  // element lost or written twice would leave a gap.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i);
  std::vector<int> b(10);
  zol::StableSortWithBuffer(v.data(), v.size(), b.data(), b.size(), [&rng](int, int) { return rng() % 2 == 0; });
  std::sort(v.begin(), v.end());
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], static_cast<int>(i));
}

TEST_F(TableSort, MatrixRowsByColumn) {
  UseHook();
  TObject headers;
  ZOL_ForceTable(L, &headers, 0);
  ZOL_SetString(L, ZOL_HashSetInt(L, headers.value.h, 0), "a");
  ZOL_SetString(L, ZOL_HashSetInt(L, headers.value.h, 1), "b");
  TObject m;
  ASSERT_EQ(ZOL_CreateMatrix(L, &m, 2, 4, headers.value.h), 1);
  int bs[] = {3, 1, 3, 2};
  for (int r = 0; r < 4; ++r) {
    // Column a holds the row's first position, so reading it after a sort gives the order of the
    // rows. Column b holds the sort values 3, 1, 3, 2.
    ZOL_SetInt(L, ZOL_Matrix_Get2(L, &m, r, 0), r);
    ZOL_SetInt(L, ZOL_Matrix_Get2(L, &m, r, 1), bs[r]);
  }
  TObject b;
  ZOL_SetString(L, &b, "b");
  ASSERT_EQ(ZOL_QuickSortTableByField(L, &m, &b, false, true), 1);
  std::vector<int> order;
  for (int r = 0; r < 4; ++r) order.push_back(ZOL_AsInt(ZOL_Matrix_Get2(L, &m, r, 0)));
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2}));  // ties 0, 2 kept in order
  ASSERT_EQ(ZOL_QuickSortTableByField(L, &m, &b, false, false), 1);
  order.clear();
  for (int r = 0; r < 4; ++r) order.push_back(ZOL_AsInt(ZOL_Matrix_Get2(L, &m, r, 0)));
  EXPECT_EQ(order, (std::vector<int>{2, 0, 3, 1}));       // descending: the ascending order reversed
  // The headers lie at the start of the cells, ahead of the rows, and must not be moved along with
  // them.
  EXPECT_STREQ(ZOL_AsString(&m.value.m->cells[1]), "b");  // header untouched
  TObject z;
  ZOL_SetString(L, &z, "zz");
  // A column name that the matrix does not have is no error: the result is 1.
  EXPECT_EQ(ZOL_QuickSortTableByField(L, &m, &z, false, true), 1);
  ZOL_MatrixLock(m.value.m);
  // A locked matrix gives 0 and a message of its own, not the one for a locked table.
  EXPECT_EQ(ZOL_QuickSortTableByField(L, &m, &b, false, true), 0);
  ZOL_MatrixUnLock(m.value.m);
  EXPECT_EQ(messages_, (std::vector<std::string>{"sorttable locked"}));
  for (TObject* o : {&headers, &m, &b, &z}) ZOL_FreeObjectContent(L, o);
}

TEST_F(TableSort, FixedArrayComparatorsAndChecks) {
  TObject v;
  uint64_t sizes[] = {2, 3};
  TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &v, 2, sizes, ZOL_FM_DOUBLE);
  ASSERT_NE(fm, nullptr);
  double* p = static_cast<double*>(ZOL_FMGetBuffer(fm));
  // Two rows of three, stored one after the other: 5, 1, 9 and NaN, 2, 0. Ascending by column 0
  // the NaN row comes first, so the 5 lands at index 3, the start of the second row.
  double init[] = {5, 1, 9, std::nan(""), 2, 0};
  memcpy(p, init, sizeof init);
  // Columns count from 0, so with three of them 3 is the first index out of range.
  TObject col = RawValue(ZOL_TINT, 3);
  EXPECT_EQ(ZOL_QuickSortFMEx(L, &v, &col, true), 0);     // column out of range
  EXPECT_EQ(ZOL_QuickSortFMEx(L, &v, nullptr, true), 0);  // two dimensions need a column
  col = RawValue(ZOL_TINT, 0);
  ASSERT_EQ(ZOL_QuickSortFMEx(L, &v, &col, true), 1);
  p = static_cast<double*>(ZOL_FMGetBuffer(v.value.fm));
  EXPECT_TRUE(std::isnan(p[0]));  // NaN first ascending
  EXPECT_EQ(p[3], 5);
  // The general entry point takes fixed arrays too, and descending order puts the NaN row last.
  ASSERT_EQ(ZOL_QuickSortTableByField(L, &v, &col, false, false), 1);
  EXPECT_EQ(p[0], 5);
  EXPECT_TRUE(std::isnan(p[3]));
  ZOL_FreeObjectContent(L, &v);
}

// One- and two-dimensional fixed-array sorts against numpy.sort / argsort
// (data/fixedmatrix_ops.txt, "sort" records).
TEST_F(TableSort, FixedArraySortsLikeNumpy) {
  std::ifstream in(DataPath("fixedmatrix_ops.txt"));
  ASSERT_TRUE(in) << DataPath("fixedmatrix_ops.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string op;
    ss >> op;
    // The file also has records for other operations, which are passed over.
    if (op != "sort") continue;
    // sort TYPE ASC COLUMN(-1 none) D s0.. | N values | N expected
    int type, asc, column, d;
    ss >> type >> asc >> column >> d;
    std::vector<uint64_t> sizes(d);
    for (auto& s : sizes) ss >> s;
    size_t n;
    ss >> n;
    std::vector<std::string> vals(n), want(n);
    for (auto& x : vals) ss >> x;
    for (auto& x : want) ss >> x;
    TObject v;
    TFixedMatrix* fm = ZOL_CreateFixedMatrixObj(L, &v, d, sizes.data(), type);
    ASSERT_NE(fm, nullptr);
    char* base = static_cast<char*>(ZOL_FMGetBuffer(fm));
    // Each value is written at the width of its type: 8 bytes for a double, 4 for a 32-bit integer
    // and 8 for the remaining type. Using the wrong step would spread the values over the wrong
    // elements.
    for (size_t i = 0; i < n; ++i) {
      if (type == ZOL_FM_DOUBLE) {
        double x = std::strtod(vals[i].c_str(), nullptr);
        memcpy(base + 8 * i, &x, 8);
      } else if (type == ZOL_FM_INT32) {
        int32_t x = static_cast<int32_t>(std::stoll(vals[i]));
        memcpy(base + 4 * i, &x, 4);
      } else {
        int64_t x = std::stoll(vals[i]);
        memcpy(base + 8 * i, &x, 8);
      }
    }
    TObject key = RawValue(ZOL_TINT, column);
    // A negative column means the sort gets no key at all, the form for arrays of one dimension.
    ASSERT_EQ(ZOL_QuickSortFMEx(L, &v, column < 0 ? nullptr : &key, asc), 1) << line.substr(0, 60);
    base = static_cast<char*>(ZOL_FMGetBuffer(v.value.fm));
    for (size_t i = 0; i < n; ++i) {
      std::string got;
      // Doubles are compared as %a text, which is exact, lets NaN match NaN and still tells -0
      // from 0. The expected value is printed the same way, so its spelling in the file does not
      // matter; integers are compared with the file's text directly.
      if (type == ZOL_FM_DOUBLE) {
        double x;
        memcpy(&x, base + 8 * i, 8);
        char buf[64];
        snprintf(buf, sizeof buf, "%a", x);
        got = std::isnan(x) ? "nan" : buf;
        double w = std::strtod(want[i].c_str(), nullptr);
        snprintf(buf, sizeof buf, "%a", w);
        want[i] = std::isnan(w) ? "nan" : buf;
      } else if (type == ZOL_FM_INT32) {
        int32_t x;
        memcpy(&x, base + 4 * i, 4);
        got = std::to_string(x);
      } else {
        int64_t x;
        memcpy(&x, base + 8 * i, 8);
        got = std::to_string(x);
      }
      ASSERT_EQ(got, want[i]) << "element " << i << " of " << line.substr(0, 80);
    }
    ZOL_FreeObjectContent(L, &v);
    ++cases;
  }
  // Without this, a file with no "sort" record would pass.
  EXPECT_GT(cases, 0);
}

}  // namespace
