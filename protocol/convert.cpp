#include "protocol/convert.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "protocol/openssl_cipher.h"
#include "protocol/rijndael.h"
#include "protocol/rsa.h"
#include "runtime/services/inflate.h"
#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

void ZOLFree(void* p, int) { ZOL_Free(p); }

namespace zolproto {

int64_t BodySizeLimit() {
  int64_t limit = ZOL_GetMaxStreamSize();
  // Lengths travel as signed 32-bit numbers.
  if (limit > INT32_MAX) limit = INT32_MAX;
  return limit < 0 ? 0 : limit;
}

namespace {
constexpr uint64_t kFirstRoom = 4096;

struct InflateEnd {
  z_stream* zs;
  ~InflateEnd() { inflateEnd(zs); }
};
}  // namespace

int64_t InflateInto(const void* z, size_t n, size_t at, GrowFn grow, void* ctx) {
  const uint64_t limit = uint64_t(BodySizeLimit());
  if (!z || n > UINT_MAX) return -1;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return -1;
  InflateEnd end{&zs};
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(z));
  zs.avail_in = uInt(n);
  // Room for one byte past the limit shows a stream that would pass it.
  const uint64_t most = limit + 1;
  // A code 5 body does not state its plain size: the first block is a few times the compressed
  // size, so a small reply costs a small block (a large floor would map and fault pages for
  // every reply), and a larger one doubles from there.
  uint64_t cap = std::min<uint64_t>(std::max<uint64_t>(uint64_t(n) * 4, kFirstRoom), most);
  unsigned char* out = grow(ctx, at + size_t(cap));
  uint64_t produced = 0;
  for (;;) {
    if (produced == cap) {
      if (cap >= most) return -1;
      cap = std::min(cap * 2, most);
      out = grow(ctx, at + size_t(cap));
    }
    const uint64_t room = std::min<uint64_t>(cap - produced, uint64_t(1) << 30);
    zs.next_out = out + at + produced;
    zs.avail_out = uInt(room);
    const uInt inBefore = zs.avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (produced > limit) return -1;
    if (rc == Z_STREAM_END) return int64_t(produced);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;  // the decompressor's error
    // No room was what stopped it: grow. Neither room nor input: the stream ends early.
    if (zs.avail_out != 0 && zs.avail_in == 0 && (rc == Z_BUF_ERROR || zs.avail_in == inBefore)) return -1;
  }
}

}  // namespace zolproto

namespace {

void SetResult(void* buf, size_t len, void*& data, int& length, void*& freeFunction) {
  data = buf;
  length = int(len);
  freeFunction = reinterpret_cast<void*>(&ZOLFree);
}

// zlib stream of len bytes behind a 16-byte prefix; null on failure.
unsigned char* Prefixed(const void* in, int len, size_t* outLen) {
  uLong bound = compressBound(uLong(len));
  unsigned char* buf = static_cast<unsigned char*>(ZOL_Malloc(16 + size_t(bound)));
  if (!buf) return nullptr;
  uLongf clen = bound;
  static const unsigned char empty = 0;
  if (compress(buf + 16, &clen, len ? static_cast<const Bytef*>(in) : &empty, uLong(len)) != Z_OK ||
      16 + uint64_t(clen) > INT32_MAX) {
    ZOL_Free(buf);
    return nullptr;
  }
  const uint32_t plain = uint32_t(len), comp = uint32_t(clen);
  std::memcpy(buf, &plain, 4);
  std::memcpy(buf + 4, &comp, 4);
  std::memset(buf + 8, 0, 8);
  *outLen = 16 + size_t(clen);
  return buf;
}

// Inflates a complete zlib stream with the runtime's bounded inflater: at
// most plainCap bytes when it is not 0, else up to the stream size limit. An
// empty result still gets a block of its own.
unsigned char* Inflate(const void* in, size_t inLen, uint64_t plainCap, size_t* outLen) {
  void* out = nullptr;
  uint64_t n = 0;
  // Lengths travel as ints, so a larger stream size limit does not widen them.
  if (!ZOL_zlibd(in, inLen, &out, &n, plainCap) || n > uint64_t(zolproto::BodySizeLimit())) {
    ZOL_Free(out);
    return nullptr;
  }
  if (!out) out = ZOL_Malloc(1);
  *outLen = size_t(n);
  return static_cast<unsigned char*>(out);
}

// Inflates a deciphered prefixed body; the claimed plain length bounds the
// output and must be within the stream size limit.
unsigned char* Unprefix(const unsigned char* buf, size_t len, size_t* outLen) {
  if (len < 16) return nullptr;
  uint32_t plain;
  std::memcpy(&plain, buf, 4);
  const int64_t limit = zolproto::BodySizeLimit();
  if (int64_t(plain) > limit) return nullptr;
  // The room zlib's uncompress would get, never past the limit.
  int64_t cap = int64_t(plain) + plain / 1000 + 12;
  if (cap > limit) cap = limit;
  if (cap <= 0) return nullptr;
  return Inflate(buf + 16, len - 16, uint64_t(cap), outLen);
}

void* Encode(int code, void* key, void*& data, int& length, void*& freeFunction) {
  if (code == 5) {
    uLongf zlen = compressBound(uLong(length));
    unsigned char* out = static_cast<unsigned char*>(ZOL_Malloc(zlen));
    static const unsigned char empty = 0;
    if (!out) return nullptr;
    if (compress(out, &zlen, length ? static_cast<const Bytef*>(data) : &empty, uLong(length)) != Z_OK ||
        zlen > INT32_MAX) {
      ZOL_Free(out);
      return nullptr;
    }
    SetResult(out, zlen, data, length, freeFunction);
    return out;
  }
  size_t p = 0;
  unsigned char* pre = Prefixed(data, length, &p);
  if (!pre) return nullptr;
  if (code == 8) {
    SetResult(pre, p, data, length, freeFunction);
    return pre;
  }
  unsigned char* out = nullptr;
  int n = -1;
  const unsigned char* k = static_cast<const unsigned char*>(key);
  switch (code) {
    case 6: {
      if (p > size_t(INT32_MAX) - 32) break;  // the padded length must fit an int
      out = static_cast<unsigned char*>(ZOL_Malloc(p + 32));
      if (!out) break;
      Rijndael aes;
      if (aes.init(Rijndael::CBC, Rijndael::Encrypt, k, 32, nullptr) == 0) n = aes.padEncrypt(pre, int(p), out);
      break;
    }
    case 7: {
      const int room = vq_Encrypt_Rsa_OutBufLen(k, int(p));
      if (room <= 0) break;
      out = static_cast<unsigned char*>(ZOL_Malloc(size_t(room)));
      if (out) n = vq_Encrypt_Rsa(k, pre, int(p), out);
      break;
    }
    case 9: {
      if (p > size_t(INT32_MAX) - 16) break;
      out = static_cast<unsigned char*>(ZOL_Malloc(size_t(OpenSSL_AES_len(int(p)))));
      if (out) n = OpenSSL_Encrypt_Aes(k, 32, pre, int(p), out);
      break;
    }
    case 10: {
      const int room = OpenSSL_Encrypt_Rsa_OutBufLen(k, int(p));
      if (room <= 0) break;
      out = static_cast<unsigned char*>(ZOL_Malloc(size_t(room)));
      if (out) n = OpenSSL_Encrypt_RsaEx(k, pre, int(p), out, 0);
      break;
    }
    default:
      break;
  }
  ZOL_Free(pre);
  if (n < 0 || !out) {
    ZOL_Free(out);
    return nullptr;
  }
  SetResult(out, size_t(n), data, length, freeFunction);
  return out;
}

// A ZOL_Malloc block that an inflation grows.
struct Block {
  unsigned char* p = nullptr;
};
unsigned char* GrowBlock(void* ctx, size_t n) {
  Block* b = static_cast<Block*>(ctx);
  unsigned char* q = static_cast<unsigned char*>(ZOL_Realloc2(b->p, n));
  if (!q) throw std::bad_alloc();
  b->p = q;
  return q;
}

// A code 5 body inflated into one block of its plain size.
unsigned char* InflateZlib(const void* in, size_t inLen, size_t* outLen) {
  Block b;
  int64_t n = -1;
  try {
    n = zolproto::InflateInto(in, inLen, 0, GrowBlock, &b);
  } catch (const std::bad_alloc&) {
    n = -1;
  }
  if (n < 0) {
    ZOL_Free(b.p);
    return nullptr;
  }
  // Handing back what was not used is a shrink in place.
  unsigned char* q = static_cast<unsigned char*>(ZOL_Realloc2(b.p, size_t(n) ? size_t(n) : 1));
  *outLen = size_t(n);
  return q ? q : b.p;
}

void* Decode(int code, void* key, void*& data, int& length, void*& freeFunction) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  const unsigned char* k = static_cast<const unsigned char*>(key);
  size_t outLen = 0;
  unsigned char* out = nullptr;
  if (code == 5) {
    out = InflateZlib(in, size_t(length), &outLen);
    if (!out) return nullptr;
    SetResult(out, outLen, data, length, freeFunction);
    return out;
  }
  if (code == 8) {
    out = Unprefix(in, size_t(length), &outLen);
    if (!out) return nullptr;
    SetResult(out, outLen, data, length, freeFunction);
    return out;
  }
  if (length < 16) return nullptr;
  unsigned char* plain = nullptr;
  int n = -1;
  switch (code) {
    case 6: {
      plain = static_cast<unsigned char*>(ZOL_Malloc(size_t(length) + 32));
      if (!plain) break;
      Rijndael aes;
      if (aes.init(Rijndael::CBC, Rijndael::Decrypt, k, 32, nullptr) == 0) n = aes.padDecrypt(in, length, plain);
      break;
    }
    case 7:
      plain = static_cast<unsigned char*>(ZOL_Malloc(size_t(length)));
      if (plain) n = vq_Decrypt_Rsa(k, in, length, plain);
      break;
    case 9:
      plain = static_cast<unsigned char*>(ZOL_Malloc(size_t(length)));
      if (plain) n = OpenSSL_Decrypt_Aes(k, 32, in, length, plain);
      break;
    case 10:
      plain = static_cast<unsigned char*>(ZOL_Malloc(size_t(length)));
      if (plain) n = OpenSSL_Decrypt_RsaEx(k, in, length, plain, 0);
      break;
    default:
      break;
  }
  if (n >= 16) out = Unprefix(plain, size_t(n), &outLen);
  ZOL_Free(plain);
  if (!out) return nullptr;
  SetResult(out, outLen, data, length, freeFunction);
  return out;
}

}  // namespace

void* ConvertDataEx(int code, void* key, int encode, void*& data, int& length, void*& freeFunction) {
  if (code < 5 || code > 10) return nullptr;
  if (length < 0 || (length > 0 && !data)) return nullptr;
  if ((code == 6 || code == 7 || code == 9 || code == 10) && (!key || !data)) return nullptr;
  if (!encode && length == 0) return nullptr;  // nothing to decode
  return encode ? Encode(code, key, data, length, freeFunction) : Decode(code, key, data, length, freeFunction);
}

void* VqCrypt_ConvertDataEx(int code, void* key, int encode, void*& data, int& length, void*& freeFunction) {
  return ConvertDataEx(code, key, encode, data, length, freeFunction);
}

void* unzip_data(int prop, void*& data, int& length, void*& freeFunction) {
  if (prop != 5 || !data || length <= 0) return nullptr;
  size_t outLen = 0;
  unsigned char* out = InflateZlib(data, size_t(length), &outLen);
  if (!out) return nullptr;
  SetResult(out, outLen, data, length, freeFunction);
  return out;
}

void* zip_data(int prop, void* input, void** output, int* length, void** freeFunction) {
  if (prop != 5 || !output || !length || *length < 0 || (*length > 0 && !input)) return nullptr;
  void* data = input;
  int len = *length;
  void* fn = nullptr;
  void* out = Encode(5, nullptr, data, len, fn);
  if (!out) return nullptr;
  *output = out;
  *length = len;
  if (freeFunction) *freeFunction = fn;
  return out;
}
