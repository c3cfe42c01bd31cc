/*
 * Writes the system's text for an error number into the caller's buffer as GBK, or the number in
 * hexadecimal when there is no known message.
 */
#include "runtime/services/sys_error.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/text/zolv2g.h"

bool ZOL_SysErrorMessage(int errorNumber, char* buffer, size_t size) {
  if (!buffer || size == 0) return true;
  char sys[512];
  // The GNU strerror_r: the message may or may not land in sys.
  const char* text = strerror_r(errorNumber, sys, sizeof sys);
  std::string out;
  if (text && *text && strncmp(text, "Unknown error", 13) != 0) {
    out = UTF8ToMulti(text, 0);
  } else {
    char tmp[32];
    snprintf(tmp, sizeof tmp, "System error:%4x", static_cast<unsigned>(errorNumber));
    out = tmp;
  }
  // One byte is kept for the terminator, so a size of 1 yields an empty string.
  size_t n = out.size() < size - 1 ? out.size() : size - 1;
  memcpy(buffer, out.data(), n);
  buffer[n] = 0;
  return true;
}
