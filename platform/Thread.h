// Operating-system threads. Threads are never suspended from outside: a thread that must be
// held waits cooperatively at its own check points (see CEvent).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

// A thread's id: stable for the thread's life, printable as a 64-bit number. On Linux it is the
// kernel thread id, so it matches what debuggers and `ps -L` show.
using ThreadId = std::uint64_t;

// Waits with this time-out never give up.
constexpr int kInfinite = -1;

ThreadId CurrentThreadId();
std::uint32_t CurrentProcessId();
// Sleeps at least |nMs| milliseconds; 0 or less only yields the processor.
void SleepMs(int nMs);
// Whether what a thread keeps until it ends (thread_local objects) may join other threads as it
// goes. Not on Windows: the main thread's are destroyed at exit under the loader lock, which a
// thread ending inside a module waits for.
bool CanJoinAtThreadExit();

// One operating-system thread running one function. Not copyable or movable: the thread may
// refer to the object. The destructor joins a thread that was started and not yet joined,
// waiting for it without limit, so the function must be made to end (e.g. by a stop flag and
// a CEvent) before the object goes; no thread ever outlives its object, except when the object
// is destroyed by its own function (the thread is then let go).
class CNativeThread {
 public:
  CNativeThread();
  ~CNativeThread();
  CNativeThread(const CNativeThread&) = delete;
  CNativeThread& operator=(const CNativeThread&) = delete;

  // Runs |fn| on a new thread. False when a thread is already started and not joined, when |fn|
  // is empty or when the system cannot create the thread (nothing is started then).
  bool Start(std::function<void()> fn);

  // Waits up to |nTimeoutMs| (kInfinite: no limit, 0: just test) for the thread to end and
  // releases it. True when no thread is left (also when none was started); false on time-out,
  // with the thread still started. Call from the owning thread, never from the thread itself.
  bool Join(int nTimeoutMs);

  // True from Start until the function has returned.
  bool IsRunning() const;
  // True from Start until a successful Join.
  bool IsStarted() const;
  // The running or last-run thread's id; 0 before the first Start.
  ThreadId Id() const;

 private:
  bool _IsOwnThread() const;

  struct CState;  // the system's handle and the end flag; outlives the thread (see ~)
  std::unique_ptr<CState> m_pState;
};

}  // namespace Platform
