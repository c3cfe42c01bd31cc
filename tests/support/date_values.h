#pragma once
// Date values of the runtime (TDateTime) built from their fields: D a day, DT a moment.
#include <cstdint>

#include "runtime/text/DateUtils.h"

namespace zoltest {

inline TDateTime D(int y, int m, int d) {
  return Vq_EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
}

inline TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return Vq_EncodeDateTime(y, m, d, h, n, s, ms);
}

}  // namespace zoltest
