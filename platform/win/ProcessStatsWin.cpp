/*
 * Reads two figures about the current process from Windows, its processor time and its peak
 * working set, and gives -1 when the system call fails.
 */
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include "platform/ProcessStats.h"

namespace Platform {

std::int64_t ProcessCpuMicros() {
  FILETIME ftCreation{}, ftExit{}, ftKernel{}, ftUser{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &ftCreation, &ftExit, &ftKernel, &ftUser)) {
    return -1;
  }
  auto ticks = [](const FILETIME& ft) {
    return (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  // Kernel and user time are summed: 25,000 ticks in all give 2,500 microseconds.
  return (ticks(ftKernel) + ticks(ftUser)) / 10;  // 100-ns units
}

std::int64_t PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
}

}  // namespace Platform
