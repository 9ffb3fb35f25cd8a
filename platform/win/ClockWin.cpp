/*
 * Reads the monotonic and wall clocks and converts wall time to local calendar fields. Wall time
 * travels as milliseconds since 1970, and ToLocalTime reverses the conversion done by
 * WallClockMillis.
 */
#include "platform/Clock.h"
#include "platform/ComTypes.h"

namespace Platform {

namespace {

// 100-nanosecond intervals from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// The counter's frequency is fixed while the system runs, so it is queried once and kept.
std::int64_t _QpcFrequency() {
  static const std::int64_t s_llFrequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  return s_llFrequency;
}

}  // namespace

// Whole seconds and the remainder are scaled apart. At 10000000 ticks a second, 25000000 ticks
// give 2 * 1000000 + 5000000 * 1000000 / 10000000 = 2500000.
std::int64_t MonotonicMicros() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t llFrequency = _QpcFrequency();
  const std::int64_t llTicks = now.QuadPart;
  // Split to keep the product inside 64 bits for any uptime.
  return (llTicks / llFrequency) * 1000000 + (llTicks % llFrequency) * 1000000 / llFrequency;
}

std::int64_t WallClockMillis() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::int64_t llTicks =
      (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A millisecond holds 10000 intervals of 100 nanoseconds.
  return (llTicks - kUnixEpochTicks) / 10000;
}

LocalTime ToLocalTime(std::int64_t llMillis) {
  LocalTime result;
  const std::int64_t llTicks = llMillis * 10000 + kUnixEpochTicks;
  // A moment before 1601 has no FILETIME, so the default LocalTime is returned, as when a
  // conversion below fails.
  if (llTicks < 0) return result;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(llTicks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(llTicks >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return result;
  }
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.hour = local.wHour;
  result.min = local.wMinute;
  result.sec = local.wSecond;
  result.millis = local.wMilliseconds;
  return result;
}

LocalTime NowLocal() { return ToLocalTime(WallClockMillis()); }

}  // namespace Platform
