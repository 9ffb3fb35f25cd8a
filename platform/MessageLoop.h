// The owner-thread message loop: a thread's queue of window messages, the window-like targets
// that receive them, and timers on those targets. Any thread may post; only the thread that
// created a target handles its messages, one at a time, in posting order. On Windows this is the
// thread's own message queue and a message-only window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ComTypes.h"

namespace Platform {

// Names a target from any thread. Handles are never reused while the process lives, so posting
// to a destroyed target is detected rather than delivered to a newcomer.
using WindowHandle = std::uintptr_t;
constexpr WindowHandle kNoWindow = 0;

// The timer message a target receives; the first message word is the timer id.
constexpr UINT kTimerMessage = 0x0113;

// Receives the messages of one target on the owner thread.
class IMessageSink {
 public:
  virtual LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IMessageSink() = default;
};

// A message-only target owned by the thread that constructs it. |pSink| must outlive the window;
// it is called only on the owner thread. Destroy on the owner thread; messages still queued for
// the window are then dropped.
class CMessageWindow {
 public:
  explicit CMessageWindow(IMessageSink* pSink);
  ~CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  WindowHandle Handle() const { return m_hWnd; }
  bool IsValid() const { return m_hWnd != kNoWindow; }

 private:
  WindowHandle m_hWnd = kNoWindow;
};

// Queues a message for |hWnd| from any thread. False (and nothing queued) when the target is gone.
bool PostWindowMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Starts or restarts a repeating timer on |hWnd| (owner thread only): every |uElapseMs| the
// target receives kTimerMessage with |nIdEvent|, until KillWindowTimer or the window's end.
bool SetWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent, UINT uElapseMs);
bool KillWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent);

// Pumps the calling thread's messages until |done| returns true (checked before waiting and after
// each message) or |timeoutMs| passes. Returns whether |done| became true.
bool RunMessagesUntil(const std::function<bool()>& done, int timeoutMs);
// Handles every message and due timer already queued for the calling thread, then returns.
void RunMessagesUntilIdle();

}  // namespace Platform
