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

// Shortest timer period; shorter requests are raised to it, as the Windows timer does.
constexpr UINT kMinTimerElapseMs = 10;

// Receives the messages of one target on the owner thread. Not deleted through this interface;
// the destructor is virtual only so that implementers need not be final.
class IMessageSink {
 public:
  virtual LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  virtual ~IMessageSink() = default;
};

// A message-only target owned by the thread that constructs it. |pSink| must outlive the window;
// it is called only on the owner thread. Destroy on the owner thread (a sink may destroy its own
// window from inside its handler); messages still queued and timers of the window are then
// dropped. When the owner thread ends, its windows end with it: posting to them fails.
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

// Queues a message for |hWnd| from any thread and wakes the owner. False (and nothing queued)
// when the target is gone. Messages from one posting thread are handled in that thread's order.
bool PostWindowMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Wakes the owner thread of |hWnd| if it waits in RunMessagesUntil, so that it checks its
// condition again; delivers nothing. False when the target is gone.
bool WakeWindowOwner(WindowHandle hWnd);

// Starts or restarts a repeating timer on |hWnd| (owner thread only; false elsewhere or for a
// gone target): every |uElapseMs| the target receives kTimerMessage with |nIdEvent|, until
// KillWindowTimer or the window's end. A timer that falls behind fires once, not once per period.
bool SetWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent, UINT uElapseMs);
// Stops a timer (owner thread only). False when no such timer runs.
bool KillWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent);

// Pumps the calling thread's messages and timers until |done| returns true (checked before
// waiting and after each message) or |timeoutMs| passes; a negative time-out never passes.
// Returns whether |done| became true. Sleeps while nothing is due; a worker that changes what
// |done| looks at posts or calls WakeWindowOwner. May be called from inside a handler.
bool RunMessagesUntil(const std::function<bool()>& done, int timeoutMs);
// Handles every message already queued for the calling thread when it is called and every timer
// due by then, then returns without waiting. May be called from inside a handler.
void RunMessagesUntilIdle();

}  // namespace Platform
