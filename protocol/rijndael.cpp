/*
 * Encrypts and decrypts AES blocks with lookup tables that are computed on first use. init checks
 * its arguments, expands the key into round keys for one direction and marks the object valid; the
 * block and pad methods refuse to run before that. They split the input into 16-byte blocks, chain
 * them as the mode asks and pass each to encryptBlock or decryptBlock. Chaining works on a local
 * copy of the start vector, so every call begins again from the vector given to init. The vq
 * functions wrap init and one padded CBC call around a temporary object.
 */
#include "protocol/rijndael.h"

#include <cstring>

namespace {

// S and Si are the substitution box and its inverse. Each Te or Td entry joins the substitution of
// one byte with its column mixing, so a round needs just four lookups and XORs per column. rcon
// holds the key schedule constants.
struct Tables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];
  uint32_t rcon[10];

  // Multiplies by x in GF(2^8). When the top bit falls out, 0x1b reduces the result modulo the AES
  // polynomial: 0x80 becomes 0x1b.
  static uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
  static uint8_t mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    // Shift-and-add multiplication: a doubles each turn and is added for each set bit of b, so
    // mul(s, 3) is s ^ xtime(s).
    while (b) {
      if (b & 1) r ^= a;
      a = xtime(a);
      b >>= 1;
    }
    return r;
  }
  static uint32_t ror8(uint32_t x) { return (x >> 8) | (x << 24); }

  Tables() {
    // S-box: multiplicative inverse in GF(2^8) followed by the affine map.
    for (int i = 0; i < 256; ++i) {
      uint8_t inv = 0;
      if (i) {
        // Finds the inverse by trial. Zero has none and keeps 0, which gives S[0] = 0x63.
        for (int j = 1; j < 256; ++j)
          if (mul(uint8_t(i), uint8_t(j)) == 1) {
            inv = uint8_t(j);
            break;
          }
      }
      uint8_t s = inv;
      uint8_t x = inv;
      // XORs inv with its four left rotations. For i = 1 that is 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1f, and
      // 0x1f ^ 0x63 gives S[1] = 0x7c.
      for (int k = 0; k < 4; ++k) {
        x = uint8_t((x << 1) | (x >> 7));
        s ^= x;
      }
      s ^= 0x63;
      S[i] = s;
      Si[s] = uint8_t(i);
    }
    // Needs a second loop because Si is filled out of order and is complete only after the first
    // one.
    for (int i = 0; i < 256; ++i) {
      uint8_t s = S[i], si = Si[i];
      uint32_t e = (uint32_t(mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | mul(s, 3);
      uint32_t d =
          (uint32_t(mul(si, 14)) << 24) | (uint32_t(mul(si, 9)) << 16) | (uint32_t(mul(si, 13)) << 8) | mul(si, 11);
      // The four tables differ by a byte rotation, one per row of the state: Te[0][0] is
      // 0xc66363a5 and Te[1][0] is 0xa5c66363.
      for (int t = 0; t < 4; ++t) {
        Te[t][i] = e;
        Td[t][i] = d;
        e = ror8(e);
        d = ror8(d);
      }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
      // The constant sits in the top byte because words are big-endian; the ten values run 1, 2, 4
      // up to 0x80, then 0x1b and 0x36.
      rcon[i] = uint32_t(rc) << 24;
      rc = xtime(rc);
    }
  }
};

const Tables& T() {
  // Built once on the first call; C++ makes the initialization of a local static thread-safe.
  static const Tables t;
  return t;
}

// Big-endian load, so w >> 24 is the first byte of a column; the table layout depends on this
// order.
inline uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t SubWord(const Tables& t, uint32_t w) {
  return (uint32_t(t.S[w >> 24]) << 24) | (uint32_t(t.S[(w >> 16) & 0xff]) << 16) |
         (uint32_t(t.S[(w >> 8) & 0xff]) << 8) | t.S[w & 0xff];
}

inline void Xor16(uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) a[i] ^= b[i];
}

}  // namespace

Rijndael::Rijndael() {
  std::memset(this, 0, sizeof *this);
  // Needed after the memset, because Valid is 0 and a zeroed object would pass for an initialized
  // one.
  m_state = Invalid;
}

int Rijndael::init(int mode, int dir, const uint8_t* key, int keyLen, const uint8_t* iv) {
  // Set before the checks, so a failed init also disables an object that worked before. A bad key
  // length is reported ahead of a null key.
  m_state = Invalid;
  if (mode < 0 || mode > CFB1) return RIJNDAEL_UNSUPPORTED_MODE;
  if (dir < 0 || dir > Decrypt) return RIJNDAEL_BAD_DIRECTION;
  if (keyLen != 16 && keyLen != 24 && keyLen != 32) return RIJNDAEL_BAD_KEY;
  if (!key) return RIJNDAEL_NULL_KEY;
  m_mode = uint32_t(mode);
  m_direction = uint32_t(dir);
  if (iv)
    std::memcpy(m_initVector, iv, 16);
  else
    std::memset(m_initVector, 0, 16);
  const Tables& t = T();
  const int nk = keyLen / 4;
  // Key lengths of 16, 24 and 32 bytes give 10, 12 and 14 rounds, hence 44, 52 or 60 words; 60 is
  // the full size of m_expandedKey.
  m_uRounds = uint32_t(nk + 6);
  const int words = 4 * int(m_uRounds + 1);
  uint32_t* w = m_expandedKey;
  for (int i = 0; i < nk; ++i) w[i] = Get32(key + 4 * i);
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    // The first word of each key-sized group is rotated, substituted and mixed with rcon. A
    // 32-byte key has an extra substitution in mid-group. The highest rcon index is 40 / 4 - 1 =
    // 9, with a 16-byte key.
    if (i % nk == 0)
      temp = SubWord(t, (temp << 8) | (temp >> 24)) ^ t.rcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      temp = SubWord(t, temp);
    w[i] = w[i - nk] ^ temp;
  }
  // CFB1 runs the forward cipher in both directions.
  if (dir == Decrypt && mode != CFB1) {
    // Equivalent inverse cipher: round keys in reverse order, inner ones
    // passed through InvMixColumns.
    const int nr = int(m_uRounds);
    // Swaps whole groups of four words from both ends. The round count is even, so the middle
    // group stays: with 10 rounds 4 and 6 swap and 5 remains.
    for (int i = 0, j = 4 * nr; i < j; i += 4, j -= 4)
      for (int k = 0; k < 4; ++k) {
        uint32_t x = w[i + k];
        w[i + k] = w[j + k];
        w[j + k] = x;
      }
    for (int r = 1; r < nr; ++r)
      for (int k = 0; k < 4; ++k) {
        uint32_t x = w[4 * r + k];
        // Td already contains the inverse substitution; looking up S first cancels it and leaves
        // only InvMixColumns.
        w[4 * r + k] = t.Td[0][t.S[x >> 24]] ^ t.Td[1][t.S[(x >> 16) & 0xff]] ^ t.Td[2][t.S[(x >> 8) & 0xff]] ^
                       t.Td[3][t.S[x & 0xff]];
      }
  }
  m_state = Valid;
  return 0;
}

void Rijndael::encryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  const Tables& t = T();
  const uint32_t* rk = m_expandedKey;
  // The whole input is loaded before any output is written, so in and out may be the same buffer.
  uint32_t s0 = Get32(in) ^ rk[0], s1 = Get32(in + 4) ^ rk[1], s2 = Get32(in + 8) ^ rk[2], s3 = Get32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < m_uRounds; ++r) {
    rk += 4;
    // Taking the bytes from s0, s1, s2 and s3 in turn performs ShiftRows; the tables do the
    // substitution and MixColumns.
    uint32_t t0 =
        t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xff] ^ t.Te[2][(s2 >> 8) & 0xff] ^ t.Te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 =
        t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xff] ^ t.Te[2][(s3 >> 8) & 0xff] ^ t.Te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 =
        t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xff] ^ t.Te[2][(s0 >> 8) & 0xff] ^ t.Te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 =
        t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xff] ^ t.Te[2][(s1 >> 8) & 0xff] ^ t.Te[3][s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = t.S;
  // The last round has no MixColumns, so it uses the plain S-box instead of Te.
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(S[a >> 24]) << 24) | (uint32_t(S[(b >> 16) & 0xff]) << 16) | (uint32_t(S[(c >> 8) & 0xff]) << 8) |
            S[d & 0xff]) ^
           k;
  };
  Put32(out, last(s0, s1, s2, s3, rk[0]));
  Put32(out + 4, last(s1, s2, s3, s0, rk[1]));
  Put32(out + 8, last(s2, s3, s0, s1, rk[2]));
  Put32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void Rijndael::decryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  const Tables& t = T();
  const uint32_t* rk = m_expandedKey;
  // Expects the reversed and transformed round keys that init makes for Decrypt in ECB or CBC.
  uint32_t s0 = Get32(in) ^ rk[0], s1 = Get32(in + 4) ^ rk[1], s2 = Get32(in + 8) ^ rk[2], s3 = Get32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < m_uRounds; ++r) {
    rk += 4;
    // The columns are picked in the opposite order to encryptBlock (s0, s3, s2, s1), which undoes
    // ShiftRows.
    uint32_t t0 =
        t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xff] ^ t.Td[2][(s2 >> 8) & 0xff] ^ t.Td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 =
        t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xff] ^ t.Td[2][(s3 >> 8) & 0xff] ^ t.Td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 =
        t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xff] ^ t.Td[2][(s0 >> 8) & 0xff] ^ t.Td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 =
        t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xff] ^ t.Td[2][(s1 >> 8) & 0xff] ^ t.Td[3][s0 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* Si = t.Si;
  auto last = [Si](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(Si[a >> 24]) << 24) | (uint32_t(Si[(b >> 16) & 0xff]) << 16) |
            (uint32_t(Si[(c >> 8) & 0xff]) << 8) | Si[d & 0xff]) ^
           k;
  };
  Put32(out, last(s0, s3, s2, s1, rk[0]));
  Put32(out + 4, last(s1, s0, s3, s2, rk[1]));
  Put32(out + 8, last(s2, s1, s0, s3, rk[2]));
  Put32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

int Rijndael::blockEncrypt(const uint8_t* input, int inputLenBits, uint8_t* out) {
  if (m_state != Valid) return RIJNDAEL_NOT_INITIALIZED;
  if (m_direction != Encrypt) return RIJNDAEL_BAD_DIRECTION_USE;
  if (!input || inputLenBits < 1) return 0;
  // A partial block at the end is ignored: 300 bits process 2 blocks and return 256, and fewer
  // than 128 bits return 0.
  const int blocks = inputLenBits / 128;
  switch (m_mode) {
    case ECB:
      for (int i = 0; i < blocks; ++i) encryptBlock(input + 16 * i, out + 16 * i);
      break;
    case CBC: {
      uint8_t chain[16];
      std::memcpy(chain, m_initVector, 16);
      for (int i = 0; i < blocks; ++i) {
        // The plain block is mixed into chain before out is written, so encrypting in place works.
        Xor16(chain, input + 16 * i);
        encryptBlock(chain, out + 16 * i);
        std::memcpy(chain, out + 16 * i, 16);
      }
      break;
    }
    case CFB1: {
      uint8_t reg[16], ks[16];
      std::memcpy(reg, m_initVector, 16);
      for (int i = 0; i < blocks * 128; ++i) {
        // One full block encryption yields a single keystream bit, the top bit of ks. Bits go from
        // the highest of each byte down: i = 10 is byte 1, shift 5.
        encryptBlock(reg, ks);
        const int byte = i / 8, shift = 7 - i % 8;
        const uint8_t bit = uint8_t(((input[byte] >> shift) ^ (ks[0] >> 7)) & 1);
        out[byte] = uint8_t((out[byte] & ~(1u << shift)) | (bit << shift));
        // Shifts the 16-byte register left by one bit and lets the new cipher bit in at the
        // bottom.
        for (int k = 0; k < 15; ++k) reg[k] = uint8_t((reg[k] << 1) | (reg[k + 1] >> 7));
        reg[15] = uint8_t((reg[15] << 1) | bit);
      }
      break;
    }
    default:
      return RIJNDAEL_UNSUPPORTED_MODE;
  }
  return 128 * blocks;
}

int Rijndael::blockDecrypt(const uint8_t* input, int inputLenBits, uint8_t* out) {
  if (m_state != Valid) return RIJNDAEL_NOT_INITIALIZED;
  if (m_direction != Decrypt) return RIJNDAEL_BAD_DIRECTION_USE;
  if (!input || inputLenBits < 1) return 0;
  const int blocks = inputLenBits / 128;
  switch (m_mode) {
    case ECB:
      for (int i = 0; i < blocks; ++i) decryptBlock(input + 16 * i, out + 16 * i);
      break;
    case CBC: {
      uint8_t chain[16], cur[16];
      std::memcpy(chain, m_initVector, 16);
      for (int i = 0; i < blocks; ++i) {
        std::memcpy(cur, input + 16 * i, 16);  // input and output may overlap
        decryptBlock(cur, out + 16 * i);
        Xor16(out + 16 * i, chain);
        std::memcpy(chain, cur, 16);
      }
      break;
    }
    case CFB1: {
      uint8_t reg[16], ks[16];
      std::memcpy(reg, m_initVector, 16);
      for (int i = 0; i < blocks * 128; ++i) {
        // CFB1 uses the forward cipher here as well, which is why init leaves the round keys
        // untransformed for this mode.
        encryptBlock(reg, ks);
        const int byte = i / 8, shift = 7 - i % 8;
        const uint8_t inBit = uint8_t((input[byte] >> shift) & 1);
        const uint8_t bit = uint8_t(inBit ^ (ks[0] >> 7));
        out[byte] = uint8_t((out[byte] & ~(1u << shift)) | (bit << shift));
        for (int k = 0; k < 15; ++k) reg[k] = uint8_t((reg[k] << 1) | (reg[k + 1] >> 7));
        // The cipher bit is fed back, not the deciphered one; it was saved in inBit before out
        // could overwrite it.
        reg[15] = uint8_t((reg[15] << 1) | inBit);
      }
      break;
    }
    default:
      return RIJNDAEL_UNSUPPORTED_MODE;
  }
  return 128 * blocks;
}

int Rijndael::padEncrypt(const uint8_t* input, int inputOctets, uint8_t* out) {
  // A wrong direction also reports RIJNDAEL_NOT_INITIALIZED here, unlike in padDecrypt and the
  // block methods.
  if (m_state != Valid || m_direction != Encrypt) return RIJNDAEL_NOT_INITIALIZED;
  if (!input || inputOctets < 1) return 0;
  if (m_mode != ECB && m_mode != CBC) return RIJNDAEL_UNSUPPORTED_MODE;
  if (inputOctets > INT32_MAX - 16) return RIJNDAEL_CORRUPTED_DATA;  // the result would not fit an int
  const int blocks = inputOctets / 16;
  uint8_t chain[16], block[16];
  std::memcpy(chain, m_initVector, 16);
  // Runs one step past the whole blocks, so padding is always added. 20 bytes get 12 bytes of
  // value 12 and return 32; 16 bytes get a whole block of 16s and also return 32.
  for (int i = 0; i <= blocks; ++i) {
    if (i < blocks) {
      std::memcpy(block, input + 16 * i, 16);
    } else {
      const int rest = inputOctets - 16 * blocks;
      const uint8_t pad = uint8_t(16 - rest);
      std::memcpy(block, input + 16 * blocks, size_t(rest));
      std::memset(block + rest, pad, pad);
    }
    if (m_mode == CBC) Xor16(block, chain);
    encryptBlock(block, out + 16 * i);
    std::memcpy(chain, out + 16 * i, 16);
  }
  return 16 * (blocks + 1);
}

int Rijndael::padDecrypt(const uint8_t* input, int inputOctets, uint8_t* out) {
  if (m_state != Valid) return RIJNDAEL_NOT_INITIALIZED;
  if (m_direction != Decrypt) return RIJNDAEL_BAD_DIRECTION_USE;
  if (!input || inputOctets < 1) return 0;
  if (inputOctets % 16 != 0) return RIJNDAEL_CORRUPTED_DATA;
  if (m_mode != ECB && m_mode != CBC) return RIJNDAEL_UNSUPPORTED_MODE;
  const int blocks = inputOctets / 16;
  uint8_t chain[16], cur[16], plain[16];
  std::memcpy(chain, m_initVector, 16);
  for (int i = 0; i < blocks; ++i) {
    std::memcpy(cur, input + 16 * i, 16);
    decryptBlock(cur, plain);
    if (m_mode == CBC) Xor16(plain, chain);
    std::memcpy(chain, cur, 16);
    // Blocks before the last are written at once, so out may already hold data when the padding
    // check fails.
    if (i + 1 < blocks) {
      std::memcpy(out + 16 * i, plain, 16);
      continue;
    }
    // Last block: check the padding before writing any of it.
    const uint8_t pad = plain[15];
    if (pad == 0 || pad > 16) return RIJNDAEL_CORRUPTED_DATA;
    for (int k = 16 - pad; k < 16; ++k)
      if (plain[k] != pad) return RIJNDAEL_CORRUPTED_DATA;
    std::memcpy(out + 16 * i, plain, size_t(16 - pad));
    // With 32 bytes in and a pad of 12, 4 bytes of the last block are copied and 20 is returned.
    return inputOctets - pad;
  }
  return 0;
}

int vq_Encrypt(const uint8_t* key, int keyLen, const uint8_t* in, int length, uint8_t* out) {
  Rijndael r;
  // The result of init needs no check here: a refused key leaves the object invalid, and
  // padEncrypt then returns RIJNDAEL_NOT_INITIALIZED.
  r.init(Rijndael::CBC, Rijndael::Encrypt, key, keyLen, nullptr);
  return r.padEncrypt(in, length, out);
}

int vq_Decrypt(const uint8_t* key, int keyLen, const uint8_t* in, int length, uint8_t* out) {
  Rijndael r;
  // As in vq_Encrypt, a refused key surfaces as RIJNDAEL_NOT_INITIALIZED, not as the code init
  // returned.
  r.init(Rijndael::CBC, Rijndael::Decrypt, key, keyLen, nullptr);
  return r.padDecrypt(in, length, out);
}
