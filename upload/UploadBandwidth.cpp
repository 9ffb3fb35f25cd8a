#include "upload/UploadBandwidth.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Thread.h"

namespace {

constexpr std::uint64_t kMicrosPerSecond = 1000000;
// A take counts at most this much: keeps the debt, and the sums below, within 64 bits.
constexpr std::uint64_t kMaxTake = std::uint64_t{1} << 40;

}  // namespace

CUploadBandwidth::CUploadBandwidth(ClockFn pfnNow, SleepFn pfnSleep)
    : m_pfnNow(pfnNow != nullptr ? pfnNow : &Platform::MonotonicMicros),
      m_pfnSleep(pfnSleep != nullptr ? pfnSleep : &Platform::SleepMs) {}

CUploadBandwidth& CUploadBandwidth::Instance() {
  static CUploadBandwidth s_bandwidth;
  return s_bandwidth;
}

void CUploadBandwidth::SetLimit(std::uint64_t ullBytesPerSecond) {
  const std::uint64_t ullLimit = std::min(ullBytesPerSecond, kMaxLimit);
  Platform::CAutoLock lock(m_cs);
  const std::int64_t llNow = m_pfnNow();
  // _Refill earns at m_ullLimit, so it must run before the new value is stored. Coming from
  // unlimited, any older balance, even a debt, is replaced by a full bucket.
  if (m_ullLimit != 0) {
    _Refill(llNow);  // what the old limit earned until now stays earned
  } else {
    m_llTokens = static_cast<std::int64_t>(ullLimit);
    m_ullRemainder = 0;
  }
  m_llLastRefillUs = llNow;
  m_ullLimit = ullLimit;
  // A debt stays: it was sent.
  m_llTokens = std::min(m_llTokens, static_cast<std::int64_t>(ullLimit));
}

std::uint64_t CUploadBandwidth::GetLimit() const {
  Platform::CAutoLock lock(m_cs);
  return m_ullLimit;
}

bool CUploadBandwidth::_TryGrant(std::uint64_t ullBytes, std::uint64_t* pullTicket) {
  if (m_ullLimit != 0) _Refill(m_pfnNow());
  if (m_ullLimit != 0 && m_llTokens < 0) return false;
  if (m_ullLimit != 0) {
    m_llTokens -= static_cast<std::int64_t>(std::min(ullBytes, kMaxTake));
    ++m_ullGrants;
  }
  m_ullBytesTaken += ullBytes;
  if (pullTicket != nullptr) *pullTicket = m_ullGrants;
  return true;
}

int CUploadBandwidth::_SleepMsFor(std::uint64_t ullDebt) const {
  const std::uint64_t ullWaitUs = (ullDebt * kMicrosPerSecond + m_ullLimit - 1) / m_ullLimit;
  return static_cast<int>(
      std::clamp<std::uint64_t>((ullWaitUs + 999) / 1000, 1, std::uint64_t{kWaitSliceMs}));
}

bool CUploadBandwidth::Take(std::uint64_t ullBytes, const std::function<bool()>& isAborted,
                            std::uint64_t* pullTicket) {
  bool bWaited = false;
  bool bFirstWait = true;
  for (;;) {
    SleepFn pfnSleep = nullptr;
    int nSleepMs = 0;
    {
      Platform::CAutoLock lock(m_cs);
      if (_TryGrant(ullBytes, pullTicket)) return true;
      nSleepMs = _SleepMsFor(static_cast<std::uint64_t>(-m_llTokens));
      if (!bWaited) {
        bWaited = true;
        ++m_ullThrottledTakes;
      }
      pfnSleep = m_pfnSleep;
    }
    // Asked before the first sleep and after each, so nothing goes out unasked after a wait.
    if (bFirstWait && isAborted && isAborted()) return false;
    bFirstWait = false;
    pfnSleep(nSleepMs);
    if (isAborted && isAborted()) return false;
  }
}

bool CUploadBandwidth::TryTake(std::uint64_t ullBytes, std::uint64_t* pullTicket) {
  Platform::CAutoLock lock(m_cs);
  return _TryGrant(ullBytes, pullTicket);
}

bool CUploadBandwidth::WaitPaid(std::uint64_t ullTicket, const std::function<bool()>& isAborted) {
  bool bFirstWait = true;
  for (;;) {
    SleepFn pfnSleep = nullptr;
    int nSleepMs = 0;
    {
      Platform::CAutoLock lock(m_cs);
      if (m_ullLimit == 0 || m_ullGrants > ullTicket) return true;
      _Refill(m_pfnNow());
      if (m_llTokens >= 0) return true;
      nSleepMs = _SleepMsFor(static_cast<std::uint64_t>(-m_llTokens));
      pfnSleep = m_pfnSleep;
    }
    if (bFirstWait && isAborted && isAborted()) return false;
    bFirstWait = false;
    pfnSleep(nSleepMs);
    if (isAborted && isAborted()) return false;
  }
}

std::uint64_t CUploadBandwidth::GetThrottledTakes() const {
  Platform::CAutoLock lock(m_cs);
  return m_ullThrottledTakes;
}

std::uint64_t CUploadBandwidth::GetBytesTaken() const {
  Platform::CAutoLock lock(m_cs);
  return m_ullBytesTaken;
}

void CUploadBandwidth::ResetCounters() {
  Platform::CAutoLock lock(m_cs);
  m_ullThrottledTakes = 0;
  m_ullBytesTaken = 0;
}

void CUploadBandwidth::SetClock(ClockFn pfnNow, SleepFn pfnSleep) {
  Platform::CAutoLock lock(m_cs);
  m_pfnNow = pfnNow != nullptr ? pfnNow : &Platform::MonotonicMicros;
  m_pfnSleep = pfnSleep != nullptr ? pfnSleep : &Platform::SleepMs;
  // Readings of two clocks cannot be subtracted, so elapsed time restarts on the new one.
  m_llLastRefillUs = m_pfnNow();
}

void CUploadBandwidth::_Refill(std::int64_t llNowUs) {
  const std::int64_t llElapsedUs = llNowUs - m_llLastRefillUs;
  m_llLastRefillUs = llNowUs;
  if (llElapsedUs <= 0) return;  // a clock that stood still
  const auto llBurst = static_cast<std::int64_t>(m_ullLimit);
  if (m_llTokens >= llBurst) return;
  // The bucket is full once the time pays for what is missing; past that, nothing more counts
  // (which also keeps the product below within 64 bits).
  const auto ullMissing = static_cast<std::uint64_t>(llBurst - m_llTokens);
  const std::uint64_t ullFullAfterUs =
      (ullMissing * kMicrosPerSecond + m_ullLimit - 1) / m_ullLimit;
  if (static_cast<std::uint64_t>(llElapsedUs) >= ullFullAfterUs) {
    m_llTokens = llBurst;
    m_ullRemainder = 0;
    return;
  }
  // Without the carried remainder, frequent refills at a low rate would earn nothing. At 1000
  // bytes per second, 1500 us give 1500000 units: one byte, with 500000 kept, so 500 us more
  // complete the next byte.
  const std::uint64_t ullUnits =
      m_ullLimit * static_cast<std::uint64_t>(llElapsedUs) + m_ullRemainder;
  m_llTokens =
      std::min(llBurst, m_llTokens + static_cast<std::int64_t>(ullUnits / kMicrosPerSecond));
  m_ullRemainder = ullUnits % kMicrosPerSecond;
}

void ApplyUploadRateSetting(DWORD dwKBps) {
  // Widened before multiplying: in 32 bits the product would wrap from 4194304 KiB per second
  // upwards.
  CUploadBandwidth::Instance().SetLimit(std::uint64_t{dwKBps} * 1024);
}
