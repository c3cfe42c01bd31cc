// Program texts of function calls and queries, against texts written out by hand; doubles
// against Python's repr (the shortest text that reads back, a whole number without ".0").
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "python/program_text.h"
#include "python/text_convert.h"
#include "runtime/text/textcodec.h"

namespace {

using namespace pyzol;

TEST(CallProgram, ThreeForms) {
  struct Case {
    std::string code, settings, name;
    size_t n;
    std::string text;
  } cases[] = {
      {"", "", "f", 0, " return f();"},
      {"", "SetSysParam(\"Cycle\", 'x');SetSysParam(\"bRate\", 1);", "f", 0,
       "SetSysParam(\"Cycle\", 'x');SetSysParam(\"bRate\", 1); return f();"},
      {"", "", "f", 1,
       "program vqcode;\n\t\t\t\n\t\t\tBEGIN\n\t\t\t  \n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  "
       "return f(Paras[0]);\n\t\t\tEND.\n\t\t\t "},
      {"function g(a,b);begin return a+b;end;", "SetSysParam(\"bRate\", 0);", "g", 3,
       "program vqcode;\n\t\t\tfunction g(a,b);begin return a+b;end;\n\t\t\tBEGIN\n\t\t\t  SetSysParam(\"bRate\", 0);"
       "\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  return g(Paras[0],Paras[1],Paras[2]);\n\t\t\tEND.\n\t\t\t "},
      {"function h();begin return 1;end;", "", "h", 0,
       "program vqcode;\n\t\t\tfunction h();begin return 1;end;\n\t\t\tBEGIN\n\t\t\t  \n\t\t\t  return h();"
       "\n\t\t\tEND.\n\t\t\t "},
  };
  for (const Case& c : cases) EXPECT_EQ(CallProgram(c.code, c.settings, c.name, c.n), c.text) << c.name << c.n;
}

TEST(SettingStatements, KindsInOrderAndTextsEscaped) {
  SettingStatements s;
  s.Text("Cycle", "5\xb7\xd6\xd6\xd3\xcf\xdf");  // GBK 5分钟线 copied as it is
  s.Real("CurrentDate", 45292.0);
  s.Integer("bRate", -1);
  s.Real("viewpoint", 45292.5625);
  EXPECT_EQ(s.str(),
            "SetSysParam(\"Cycle\", '5\xb7\xd6\xd6\xd3\xcf\xdf');SetSysParam(\"CurrentDate\", 45292);"
            "SetSysParam(\"bRate\", -1);SetSysParam(\"viewpoint\", 45292.5625);");

  // Quotes, backslashes and control characters cannot end the literal; a GBK character whose
  // second byte is a backslash stays one character.
  SettingStatements hostile;
  hostile.Text("Cycle", std::string("x');Kill(\"a\\\n\x01\0", 15) + "\x95\x5c");
  EXPECT_EQ(hostile.str(), "SetSysParam(\"Cycle\", 'x\\');Kill(\\\"a\\\\\\n\\x01\\0\x95\x5c');");
}

// Any bytes at all: the literal reads back as the same bytes through the runtime's unescaping,
// and a lexer that honours backslashes and GBK characters finds no quote or control character
// that would end the literal or break the line.
TEST(SettingStatements, LiteralHoldsAnyBytes) {
  std::mt19937 gen(7);
  for (int round = 0; round < 3000; ++round) {
    std::string raw(gen() % 24, '\0');
    for (char& c : raw) {
      const uint32_t r = gen();
      // Favour the bytes that matter: quotes, backslash, controls, GBK lead bytes.
      static const char kHot[] = {'\'', '"', '\\', '\n', '\r', '\0', '\x1b', '\x81', '\x95', '\xfe', '\x7f'};
      c = r % 3 ? kHot[(r >> 8) % sizeof(kHot)] : static_cast<char>(r >> 16);
    }
    const std::string body = LiteralBody(raw);
    // DecodeESC reads up to a zero byte, which the escaped text never holds.
    ASSERT_EQ(body.find('\0'), std::string::npos);
    EXPECT_EQ(DecodeESC(body.c_str()), raw);
    for (size_t i = 0; i < body.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(body[i]);
      if (c == '\\') {
        ++i;  // the escaped character
      } else if (c >= 0x81 && c <= 0xfe && i + 1 < body.size()) {
        const unsigned char t = static_cast<unsigned char>(body[i + 1]);
        if ((t >= 0x40 && t <= 0x7e) || (t >= 0x80 && t <= 0xfe) || (t >= '0' && t <= '9')) ++i;
      } else {
        ASSERT_FALSE(c == '\'' || c == '"' || c < 0x20) << "raw byte " << int(c) << " at " << i;
      }
    }
  }
}

TEST(ShortestDouble, MatchesPythonRepr) {
  // Python's repr of each value, with the ".0" of whole numbers taken away.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {45292.0, "45292"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {43831.5, "43831.5"},
      {1e15, "1000000000000000"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {9007199254740993.0, "9007199254740992"},
      {0.000123, "0.000123"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestDouble(c.v), c.text);
}

TEST(FunctionName, OnlyNamesPass) {
  const std::string good[] = {"f",         "StockName",        "a.b",       "_x1",
                              "query_Ab9", "\xc8\xd5\xcf\xdf", "f\x95\x5c", "x\x81\x40"};
  const std::string bad[] = {"",       "1f",        ".a",    "f()",       "f;x",
                             "f x",    "f'",        "f\"",   "f\n",       "f\t",
                             "f\\",
                             "f\x95",  // a lead byte without its trail
                             "f\x95'", "f\x95\x20", "f\x80", "f\xff\x40", std::string("f\0g", 3)};
  for (const std::string& n : good) EXPECT_TRUE(IsFunctionName(n)) << n;
  for (const std::string& n : bad) EXPECT_FALSE(IsFunctionName(n)) << n;
}

TEST(RandomName, ThirtyTwoDistinctAlphabetCharacters) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string s = util::random_string();
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), 32u) << s;
    EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(QueryFields, TextsAndLists) {
  struct Case {
    std::string text, items;
  } cases[] = {
      {"close, open ,high", "['close'],['open'],['high']"},
      {"a,,b", "['a'],[''],['b']"},
      {"", "['']"},
      {",", "[''],['']"},
      {" \t\r\n\v\fx \f", "['x']"},
      {"\xb3\xc9\xbd\xbb", "['\xb3\xc9\xbd\xbb']"},
      // a name cannot leave its literal
      {"x'];Kill();['", "['x\\'];Kill();[\\'']"},
      {"a\\", "['a\\\\']"},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryFieldsFromText(c.text), c.items) << c.text;
  EXPECT_EQ(JoinFieldItems({"close", " open"}), "['close'],[' open']");
  EXPECT_EQ(JoinFieldItems({}), "");
}

TEST(QueryFields, DefaultsAndTables) {
  const std::string day =
      " [\"StockID\"], [\"StockName\"], [\"date\"], [\"price\"], [\"open\"], [\"close\"], [\"high\"], [\"low\"], "
      "[\"vol\"], [\"amount\"], [\"cjbs\"], [\"yclose\"], [\"syl1\"], [\"syl2\"] ";
  ASSERT_EQ(day.size(), 152u);
  for (const char* cycle : {"日线", "周线", "月线", "季线", "半年线", "年线"}) {
    EXPECT_EQ(QueryFieldList("", cycle), day) << cycle;
    EXPECT_EQ(QueryFieldList("['close']", cycle), "['close']") << cycle;
    EXPECT_STREQ(QueryTable(cycle), "markettable");
  }
  for (const char* cycle : {"1分钟线", "成交明细", "", "日"}) EXPECT_EQ(QueryFieldList("", cycle), "*") << cycle;
  EXPECT_STREQ(QueryTable("成交明细"), "tradetable");
  EXPECT_STREQ(QueryTable("5分钟线"), "markettable");
}

TEST(QueryFunction, Template) {
  EXPECT_EQ(QueryFunction("", "", "").size(), 112u - 6u);
  EXPECT_EQ(QueryFunction("query_X", " * ", "tradetable"),
            "\n\t\tfunction query_X(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select  *  from tradetable datekey "
            "begT to endT of stks end;\n\t\tend;\n\t");
}

}  // namespace
