// The workbook and worksheet script classes driven by a test host that fills
// the method-name map and binds worksheets, with openpyxl reading what they
// write (tests/tools/xlsx_probe.py) and writing what they read.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/classes/native_class.h"
#include "runtime/classes/stream_script.h"
#include "runtime/docs/excel_impexp.h"
#include "runtime/docs/workbook_class.h"
#include "runtime/docs/workbook_io.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/docs/worksheet_class.h"
#include "runtime/text/zolv2g.h"
#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"
#include "runtime/base/alloc.h"
#include "runtime/services/stream_classes.h"
#include "runtime/text/rounding.h"
#include "runtime/value/release.h"
#include "runtime/value/zoltext.h"
#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/link_table.h"
#include "support/proc_status.h"
#include "support/rights_file.h"
#include "support/tempdir.h"
#include "support/test_data.h"
#include "support/value_fixture.h"
#include "support/zip_parts.h"

namespace {

using zol::docs::TSheet;
using zol::docs::TXls;

std::string Gbk(const char* utf8) { return UTF8ToMulti(utf8, 0); }

std::string SourceDir() {
  const char* d = std::getenv("ZOL_SOURCE_DIR");
  return d ? d : ".";
}

// openpyxl's view: the probe's output lines.
std::string Probe(const std::string& args) {
  std::string cmd = "/usr/bin/python3 '" + SourceDir() + "/tests/tools/xlsx_probe.py' " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ExpectLines(const std::string& dump, std::initializer_list<std::string> want) {
  std::vector<std::string> have = Lines(dump);
  for (const std::string& w : want)
    EXPECT_NE(std::find(have.begin(), have.end(), w), have.end()) << "missing: " << w << "\nin:\n" << dump;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void FreeXls(ZOL_State* L, void* data, int) { TXlsPluginFree(L, data); }
void FreeSheet(ZOL_State* L, void* data, int) { TSheetPluginFree(L, data); }

// The arguments of one call, released afterwards. Built in place and moved,
// never copied: a copied record would free its text twice.
class Args {
 public:
  Args() { v_.reserve(8); }
  explicit Args(ZOL_State* L) : L_(L) { v_.reserve(8); }
  Args(Args&& o) noexcept : L_(o.L_), v_(std::move(o.v_)) {}
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (TObject& o : v_) ZOL_FreeObjectContent(L_, &o);
  }
  Args& i(int32_t x) & {
    ZOL_SetInt(L_, add(), x);
    return *this;
  }
  Args& r(double x) & {
    ZOL_SetReal(L_, add(), x);
    return *this;
  }
  Args& s(const std::string& gbk) & {
    ZOL_SetStringEx(L_, add(), gbk.data(), gbk.size());
    return *this;
  }
  Args& nil() & {
    add();
    return *this;
  }
  Args&& i(int32_t x) && { return std::move(i(x)); }
  Args&& r(double x) && { return std::move(r(x)); }
  Args&& s(const std::string& gbk) && { return std::move(s(gbk)); }
  Args&& nil() && { return std::move(nil()); }
  TObject* at(size_t k) { return &v_[k]; }
  std::vector<TObject*> ptrs() {
    std::vector<TObject*> p;
    for (TObject& o : v_) p.push_back(&o);
    return p;
  }

 private:
  TObject* add() {
    if (v_.size() == v_.capacity()) std::abort();  // growing would copy the records
    v_.emplace_back();
    return &v_.back();
  }
  ZOL_State* L_ = nullptr;
  std::vector<TObject> v_;
};

constexpr int kNoThrow = -1;

class WorkbookHost : public zoltest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The host's names: "M<code>" under both prefixes, looked up case-blind.
    for (int code = 1; code <= 32; ++code) def_["xls::m" + std::to_string(code)] = code;
    for (int code = 33; code <= 160; ++code) def_["sheet::m" + std::to_string(code)] = code;
    def_["xls::zero"] = 0;
    def_["xls::beyond"] = 33;
    xlsMan_ = ZOL_NewAnyMan("testxls", nullptr, FreeXls, nullptr, nullptr, nullptr);
    sheetMan_ = ZOL_NewAnyMan("testsheet", nullptr, FreeSheet, nullptr, nullptr, nullptr);
    ZOL_SetTypeAny(L, &book_, ZOL_NewAnyWithDataEx(L, xlsMan_, TXlsPluginNew()));
    ZOL_SetTypeAny(L, &sheet_, ZOL_NewAnyWithDataEx(L, sheetMan_, TSheetPluginNew()));
  }
  void TearDown() override {
    ZOL_FreeObjectContent(L, &result_);
    ZOL_FreeObjectContent(L, &book_);
    ZOL_FreeObjectContent(L, &sheet_);
    ZOL_FreeAnyMan(xlsMan_);
    ZOL_FreeAnyMan(sheetMan_);
    def_.clear();
    ValueTest::TearDown();
  }

  TXls& Xls() { return *static_cast<TXls*>(ZOL_GetDataFromAny(ZOL_GetAny(&book_))); }
  TSheet& Sheet() { return *static_cast<TSheet*>(ZOL_GetDataFromAny(ZOL_GetAny(&sheet_))); }
  void Bind(size_t index = 0) { ASSERT_TRUE(Sheet().bind(Xls().book, index)); }

  // The method's return; thrown_ holds the integer it raised, kNoThrow when none.
  int Call(bool sheet, int code, Args& a, bool set = false) {
    thrown_ = kNoThrow;
    std::string name = "M" + std::to_string(code);
    std::vector<TObject*> p = a.ptrs();
    try {
      ZOL_State* caller = who_ ? who_ : L;
      return sheet ? TSheetPluginMethod(caller, &sheet_, name.c_str(), p.data(), static_cast<int>(p.size()), &result_,
                                        set ? 1 : 0)
                   : TXlsPluginMethod(caller, &book_, name.c_str(), p.data(), static_cast<int>(p.size()), &result_,
                                      set ? 1 : 0);
    } catch (int e) {
      thrown_ = e;
      return 0;
    }
  }
  int Book(int code, Args&& a = Args(), bool set = false) { return Call(false, code, a, set); }
  int Sh(int code, Args&& a, bool set = false) { return Call(true, code, a, set); }
  Args A() { return Args(L); }

  int32_t ResultInt() { return ZOL_AsInt(&result_); }
  double ResultReal() { return ZOL_AsDouble(&result_); }
  std::string ResultText() {
    const char* s = ZOL_AsString(&result_);
    return s ? std::string(s, static_cast<size_t>(ZOL_StringLen(&result_))) : std::string("<not text>");
  }
  std::string ResultSource() {
    char* s = ZOL_ObjToStr(L, &result_, false);
    std::string out;
    for (const char* p = s; p && *p; ++p)
      if (*p != '\n' && *p != '\r') out += *p;
    ZOL_Free(s);
    return out;
  }
  // Code 29 given a memory stream (of the class memMan) that holds the bytes; cpu, when given,
  // the call's CPU seconds. thrown_ as for Call.
  int LoadStreamOf(_TAnyMan* memMan, const std::string& bytes, double* cpu = nullptr) {
    TObject mem;
    ZOL_SetTypeAny(L, &mem, ZOL_NewAnyWithDataEx(L, memMan, createMemoryStream(L, nullptr, 0)));
    TAbsStream* s = nullptr;
    EXPECT_TRUE(ZOL_isStream(L, &mem, &s));
    ZOL_StreamWrite(s, bytes.data(), static_cast<int>(bytes.size()));
    thrown_ = kNoThrow;
    TObject* p[] = {&mem};
    int got = 0;
    std::clock_t t0 = std::clock();
    try {
      got = TXlsPluginMethod(L, &book_, "M29", p, 1, &result_, 0);
    } catch (int e) {
      thrown_ = e;
    }
    if (cpu) *cpu = double(std::clock() - t0) / CLOCKS_PER_SEC;
    ZOL_FreeObjectContent(L, &mem);
    return got;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> t;
    for (const auto& ws : Xls().book->sheets) t.push_back(ws->title);
    return t;
  }

  _TAnyMan* xlsMan_ = nullptr;
  _TAnyMan* sheetMan_ = nullptr;
  TObject book_, sheet_, result_;
  int thrown_ = kNoThrow;
  ZOL_State* who_ = nullptr;  // the calling script's state when not L
  zoltest::TempDir dir_;
};

TEST_F(WorkbookHost, EmptyNameMapHandlesNothing) {
  def_.clear();
  Bind();
  for (int code = 0; code <= 160; ++code) {
    EXPECT_EQ(Book(code, A().i(1).i(1).i(1).i(1)), 0) << code;
    EXPECT_EQ(thrown_, kNoThrow) << code;
    EXPECT_EQ(Sh(code, A().i(1).i(1).i(1).i(1)), 0) << code;
    EXPECT_EQ(Sh(code, A().i(1).i(1).i(1).i(1), true), 0) << code;
  }
  EXPECT_EQ(Titles(), std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(Xls().book->sheets[0]->cells.empty());
}

TEST_F(WorkbookHost, UnsupportedWorkbookCodesRaise) {
  for (int code : {2, 3, 9, 17, 18, 20, 22}) {
    Book(code, A());
    EXPECT_EQ(thrown_, 255) << code;
    Book(code, A().i(1), true);
    EXPECT_EQ(thrown_, 255) << code;
  }
  Book(1, A().i(0), true);
  EXPECT_EQ(thrown_, 255);
  // Code 0 and codes past the table are no codes at all.
  std::vector<TObject*> none;
  EXPECT_EQ(TXlsPluginMethod(L, &book_, "ZERO", none.data(), 0, &result_, 0), 0);
  EXPECT_EQ(TXlsPluginMethod(L, &book_, "beyond", none.data(), 0, &result_, 0), 0);
}

TEST_F(WorkbookHost, SheetsAddInsertRemoveAndCount) {
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 1);
  EXPECT_EQ(Book(1), 1);
  EXPECT_EQ(ResultInt(), 0);
  EXPECT_EQ(Book(23), 0);
  EXPECT_EQ(Book(23, A().i(5)), 1);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Sheet1"});

  EXPECT_EQ(Book(24), 1);
  Args ins = A().s("a;b;;c").i(0);
  EXPECT_EQ(Call(false, 25, ins), 1);
  EXPECT_EQ(ZOL_AsInt(ins.at(1)), 3);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet1", "Sheet2", "a", "b", "c"}));

  Args at = A().i(1).i(0);
  EXPECT_EQ(Call(false, 25, at), 1);
  EXPECT_EQ(ZOL_AsInt(at.at(1)), 1);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet1", "Sheet6", "Sheet2", "a", "b", "c"}));

  Args rm = A().s("a;c").i(0);
  EXPECT_EQ(Call(false, 26, rm), 1);
  EXPECT_EQ(ZOL_AsInt(rm.at(1)), 2);
  Args rmAt = A().i(0).i(0);
  EXPECT_EQ(Call(false, 26, rmAt), 1);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet6", "Sheet2", "b"}));
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 3);

  // Refusals: wrong argument kinds answer false; bad positions and titles raise.
  struct Case {
    int code;
    Args args;
    int ret, thrown;
  };
  Case cases[] = {
      {25, A().r(1.5).i(0), 0, kNoThrow}, {25, A().i(0), 0, kNoThrow},     {26, A().nil().i(0), 0, kNoThrow},
      {25, A().i(4).i(0), 0, 255},        {25, A().i(-1).i(0), 0, 255},    {26, A().i(3).i(0), 0, 255},
      {26, A().s("zz").i(0), 0, 255},     {25, A().s("B").i(0), 0, 255},   {25, A().s("x[1]").i(0), 0, 255},
      {25, A().s("n;n").i(0), 0, 255},    {25, A().s("m;B").i(0), 0, 255}, {26, A().s("b;zz").i(0), 0, 255},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Call(false, c.code, c.args), c.ret) << c.code;
    EXPECT_EQ(thrown_, c.thrown) << c.code;
  }
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet6", "Sheet2", "b"}));

  EXPECT_EQ(Book(27), 1);
  EXPECT_TRUE(Titles().empty());
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 0);
  // Nothing to save once cleared.
  Book(30, A().s("").s(dir_.Path("empty.xlsx")));
  EXPECT_EQ(thrown_, 255);
  EXPECT_FALSE(FileExists(dir_.Path("empty.xlsx")));
}

// Titles equal but for case, in any script, as Unicode's full case folding (Python's
// str.casefold()) makes them equal: the second is refused whether it comes alone, in the same
// list as the first or as a sheet's new title, and a refused list adds none of its titles.
// Narrow texts: GBK, and GB18030's four-byte forms for the characters GBK lacks.
TEST_F(WorkbookHost, TitlesEqualButForCaseRefusedWithinOneList) {
  const std::string u20000 = "\x95\x32\x82\x36";
  struct Pair {
    std::string first, second;
    const char* what;
  };
  const std::vector<Pair> pairs = {
      {"Ab", "ab", "Ab ab"},
      {"Ab", "AB", "Ab AB"},
      {u20000 + "X", u20000 + "x", "U+20000 X x"},
      {"Sheet2", "sHEET2", "Sheet2 sHEET2"},
      {"\x81\x30\x87\x37", "\xA8\xA6", "\u00c9 \u00e9"},
      {"\xA6\xA1\xA6\xC2", "\xA6\xC1\xA6\xC2", "\u0391\u03b2 \u03b1\u03b2"},
      {"\xA6\xB2\xA6\xB2", "\xA6\xD2\xA6\xD2", "\u03a3\u03a3 \u03c3\u03c3"},
      {"\xA6\xB2\xA6\xB2", "\xA6\xD2\x81\x30\xCB\x39", "\u03a3\u03a3 \u03c3\u03c2"},
      {"\xA7\xA8", "\xA7\xD8", "\u0416 \u0436"},
      {"\xA3\xC1", "\xA3\xE1", "\uff21 \uff41"},
      {"\xA2\xF1", "\xA2\xA1", "\u2160 \u2170"},
      {"\x90\x30\xE7\x34", "\x90\x30\xEB\x34", "\U00010400 \U00010428"},
      {"\x81\x35\xFE\x32", "\x81\x30\x89\x38", "\u1e9e \u00df"},
      {"\x81\x30\xCB\x39", "\xA6\xD2", "\u03c2 \u03c3"},
      {"\x81\x30\x85\x38", "\xA6\xCC", "\u00b5 \u03bc"},
      {"\x81\x30\x97\x37", "S", "\u017f S"},
      {"\x81\x36\xBF\x32", "k", "\u212a k"},
      {"\x81\x30\x9E\x37", "\x81\x30\x9E\x38", "\u01c5 \u01c6"},
      {"\x81\x33\xE0\x38", "\x82\x37\xC1\x31", "\u13a0 \uab70"},
      {"\x94\x37\xAB\x38", "\x94\x37\xAF\x32", "\U0001e900 \U0001e922"},
  };
  for (const Pair& pair : pairs) {
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    Args both = A().s(pair.first + ";" + pair.second).i(0);
    EXPECT_EQ(Call(false, 25, both), 0) << pair.what;
    EXPECT_EQ(thrown_, 255) << pair.what;
    EXPECT_EQ(Titles(), std::vector<std::string>{"Sheet1"}) << pair.what;
    Args one = A().s(pair.first).i(0);
    ASSERT_EQ(Call(false, 25, one), 1) << pair.what;
    Args other = A().s(pair.second).i(0);
    EXPECT_EQ(Call(false, 25, other), 0) << pair.what;
    EXPECT_EQ(thrown_, 255) << pair.what;
    Bind(0);
    EXPECT_EQ(Sh(38, A().s(pair.second), true), 0) << pair.what;
    EXPECT_EQ(thrown_, 255) << pair.what;
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet1", zol::docs::GbkToUtf8(pair.first)})) << pair.what;
    // A sheet may take its own title in another case.
    Bind(1);
    EXPECT_EQ(Sh(38, A().s(pair.second), true), 1) << pair.what;
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Sheet1", zol::docs::GbkToUtf8(pair.second)})) << pair.what;
  }
  // Texts compared one character to one character stay two titles, as the format's tools keep
  // them, on every road: ß and s, ß and SS or ss, capital sharp s and SS, the ligatures and the
  // letters they join, n preceded by an apostrophe and its capital, dotted capital I and i with
  // a dot above, dotless i and i, the title-case letter Dz with caron and d followed by z with
  // caron.
  const std::vector<Pair> apart = {
      {"\x81\x30\x89\x38", "s", "\u00df s"},
      {"\x81\x30\x89\x38", "SS", "\u00df SS"},
      {"\x81\x30\x89\x38", "ss", "\u00df ss"},
      {"Stra\x81\x30\x89\x38" "e", "STRASSE", "Stra\u00dfe STRASSE"},
      {"\x81\x35\xFE\x32", "SS", "\u1e9e SS"},
      {"\x84\x30\xB2\x33", "FI", "\ufb01 FI"},
      {"\x84\x30\xB2\x35", "ffi", "\ufb03 ffi"},
      {"\x81\x30\x92\x35", "\x81\x30\xB6\x33N", "\u0149 \u02bcN"},
      {"\x81\x30\x90\x32", "i\x81\x30\xBD\x33", "\u0130 i\u0307"},
      {"\x81\x30\x90\x32", "i", "\u0130 i"},
      {"\x81\x30\x90\x33", "i", "\u0131 i"},
      {"\x81\x30\x9E\x37", "d\x81\x30\x97\x36", "\u01c5 d\u017e"},
  };
  for (const Pair& pair : apart) {
    const std::vector<std::string> both = {zol::docs::GbkToUtf8(pair.first), zol::docs::GbkToUtf8(pair.second)};
    ASSERT_EQ(Book(27), 1);
    Args list = A().s(pair.first + ";" + pair.second).i(0);
    EXPECT_EQ(Call(false, 25, list), 1) << pair.what;
    EXPECT_EQ(Titles(), both) << pair.what;
    ASSERT_EQ(Book(27), 1);
    Args one = A().s(pair.first).i(0);
    ASSERT_EQ(Call(false, 25, one), 1) << pair.what;
    Args other = A().s(pair.second).i(0);
    EXPECT_EQ(Call(false, 25, other), 1) << pair.what;
    EXPECT_EQ(Titles(), both) << pair.what;
    ASSERT_EQ(Book(27), 1);
    Args first = A().s(pair.first + ";x").i(0);
    ASSERT_EQ(Call(false, 25, first), 1) << pair.what;
    Bind(1);
    EXPECT_EQ(Sh(38, A().s(pair.second), true), 1) << pair.what;
    EXPECT_EQ(Titles(), both) << pair.what;
  }
}

// Titles count UTF-16 units, as the format's text limits do: 31 at most, a character beyond
// U+FFFF (a four-byte form in narrow text) two of them. Checked in a list, alone and as a
// sheet's new title; a refused title leaves the book as it was.
TEST_F(WorkbookHost, TitlesHoldThirtyOneUtf16Units) {
  const std::string u20000 = "\x95\x32\x82\x36";
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string title;
    bool valid;
    const char* what;
  } cases[] = {
      {times("a", 31), true, "31 ASCII"},
      {times("a", 32), false, "32 ASCII"},
      {times(u20000, 15) + "a", true, "15 pairs and ASCII: 31 units"},
      {times(u20000, 15) + "ab", false, "15 pairs and 2 ASCII: 32 units"},
      {times(u20000, 16), false, "16 pairs: 32 units"},
      {times(u20000, 31), false, "31 pairs: 62 units"},
      {times("a", 29) + u20000, true, "29 ASCII and a pair: 31 units"},
      {times("a", 30) + u20000, false, "30 ASCII and a pair: 32 units"},
      {times("\xD6\xD0", 31), true, "31 GBK characters"},
      {times("\xD6\xD0", 32), false, "32 GBK characters"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    const std::vector<std::string> before = Titles();
    const std::vector<std::string> after = {"Sheet1", zol::docs::GbkToUtf8(c.title)};
    Args list = A().s("x;" + c.title).i(0);
    EXPECT_EQ(Call(false, 25, list), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(Titles().size(), c.valid ? 3u : 1u) << c.what;
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    Args one = A().s(c.title).i(0);
    EXPECT_EQ(Call(false, 25, one), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(thrown_, c.valid ? kNoThrow : 255) << c.what;
    EXPECT_EQ(Titles(), c.valid ? after : before) << c.what;
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    Bind(0);
    EXPECT_EQ(Sh(38, A().s(c.title), true), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(Titles(), c.valid ? std::vector<std::string>{after[1]} : before) << c.what;
  }
  // No units at all: the edge below, refused as a sheet's new title (a list skips empty items).
  ASSERT_EQ(Book(27), 1);
  ASSERT_EQ(Book(24), 1);
  Bind(0);
  EXPECT_EQ(Sh(38, A().s(""), true), 0);
  EXPECT_EQ(thrown_, 255);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Sheet1"});
}

// No two titles are saved under one name: a character the package holds only as its
// "_xHHHH_" escape (control characters other than tab, LF and CR; U+FFFE, U+FFFF) is refused in
// a title, since readers take that escape in a title for its text and "a\x01b" would be saved
// as "a_x0001_b" is. The escape's text itself, and the control characters the package holds as
// they are, are titles of their own: openpyxl and the classes' own load read every title saved
// as it was given.
TEST_F(WorkbookHost, TitlesSavedAndLoadedAsTheyWereGiven) {
  struct Case {
    std::string title;
    bool valid;
    const char* what;
  } cases[] = {
      {"a\x01"
       "b",
       false, "U+0001"},
      {std::string("a\0b", 3), false, "U+0000"},
      {"\x1F", false, "U+001F"},
      {"a\x0B", false, "U+000B"},
      {"x\x84\x31\xA4\x39", false, "U+FFFF"},
      {"x\x84\x31\xA4\x38", false, "U+FFFE"},
      {"a_x0001_b", true, "the escape's text"},
      {"_x005F_x0041_", true, "a protected escape's text"},
      {"a\tb", true, "a tab"},
      {"a\rb", true, "a CR"},
      {"a\x7F" "b", true, "U+007F"},
      {"x\x84\x31\xA4\x37", true, "U+FFFD"},
  };
  std::string list;
  std::vector<std::string> want = {"Sheet1"};
  for (const Case& c : cases) {
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    Bind(0);
    EXPECT_EQ(Sh(38, A().s(c.title), true), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(thrown_, c.valid ? kNoThrow : 255) << c.what;
    Args one = A().s(c.title).i(0);
    EXPECT_EQ(Call(false, 25, one), 0) << c.what;  // taken by the rename, or refused
    ASSERT_EQ(Book(27), 1);
    ASSERT_EQ(Book(24), 1);
    Args again = A().s(c.title).i(0);
    EXPECT_EQ(Call(false, 25, again), c.valid ? 1 : 0) << c.what;
    EXPECT_EQ(thrown_, c.valid ? kNoThrow : 255) << c.what;
    if (!c.valid) continue;
    list += ";" + c.title;
    want.push_back(zol::docs::GbkToUtf8(c.title));
  }
  ASSERT_EQ(Book(27), 1);
  ASSERT_EQ(Book(24), 1);
  Args all = A().s(list).i(0);
  ASSERT_EQ(Call(false, 25, all), 1);
  ASSERT_EQ(Titles(), want);
  // The escape's text beside the character it would spell: never one title.
  Args twin = A().s("a\x01"
                    "b").i(0);
  EXPECT_EQ(Call(false, 25, twin), 0);
  const std::string path = dir_.Path("titles.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);
  std::string seen = "sheets ";
  for (size_t i = 0; i < want.size(); ++i) seen += (i ? "|" : "") + want[i];
  ExpectLines(Probe("dump " + path), {seen});
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string message;
  ASSERT_TRUE(zol::docs::ReadWorkbook(bytes.data(), bytes.size(), zol::docs::DefaultReadLimits(), *Xls().book, message))
      << message;
  EXPECT_EQ(Titles(), want);
}

TEST_F(WorkbookHost, VersionAndCalculationId) {
  Book(21);
  EXPECT_EQ(thrown_, 255);  // no version yet
  ZOL_SetInt(L, &result_, 7);
  EXPECT_EQ(Book(21, A(), true), 1);
  EXPECT_EQ(Book(21), 1);
  EXPECT_EQ(ResultInt(), 7);
  EXPECT_EQ(Book(32), 1);
  EXPECT_EQ(ResultInt(), 0);
  EXPECT_EQ(Book(32, A().i(191029), true), 1);
  EXPECT_EQ(Book(32), 1);
  EXPECT_EQ(ResultInt(), 191029);
  std::string path = dir_.Path("props.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);
  ExpectLines(Probe("dump " + path), {"version 7", "calcId 191029", "sheets Sheet1", "active 0"});
}

TEST_F(WorkbookHost, SavingAndOpeningFiles) {
  // An uppercase suffix still names an xlsx workbook: one empty sheet.
  std::string out = dir_.Path("out.XLSX");
  ASSERT_EQ(Book(30, A().s("").s(out)), 1);
  ExpectLines(Probe("dump " + out), {"sheets Sheet1", "cellXfs 1"});
  // Wrong argument kinds.
  EXPECT_EQ(Book(30, A().s("")), 0);
  EXPECT_EQ(Book(30, A().i(1).s(out)), 0);
  EXPECT_EQ(Book(31, A().s("").i(2)), 0);

  // A file that cannot be written raises.
  Book(30, A().s("").s(dir_.Path("no/such/dir/x.xlsx")));
  EXPECT_EQ(thrown_, 255);

  // Opening is for the readers: the xls workbook's sheets are counted, and
  // saving under a name that is not xlsx writes nothing.
  std::string xls = zoltest::DataPath("docs/xlwt_book.xls");
  EXPECT_EQ(Book(31, A().s("").s(xls)), 1);
  EXPECT_EQ(Xls().isXlsx, 0);
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 3);
  EXPECT_EQ(Book(30, A().s("").s(dir_.Path("out.xls"))), 0);
  EXPECT_EQ(thrown_, kNoThrow);
  EXPECT_FALSE(FileExists(dir_.Path("out.xls")));

  EXPECT_EQ(Book(31, A().s("").s(dir_.Path("missing.xlsx"))), 0);
  EXPECT_EQ(Xls().isXlsx, 1);
  EXPECT_EQ(Book(31, A().s("").s(out)), 1);
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 1);  // the writer's workbook again
}

// Saving and loading pass the file sandbox with the alias and the name, as
// the string list's file methods do: under an alias the file lies in its
// folder; a name refused there, or a user without the right, answers 0 and
// touches nothing, neither a file nor the opened workbook.
TEST_F(WorkbookHost, FilesThroughTheSandbox) {
  const zoltest::ShareFolder share("books", "PermitRead=bob;ann\nPermitWrite=bob\nUserPrivate=0\n");
  const std::string &root = share.root, &out = share.out;
  ASSERT_EQ(symlink("../outside", (root + "/out").c_str()), 0);
  zoltest::WriteFileBytes(root + "/b.xls", zoltest::FileBytes(zoltest::DataPath("docs/xlwt_book.xls")));
  zoltest::UserState bob("bob"), ann("ann"), carl("carl");
  who_ = bob.L();
  ASSERT_EQ(Book(30, A().s("share").s("a.xlsx")), 1);
  ExpectLines(Probe("dump " + root + "/a.xlsx"), {"sheets Sheet1"});
  // The kind comes from the name the script gave.
  ASSERT_EQ(Book(31, A().s("share").s("b.xls")), 1);
  EXPECT_EQ(Xls().isXlsx, 0);
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 3);

  const std::vector<std::string> inside = zoltest::TreeNames(root), outside = zoltest::TreeNames(out);
  const std::string direct = dir_.Path("direct.xlsx");
  struct Case {
    ZOL_State* who;
    std::string alias, name;
  } refused[] = {
      {bob.L(), "share", "../outside/x.xlsx"}, {bob.L(), "share", "out/x.xlsx"}, {bob.L(), "", direct},
      {bob.L(), "none", "x.xlsx"},             {ann.L(), "share", "x.xlsx"},     {carl.L(), "share", "x.xlsx"},
  };
  for (const Case& c : refused) {
    who_ = c.who;
    EXPECT_EQ(Book(30, A().s(c.alias).s(c.name)), 0) << c.alias << " " << c.name;
    EXPECT_EQ(thrown_, kNoThrow);
  }
  struct Case loads[] = {
      {bob.L(), "share", "../outside/b.xls"}, {bob.L(), "", root + "/a.xlsx"}, {carl.L(), "share", "a.xlsx"},
      {bob.L(), "share", "out/x.xlsx"},
  };
  zoltest::WriteFileBytes(out + "/x.xlsx", zoltest::FileBytes(root + "/a.xlsx"));
  for (const Case& c : loads) {
    who_ = c.who;
    EXPECT_EQ(Book(31, A().s(c.alias).s(c.name)), 0) << c.alias << " " << c.name;
    EXPECT_EQ(Xls().isXlsx, 0) << "the opened workbook stays";
  }
  who_ = bob.L();
  EXPECT_EQ(Book(19), 1);
  EXPECT_EQ(ResultInt(), 3);
  EXPECT_EQ(zoltest::TreeNames(root), inside);
  EXPECT_FALSE(FileExists(direct));
  // A user who may read loads.
  who_ = ann.L();
  EXPECT_EQ(Book(31, A().s("share").s("a.xlsx")), 1);
  EXPECT_EQ(Xls().isXlsx, 1);
  who_ = nullptr;
  std::vector<std::string> nowOut = zoltest::TreeNames(out), wantOut = outside;
  wantOut.push_back("x.xlsx");
  std::sort(wantOut.begin(), wantOut.end());
  EXPECT_EQ(nowOut, wantOut);
}

// Codes 28 and 29: the workbook as an xlsx package through stream objects of
// the runtime's memory and file stream classes, with openpyxl reading what
// was written.
TEST_F(WorkbookHost, SavingToAndLoadingFromStreams) {
  _TAnyMan* memMan = ZOL_NewAnyMan("tmemorystream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  _TAnyMan* fileMan = ZOL_NewAnyMan("tfilestream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  const std::string path = dir_.Path("via_stream.xlsx");
  TObject mem, file, junk;
  ZOL_SetTypeAny(L, &mem, ZOL_NewAnyWithDataEx(L, memMan, createMemoryStream(L, nullptr, 0)));
  // The object the file-stream factory hands out, without its sandbox.
  auto* store = new TSafeClassStore(
      true, new TFileStream(path.c_str(), 0xFF00), [](ZOL_State*, void* o) { delete static_cast<TAbsStream*>(o); },
      nullptr, "tfilestream");
  ZOL_SetTypeAny(L, &file, ZOL_NewAnyWithDataEx(L, fileMan, store));
  ZOL_SetTypeAny(L, &junk, ZOL_NewAnyWithDataEx(L, memMan, createMemoryStream(L, nullptr, 0)));
  TAbsStream* junkStream = nullptr;
  ASSERT_TRUE(ZOL_isStream(L, &junk, &junkStream));
  ZOL_StreamWrite(junkStream, "PK not a package", 16);

  auto call = [&](int code, TObject* arg) {
    thrown_ = kNoThrow;
    const std::string name = "M" + std::to_string(code);
    TObject* p[] = {arg};
    try {
      return TXlsPluginMethod(L, &book_, name.c_str(), p, 1, &result_, 0);
    } catch (int e) {
      thrown_ = e;
      return 0;
    }
  };
  auto streamBytes = [&](TObject* v) {
    TAbsStream* s = nullptr;
    EXPECT_TRUE(ZOL_isStream(L, v, &s));
    std::string bytes(static_cast<size_t>(ZOL_StreamGetSize(s)), '\0');
    ZOL_StreamSetPosition(s, 0);
    EXPECT_EQ(ZOL_StreamRead(s, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    return bytes;
  };

  Args titles = A().s("a;b").i(0);
  ASSERT_EQ(Call(false, 25, titles), 1);
  ZOL_SetInt(L, &result_, 7);  // the version, written from the result value
  ASSERT_EQ(Book(21, A(), true), 1);
  const std::vector<std::string> want = {"Sheet1", "a", "b"};

  for (TObject* stream : {&mem, &file}) {
    SCOPED_TRACE(stream == &mem ? "memory stream" : "file stream");
    ASSERT_EQ(call(28, stream), 1);
    EXPECT_EQ(thrown_, kNoThrow);
    const std::string bytes = streamBytes(stream);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    const std::string copy = dir_.Path("copy.xlsx");
    std::ofstream(copy, std::ios::binary) << bytes;
    ExpectLines(Probe("dump " + copy), {"sheets Sheet1|a|b", "version 7"});

    // Loading reads the whole content from the start, wherever the position is.
    ASSERT_EQ(Book(27), 1);
    EXPECT_TRUE(Titles().empty());
    ASSERT_EQ(call(29, stream), 1);
    EXPECT_EQ(Titles(), want);
    ASSERT_EQ(Book(21), 1);
    EXPECT_EQ(ResultInt(), 7);
  }
  // The file stream wrote the file itself.
  ExpectLines(Probe("dump " + path), {"sheets Sheet1|a|b"});

  // Bytes that are no package raise and leave the workbook as it was.
  call(29, &junk);
  EXPECT_EQ(thrown_, 255);
  EXPECT_EQ(Titles(), want);
  // Arguments that are no stream answer false.
  EXPECT_EQ(Book(28, A().i(1)), 0);
  EXPECT_EQ(Book(29, A().s("x")), 0);
  EXPECT_EQ(Book(28), 0);
  EXPECT_EQ(Book(29), 0);
  EXPECT_EQ(thrown_, kNoThrow);
  EXPECT_EQ(Titles(), want);

  ZOL_FreeObjectContent(L, &mem);
  ZOL_FreeObjectContent(L, &file);
  ZOL_FreeObjectContent(L, &junk);
  ZOL_FreeAnyMan(memMan);
  ZOL_FreeAnyMan(fileMan);
}

// Files whose few bytes claim far more than they hold (tests/tools/gen_hostile_docs.py) cost a
// load from a stream what they cost an import: each is refused within the CPU rule of the
// import cost tests, and leaves the workbook as it was; a sound file of realistic size loads.
TEST_F(WorkbookHost, HostileFilesAreRefusedWithinTheirBudget) {
  const std::vector<std::string> hostile = {"shared_1mb_500", "shared_1mb_200k",  "whitespace_900mb",
                                            "dense_4000x16384", "empty_si_2m", "nested_2m"};
  std::string names;
  for (const std::string& n : hostile) names += " " + n;
  const std::string cmd = "/usr/bin/python3 '" + SourceDir() + "/tests/tools/gen_hostile_docs.py' '" + dir_.Path("") +
                          "'" + names + " sound_100k_cells >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  _TAnyMan* memMan = ZOL_NewAnyMan("tmemorystream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  auto load = [&](const std::string& name) {
    const std::string bytes = zoltest::FileBytes(dir_.Path(name + ".xlsx"));
    EXPECT_FALSE(bytes.empty()) << name;
    double cpu = 0;
    const int got = LoadStreamOf(memMan, bytes, &cpu);
    return std::make_pair(got, cpu);
  };
  const std::vector<std::string> before = Titles();
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    auto [got, cpu] = load(name);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(thrown_, 255);
    EXPECT_LT(cpu, 2.0);
    EXPECT_EQ(Titles(), before);
  }
  auto [got, cpu] = load("sound_100k_cells");
  EXPECT_EQ(got, 1);
  EXPECT_EQ(thrown_, kNoThrow);
  ASSERT_EQ(Titles(), std::vector<std::string>{"Sheet"});
  EXPECT_EQ(Xls().book->sheets[0]->cells.size(), 100005u);  // a header row of 5 and 20,000 rows of 5
  ZOL_FreeAnyMan(memMan);
}

// A load from a stream in a child process of its own: whether it loaded, the growth of the
// child's peak resident size over the load, its CPU time and the cells it holds.
struct LoadCost {
  int loaded = -1;  // -1: the child died or overran
  uint64_t peakKB = 0;
  double cpu = 0;
  uint64_t cells = 0;
  double sum = 0;  // of the numbers of all cells
};

// Files of tests/tools/gen_hostile_docs.py whose style lists claim far more than their bytes
// are refused, and sound workbooks of every common shape that openpyxl writes load, each within
// the load's rule: its peak resident growth, measured in a child process, within a tenth above
// the workbook budget's limit for the file.
TEST_F(WorkbookHost, LoadsFromStreamsHoldWithinTheirRule) {
  const std::vector<std::string> hostile = {"borders_600k", "borders_padded_6m", "cell_formats_1m", "fonts_named_300k",
                                            "gradient_stops_2m"};
  const std::vector<std::string> sound = {"sound_numbers_100k_x8", "sound_texts_200k", "sound_shared_200k",
                                          "sound_styled_150k", "sound_sheets_5x20k"};
  std::string names;
  for (const auto* list : {&hostile, &sound})
    for (const std::string& n : *list) names += " " + n;
  const std::string cmd = "/usr/bin/python3 '" + SourceDir() + "/tests/tools/gen_hostile_docs.py' '" + dir_.Path("") +
                          "'" + names + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  _TAnyMan* memMan = ZOL_NewAnyMan("tmemorystream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  auto load = [&](const std::string& bytes) {
    LoadCost out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      TObject mem;
      ZOL_SetTypeAny(L, &mem, ZOL_NewAnyWithDataEx(L, memMan, createMemoryStream(L, nullptr, 0)));
      TAbsStream* s = nullptr;
      if (ZOL_isStream(L, &mem, &s)) ZOL_StreamWrite(s, bytes.data(), static_cast<int>(bytes.size()));
      const uint64_t before = zoltest::ResetPeakKB();
      TObject* p[] = {&mem};
      LoadCost r;
      std::clock_t t0 = std::clock();
      try {
        r.loaded = TXlsPluginMethod(L, &book_, "M29", p, 1, &result_, 0);
      } catch (int) {
        r.loaded = 0;
      }
      r.cpu = double(std::clock() - t0) / CLOCKS_PER_SEC;
      const uint64_t peak = zoltest::StatusKB("VmHWM:");
      r.peakKB = peak > before ? peak - before : 0;
      for (const auto& ws : Xls().book->sheets) {
        r.cells += ws->cells.size();
        for (const auto& kv : ws->cells) r.sum += kv.second.number;
      }
      (void)!write(fds[1], &r, sizeof r);
      _exit(0);
    }
    close(fds[1]);
    pollfd pfd{fds[0], POLLIN, 0};
    if (pid > 0 && poll(&pfd, 1, 300 * 1000) == 1 && read(fds[0], &out, sizeof out) == sizeof out) {
      waitpid(pid, nullptr, 0);
    } else if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      out = LoadCost();
    }
    close(fds[0]);
    return out;
  };
  struct Want {
    const std::string* name;
    bool loads;
    uint64_t cells;
    double sum;
  };
  std::vector<Want> cases;
  for (const std::string& n : hostile) cases.push_back({&n, false, 0, 0});
  // The numbers the generator wrote: 0 to 799,999 in the first book; i and 1.25 i for i from 1
  // to 20,000 on each of five sheets (the formulas beside them have no value).
  const Want sums[] = {{nullptr, true, 800000, 799999.0 * 800000 / 2},
                       {nullptr, true, 200000, 0},
                       {nullptr, true, 200000, 0},
                       {nullptr, true, 150000, -1},
                       {nullptr, true, 400000, 5 * 2.25 * 20000 * 20001 / 2}};
  for (size_t i = 0; i < sound.size(); ++i) cases.push_back({&sound[i], true, sums[i].cells, sums[i].sum});
  for (const Want& c : cases) {
    SCOPED_TRACE(*c.name);
    const std::string bytes = zoltest::FileBytes(dir_.Path(*c.name + ".xlsx"));
    ASSERT_FALSE(bytes.empty());
    const LoadCost r = load(bytes);
    const uint64_t ruleKB =
        (zol::docs::ImportBudget::kWorkbookPerByte * bytes.size() + zol::docs::ImportBudget::kBase) / 1024;
    std::printf("%-22s %8zu bytes: %s, peak +%llu KB of a rule of %llu KB (%.2f), %.2f s cpu\n", c.name->c_str(),
                bytes.size(),
                r.loaded == 1   ? "loaded"
                : r.loaded == 0 ? "refused"
                                : "died",
                static_cast<unsigned long long>(r.peakKB), static_cast<unsigned long long>(ruleKB),
                double(r.peakKB) / double(ruleKB), r.cpu);
    EXPECT_EQ(r.loaded, c.loads ? 1 : 0);
    if (c.loads) {
      EXPECT_EQ(r.cells, c.cells);
      if (c.sum >= 0) {
        EXPECT_EQ(r.sum, c.sum);
      }
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow and quarantine are no part of what the load holds.
    EXPECT_LE(r.peakKB, ruleKB + ruleKB / 10);
#endif
  }
  ZOL_FreeAnyMan(memMan);
}

// A package that holds a part twice, byte for byte or in names that differ in ASCII case only,
// is refused by opening a file and by loading a stream, whichever spelling comes first; the
// workbook stays as it was. A name that differs by more is a part of its own.
TEST_F(WorkbookHost, PackageHoldingAPartTwiceIsRefused) {
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"T\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://x/worksheet\" Target=\"s.xml\"/></Relationships>"},
      {"xl/s.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
  };
  const struct {
    const char *part, *twin;
    bool twinFirst;
    const char* named;  // nullptr: it opens and loads
  } cases[] = {
      {"xl/workbook.xml", "xl/workbook.xml", false, "xl/workbook.xml"},
      {"xl/workbook.xml", "XL/WORKBOOK.XML", true, "XL/WORKBOOK.XML"},
      {"xl/workbook.xml", "xl/Workbook.xml", false, "xl/workbook.xml"},
      {"[Content_Types].xml", "[content_types].xml", true, "[content_types].xml"},
      {"_rels/.rels", "_RELS/.rels", false, "_rels/.rels"},
      {"xl/s.xml", "XL/S.XML", true, "XL/S.XML"},
      {"xl/s.xml", "xl/t.xml", true, nullptr},
  };
  _TAnyMan* memMan = ZOL_NewAnyMan("tmemorystream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  const std::string path = dir_.Path("twice.xlsx");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + c.twin);
    auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == c.part; });
    ASSERT_NE(same, parts.end());
    const std::string pkg =
        zoltest::StoredPackageOf(zoltest::WithEntryBeside(parts, c.part, {c.twin, same->second}, c.twinFirst));
    zoltest::WriteFileBytes(path, pkg);
    ASSERT_EQ(Book(27), 1);
    testing::internal::CaptureStdout();
    const int opened = Book(31, A().s("").s(path));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(thrown_, kNoThrow);
    EXPECT_EQ(opened, c.named ? 0 : 1);
    EXPECT_EQ(out, c.named ? "!!! xlsx open " + path + " error the package holds part " + c.named + " twice\n" : "");

    EXPECT_EQ(LoadStreamOf(memMan, pkg), c.named ? 0 : 1);
    EXPECT_EQ(thrown_, c.named ? 255 : kNoThrow);
    EXPECT_EQ(Titles(), c.named ? std::vector<std::string>{} : std::vector<std::string>{"T"});
  }
  ZOL_FreeAnyMan(memMan);
}

// Opening a file reads its workbook part under the file's budget: the part may inflate to 256
// times its compressed bytes plus 64 KiB and not one byte more.
TEST_F(WorkbookHost, OpeningKeepsTheWorkbookPartWithinItsRatio) {
  const std::string base = zoltest::FileBytes(zoltest::DataPath("docs/hand.xlsx"));
  const char* part = "xl/workbook.xml";
  // A workbook part padded with blanks after its root.
  const std::string xml =
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  auto over = [&](size_t blanks, std::string& pkg) {
    pkg = zoltest::ReplacePart(base, part, xml + std::string(blanks, ' '));
    return static_cast<int64_t>(xml.size() + blanks) - static_cast<int64_t>(256 * zoltest::CompressedSize(pkg, part));
  };
  // Blanks deflate about a thousandfold: the excess over the ratio grows with them, dropping by
  // 256 where the compressed size steps. Find a package at the ratio's edge and one a byte past.
  std::string edge, past, pkg;
  size_t lo = 0, hi = size_t(1) << 20;
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    (over(mid, pkg) < 65536 ? lo : hi) = mid;
  }
  for (size_t n = lo > 4096 ? lo - 4096 : 0; n < lo + 4096 && (edge.empty() || past.empty()); ++n) {
    int64_t e = over(n, pkg);
    if (e == 65536 && edge.empty()) edge = pkg;
    if (e == 65537 && past.empty()) past = pkg;
  }
  ASSERT_FALSE(edge.empty());
  ASSERT_FALSE(past.empty());
  const std::string edgePath = dir_.Path("edge.xlsx"), pastPath = dir_.Path("past.xlsx");
  zoltest::WriteFileBytes(edgePath, edge);
  zoltest::WriteFileBytes(pastPath, past);
  EXPECT_EQ(Book(31, A().s("").s(edgePath)), 1);
  EXPECT_EQ(Book(31, A().s("").s(pastPath)), 0);
  EXPECT_EQ(thrown_, kNoThrow);
}

// What a worksheet object without a worksheet answers.
TEST_F(WorkbookHost, UnboundSheetChangesNothing) {
  EXPECT_EQ(Sh(87, A()), 1);
  EXPECT_EQ(ResultInt(), 0);
  EXPECT_EQ(Sh(38, A()), 1);
  EXPECT_EQ(ResultText(), "");
  EXPECT_EQ(Sh(82, A().i(1).i(1).s("http://x").s("x")), 1);
  EXPECT_EQ(Sh(109, A().i(1).i(1).i(5), true), 1);
  EXPECT_EQ(Sh(94, A().i(1).i(1)), 1);
  EXPECT_EQ(ResultReal(), 0.0);
  EXPECT_EQ(Sh(77, A().i(1).i(2)), 1);
  EXPECT_EQ(ResultInt(), 0);
  EXPECT_TRUE(Xls().book->sheets[0]->cells.empty());
  EXPECT_TRUE(Xls().book->sheets[0]->links.empty());
  // A sheet removed from its workbook leaves the object unbound.
  Bind();
  Book(24);
  Args rm = A().i(0).i(0);
  ASSERT_EQ(Call(false, 26, rm), 1);
  EXPECT_EQ(Sh(109, A().i(1).i(1).i(5), true), 1);
  EXPECT_TRUE(Xls().book->sheets[0]->cells.empty());
}

TEST_F(WorkbookHost, InertAndConditionalCodes) {
  Bind();
  for (int code : {37, 40, 52, 55, 60, 64, 68, 69, 73, 74, 83, 92, 113, 116, 129}) {
    EXPECT_EQ(Sh(code, A()), 1) << code;
    EXPECT_EQ(Sh(code, A(), true), 1) << code;
  }
  EXPECT_EQ(Sh(71, A().i(1)), 0);
  EXPECT_EQ(Sh(71, A().i(1).i(1)), 1);
  EXPECT_EQ(Sh(51, A().s("x")), 0);
  EXPECT_EQ(Sh(51, A().i(1)), 1);
  ZOL_SetInt(L, &result_, 9);
  EXPECT_EQ(Sh(75, A()), 1);
  EXPECT_EQ(ResultInt(), 0);
  EXPECT_EQ(Sh(76, A()), 0);
  EXPECT_EQ(Sh(32, A()), 0);
  EXPECT_EQ(Sh(161, A()), 0);
  // Mode and count conditions of the cell codes.
  EXPECT_EQ(Sh(93, A().i(1).i(1).i(1), true), 0);  // read only
  EXPECT_EQ(Sh(109, A().i(1).i(1), true), 0);      // a write needs the value
  EXPECT_EQ(Sh(136, A().i(1).i(1)), 0);            // side styles read with three
  EXPECT_EQ(Sh(136, A().i(1).i(1).i(5), true), 0);
  EXPECT_EQ(Sh(42, A().s("1").i(1)), 0);
  EXPECT_EQ(Sh(47, A().i(1).i(1).i(2).i(2).i(0)), 0);
  EXPECT_EQ(Sh(48, A().i(1).i(1).i(2)), 0);
  EXPECT_EQ(Sh(54, A().r(2.0).i(2)), 0);
  EXPECT_TRUE(Xls().book->sheets[0]->cells.empty());
}

TEST_F(WorkbookHost, AbsentPropertiesRaise) {
  Bind();
  ASSERT_EQ(Sh(109, A().i(1).i(1).s("x"), true), 1);
  struct Case {
    int code;
    int nargs;
  } cases[] = {{124, 2}, {125, 2}, {126, 2}, {130, 3}, {131, 3}, {135, 2}, {155, 3},
               {137, 3}, {159, 3}, {90, 0},  {93, 2},  {94, 2},  {95, 2},  {106, 2}};
  for (const Case& c : cases) {
    Args a = A();
    for (int k = 0; k < c.nargs; ++k) a.i(1);
    EXPECT_EQ(Call(true, c.code, a), 0) << c.code;
    EXPECT_EQ(thrown_, 255) << c.code;
  }
  // A theme colour counts as absent; the default border's sides have no colour.
  ASSERT_EQ(Sh(148, A().i(1).i(1)), 1);
  EXPECT_EQ(ResultInt(), 0);
  ASSERT_EQ(Sh(136, A().i(1).i(1).i(0)), 1);
  EXPECT_EQ(ResultInt(), 0);
  // A font without a family.
  zol::docs::Workbook& wb = *Xls().book;
  zol::docs::XFont plain;
  zol::docs::XFormat withFont;
  withFont.font = wb.styles.addFont(plain);
  wb.sheets[0]->cell(3, 3).xf = wb.styles.addFormat(withFont);
  Sh(147, A().i(3).i(3));
  EXPECT_EQ(thrown_, 255);
  // Gradient fills have no pattern colours.
  zol::docs::XFill g;
  g.kind = 1;
  zol::docs::XFormat f;
  f.fill = wb.styles.addFill(g);
  wb.sheets[0]->cell(2, 2).xf = wb.styles.addFormat(f);
  Sh(130, A().i(2).i(2).i(0));
  EXPECT_EQ(thrown_, 255);
  ASSERT_EQ(Sh(132, A().i(2).i(2)), 1);
  EXPECT_EQ(ResultInt(), 1);
  // Bad positions.
  for (auto pos : {std::pair<int, int>{0, 1}, {1, 0}, {16385, 1}, {1, 1048577}}) {
    Sh(108, A().i(pos.first).i(pos.second));
    EXPECT_EQ(thrown_, 255);
  }
  Sh(41, A().s("A1:B"));
  EXPECT_EQ(thrown_, 255);
}

TEST_F(WorkbookHost, CellValuesAndTypes) {
  Bind();
  struct Case {
    double in;  // written with 109 as a real
    int type;   // 119 read back
    int err;    // 107
  } reals[] = {
      {2.5, 5, 0}, {INFINITY, 3, 2}, {ZOL_CVErr(7), 3, 7}, {ZOL_CVErr(3), 3, 3}, {NAN, 3, 6},
  };
  int row = 1;
  for (const Case& c : reals) {
    ASSERT_EQ(Sh(109, A().i(1).i(row).r(c.in), true), 1);
    ASSERT_EQ(Sh(119, A().i(1).i(row)), 1);
    EXPECT_EQ(ResultInt(), c.type) << row;
    ASSERT_EQ(Sh(107, A().i(1).i(row)), 1);
    EXPECT_EQ(ResultInt(), c.err) << row;
    ++row;
  }
  // Values read back as the runtime's values.
  ASSERT_EQ(Sh(109, A().i(2).i(1).i(42), true), 1);
  ASSERT_EQ(Sh(108, A().i(2).i(1)), 1);
  EXPECT_EQ(ResultSource(), "42.0");
  ASSERT_EQ(Sh(109, A().i(2).i(2).s(Gbk("值")), true), 1);
  ASSERT_EQ(Sh(108, A().i(2).i(2)), 1);
  EXPECT_EQ(ResultText(), Gbk("值"));
  ASSERT_EQ(Sh(96, A().i(2).i(2)), 1);
  EXPECT_EQ(ResultText(), Gbk("值"));
  ASSERT_EQ(Sh(109, A().i(2).i(3).nil(), true), 1);
  ASSERT_EQ(Sh(81, A().i(2).i(3)), 1);
  EXPECT_EQ(ResultInt(), 0);
  ASSERT_EQ(Sh(81, A().i(2).i(2)), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(93, A().i(1).i(1)), 1);
  EXPECT_EQ(ResultInt(), 2);
  ASSERT_EQ(Sh(106, A().i(1).i(1)), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(108, A().i(1).i(2)), 1);
  EXPECT_TRUE(std::isinf(ResultReal()));
  ASSERT_EQ(Sh(108, A().i(1).i(3)), 1);
  EXPECT_EQ(ZOL_CVErrGet(ResultReal()), 7u);
  // Text reads of a number that is not text raise; of a text that is not a number too.
  Sh(93, A().i(2).i(2));
  EXPECT_EQ(thrown_, 255);

  // Types written: 6 makes a number cell, read back 5 without a formula.
  struct TypeCase {
    int written, read;
  } types[] = {{6, 5}, {5, 5}, {2, 2}, {8, 2}, {3, 3}, {9, 3}, {4, 4}, {7, 7}, {0, 1}, {12, 1}};
  for (const TypeCase& t : types) {
    ASSERT_EQ(Sh(119, A().i(3).i(1).i(t.written), true), 1);
    ASSERT_EQ(Sh(119, A().i(3).i(1)), 1);
    EXPECT_EQ(ResultInt(), t.read) << t.written;
  }
  // Formulas: the "=" is dropped; a formula cell reports its kind with one.
  ASSERT_EQ(Sh(112, A().i(4).i(1).s("=SUM(A1:A2)"), true), 1);
  ASSERT_EQ(Sh(111, A().i(4).i(1)), 1);
  EXPECT_EQ(ResultText(), "SUM(A1:A2)");
  ASSERT_EQ(Sh(119, A().i(4).i(1)), 1);
  EXPECT_EQ(ResultInt(), 6);
  ASSERT_EQ(Sh(109, A().i(5).i(1).s("t"), true), 1);
  ASSERT_EQ(Sh(112, A().i(5).i(1).s("A1&\"x\""), true), 1);
  ASSERT_EQ(Sh(119, A().i(5).i(1)), 1);
  EXPECT_EQ(ResultInt(), 7);
  // 110 clears the value.
  ASSERT_EQ(Sh(110, A().i(4).i(1)), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(119, A().i(4).i(1)), 1);
  EXPECT_EQ(ResultInt(), 1);
}

TEST_F(WorkbookHost, StylesReadBackAndEdgeCases) {
  Bind();
  struct Case {
    int code;
    int32_t written;  // -1 reads without writing
    int32_t read;
  } cases[] = {
      {123, 3, 3}, {123, 1, 1},   {152, 3, 3}, {152, 5, 3},      {151, 1, 1},
      {151, 2, 2}, {151, 7, 2},   {151, 0, 0}, {148, 0xFF, 255}, {160, 0x7F123456, 0x123456},
      {147, 2, 2}, {124, 2, 2},   {124, 8, 2}, {125, 4, 4},      {125, 5, 4},
      {126, 3, 3}, {127, 90, 90}, {128, 5, 1}, {132, 9, 0},      {150, 7, -2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Sh(c.code, A().i(1).i(1).i(c.written), true), 1) << c.code;
    ASSERT_EQ(Sh(c.code, A().i(1).i(1)), 1) << c.code;
    EXPECT_EQ(ResultInt(), c.read == -2 ? 0 : c.read) << c.code << " " << c.written;
  }
  // Border sides: style codes 14 and up change nothing.
  struct Side {
    int color, color2, style;
  } sides[] = {{135, 155, 136}, {137, 156, 138}, {139, 157, 140}, {141, 158, 142}, {143, 159, 144}};
  int32_t color = 0x010203;
  for (const Side& s : sides) {
    ASSERT_EQ(Sh(s.style, A().i(2).i(2).i(5).i(0), true), 1);
    ASSERT_EQ(Sh(s.style, A().i(2).i(2).i(14).i(0), true), 1);
    ASSERT_EQ(Sh(s.style, A().i(2).i(2).i(0)), 1);
    EXPECT_EQ(ResultInt(), 5) << s.style;
    ASSERT_EQ(Sh(s.color2, A().i(2).i(2).i(color).i(0), true), 1);
    ASSERT_EQ(Sh(s.color, A().i(2).i(2).i(0)), 1) << thrown_;
    EXPECT_EQ(ResultInt(), color) << s.color;
    color += 0x010101;
  }
  // Fill colours through both pairs of codes.
  ASSERT_EQ(Sh(153, A().i(3).i(3).i(0x00FF00).i(1), true), 1);
  ASSERT_EQ(Sh(154, A().i(3).i(3).i(0x0000FF).i(0), true), 1);
  ASSERT_EQ(Sh(130, A().i(3).i(3).i(0)), 1);
  EXPECT_EQ(ResultInt(), 0x00FF00);
  ASSERT_EQ(Sh(131, A().i(3).i(3).i(0)), 1);
  EXPECT_EQ(ResultInt(), 0x0000FF);
  // Texts of formats, fonts, and the size as a real.
  ASSERT_EQ(Sh(134, A().i(4).i(4).s("0.00%"), true), 1);
  ASSERT_EQ(Sh(133, A().i(4).i(4)), 1);
  EXPECT_EQ(ResultText(), "0.00%");
  ASSERT_EQ(Sh(133, A().i(9).i(9)), 1);
  EXPECT_EQ(ResultText(), "General");
  ASSERT_EQ(Sh(146, A().i(4).i(4).s(Gbk("宋体")), true), 1);
  ASSERT_EQ(Sh(145, A().i(4).i(4)), 1);
  EXPECT_EQ(ResultText(), Gbk("宋体"));
  ASSERT_EQ(Sh(149, A().i(4).i(4).r(10.5), true), 1);
  ASSERT_EQ(Sh(149, A().i(4).i(4)), 1);
  EXPECT_EQ(ResultReal(), 10.5);
  // A format of its own.
  ASSERT_EQ(Sh(122, A().i(6).i(6)), 1);
  EXPECT_EQ(ResultInt(), 0);
  ASSERT_EQ(Sh(121, A().i(6).i(6)), 1);
  ASSERT_EQ(Sh(122, A().i(6).i(6)), 1);
  EXPECT_EQ(ResultInt(), 1);
}

TEST_F(WorkbookHost, StructureCodes) {
  Bind();
  zol::docs::Worksheet& ws = *Xls().book->sheets[0];
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 3; ++c) ASSERT_EQ(Sh(109, A().i(c).i(r).i(r * 10 + c), true), 1);
  // 66 with a1 < a0 clears nothing.
  ASSERT_EQ(Sh(66, A().i(5).i(3)), 1);
  EXPECT_EQ(ws.cells.size(), 18u);
  // The range of a middle row left empty still gives rows numbered without a gap.
  ASSERT_EQ(Sh(66, A().i(2).i(2)), 1);
  ASSERT_EQ(Sh(48, A().i(1).i(1).i(2).i(3)), 1);
  EXPECT_EQ(ResultSource(), "((11.0,12.0),(31.0,32.0))");
  ASSERT_EQ(Sh(84, A()), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(85, A()), 1);
  EXPECT_EQ(ResultInt(), 3);
  ASSERT_EQ(Sh(86, A()), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(89, A()), 1);
  EXPECT_EQ(ResultInt(), 6);

  // Inserts and deletes move cells and merges.
  ASSERT_EQ(Sh(46, A().i(1).i(4).i(2).i(5)), 1);
  ASSERT_EQ(Sh(67, A().i(4).i(2)), 1);  // rows 4.. move down two
  ASSERT_EQ(Sh(94, A().i(1).i(6)), 1);
  EXPECT_EQ(ResultReal(), 41.0);
  ASSERT_EQ(ws.merges.size(), 1u);
  EXPECT_EQ(ws.merges[0].r1, 6u);
  EXPECT_EQ(ws.merges[0].r2, 7u);
  ASSERT_EQ(Sh(72, A().i(1).i(1)), 1);
  ASSERT_EQ(Sh(94, A().i(2).i(6)), 1);
  EXPECT_EQ(ResultReal(), 41.0);
  EXPECT_EQ(ws.merges[0].c1, 2u);
  ASSERT_EQ(Sh(70, A().i(1).i(2)), 1);  // columns A and B go; the merge keeps its column C
  ASSERT_EQ(Sh(94, A().i(1).i(6)), 1);
  EXPECT_EQ(ResultReal(), 42.0);
  ASSERT_EQ(ws.merges.size(), 1u);
  EXPECT_EQ(ws.merges[0].c1, 1u);
  EXPECT_EQ(ws.merges[0].c2, 1u);
  ASSERT_EQ(Sh(70, A().i(1).i(1)), 1);  // and with its last column the merge goes
  EXPECT_TRUE(ws.merges.empty());
  ASSERT_EQ(Sh(72, A().i(1).i(1)), 1);
  ASSERT_EQ(Sh(65, A().i(1).i(3)), 1);
  ASSERT_EQ(Sh(94, A().i(2).i(3)), 1);
  EXPECT_EQ(ResultReal(), 43.0);

  // Grouping merges the rows over the used columns; 79 and 80 undo it.
  ASSERT_EQ(Sh(77, A().i(1).i(2)), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(ws.merges.size(), 1u);
  EXPECT_EQ(ws.merges[0].c1, ws.lowestCol());
  EXPECT_EQ(ws.merges[0].c2, ws.highestCol());
  ASSERT_EQ(Sh(79, A().i(1).i(2)), 1);
  EXPECT_TRUE(ws.merges.empty());
  ASSERT_EQ(Sh(41, A().s("b2:c4")), 1);
  ASSERT_EQ(Sh(80, A().i(3).i(3)), 1);
  EXPECT_TRUE(ws.merges.empty());
  ASSERT_EQ(Sh(46, A().i(1).i(1).i(2).i(2)), 1);
  ASSERT_EQ(Sh(47, A().i(1).i(1).i(2).i(2)), 1);
  EXPECT_TRUE(ws.merges.empty());

  // 50 leaves nothing.
  ASSERT_EQ(Sh(50, A()), 1);
  EXPECT_TRUE(ws.cells.empty());

  // Sizes, hidden flags, defaults, panes.
  ASSERT_EQ(Sh(33, A().i(2).r(30.5), true), 1);
  ASSERT_EQ(Sh(33, A().i(2)), 1);
  EXPECT_EQ(ResultInt(), 30);
  ASSERT_EQ(Sh(33, A().i(3)), 1);
  EXPECT_EQ(ResultInt(), 15);
  ASSERT_EQ(Sh(36, A().i(4).i(1), true), 1);
  ASSERT_EQ(Sh(36, A().i(4)), 1);
  EXPECT_EQ(ResultInt(), 1);
  ASSERT_EQ(Sh(90, A().r(12.75), true), 1);
  EXPECT_EQ(ResultReal(), 12.75);
  ASSERT_EQ(Sh(90, A()), 1);
  EXPECT_EQ(ResultInt(), 12);
  ASSERT_EQ(Sh(54, A().i(2).i(3)), 1);
  EXPECT_TRUE(ws.frozen);
  ASSERT_EQ(Sh(53, A()), 1);
  EXPECT_FALSE(ws.frozen);
  // One-argument title writes take that argument; bad titles raise.
  ASSERT_EQ(Sh(39, A().s("T"), true), 1);
  EXPECT_EQ(ws.title, "T");
  ASSERT_EQ(Sh(38, A().s("ignored").s("U"), true), 1);
  EXPECT_EQ(ws.title, "U");
  Sh(38, A().s("a/b"), true);
  EXPECT_EQ(thrown_, 255);
}

// Everything written through the classes, as openpyxl reads it.
TEST_F(WorkbookHost, OpenpyxlReadsWhatTheClassesWrite) {
  Bind();
  ASSERT_EQ(Sh(38, A().s(Gbk("数据")), true), 1);
  ASSERT_EQ(Sh(109, A().i(1).i(1).i(42), true), 1);
  ASSERT_EQ(Sh(109, A().i(2).i(1).r(2.5), true), 1);
  ASSERT_EQ(Sh(109, A().i(3).i(1).s(Gbk("文本 text")), true), 1);
  ASSERT_EQ(Sh(109, A().i(5).i(1).r(INFINITY), true), 1);
  ASSERT_EQ(Sh(109, A().i(6).i(1).r(ZOL_CVErr(7)), true), 1);
  ASSERT_EQ(Sh(119, A().i(7).i(1).i(2), true), 1);
  ASSERT_EQ(Sh(112, A().i(1).i(2).s(Gbk("=SUM(A1:B1)&\"元\"")), true), 1);
  ASSERT_EQ(Sh(45, A().i(1).i(3).s(Gbk("批注")).s(Gbk("作者")), true), 1);
  ASSERT_EQ(Sh(44, A().i(2).i(3).s("note"), true), 1);
  ASSERT_EQ(Sh(82, A().i(3).i(3).s("https://e.com/?a=1&b=2").s("shown")), 1);
  ASSERT_EQ(Sh(46, A().i(1).i(5).i(3).i(6)), 1);
  ASSERT_EQ(Sh(41, A().s("E5:F7")), 1);
  ASSERT_EQ(Sh(33, A().i(4).i(30), true), 1);
  ASSERT_EQ(Sh(34, A().i(8).i(1), true), 1);
  ASSERT_EQ(Sh(35, A().i(2).i(20), true), 1);
  ASSERT_EQ(Sh(36, A().i(4).i(1), true), 1);
  ASSERT_EQ(Sh(90, A().i(12), true), 1);
  ASSERT_EQ(Sh(54, A().i(2).i(2)), 1);
  for (int col : {1, 2}) {
    auto w = [&](int code, Args&& a) { ASSERT_EQ(Sh(code, std::move(a), true), 1) << code; };
    w(145, A().i(col).i(4).s("Arial"));
    w(149, A().i(col).i(4).r(14.0));
    w(150, A().i(col).i(4).i(0));
    w(152, A().i(col).i(4).i(3));
    w(151, A().i(col).i(4).i(2));
    w(148, A().i(col).i(4).i(0x0000FF));
    w(147, A().i(col).i(4).i(2));
    w(132, A().i(col).i(4).i(9));
    w(130, A().i(col).i(4).i(0x00FF00).i(0));
    w(131, A().i(col).i(4).i(0xFF0000).i(0));
    w(136, A().i(col).i(4).i(5).i(0));
    w(135, A().i(col).i(4).i(0x123456));
    w(138, A().i(col).i(4).i(1).i(0));
    w(144, A().i(col).i(4).i(7).i(0));
    w(124, A().i(col).i(4).i(2));
    w(125, A().i(col).i(4).i(2));
    w(126, A().i(col).i(4).i(2));
    w(127, A().i(col).i(4).i(45));
    w(128, A().i(col).i(4).i(1));
    w(133, A().i(col).i(4).s("0.000"));
    w(123, A().i(col).i(4).i(3));
    w(109, A().i(col).i(4).i(col));
  }
  ZOL_SetInt(L, &result_, 7);
  ASSERT_EQ(Book(21, A(), true), 1);
  ASSERT_EQ(Book(32, A().i(191029), true), 1);
  std::string path = dir_.Path("all.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);

  std::string dump = Probe("dump " + path);
  ExpectLines(dump, {
                        "sheets 数据",
                        "version 7",
                        "calcId 191029",
                        "cellXfs 2",  // the default and the one format both styled cells share
                        "数据 freeze B2",
                        "数据 merges A5:C6 E5:F7",
                        "数据 default 12.0 15.0",
                        "数据 row 4 30.0 False",
                        "数据 row 8 None True",
                        "数据 col B 20.0 False",
                        "数据!A1 value n 42",
                        "数据!B1 value n 2.5",
                        "数据!C1 value s '文本 text'",
                        "数据!E1 value e '#DIV/0!'",
                        "数据!F1 value e '#N/A'",
                        "数据!G1 value b False",
                        "数据!A2 value f '=SUM(A1:B1)&\"元\"'",
                        "数据!A3 comment '批注' '作者'",
                        "数据!B3 comment 'note' 'Delmorax User'",
                        "数据!C3 value s 'shown'",
                        "数据!C3 link 'https://e.com/?a=1&b=2'",
                        "数据!A4 font 'Arial' 14.0 11111 u=singleAccounting va=superscript color=FFFF0000 family=2.0",
                        "数据!B4 font 'Arial' 14.0 11111 u=singleAccounting va=superscript color=FFFF0000 family=2.0",
                        "数据!A4 fill darkGrid FF00FF00 FF0000FF",
                        "数据!A4 border thin:- None:- thick:FF563412 None:- hair:-",
                        "数据!A4 align center bottom 2.0 45 True",
                        "数据!A4 numfmt '0.000'",
                        "数据!A4 protect True True",
                    });
  EXPECT_NE(dump.find("数据 col D "), std::string::npos);
  EXPECT_NE(dump.find(" True\n", dump.find("数据 col D ")), std::string::npos);

  // The classes read their own values back as GBK.
  ASSERT_EQ(Sh(38, A()), 1);
  EXPECT_EQ(ResultText(), Gbk("数据"));
  ASSERT_EQ(Sh(44, A().i(1).i(3)), 1);
  EXPECT_EQ(ResultText(), Gbk("批注"));
  ASSERT_EQ(Sh(111, A().i(1).i(2)), 1);
  EXPECT_EQ(ResultText(), Gbk("SUM(A1:B1)&\"元\""));
}

// Titles and number-format codes are attribute values: a quote, a tab and a line feed in them
// reach openpyxl, a strict XML parse of every part, and the classes' own load as they were.
TEST_F(WorkbookHost, QuotesTabsAndLineFeedsInAttributesRoundTrip) {
  const std::string title = "a\"b\tc\nd", unit = "0.00\" kg\"", blanks = "0\" t\tu\nv\"";
  Bind();
  ASSERT_EQ(Sh(38, A().s(title), true), 1);
  ASSERT_EQ(Sh(109, A().i(1).i(1).r(1.5), true), 1);
  ASSERT_EQ(Sh(133, A().i(1).i(1).s(unit), true), 1);
  ASSERT_EQ(Sh(109, A().i(2).i(1).r(2.5), true), 1);
  ASSERT_EQ(Sh(133, A().i(2).i(1).s(blanks), true), 1);
  const std::string path = dir_.Path("attrs.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);
  const std::string seen = Probe("attrs " + path);
  EXPECT_EQ(seen, "title 0 'a\"b\\tc\\nd'\n"
                  "0!A1 numfmt '0.00\" kg\"'\n"
                  "0!B1 numfmt '0\" t\\tu\\nv\"'\n");

  ASSERT_EQ(Book(31, A().s("").s(path)), 1);
  Bind();
  ASSERT_EQ(Sh(38, A()), 1);
  EXPECT_EQ(ResultText(), title);
  ASSERT_EQ(Sh(133, A().i(1).i(1)), 1);
  EXPECT_EQ(ResultText(), unit);
  ASSERT_EQ(Sh(133, A().i(2).i(1)), 1);
  EXPECT_EQ(ResultText(), blanks);
}

// Narrow texts holding GB18030 four-byte forms reach the package as their
// characters (openpyxl's view): titles, cells, formulas, comments and link
// texts; a form without a character, or cut short, is left out whole.
TEST_F(WorkbookHost, FourByteFormsReachThePackageAsTheirCharacters) {
  const std::string u20000 = "\x95\x32\x82\x36", sharpS = "\x81\x30\x89\x38", uffff = "\x84\x31\xa4\x39";
  const std::string none = "\x84\x31\xa5\x30", cut = "\x81\x30";
  Bind();
  ASSERT_EQ(Sh(38, A().s(u20000 + sharpS), true), 1);
  ASSERT_EQ(Sh(109, A().i(1).i(1).s("a" + sharpS + "b"), true), 1);
  ASSERT_EQ(Sh(109, A().i(2).i(1).s(Gbk("中") + u20000 + none + "z" + cut), true), 1);
  ASSERT_EQ(Sh(109, A().i(3).i(1).s("_x0041" + uffff), true), 1);
  ASSERT_EQ(Sh(45, A().i(1).i(2).s(u20000).s("by " + sharpS), true), 1);
  ASSERT_EQ(Sh(112, A().i(1).i(3).s("=\"" + u20000 + "\""), true), 1);
  ASSERT_EQ(Sh(82, A().i(2).i(2).s("https://e.com/").s(sharpS + "shown")), 1);
  // U+FFFF is no title character: the package holds it only as its escape.
  Args refused = A().s(uffff + "t").i(0);
  EXPECT_EQ(Call(false, 25, refused), 0);
  Args titles = A().s("t;" + cut + "u").i(0);
  ASSERT_EQ(Call(false, 25, titles), 1);
  std::string path = dir_.Path("forms.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);
  ExpectLines(Probe("dump " + path), {
                                         "sheets \U00020000\u00DF|t|u",
                                         "\U00020000\u00DF!A1 value s 'a\u00DFb'",
                                         "\U00020000\u00DF!B1 value s '\u4E2D\U00020000z'",
                                         // U+FFFF is no XML character: the package's escape, its
                                         // underscore before it protected.
                                         "\U00020000\u00DF!C1 value s '_x005F_x0041_xFFFF_'",
                                         "\U00020000\u00DF!A2 comment '\U00020000' 'by \u00DF'",
                                         "\U00020000\u00DF!A3 value f '=\"\U00020000\"'",
                                         "\U00020000\u00DF!B2 value s '\u00DFshown'",
                                     });
}

// A workbook openpyxl wrote: our model reads the same properties, and what
// it saves again openpyxl sees as it saw the original.
// Two-byte codes GB18030 has and GBK lacks reach the package as the
// characters Python's gb18030 codec reads, the characters around them kept:
// openpyxl's texts encoded back by that codec are the narrow bytes written.
// Every two-byte code in cells, between ASCII and before a GBK character; the
// named texts in titles (one set, the rest in a list) and cells.
TEST_F(WorkbookHost, TwoByteCodesGbkLacksReachThePackageAsGb18030ReadsThem) {
  std::vector<std::string> every;
  std::string text;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
      text += "a" + code + "b" + code + "\xD6\xD0";
      if (text.size() >= 2000 * 7) every.push_back(std::move(text)), text.clear();
    }
  }
  every.push_back(text);
  const std::vector<std::string> named = {
      "price \xA2\xE3"
      "5",
      "\xA2\xE3\xA1\xA4\xA1\xAA",
      "\xFE\x59",
      "\xA6\xD9x",
      "\xA8\xBC\xD6\xD0",
      "\xFE\x5Cz"};
  Bind();
  ASSERT_EQ(Sh(38, A().s(named[0]), true), 1);
  for (size_t k = 0; k < every.size(); ++k)
    ASSERT_EQ(Sh(109, A().i(1).i(static_cast<int>(k + 1)).s(every[k]), true), 1) << k;
  for (size_t k = 0; k < named.size(); ++k)
    ASSERT_EQ(Sh(109, A().i(2).i(static_cast<int>(k + 1)).s(named[k]), true), 1) << k;
  std::string list;
  for (size_t k = 1; k < named.size(); ++k) list += (k > 1 ? ";" : "") + named[k];
  Args titles = A().s(list).i(0);
  EXPECT_EQ(Call(false, 25, titles), 1);
  std::string path = dir_.Path("two_byte.xlsx");
  ASSERT_EQ(Book(30, A().s("").s(path)), 1);
  const std::vector<std::string> have = Lines(Probe("gb18030 " + path));
  auto expect = [&](const std::string& line) {
    EXPECT_NE(std::find(have.begin(), have.end(), line), have.end()) << "missing: " << line.substr(0, 200);
  };
  std::string want = "titles ";
  for (size_t k = 0; k < named.size(); ++k) want += (k ? "|" : "") + zoltest::BytesToHex(named[k]);
  expect(want);
  const std::string sheet = zoltest::BytesToHex(named[0]) + "!";
  for (size_t k = 0; k < every.size(); ++k)
    expect(sheet + "A" + std::to_string(k + 1) + " " + zoltest::BytesToHex(every[k]));
  for (size_t k = 0; k < named.size(); ++k)
    expect(sheet + "B" + std::to_string(k + 1) + " " + zoltest::BytesToHex(named[k]));
}

TEST_F(WorkbookHost, OpenpyxlWorkbookLoadsAndSavesUnchanged) {
  std::string src = dir_.Path("src.xlsx"), again = dir_.Path("again.xlsx");
  ASSERT_EQ(Probe("make " + src), "");
  std::ifstream in(src, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string message;
  ASSERT_TRUE(zol::docs::ReadWorkbook(bytes.data(), bytes.size(), zol::docs::DefaultReadLimits(), *Xls().book, message))
      << message;
  ASSERT_EQ(Book(30, A().s("").s(again)), 1);
  std::string before = Probe("dump " + src), after = Probe("dump " + again);
  EXPECT_EQ(after, before);

  Bind(0);
  struct Read {
    int code;
    int col, row;
    int32_t want;
  } reads[] = {
      {123, 1, 3, 2},        {124, 1, 3, 2},        {125, 1, 3, 2}, {126, 1, 3, 2}, {127, 1, 3, 45},
      {128, 1, 3, 1},        {132, 1, 3, 0},        {152, 1, 3, 2}, {151, 1, 3, 2}, {148, 1, 3, 0x332211},
      {130, 1, 3, 0x00FF00}, {131, 1, 3, 0xFF0000}, {138, 1, 3, 1}, {140, 1, 3, 5}, {136, 1, 3, 3},
      {137, 1, 3, 0x030201}, {132, 2, 3, 1},        {42, 1, 2, 1},  {119, 5, 1, 6}, {119, 4, 1, 2},
      {107, 3, 2, 7},        {87, 0, 0, 3},
  };
  for (const Read& r : reads) {
    Args a = A();
    if (r.col) a.i(r.col).i(r.row);
    if (r.code >= 130 && r.code <= 144) a.i(0);
    ASSERT_EQ(Call(true, r.code, a), 1) << r.code;
    EXPECT_EQ(ResultInt(), r.want) << r.code;
  }
  ASSERT_EQ(Sh(145, A().i(1).i(3)), 1);
  EXPECT_EQ(ResultText(), "Arial");
  ASSERT_EQ(Sh(133, A().i(1).i(3)), 1);
  EXPECT_EQ(ResultText(), "0.000");
  ASSERT_EQ(Sh(44, A().i(1).i(2)), 1);
  EXPECT_EQ(ResultText(), Gbk("批注 note"));
  ASSERT_EQ(Sh(96, A().i(1).i(2)), 1);
  EXPECT_EQ(ResultText(), Gbk("中文"));
  ASSERT_EQ(Sh(111, A().i(5).i(1)), 1);
  EXPECT_EQ(ResultText(), "SUM(A1:B1)");
  ASSERT_EQ(Sh(35, A().i(2)), 1);
  EXPECT_EQ(ResultInt(), 20);
  ASSERT_EQ(Sh(90, A()), 1);
  EXPECT_EQ(ResultInt(), 12);
  EXPECT_EQ(Book(1), 1);
  EXPECT_EQ(ResultInt(), 1);
  EXPECT_EQ(Book(21), 1);
  EXPECT_EQ(ResultInt(), 7);
  EXPECT_EQ(Book(32), 1);
  EXPECT_EQ(ResultInt(), 191029);
  Bind(1);
  ASSERT_EQ(Sh(38, A()), 1);
  EXPECT_EQ(ResultText(), Gbk("第二"));
}

// Books openpyxl writes (sheet i holds i in A1 and, in B1, a formula reading A1 of the next sheet
// by its quoted title), loaded from a stream and saved to one by the classes, then read by
// openpyxl: every title the loader accepts keeps its own cells and formulas; a title it refuses
// takes a "SheetN" that no title of the book holds, before or after it. The import reads each
// saved sheet by its title as it reads the sheet openpyxl wrote under the title given.
TEST_F(WorkbookHost, BooksOpenpyxlWritesKeepTheirTitlesThroughLoadAndSave) {
  _TAnyMan* memMan = ZOL_NewAnyMan("tmemorystream", nullptr, &freeNativeObject, nullptr, nullptr, nullptr);
  auto importCells = [&](const std::string& path, const std::string& narrowTitle) {
    TObject table;
    std::string text = "<refused>";
    if (ZOL_ImportObjExcel(1, L, &table, path.c_str(), const_cast<char*>(narrowTitle.c_str()), nullptr, nullptr,
                           false, false, false, false)) {
      // The first row's two cells: the sheet's number and its formula's cell.
      text.clear();
      TObject* row = ZOL_HashGetItemInt(L, &table, 0);
      for (int32_t col = 0; col < 2; ++col) {
        TObject* v = row ? ZOL_HashGetItemInt(L, row, col) : nullptr;
        if (!v)
          text += "none ";
        else if (ZOL_StringCheck(v))
          text += std::string("'") + ZOL_AsString(v) + "' ";
        else
          text += std::to_string(v->tag) + ":" + std::to_string(ZOL_AsDouble(v)) + " ";
      }
    }
    ZOL_FreeObjectContent(L, &table);
    return text;
  };
  auto field = [](const std::string& line, size_t k) {
    std::istringstream in(line);
    std::string f;
    for (size_t i = 0; i <= k; ++i) in >> f;
    return f;
  };
  const std::string a32(32, 'a');
  struct Case {
    std::vector<std::string> titles, want;
  } cases[] = {
      {{"\u00df", "SS"}, {"\u00df", "SS"}},
      {{"\u00df", "ss"}, {"\u00df", "ss"}},
      {{"Stra\u00dfe", "STRASSE"}, {"Stra\u00dfe", "STRASSE"}},
      {{"\ufb01", "FI"}, {"\ufb01", "FI"}},
      {{"\ufb03", "ffi"}, {"\ufb03", "ffi"}},
      {{"\u0149", "\u02bcN"}, {"\u0149", "\u02bcN"}},
      {{"\u00df", "SS", "Sheet2"}, {"\u00df", "SS", "Sheet2"}},
      {{"'ab", "Sheet1"}, {"Sheet2", "Sheet1"}},
      {{a32, "Sheet1"}, {"Sheet2", "Sheet1"}},
      {{"\u03c2", "\u03c3", "Sheet2"}, {"\u03c2", "Sheet3", "Sheet2"}},
      {{"Sheet2", "'y", "Sheet3"}, {"Sheet2", "Sheet4", "Sheet3"}},
      {{"\u00c9", "\u00e8"}, {"\u00c9", "\u00e8"}},
      {{"Data", "Summary"}, {"Data", "Summary"}},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  std::string write, sources, saves;
  for (size_t k = 0; k < n; ++k) {
    const std::string src = dir_.Path("src" + std::to_string(k) + ".xlsx");
    write += (k ? " -- " : " ") + src;
    for (const std::string& t : cases[k].titles) write += " " + zoltest::BytesToHex(t);
    sources += " " + src;
    saves += " " + dir_.Path("saved" + std::to_string(k) + ".xlsx");
  }
  ASSERT_EQ(Probe("book" + write), "");
  for (size_t k = 0; k < n; ++k) {
    std::ifstream in(dir_.Path("src" + std::to_string(k) + ".xlsx"), std::ios::binary);
    ASSERT_EQ(LoadStreamOf(memMan, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())),
              1);
    TObject mem;
    ZOL_SetTypeAny(L, &mem, ZOL_NewAnyWithDataEx(L, memMan, createMemoryStream(L, nullptr, 0)));
    TAbsStream* stream = nullptr;
    ASSERT_TRUE(ZOL_isStream(L, &mem, &stream));
    TObject* p[] = {&mem};
    ASSERT_EQ(TXlsPluginMethod(L, &book_, "M28", p, 1, &result_, 0), 1);
    std::string bytes(static_cast<size_t>(ZOL_StreamGetSize(stream)), '\0');
    ZOL_StreamSetPosition(stream, 0);
    ASSERT_EQ(ZOL_StreamRead(stream, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    ZOL_FreeObjectContent(L, &mem);
    std::ofstream(dir_.Path("saved" + std::to_string(k) + ".xlsx"), std::ios::binary) << bytes;
  }
  // openpyxl's lines, a "--" before each book: those of a saved book are those of the book it
  // wrote, a refused title replaced by the one wanted.
  const std::vector<std::string> written = Lines(Probe("sheets" + sources)), saved = Lines(Probe("sheets" + saves));
  size_t whole = 0;
  for (size_t k = 0, w = 0, s = 0; k < n; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << "book " << k << ": " << c.titles[0] << "|" << c.titles[1]);
    ASSERT_LT(w, written.size());
    ASSERT_EQ(written[w++], "--");
    std::vector<std::string> want, got, srcNames, savedNames;
    for (; w < written.size() && written[w] != "--"; ++w) want.push_back(written[w]);
    ASSERT_EQ(want.size(), c.titles.size());
    for (size_t i = 0; i < want.size(); ++i) {
      srcNames.push_back(field(want[i], 1));
      if (c.want[i] != c.titles[i]) {
        const std::string hex = zoltest::BytesToHex(c.want[i]);
        want[i] = hex + " " + hex + want[i].substr(want[i].find(' ', want[i].find(' ') + 1));
      }
    }
    if (s < saved.size() && saved[s] == "--") ++s;
    for (; s < saved.size() && saved[s] != "--"; ++s) {
      got.push_back(saved[s]);
      savedNames.push_back(field(saved[s], 1));
    }
    EXPECT_EQ(got, want);
    bool kept = got == want;
    // The import by title, of the saved book and of the written one.
    for (size_t i = 0; i < srcNames.size() && i < savedNames.size(); ++i) {
      auto narrow = [](const std::string& hex) {
        const std::vector<uint8_t> b = zoltest::HexToBytes(hex);
        return std::string(b.begin(), b.end());
      };
      const std::string fromSaved = importCells(dir_.Path("saved" + std::to_string(k) + ".xlsx"), narrow(savedNames[i]));
      const std::string fromWritten = importCells(dir_.Path("src" + std::to_string(k) + ".xlsx"), narrow(srcNames[i]));
      const bool own = fromWritten.rfind(std::to_string(ZOL_TREAL) + ":" + std::to_string(double(i)) + " ", 0) == 0;
      EXPECT_TRUE(own) << i << ": " << fromWritten;
      EXPECT_EQ(fromSaved, fromWritten) << i;
      kept = kept && own && fromSaved == fromWritten;
    }
    whole += kept;
  }
  EXPECT_EQ(whole, n) << "books kept whole";
  ZOL_FreeAnyMan(memMan);
}

// Date serials read as dates agree with openpyxl's conversion, in both systems.
TEST_F(WorkbookHost, DatesAgreeWithOpenpyxl) {
  std::string p1900 = dir_.Path("d1900.xlsx"), p1904 = dir_.Path("d1904.xlsx");
  std::vector<std::string> expected = Lines(Probe("dates " + p1900 + " " + p1904));
  ASSERT_EQ(expected.size(), 2u);
  const std::string* paths[] = {&p1900, &p1904};
  for (int k = 0; k < 2; ++k) {
    std::ifstream in(*paths[k], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string message;
    ASSERT_TRUE(
        zol::docs::ReadWorkbook(bytes.data(), bytes.size(), zol::docs::DefaultReadLimits(), *Xls().book, message));
    EXPECT_EQ(Xls().book->date1904, k == 1);
    Bind(0);
    std::istringstream want(expected[k]);
    for (int row = 1; row <= 4; ++row) {
      double day;
      want >> day;
      ASSERT_EQ(Sh(95, A().i(1).i(row)), 1);
      EXPECT_EQ(ResultReal(), day) << k << " row " << row;
    }
  }
}

}  // namespace
