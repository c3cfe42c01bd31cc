// Password scramble and the debug-password digest.
#include "runtime/text/password.h"

#include <cstdint>
#include <cstring>
#include <string.h>
#include <vector>

#include "runtime/text/md5.h"
#include "runtime/text/int_format.h"
#include "runtime/text/number_parse.h"
#include "runtime/base/alloc.h"

namespace {

const char kPrefix[] = "_ENCODE_";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

// Mixed into the debug digest; public, the same in every build that must accept
// the same digests.
const char kDebugSalt[] = "ZolDebug#2024";
static_assert(sizeof kDebugSalt - 1 == 13, "the digest mixes in 13 characters");

char* Dup(const std::string& s) { return ZOL_DupStringEx(s.data(), s.size()); }

}  // namespace

// Each byte is XORed with the already scrambled byte before it, so b[i] ends as the XOR of plain
// bytes 0 to i; the last byte is then folded into b[0]. "AB" (41 42) becomes 41 03, then 42 03.
std::string EncodePassword(const std::string& plain) {
  std::string b = plain;
  const size_t n = b.size();
  // A single byte would be XORed with itself and lost as 0, so texts under two bytes pass
  // unchanged in both directions.
  if (n < 2) return b;
  for (size_t i = 1; i < n; ++i) b[i] = static_cast<char>(b[i] ^ b[i - 1]);
  b[0] = static_cast<char>(b[0] ^ b[n - 1]);
  return b;
}

std::string DecodePassword(const std::string& scrambled) {
  std::string b = scrambled;
  const size_t n = b.size();
  if (n < 2) return b;
  // The encoder's steps in reverse: b[0] is restored first, while b[n - 1] is still scrambled, and
  // the loop runs from the end because each byte needs its predecessor as the encoder's loop left
  // it.
  b[0] = static_cast<char>(b[0] ^ b[n - 1]);
  for (size_t i = n - 1; i >= 1; --i) b[i] = static_cast<char>(b[i] ^ b[i - 1]);
  return b;
}

std::string EncodePasswordHex(const std::string& plain) {
  const std::string s = EncodePassword(plain);
  std::string hex;
  hex.reserve(2 * s.size());
  char buf[16];
  // Unsigned, so a byte such as 0x9C is passed on as 156 and not as a sign-extended negative
  // number.
  for (unsigned char c : s) {
    Vq_IntToHex(c, buf, 2);
    hex += buf;
  }
  return hex;
}

std::string DecodePasswordHex(const std::string& hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    uint32_t v = 0;
    Vq_HexToInt(hex.data() + i, 2, &v);  // on a bad pair v keeps what was read before it
    bytes += static_cast<char>(v);
  }
  return DecodePassword(bytes);
}

std::string EncodePasswordHexEx(const std::string& plain) { return kPrefix + EncodePasswordHex(plain); }

std::string DecodePasswordHexEx2(const std::string& text, bool* flag) {
  // The prefix alone counts as marked and decodes to an empty password.
  const bool marked = text.size() > 7 && text.compare(0, kPrefixLen, kPrefix) == 0;
  if (flag) *flag = marked;
  return marked ? DecodePasswordHex(text.substr(kPrefixLen)) : text;
}

std::string DecodePasswordHexEx(const std::string& text) { return DecodePasswordHexEx2(text, nullptr); }

char* ZOL_EPH(const char* text) { return text ? Dup(EncodePasswordHex(text)) : nullptr; }
char* ZOL_EPHE(const char* text) { return text ? Dup(EncodePasswordHexEx(text)) : nullptr; }
char* ZOL_DPH(const char* text) { return text ? Dup(DecodePasswordHex(text)) : nullptr; }
char* ZOL_DPHE(const char* text) { return text ? Dup(DecodePasswordHexEx(text)) : nullptr; }

void ZOL_EncodeDebugPasswordHex(const char* text, char* out) {
  if (!out) return;
  const size_t n = text ? std::strlen(text) : 0;
  // Sized once for both parts: growing the vector would leave a copy of the password in a freed
  // block that the final wipe does not reach. A null text gives the digest of the fixed characters
  // alone.
  std::vector<char> mixed(sizeof kDebugSalt - 1 + n);
  std::memcpy(mixed.data(), kDebugSalt, sizeof kDebugSalt - 1);
  if (n) std::memcpy(mixed.data() + sizeof kDebugSalt - 1, text, n);
  ZOL_Md5(mixed.data(), mixed.size(), out);
  explicit_bzero(mixed.data(), mixed.size());  // the password does not stay in freed memory
}
