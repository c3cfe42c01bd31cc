/*
 * Encrypts and decrypts byte strings with RSA in fixed blocks, and makes the key blobs. LoadKey
 * turns a blob into exponent and modulus, and the modulus length L in limbs sets the block sizes:
 * 4L - 1 plain bytes become 4L cipher bytes. Encryption appends a block holding the byte count of
 * the last data block, which decryption reads first.
 */
#include "protocol/rsa.h"

#include <cstring>
#include <initializer_list>

namespace {

// Bytes are little-endian: p[5] lands in limb 1, shifted by 8. They are ORed in, so x must be zero
// beforehand.
void ReadBlock(const unsigned char* p, int bytes, uint32_t limbs, CBigInt& x) {
  x = 0u;
  for (int i = 0; i < bytes; ++i) x.m_ulValue[i / 4] |= uint32_t(p[i]) << (8 * (i % 4));
  x.m_nLength = limbs ? limbs : 1;
  x.Normalize();
}

void WriteBytes(const CBigInt& x, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(x.m_ulValue[i / 4] >> (8 * (i % 4)));
}

bool SaneNumber(const CBigInt& x) { return x.IsWellFormed() && x.m_nLength <= RSA_MAX_MODULUS_LIMBS; }

}  // namespace

bool CRSA::LoadKey(const unsigned char* key, CBigInt& exponent, CBigInt& modulus) {
  if (!key) return false;
  std::memcpy(&exponent, key, sizeof(CBigInt));
  std::memcpy(&modulus, key + sizeof(CBigInt), sizeof(CBigInt));
  // Both lengths must be checked before one of them serves as an array index below.
  if (!SaneNumber(exponent) || !SaneNumber(modulus)) return false;
  // The block size comes from the modulus length, so it must be exact.
  if (modulus.m_ulValue[modulus.m_nLength - 1] == 0) return false;
  if (modulus < 2u) return false;
  exponent.Normalize();
  return true;
}

int CRSA::GetKeyPair(int bits, unsigned char* pub, int& publen, unsigned char* priv, int& privlen) {
  // 575 bits give h = 8 and a 16-limb modulus; 576 would give 18 limbs, above
  // RSA_MAX_MODULUS_LIMBS. Below 128, the size h - 1 would drop to 0.
  if (!pub || !priv || bits < 128 || bits > 575) return -1;
  const int h = bits / 64;
  for (;;) {
    m_P.GetPrime(h + 1);
    m_Q.GetPrime(h - 1);
    m_N = m_P * m_Q;
    // A full plain block (4L - 1 bytes) must stay below N.
    if (m_N.m_nLength != uint32_t(2 * h) || m_N.m_ulValue[m_N.m_nLength - 1] < (1u << 24)) continue;
    m_Phi = (m_Q - 1u) * (m_P - 1u);
    m_E.GetPrime(h - 1);
    m_D = m_E.Reversion(m_Phi);
    // E must be invertible modulo the totient.
    if (((m_E * m_D) % m_Phi) != 1u) continue;
    break;
  }
  std::memcpy(pub, &m_E, sizeof(CBigInt));
  std::memcpy(pub + sizeof(CBigInt), &m_N, sizeof(CBigInt));
  std::memcpy(priv, &m_D, sizeof(CBigInt));
  std::memcpy(priv + sizeof(CBigInt), &m_N, sizeof(CBigInt));
  publen = RSA_KEYBLOB_SIZE;
  privlen = RSA_KEYBLOB_SIZE;
  return 0;
}

int CRSA::Rsa_Encrypt(const unsigned char* key, const unsigned char* in, int length, unsigned char* out) {
  CBigInt K, N;
  if (!LoadKey(key, K, N) || length < 0 || (length > 0 && (!in || !out))) return -1;
  if (length == 0) return 0;
  const uint32_t L = N.m_nLength;
  const int c = int(4 * L - 1), b = int(4 * L);
  if ((int64_t(length) / c + 2) * b > INT32_MAX) return -1;
  int pos = 0, blocks = 0;
  CBigInt M;
  // The strict comparison leaves 1 to c bytes for the last block, the range Rsa_Decrypt accepts as
  // count. With L = 4, c is 15 and b is 16: 40 bytes go out as 15, 15 and 10, then the count 10,
  // making 64 bytes.
  while (length - pos > c) {
    ReadBlock(in + pos, c, L, M);
    WriteBytes(M.PowerMod(K, N), b, out + size_t(blocks) * b);
    pos += c;
    ++blocks;
  }
  const int r = length - pos;
  ReadBlock(in + pos, r, uint32_t((r + 3) / 4), M);
  WriteBytes(M.PowerMod(K, N), b, out + size_t(blocks) * b);
  ++blocks;
  CBigInt R;
  R = uint32_t(r);
  WriteBytes(R.PowerMod(K, N), b, out + size_t(blocks) * b);
  return blocks * b + b;
}

int CRSA::Rsa_Decrypt(const unsigned char* key, const unsigned char* in, int length, unsigned char* out) {
  CBigInt K, N;
  if (!LoadKey(key, K, N) || !in || !out) return -1;
  const uint32_t L = N.m_nLength;
  const int c = int(4 * L - 1), b = int(4 * L);
  if (length < 2 * b || length % b != 0) return -1;
  const int nblocks = length / b;
  CBigInt C;
  ReadBlock(in + size_t(nblocks - 1) * b, b, L, C);
  CBigInt R = C.PowerMod(K, N);
  // The count is checked before anything is written, so a bad one leaves out untouched.
  if (R.m_nLength != 1 || R.m_ulValue[0] < 1 || R.m_ulValue[0] > uint32_t(c)) return -1;
  const int r = int(R.m_ulValue[0]);
  for (int i = 0; i < nblocks - 2; ++i) {
    ReadBlock(in + size_t(i) * b, b, L, C);
    WriteBytes(C.PowerMod(K, N), c, out + size_t(i) * c);
  }
  ReadBlock(in + size_t(nblocks - 2) * b, b, L, C);
  WriteBytes(C.PowerMod(K, N), r, out + size_t(nblocks - 2) * c);
  return (nblocks - 2) * c + r;
}

int vq_GenKey_rsa(unsigned char* pub, int* publen, unsigned char* priv, int* privlen, int bits, const char* userID) {
  if (!publen || !privlen) return -1;
  CRSA rsa;
  int rc = rsa.GetKeyPair(bits, pub, *publen, priv, *privlen);
  if (rc == 0 && userID) {
    // With a userID both blobs need at least 800 bytes; at most 31 bytes of it are kept, so the
    // text ends in a zero.
    for (unsigned char* blob : {pub, priv}) {
      std::memset(blob + 768, 0, 32);
      std::memcpy(blob + 768, userID, strnlen(userID, 31));
    }
  }
  return rc;
}

int vq_Encrypt_Rsa(const unsigned char* key, const unsigned char* in, int length, unsigned char* out) {
  CRSA rsa;
  return rsa.Rsa_Encrypt(key, in, length, out);
}

int vq_Decrypt_Rsa(const unsigned char* key, const unsigned char* in, int length, unsigned char* out) {
  CRSA rsa;
  return rsa.Rsa_Decrypt(key, in, length, out);
}

int vq_Encrypt_Rsa_OutBufLen(const unsigned char* key, int length) {
  CBigInt K, N;
  if (length < 0 || !CRSA::LoadKey(key, K, N)) return 0;
  const int64_t L = N.m_nLength;
  // An upper bound, not the exact size: L = 4 and 40 bytes give 40 + 2 + 32 = 74, where
  // Rsa_Encrypt writes 64.
  const int64_t n = int64_t(length) + length / (4 * L - 1) + 8 * L;
  return n > INT32_MAX ? 0 : int(n);
}

// The word at offset 4 places the text: 2048 gives offset 1792, 1024 gives 768. The result points
// into the blob and lives no longer than it.
const char* vq_RsaUserID(const unsigned char* blob) {
  int32_t bits;
  std::memcpy(&bits, blob + 4, 4);
  if (bits % 128 != 0 || bits <= 1024) return reinterpret_cast<const char*>(blob + 768);
  return reinterpret_cast<const char*>(blob + 1792);
}
