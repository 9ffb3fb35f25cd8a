/*
 * Runs jobs one slice at a time on threads that are started on demand. Post queues a job; a thread
 * in _Work takes it from the front, runs a slice without the lock and queues it again when more is
 * left. One mutex guards the queue, the waiting count and the job flags, and Withdraw relies on
 * those flags to wait out a running slice.
 */
#include "service/DigestPool.h"

#include <algorithm>
#include <atomic>

namespace TarvexService {

namespace {

std::atomic<int> g_nThreadsAlive{0};

}  // namespace

int DigestThreadsAlive() { return g_nThreadsAlive.load(); }

CDigestPool::CDigestPool(int nMaxThreads) : m_nMaxThreads(std::max(nMaxThreads, 0)) {}

CDigestPool::~CDigestPool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_workCond.notify_all();
  }
  // Joined without the mutex, since each thread must take it again to see the stop flag.
  for (auto& thread : m_threads) thread.Join(Platform::kInfinite);
}

void CDigestPool::Post(CJob& job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (job.m_bRunning) {
    // Queueing it now could let a second thread run the same job at once, so _Work queues it after
    // the slice.
    job.m_bAgain = true;
    return;
  }
  if (job.m_bQueued || m_bStop) return;
  m_queue.push_back(&job);
  job.m_bQueued = true;
  if (m_nWaiting > 0) m_workCond.notify_one();
  // Woken threads count as waiting until they hold the mutex. With one waiter, a first job needs
  // no new thread, but a second makes 2 > 1 and starts one.
  if (static_cast<int>(m_queue.size()) <= m_nWaiting ||
      static_cast<int>(m_threads.size()) >= m_nMaxThreads) {
    return;
  }
  // A thread that cannot be had leaves the job queued; its owner runs it at the end.
  m_threads.emplace_back();
  if (!m_threads.back().Start([this] { _Work(); })) m_threads.pop_back();
}

void CDigestPool::Withdraw(CJob& job) {
  std::unique_lock<std::mutex> lock(m_mutex);
  job.m_bAgain = false;
  m_doneCond.wait(lock, [&job] { return !job.m_bRunning; });
  if (job.m_bQueued) {
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &job));
    job.m_bQueued = false;
  }
}

int CDigestPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_threads.size());
}

void CDigestPool::_Work() {
  ++g_nThreadsAlive;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_nWaiting;
    m_workCond.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
    --m_nWaiting;
    if (m_bStop) break;
    CJob* pJob = m_queue.front();
    m_queue.pop_front();
    pJob->m_bQueued = false;
    pJob->m_bRunning = true;
    pJob->m_bAgain = false;
    lock.unlock();
    const bool bMore = pJob->Run();
    lock.lock();
    pJob->m_bRunning = false;
    // Behind the others, so that one fast upload does not starve the rest.
    if (bMore || pJob->m_bAgain) {
      // No notify is needed, because this thread goes straight back to the queue.
      m_queue.push_back(pJob);
      pJob->m_bQueued = true;
    }
    m_doneCond.notify_all();
  }
  lock.unlock();
  --g_nThreadsAlive;
}

}  // namespace TarvexService
