/*
 * Fans server-sent events out to the queues of subscribed page streams: a publisher appends under
 * the hub's lock and wakes each stream, which then swaps its whole queue out in one step.
 */
#include "webui/EventHub.h"

namespace TarvexWebUi {

std::deque<std::string> CEventHub::CSubscriber::Take(int nMs, bool& bResync) {
  m_ready.Wait(nMs);
  Platform::CAutoLock lock(m_lock);
  std::deque<std::string> events;
  events.swap(m_pending);
  bResync = m_bResync;
  m_bResync = false;
  return events;
}

std::shared_ptr<CEventHub::CSubscriber> CEventHub::Subscribe() {
  auto pSubscriber = std::make_shared<CSubscriber>();
  Platform::CAutoLock lock(m_lock);
  m_subscribers.push_back(pSubscriber);
  return pSubscriber;
}

void CEventHub::Unsubscribe(const std::shared_ptr<CSubscriber>& pSubscriber) {
  Platform::CAutoLock lock(m_lock);
  m_subscribers.remove(pSubscriber);
}

void CEventHub::Publish(const std::string& strEvent) {
  Platform::CAutoLock lock(m_lock);
  for (const std::shared_ptr<CSubscriber>& pSubscriber : m_subscribers) {
    {
      Platform::CAutoLock subscriberLock(pSubscriber->m_lock);
      // At the limit the new event is dropped along with the 2000 queued ones; later events queue
      // up again behind the resync mark.
      if (pSubscriber->m_pending.size() >= kMaxPending) {
        pSubscriber->m_pending.clear();
        pSubscriber->m_bResync = true;
      } else {
        pSubscriber->m_pending.push_back(strEvent);
      }
    }
    pSubscriber->m_ready.Set();
  }
}

}  // namespace TarvexWebUi
