// A waitable event in the manner of a Windows event object.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Platform {

// Manual-reset: once Set, every waiter passes until Reset. Auto-reset: Set lets exactly one
// waiter pass (now or the next to come) and the event is reset by that pass. Any thread may
// call any operation; the event must outlive its waiters.
class CEvent {
 public:
  explicit CEvent(bool bManualReset, bool bInitiallySet = false);
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  // Waits up to |nTimeoutMs| (-1: no limit, 0: just test) for the event. True when it was set
  // (an auto-reset event is then reset); false on time-out.
  bool Wait(int nTimeoutMs);
  // Whether the event is set now, without consuming an auto-reset event.
  bool IsSet() const;

 private:
  const bool m_bManualReset;
  bool m_bSet;
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
};

}  // namespace Platform
