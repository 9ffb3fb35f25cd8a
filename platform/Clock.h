// Clocks: a monotonic one for measuring intervals, the wall clock for time stamps.
#pragma once

#include <cstdint>

namespace Platform {

// Microseconds since an arbitrary fixed point; never goes back, unaffected by clock changes.
std::int64_t MonotonicMicros();
// Milliseconds since 1970-01-01 00:00 UTC.
std::int64_t WallClockMillis();

// A moment in the local time zone, for log lines.
struct LocalTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int min = 0;     // 0 to 59
  int sec = 0;     // 0 to 60 (leap second)
  int millis = 0;  // 0 to 999
};

// |llMillis| (as WallClockMillis gives it) in the local time zone.
LocalTime ToLocalTime(std::int64_t llMillis);
LocalTime NowLocal();

}  // namespace Platform
