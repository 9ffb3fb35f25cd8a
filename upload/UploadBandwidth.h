// The process's upload bandwidth cap: one token bucket that every transfer thread takes from
// before it sends a block.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ComTypes.h"
#include "platform/Lock.h"

// Rate in payload bytes per second, 0 = unlimited (the default). The bucket holds at most one
// second of the rate and starts full when a limit is set, so the first second goes out at once.
// A take is granted as soon as the bucket is not in debt and may leave it in debt by its whole
// size: a block larger than the bucket (a low rate) still goes, and the next take waits until
// the debt is paid. Over a few blocks the rate holds on average, for all threads together; a
// sender that is done waits with WaitPaid until its own last take is paid, so that the debt of
// its last block is not left for no one to pay.
//
// Waiting is done in slices of at most kWaitSliceMs; around each the caller's abort test is
// asked, and the limit is read again after each, so a stop ends a wait within a slice and a new
// limit applies to takes already waiting. All members may be called from any thread.
class CUploadBandwidth {
 public:
  // Microseconds of a monotonic clock, and a sleep in milliseconds.
  using ClockFn = std::int64_t (*)();
  using SleepFn = void (*)(int nMs);

  static constexpr int kWaitSliceMs = 20;
  // Higher limits are kept at this (4 TiB/s, above every KiB/s value a DWORD can name).
  static constexpr std::uint64_t kMaxLimit = std::uint64_t{1} << 42;

  // Null clock or sleep: the platform's.
  explicit CUploadBandwidth(ClockFn pfnNow = nullptr, SleepFn pfnSleep = nullptr);
  CUploadBandwidth(const CUploadBandwidth&) = delete;
  CUploadBandwidth& operator=(const CUploadBandwidth&) = delete;

  // The one bucket of the process, which the transfer threads use.
  static CUploadBandwidth& Instance();

  void SetLimit(std::uint64_t ullBytesPerSecond);
  std::uint64_t GetLimit() const;

  // Takes |ullBytes|, waiting while the bucket is in debt. False (nothing taken) once
  // |isAborted| answers true; it is asked before the first sleep and after every one, never
  // while the bucket's lock is held, so it may block (a transfer's hold check point). May be
  // empty.
  // |pullTicket|, when given, receives the grant's ticket for WaitPaid.
  bool Take(std::uint64_t ullBytes, const std::function<bool()>& isAborted,
            std::uint64_t* pullTicket = nullptr);
  // Takes |ullBytes| when that needs no wait (no limit, or the bucket not in debt); false, with
  // nothing taken, otherwise.
  bool TryTake(std::uint64_t ullBytes, std::uint64_t* pullTicket = nullptr);
  // Waits until the take of |ullTicket| and every one before it are paid for: the bucket is out
  // of debt, or a later take was granted (which needs that). Asks |isAborted| as Take does;
  // false when it answered true. At once without a limit.
  bool WaitPaid(std::uint64_t ullTicket, const std::function<bool()>& isAborted);

  // Takes that had to wait at least once (also those then aborted), and the bytes granted.
  std::uint64_t GetThrottledTakes() const;
  std::uint64_t GetBytesTaken() const;
  void ResetCounters();

  // Test seam: replaces the clock and the sleep (null: the platform's). Not while a take waits.
  void SetClock(ClockFn pfnNow, SleepFn pfnSleep);

 private:
  // Adds what the time since the last refill brings, up to one second of the limit. Lock held.
  void _Refill(std::int64_t llNowUs);
  // Grants a take that may go now; false when it must wait. Lock held.
  bool _TryGrant(std::uint64_t ullBytes, std::uint64_t* pullTicket);
  // The sleep until a debt of |ullDebt| is paid, in one slice at most. Lock held.
  int _SleepMsFor(std::uint64_t ullDebt) const;

  mutable Platform::CCriticalSection m_cs;  // guards everything below
  ClockFn m_pfnNow;
  SleepFn m_pfnSleep;
  std::uint64_t m_ullLimit = 0;
  std::int64_t m_llTokens = 0;        // negative: in debt
  std::int64_t m_llLastRefillUs = 0;  // when the tokens were last brought up to date
  std::uint64_t m_ullRemainder = 0;   // byte-microseconds short of a whole byte
  std::uint64_t m_ullThrottledTakes = 0;
  std::uint64_t m_ullBytesTaken = 0;
  std::uint64_t m_ullGrants = 0;  // takes granted under a limit: the last ticket handed out
};

// The host's "MaxUploadKBps" setting (KiB per second, 0 = none) applied to the process's bucket.
void ApplyUploadRateSetting(DWORD dwKBps);
