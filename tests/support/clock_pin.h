#pragma once
// Pins TZ and the runtime's clock seam for the life of the object; both are
// restored afterwards.
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/text/DateUtils.h"

namespace zoltest {

class ClockPin {
 public:
  // tz as for the TZ variable; now in seconds since 1970 (UTC).
  ClockPin(const char* tz, int64_t now) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
    Now() = now;
    vqclock::SetNowSource(&Source);
  }
  ~ClockPin() {
    vqclock::SetNowSource(nullptr);
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ClockPin(const ClockPin&) = delete;
  ClockPin& operator=(const ClockPin&) = delete;

  // Moves the pinned clock by a number of seconds.
  void Advance(int64_t seconds) { Now() += seconds; }

  // 2026-06-15 12:00:00 UTC: the current year is 2026 in every zone.
  static constexpr int64_t kMid2026 = 1781524800;

 private:
  static int64_t& Now() {
    static int64_t now = 0;
    return now;
  }
  static void Source(struct timeval* tv) {
    tv->tv_sec = static_cast<time_t>(Now());
    tv->tv_usec = 0;
  }
  bool had_ = false;
  std::string old_;
};

}  // namespace zoltest
