#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/ModuleLock.h"
#include "platform/Thread.h"

namespace Platform {

ThreadId CurrentThreadId() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool CanJoinAtThreadExit() { return true; }

void SleepMs(int nMs) {
  if (nMs <= 0) {
    ::sched_yield();
    return;
  }
  timespec left{nMs / 1000, static_cast<long>(nMs % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

struct CNativeThread::CState {
  std::function<void()> fn;
  pthread_t hThread{};
  bool bStarted = false;  // written by the owner only
  std::atomic<bool> bRunning{false};
  std::atomic<ThreadId> id{0};
  std::mutex mutex;
  std::condition_variable cond;
  bool bEnded = false;     // under mutex
  bool bIdKnown = false;   // under mutex
  bool bOrphaned = false;  // the object was destroyed by the thread's own function

  static void* Entry(void* pArg);
};

void* CNativeThread::CState::Entry(void* pArg) {
  auto* pState = static_cast<CState*>(pArg);
  {
    std::lock_guard<std::mutex> lock(pState->mutex);
    pState->id = CurrentThreadId();
    pState->bIdKnown = true;
  }
  pState->cond.notify_all();
  pState->fn();
  if (pState->bOrphaned) {  // set on this very thread, inside fn
    delete pState;
    ModuleUnlock();
    return nullptr;
  }
  pState->fn = nullptr;  // release captures on this thread, before the owner learns of the end
  pState->bRunning = false;
  {
    std::lock_guard<std::mutex> lock(pState->mutex);
    pState->bEnded = true;
  }
  pState->cond.notify_all();
  // Last: once it is 0 the module's code may be unloaded under this thread.
  ModuleUnlock();
  return nullptr;
}

CNativeThread::CNativeThread() : m_pState(std::make_unique<CState>()) {}

CNativeThread::~CNativeThread() {
  if (m_pState->bStarted && _IsOwnThread()) {
    // Destroyed by its own function: the thread still needs its state after the function
    // returns, so the thread is let go and frees the state itself.
    ::pthread_detach(::pthread_self());
    m_pState->bOrphaned = true;
    static_cast<void>(m_pState.release());  // Entry frees it
    return;
  }
  Join(kInfinite);
}

bool CNativeThread::Start(std::function<void()> fn) {
  if (m_pState->bStarted || !fn) return false;
  m_pState->fn = std::move(fn);
  m_pState->bEnded = false;
  m_pState->bIdKnown = false;
  m_pState->bRunning = true;
  m_pState->bStarted = true;  // before the thread exists, which may read it at once
  ModuleLock();               // a running thread keeps the module loaded
  if (::pthread_create(&m_pState->hThread, nullptr, &CState::Entry, m_pState.get()) != 0) {
    ModuleUnlock();
    m_pState->bStarted = false;
    m_pState->bRunning = false;
    m_pState->fn = nullptr;
    return false;
  }
  // Id() is meant to be right from the moment Start returns.
  std::unique_lock<std::mutex> lock(m_pState->mutex);
  m_pState->cond.wait(lock, [this] { return m_pState->bIdKnown; });
  return true;
}

bool CNativeThread::Join(int nTimeoutMs) {
  if (!m_pState->bStarted) return true;
  if (_IsOwnThread()) return false;
  {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    auto ended = [this] { return m_pState->bEnded; };
    if (nTimeoutMs < 0) {
      m_pState->cond.wait(lock, ended);
    } else if (!m_pState->cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), ended)) {
      return false;
    }
  }
  // The function has returned; the thread is only leaving Entry now.
  ::pthread_join(m_pState->hThread, nullptr);
  m_pState->bStarted = false;
  return true;
}

// By the id the thread publishes itself: the handle is written by pthread_create, which the
// new thread may outrun.
bool CNativeThread::_IsOwnThread() const { return m_pState->id == CurrentThreadId(); }

bool CNativeThread::IsRunning() const { return m_pState->bRunning; }

bool CNativeThread::IsStarted() const { return m_pState->bStarted; }

ThreadId CNativeThread::Id() const { return m_pState->id; }

}  // namespace Platform
