// The user's interrupt (Ctrl-C and SIGTERM; the console's control events on Windows) as a flag
// for an owner thread. The system's handler only marks the flag and wakes the owner; everything
// else happens on the owner thread when it sees the flag.
#pragma once

#include "platform/MessageLoop.h"

namespace Platform {

// Watches for interrupts from construction to destruction. Each interrupt sets the flag and wakes
// the owner thread of |hWnd| (RunMessagesUntil then checks its condition again). One watch at a
// time per process: a second one does not watch (IsWatching false). Construct and destroy it on
// one thread; the destructor restores the previous handling.
class CInterruptWatch {
 public:
  explicit CInterruptWatch(WindowHandle hWnd);
  ~CInterruptWatch();
  CInterruptWatch(const CInterruptWatch&) = delete;
  CInterruptWatch& operator=(const CInterruptWatch&) = delete;

  bool IsWatching() const { return m_bWatching; }
  // Whether an interrupt arrived since construction (any thread).
  bool IsInterrupted() const;

 private:
  bool m_bWatching = false;
};

// Sends this process the interrupt the user's Ctrl-C would send. False when the system refuses.
bool RaiseInterrupt();

}  // namespace Platform
