#include <process.h>

#include <atomic>
#include <utility>

#include "platform/ComTypes.h"
#include "platform/ModuleLock.h"
#include "platform/Thread.h"

namespace Platform {

ThreadId CurrentThreadId() { return static_cast<ThreadId>(GetCurrentThreadId()); }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool CanJoinAtThreadExit() { return false; }

void SleepMs(int nMs) {
  if (nMs <= 0) {
    SwitchToThread();
    return;
  }
  Sleep(static_cast<DWORD>(nMs));
}

struct CNativeThread::CState {
  std::function<void()> fn;
  HANDLE hThread = nullptr;  // owner's thread only
  std::atomic<bool> bRunning{false};
  std::atomic<ThreadId> id{0};
  bool bOrphaned = false;  // the object was destroyed by the thread's own function

  static unsigned __stdcall Entry(void* pArg);
};

unsigned __stdcall CNativeThread::CState::Entry(void* pArg) {
  auto* pState = static_cast<CState*>(pArg);
  pState->fn();
  if (pState->bOrphaned) {  // set on this very thread, inside fn
    delete pState;
    ModuleUnlock();
    return 0;
  }
  pState->fn = nullptr;  // release captures on this thread, before the owner learns of the end
  pState->bRunning = false;
  // Last: once it is 0 the module's code may be unloaded under this thread.
  ModuleUnlock();
  return 0;
}

CNativeThread::CNativeThread() : m_pState(std::make_unique<CState>()) {}

CNativeThread::~CNativeThread() {
  if (m_pState->hThread != nullptr && _IsOwnThread()) {
    // Destroyed by its own function: the thread still needs its state after the function
    // returns, so the thread is let go and frees the state itself.
    CloseHandle(std::exchange(m_pState->hThread, nullptr));
    m_pState->bOrphaned = true;
    static_cast<void>(m_pState.release());  // Entry frees it
    return;
  }
  Join(kInfinite);
}

bool CNativeThread::Start(std::function<void()> fn) {
  if (m_pState->hThread != nullptr || !fn) return false;
  m_pState->fn = std::move(fn);
  m_pState->bRunning = true;
  // Created suspended so that the id is stored before the function can ask for it.
  unsigned nThreadId = 0;
  ModuleLock();  // a running thread keeps the module loaded
  const std::uintptr_t h =
      _beginthreadex(nullptr, 0, &CState::Entry, m_pState.get(), CREATE_SUSPENDED, &nThreadId);
  if (h == 0) {
    ModuleUnlock();
    m_pState->bRunning = false;
    m_pState->fn = nullptr;
    return false;
  }
  m_pState->hThread = reinterpret_cast<HANDLE>(h);
  m_pState->id = nThreadId;
  ResumeThread(m_pState->hThread);
  return true;
}

bool CNativeThread::Join(int nTimeoutMs) {
  if (m_pState->hThread == nullptr) return true;
  if (_IsOwnThread()) return false;
  const DWORD dwWait = nTimeoutMs < 0 ? INFINITE : static_cast<DWORD>(nTimeoutMs);
  if (WaitForSingleObject(m_pState->hThread, dwWait) != WAIT_OBJECT_0) return false;
  CloseHandle(std::exchange(m_pState->hThread, nullptr));
  return true;
}

// The id is stored before the thread runs (it starts suspended), so it is right on both sides.
bool CNativeThread::_IsOwnThread() const { return m_pState->id == GetCurrentThreadId(); }

bool CNativeThread::IsRunning() const { return m_pState->bRunning; }

bool CNativeThread::IsStarted() const { return m_pState->hThread != nullptr; }

ThreadId CNativeThread::Id() const { return m_pState->id; }

}  // namespace Platform
