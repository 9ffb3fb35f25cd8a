#include "platform/Event.h"

#include <chrono>

namespace Platform {

CEvent::CEvent(bool bManualReset, bool bInitiallySet)
    : m_bManualReset(bManualReset), m_bSet(bInitiallySet) {}

void CEvent::Set() {
  // Notified under the lock: a waiter that returns and destroys the event cannot do so before
  // this call has stopped touching it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSet = true;
  if (m_bManualReset) {
    m_cond.notify_all();
  } else {
    m_cond.notify_one();
  }
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSet = false;
}

bool CEvent::Wait(int nTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto isSet = [this] { return m_bSet; };
  if (nTimeoutMs < 0) {
    m_cond.wait(lock, isSet);
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), isSet)) {
    return false;
  }
  if (!m_bManualReset) m_bSet = false;
  return true;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bSet;
}

}  // namespace Platform
