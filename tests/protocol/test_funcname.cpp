// Called-function name of an execution request: the scanner against Python's
// re on random bodies (tests/tools/gen_funcname_vectors.py), the cases worth
// naming, bodies far beyond what a backtracking engine survives, and the three
// decoding functions with their hand-out rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol/codec.h"
#include "protocol/funcname.h"
#include "runtime/base/alloc.h"
#include "runtime/value/lobject.h"
#include "runtime/value/lstate.h"
#include "runtime/value/release.h"
#include "runtime/value/stream/stream.h"
#include "support/bytes.h"
#include "support/test_data.h"

namespace {

using zoltest::HexField;

// Passes pointer and length, so a body holding NUL bytes reaches the scanner whole instead of
// ending at the first one.
std::string Name(const std::string& body) { return CalledFunctionName(body.data(), body.size()); }

// The matched text comes back as it stands: "RETURN  Foo (x)" gives "Foo " with its trailing
// blank, and a name may run across semicolons and newlines up to the next parenthesis. An empty
// name still counts as a match, so "return (1)" gives "" while a body without a match gives
// "Unknown".
TEST(CalledFunctionName, NamedCases) {
  struct Case {
    std::string body, name;
  } cases[] = {
      {"a:=1; return MyFunc(1,2);", "MyFunc"},
      {"RETURN  Foo (x)", "Foo "},
      {"return user(abc).Calc(1)", "user(abc).Calc"},
      {"Return\tUSER(a(b).F(", "USER(a(b).F"},
      {"no keyword here", "Unknown"},
      {"returned f(1)", "Unknown"},
      {"xreturn f(1)", "Unknown"},
      {"_return f(1)", "Unknown"},
      {"\xB0return f(1)", "f"},  // a high byte is no word character
      {"return f", "Unknown"},   // no parenthesis after
      {"return (1)", ""},
      {"return user(a) .F(1)", "user"},  // not qualified: the plain form stops at the first parenthesis
      {"return user(a).F; return user(b).G(", "user(a).F; return user"},
      {"return g(1); return user(b).G(2)", "user(b).G"},  // the qualified form wins wherever it is
      {"return x\nreturn y(", "x\nreturn y"},
      {"return", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(c.body), c.name) << c.body;
  EXPECT_EQ(CalledFunctionName(nullptr, 0), "Unknown");
}

TEST(CalledFunctionName, MatchesPythonRe) {
  std::ifstream in(zoltest::DataPath("protocol/funcname_vectors.txt"));
  ASSERT_TRUE(in);
  std::string tag, body, name;
  int seen = 0;
  // Body and name are stored as hex, so blanks and newlines inside them cannot split the fields
  // that >> reads.
  while (in >> tag >> body >> name) {
    EXPECT_EQ(Name(HexField(body)), HexField(name)) << body;
    ++seen;
  }
  // A file without one complete record would skip the loop and pass with nothing compared.
  EXPECT_GT(seen, 0);
}

TEST(CalledFunctionName, LongBodiesAreLinear) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Name("return " + std::string(1 << 20, 'x')), "Unknown");
  std::string big = "return " + std::string(1 << 20, 'y') + "(";
  EXPECT_EQ(Name(big).size(), size_t(1) << 20);
  // Many qualified starts that all fail late.
  std::string many;
  // Each start looks for a closing parenthesis that comes only at the very end. Searching anew
  // from each of the 100000 starts, 12 bytes apart, would take about 100000 x 600000 = 6e10 steps.
  for (int i = 0; i < 100000; ++i) many += "return user(";
  many += ")";
  EXPECT_EQ(Name(many), "user");  // the plain form
  many += ".f(";
  // The added ".f(" completes the qualified form for the first start, so the name begins there and
  // swallows the later ones.
  EXPECT_EQ(Name(many).substr(0, 12), "user(return ");
  std::string blanks = "return" + std::string(1 << 20, ' ') + "user(x).f(";
  EXPECT_EQ(Name(blanks), "user(x).f");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // One bound for all the scans above together; it tells linear from quadratic work and is no
  // speed target.
  EXPECT_LT(ms, 5000);
}

class ExecuteFunctionName : public ::testing::Test {
 protected:
  void SetUp() override { L = ZOL_GetGlobalL(); }
  ZOL_State* L = nullptr;
};

TEST_F(ExecuteFunctionName, FromRequestAndPayload) {
  TObject* r = c_zolCreateExecuteFuncObjEx(L, "x:=2; return user(me).Calc(x);");
  c_zolAddExecuteFuncSysParam_SZSTREx(L, r, "StockID", "SH600000");
  char *name = nullptr, *body = nullptr, *settings = nullptr;
  // On 1 the three pointers are blocks that the caller owns and releases with ZOL_Free.
  ASSERT_EQ(c_zolDecodeProtocolExecuteFunctionNameFromObjEx(r, name, body, settings), 1);
  EXPECT_STREQ(name, "user(me).Calc");
  EXPECT_STREQ(body, "x:=2; return user(me).Calc(x);");
  ASSERT_NE(settings, nullptr);
  EXPECT_NE(std::strstr(settings, "StockID"), nullptr) << settings;
  EXPECT_NE(std::strstr(settings, "SH600000"), nullptr) << settings;
  EXPECT_NE(std::strstr(settings, "@FindRule@"), nullptr) << settings;
  // Copied before the block is freed, to compare with the settings decoded from the payload below.
  const std::string firstSettings = settings;
  for (char* p : {name, body, settings}) ZOL_Free(p);

  TStream* s = ZOL_ObjToStrm(L, r, 0, -1);
  ASSERT_NE(s, nullptr);
  // Cleared, so an output the next call fails to set shows up as null and not as a block freed
  // above.
  name = body = settings = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolExecuteFunctionNameEx(s->data, static_cast<int>(s->size), name, body, settings), 1);
  EXPECT_STREQ(name, "user(me).Calc");
  EXPECT_EQ(firstSettings, settings);
  for (char* p : {name, body, settings}) ZOL_Free(p);
  name = body = nullptr;
  ASSERT_EQ(c_zolDecodeProtocolExecuteFunctionName(s->data, static_cast<int>(s->size), name, body), 1);
  EXPECT_STREQ(body, "x:=2; return user(me).Calc(x);");
  ZOL_Free(name);
  ZOL_Free(body);
  // A damaged payload reads as no value.
  for (uint64_t cut : {uint64_t(0), uint64_t(1), s->size / 2, s->size - 1}) {
    // The address 0x1 is a marker that is compared but not dereferenced. It must survive a refused
    // decode, which therefore leaves the caller nothing to free.
    char* untouched = reinterpret_cast<char*>(0x1);
    char *b = untouched, *st = untouched, *n = untouched;
    EXPECT_EQ(c_zolDecodeProtocolExecuteFunctionNameEx(s->data, static_cast<int>(cut), n, b, st), 0) << cut;
    EXPECT_EQ(n, untouched);
    EXPECT_EQ(b, untouched);
    EXPECT_EQ(st, untouched);
  }
  ZOL_DelStrm(s);
  ZOL_FreeObj(L, r);
}

TEST_F(ExecuteFunctionName, BodyThatIsNoStringGivesZero) {
  TObject* r = c_zolCreateExecuteFuncObjEx(L, "return f(1)");
  // Replaces the string under "body" with an integer in a request that is otherwise well formed,
  // so the type of that one entry causes the refusal.
  ZOL_SetInt(L, ZOL_HashSetItemSZString(L, r, "body"), 5);
  char* untouched = reinterpret_cast<char*>(0x1);
  char *name = untouched, *body = untouched, *settings = untouched;
  EXPECT_EQ(c_zolDecodeProtocolExecuteFunctionNameFromObjEx(r, name, body, settings), 0);
  EXPECT_EQ(name, untouched);
  EXPECT_EQ(c_zolDecodeProtocolExecuteFunctionNameFromObjEx(nullptr, name, body, settings), 0);
  ZOL_FreeObj(L, r);
}

}  // namespace
