// HZ decoding and the UTF-8 tests against Python models of their defining
// loops (tests/tools/gen_textcheck_vectors.py), plus the cases worth naming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/text/textcheck.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/test_data.h"

namespace {

using zoltest::HexField;

std::ifstream OpenVectors() { return std::ifstream(zoltest::DataPath("textcheck_vectors.txt")); }

std::string VqUnHZ(const char* s) {
  char* p = Vq_UnHZCode(s);
  std::string r = p ? p : "<null>";
  ZOL_Free(p);
  return r;
}

TEST(UnHZCode, NamedCases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x~{0A~}y", "x\xB0\xC1y"},
      {"no blocks", "no blocks"},
      {"~}a~{b~}", "~}a~{b~}"},                // "~}" first: nothing decoded
      {"~{ab", "~{ab"},                        // never closed
      {"~{a~}b~}c~{d~}", "\xE1\x62~}c~{d~}"},  // a "~}" before the next "~{" ends decoding
      {"~{a~}~{b~}", "\xE1\xE2"},
      {"~{a\xB0z~}", "\xE1\xFA"},  // high inner bytes dropped
      {"~~{~}{x~}", "\xF8"},       // an empty block joins '~' and '{' into a new opener
      {"~{~~}", "\xFE"},
      {"a~\nb", "a~\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnHZCode(c.in), c.out) << c.in;
    EXPECT_EQ(VqUnHZ(c.in.c_str()), c.out) << c.in;
  }
  EXPECT_EQ(Vq_UnHZCode(nullptr), nullptr);
}

TEST(UnHZCode, MatchesRescanningModel) {
  auto in = OpenVectors();
  ASSERT_TRUE(in) << "textcheck_vectors.txt";
  std::string kind, a, b;
  int seen = 0;
  while (in >> kind >> a) {
    if (kind != "HZ") {
      std::getline(in, b);
      continue;
    }
    in >> b;
    ++seen;
    EXPECT_EQ(UnHZCode(HexField(a)), HexField(b)) << a;
  }
  EXPECT_GT(seen, 0);
}

TEST(UnHZCode, LinearOnManyBlocks) {
  // Hundreds of thousands of blocks: a rescan per block would take minutes.
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<p>~{0A~}</p>";
  page += "~}~{tail~}";
  const auto t0 = std::chrono::steady_clock::now();
  const std::string r = UnHZCode(page);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(r.size(), 200000u * 9 + 10);
  EXPECT_EQ(r.substr(0, 9), "<p>\xB0\xC1</p>");
  EXPECT_EQ(r.substr(r.size() - 10), "~}~{tail~}");
  EXPECT_LT(ms.count(), 5000);
}

TEST(Utf8Checks, NamedCases) {
  EXPECT_FALSE(Vq_IsUTF8("plain ascii"));  // good is 0
  EXPECT_FALSE(Vq_IsUTF8(nullptr));
  EXPECT_TRUE(Vq_IsUTF8("\xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_FALSE(Vq_IsUTF8("\xD6\xD0\xCE\xC4"));  // GBK
  EXPECT_EQ(ZOL_StrCheckType("plain ascii"), 2);
  EXPECT_EQ(ZOL_StrCheckType(""), 0);
  EXPECT_EQ(ZOL_StrCheckType(nullptr), 0);
  EXPECT_EQ(ZOL_StrCheckType("ab\xC3"), 0);
  EXPECT_EQ(ZOL_StrCheckType("\xC3\xA9"), 1);
  EXPECT_EQ(ZOL_StrCheckType("\xFC\x80\x80\x80\x80\x80"), 1);  // six-byte form accepted
  EXPECT_EQ(ZOL_StrCheckType("\x80"), 0);
  size_t good = 7, total = 7;
  EXPECT_EQ(ErrorCountUTF8("\xC3", 1, &good, &total), 0.0);  // the byte past the end reads as 0
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(ErrorCountUTF8("abc", 3, &good, &total), 1.0);
  EXPECT_EQ(total, 0u);
}

TEST(Utf8Checks, MatchPythonModels) {
  auto in = OpenVectors();
  ASSERT_TRUE(in);
  std::string kind, a, rest;
  int seen = 0;
  while (in >> kind >> a) {
    if (kind != "U8") {
      std::getline(in, rest);
      continue;
    }
    size_t g, t;
    int type, is8;
    in >> g >> t >> type >> is8;
    ++seen;
    const std::string s = HexField(a);
    size_t good = 0, total = 0;
    ErrorCountUTF8(s.data(), s.size(), &good, &total);
    EXPECT_EQ(good, g) << a;
    EXPECT_EQ(total, t) << a;
    EXPECT_EQ(ZOL_StrCheckType(s.c_str()), type) << a;
    EXPECT_EQ(Vq_IsUTF8(s.c_str()), is8 == 1) << a;
  }
  EXPECT_GT(seen, 0);
}

TEST(Utf8Checks, FourByteSequencesAsPythonsCodecJudgesThem) {
  // A text Python's codec decodes has every high byte good; any other has one bad at least.
  auto in = OpenVectors();
  ASSERT_TRUE(in);
  std::string kind, a, rest;
  int valid = 0, invalid = 0;
  while (in >> kind >> a) {
    if (kind != "U8C") {
      std::getline(in, rest);
      continue;
    }
    int ok;
    size_t high;
    in >> ok >> high;
    const std::string s = HexField(a);
    size_t good = 0, total = 0;
    ErrorCountUTF8(s.data(), s.size(), &good, &total);
    EXPECT_EQ(total, high) << a;
    if (ok) {
      ++valid;
      EXPECT_EQ(good, high) << a;
      EXPECT_TRUE(Vq_IsUTF8(s.c_str())) << a;
    } else {
      ++invalid;
      EXPECT_LT(good, total) << a;
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace
