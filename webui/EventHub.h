// The manager's events on their way to every open page: each page's stream has its own queue,
// filled by Publish from any thread and drained by the stream's connection thread. A stream
// that falls far behind loses its queue and is told to take a fresh snapshot instead, so a
// stalled page costs bounded memory.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/Lock.h"

namespace TarvexWebUi {

class CEventHub {
 public:
  static constexpr std::size_t kMaxPending = 2000;

  class CSubscriber {
   public:
    // Waits up to |nMs| for something to send; the events that came, in order. |bResync|: the
    // queue overflowed, so what came before is lost and a snapshot must be sent.
    std::deque<std::string> Take(int nMs, bool& bResync);

   private:
    friend class CEventHub;
    Platform::CCriticalSection m_lock;
    Platform::CEvent m_ready{false};
    std::deque<std::string> m_pending;
    bool m_bResync = false;
  };

  std::shared_ptr<CSubscriber> Subscribe();
  void Unsubscribe(const std::shared_ptr<CSubscriber>& pSubscriber);
  // |strEvent| is one whole server-sent event ("event: ...\ndata: ...\n\n").
  void Publish(const std::string& strEvent);

 private:
  Platform::CCriticalSection m_lock;  // guards m_subscribers
  std::list<std::shared_ptr<CSubscriber>> m_subscribers;
};

}  // namespace TarvexWebUi
