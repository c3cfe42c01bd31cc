/*
 * Converts a UTF-16 path to UTF-8; null, empty and longer than INT_MAX all give an empty string.
 */
#include "runtime/services/wide_path.h"

#include <climits>

#include "runtime/text/zolv2g.h"

namespace zol {

std::string WidePath(const char16_t* path) {
  if (!path) return std::string();
  size_t n = zolv2g::u16cslen(path);
  if (n == 0 || n > INT_MAX) return std::string();
  return zolv2g::U16ToUTF8FromPtr(path, static_cast<int>(n));
}

}  // namespace zol
