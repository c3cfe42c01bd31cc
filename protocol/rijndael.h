#pragma once
// AES (FIPS-197) of conversion code 6, implemented here rather than through
// OpenSSL, with ECB, CBC and 1-bit CFB modes.
#include <cstdint>

class Rijndael {
 public:
  enum Mode { ECB = 0, CBC = 1, CFB1 = 2 };
  enum Direction { Encrypt = 0, Decrypt = 1 };
  enum State { Valid = 0, Invalid = 1 };
  enum KeyLength { Key16Bytes = 16, Key24Bytes = 24, Key32Bytes = 32 };

  // Results: lengths, or these codes.
  enum {
    RIJNDAEL_UNSUPPORTED_MODE = -1,
    RIJNDAEL_BAD_DIRECTION = -2,
    RIJNDAEL_BAD_KEY = -3,
    RIJNDAEL_NULL_KEY = -4,
    RIJNDAEL_NOT_INITIALIZED = -5,
    RIJNDAEL_BAD_DIRECTION_USE = -6,
    RIJNDAEL_CORRUPTED_DATA = -7,
  };

  Rijndael();

  // iv null: sixteen zero bytes. The vector is never advanced between calls.
  int init(int mode, int dir, const uint8_t* key, int keyLen, const uint8_t* iv = nullptr);
  // Lengths in bits; whole 128-bit blocks only.
  int blockEncrypt(const uint8_t* input, int inputLenBits, uint8_t* out);
  int blockDecrypt(const uint8_t* input, int inputLenBits, uint8_t* out);
  // Lengths in bytes. padEncrypt writes 16 * (len / 16 + 1) bytes.
  int padEncrypt(const uint8_t* input, int inputOctets, uint8_t* out);
  int padDecrypt(const uint8_t* input, int inputOctets, uint8_t* out);

 private:
  void encryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void decryptBlock(const uint8_t in[16], uint8_t out[16]) const;

  uint32_t m_state;
  uint32_t m_mode;
  uint32_t m_direction;
  uint8_t m_initVector[16];
  uint32_t m_uRounds;
  uint32_t m_expandedKey[4 * 15];
};

// CBC with padding and a zero vector, in one call.
int vq_Encrypt(const uint8_t* key, int keyLen, const uint8_t* in, int length, uint8_t* out);
int vq_Decrypt(const uint8_t* key, int keyLen, const uint8_t* in, int length, uint8_t* out);
