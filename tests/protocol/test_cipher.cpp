// Ciphers of the payload conversion: own AES, big integer, own RSA, and the
// OpenSSL wrappers. OpenSSL's EVP and Python integers are the oracles.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "protocol/bigint.h"
#include "protocol/convert.h"
#include "protocol/openssl_cipher.h"
#include "protocol/rijndael.h"
#include "protocol/rsa.h"
#include "support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zoltest::RandomBytes;

// EVP reference: one-shot cipher with the given padding; false when OpenSSL
// refuses the input (a padded decryption whose padding is bad).
bool EvpTry(const EVP_CIPHER* c, bool enc, const Bytes& key, const Bytes& in, bool pad, Bytes& out,
            const uint8_t* iv = nullptr) {
  // Stands in when the caller gives no vector, matching the own cipher, whose calls without a
  // vector also start from zero.
  static const uint8_t zero[16] = {0};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv ? iv : zero, enc ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // Padding can add up to one block, so 32 spare bytes hold whatever the update and final calls
  // write; the true size is set at the end.
  out.assign(in.size() + 32, 0);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())), 1);
  // The final call is where bad padding shows, so its result is returned instead of being expected
  // to succeed. On refusal out becomes empty, though the update call has already written bytes
  // into it.
  const bool ok = EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? size_t(n + m) : 0);
  return ok;
}

// For inputs that must succeed: a refusal fails the running test and yields an empty result. Use
// EvpTry where a refusal is a valid answer.
Bytes Evp(const EVP_CIPHER* c, bool enc, const Bytes& key, const Bytes& in, bool pad, const uint8_t* iv = nullptr) {
  Bytes out;
  EXPECT_TRUE(EvpTry(c, enc, key, in, pad, out, iv));
  return out;
}

// Any length other than 16 or 24 selects AES-256, here and in the two functions below, so callers
// must pass 16, 24 or 32 bytes.
const EVP_CIPHER* Cbc(size_t keyLen) {
  return keyLen == 16 ? EVP_aes_128_cbc() : keyLen == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}
const EVP_CIPHER* Ecb(size_t keyLen) {
  return keyLen == 16 ? EVP_aes_128_ecb() : keyLen == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}
const EVP_CIPHER* Cfb1(size_t keyLen) {
  return keyLen == 16 ? EVP_aes_128_cfb1() : keyLen == 24 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
}

// Cuts the text from its right end into groups of eight digits, one limb each, least significant
// first. "100000000" gives "00000000" for limb 0 and "1" for limb 1, so the length is 2. The limbs
// are written directly and no bound is checked, so the text must fit the limb array.
CBigInt FromHex(const std::string& h) {
  CBigInt x;
  x = 0u;
  size_t limbs = 0;
  for (size_t end = h.size(); end > 0; end = end >= 8 ? end - 8 : 0) {
    size_t start = end >= 8 ? end - 8 : 0;
    x.m_ulValue[limbs++] = uint32_t(std::stoul(h.substr(start, end - start), nullptr, 16));
    if (start == 0) break;
  }
  x.m_nLength = uint32_t(limbs);
  // Leading zero digits in the text would leave zero limbs at the top, which must not count in the
  // length.
  x.Normalize();
  return x;
}

// Prints the top limb without leading zeros and pads each lower one to eight digits, so limbs {0,
// 1} give "100000000". The result compares as text with the vector file, so a wrong length shows
// as well as a wrong value.
std::string ToHex(const CBigInt& x) {
  std::string s;
  char buf[16];
  for (int i = int(x.m_nLength) - 1; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, i == int(x.m_nLength) - 1 ? "%x" : "%08x", x.m_ulValue[i]);
    s += buf;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- own AES

TEST(OwnAes, Fips197Vectors) {
  // The first three share one plaintext and vary the key length over 16, 24 and 32 bytes; the
  // fourth uses another 16-byte key and text.
  struct V {
    const char *key, *pt, *ct;
  } vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& v : vectors) {
    Bytes key = zoltest::HexToBytes(v.key), pt = zoltest::HexToBytes(v.pt), ct = zoltest::HexToBytes(v.ct), out(16);
    // Two objects are needed because init fixes the direction; using one the other way is refused,
    // as InterfaceResults checks.
    Rijndael e, d;
    ASSERT_EQ(e.init(Rijndael::ECB, Rijndael::Encrypt, key.data(), int(key.size())), 0);
    // The block interface counts in bits, both for the length passed and for the result, so one
    // block is 128. The padded calls elsewhere count in bytes.
    EXPECT_EQ(e.blockEncrypt(pt.data(), 128, out.data()), 128);
    EXPECT_EQ(out, ct) << v.key;
    ASSERT_EQ(d.init(Rijndael::ECB, Rijndael::Decrypt, key.data(), int(key.size())), 0);
    EXPECT_EQ(d.blockDecrypt(ct.data(), 128, out.data()), 128);
    EXPECT_EQ(out, pt) << v.key;
  }
}

TEST(OwnAes, MatchesOpenSslInEveryModeAndKeySize) {
  // A fixed seed starts the generator in the same state on every run, so a failure can be
  // repeated.
  std::mt19937 g(7);
  for (size_t keyLen : {16u, 24u, 32u}) {
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 4096u, 10007u}) {
      Bytes key = RandomBytes(keyLen, g), in = RandomBytes(len, g);
      // Padded CBC with a zero vector is CBC with PKCS #7 padding.
      Bytes out(len + 16);
      int n = vq_Encrypt(key.data(), int(keyLen), in.data(), int(len), out.data());
      if (len == 0) {
        // Empty input yields no output at all, whereas PKCS #7 would produce one full block of
        // padding. That is why this length is not compared with EVP.
        EXPECT_EQ(n, 0);
        continue;
      }
      // The padding is at least one byte, so whole blocks grow by one more: 15 bytes give 16, 16
      // give 32 and 17 give 32.
      ASSERT_EQ(n, int(16 * (len / 16 + 1)));
      out.resize(size_t(n));
      EXPECT_EQ(out, Evp(Cbc(keyLen), true, key, in, true)) << keyLen << "/" << len;
      Bytes back(out.size());
      ASSERT_EQ(vq_Decrypt(key.data(), int(keyLen), out.data(), n, back.data()), int(len));
      back.resize(len);
      EXPECT_EQ(back, in);

      // Whole blocks: ECB, CBC and CFB1 through the block interface.
      Bytes whole(in.begin(), in.begin() + (len / 16) * 16);
      // Lengths 1 and 15 hold no whole block, so there is nothing for the raw modes to encipher.
      if (whole.empty()) continue;
      const int bits = int(whole.size() * 8);
      uint8_t iv[16];
      for (auto& b : iv) b = uint8_t(g());
      // Pairs each own mode with its EVP counterpart. ECB takes no vector; the null makes Evp pass
      // its zero block, which ECB ignores.
      struct M {
        int mode;
        const EVP_CIPHER* c;
        const uint8_t* iv;
      } modes[] = {
          {Rijndael::ECB, Ecb(keyLen), nullptr},
          {Rijndael::CBC, Cbc(keyLen), iv},
          {Rijndael::CFB1, Cfb1(keyLen), iv},
      };
      for (const auto& m : modes) {
        Rijndael e, d;
        ASSERT_EQ(e.init(m.mode, Rijndael::Encrypt, key.data(), int(keyLen), m.iv), 0);
        ASSERT_EQ(d.init(m.mode, Rijndael::Decrypt, key.data(), int(keyLen), m.iv), 0);
        Bytes c(whole.size()), p(whole.size());
        ASSERT_EQ(e.blockEncrypt(whole.data(), bits, c.data()), bits);
        // Padding is off on the EVP side because the block interface adds none; both outputs have
        // the length of the input.
        EXPECT_EQ(c, Evp(m.c, true, key, whole, false, m.iv)) << "mode " << m.mode << " key " << keyLen;
        ASSERT_EQ(d.blockDecrypt(c.data(), bits, p.data()), bits);
        EXPECT_EQ(p, whole) << "mode " << m.mode;
        // The vector is not advanced: a second call gives the same output.
        Bytes c2(whole.size());
        e.blockEncrypt(whole.data(), bits, c2.data());
        EXPECT_EQ(c2, c);
      }
    }
  }
}

TEST(OwnAes, InterfaceResults) {
  uint8_t key[32] = {1, 2, 3}, in[32] = {0}, out[64];
  Rijndael r;
  // 16 bytes gain a whole block of sixteen 16s.
  ASSERT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, key, 32), 0);
  ASSERT_EQ(r.padEncrypt(in, 16, out), 32);
  Rijndael d;
  ASSERT_EQ(d.init(Rijndael::CBC, Rijndael::Decrypt, key, 32), 0);
  uint8_t raw[32];
  // Deciphering raw leaves the padding in the output, where padDecrypt would check it and leave it
  // out of the length.
  ASSERT_EQ(d.blockDecrypt(out, 256, raw), 256);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(raw[i], 16);
  // Empty or null input gives 0, not a negative code, so a caller must not take 0 for produced
  // output.
  EXPECT_EQ(r.padEncrypt(in, 0, out), 0);
  EXPECT_EQ(r.padEncrypt(nullptr, 16, out), 0);
  // 20 bytes are not a whole number of blocks, which is reported with the same code as bad
  // padding.
  EXPECT_EQ(d.padDecrypt(out, 20, raw), Rijndael::RIJNDAEL_CORRUPTED_DATA);

  // A block whose last plain byte is 17: bad padding.
  Rijndael e2;
  e2.init(Rijndael::CBC, Rijndael::Encrypt, key, 32);
  uint8_t blk[16] = {0};
  blk[15] = 17;
  uint8_t c[16];
  // Raw encryption lets the test choose the last plain byte. Both objects start from the same
  // default vector, so d recovers exactly this block.
  ASSERT_EQ(e2.blockEncrypt(blk, 128, c), 128);
  EXPECT_EQ(d.padDecrypt(c, 16, raw), Rijndael::RIJNDAEL_CORRUPTED_DATA);
  // Zero is the other side of the valid range 1 to 16 and must be refused too.
  blk[15] = 0;
  e2.blockEncrypt(blk, 128, c);
  EXPECT_EQ(d.padDecrypt(c, 16, raw), Rijndael::RIJNDAEL_CORRUPTED_DATA);

  // init failures leave the object unusable.
  Rijndael bad;
  // Each of these four calls has one bad argument, so each result code can be tied to its cause.
  EXPECT_EQ(bad.init(Rijndael::CBC, Rijndael::Encrypt, key, 20), Rijndael::RIJNDAEL_BAD_KEY);
  EXPECT_EQ(bad.padEncrypt(in, 16, out), Rijndael::RIJNDAEL_NOT_INITIALIZED);
  EXPECT_EQ(bad.init(3, Rijndael::Encrypt, key, 32), Rijndael::RIJNDAEL_UNSUPPORTED_MODE);
  EXPECT_EQ(bad.init(Rijndael::CBC, 2, key, 32), Rijndael::RIJNDAEL_BAD_DIRECTION);
  EXPECT_EQ(bad.init(Rijndael::CBC, Rijndael::Encrypt, nullptr, 32), Rijndael::RIJNDAEL_NULL_KEY);
  // The one-shot function reports a bad key length as not initialized, so its caller cannot tell
  // the cause from the code.
  EXPECT_EQ(vq_Encrypt(key, 20, in, 16, out), Rijndael::RIJNDAEL_NOT_INITIALIZED);

  // Wrong direction.
  EXPECT_EQ(d.padEncrypt(in, 16, out), Rijndael::RIJNDAEL_NOT_INITIALIZED);
  // The codes differ by call: padEncrypt on a decrypting object says not initialized, while
  // blockEncrypt and padDecrypt name the wrong direction.
  EXPECT_EQ(d.blockEncrypt(in, 128, out), Rijndael::RIJNDAEL_BAD_DIRECTION_USE);
  EXPECT_EQ(r.padDecrypt(out, 16, raw), Rijndael::RIJNDAEL_BAD_DIRECTION_USE);
  // A partial block is ignored.
  EXPECT_EQ(r.blockEncrypt(in, 200, out), 128);
  // CFB1 has no padded form.
  Rijndael f;
  f.init(Rijndael::CFB1, Rijndael::Encrypt, key, 32);
  EXPECT_EQ(f.padEncrypt(in, 16, out), Rijndael::RIJNDAEL_UNSUPPORTED_MODE);
}

// A last block whose length byte is valid but one of whose other padding
// bytes differs is refused, as OpenSSL's padded decryption refuses it; a
// damaged byte before the padding is plain data. Directly, and as a code 6
// body (own AES-256-CBC over the prefixed body).
TEST(OwnAes, PaddingIsCheckedByteByByte) {
  std::mt19937 g(52);
  // Each case: the last plain block with the padding pad, the byte at `at`
  // (none when negative) XORed with flip.
  struct Damage {
    int at;
    uint8_t flip;
  };
  // Lists the intact case, then the byte before the padding, then three flips for each padding
  // byte but the last. The last byte stays whole, since changing it would change the claimed
  // length. For pad 3 that is position 12 once and positions 13 and 14 three times each: eight
  // cases with the intact one. Pad 1 has no inner padding byte, and pad 16 has no byte before it
  // in the block.
  auto damages = [](int pad) {
    std::vector<Damage> d{{-1, 0}};
    if (pad < 16) d.push_back({15 - pad, 0xFF});  // the last byte before the padding
    for (int at = 16 - pad; at < 15; ++at)
      for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(pad)})  // pad ^ pad: a zero byte
        d.push_back({at, flip});
    return d;
  };
  // Takes the text by value, so the caller's copy stays intact for the next case. The position
  // counts within the last block: in 48 bytes, at 13 means index 45.
  auto damaged = [](Bytes plain, const Damage& d) {
    if (d.at >= 0) plain[plain.size() - 16 + size_t(d.at)] ^= d.flip;
    return plain;
  };
  for (size_t keyLen : {size_t(16), size_t(32)}) {
    for (int mode : {int(Rijndael::ECB), int(Rijndael::CBC)}) {
      const Bytes key = RandomBytes(keyLen, g);
      const EVP_CIPHER* c = mode == Rijndael::CBC ? Cbc(keyLen) : Ecb(keyLen);
      Rijndael d;
      ASSERT_EQ(d.init(mode, Rijndael::Decrypt, key.data(), int(keyLen)), 0);
      for (int pad = 1; pad <= 16; ++pad) {
        // The random part shrinks as the padding grows, so the text is three blocks in each case;
        // with pad 16 the third block is all padding.
        Bytes plain = RandomBytes(size_t(48 - pad), g);
        plain.insert(plain.end(), size_t(pad), uint8_t(pad));
        for (const Damage& dm : damages(pad)) {
          SCOPED_TRACE(testing::Message() << "key " << keyLen << " mode " << mode << " pad " << pad << " at "
                                          << dm.at << " flip " << int(dm.flip));
          // The padding is already in the text, so EVP must add none; otherwise the damaged bytes
          // would no longer be in the last block.
          const Bytes cipher = Evp(c, true, key, damaged(plain, dm), false);
          Bytes want;
          const bool ok = EvpTry(c, false, key, cipher, true, want);
          // Checks the oracle itself before it judges the own cipher. With pad 3 the damage at 12
          // is data and passes, 13 and 14 are refused, and -1 for the intact case passes as well.
          EXPECT_EQ(ok, dm.at < 16 - pad);
          Bytes got(cipher.size());
          const int n = d.padDecrypt(cipher.data(), int(cipher.size()), got.data());
          if (!ok) {
            EXPECT_EQ(n, Rijndael::RIJNDAEL_CORRUPTED_DATA);
            continue;
          }
          // Damage before the padding must come through in the output, so the comparison is with
          // what EVP recovered, not with the undamaged text.
          ASSERT_EQ(n, int(want.size()));
          got.resize(size_t(n));
          EXPECT_EQ(got, want);
        }
      }
    }
  }

  // Code 6 bodies: prefixed bodies of every length mod 16, so that every
  // padding length occurs.
  const Bytes key = RandomBytes(32, g);
  // Runs one conversion and copies its result out. The call takes data and len by reference, and
  // they are read again afterwards for the result. The copy must come before fn releases r. A null
  // result means refusal and leaves out untouched.
  auto convert = [&key](int code, int encode, const Bytes& in, Bytes& out) {
    void* data = const_cast<uint8_t*>(in.data());
    int len = int(in.size());
    void* fn = nullptr;
    void* r = ConvertDataEx(code, const_cast<uint8_t*>(key.data()), encode, data, len, fn);
    if (!r) return false;
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
    reinterpret_cast<ZOL_FreeFunc>(fn)(r, 0);
    return true;
  };
  // A bit set of the padding lengths met so far: bit pad - 1 stands for length pad, so 0xFFFF
  // means all sixteen.
  int found = 0;
  // The limit of 200 ends the search even if some padding length never turns up; the check after
  // the loop then fails.
  for (size_t size = 1; found != 0xFFFF && size < 200; ++size) {
    const Bytes payload = RandomBytes(size, g);
    Bytes prefixed;
    ASSERT_TRUE(convert(8, 1, payload, prefixed));  // the prefixed body, not enciphered
    // A prefixed body of 20 bytes needs 12 bytes of padding; one of 32 needs a full 16, never 0.
    const int pad = 16 - int(prefixed.size() % 16);
    // The prefixed size does not follow from the payload size in a simple way, so sizes are tried
    // in turn and a padding length already covered is skipped.
    if (found & (1 << (pad - 1))) continue;
    found |= 1 << (pad - 1);
    Bytes plain = prefixed;
    plain.insert(plain.end(), size_t(pad), uint8_t(pad));
    for (const Damage& dm : damages(pad)) {
      if (dm.at >= 0 && dm.at < 16 - pad) continue;  // damaged compressed data is refused anyway
      SCOPED_TRACE(testing::Message() << "code 6, pad " << pad << " at " << dm.at << " flip " << int(dm.flip));
      // Builds the code 6 body by hand from the code 8 body, since the converter itself would not
      // produce damaged padding.
      const Bytes body = Evp(EVP_aes_256_cbc(), true, key, damaged(plain, dm), false);
      Bytes want, got;
      const bool ok = EvpTry(EVP_aes_256_cbc(), false, key, body, true, want);
      EXPECT_EQ(ok, dm.at < 16 - pad);
      if (dm.at < 0) {
        Bytes ours;
        ASSERT_TRUE(convert(6, 1, payload, ours));
        // Shows that the hand-made body has the real format; without this the refusals below could
        // come from some other difference.
        EXPECT_EQ(ours, body);
      }
      const bool decoded = convert(6, 0, body, got);
      EXPECT_EQ(decoded, ok);
      if (dm.at < 0) {
        EXPECT_EQ(got, payload);
      }
    }
  }
  EXPECT_EQ(found, 0xFFFF);
}

// ---------------------------------------------------------------- big integer

TEST(BigInt, MatchesPythonIntegers) {
  std::ifstream f(zoltest::DataPath("protocol/bigint_vectors.txt"));
  ASSERT_TRUE(f) << "run tests/tools/gen_bigint_vectors.py";
  std::string line;
  std::set<std::string> ops;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    // A line holds an operation and its operands. For most operations c is the expected result;
    // for powmod c is the modulus and the result follows in d.
    std::string op, a, b, c, d;
    is >> op >> a >> b >> c >> d;
    CBigInt A = FromHex(a), B = FromHex(b), C = FromHex(c);
    CBigInt got;
    std::string want = c;
    if (op == "add")
      got = A + B;
    else if (op == "sub")
      got = A - B;
    else if (op == "mul")
      got = A * B;
    else if (op == "div")
      got = A / B;
    else if (op == "mod")
      got = A % B;
    else if (op == "powmod") {
      got = A.PowerMod(B, C);
      want = d;
    } else if (op == "inv")
      got = A.Reversion(B);
    else
      FAIL() << "unknown op " << op;
    // Checked first because ToHex trusts m_nLength when it walks the limbs.
    ASSERT_TRUE(got.IsWellFormed()) << line;
    EXPECT_EQ(ToHex(got), want) << line;
    ops.insert(op);
  }
  // An empty or shortened vector file would otherwise pass, since the loop checks just the lines
  // it finds.
  EXPECT_EQ(ops, (std::set<std::string>{"add", "sub", "mul", "div", "mod", "powmod", "inv"}));
}

TEST(BigInt, LayoutAndComparisons) {
  CBigInt x;
  // Zero is kept as one limb, not as length 0.
  EXPECT_EQ(x.m_nLength, 1u);
  EXPECT_TRUE(x == 0u);
  CBigInt big = FromHex("100000000");
  EXPECT_EQ(big.m_nLength, 2u);
  // The low limb of 2^32 is 0, so a comparison that looked at that limb alone would call it
  // smaller than 5.
  EXPECT_TRUE(big > 5u);
  EXPECT_FALSE(big < 5u);
  // The carry out of the single limb must create a second one.
  CBigInt sum = FromHex("ffffffff") + 1u;
  EXPECT_EQ(sum.m_nLength, 2u);
  EXPECT_TRUE(sum == big);
  // 2^64 is 4^32, and 4 leaves 1 when divided by 3, so the remainder is 1. The dividend has three
  // limbs, so the remainder must be carried down through them.
  CBigInt r = (FromHex("10000000000000000") % 3u);
  EXPECT_TRUE(r == 1u);
  // A zero divisor is refused without touching memory outside the number.
  EXPECT_TRUE((big / CBigInt()).IsZero());
  EXPECT_TRUE((big % CBigInt()) == big);
  // Products beyond 35 limbs are cut, never written past the limbs.
  CBigInt wide = FromHex(std::string(8 * 30, 'f'));
  // The factor has 240 digits, that is 30 limbs, so the full product would need 60.
  CBigInt prod = wide * wide;
  EXPECT_TRUE(prod.IsWellFormed());
  EXPECT_EQ(prod.m_nLength, 35u);
}

TEST(BigInt, GetPrimeGivesOddPrimeCandidates) {
  for (int n : {1, 2, 5}) {
    CBigInt p;
    p.GetPrime(n);
    EXPECT_EQ(p.m_nLength, uint32_t(n));
    // The argument of GetPrime counts limbs; a zero top limb would make the length overstate the
    // number.
    EXPECT_NE(p.m_ulValue[n - 1], 0u);
    // A remainder of 3 modulo 4 also implies that the number is odd, so trial division can start
    // at 3.
    EXPECT_TRUE((p % 4u) == 3u);
    for (uint32_t d = 3; d <= 4001; d += 2) {
      // Finds out whether d is prime, so that each candidate is tried against prime divisors only;
      // composites would repeat the same test.
      bool prime = true;
      for (uint32_t k = 3; k * k <= d; k += 2)
        if (d % k == 0) {
          prime = false;
          break;
        }
      if (prime) {
        ASSERT_FALSE((p % d).IsZero()) << d;
      }
    }
  }
  // One limb: check primality outright.
  CBigInt p;
  p.GetPrime(1);
  uint32_t v = p.m_ulValue[0];
  // The square is taken in 64 bits: 65537 squared exceeds 32 bits and would wrap to 131073, so the
  // loop could run past the square root.
  for (uint32_t k = 3; uint64_t(k) * k <= v; k += 2) ASSERT_NE(v % k, 0u) << v;
}

// ---------------------------------------------------------------- own RSA

namespace {
// The buffers are larger than the 296 bytes reported as key length because the user ID sits at
// offset 768, leaving 32 bytes for it up to the end.
struct OwnKeys {
  uint8_t pub[800] = {0}, priv[800] = {0};
  int publen = 0, privlen = 0;
};
const OwnKeys& Keys512() {
  // Generated on the first call and then shared by the tests, which must treat it as read-only;
  // tests that need a damaged blob copy it first.
  static OwnKeys k = [] {
    OwnKeys x{};
    EXPECT_EQ(vq_GenKey_rsa(x.pub, &x.publen, x.priv, &x.privlen, 512, "tester"), 0);
    return x;
  }();
  return k;
}
}  // namespace

TEST(OwnRsa, KeyPairLayout) {
  const OwnKeys& k = Keys512();
  // 296 is two numbers of 148 bytes: 35 limbs take 140, and the sign and length take 8. The
  // exponent comes first and the modulus second, in both blobs.
  EXPECT_EQ(k.publen, 296);
  EXPECT_EQ(k.privlen, 296);
  CBigInt e, n, d, n2;
  ASSERT_TRUE(CRSA::LoadKey(k.pub, e, n));
  ASSERT_TRUE(CRSA::LoadKey(k.priv, d, n2));
  EXPECT_EQ(n.m_nLength, 16u);
  EXPECT_TRUE(n == n2);
  // Full plain blocks stay below the modulus.
  EXPECT_GE(n.m_ulValue[15], 1u << 24);
  EXPECT_STREQ(vq_RsaUserID(k.pub), "tester");
  EXPECT_EQ(vq_RsaUserID(k.priv), reinterpret_cast<const char*>(k.priv) + 768);
  EXPECT_EQ(k.pub[799], 0);
  // 64 bytes need two data blocks of up to 63 bytes and one count block, 192 bytes in all; the
  // buffer length is one more.
  EXPECT_EQ(vq_Encrypt_Rsa_OutBufLen(k.pub, 64), 193);
  int pl, vl;
  uint8_t a[296], b[296];
  EXPECT_EQ(vq_GenKey_rsa(a, &pl, b, &vl, 64, nullptr), -1);
  // 576 bits are 18 limbs, and squaring such a number can need 36, one more than a number holds.
  EXPECT_EQ(vq_GenKey_rsa(a, &pl, b, &vl, 576, nullptr), -1);
}

TEST(OwnRsa, RoundTripsAtBlockBoundaries) {
  const OwnKeys& k = Keys512();
  std::mt19937 g(11);
  // Each 64-byte cipher block carries up to 63 plain bytes, and one count block follows. So 63
  // bytes give 2 blocks, 64 give 3, and 1000 give 16 data blocks plus the count, 1088 bytes.
  struct C {
    int len, cipher;
  } cases[] = {{1, 128}, {63, 128}, {64, 192}, {126, 192}, {127, 256}, {1000, 64 * 16 + 64}};
  for (const auto& c : cases) {
    // -1 keeps the random bytes. All zeros checks that zero bytes survive the trip through a
    // number, and all 0xFF gives the largest plain block, which must still lie below the modulus.
    for (int fill : {-1, 0x00, 0xFF}) {
      Bytes in = RandomBytes(size_t(c.len), g);
      if (fill >= 0) std::fill(in.begin(), in.end(), uint8_t(fill));
      Bytes out(size_t(vq_Encrypt_Rsa_OutBufLen(k.pub, c.len)));
      ASSERT_EQ(vq_Encrypt_Rsa(k.pub, in.data(), c.len, out.data()), c.cipher) << c.len;
      Bytes back(size_t(c.cipher));
      ASSERT_EQ(vq_Decrypt_Rsa(k.priv, out.data(), c.cipher, back.data()), c.len);
      back.resize(size_t(c.len));
      EXPECT_EQ(back, in) << c.len << " fill " << fill;
      // The other direction: private blob enciphers, public deciphers.
      ASSERT_EQ(vq_Encrypt_Rsa(k.priv, in.data(), c.len, out.data()), c.cipher);
      Bytes back2(size_t(c.cipher));
      ASSERT_EQ(vq_Decrypt_Rsa(k.pub, out.data(), c.cipher, back2.data()), c.len);
      back2.resize(size_t(c.len));
      EXPECT_EQ(back2, in);
    }
  }
}

TEST(OwnRsa, RefusesMalformedInputAndBlobs) {
  const OwnKeys& k = Keys512();
  uint8_t in[64] = {1, 2, 3}, out[4096];
  int n = vq_Encrypt_Rsa(k.pub, in, 10, out);
  ASSERT_EQ(n, 128);
  uint8_t back[4096];
  EXPECT_EQ(vq_Decrypt_Rsa(k.priv, out, 127, back), -1);  // not whole blocks
  EXPECT_EQ(vq_Decrypt_Rsa(k.priv, out, 64, back), -1);   // no count block
  EXPECT_EQ(vq_Decrypt_Rsa(k.priv, out, 0, back), -1);
  // A count block claiming more than a block holds.
  uint8_t forged[128];
  // The first block stays genuine, so a refusal can come from the count block alone.
  std::memcpy(forged, out, 128);
  uint8_t big[4] = {64, 0, 0, 0};
  ASSERT_EQ(vq_Encrypt_Rsa(k.pub, big, 1, out), 128);  // out[64..] is the count block of 1
  CBigInt e, nn;
  CRSA::LoadKey(k.pub, e, nn);
  CBigInt sixtyfour;
  sixtyfour = 64u;
  // Enciphers the count 64 just as the library would, by raising it to the public exponent; a
  // block holds at most 63 bytes.
  CBigInt enc = sixtyfour.PowerMod(e, nn);
  // The result may have fewer than 16 limbs, so the rest of the block must be zero and not left
  // over from the old count.
  std::memset(forged + 64, 0, 64);
  std::memcpy(forged + 64, enc.m_ulValue, 4 * enc.m_nLength);
  EXPECT_EQ(vq_Decrypt_Rsa(k.priv, forged, 128, back), -1);
  EXPECT_EQ(vq_Encrypt_Rsa(k.pub, in, 0, out), 0);

  // Blob limits: limb counts 0, 18 and 36, a sign, stray limbs, zero modulus.
  auto with = [&](auto edit) {
    // Each edit works on a fresh copy of the good blob, with the exponent at 0 and the modulus at
    // 148, so one blob carries one fault.
    uint8_t blob[296];
    std::memcpy(blob, k.pub, 296);
    edit(reinterpret_cast<CBigInt*>(blob), reinterpret_cast<CBigInt*>(blob + 148));
    return std::vector<uint8_t>(blob, blob + 296);
  };
  std::vector<std::vector<uint8_t>> bad = {
      with([](CBigInt*, CBigInt* m) { m->m_nLength = 0; }),
      with([](CBigInt*, CBigInt* m) {
        // The top limb is set as well, so the number is well formed and is refused for its size,
        // not for a zero top limb.
        m->m_nLength = 18;
        m->m_ulValue[17] = 1;
      }),
      with([](CBigInt*, CBigInt* m) { m->m_nLength = 36; }),
      with([](CBigInt* x, CBigInt*) { x->m_nLength = 36; }),
      with([](CBigInt* x, CBigInt*) { x->m_nSign = 1; }),
      with([](CBigInt*, CBigInt* m) { m->m_ulValue[20] = 5; }),
      with([](CBigInt*, CBigInt* m) { std::memset(m->m_ulValue, 0, sizeof m->m_ulValue); }),
      with([](CBigInt*, CBigInt* m) { m->m_ulValue[15] = 0; }),
  };
  for (const auto& blob : bad) {
    EXPECT_EQ(vq_Encrypt_Rsa(blob.data(), in, 10, out), -1);
    EXPECT_EQ(vq_Decrypt_Rsa(blob.data(), out, 128, back), -1);
    // The length function signals a bad blob with 0, not -1.
    EXPECT_EQ(vq_Encrypt_Rsa_OutBufLen(blob.data(), 10), 0);
  }
}

// ---------------------------------------------------------------- OpenSSL wrappers

namespace {
struct SslKeys {
  Bytes pub, priv;
};
const SslKeys& SslKey(int bits) {
  // One cached pair per size, with an empty public blob meaning not yet generated. Any size other
  // than 512 and 1024 shares the third slot, so callers must keep to the three sizes.
  static SslKeys k512, k1024, k2048;
  SslKeys& k = bits == 512 ? k512 : bits == 1024 ? k1024 : k2048;
  if (k.pub.empty()) {
    // The filler is not zero, so the end of the user ID string must have been written by the
    // generator and cannot be a zero that was already there.
    k.pub.assign(2048, 0xAA);
    k.priv.assign(2048, 0xAA);
    int ps = 0, vs = 0;
    EXPECT_EQ(OpenSSL_GenKey_rsa(k.pub.data(), &ps, k.priv.data(), &vs, bits, "uid-123"), 0);
    EXPECT_EQ(ps, bits <= 1024 ? 1024 : 2048);
    EXPECT_EQ(vs, ps);
    k.pub.resize(size_t(ps));
    k.priv.resize(size_t(vs));
  }
  return k;
}
}  // namespace

TEST(OpenSslRsa, SizesAndKeyTypes) {
  // PKCS #1 padding takes at least 11 bytes, so a 128-byte block carries up to 117; one byte more
  // needs a second block.
  EXPECT_EQ(OpenSSL_Rsa_len(117, 1024), 128);
  EXPECT_EQ(OpenSSL_Rsa_len(118, 1024), 256);
  for (int bits : {512, 1024, 2048}) {
    const SslKeys& k = SslKey(bits);
    // The result is 1 for a private blob, 2 for a public one and 0 for neither; 8 bytes are too
    // short to be either.
    EXPECT_EQ(OpenSSL_Key_Type(k.priv.data(), int(k.priv.size())), 1) << bits;
    EXPECT_EQ(OpenSSL_Key_Type(k.pub.data(), int(k.pub.size())), 2) << bits;
    EXPECT_EQ(OpenSSL_Key_Type(k.pub.data(), 8), 0);
    EXPECT_EQ(OpenSSL_Encrypt_Rsa_OutBufLen(k.pub.data(), 1000), OpenSSL_Rsa_len(1000, bits));
    // The user ID fills the last 256 bytes, so it starts at 768 in the smaller blob and at 1792 in
    // the 2048-byte one.
    EXPECT_STREQ(reinterpret_cast<const char*>(k.pub.data() + k.pub.size() - 256), "uid-123");
    EXPECT_STREQ(vq_RsaUserID(k.priv.data()), "uid-123");
  }
  EXPECT_EQ(vq_RsaUserID(SslKey(2048).pub.data()), reinterpret_cast<const char*>(SslKey(2048).pub.data()) + 1792);
  Bytes a(2048), b(2048);
  int x, y;
  // Below what OpenSSL 3 generates, or beyond the blob format: a failure, not success.
  EXPECT_EQ(OpenSSL_GenKey_rsa(a.data(), &x, b.data(), &y, 256, nullptr), -1);
  EXPECT_EQ(OpenSSL_GenKey_rsa(a.data(), &x, b.data(), &y, 4096, nullptr), -1);
  EXPECT_EQ(OpenSSL_GenKey_rsa(a.data(), &x, b.data(), &y, 1000, nullptr), -1);
}

TEST(OpenSslRsa, RoundTripsInEveryKeyMode) {
  std::mt19937 g(5);
  for (int bits : {512, 1024, 2048}) {
    const SslKeys& k = SslKey(bits);
    // The plain capacity per block is 53, 117 or 245 bytes for the three sizes. The lengths below
    // cover a full block, one byte over it and several full blocks.
    const int kk = bits / 8, c = kk - 11;
    for (int len : {1, c, c + 1, 3 * c, 1000}) {
      Bytes in = RandomBytes(size_t(len), g);
      Bytes out(size_t(OpenSSL_Rsa_len(len, bits)));
      const int want = OpenSSL_Rsa_len(len, bits);
      // Mode 0 accepts either kind of blob, 1 demands a public one and 2 a private one. The last
      // two rows mix explicit and automatic modes, which must agree on the format.
      struct M {
        const Bytes* encKey;
        int encMode;
        const Bytes* decKey;
        int decMode;
      } modes[] = {
          {&k.pub, 0, &k.priv, 0}, {&k.pub, 1, &k.priv, 2}, {&k.priv, 0, &k.pub, 0},
          {&k.priv, 2, &k.pub, 1}, {&k.pub, 1, &k.priv, 0}, {&k.priv, 0, &k.pub, 1},
      };
      for (const auto& m : modes) {
        ASSERT_EQ(OpenSSL_Encrypt_RsaEx(m.encKey->data(), in.data(), len, out.data(), m.encMode), want)
            << bits << "/" << len;
        Bytes back(out.size());
        ASSERT_EQ(OpenSSL_Decrypt_RsaEx(m.decKey->data(), out.data(), want, back.data(), m.decMode), len);
        back.resize(size_t(len));
        EXPECT_EQ(back, in) << bits << "/" << len;
      }
    }
    // Wrong key mode for the blob.
    uint8_t in[10] = {0}, out[256], back[256];
    EXPECT_EQ(OpenSSL_Encrypt_RsaEx(k.pub.data(), in, 10, out, 2), -2);
    EXPECT_EQ(OpenSSL_Encrypt_RsaEx(k.priv.data(), in, 10, out, 1), -2);
    ASSERT_EQ(OpenSSL_Encrypt_RsaEx(k.pub.data(), in, 10, out, 0), kk);
    EXPECT_EQ(OpenSSL_Decrypt_RsaEx(k.priv.data(), out, kk, back, 1), -2);
    // Partial blocks and damaged blocks.
    EXPECT_EQ(OpenSSL_Decrypt_RsaEx(k.priv.data(), out, kk - 1, back, 0), -1);
    EXPECT_EQ(OpenSSL_Decrypt_RsaEx(k.priv.data(), out, kk + 5, back, 0), -1);
    // One changed bit garbles the whole recovered block, and this must surface as -1, not as wrong
    // text.
    out[kk / 2] ^= 0x40;
    EXPECT_EQ(OpenSSL_Decrypt_RsaEx(k.priv.data(), out, kk, back, 0), -1);
  }
}

TEST(OpenSslRsa, RefusesBadBlobs) {
  const SslKeys& k = SslKey(1024);
  uint8_t in[10] = {0}, out[512];
  Bytes b = k.pub;
  // The blob starts with two 32-bit values, the DER length at 0 and the key bits at 4; the DER
  // follows at 8. A bad header gives -3, a key that does not fit gives -2.
  int32_t v = 1000;
  std::memcpy(b.data() + 4, &v, 4);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(b.data(), in, 10, out, 0), -3);
  b = k.pub;
  // The DER may fill offsets 8 to 767, which is 760 bytes; with 761 it would reach into the user
  // ID at 768.
  v = 761;
  std::memcpy(b.data(), &v, 4);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(b.data(), in, 10, out, 0), -3);
  v = 0;
  std::memcpy(b.data(), &v, 4);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(b.data(), in, 10, out, 0), -3);
  // A DER that is no key.
  b = k.pub;
  // The length and bits in the header stay valid, so the refusal comes from parsing and is -2, not
  // -3.
  std::memset(b.data() + 8, 0x30, 40);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(b.data(), in, 10, out, 0), -2);
  // A blob whose bits understate the key would overrun the caller's buffer.
  b = SslKey(1024).pub;
  v = 512;
  std::memcpy(b.data() + 4, &v, 4);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(b.data(), in, 10, out, 0), -2);
  EXPECT_EQ(OpenSSL_Decrypt_RsaEx(b.data(), out, 64, out + 128, 0), -2);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(nullptr, in, 10, out, 0), -3);
  EXPECT_EQ(OpenSSL_Encrypt_RsaEx(k.pub.data(), in, 0, out, 0), -3);
}

TEST(OpenSslAes, LastBlockRule) {
  // The text grows to the next multiple of 16 above it, even when it is already whole: 32 gives
  // 48, and 0 gives 16.
  EXPECT_EQ(OpenSSL_AES_len(32), 48);
  EXPECT_EQ(OpenSSL_AES_len(33), 48);
  EXPECT_EQ(OpenSSL_AES_len(0), 16);
  std::mt19937 g(3);
  for (size_t keyLen : {16u, 24u, 32u}) {
    for (int len : {0, 1, 15, 16, 17, 32, 33, 1000}) {
      Bytes key = RandomBytes(keyLen, g), in = RandomBytes(size_t(len), g);
      Bytes out(size_t(OpenSSL_AES_len(len)));
      ASSERT_EQ(OpenSSL_Encrypt_Aes(key.data(), int(keyLen), in.data(), len, out.data()), OpenSSL_AES_len(len));
      // Independent check: the own cipher's raw CBC of the expected plain blocks.
      Bytes plain(out.size(), 0);
      std::copy(in.begin(), in.end(), plain.begin());
      // Unlike PKCS #7, the fill is zeros and the last byte alone holds the length modulo 16. For
      // 33 bytes byte 47 is 1; for 32 the added block is entirely zero.
      plain.back() = uint8_t(len % 16);
      Rijndael r;
      r.init(Rijndael::CBC, Rijndael::Encrypt, key.data(), int(keyLen));
      Bytes want(out.size());
      // The raw interface is used because padEncrypt would add its own PKCS #7 block.
      r.blockEncrypt(plain.data(), int(plain.size() * 8), want.data());
      EXPECT_EQ(out, want) << keyLen << "/" << len;
      Bytes back(out.size());
      // For an empty text the result is 0, which here is success; failures are negative.
      ASSERT_EQ(OpenSSL_Decrypt_Aes(key.data(), int(keyLen), out.data(), int(out.size()), back.data()), len);
      back.resize(size_t(len));
      EXPECT_EQ(back, in);
    }
  }
  uint8_t key[32] = {0}, buf[64] = {0}, out[64];
  EXPECT_EQ(OpenSSL_Encrypt_Aes(key, 20, buf, 16, out), -1);
  EXPECT_EQ(OpenSSL_Decrypt_Aes(key, 20, buf, 16, out), -1);
  EXPECT_EQ(OpenSSL_Decrypt_Aes(key, 32, buf, 15, out), -1);
  EXPECT_EQ(OpenSSL_Decrypt_Aes(key, 32, buf, 20, out), -1);
  // Even an empty text enciphers to one block, so a ciphertext of length 0 is malformed.
  EXPECT_EQ(OpenSSL_Decrypt_Aes(key, 32, buf, 0, out), -1);
  // A last byte of 0 yields length - 16; above 15 is refused.
  for (int last : {0, 15, 16, 255}) {
    uint8_t plain[32] = {0};
    plain[31] = uint8_t(last);
    Rijndael r;
    r.init(Rijndael::CBC, Rijndael::Encrypt, key, 32);
    uint8_t c[32];
    // Enciphers two blocks raw, so the last plain byte can be any value: 15 must yield 16 + 15 =
    // 31 bytes, and 16 must be refused.
    r.blockEncrypt(plain, 256, c);
    EXPECT_EQ(OpenSSL_Decrypt_Aes(key, 32, c, 32, out), last <= 15 ? 16 + last : -1) << last;
  }
}
