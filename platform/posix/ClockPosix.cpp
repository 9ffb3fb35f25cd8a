/*
 * Reads the system clocks as whole microseconds or milliseconds and splits wall-clock milliseconds
 * into local calendar fields.
 */
#include <time.h>

#include "platform/Clock.h"

namespace Platform {

// Only differences between two readings mean anything; setting the wall clock does not make it
// jump.
std::int64_t MonotonicMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t WallClockMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime ToLocalTime(std::int64_t llMillis) {
  std::int64_t llSeconds = llMillis / 1000;
  int nMillis = static_cast<int>(llMillis % 1000);
  // Division truncates toward zero: -1 gives 0 s and -1 ms, corrected here to -1 s and 999 ms.
  if (nMillis < 0) {  // before 1970: floor, so the millis stay 0 to 999
    nMillis += 1000;
    --llSeconds;
  }
  const time_t t = static_cast<time_t>(llSeconds);
  tm parts{};
  LocalTime result;
  // A failed conversion returns the default LocalTime, without the millis.
  if (::localtime_r(&t, &parts) == nullptr) return result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.min = parts.tm_min;
  result.sec = parts.tm_sec;
  result.millis = nMillis;
  return result;
}

LocalTime NowLocal() { return ToLocalTime(WallClockMillis()); }

}  // namespace Platform
