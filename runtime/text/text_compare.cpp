#include "runtime/text/text_compare.h"

#include <climits>
#include <cstring>

namespace {

// aLen - bLen without overflow for lengths of any sign.
int32_t LengthDiff(int32_t aLen, int32_t bLen) {
  int64_t d = static_cast<int64_t>(aLen) - bLen;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < -INT32_MAX) return -INT32_MAX;
  return static_cast<int32_t>(d);
}

// Elements both texts have; 0 when either is missing.
int32_t Common(const void* a, int32_t aLen, const void* b, int32_t bLen) {
  if (!a || !b) return 0;
  int32_t m = aLen < bLen ? aLen : bLen;
  return m > 0 ? m : 0;
}

template <typename Elem>
int32_t TextCompare(const Elem* a, int32_t aLen, const Elem* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  for (int32_t i = 0; i < m; ++i)
    if (int32_t d = Vq_charcmp(a[i], b[i])) return d;
  return LengthDiff(aLen, bLen);
}

}  // namespace

int32_t Vq_strcmp(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  if (m > 0)
    if (int r = std::memcmp(a, b, static_cast<size_t>(m))) return r;
  return LengthDiff(aLen, bLen);
}

int32_t Vq_wcscmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  int32_t m = Common(a, aLen, b, bLen);
  if (m > 0)
    if (int r = std::memcmp(a, b, static_cast<size_t>(m) * 2)) return r;
  return LengthDiff(aLen, bLen);
}

int32_t Vq_charcmp(int32_t c1, int32_t c2) {
  if (c1 == c2) return 0;
  int32_t u1 = c1 & ~0x20, u2 = c2 & ~0x20;
  if (u1 >= 'A' && u1 <= 'Z' && u2 >= 'A' && u2 <= 'Z') return u1 - u2;
  int64_t d = static_cast<int64_t>(c1) - c2;
  return d > INT32_MAX ? INT32_MAX : d < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(d);
}

int32_t Vq_textcmp(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  return TextCompare(reinterpret_cast<const signed char*>(a), aLen, reinterpret_cast<const signed char*>(b),
                     bLen);
}

int32_t Vq_wtextcmp(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  return TextCompare(a, aLen, b, bLen);
}

bool Vq_sametext(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  return aLen == bLen && Vq_textcmp(a, aLen, b, bLen) == 0;
}

bool Vq_wsametext(const char16_t* a, int32_t aLen, const char16_t* b, int32_t bLen) {
  return aLen == bLen && Vq_wtextcmp(a, aLen, b, bLen) == 0;
}
