// A few threads shared by the prefix digests of every upload of a store: each digest hands its
// work over in slices, so the threads stay few however many uploads are under way.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "platform/Thread.h"

namespace TarvexService {

// Digest threads alive in this process now, over all pools (for tests).
int DigestThreadsAlive();

class CDigestPool {
 public:
  // A piece of work that a pool thread runs a slice at a time.
  class CJob {
   public:
    virtual ~CJob() = default;
    // Does a bounded slice of the work; true when more is left to do now.
    virtual bool Run() = 0;

   private:
    friend class CDigestPool;
    // Guarded by the pool's mutex.
    bool m_bQueued = false;
    bool m_bRunning = false;
    bool m_bAgain = false;  // posted while it ran
  };

  // Starts threads as work comes, up to |nMaxThreads|; with 0 no job ever runs here.
  explicit CDigestPool(int nMaxThreads);
  // Joins the threads. Every job must have been withdrawn.
  ~CDigestPool();
  CDigestPool(const CDigestPool&) = delete;
  CDigestPool& operator=(const CDigestPool&) = delete;

  // Queues |job| at the back unless it is queued; a job that runs now runs again after. |job|
  // must stay alive until Withdraw.
  void Post(CJob& job);
  // Takes |job| out of the queue and waits while a thread runs it; afterwards no thread touches
  // it until the next Post.
  void Withdraw(CJob& job);
  // Threads started so far (they stay until the pool ends).
  int ThreadCount() const;

 private:
  void _Work();

  const int m_nMaxThreads;
  mutable std::mutex m_mutex;          // guards everything below and the jobs' flags
  std::condition_variable m_workCond;  // a job is queued, or the pool ends
  std::condition_variable m_doneCond;  // a job finished a slice
  std::deque<CJob*> m_queue;
  std::list<Platform::CNativeThread> m_threads;
  int m_nWaiting = 0;  // threads waiting for a job
  bool m_bStop = false;
};

}  // namespace TarvexService
