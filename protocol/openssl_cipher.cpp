/*
 * Enciphers and deciphers buffers with RSA and AES-CBC through OpenSSL's EVP interface, and
 * creates the RSA keys as fixed-size blobs. A blob holds the DER length, the key size in bits, the
 * DER from offset 8 and a user ID 256 bytes before its end. The RSA calls check the blob, parse
 * its key, then cut the data into blocks that RsaBlock handles one at a time. The AES calls use a
 * padding of their own, whose last byte counts the data bytes in the final block. Output buffers
 * are the caller's and must be sized beforehand with the length functions.
 */
#include "protocol/openssl_cipher.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// These deleters let the functions below return early at any step without leaking an OpenSSL
// object.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Copies the bytes, so p needs no alignment. The number is read in the machine's own byte order,
// the same way OpenSSL_GenKey_rsa writes it.
int32_t Rd32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool BitsValid(int32_t bits) { return bits >= 128 && bits <= 2048 && bits % 128 == 0; }

// A parsed key must have the size the blob states: block sizes and the
// caller's buffers are computed from the blob.
EVP_PKEY* CheckSize(EVP_PKEY* k, int32_t bits) {
  // Takes ownership of k: a key of the wrong size is freed here, and a null from a failed parse
  // passes through as null.
  if (k && EVP_PKEY_get_size(k) != bits / 8) {
    EVP_PKEY_free(k);
    return nullptr;
  }
  return k;
}

EVP_PKEY* ParsePrivate(const unsigned char* blob) {
  // The d2i functions advance the pointer they are given, so they get a copy instead of blob
  // itself.
  const unsigned char* p = blob + 8;
  return CheckSize(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, Rd32(blob)), Rd32(blob + 4));
}

EVP_PKEY* ParsePublic(const unsigned char* blob) {
  const unsigned char* p = blob + 8;
  return CheckSize(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, Rd32(blob)), Rd32(blob + 4));
}

// One PKCS #1 v1.5 block in either direction; the result length or -1.
enum class Op { PublicEncrypt, PrivateEncrypt, PublicDecrypt, PrivateDecrypt };

// Signing without a digest set applies the private key to the bytes as they are, and
// verify-recover returns those bytes; that gives the private-encrypt and public-decrypt pair. The
// input may be at most the key size less 11 bytes when encrypting.
int RsaBlock(EVP_PKEY* key, Op op, const unsigned char* in, size_t inLen, unsigned char* out, size_t outRoom) {
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return -1;
  int ok = 0;
  switch (op) {
    case Op::PublicEncrypt:
      ok = EVP_PKEY_encrypt_init(ctx.get());
      break;
    case Op::PrivateEncrypt:
      ok = EVP_PKEY_sign_init(ctx.get());
      break;
    case Op::PublicDecrypt:
      ok = EVP_PKEY_verify_recover_init(ctx.get());
      break;
    case Op::PrivateDecrypt:
      ok = EVP_PKEY_decrypt_init(ctx.get());
      break;
  }
  // The padding can only be set once an operation has been initialised, so the init switch has to
  // come first.
  if (ok <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return -1;
  // Goes in as the room at out and comes back as the number of bytes written.
  size_t outLen = outRoom;
  switch (op) {
    case Op::PublicEncrypt:
      ok = EVP_PKEY_encrypt(ctx.get(), out, &outLen, in, inLen);
      break;
    case Op::PrivateEncrypt:
      ok = EVP_PKEY_sign(ctx.get(), out, &outLen, in, inLen);
      break;
    case Op::PublicDecrypt:
      ok = EVP_PKEY_verify_recover(ctx.get(), out, &outLen, in, inLen);
      break;
    case Op::PrivateDecrypt:
      ok = EVP_PKEY_decrypt(ctx.get(), out, &outLen, in, inLen);
      break;
  }
  if (ok <= 0 || outLen > outRoom) return -1;
  return int(outLen);
}

const EVP_CIPHER* AesCbc(int keyLen) {
  switch (keyLen) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

}  // namespace

// Enciphered size of length bytes. Each block of k bytes carries at most k - 11, since the padding
// takes 11. With 1024 bits k is 128 and c is 117, so 200 bytes need 2 blocks, or 256 bytes.
// Returns 0 when the key is too small, the length is negative or the result would not fit an int.
int OpenSSL_Rsa_len(int length, int bits) {
  const int64_t k = bits / 8, c = k - 11;
  if (c < 1 || length < 0) return 0;
  const int64_t n = (int64_t(length) + c - 1) / c * k;
  return n > INT_MAX ? 0 : int(n);
}

int OpenSSL_BlobSize(int bits) { return bits <= 1024 ? 1024 : 2048; }

// Takes no length, so the caller must pass a complete blob of OpenSSL_BlobSize bytes. The DER
// limit follows from the layout: in a 1024-byte blob the user ID starts at 768, which leaves 760
// bytes after the 8-byte header; in a 2048-byte blob it leaves 1784.
bool OpenSSL_BlobValid(const unsigned char* blob) {
  if (!blob) return false;
  const int32_t n = Rd32(blob), bits = Rd32(blob + 4);
  if (!BitsValid(bits)) return false;
  // The DER must end before the user-ID area.
  return n >= 1 && n < (bits <= 1024 ? 761 : 1785);
}

int OpenSSL_Encrypt_Rsa_OutBufLen(const unsigned char* blob, int length) {
  if (!OpenSSL_BlobValid(blob)) return 0;
  return OpenSSL_Rsa_len(length, Rd32(blob + 4));
}

// Returns 1 for a private key, 2 for a public key and 0 for neither.
int OpenSSL_Key_Type(const unsigned char* blob, int blobLength) {
  if (!blob || blobLength < 9) return 0;
  const int32_t n = Rd32(blob), bits = Rd32(blob + 4);
  if (bits == 0 || bits > 2048 || bits % 128 != 0) return 0;
  // The 263 gives the same DER limit as OpenSSL_BlobValid: 1024 - 263 is 761. For a blob shorter
  // than that the right side is zero or negative, so every n is refused.
  if (n < 0 || int64_t(n) >= int64_t(blobLength) - 263) return 0;
  const unsigned char* p = blob + 8;
  Pkey k(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
  if (k) return 1;
  p = blob + 8;
  k.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, n));
  return k ? 2 : 0;
}

int OpenSSL_Encrypt_RsaEx(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out,
                          int keyMode) {
  // Results below zero: -3 for bad arguments or an invalid blob, -2 when no key parses, -1 when a
  // block fails.
  if (!blob || !in || !out || length < 1 || !OpenSSL_BlobValid(blob)) return -3;
  const int bits = Rd32(blob + 4);
  Pkey key;
  bool isPublic = false;
  // Mode 1 accepts only a public key and mode 2 only a private one. Other modes try private first,
  // then public, so the kind of blob decides the operation.
  if (keyMode == 1) {
    key.reset(ParsePublic(blob));
    isPublic = true;
  } else {
    key.reset(ParsePrivate(blob));
    if (!key && keyMode != 2) {
      key.reset(ParsePublic(blob));
      isPublic = true;
    }
  }
  if (!key) return -2;
  // out needs OpenSSL_Rsa_len bytes and must not overlap in: at 1024 bits each step reads 117
  // bytes but writes 128, which would overwrite input not yet read.
  const int k = bits / 8, c = k - 11;
  const int total = OpenSSL_Rsa_len(length, bits);
  if (total <= 0) return -3;
  int pos = 0, written = 0;
  while (pos < length) {
    const int piece = length - pos < c ? length - pos : c;
    const int r = RsaBlock(key.get(), isPublic ? Op::PublicEncrypt : Op::PrivateEncrypt, in + pos, size_t(piece),
                           out + written, size_t(k));
    // Every block must fill k bytes, because the decrypting side finds the blocks by that fixed
    // step.
    if (r != k) return -1;
    pos += piece;
    written += k;
  }
  return total;
}

int OpenSSL_Encrypt_Rsa(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out) {
  return OpenSSL_Encrypt_RsaEx(blob, in, length, out, 0);
}

int OpenSSL_Decrypt_RsaEx(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out,
                          int keyMode) {
  if (!blob || !in || !out || length < 1 || !OpenSSL_BlobValid(blob)) return -3;
  Pkey key;
  bool isPublic = false;
  // The reverse order of encryption: unless the mode forbids it, public is tried first. With mode
  // 0 on both sides, data enciphered with a private blob is thus read with its public blob, and
  // the other way round.
  if (keyMode != 2) {
    key.reset(ParsePublic(blob));
    isPublic = bool(key);
    if (!key && keyMode == 1) return -2;
  }
  if (!key) key.reset(ParsePrivate(blob));
  if (!key) return -2;
  const int k = EVP_PKEY_get_size(key.get()), c = k - 11;
  // Whole blocks only: a partial block would be read past the input.
  if (k < 12 || length % k != 0) return -1;
  // RsaBlock is given k bytes of room, more than the c bytes that belong to one block in out, so
  // each block is deciphered here first.
  std::vector<unsigned char> block(static_cast<size_t>(k));
  const int blocks = length / k;
  int last = 0;
  for (int i = 0; i < blocks; ++i) {
    last = RsaBlock(key.get(), isPublic ? Op::PublicDecrypt : Op::PrivateDecrypt, in + size_t(i) * k, size_t(k),
                    block.data(), block.size());
    // A longer piece would run into the next block's place in out.
    if (last < 0 || last > c) return -1;
    std::memcpy(out + size_t(i) * c, block.data(), size_t(last));
  }
  // All blocks but the last count as full. For 256 bytes at 1024 bits with 83 in the last block
  // that is 1 * 117 + 83 = 200, the length used in the example at OpenSSL_Rsa_len.
  return (blocks - 1) * c + last;
}

int OpenSSL_Decrypt_Rsa(const unsigned char* blob, const unsigned char* in, int length, unsigned char* out) {
  return OpenSSL_Decrypt_RsaEx(blob, in, length, out, 0);
}

int OpenSSL_GenKey_rsa(unsigned char* pubBlob, int* pubSize, unsigned char* privBlob, int* privSize, int bits,
                       const char* userID) {
  // OpenSSL 3 generates no keys below 512 bits; the blob holds at most 2048.
  if (!pubBlob || !pubSize || !privBlob || !privSize || bits < 512 || !BitsValid(bits)) return -1;
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0) return -1;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0) return -1;
  Pkey key(raw);
  const int size = OpenSSL_BlobSize(bits);
  const int limit = bits <= 1024 ? 761 : 1785;
  // Both buffers must hold OpenSSL_BlobSize(bits) bytes; the size parameters are outputs and do
  // not state the room. From here on a failure leaves the buffers altered, while the sizes are set
  // only on success.
  std::memset(pubBlob, 0, size_t(size));
  std::memset(privBlob, 0, size_t(size));
  // Called with null, i2d only reports the DER length, so both lengths are checked against the
  // layout before anything is written at offset 8.
  int pubLen = i2d_PublicKey(key.get(), nullptr);
  int privLen = i2d_PrivateKey(key.get(), nullptr);
  if (pubLen < 1 || pubLen >= limit || privLen < 1 || privLen >= limit) return -1;
  unsigned char* p = pubBlob + 8;
  if (i2d_PublicKey(key.get(), &p) != pubLen) return -1;
  p = privBlob + 8;
  if (i2d_PrivateKey(key.get(), &p) != privLen) return -1;
  std::memcpy(pubBlob, &pubLen, 4);
  std::memcpy(pubBlob + 4, &bits, 4);
  std::memcpy(privBlob, &privLen, 4);
  std::memcpy(privBlob + 4, &bits, 4);
  if (userID) {
    // At most 31 bytes are copied into the zeroed area, so the user ID always ends with a zero
    // byte; a longer one is cut.
    const size_t n = strnlen(userID, 31);
    std::memcpy(pubBlob + size - 256, userID, n);
    std::memcpy(privBlob + size - 256, userID, n);
  }
  *pubSize = size;
  *privSize = size;
  return 0;
}

// The next multiple of 16 strictly above length: 20 gives 32, and 16 gives 32 too, because a final
// block is always added. The length may be at most INT_MAX - 16, or the sum overflows.
int OpenSSL_AES_len(int length) { return (length & ~15) + 16; }

int OpenSSL_Encrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int length, unsigned char* out) {
  const EVP_CIPHER* cipher = AesCbc(keyLen);
  if (!cipher || !key || length < 0 || (length > 0 && !in) || !out || length > INT_MAX - 16) return -1;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  static const unsigned char zeroIv[16] = {0};
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, zeroIv) != 1) return -2;
  // With OpenSSL's own padding off, the final call adds no further block; the last block is built
  // by hand below.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  const int full = length & ~15;
  int n = 0;
  if (full > 0 && (EVP_EncryptUpdate(ctx.get(), out, &n, in, full) != 1 || n != full)) return -1;
  unsigned char last[16] = {0};
  const int rest = length - full;
  if (rest) std::memcpy(last, in + full, size_t(rest));
  // At most 15 data bytes are left over, so byte 15 is free for their count. For 20 bytes the last
  // block holds 4 data bytes, 11 zeros and the count 4; for 16 bytes it holds only zeros.
  last[15] = static_cast<unsigned char>(rest);
  if (EVP_EncryptUpdate(ctx.get(), out + full, &n, last, 16) != 1 || n != 16) return -1;
  if (EVP_EncryptFinal_ex(ctx.get(), out + full + 16, &n) != 1) return -1;
  return full + 16;
}

int OpenSSL_Decrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int length, unsigned char* out) {
  const EVP_CIPHER* cipher = AesCbc(keyLen);
  if (!cipher || !key) return -1;
  if (!in || !out || length < 16 || length % 16 != 0) return -1;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  static const unsigned char zeroIv[16] = {0};
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, zeroIv) != 1) return -2;
  // With padding on, OpenSSL would hold back the last block and the length check below would fail.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0;
  if (EVP_DecryptUpdate(ctx.get(), out, &n, in, length) != 1 || n != length) return -1;
  if (EVP_DecryptFinal_ex(ctx.get(), out + length, &n) != 1) return -1;
  // The last byte counts the bytes of the final block; more than 15 would
  // claim bytes that were never sent.
  const int tail = out[length - 1];
  if (tail > 15) return -1;
  // Drops the final block and adds back the data bytes it carried: 32 enciphered bytes with a
  // count of 4 give 32 - 16 + 4 = 20. The whole padded text is written first, so out needs room
  // for length bytes.
  return length - 16 + tail;
}
