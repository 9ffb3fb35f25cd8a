// The relay on Windows is a real message-only window; these checks look at it through the
// system's own calls.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/ComTypes.h"
#include "platform/MessageLoop.h"
#include "platform/RelayWindow.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr UINT kEventMessage = 0x1B5A4;  // above 0xFFFF, as the upload model's messages

class CCollector {
 public:
  LRESULT OnEvent(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    EXPECT_EQ(uMsg, kEventMessage);
    // Both words are kept at full width, so a value shortened on its way through the queue shows
    // up in the comparison.
    m_vecWords.push_back({wParam, lParam});
    return 0;
  }
  std::vector<std::pair<WPARAM, LPARAM>> m_vecWords;
};

bool IsMessageOnlyWindow(HWND hWnd) {
  // With HWND_MESSAGE as the parent, the search covers message-only windows alone. Passing the
  // last hit back in continues behind it, which matters because several relays of this class can
  // exist at once.
  for (HWND h = FindWindowExW(HWND_MESSAGE, nullptr, Platform::kRelayWindowClassName, nullptr);
       h != nullptr; h = FindWindowExW(HWND_MESSAGE, h, Platform::kRelayWindowClassName, nullptr)) {
    if (h == hWnd) return true;
  }
  return false;
}

TEST(RelayWindowWinTest, IsMessageOnlyWindowOfTheRegisteredClass) {
  Platform::RelayWindow relay;
  ASSERT_TRUE(relay.IsValid());
  const HWND hWnd = reinterpret_cast<HWND>(relay.Handle());
  EXPECT_TRUE(IsWindow(hWnd));
  EXPECT_EQ(GetWindowThreadProcessId(hWnd, nullptr), GetCurrentThreadId());
  EXPECT_TRUE(IsMessageOnlyWindow(hWnd));
  wchar_t szClass[64] = {};
  ASSERT_GT(GetClassNameW(hWnd, szClass, 64), 0);
  EXPECT_STREQ(szClass, Platform::kRelayWindowClassName);
  Platform::RelayWindow second;  // the class is registered once and shared
  EXPECT_TRUE(second.IsValid());
}

TEST(RelayWindowWinTest, NumbersAboveTheWindowsRangeTravelAsRegisteredMessages) {
  Platform::RelayWindow relay;
  CCollector collector;
  relay.Handlers().AddHandler(kEventMessage, &collector, &CCollector::OnEvent);
  ASSERT_TRUE(relay.Post(kEventMessage, 1, 2));
  MSG msg{};
  // PM_NOREMOVE leaves the message queued; if it were taken out here, the run below would have
  // nothing to deliver to the collector.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(relay.Handle()), 0, 0, PM_NOREMOVE));
  // 0xC000 to 0xFFFF is the range of RegisterWindowMessage. The queue carries such a number, yet
  // OnEvent must see kEventMessage again.
  EXPECT_GE(msg.message, 0xC000u);
  EXPECT_LE(msg.message, 0xFFFFu);
  Platform::RunMessagesUntilIdle();
  ASSERT_EQ(collector.m_vecWords.size(), 1u);
  EXPECT_EQ(collector.m_vecWords[0], (std::pair<WPARAM, LPARAM>(1, 2)));
}

TEST(RelayWindowWinTest, PostsFromSeveralThreadsKeepOrderAndFullWords) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  Platform::RelayWindow relay;
  CCollector collector;
  relay.Handlers().AddHandler(kEventMessage, &collector, &CCollector::OnEvent);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&relay, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread in the top byte and the sequence low, so that a 32-bit cut shows.
        const WPARAM w = (static_cast<WPARAM>(t + 1) << 56) | static_cast<WPARAM>(i);
        EXPECT_TRUE(relay.Post(kEventMessage, w, static_cast<LPARAM>(~w)));
      }
    });
  }
  const bool bAll = Platform::RunMessagesUntil(
      [&] { return collector.m_vecWords.size() == std::size_t{kThreads * kPerThread}; }, kWaitMs);
  // The join comes before any ASSERT can return, since destroying a joinable std::thread
  // terminates the process.
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(bAll);
  // Threads may interleave freely, so order is checked per thread: vecNext[t] is the sequence
  // number due next. For t = 2 and i = 5, w is 0x0300000000000005; the top byte less 1 gives 2 and
  // the low half gives 5.
  std::vector<int> vecNext(kThreads, 0);
  for (const auto& [w, l] : collector.m_vecWords) {
    const int t = static_cast<int>(w >> 56) - 1;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(static_cast<int>(w & 0xFFFFFFFFu), vecNext[t]) << "thread " << t;
    EXPECT_EQ(l, static_cast<LPARAM>(~w));
    ++vecNext[t];
  }
}

}  // namespace

#endif  // _WIN32
