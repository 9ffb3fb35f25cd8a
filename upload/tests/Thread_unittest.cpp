/*
 * Checks the start, hold, stop and close rules of CThread with a worker that counts its steps. Two
 * events pin the worker inside a chosen step: it sets m_atGate and waits on m_gate, so a test can
 * act at a known point and then let it go on. The gate step is chosen before Start, and progress
 * is read from atomics while the worker runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "upload/Thread.h"

namespace {

using TarvexUpload::CThread;

constexpr int kBoundMs = 10000;

// Waits (bounded) until |pred| holds.
template <class Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < kBoundMs && !pred(); ++i) Platform::SleepMs(1);
  return pred();
}

// A thread that counts steps, stopping at a check point after each one, until released or
// asked to stop. Step N waits for the gate when N equals m_nGateAt.
class CStepThread : public CThread {
 public:
  explicit CStepThread(bool bCounted = false, int nSteps = 3)
      : CThread(bCounted), m_nSteps(nSteps) {}
  // Closes here and not in the base destructor, because the thread may still be using this class's
  // members and its Run override.
  ~CStepThread() override { Close(); }

  std::atomic<int> m_nRuns{0};
  std::atomic<int> m_nDone{0};
  std::atomic<int> m_nStopCalls{0};
  // No step has the number -1, so the gate is off by default.
  std::atomic<int> m_nGateAt{-1};
  Platform::CEvent m_atGate{true};
  Platform::CEvent m_gate{true};
  std::atomic<bool> m_bEndedByStop{false};

 protected:
  std::uint32_t Run() override {
    ++m_nRuns;
    for (int i = 0; i < m_nSteps; ++i) {
      if (i == m_nGateAt) {
        m_atGate.Set();
        m_gate.Wait(kBoundMs);
      }
      // Counted before the check point, so a thread held after step 1 shows 2 steps done.
      ++m_nDone;
      if (!CheckPoint()) {
        m_bEndedByStop = true;
        return 2;
      }
    }
    return 1;
  }
  void OnStopRequested() override { ++m_nStopCalls; }

 private:
  const int m_nSteps;
};

TEST(ThreadTest, StartRefusesUntilClosedAndThenRunsAgain) {
  CStepThread thread;
  EXPECT_FALSE(thread.Close()) << "nothing started";
  EXPECT_EQ(thread.Wait(0), TarvexUpload::kWaitEnded);
  ASSERT_TRUE(thread.Start(false));
  EXPECT_FALSE(thread.Start(false)) << "already started";
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ExitCode(), 1u);
  EXPECT_FALSE(thread.Start(false)) << "Run returned, but not closed";
  EXPECT_TRUE(thread.Close());
  ASSERT_TRUE(thread.Start(false));
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(thread.m_nRuns, 2);
  // Close does not reset the counters: two runs of three steps make 6.
  EXPECT_EQ(thread.m_nDone, 6);
}

TEST(ThreadTest, StartedSuspendedIsHeldBeforeItsFirstStep) {
  CStepThread thread;
  ASSERT_TRUE(thread.Start(true));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_TRUE(thread.IsSuspended());
  Platform::SleepMs(30);  // a thread that were not held would have run by now
  EXPECT_EQ(thread.m_nRuns, 0);
  EXPECT_TRUE(thread.Resume());
  EXPECT_FALSE(thread.IsSuspended());
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(thread.m_nDone, 3);
}

TEST(ThreadTest, HoldsNestAndStopTheThreadAtItsCheckPoint) {
  CStepThread thread;
  thread.m_nGateAt = 1;
  ASSERT_TRUE(thread.Start(false));
  ASSERT_TRUE(thread.m_atGate.Wait(kBoundMs));  // step 0 done, step 1 about to run
  // The thread is inside step 1 now, so the hold takes effect at the check point after it.
  EXPECT_TRUE(thread.Suspend());
  EXPECT_TRUE(thread.Suspend());
  EXPECT_TRUE(thread.IsSuspended());
  thread.m_gate.Set();  // step 1 completes, then the check point holds
  // Opening the gate only lets the thread go; the count has to reach 2 before the pause below can
  // show that it stays there.
  ASSERT_TRUE(WaitUntil([&] { return thread.m_nDone == 2; }));
  Platform::SleepMs(30);
  EXPECT_EQ(thread.m_nDone, 2) << "no progress while held";
  EXPECT_TRUE(thread.Resume());
  EXPECT_TRUE(thread.IsSuspended()) << "one hold left";
  Platform::SleepMs(30);
  EXPECT_EQ(thread.m_nDone, 2);
  EXPECT_TRUE(thread.Resume());
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(thread.m_nDone, 3) << "goes on where it stood";
  EXPECT_FALSE(thread.m_bEndedByStop);
}

// The suspended start and the Suspend make two holds. Wait has to drop both, or it would time out
// with no step done.
TEST(ThreadTest, WaitReleasesHolds) {
  CStepThread thread;
  ASSERT_TRUE(thread.Start(true));
  EXPECT_TRUE(thread.Suspend());
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(thread.m_nDone, 3);
}

// Close has to wake the held thread and make CheckPoint return false: Run ends with 2 of 3 steps
// done, and OnStopRequested is called once.
TEST(ThreadTest, CloseOfAHeldThreadStopsItAtTheCheckPoint) {
  CStepThread thread;
  thread.m_nGateAt = 1;
  ASSERT_TRUE(thread.Start(false));
  ASSERT_TRUE(thread.m_atGate.Wait(kBoundMs));
  EXPECT_TRUE(thread.Suspend());
  thread.m_gate.Set();
  ASSERT_TRUE(WaitUntil([&] { return thread.m_nDone == 2; }));
  EXPECT_TRUE(thread.Close());
  EXPECT_TRUE(thread.m_bEndedByStop);
  EXPECT_EQ(thread.m_nDone, 2);
  EXPECT_EQ(thread.m_nStopCalls, 1);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Suspend()) << "no thread after Close";
  EXPECT_FALSE(thread.Resume());
}

TEST(ThreadTest, CloseBeforeTheFirstStepNeverRuns) {
  CStepThread thread;
  ASSERT_TRUE(thread.Start(true));
  EXPECT_TRUE(thread.Close());
  EXPECT_EQ(thread.m_nRuns, 0);
}

TEST(ThreadTest, WaitTimesOutOnABusyThread) {
  CStepThread thread;
  thread.m_nGateAt = 0;
  ASSERT_TRUE(thread.Start(false));
  ASSERT_TRUE(thread.m_atGate.Wait(kBoundMs));
  EXPECT_EQ(thread.Wait(0), TarvexUpload::kWaitTimedOut);
  thread.m_gate.Set();
  EXPECT_EQ(thread.Wait(kBoundMs), TarvexUpload::kWaitEnded);
}

TEST(ThreadTest, CountedThreadsJoinTheActiveCountOnlyWhileRunningAndNotHeld) {
  // The count is shared by the whole process, so the checks compare against its value at the
  // start.
  const std::int32_t nBase = TarvexUpload::ActiveCountedThreads();
  CStepThread counted(true);
  CStepThread plain(false);
  // Both threads stop inside step 0, so the count is read while Run is certain to be active.
  counted.m_nGateAt = 0;
  plain.m_nGateAt = 0;
  ASSERT_TRUE(counted.Start(true));
  ASSERT_TRUE(plain.Start(false));
  ASSERT_TRUE(plain.m_atGate.Wait(kBoundMs));
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase) << "held before Run, and not counted";
  EXPECT_TRUE(counted.Resume());
  ASSERT_TRUE(counted.m_atGate.Wait(kBoundMs));
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase + 1);
  EXPECT_TRUE(counted.Suspend());
  EXPECT_TRUE(counted.Suspend());
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase) << "a held thread leaves the count once";
  EXPECT_TRUE(counted.Resume());
  // One of the two holds is left, so the thread does not rejoin the count yet.
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase);
  EXPECT_TRUE(counted.Resume());
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase + 1);
  counted.m_gate.Set();
  plain.m_gate.Set();
  EXPECT_EQ(counted.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase) << "left when Run returned";
  // Resume still succeeds because the thread has ended but is not closed; it must not raise the
  // count for a Run that is over.
  EXPECT_TRUE(counted.Resume()) << "a stray Resume after the end";
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase);
}

}  // namespace
