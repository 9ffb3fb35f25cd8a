/*
 * Checks the window message loop: posting from several threads, pumping with a time bound,
 * wake-ups, window and thread lifetime, re-entrant handlers and timers. A typical test ties a
 * recording sink to a window, posts messages or sets timers through the window's handle, then
 * pumps on the thread that created the window and inspects what the sink recorded. Nothing is
 * delivered until that thread pumps: RunMessagesUntil serves work that is still to come,
 * RunMessagesUntilIdle work already queued. Sinks are declared before their windows, so a window
 * never outlives the sink it delivers to.
 */
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Platform::CMessageWindow;
using Platform::kTimerMessage;
using Platform::PostWindowMessage;
using Platform::RunMessagesUntil;
using Platform::RunMessagesUntilIdle;

constexpr int kWaitMs = 10000;  // bound for waits that should end far sooner

// One delivered message, with the thread its handler ran on, so that a test can tell delivery on
// the owner thread from delivery on the poster's.
struct Received {
  UINT uMsg;
  WPARAM wParam;
  LPARAM lParam;
  std::thread::id thread;
};

// Records what it receives; |onMessage| runs after recording.
class CRecordingSink : public Platform::IMessageSink {
 public:
  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    // Recorded before the callback runs, so Count() already includes the message being handled,
    // and a handler that pumps again leaves the records in the order the handlers were entered.
    m_vecReceived.push_back({uMsg, wParam, lParam, std::this_thread::get_id()});
    if (m_onMessage) m_onMessage(uMsg, wParam, lParam);
    return 0;
  }
  std::size_t Count() const { return m_vecReceived.size(); }

  // Kept without a lock: handlers append on the pumping thread, and the other threads in these
  // tests use only the window's handle.
  std::vector<Received> m_vecReceived;
  std::function<void(UINT, WPARAM, LPARAM)> m_onMessage;
};

// Pumps for |ms| while expecting nothing to end the wait.
void PumpFor(int ms) {
  // The condition is never true, so only the time-out can end the call, which then reports false.
  // Messages and timers that fall due meanwhile are still handled.
  EXPECT_FALSE(RunMessagesUntil([] { return false; }, ms));
}

TEST(MessageLoopTest, KeepsEachPostersOrderAndDeliversEveryMessageOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  constexpr std::size_t kTotal = std::size_t{kThreads} * kPerThread;
  CRecordingSink sink;
  CMessageWindow window(&sink);
  const Platform::WindowHandle hWnd = window.Handle();
  std::atomic<int> nFailedPosts{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // wParam names the poster and lParam is its own running number, which is what the order check
    // below relies on. Failures go into an atomic because all eight threads share it.
    threads.emplace_back([=, &nFailedPosts] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!PostWindowMessage(hWnd, 0x8000, static_cast<WPARAM>(t), i)) ++nFailedPosts;
      }
    });
  }
  // Pumping starts while the posters may still be running, so posting and delivery can overlap.
  // The result is only stored here, because an ASSERT returning before the joins would destroy
  // joinable threads and terminate the process.
  const bool bAll = RunMessagesUntil([&] { return sink.Count() == kTotal; }, kWaitMs);
  for (std::thread& th : threads) th.join();
  RunMessagesUntilIdle();  // anything extra would show up as a duplicate below
  ASSERT_TRUE(bAll);
  EXPECT_EQ(nFailedPosts.load(), 0);
  ASSERT_EQ(sink.Count(), kTotal);
  // The lParam expected next from each poster. After poster 3's message 0 its entry is 1, so a
  // repeated 0 or a skip to 2 fails.
  std::vector<LPARAM> vecNext(kThreads, 0);
  for (const Received& r : sink.m_vecReceived) {
    // Must stop the test on failure, since wParam indexes vecNext next.
    ASSERT_LT(r.wParam, static_cast<WPARAM>(kThreads));
    EXPECT_EQ(r.lParam, vecNext[r.wParam]) << "poster " << r.wParam << " out of order";
    vecNext[r.wParam] = r.lParam + 1;
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
  for (LPARAM n : vecNext) EXPECT_EQ(n, kPerThread);
}

TEST(MessageLoopTest, CarriesFullWordsUntruncated) {
  struct Case {
    UINT uMsg;
    WPARAM wParam;
    LPARAM lParam;
  };
  // Values that change if cut to 32 bits: 0xFFFFFFFF00000001 would arrive as 1, and -0x100000000
  // as 0. The last case also shows that message number 0 is delivered like the others.
  const Case cases[] = {
      {0xFFFFFFFFu, std::numeric_limits<WPARAM>::max(), -1},
      {0x1B5A4, static_cast<WPARAM>(0xFFFFFFFF00000001ull), std::numeric_limits<LPARAM>::min()},
      {0x1B5A5, static_cast<WPARAM>(0x8000000000000000ull), std::numeric_limits<LPARAM>::max()},
      {0, 0, -0x100000000ll},
  };
  CRecordingSink sink;
  CMessageWindow window(&sink);
  std::thread poster([&] {
    for (const Case& c : cases)
      EXPECT_TRUE(PostWindowMessage(window.Handle(), c.uMsg, c.wParam, c.lParam));
  });
  // Joined before pumping, so all four messages are queued and a single idle pass must deliver
  // them.
  poster.join();
  RunMessagesUntilIdle();
  ASSERT_EQ(sink.Count(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sink.m_vecReceived[i].uMsg, cases[i].uMsg) << i;
    EXPECT_EQ(sink.m_vecReceived[i].wParam, cases[i].wParam) << i;
    EXPECT_EQ(sink.m_vecReceived[i].lParam, cases[i].lParam) << i;
  }
}

TEST(MessageLoopTest, DestroyedWindowGetsNothingAndNewcomerGetsNoneOfItsMessages) {
  CRecordingSink oldSink;
  CRecordingSink newSink;
  auto pOld = std::make_unique<CMessageWindow>(&oldSink);
  const Platform::WindowHandle hOld = pOld->Handle();
  ASSERT_TRUE(PostWindowMessage(hOld, 1, 1, 1));
  ASSERT_TRUE(PostWindowMessage(hOld, 2, 2, 2));
  // Destroyed with two messages still queued; the idle pass below must deliver them to neither
  // sink.
  pOld.reset();
  EXPECT_FALSE(PostWindowMessage(hOld, 3, 3, 3));
  EXPECT_FALSE(Platform::WakeWindowOwner(hOld));
  EXPECT_FALSE(PostWindowMessage(Platform::kNoWindow, 4, 4, 4));

  CMessageWindow newcomer(&newSink);
  // The old handle is not reused at once, otherwise the post below would reach the newcomer.
  EXPECT_NE(newcomer.Handle(), hOld);
  EXPECT_FALSE(PostWindowMessage(hOld, 5, 5, 5));
  RunMessagesUntilIdle();
  EXPECT_EQ(oldSink.Count(), 0u);
  EXPECT_EQ(newSink.Count(), 0u);
}

TEST(MessageLoopTest, WindowEndsWithItsOwnerThread) {
  CRecordingSink sink;
  std::unique_ptr<CMessageWindow> pWindow;
  std::thread owner([&] {
    // The window belongs to the thread that creates it, while the pointer lives outside, so the
    // object outlasts its owner thread.
    pWindow = std::make_unique<CMessageWindow>(&sink);
    // Left queued: the thread ends without pumping.
    EXPECT_TRUE(PostWindowMessage(pWindow->Handle(), 1, 0, 0));
  });
  owner.join();
  ASSERT_TRUE(pWindow);
  const Platform::WindowHandle hWnd = pWindow->Handle();
  EXPECT_FALSE(PostWindowMessage(hWnd, 2, 0, 0));
  EXPECT_FALSE(Platform::WakeWindowOwner(hWnd));
  RunMessagesUntilIdle();  // this thread must not inherit the ended thread's queue
  pWindow.reset();         // destroying it after its thread ended is harmless
  EXPECT_EQ(sink.Count(), 0u);
}

TEST(MessageLoopTest, WakeLetsOwnerRecheckItsCondition) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  std::atomic<bool> bReady{false};
  std::thread worker([&] {
    // Set before the wake: in the other order the owner could recheck, still see false and sleep
    // on until the time-out.
    bReady = true;
    EXPECT_TRUE(Platform::WakeWindowOwner(window.Handle()));
  });
  // Without the wake the owner would sleep to the time-out and report false.
  EXPECT_TRUE(RunMessagesUntil([&] { return bReady.load(); }, kWaitMs));
  worker.join();
  EXPECT_EQ(sink.Count(), 0u) << "a wake delivers nothing";
}

TEST(MessageLoopTest, RunUntilTimesOutWithinBounds) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  const auto tStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunMessagesUntil([] { return false; }, 50));
  const auto elapsed = std::chrono::steady_clock::now() - tStart;
  // The lower bound shows that the wait is not cut short; the upper one is loose so that a slow
  // machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kWaitMs));
  // A condition already met returns at once, before any message is handled.
  ASSERT_TRUE(PostWindowMessage(window.Handle(), 1, 0, 0));
  EXPECT_TRUE(RunMessagesUntil([] { return true; }, 0));
  EXPECT_EQ(sink.Count(), 0u);
  // The message was left queued by the call above, not dropped, so it arrives now.
  RunMessagesUntilIdle();
  EXPECT_EQ(sink.Count(), 1u);
}

TEST(MessageLoopTest, IdleHandlesOnlyWhatWasQueuedOnEntry) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  // Reposting from the handler would never let a drain-until-empty return.
  sink.m_onMessage = [&](UINT, WPARAM, LPARAM) {
    // Each handled message queues one more. The first pass handles the two posted below and leaves
    // two new ones, the second handles those, hence counts of 2 and then 4.
    EXPECT_TRUE(PostWindowMessage(window.Handle(), 1, 0, 0));
  };
  ASSERT_TRUE(PostWindowMessage(window.Handle(), 1, 0, 0));
  ASSERT_TRUE(PostWindowMessage(window.Handle(), 1, 0, 0));
  RunMessagesUntilIdle();
  EXPECT_EQ(sink.Count(), 2u);
  RunMessagesUntilIdle();
  EXPECT_EQ(sink.Count(), 4u);
}

TEST(MessageLoopTest, HandlerMayPostCreateAndPumpReentrantly) {
  CRecordingSink sink;
  CRecordingSink childSink;
  CMessageWindow window(&sink);
  std::unique_ptr<CMessageWindow> pChild;
  std::vector<int> vecTrace;
  sink.m_onMessage = [&](UINT uMsg, WPARAM, LPARAM) {
    vecTrace.push_back(static_cast<int>(uMsg));
    // Only message 1 goes on to create and pump; message 2 arrives inside that nested pump and is
    // just traced.
    if (uMsg != 1) return;
    pChild = std::make_unique<CMessageWindow>(&childSink);
    EXPECT_TRUE(PostWindowMessage(window.Handle(), 2, 0, 0));
    EXPECT_TRUE(PostWindowMessage(pChild->Handle(), 3, 0, 0));
    RunMessagesUntilIdle();
    vecTrace.push_back(-1);
  };
  ASSERT_TRUE(PostWindowMessage(window.Handle(), 1, 0, 0));
  EXPECT_TRUE(RunMessagesUntil([&] { return childSink.Count() == 1; }, kWaitMs));
  // The -1 is pushed once the nested pump returns, so its place after 2 proves that message 2 was
  // handled while the handler of message 1 was still running.
  EXPECT_EQ(vecTrace, (std::vector<int>{1, 2, -1}));
}

TEST(MessageLoopTest, HandlerMayDestroyItsOwnWindow) {
  CRecordingSink sink;
  auto pWindow = std::make_unique<CMessageWindow>(&sink);
  const Platform::WindowHandle hWnd = pWindow->Handle();
  // Destroys the window in the middle of a delivery. The sink and this callback live outside the
  // window, so they remain valid when the handler returns.
  sink.m_onMessage = [&](UINT, WPARAM, LPARAM) { pWindow.reset(); };
  for (UINT i = 1; i <= 3; ++i) ASSERT_TRUE(PostWindowMessage(hWnd, i, 0, 0));
  ASSERT_TRUE(Platform::SetWindowTimer(hWnd, 1, 10));
  RunMessagesUntilIdle();
  // Five periods of the 10 ms timer, which must have gone with the window, as messages 2 and 3
  // must have.
  PumpFor(50);
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.m_vecReceived[0].uMsg, 1u);
  EXPECT_FALSE(PostWindowMessage(hWnd, 4, 0, 0));
}

TEST(MessageLoopTimerTest, RepeatsUntilKilled) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 7, 10));
  ASSERT_TRUE(RunMessagesUntil([&] { return sink.Count() >= 3; }, kWaitMs));
  for (const Received& r : sink.m_vecReceived) {
    EXPECT_EQ(r.uMsg, kTimerMessage);
    EXPECT_EQ(r.wParam, 7u);
  }
  EXPECT_TRUE(Platform::KillWindowTimer(window.Handle(), 7));
  // The result tells whether there was a timer to kill, so a second call reports false.
  EXPECT_FALSE(Platform::KillWindowTimer(window.Handle(), 7));
  const std::size_t nTicks = sink.Count();
  PumpFor(60);
  EXPECT_EQ(sink.Count(), nTicks);
}

TEST(MessageLoopTimerTest, KilledFromItsOwnHandler) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  sink.m_onMessage = [&](UINT uMsg, WPARAM wParam, LPARAM) {
    if (uMsg == kTimerMessage) {
      // A tick carries its timer's id in wParam. The kill succeeds because a repeating timer is
      // still set while its own tick is handled.
      EXPECT_TRUE(Platform::KillWindowTimer(window.Handle(), wParam));
    }
  };
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 3, 10));
  ASSERT_TRUE(RunMessagesUntil([&] { return sink.Count() == 1; }, kWaitMs));
  PumpFor(60);
  EXPECT_EQ(sink.Count(), 1u);
}

TEST(MessageLoopTimerTest, RestartWithSameIdReplacesTheTimer) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 1, 10));
  // An hour, far beyond the 60 ms pumped below, so a tick seen there could only come from the
  // replaced timer.
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 1, 3600 * 1000));
  PumpFor(60);
  EXPECT_EQ(sink.Count(), 0u) << "the 10 ms timer should have been replaced";
  EXPECT_TRUE(Platform::KillWindowTimer(window.Handle(), 1));
  EXPECT_FALSE(Platform::KillWindowTimer(window.Handle(), 1)) << "one timer, not two";
}

TEST(MessageLoopTimerTest, OverdueTimersFireOnceEachInDueOrder) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 1, 40));
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 2, 10));
  // Sleeping handles no messages, so ticks fall due unseen: timer 2 misses several 10 ms periods
  // yet must fire once. The later id has the earlier due time, so firing in order of id or of
  // creation would give 1, 2 instead of the expected 2, 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));  // both overdue, the 10 ms many times
  RunMessagesUntilIdle();
  ASSERT_EQ(sink.Count(), 2u);
  EXPECT_EQ(sink.m_vecReceived[0].wParam, 2u);
  EXPECT_EQ(sink.m_vecReceived[1].wParam, 1u);
}

TEST(MessageLoopTimerTest, TimersOfDestroyedWindowVanish) {
  CRecordingSink sink;
  auto pWindow = std::make_unique<CMessageWindow>(&sink);
  const Platform::WindowHandle hWnd = pWindow->Handle();
  ASSERT_TRUE(Platform::SetWindowTimer(hWnd, 1, 10));
  pWindow.reset();
  PumpFor(60);
  EXPECT_EQ(sink.Count(), 0u);
  // A destroyed window's handle is refused for new timers as well, just as it is for posts.
  EXPECT_FALSE(Platform::SetWindowTimer(hWnd, 1, 10));
  EXPECT_FALSE(Platform::KillWindowTimer(hWnd, 1));
}

TEST(MessageLoopTimerTest, OnlyTheOwnerThreadSetsOrKillsTimers) {
  CRecordingSink sink;
  CMessageWindow window(&sink);
  // Too long to fire during the test, so a tick could only come from the timer the other thread
  // tries to set.
  ASSERT_TRUE(Platform::SetWindowTimer(window.Handle(), 1, 3600 * 1000));
  std::thread other([&] {
    EXPECT_FALSE(Platform::SetWindowTimer(window.Handle(), 2, 10));
    EXPECT_FALSE(Platform::KillWindowTimer(window.Handle(), 1));
  });
  other.join();
  PumpFor(60);
  EXPECT_EQ(sink.Count(), 0u);
  // Succeeds only if the other thread's refused kill left the timer in place.
  EXPECT_TRUE(Platform::KillWindowTimer(window.Handle(), 1));
}

}  // namespace
