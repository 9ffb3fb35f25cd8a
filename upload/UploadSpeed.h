// The smoothed upload speed the owner polls: sampled at most once a second, each new second
// weighing 0.3 against 0.7 for what came before.
#pragma once

#include <cstdint>

#include "platform/Lock.h"

class CUploadSpeedSampler {
 public:
  // Microseconds of a monotonic clock.
  using ClockFn = std::int64_t (*)();
  static std::int64_t DefaultClock();

  explicit CUploadSpeedSampler(ClockFn pfnNow = &DefaultClock) : m_pfnNow(pfnNow) {}
  CUploadSpeedSampler(const CUploadSpeedSampler&) = delete;
  CUploadSpeedSampler& operator=(const CUploadSpeedSampler&) = delete;

  // A transfer begins: no bytes at the last sample, sampled now, speed 0. Any thread.
  void Reset();
  // Bytes per second for |ullBytesSent| payload bytes sent so far in the current transfer.
  // Within a second of the last sample the stored speed is answered again. Any thread.
  std::int64_t Sample(std::uint64_t ullBytesSent);

 private:
  static constexpr std::int64_t kSampleIntervalUs = 1000000;

  const ClockFn m_pfnNow;
  Platform::CCriticalSection m_cs;  // the transfer thread resets while the owner samples
  std::int64_t m_llLastSampleTime = 0;
  double m_dSpeed = 0.0;
  std::uint64_t m_ullBytesAtLastSample = 0;
};
