/*
 * Turns a running byte count into a smoothed speed; Reset and Sample share the last count, time
 * and speed under one lock.
 */
#include "upload/UploadSpeed.h"

#include "host/TimeTicks.h"

std::int64_t CUploadSpeedSampler::DefaultClock() {
  return Tavrik::TimeTicks::Now().ToInternalValue();
}

void CUploadSpeedSampler::Reset() {
  const std::int64_t llNow = m_pfnNow();
  Platform::CAutoLock lock(m_cs);
  m_ullBytesAtLastSample = 0;
  m_llLastSampleTime = llNow;
  m_dSpeed = 0.0;
}

std::int64_t CUploadSpeedSampler::Sample(std::uint64_t ullBytesSent) {
  const std::int64_t llNow = m_pfnNow();
  Platform::CAutoLock lock(m_cs);
  const std::int64_t llElapsedUs = llNow - m_llLastSampleTime;
  if (llElapsedUs < kSampleIntervalUs) {
    if (m_dSpeed > 0) return static_cast<std::int64_t>(m_dSpeed);
    m_dSpeed = 0.0;
    return 0;
  }
  // Bytes times 1000 over milliseconds: 500,000 bytes in 2,000,000 us are 250,000 per second, and
  // a first sample after Reset answers 0.3 of that, 75,000.
  const double dInstant =
      (static_cast<double>(ullBytesSent) - static_cast<double>(m_ullBytesAtLastSample)) * 1000.0 /
      (static_cast<double>(llElapsedUs) / 1000.0);
  m_ullBytesAtLastSample = ullBytesSent;
  m_llLastSampleTime = llNow;
  double dSpeed = 0.7 * m_dSpeed + 0.3 * dInstant;
  // The negated test also turns NaN into 0, not just a negative speed.
  if (!(dSpeed > 0)) dSpeed = 0.0;
  m_dSpeed = dSpeed;
  return static_cast<std::int64_t>(dSpeed);
}
