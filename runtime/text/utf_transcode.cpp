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
    // Four ASCII units at a time.
    if (i + 4 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0xFF80FF80FF80FF80ull) == 0) {
        o[0] = static_cast<unsigned char>(s[i]);
        o[1] = static_cast<unsigned char>(s[i + 1]);
        o[2] = static_cast<unsigned char>(s[i + 2]);
        o[3] = static_cast<unsigned char>(s[i + 3]);
        o += 4, i += 4;
        continue;
      }
    }
    uint32_t c = s[i++];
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
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; ++k) o[k] = s[i + k];
        o += 8, i += 8;
        continue;
      }
    }
    const unsigned char lead = s[i++];
    if (lead < 0x80) {
      *o++ = lead;
      continue;
    }
    int trail;
    uint32_t c;
    if (lead < 0xC2) continue;  // stray trail byte or overlong two-byte lead
    if (lead < 0xE0) trail = 1, c = lead & 0x1F;
    else if (lead < 0xF0) trail = 2, c = lead & 0x0F;
    else if (lead <= 0xF4) trail = 3, c = lead & 0x07;
    else continue;
    // A byte that is no trail byte is consumed with the sequence; a cut-off
    // sequence is dropped.
    bool ok = true;
    for (int k = 0; k < trail; ++k) {
      if (i == n) {
        ok = false;
        break;
      }
      const unsigned char b = s[i++];
      if (!IsTrail(b)) {
        ok = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (!ok) continue;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const int width = c <= 0x7F ? 1 : c <= 0x7FF ? 2 : c <= 0xFFFF ? 3 : 4;
    if (width != trail + 1) continue;  // not the shortest form
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      o[0] = static_cast<char16_t>(0xD800 | (c >> 10));
      o[1] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
      o += 2;
    }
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
