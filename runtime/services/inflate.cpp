#include "runtime/services/inflate.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "runtime/base/alloc.h"
#include "runtime/value/stream/stream.h"

namespace {
// Plain-size limit when the stream unit states none.
constexpr uint64_t kDefaultPlainLimit = 0x40000000;
}  // namespace

namespace zol {

bool InflateBounded(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize,
                    uint64_t limit) {
  if (out) *out = nullptr;
  if (outLen) *outLen = 0;
  if (!out || !outLen || (!src && srcLen)) return false;
  if (initialSize && initialSize < limit) limit = initialSize;
  uint64_t step = (srcLen + 255) / 256 * 256;
  if (step == 0) step = 256;
  // Without a stated size, start at a typical deflate ratio to spare regrowth.
  uint64_t cap = initialSize ? initialSize : (step > (UINT64_MAX / 4) ? step : step * 4);
  if (cap > limit) cap = limit;
  // Deflate expands at most 1032 to 1: a stated size beyond what the input
  // can hold is not allocated up front (the buffer still grows to it).
  uint64_t most = srcLen > (UINT64_MAX - 1024) / 1032 ? UINT64_MAX : srcLen * 1032 + 1024;
  if (cap > most) cap = most;
  if (cap == 0) cap = 1;
  unsigned char* buf = static_cast<unsigned char*>(ZOL_Malloc(cap));
  if (!buf) return false;
  *out = buf;
  *outLen = cap;

  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  const unsigned char* in = static_cast<const unsigned char*>(src);
  uint64_t inLeft = srcLen;
  uint64_t produced = 0;
  bool ok = false;
  for (;;) {
    if (zs.avail_in == 0 && inLeft > 0) {
      uInt chunk = inLeft > UINT_MAX ? UINT_MAX : (uInt)inLeft;
      zs.next_in = const_cast<unsigned char*>(in);
      zs.avail_in = chunk;
      in += chunk;
      inLeft -= chunk;
    }
    if (produced == cap) {
      // Geometric growth, never past the limit.
      if (cap >= limit) {
        // Full at the limit: only the stream's trailer may still follow.
        zs.next_out = buf + produced;
        zs.avail_out = 0;
        if (inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END) ok = true;
        break;
      }
      uint64_t ncap = cap < step ? step : cap * 2;
      if (ncap > limit || ncap < cap) ncap = limit;
      unsigned char* nb = static_cast<unsigned char*>(ZOL_Realloc2(buf, ncap));
      if (!nb) break;
      buf = nb;
      cap = ncap;
      *out = buf;
      *outLen = cap;
    }
    uint64_t room = cap - produced;
    zs.next_out = buf + produced;
    zs.avail_out = room > UINT_MAX ? UINT_MAX : (uInt)room;
    uInt before_out = zs.avail_out;
    uInt before_in = zs.avail_in;
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before_out - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
      bool progress = zs.avail_out != before_out || zs.avail_in != before_in;
      if (!progress && produced < cap) break;  // input ended before the stream did
      continue;
    }
    break;  // data or memory error
  }
  int endrc = inflateEnd(&zs);
  if (!ok || endrc != Z_OK) return false;
  if (produced == 0) {
    ZOL_Free(buf);
    *out = nullptr;
    *outLen = 0;
    return true;
  }
  if (produced < cap) {
    unsigned char* nb = static_cast<unsigned char*>(ZOL_Realloc2(buf, produced));
    if (nb) buf = nb;
  }
  *out = buf;
  *outLen = produced;
  return true;
}

}  // namespace zol

bool ZOL_zlibd(const void* src, uint64_t srcLen, void** out, uint64_t* outLen, uint64_t initialSize) {
  uint64_t limit = kDefaultPlainLimit;
  int64_t m = ZOL_GetMaxStreamSize();
  if (m > 0) limit = (uint64_t)m;
  return zol::InflateBounded(src, srcLen, out, outLen, initialSize, limit);
}
