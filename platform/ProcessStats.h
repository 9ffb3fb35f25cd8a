// The calling process's own resource use, for tools and benchmarks.
#pragma once

#include <cstdint>

namespace Platform {

// CPU time (user and system, all threads) the process has used so far, in microseconds; -1 when
// the system cannot tell.
std::int64_t ProcessCpuMicros();
// The largest resident set the process has had so far, in bytes; -1 when the system cannot tell.
std::int64_t PeakResidentBytes();

}  // namespace Platform
