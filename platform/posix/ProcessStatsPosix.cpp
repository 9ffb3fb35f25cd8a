/*
 * Reports the process's CPU time and peak memory from getrusage, or -1 when that call fails.
 */
#include <sys/resource.h>

#include "platform/ProcessStats.h"

namespace Platform {

std::int64_t ProcessCpuMicros() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  auto micros = [](const timeval& tv) {
    // 2 s and 500 µs become 2000500; the 64-bit cast comes before the multiplication.
    return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::int64_t PeakResidentBytes() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace Platform
