// Mutual exclusion in the manner of a Windows critical section.
#pragma once

#include <mutex>

namespace Platform {

// A recursive lock: the thread that holds it may take it again and must release it as often.
class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Lock() { m_mutex.lock(); }
  bool TryLock() { return m_mutex.try_lock(); }
  void Unlock() { m_mutex.unlock(); }

  // BasicLockable spelling, for std::unique_lock and std::condition_variable_any.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds |cs| for the guard's scope. |cs| must outlive the guard.
class CAutoLock {
 public:
  explicit CAutoLock(CCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CAutoLock() { m_cs.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCriticalSection& m_cs;
};

}  // namespace Platform
