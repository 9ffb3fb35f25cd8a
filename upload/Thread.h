// The engine's thread base: a system thread with start, hold (suspend), release (resume), wait
// and close, and the flags the task worker tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Thread.h"

namespace TarvexUpload {

// Wait results, as the system's wait functions give them.
constexpr int kWaitEnded = 0;       // the thread ended (or there was none)
constexpr int kWaitTimedOut = 258;  // the time-out passed first

// Counted threads whose Run executes and that are not held: feeds the digest throttle.
std::int32_t ActiveCountedThreads();

// A held thread stops at its own check points (CheckPoint, called by Run between steps), never
// from outside, so it is never held while it owns a lock. Suspend and Resume nest: the thread
// goes on after as many Resume calls as Suspend calls (a thread started suspended counts as
// held once).
//
// Derived classes must Close in their own destructor: Run must not outlive the derived part.
// Operations other than CheckPoint/IsStopRequested belong to the owner's thread.
class CThread {
 public:
  // bCounted: whether the thread takes part in ActiveCountedThreads (the digest workers).
  explicit CThread(bool bCounted = false);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // False when already started (also after Run returned, until Close) or when the thread cannot
  // be created. bSuspended: the thread is held before it calls Run.
  bool Start(bool bSuspended = false);
  // Holds the thread at its next check point. False without a thread.
  bool Suspend();
  // Releases one hold. False without a thread.
  bool Resume();
  // Releases every hold, then waits up to nTimeoutMs (-1: no limit) for the thread's end.
  // kWaitEnded without a started thread or when it ended, kWaitTimedOut otherwise (also when
  // called from the thread itself).
  int Wait(int nTimeoutMs);
  // Asks the thread to stop (CheckPoint answers false from now on; a thread that has not yet
  // called Run never will), releases its holds, waits up to 7000 ms and then, should it still
  // run, logs and waits on: the object is never left with its thread running. Releases the
  // thread; Start may run it again. False without a started thread.
  bool Close();
  // Asks the thread to stop without waiting (as Close does first). Any thread.
  void RequestStop();

  // Running: from Start until Run returned.
  bool IsRunning() const;
  // Running and held.
  bool IsSuspended() const;
  bool IsStopRequested() const { return m_bStopRequested.load(); }
  Platform::ThreadId ThreadId() const { return m_thread.Id(); }
  // Run's result once the thread ended; 0 before.
  std::uint32_t ExitCode() const { return m_nExitCode; }

  static constexpr int kCloseWaitMs = 7000;

 protected:
  // The thread's work; its result is the thread's exit code.
  virtual std::uint32_t Run() = 0;
  // Called (on the caller's thread, no lock held) when a stop is requested, so that a derived
  // class can wake a blocking call of its Run (e.g. abort a socket).
  virtual void OnStopRequested() {}
  // Run's check point: waits while the thread is held; false once a stop is requested (Run
  // should then end). Never call it with a lock held.
  bool CheckPoint();

 private:
  void _ThreadProc();
  void _UpdateCountedLocked();  // m_mutex held

  const bool m_bCounted;
  std::atomic<bool> m_bRunning{false};
  bool m_bStarted = false;
  std::atomic<bool> m_bStopRequested{false};

  mutable std::mutex m_mutex;  // guards the hold count and the counted state
  std::condition_variable m_condHold;
  int m_nHolds = 0;
  bool m_bInRun = false;
  bool m_bCountedActive = false;

  Platform::CNativeThread m_thread;
  std::uint32_t m_nExitCode = 0;
};

}  // namespace TarvexUpload
