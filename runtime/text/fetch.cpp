/*
 * Cuts a text into tokens by advancing the caller's pointer: with "," as delimiter, "a,bc" yields
 * 1, then 2.
 */
#include "runtime/text/fetch.h"

#include <cstring>

namespace zol {

int Fetch(const char*& p, const char* delim) {
  if (!p) return 0;
  size_t dl = delim ? strlen(delim) : 0;
  const char* hit = dl ? strstr(p, delim) : nullptr;
  if (!hit) {
    size_t n = strlen(p);
    p += n;
    return (int)n;
  }
  int n = (int)(hit - p);
  p = hit + dl;
  return n;
}

}  // namespace zol
