#include "runtime/docs/iso_date_serial.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/text/DateUtils.h"

namespace zol::docs {
namespace {

// Exactly count digits at s[at]; at moves past them.
bool Digits(const char* s, size_t n, size_t& at, int count, int& value) {
  if (n - at < static_cast<size_t>(count)) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    char c = s[at + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += static_cast<size_t>(count);
  return true;
}

// "hh:mm[:ss[.fff]]" at s[at]: the time of day as a fraction of it.
bool Time(const char* s, size_t n, size_t& at, double& fraction) {
  int h, mi, sec = 0;
  if (!Digits(s, n, at, 2, h) || at == n || s[at++] != ':' || !Digits(s, n, at, 2, mi)) return false;
  int64_t micro = 0;
  if (at < n && s[at] == ':') {
    ++at;
    if (!Digits(s, n, at, 2, sec)) return false;
    if (at < n && s[at] == '.') {
      size_t from = at++;
      while (at < n && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == from + 1) return false;
      // As a reader of these cells takes them: the decimal fraction to a double, its
      // microseconds truncated.
      micro = static_cast<int64_t>(std::strtod(std::string(s + from, at - from).c_str(), nullptr) * 1e6);
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  fraction = (static_cast<double>(h * 3600 + mi * 60 + sec) + static_cast<double>(micro) / 1e6) / 86400.0;
  return true;
}

}  // namespace

bool IsoDateSerial(const char* s, size_t n, double& out) {
  size_t at = 0;
  bool hasDate = false, hasTime = false;
  int y = 0, m = 0, d = 0;
  double serial = 0.0, fraction = 0.0;
  if (n >= 5 && s[4] == '-') {
    if (!Digits(s, n, at, 4, y) || s[at++] != '-' || !Digits(s, n, at, 2, m) || at == n || s[at++] != '-' ||
        !Digits(s, n, at, 2, d))
      return false;
    // Days from 1899-12-30; a day the calendar lacks is refused.
    if (!Vq_TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), &serial))
      return false;
    hasDate = true;
  }
  if (at < n && s[at] == 'T') {
    ++at;
    if (!Time(s, n, at, fraction)) return false;
    hasTime = true;
  } else if (!hasDate) {
    if (!Time(s, n, at, fraction)) return false;
    hasTime = true;
  }
  if (at < n && s[at] == 'Z') ++at;
  if (at != n || (!hasDate && !hasTime)) return false;
  if (!hasDate) {
    out = fraction;
    return true;
  }
  int64_t days = static_cast<int64_t>(serial);
  if (days > 0 && days <= 60) --days;
  out = static_cast<double>(days) + fraction;
  return true;
}

}  // namespace zol::docs
