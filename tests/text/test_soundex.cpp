// Soundex: codes and both packings against a Python model written from the
// rules (fixture from tests/tools/gen_edit_vectors.py), round trips of the
// packings, and the documented cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/text/soundex.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/taken.h"
#include "support/test_data.h"
#include "support/text_args.h"

namespace {

using zoltest::HexField;
using zoltest::Take;
using zoltest::Widen;

// Checks Soundex codes, their packing into numbers and the comparisons built on them, for byte and
// UTF-16 text. Fixture rows run one word through the code and both packings, and literal cases
// then pin padding, length limits and ordering. Random words are finally packed and unpacked, and
// must give the same code as the direct call.
TEST(Soundex, MatchesPythonModel) {
  std::ifstream in(zoltest::DataPath("edit_vectors.txt"));
  std::string line;
  size_t seen = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag, word, code;
    int n = 0;
    long packed = 0, word16 = 0;
    ss >> tag >> word >> n >> code >> packed >> word16;
    // The tag is read first, so a row of another kind is skipped even when its later fields do not
    // parse as numbers.
    if (tag != "SDX") continue;
    ++seen;
    const std::string w = HexField(word), want = HexField(code);
    const std::u16string ww = Widen(w);
    SCOPED_TRACE(line);
    EXPECT_EQ(want, Take(Vq_Soundex(w.c_str(), n)));
    EXPECT_EQ(want, Take(Vq_SoundexW(ww.c_str(), n)));
    EXPECT_EQ(packed, Vq_SoundexInt(w.c_str(), n));
    EXPECT_EQ(packed, Vq_SoundexIntW(ww.c_str(), n));
    EXPECT_EQ(word16, Vq_SoundexWord(w.c_str()));
    EXPECT_EQ(word16, Vq_SoundexWordW(ww.c_str()));
  }
  EXPECT_GT(seen, 0u) << "fixture missing";
}

TEST(Soundex, DocumentedCases) {
  EXPECT_EQ("R163", Take(Vq_Soundex("Robert", 4)));
  EXPECT_EQ("R163", Take(Vq_Soundex("Rupert", 4)));
  // m gives 5, c and z share one 2, and the vowel a lets k give a second 2.
  EXPECT_EQ("T522", Take(Vq_Soundex("Tymczak", 4)));
  EXPECT_EQ("0000", Take(Vq_Soundex("", 4)));
  EXPECT_EQ("0000", Take(Vq_Soundex(nullptr, 4)));
  EXPECT_EQ("", Take(Vq_Soundex("", 0)));
  EXPECT_EQ("", Take(Vq_Soundex("", 1025)));
  EXPECT_EQ("", Take(Vq_Soundex("ab", 1027)));
  // 1 + 1024 is not below 1025, so the code is still padded in full; one more place gives the
  // empty string.
  EXPECT_EQ(std::string("A") + std::string(1024, '0'), Take(Vq_Soundex("a", 1025)));
  EXPECT_EQ("", Take(Vq_Soundex("a", 1026)));  // length + 1024 below n
  EXPECT_EQ("A261", Take(Vq_Soundex("Ashcraft", 4)));
  EXPECT_EQ("R", Take(Vq_Soundex("robert", 1)));
  EXPECT_EQ("R163", Take(Vq_Soundex("robert", 0)));  // no limit, no padding
  // The packed R163: R is 17 counted from A, 17 * 26 + 1 = 443, 443 * 7 + 6 = 3107, 3107 * 7 + 3 =
  // 21752.
  EXPECT_EQ(21752, Vq_SoundexWord("Robert"));
  EXPECT_EQ("R163", Take(Vq_DecodeSoundexWord(21752)));
  EXPECT_EQ("R163", Take(Vq_DecodeSoundexWordW(21752)));
  EXPECT_TRUE(Vq_AnsiResemblesText("Smith", "Smyth"));
  EXPECT_TRUE(Vq_AnsiResemblesTextW(u"Smith", u"Smyth"));
  EXPECT_TRUE(Vq_SoundexProc("Robert", "Rupert"));
  EXPECT_TRUE(Vq_SoundexProcW(u"Robert", u"Rupert"));
  // Rubin codes as R150 and Robert as R163: they differ at four places but share R1 at two.
  EXPECT_FALSE(Vq_SoundexSimilar("Robert", "Rubin", 4));
  EXPECT_TRUE(Vq_SoundexSimilarW(u"Robert", u"Rubin", 2));
  EXPECT_EQ(0, Vq_SoundexCompare("Robert", "Rupert", 4));
  EXPECT_LT(Vq_SoundexCompare("Robert", "Tymczak", 4), 0);
  EXPECT_GT(Vq_SoundexCompareW(u"Tymczak", u"Robert", 4), 0);
  EXPECT_LT(Vq_SoundexCompare("Rob", "Robert", 0), 0);  // R1 against R163: the longer is greater
  // Length taken as an unsigned byte; outside 1..8 the packing is 0.
  EXPECT_EQ(Vq_SoundexInt("Robert", 4), Vq_SoundexInt("Robert", 260));
  EXPECT_EQ(0, Vq_SoundexInt("Robert", 9));
  EXPECT_EQ(0, Vq_SoundexInt("Robert", 0));
  // The letter's number times 9 plus the length: 19 * 9 + 1 = 172.
  EXPECT_EQ(('T' - 'A') * 9 + 1, Vq_SoundexInt("tymczak", 1));
}

TEST(Soundex, IntAndWordRoundTrip) {
  // The fixed seed and plain remainders give the same words on every run.
  std::mt19937 g(2110);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int it = 0; it < 2000; ++it) {
    std::string w;
    for (int i = 1 + static_cast<int>(g() % 12); i > 0; --i) w += letters[g() % letters.size()];
    for (int n = 1; n <= 8; ++n) {
      const std::string code = Take(Vq_Soundex(w.c_str(), n));
      const int32_t x = Vq_SoundexInt(w.c_str(), n);
      // The decoder gets no length: the packed number carries it, so zeros used as padding come
      // back too.
      EXPECT_EQ(code, Take(Vq_DecodeSoundexInt(x))) << w << " " << n;
      EXPECT_EQ(code, Take(Vq_DecodeSoundexIntW(x))) << w << " " << n;
    }
    EXPECT_EQ(Take(Vq_Soundex(w.c_str(), 4)), Take(Vq_DecodeSoundexWord(Vq_SoundexWord(w.c_str())))) << w;
  }
  // Lengths 1 and 2 keep their letter and digit.
  EXPECT_EQ("T", Take(Vq_DecodeSoundexInt(Vq_SoundexInt("Tymczak", 1))));
  EXPECT_EQ("T5", Take(Vq_DecodeSoundexInt(Vq_SoundexInt("Tymczak", 2))));
  // Any first byte packs without overflow.
  EXPECT_NE(0, Vq_SoundexInt("\xFF\xFF\xFF", 8));
  EXPECT_NE(0, Vq_SoundexIntW(u"\uFFFFbcdfg", 8));
}

}  // namespace
