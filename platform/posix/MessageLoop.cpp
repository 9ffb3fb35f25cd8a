// The portable owner-thread loop: one queue per thread, created on first use, and a process-wide
// registry from window handle to the owning thread's queue.
#include "platform/MessageLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

struct QueuedMessage {
  WindowHandle hWnd;
  UINT uMsg;
  WPARAM wParam;
  LPARAM lParam;
  Clock::time_point tPosted;
  std::uint64_t nSeq;
};

struct WindowTimer {
  WindowHandle hWnd;
  UINT_PTR nIdEvent;
  Clock::duration period;
  Clock::time_point tDue;
  std::uint64_t nOrder;  // breaks ties between timers due at the same instant
};

// One thread's queue. Everything is guarded by m_mutex; sinks are never called with it held, so
// a handler may post, create or destroy windows and pump again.
struct CThreadLoop {
  std::mutex m_mutex;
  std::condition_variable m_cvWork;
  std::deque<QueuedMessage> m_queue;
  std::unordered_map<WindowHandle, IMessageSink*> m_mapWindows;
  std::vector<WindowTimer> m_vecTimers;
  std::uint64_t m_nPostSeq = 0;
  std::uint64_t m_nTimerOrder = 0;
  bool m_bWake = false;
  bool m_bClosed = false;
};

struct CRegistry {
  std::mutex m_mutex;
  std::unordered_map<WindowHandle, std::shared_ptr<CThreadLoop>> m_mapLoops;
  std::atomic<WindowHandle> m_nNextHandle{1};
};

// Never destroyed: threads that end after static destruction began still unregister here.
CRegistry& Registry() {
  static CRegistry* s_pRegistry = new CRegistry;
  return *s_pRegistry;
}

std::shared_ptr<CThreadLoop> _FindLoop(WindowHandle hWnd) {
  if (hWnd == kNoWindow) return nullptr;
  CRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.m_mutex);
  auto it = reg.m_mapLoops.find(hWnd);
  return it == reg.m_mapLoops.end() ? nullptr : it->second;
}

// Ends the thread's windows with the thread, so later posts to them fail instead of queueing
// into a queue nobody drains.
class CLoopHolder {
 public:
  CLoopHolder() = default;
  CLoopHolder(const CLoopHolder&) = delete;
  CLoopHolder& operator=(const CLoopHolder&) = delete;
  ~CLoopHolder() {
    if (!m_spLoop) return;
    std::vector<WindowHandle> vecHandles;
    {
      std::lock_guard<std::mutex> lock(m_spLoop->m_mutex);
      m_spLoop->m_bClosed = true;
      for (const auto& [hWnd, pSink] : m_spLoop->m_mapWindows) vecHandles.push_back(hWnd);
      m_spLoop->m_mapWindows.clear();
      m_spLoop->m_queue.clear();
      m_spLoop->m_vecTimers.clear();
    }
    CRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.m_mutex);
    for (WindowHandle hWnd : vecHandles) reg.m_mapLoops.erase(hWnd);
  }

  const std::shared_ptr<CThreadLoop>& Get() {
    if (!m_spLoop) m_spLoop = std::make_shared<CThreadLoop>();
    return m_spLoop;
  }
  const CThreadLoop* Peek() const { return m_spLoop.get(); }

 private:
  std::shared_ptr<CThreadLoop> m_spLoop;
};

thread_local CLoopHolder t_loop;

// The caller's loop when it owns |hWnd|, else null.
std::shared_ptr<CThreadLoop> _FindOwnLoop(WindowHandle hWnd) {
  std::shared_ptr<CThreadLoop> spLoop = _FindLoop(hWnd);
  if (!spLoop || spLoop.get() != t_loop.Peek()) return nullptr;
  return spLoop;
}

// Handles one message or due timer, whichever came first: messages up to |nMaxSeq|, timers due
// by |tLimit|. False when nothing qualified.
bool _HandleOne(CThreadLoop& loop, std::uint64_t nMaxSeq, Clock::time_point tLimit) {
  IMessageSink* pSink = nullptr;
  UINT uMsg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  {
    std::lock_guard<std::mutex> lock(loop.m_mutex);
    WindowTimer* pTimer = nullptr;
    for (WindowTimer& timer : loop.m_vecTimers) {
      if (timer.tDue > tLimit) continue;
      if (pTimer == nullptr || timer.tDue < pTimer->tDue ||
          (timer.tDue == pTimer->tDue && timer.nOrder < pTimer->nOrder)) {
        pTimer = &timer;
      }
    }
    const QueuedMessage* pMsg = !loop.m_queue.empty() && loop.m_queue.front().nSeq <= nMaxSeq
                                    ? &loop.m_queue.front()
                                    : nullptr;
    WindowHandle hWnd = kNoWindow;
    if (pTimer != nullptr && (pMsg == nullptr || pTimer->tDue < pMsg->tPosted)) {
      hWnd = pTimer->hWnd;
      uMsg = kTimerMessage;
      wParam = pTimer->nIdEvent;
      // Re-arm on the period's grid; a timer that fell behind skips the missed ticks.
      const Clock::time_point tNow = Clock::now();
      pTimer->tDue += pTimer->period;
      if (pTimer->tDue <= tNow) pTimer->tDue = tNow + pTimer->period;
    } else if (pMsg != nullptr) {
      hWnd = pMsg->hWnd;
      uMsg = pMsg->uMsg;
      wParam = pMsg->wParam;
      lParam = pMsg->lParam;
      loop.m_queue.pop_front();
    } else {
      return false;
    }
    auto it = loop.m_mapWindows.find(hWnd);
    if (it != loop.m_mapWindows.end()) pSink = it->second;
  }
  if (pSink != nullptr) pSink->OnWindowMessage(uMsg, wParam, lParam);
  return true;
}

// Sleeps until a message arrives, a wake is requested, a timer falls due or |tDeadline|.
void _WaitForWork(CThreadLoop& loop, bool bHasDeadline, Clock::time_point tDeadline) {
  std::unique_lock<std::mutex> lock(loop.m_mutex);
  while (!loop.m_bWake && loop.m_queue.empty()) {
    bool bHasWake = bHasDeadline;
    Clock::time_point tWake = tDeadline;
    for (const WindowTimer& timer : loop.m_vecTimers) {
      if (!bHasWake || timer.tDue < tWake) tWake = timer.tDue;
      bHasWake = true;
    }
    if (!bHasWake) {
      loop.m_cvWork.wait(lock);
    } else if (Clock::now() >= tWake) {
      break;
    } else {
      loop.m_cvWork.wait_until(lock, tWake);
    }
  }
  loop.m_bWake = false;
}

}  // namespace

CMessageWindow::CMessageWindow(IMessageSink* pSink) {
  const std::shared_ptr<CThreadLoop>& spLoop = t_loop.Get();
  CRegistry& reg = Registry();
  const WindowHandle hWnd = reg.m_nNextHandle.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(spLoop->m_mutex);
    spLoop->m_mapWindows.emplace(hWnd, pSink);
  }
  {
    std::lock_guard<std::mutex> lock(reg.m_mutex);
    reg.m_mapLoops.emplace(hWnd, spLoop);
  }
  m_hWnd = hWnd;
}

CMessageWindow::~CMessageWindow() {
  std::shared_ptr<CThreadLoop> spLoop;
  {
    CRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.m_mutex);
    auto it = reg.m_mapLoops.find(m_hWnd);
    if (it == reg.m_mapLoops.end()) return;  // the owner thread already ended
    spLoop = std::move(it->second);
    reg.m_mapLoops.erase(it);
  }
  // A post that found the loop before the erase above queues under this lock at the latest, so
  // clearing here leaves nothing of the window behind.
  std::lock_guard<std::mutex> lock(spLoop->m_mutex);
  spLoop->m_mapWindows.erase(m_hWnd);
  std::erase_if(spLoop->m_queue, [this](const QueuedMessage& m) { return m.hWnd == m_hWnd; });
  std::erase_if(spLoop->m_vecTimers, [this](const WindowTimer& t) { return t.hWnd == m_hWnd; });
}

bool PostWindowMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<CThreadLoop> spLoop = _FindLoop(hWnd);
  if (!spLoop) return false;
  {
    std::lock_guard<std::mutex> lock(spLoop->m_mutex);
    if (spLoop->m_bClosed || !spLoop->m_mapWindows.contains(hWnd)) return false;
    spLoop->m_queue.push_back(
        QueuedMessage{hWnd, uMsg, wParam, lParam, Clock::now(), ++spLoop->m_nPostSeq});
  }
  spLoop->m_cvWork.notify_one();
  return true;
}

bool WakeWindowOwner(WindowHandle hWnd) {
  std::shared_ptr<CThreadLoop> spLoop = _FindLoop(hWnd);
  if (!spLoop) return false;
  {
    std::lock_guard<std::mutex> lock(spLoop->m_mutex);
    if (spLoop->m_bClosed || !spLoop->m_mapWindows.contains(hWnd)) return false;
    spLoop->m_bWake = true;
  }
  spLoop->m_cvWork.notify_one();
  return true;
}

bool SetWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent, UINT uElapseMs) {
  std::shared_ptr<CThreadLoop> spLoop = _FindOwnLoop(hWnd);
  if (!spLoop) return false;
  const Clock::duration period = std::chrono::milliseconds(std::max(uElapseMs, kMinTimerElapseMs));
  std::lock_guard<std::mutex> lock(spLoop->m_mutex);
  if (!spLoop->m_mapWindows.contains(hWnd)) return false;
  const Clock::time_point tDue = Clock::now() + period;
  const std::uint64_t nOrder = ++spLoop->m_nTimerOrder;
  for (WindowTimer& timer : spLoop->m_vecTimers) {
    if (timer.hWnd == hWnd && timer.nIdEvent == nIdEvent) {
      timer.period = period;
      timer.tDue = tDue;
      timer.nOrder = nOrder;
      return true;
    }
  }
  spLoop->m_vecTimers.push_back(WindowTimer{hWnd, nIdEvent, period, tDue, nOrder});
  return true;
}

bool KillWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent) {
  std::shared_ptr<CThreadLoop> spLoop = _FindOwnLoop(hWnd);
  if (!spLoop) return false;
  std::lock_guard<std::mutex> lock(spLoop->m_mutex);
  return std::erase_if(spLoop->m_vecTimers, [&](const WindowTimer& t) {
           return t.hWnd == hWnd && t.nIdEvent == nIdEvent;
         }) != 0;
}

bool RunMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  // Held by value: a handler's nested pump must not be able to pull the loop away.
  const std::shared_ptr<CThreadLoop> spLoop = t_loop.Get();
  const bool bHasDeadline = timeoutMs >= 0;
  const Clock::time_point tDeadline =
      bHasDeadline ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
  for (;;) {
    if (done()) return true;
    const Clock::time_point tNow = Clock::now();
    if (bHasDeadline && tNow >= tDeadline) return false;
    if (_HandleOne(*spLoop, std::numeric_limits<std::uint64_t>::max(), tNow)) continue;
    _WaitForWork(*spLoop, bHasDeadline, tDeadline);
  }
}

void RunMessagesUntilIdle() {
  const std::shared_ptr<CThreadLoop> spLoop = t_loop.Get();
  std::uint64_t nMaxSeq = 0;
  {
    std::lock_guard<std::mutex> lock(spLoop->m_mutex);
    nMaxSeq = spLoop->m_nPostSeq;
  }
  const Clock::time_point tLimit = Clock::now();
  while (_HandleOne(*spLoop, nMaxSeq, tLimit)) {
  }
}

}  // namespace Platform
