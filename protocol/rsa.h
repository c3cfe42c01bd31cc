#pragma once
// RSA of conversion code 7, on CBigInt. A key blob is 296 bytes: the exponent
// then the modulus, each a raw 148-byte CBigInt.
#include "protocol/bigint.h"

constexpr int RSA_KEYBLOB_SIZE = 296;
// Moduli of more limbs cannot be squared within a CBigInt.
constexpr uint32_t RSA_MAX_MODULUS_LIMBS = 17;

class CRSA {
 public:
  CRSA() = default;
  virtual ~CRSA() = default;

  // bits 128 to 575. Fills both 296-byte blobs and returns 0; -1 for bits
  // outside that range or null blobs.
  int GetKeyPair(int bits, unsigned char* pub, int& publen, unsigned char* priv, int& privlen);
  // Output needs vq_Encrypt_Rsa_OutBufLen bytes. Returns the cipher length,
  // 0 for empty input, -1 for a bad blob or arguments.
  int Rsa_Encrypt(const unsigned char* key, const unsigned char* in, int length, unsigned char* out);
  // Output needs at most length bytes. Returns the plain length; -1 for a bad
  // blob, input that is not at least two whole blocks, or a bad count block.
  int Rsa_Decrypt(const unsigned char* key, const unsigned char* in, int length, unsigned char* out);

  // Checks a key blob and loads exponent and modulus (limbs 1 to 17, sign 0,
  // limbs above the length zero, modulus top limb non-zero).
  static bool LoadKey(const unsigned char* key, CBigInt& exponent, CBigInt& modulus);

  CBigInt m_P, m_Q, m_Phi, m_D, m_N, m_E;
};

int vq_GenKey_rsa(unsigned char* pub, int* publen, unsigned char* priv, int* privlen, int bits, const char* userID);
int vq_Encrypt_Rsa(const unsigned char* key, const unsigned char* in, int length, unsigned char* out);
int vq_Decrypt_Rsa(const unsigned char* key, const unsigned char* in, int length, unsigned char* out);
// An output size that always suffices; 0 for a bad blob or negative length.
int vq_Encrypt_Rsa_OutBufLen(const unsigned char* key, int length);
const char* vq_RsaUserID(const unsigned char* blob);
