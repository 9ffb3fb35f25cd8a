/*
 * Checks threads, locks, atomic helpers and events through results the caller can observe. Several
 * thread tests park the started function on a manual-reset event, so the object can be inspected
 * while the function is surely still running, then set the event and join. Waits that should
 * succeed get the long bound, so a hang turns into a failed check; waits that should fail use zero
 * or a short time. Results written by another thread are read after a join or an event has ordered
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Atomic.h"
#include "platform/Event.h"
#include "platform/Lock.h"
#include "platform/ModuleLock.h"
#include "platform/Thread.h"

namespace {

using Platform::CAutoLock;
using Platform::CCriticalSection;
using Platform::CEvent;
using Platform::CNativeThread;

// Generous bound for anything that should happen at once; only a hang reaches it.
constexpr int kBoundMs = 10000;

// A successful Join does more than wait: it detaches the object from the ended thread, which is
// why IsStarted turns false as well as IsRunning.
TEST(NativeThreadTest, JoinReportsEndAndReleasesThread) {
  CNativeThread thread;
  std::atomic<bool> bRan{false};
  ASSERT_TRUE(thread.Start([&] { bRan = true; }));
  EXPECT_TRUE(thread.IsStarted());
  ASSERT_TRUE(thread.Join(kBoundMs));
  EXPECT_TRUE(bRan);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_TRUE(thread.Join(0)) << "nothing left to join";
}

// A timed-out Join leaves everything as it was, so it can be repeated. Join(0) acts as a poll, and
// the later long Join still succeeds on the same thread.
TEST(NativeThreadTest, JoinTimesOutWhileFunctionRuns) {
  CNativeThread thread;
  CEvent release(true);
  ASSERT_TRUE(thread.Start([&] { release.Wait(kBoundMs); }));
  EXPECT_FALSE(thread.Join(0));
  EXPECT_FALSE(thread.Join(20));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_TRUE(thread.IsStarted());
  release.Set();
  EXPECT_TRUE(thread.Join(kBoundMs));
  EXPECT_FALSE(thread.IsRunning());
}

TEST(NativeThreadTest, StartRefusedUntilJoinedThenRunsAgain) {
  CNativeThread thread;
  std::atomic<int> nRuns{0};
  // An empty function is refused without spoiling the object: the next Start on it must succeed.
  EXPECT_FALSE(thread.Start(nullptr));
  ASSERT_TRUE(thread.Start([&] { ++nRuns; }));
  // Ended or not, a thread not yet joined still holds the object.
  EXPECT_FALSE(thread.Start([&] { ++nRuns; }));
  ASSERT_TRUE(thread.Join(kBoundMs));
  ASSERT_TRUE(thread.Start([&] { ++nRuns; }));
  ASSERT_TRUE(thread.Join(kBoundMs));
  // Three real functions were offered and the middle one was refused, so a count of 3 would mean
  // that a refused Start still ran its function.
  EXPECT_EQ(nRuns, 2);
}

TEST(NativeThreadTest, IdIsKnownAtStartAndMatchesTheThread) {
  CNativeThread thread;
  CEvent release(true);
  std::atomic<Platform::ThreadId> idInside{0};
  ASSERT_TRUE(thread.Start([&] {
    idInside = Platform::CurrentThreadId();
    release.Wait(kBoundMs);
  }));
  // The function is held in its wait here, so the id comes from a live thread and not from one
  // that has already ended.
  const Platform::ThreadId id = thread.Id();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, Platform::CurrentThreadId());
  release.Set();
  ASSERT_TRUE(thread.Join(kBoundMs));
  // Compared only after Join, because until the function has run idInside may still be 0.
  EXPECT_EQ(idInside.load(), id);
  EXPECT_EQ(thread.Id(), id) << "the last thread's id stays readable";
}

TEST(NativeThreadTest, JoinFromTheThreadItselfIsRefused) {
  CNativeThread thread;
  // -1 tells a function that never stored its answer from one whose Join was refused, which stores
  // 0.
  std::atomic<int> nSelfJoin{-1};
  ASSERT_TRUE(thread.Start([&] { nSelfJoin = thread.Join(0) ? 1 : 0; }));
  ASSERT_TRUE(thread.Join(kBoundMs));
  EXPECT_EQ(nSelfJoin, 0);
}

TEST(NativeThreadTest, DestructorWaitsForTheFunction) {
  // Declared outside the block so that it outlives the thread object. The function sleeps before
  // setting it, so a destructor that did not wait would leave it false at the check.
  std::atomic<bool> bDone{false};
  {
    CNativeThread thread;
    ASSERT_TRUE(thread.Start([&] {
      Platform::SleepMs(20);
      bDone = true;
    }));
  }
  EXPECT_TRUE(bDone);
}

TEST(NativeThreadTest, ObjectMayBeDestroyedByItsOwnFunction) {
  auto spStarted = std::make_shared<CEvent>(true);
  auto spDone = std::make_shared<CEvent>(true);
  auto* pThread = new CNativeThread;
  // The pointer and both events are captured by value: the function outlives this scope's
  // certainty about it, and the shared events stay alive until both sides have dropped them.
  ASSERT_TRUE(pThread->Start([pThread, spStarted, spDone] {
    spStarted->Wait(kBoundMs);
    delete pThread;  // must neither hang (self-join) nor free what the thread still uses
    spDone->Set();
  }));
  // Set only once Start has returned, so the delete cannot pull the object away from under Start.
  spStarted->Set();
  EXPECT_TRUE(spDone->Wait(kBoundMs));
}

// A running thread keeps the module loaded: its code may still execute until it has ended.
TEST(NativeThreadTest, HoldsTheModuleFromStartToItsEnd) {
  // The count belongs to the whole module and other holders may exist, so the checks compare
  // against this starting value and not against zero.
  const LONG nBefore = ModuleLockCount();
  CEvent release(true);
  {
    CNativeThread thread;
    ASSERT_TRUE(thread.Start([&] { release.Wait(kBoundMs); }));
    EXPECT_EQ(ModuleLockCount(), nBefore + 1);
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);
    release.Set();
    ASSERT_TRUE(thread.Join(kBoundMs));
    // No polling is needed here: once Join has succeeded, the thread's hold on the module must
    // already be gone.
    EXPECT_EQ(ModuleLockCount(), nBefore) << "released when the thread ended";
  }
  // Also when the object is destroyed by the thread's own function.
  // The events are shared: the thread may still be inside Set when the test goes on.
  auto spStarted = std::make_shared<CEvent>(true);
  auto spDone = std::make_shared<CEvent>(true);
  auto* pThread = new CNativeThread;
  ASSERT_TRUE(pThread->Start([pThread, spStarted, spDone] {
    spStarted->Wait(kBoundMs);  // Start must have returned before the object goes
    delete pThread;
    spDone->Set();
  }));
  spStarted->Set();
  ASSERT_TRUE(spDone->Wait(kBoundMs));
  // The done event is set from inside the function, before the thread has ended, so the count may
  // drop a little later. With no object left to join, the test polls about once a millisecond.
  for (int i = 0; i < kBoundMs && ModuleLockCount() != nBefore; ++i) Platform::SleepMs(1);
  EXPECT_EQ(ModuleLockCount(), nBefore);
}

TEST(CriticalSectionTest, OwnerMayReenterOthersMustWait) {
  CCriticalSection cs;
  CAutoLock outer(cs);
  {
    CAutoLock inner(cs);  // would deadlock on a non-recursive lock
    // Starts as true, the opposite of the expected result, so the check passes only if the other
    // thread really stored a failure. The attempt needs a second thread because the owner's own
    // TryLock would succeed.
    bool bOtherGot = true;
    std::thread other([&] { bOtherGot = cs.TryLock(); });
    other.join();
    EXPECT_FALSE(bOtherGot);
  }
  // Leaving the inner scope undid one of two acquisitions. The lock counts them, so it must stay
  // closed to others until the outer guard goes too.
  bool bOtherGot = true;
  std::thread other([&] { bOtherGot = cs.TryLock(); });
  other.join();
  EXPECT_FALSE(bOtherGot) << "still held once by the outer guard";
}

TEST(CriticalSectionTest, ReleasedAfterLastGuard) {
  CCriticalSection cs;
  {
    CAutoLock a(cs);
    CAutoLock b(cs);
  }
  bool bOtherGot = false;
  std::thread other([&] {
    bOtherGot = cs.TryLock();
    // The thread that took the lock has to give it back itself, and before cs is destroyed.
    if (bOtherGot) cs.Unlock();
  });
  other.join();
  EXPECT_TRUE(bOtherGot);
}

TEST(CriticalSectionTest, GuardsPlainCounterAcrossThreads) {
  CCriticalSection cs;
  long nCount = 0;  // deliberately not atomic: ThreadSanitizer checks the guard
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Taken anew for each increment, so the four threads compete 40000 times instead of
        // running one after another.
        CAutoLock lock(cs);
        ++nCount;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nCount, 40000);
}

// Increment, decrement and add return the new value, while exchange and compare-exchange return
// the one found before. Mixing up the two conventions would break callers that test the result,
// such as reference counts.
TEST(AtomicTest, HelpersReturnWhatInterlockedFunctionsReturn) {
  Platform::AtomicLong n{5};
  EXPECT_EQ(Platform::AtomicIncrement(n), 6);
  EXPECT_EQ(Platform::AtomicDecrement(n), 5);
  EXPECT_EQ(Platform::AtomicAdd(n, 10), 15);
  EXPECT_EQ(Platform::AtomicExchange(n, 7), 15);
  // The new value comes before the one compared with: 9 is stored only if n holds 1. It holds 7,
  // so 7 comes back and n is unchanged.
  EXPECT_EQ(Platform::AtomicCompareExchange(n, 9, 1), 7) << "no match: value found";
  EXPECT_EQ(n.load(), 7);
  // Success is recognised by the result being equal to the compared value, here 7.
  EXPECT_EQ(Platform::AtomicCompareExchange(n, 9, 7), 7);
  EXPECT_EQ(n.load(), 9);

  // All low 32 bits are set, so adding one must carry into the upper half; 32-bit arithmetic would
  // lose the carry.
  Platform::AtomicLongLong ll{0x1FFFFFFFFLL};
  EXPECT_EQ(Platform::AtomicIncrement(ll), 0x200000000LL);
}

TEST(AtomicTest, ConcurrentIncrementsAreNotLost) {
  Platform::AtomicLong n{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) Platform::AtomicIncrement(n);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(n.load(), 40000);
}

TEST(EventTest, WaitTimesOutWhileNotSet) {
  for (const bool bManual : {true, false}) {
    CEvent event(bManual);
    EXPECT_FALSE(event.Wait(0)) << "manual=" << bManual;
    EXPECT_FALSE(event.Wait(20)) << "manual=" << bManual;
  }
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  CEvent event(true);
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetPassesOneWaitPerSet) {
  // The second argument creates the event already set, so the first wait passes without any Set.
  CEvent event(false, true);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // not counted: still one pass
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, SetFromAnotherThreadWakesEveryManualWaiter) {
  CEvent event(true);
  std::atomic<int> nWoken{0};
  std::vector<std::thread> waiters;
  waiters.reserve(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kBoundMs)) ++nWoken;
    });
  }
  // Gives the waiters time to block, so that Set really wakes them. The result does not depend on
  // it, as a late waiter finds the manual event still set.
  Platform::SleepMs(10);
  event.Set();
  for (auto& th : waiters) th.join();
  EXPECT_EQ(nWoken, 3);
}

TEST(EventTest, AutoResetWakesExactlyOneOfSeveralWaiters) {
  CEvent event(false);
  std::atomic<int> nWoken{0};
  std::vector<std::thread> waiters;
  waiters.reserve(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The two waiters that miss the pass must run into this timeout before they can be joined,
      // so it is kept far below the usual bound.
      if (event.Wait(300)) ++nWoken;
    });
  }
  // One Set leaves one pass whether a waiter is already blocked or arrives later, so no sleep is
  // needed first.
  event.Set();
  for (auto& th : waiters) th.join();
  EXPECT_EQ(nWoken, 1);
}

}  // namespace
