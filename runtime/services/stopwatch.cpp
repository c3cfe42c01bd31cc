/*
 * Measures elapsed time between two marks: resetCount sets both to now, getCountElapse moves the
 * last one, and getTimeElapse works from the marks already held.
 */
#include "runtime/services/stopwatch.h"

#include <cstdint>

void ZOL_Count::resetCount() {
  gettimeofday(&start_, nullptr);
  last_ = start_;
}

int ZOL_Count::getCountElapse() {
  gettimeofday(&last_, nullptr);
  // The microsecond part may be negative: from 1.9 s to 2.1 s the sum is 1000 - 800 = 200.
  const int64_t ms =
      (static_cast<int64_t>(last_.tv_sec) - start_.tv_sec) * 1000 + (last_.tv_usec - start_.tv_usec) / 1000;
  return static_cast<int>(static_cast<uint32_t>(ms));
}

double ZOL_Count::getTimeElapse() const {
  return static_cast<double>(last_.tv_sec - start_.tv_sec) + (last_.tv_usec - start_.tv_usec) / 1000000.0;
}
