/*
 * Turns console control events into a flag that the owner of a CInterruptWatch polls, and wakes
 * the owner's window. One watch at a time holds the process-wide slot g_bActive; one built
 * meanwhile stays inert and reports no interruption.
 */
#include <windows.h>

#include <atomic>

#include "platform/Signal.h"

namespace Platform {

namespace {

// The console runs its control handlers on a thread of their own, so the handler may wake the
// owner directly.
std::atomic<bool> g_bActive{false};
std::atomic<bool> g_bInterrupted{false};
std::atomic<WindowHandle> g_hWnd{kNoWindow};

BOOL WINAPI OnConsoleControl(DWORD dwCtrlType) {
  switch (dwCtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_bInterrupted.store(true);
      WakeWindowOwner(g_hWnd.load());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

CInterruptWatch::CInterruptWatch(WindowHandle hWnd) {
  if (g_bActive.exchange(true)) return;
  // Window and flag are set before the handler is registered, since an event may arrive at once.
  g_hWnd.store(hWnd);
  g_bInterrupted.store(false);
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    g_hWnd.store(kNoWindow);
    g_bActive.store(false);
    return;
  }
  m_bWatching = true;
}

CInterruptWatch::~CInterruptWatch() {
  if (!m_bWatching) return;
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_hWnd.store(kNoWindow);
  // Freed last, so that a new watch cannot have its window overwritten by this one.
  g_bActive.store(false);
}

bool CInterruptWatch::IsInterrupted() const { return m_bWatching && g_bInterrupted.load(); }

bool RaiseInterrupt() { return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE; }

}  // namespace Platform
