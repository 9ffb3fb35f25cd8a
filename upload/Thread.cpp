#include "upload/Thread.h"

#include "host/Basalt.h"
#include "platform/Atomic.h"

namespace TarvexUpload {

namespace {

Platform::AtomicLong g_nActiveCountedThreads{0};

}  // namespace

std::int32_t ActiveCountedThreads() { return g_nActiveCountedThreads.load(); }

CThread::CThread(bool bCounted) : m_bCounted(bCounted) {}

CThread::~CThread() {
  // Derived classes have closed already; this only lets a thread that nobody closed reach its
  // end so that the join below cannot hang on a hold.
  m_bStopRequested = true;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nHolds = 0;
  _UpdateCountedLocked();
  m_condHold.notify_all();
}

bool CThread::Start(bool bSuspended) {
  if (m_bStarted) return false;
  m_bStopRequested = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nHolds = bSuspended ? 1 : 0;
    m_bInRun = false;
    // Running from here on, so that the owner sees a started thread as running (and a thread
    // started suspended as suspended) before the system has scheduled it.
    m_bRunning = true;
  }
  if (!m_thread.Start([this] { _ThreadProc(); })) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nHolds = 0;
    m_bRunning = false;
    return false;
  }
  m_bStarted = true;
  return true;
}

bool CThread::Suspend() {
  if (!m_thread.IsStarted()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_nHolds;
  _UpdateCountedLocked();
  return true;
}

bool CThread::Resume() {
  if (!m_thread.IsStarted()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nHolds > 0) --m_nHolds;
  _UpdateCountedLocked();
  if (m_nHolds == 0) m_condHold.notify_all();
  return true;
}

int CThread::Wait(int nTimeoutMs) {
  if (!m_bStarted) return kWaitEnded;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_nHolds = 0;
  _UpdateCountedLocked();
  m_condHold.notify_all();
  const auto ended = [this] { return !m_bRunning.load(); };
  if (ended()) return kWaitEnded;
  if (Platform::CurrentThreadId() == m_thread.Id()) return kWaitTimedOut;
  if (nTimeoutMs < 0) {
    m_condHold.wait(lock, ended);
    return kWaitEnded;
  }
  return m_condHold.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), ended) ? kWaitEnded
                                                                                 : kWaitTimedOut;
}

bool CThread::Close() {
  if (!m_bStarted) return false;
  // The thread cannot release itself; its owner closes it later.
  if (Platform::CurrentThreadId() == m_thread.Id() && m_bRunning) return false;
  RequestStop();
  if (Wait(kCloseWaitMs) != kWaitEnded) {
    if (IsDoLog()) {
      LogToFile(OLESTR("[info][%s] thread %llu did not end within %d ms; waiting on"),
                "CThread::Close", static_cast<unsigned long long>(m_thread.Id()), kCloseWaitMs);
    }
    Wait(Platform::kInfinite);
  }
  m_thread.Join(Platform::kInfinite);
  m_bStarted = false;
  return true;
}

void CThread::RequestStop() {
  m_bStopRequested = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nHolds = 0;
    _UpdateCountedLocked();
    m_condHold.notify_all();
  }
  OnStopRequested();
}

bool CThread::IsRunning() const { return m_bRunning.load() && m_thread.IsStarted(); }

bool CThread::IsSuspended() const {
  if (!IsRunning()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nHolds > 0;
}

bool CThread::CheckPoint() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condHold.wait(lock, [this] { return m_nHolds == 0 || m_bStopRequested.load(); });
  return !m_bStopRequested.load();
}

void CThread::_ThreadProc() {
  // A thread started suspended is held here, before its first step.
  if (CheckPoint()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bInRun = true;
      _UpdateCountedLocked();
    }
    m_nExitCode = Run();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bInRun = false;
      _UpdateCountedLocked();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bRunning = false;
  m_condHold.notify_all();
}

void CThread::_UpdateCountedLocked() {
  const bool bActive = m_bCounted && m_bInRun && m_nHolds == 0;
  if (bActive == m_bCountedActive) return;
  m_bCountedActive = bActive;
  if (bActive) {
    Platform::AtomicIncrement(g_nActiveCountedThreads);
  } else {
    Platform::AtomicDecrement(g_nActiveCountedThreads);
  }
}

}  // namespace TarvexUpload
