// UTF-16 <-> UTF-8 transcoders with an ASCII fast path. Output goes straight
// into the destination when its size covers the worst case; otherwise into a
// scratch buffer that is copied only when the whole result fits.
#include "runtime/text/utf_transcode.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// UTF-16 to UTF-8; out holds at least 3 bytes per unit. Returns bytes written.
size_t U16ToU8(const char16_t* s, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    if (c < 0x80) {
      // The ASCII units at the front of the next four, at once.
      size_t k = 1;
      if (i + 4 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        const uint64_t high = w & 0xFF80FF80FF80FF80ull;
        k = high ? static_cast<size_t>(__builtin_ctzll(high)) / 16 : 4;
      }
      for (size_t j = 0; j < k; ++j) o[j] = static_cast<unsigned char>(s[i + j]);
      o += k, i += k;
      continue;
    }
    ++i;
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone low surrogate, a high one at the end, or a high one before
      // anything but a low one (both units consumed) is dropped.
      if (c > 0xDBFF || i == n) continue;
      const uint32_t lo = s[i++];
      if (lo < 0xDC00 || lo > 0xDFFF) continue;
      c = (((c & 0x3FF) << 10) | (lo & 0x3FF)) + 0x10000;
    }
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      o += 2;
    } else if (c < 0x10000) {
      o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      o += 3;
    } else {
      o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      o += 4;
    }
  }
  return static_cast<size_t>(o - out);
}

inline bool IsTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-8 to UTF-16; out holds at least one unit per byte. Returns units written.
size_t U8ToU16(const unsigned char* s, size_t n, char16_t* out) {
  char16_t* o = out;
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      // The ASCII bytes at the front of the next eight, at once.
      size_t k = 1;
      if (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        const uint64_t high = w & 0x8080808080808080ull;
        k = high ? static_cast<size_t>(__builtin_ctzll(high)) / 8 : 8;
      }
      for (size_t j = 0; j < k; ++j) o[j] = s[i + j];
      o += k, i += k;
      continue;
    }
    ++i;
    // A byte that is no trail byte is consumed with the sequence it breaks; a
    // sequence cut off by the end is dropped; so is an overlong form, a
    // surrogate and anything above 0x10FFFF.
    if (lead < 0xC2 || lead > 0xF4) continue;  // stray trail byte, overlong two-byte lead, no lead
    if (i == n) break;
    const unsigned char b1 = s[i++];
    if (!IsTrail(b1)) continue;
    if (lead < 0xE0) {
      *o++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (b1 & 0x3F));
      continue;
    }
    if (i == n) break;
    const unsigned char b2 = s[i++];
    if (!IsTrail(b2)) continue;
    if (lead < 0xF0) {
      const uint32_t c = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) continue;
      *o++ = static_cast<char16_t>(c);
      continue;
    }
    if (i == n) break;
    const unsigned char b3 = s[i++];
    if (!IsTrail(b3)) continue;
    uint32_t c = ((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) continue;
    c -= 0x10000;
    o[0] = static_cast<char16_t>(0xD800 | (c >> 10));
    o[1] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    o += 2;
  }
  return static_cast<size_t>(o - out);
}

template <typename Out, typename In, typename Conv>
int Transcode(Out* dst, int dstSize, const In* src, int srcLen, size_t worstPerIn, Conv conv) {
  if (srcLen < 0 || (!src && srcLen != 0)) return -1;
  const size_t n = static_cast<size_t>(srcLen);
  const size_t worst = n * worstPerIn;
  if (dst && dstSize > 0 && static_cast<size_t>(dstSize) > worst) {
    return static_cast<int>(conv(src, n, dst)) + 1;
  }
  std::vector<Out> tmp;
  try {
    tmp.resize(worst);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const size_t len = n ? conv(src, n, tmp.data()) : 0;
  if (!dst || dstSize < 1 || len + 1 > static_cast<size_t>(dstSize)) return -1;
  if (len) std::memcpy(dst, tmp.data(), len * sizeof(Out));
  return static_cast<int>(len) + 1;
}

}  // namespace

int Vq_unicodetoutf8(char* dst, int dstSize, const char16_t* src, int srcUnits) {
  return Transcode(reinterpret_cast<unsigned char*>(dst), dstSize, src, srcUnits, 3, U16ToU8);
}

int Vq_utf8tounicode(char16_t* dst, int dstUnits, const char* src, int srcBytes) {
  return Transcode(dst, dstUnits, reinterpret_cast<const unsigned char*>(src), srcBytes, 1, U8ToU16);
}
