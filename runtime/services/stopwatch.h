#pragma once
// A stopwatch on the time of day.
#include <sys/time.h>

class ZOL_Count {
 public:
  ZOL_Count() { resetCount(); }
  void resetCount();
  // Takes a reading: milliseconds since the start (32 bits).
  int getCountElapse();
  // Seconds from the start to the last reading; takes no reading.
  double getTimeElapse() const;
  // Test seam: the start and the last reading.
  void setTimes(const timeval& start, const timeval& last) {
    start_ = start;
    last_ = last;
  }

 private:
  timeval start_;
  timeval last_;
};
