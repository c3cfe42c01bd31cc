// Password scramble and debug digest against a Python model and hashlib's MD5
// (tests/tools/gen_password_vectors.py), plus the cases worth naming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/text/password.h"
#include "runtime/base/alloc.h"
#include "support/bytes.h"
#include "support/taken.h"
#include "support/test_data.h"

namespace {

using zoltest::HexField;
using zoltest::Take;

// Checks the password scramble, its plain and prefixed hex forms and the debug digest. Literal
// cases come first, then rows of a fixture file whose kind field picks the function under test.
// Several results are also fed back through the matching decoder, so a change to one side alone
// shows up.
TEST(Password, NamedCases) {
  EXPECT_EQ(EncodePassword("abc"), "\x01\x03\x60");
  EXPECT_EQ(Take(ZOL_EPH("abc")), "010360");
  EXPECT_EQ(Take(ZOL_EPHE("abc")), "_ENCODE_010360");
  EXPECT_EQ(Take(ZOL_DPH("010360")), "abc");
  EXPECT_EQ(Take(ZOL_DPHE("_ENCODE_010360")), "abc");
  EXPECT_EQ(Take(ZOL_DPHE("plain text")), "plain text");
  EXPECT_EQ(Take(ZOL_DPHE("_ENCODE")), "_ENCODE");
  bool flag = false;
  EXPECT_EQ(DecodePasswordHexEx2("_ENCODE_", &flag), "");
  EXPECT_TRUE(flag);
  // The flag is still true from the call above, so the false below shows that a text without the
  // prefix clears it.
  EXPECT_EQ(DecodePasswordHexEx2("_encode_0103", &flag), "_encode_0103");  // the prefix is case-sensitive
  EXPECT_FALSE(flag);
  EXPECT_EQ(DecodePasswordHex("420"), "\x42");  // the odd last digit is ignored
  EXPECT_EQ(Take(ZOL_EPH("Z")), "5A");          // one byte is not scrambled
  EXPECT_EQ(Take(ZOL_EPH("")), "");
  EXPECT_EQ(ZOL_EPH(nullptr), nullptr);
  EXPECT_EQ(ZOL_DPHE(nullptr), nullptr);
  // The explicit length keeps the leading zero byte, where a C string would end.
  EXPECT_EQ(DecodePassword(EncodePassword(std::string("\0\xFF\x80z", 4))), std::string("\0\xFF\x80z", 4));
}

TEST(Password, MatchesPythonModel) {
  std::ifstream in(zoltest::DataPath("password_vectors.txt"));
  ASSERT_TRUE(in);
  std::string kind, a, b;
  int seen = 0;
  while (in >> kind >> a >> b) {
    ++seen;
    const std::string x = HexField(a);
    if (kind == "E") {
      const std::string hex = HexField(b);
      EXPECT_EQ(Take(ZOL_EPH(x.c_str())), hex) << a;
      EXPECT_EQ(Take(ZOL_EPHE(x.c_str())), "_ENCODE_" + hex) << a;
      EXPECT_EQ(Take(ZOL_DPHE(("_ENCODE_" + hex).c_str())), x) << a;
    } else if (kind == "D") {
      EXPECT_EQ(DecodePasswordHex(x), HexField(b)) << a;
    } else {
      char out[33];
      // No zero byte is left in the buffer, so the terminator after the 32 digits must come from
      // the call.
      std::memset(out, 'Q', sizeof out);
      ZOL_EncodeDebugPasswordHex(x.c_str(), out);
      EXPECT_EQ(std::string(out), b) << a;
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
