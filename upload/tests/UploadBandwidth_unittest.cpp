// The bandwidth bucket against a fake clock: its sleeps move the clock, so no test waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "upload/UploadBandwidth.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// The fake clock: only sleeps advance it. |g_onSleep| runs after each sleep, with the count of
// sleeps so far.
std::atomic<std::int64_t> g_llNowUs{0};
std::atomic<int> g_nSleeps{0};
std::atomic<int> g_nLongestSleepMs{0};
std::function<void(int)> g_onSleep;

std::int64_t FakeNow() { return g_llNowUs.load(); }

void FakeSleep(int nMs) {
  g_llNowUs.fetch_add(std::int64_t{nMs} * 1000);
  const int nSleeps = g_nSleeps.fetch_add(1) + 1;
  int nLongest = g_nLongestSleepMs.load();
  while (nMs > nLongest && !g_nLongestSleepMs.compare_exchange_weak(nLongest, nMs)) {
  }
  if (g_onSleep) g_onSleep(nSleeps);
  std::this_thread::yield();
}

class UploadBandwidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_llNowUs = 1000000000;  // any start
    g_nSleeps = 0;
    g_nLongestSleepMs = 0;
    g_onSleep = nullptr;
  }
  void TearDown() override { g_onSleep = nullptr; }

  static double Seconds() { return static_cast<double>(g_llNowUs.load() - 1000000000) / 1e6; }

  CUploadBandwidth m_bucket{&FakeNow, &FakeSleep};
};

TEST_F(UploadBandwidthTest, WithoutALimitNothingWaits) {
  EXPECT_EQ(m_bucket.GetLimit(), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(m_bucket.Take(std::uint64_t{1} << 32, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 0);
  EXPECT_EQ(m_bucket.GetThrottledTakes(), 0u);
  EXPECT_EQ(m_bucket.GetBytesTaken(), std::uint64_t{10} << 32);
  // Back to none after a limit: a debt left behind does not count.
  m_bucket.SetLimit(1000);
  EXPECT_TRUE(m_bucket.Take(100000, nullptr));
  m_bucket.SetLimit(0);
  EXPECT_TRUE(m_bucket.Take(100000, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 0);
}

struct SRateCase {
  const char* pszName;
  std::uint64_t ullLimit;
  std::uint64_t ullTake;
  int nTakes;
};

class UploadBandwidthRateTest : public UploadBandwidthTest,
                                public ::testing::WithParamInterface<SRateCase> {};

// At every grant, what was granted before it is within one second's burst plus the rate times
// the time gone; and the takes end no later than that bound demands (plus the rounding of each
// wait up to a whole millisecond).
TEST_P(UploadBandwidthRateTest, GrantsStayWithinTheBurstPlusTheRate) {
  const SRateCase& c = GetParam();
  m_bucket.SetLimit(c.ullLimit);
  const double dLimit = static_cast<double>(c.ullLimit);
  std::uint64_t ullBefore = 0;
  for (int i = 0; i < c.nTakes; ++i) {
    ASSERT_TRUE(m_bucket.Take(c.ullTake, [] { return false; }));
    EXPECT_LE(static_cast<double>(ullBefore), dLimit + dLimit * Seconds() + 1) << "take " << i;
    ullBefore += c.ullTake;
  }
  const double dLeast =
      std::max(0.0, (static_cast<double>(ullBefore - c.ullTake) - dLimit) / dLimit);
  EXPECT_GE(Seconds(), dLeast - 1e-6);
  EXPECT_LE(Seconds(), dLeast + 0.001 * c.nTakes);
  EXPECT_LE(g_nLongestSleepMs.load(), CUploadBandwidth::kWaitSliceMs);
  EXPECT_EQ(m_bucket.GetBytesTaken(), ullBefore);
  EXPECT_GT(m_bucket.GetThrottledTakes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UploadBandwidthRateTest,
    ::testing::Values(SRateCase{"small_takes", 1000, 500, 10},
                      // Blocks larger than the bucket still go, one per debt paid.
                      SRateCase{"blocks_above_the_burst", 20000, 512 * kKiB, 3},
                      SRateCase{"fifty_mib", 50 * kMiB, 512 * kKiB, 200},
                      SRateCase{"odd_rate", 333, 7, 400}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(UploadBandwidthTest, IdleTimeFillsTheBucketToOneSecondOnly) {
  m_bucket.SetLimit(100 * kKiB);
  g_llNowUs += std::int64_t{3600} * 1000000;  // an hour idle
  // The full bucket, then one take into debt, go at once...
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(m_bucket.Take(10 * kKiB, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 0);
  // ...the next one waits for the debt.
  ASSERT_TRUE(m_bucket.Take(10 * kKiB, nullptr));
  EXPECT_GT(g_nSleeps.load(), 0);
  EXPECT_EQ(m_bucket.GetThrottledTakes(), 1u);
  EXPECT_NEAR(Seconds() - 3600, 0.1, 0.002);
}

// A 1.4 MiB upload at 100 KiB/s: the bucket's second goes at once, the rest at the rate, the
// last block included.
TEST_F(UploadBandwidthTest, WaitPaidReturnsOnceTheLastTakeIsPaidFor) {
  m_bucket.SetLimit(100 * kKiB);
  const std::uint64_t kBlocks[] = {512 * kKiB, 512 * kKiB, 1468006 - 1024 * kKiB};
  std::uint64_t ullTicket = 0;
  for (std::uint64_t ullBlock : kBlocks) ASSERT_TRUE(m_bucket.Take(ullBlock, nullptr, &ullTicket));
  const double dGranted = Seconds();
  ASSERT_TRUE(m_bucket.WaitPaid(ullTicket, [] { return false; }));
  EXPECT_NEAR(Seconds() - dGranted, 419430.0 / (100 * kKiB), 0.003);
  EXPECT_NEAR(Seconds(), (1468006.0 - 100 * kKiB) / (100 * kKiB), 0.005);
  EXPECT_EQ(m_bucket.GetThrottledTakes(), 2u);  // the wait for the last one is no take
  // Paid: a second wait returns at once.
  const int nSleeps = g_nSleeps.load();
  ASSERT_TRUE(m_bucket.WaitPaid(ullTicket, nullptr));
  EXPECT_EQ(g_nSleeps.load(), nSleeps);
}

TEST_F(UploadBandwidthTest, WaitPaidDoesNotWaitForTakesAfterItsOwn) {
  m_bucket.SetLimit(kKiB);
  std::uint64_t ullMine = 0;
  ASSERT_TRUE(m_bucket.Take(kKiB, nullptr, &ullMine));  // empties the bucket, no debt
  std::uint64_t ullTheirs = 0;
  ASSERT_TRUE(m_bucket.TryTake(512 * kKiB, &ullTheirs));  // into debt, without a wait
  EXPECT_GT(ullTheirs, ullMine);
  EXPECT_FALSE(m_bucket.TryTake(1, nullptr));  // in debt: it would wait
  ASSERT_TRUE(m_bucket.WaitPaid(ullMine, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 0);
  // Theirs is not paid, and a stop ends the wait for it.
  int nAsked = 0;
  EXPECT_FALSE(m_bucket.WaitPaid(ullTheirs, [&] { return ++nAsked == 3; }));
  EXPECT_EQ(g_nSleeps.load(), 2);
  EXPECT_EQ(m_bucket.GetBytesTaken(), 513 * kKiB);
  // Without a limit nothing waits.
  m_bucket.SetLimit(0);
  EXPECT_TRUE(m_bucket.WaitPaid(ullTheirs, nullptr));
  EXPECT_TRUE(m_bucket.TryTake(std::uint64_t{1} << 40, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 2);
}

TEST_F(UploadBandwidthTest, AbortEndsAWaitWithinOneSliceAndTakesNothing) {
  m_bucket.SetLimit(1);  // a debt of a block would take days
  ASSERT_TRUE(m_bucket.Take(512 * kKiB, nullptr));
  int nAsked = 0;
  EXPECT_FALSE(m_bucket.Take(512 * kKiB, [&] { return ++nAsked == 4; }));
  EXPECT_EQ(nAsked, 4);
  EXPECT_EQ(g_nSleeps.load(), 3);  // asked before the first sleep and after each
  EXPECT_EQ(g_nLongestSleepMs.load(), CUploadBandwidth::kWaitSliceMs);
  EXPECT_EQ(m_bucket.GetBytesTaken(), 512 * kKiB);
  EXPECT_EQ(m_bucket.GetThrottledTakes(), 1u);
}

struct SLiveCase {
  const char* pszName;
  std::uint64_t ullFrom;
  std::uint64_t ullTo;
  double dLeastSeconds;  // when the waiting take is granted, at the least and at the most
  double dMostSeconds;
};

class UploadBandwidthLiveTest : public UploadBandwidthTest,
                                public ::testing::WithParamInterface<SLiveCase> {};

// A take waits for a debt of 1 MiB at |ullFrom|; after five slices (0.1 s) the limit changes
// under it.
TEST_P(UploadBandwidthLiveTest, NewLimitReachesATakeAlreadyWaiting) {
  const SLiveCase& c = GetParam();
  m_bucket.SetLimit(c.ullFrom);
  ASSERT_TRUE(m_bucket.Take(c.ullFrom, nullptr));  // empties the bucket
  ASSERT_TRUE(m_bucket.Take(kMiB, nullptr));       // into debt
  ASSERT_EQ(g_nSleeps.load(), 0);
  g_onSleep = [&](int nSleeps) {
    if (nSleeps == 5) m_bucket.SetLimit(c.ullTo);
  };
  ASSERT_TRUE(m_bucket.Take(1, nullptr));
  EXPECT_GE(Seconds(), c.dLeastSeconds);
  EXPECT_LE(Seconds(), c.dMostSeconds);
  EXPECT_EQ(m_bucket.GetLimit(), c.ullTo);
}

INSTANTIATE_TEST_SUITE_P(
    Live, UploadBandwidthLiveTest,
    ::testing::Values(
        // 1 MiB at 1 KiB/s would take 1024 s.
        SLiveCase{"lifted", kKiB, 0, 0.099, 0.101},
        // The 0.1 s paid 100 bytes; the rest goes at 1 MiB/s.
        SLiveCase{"raised", kKiB, kMiB, 1.09, 1.11},
        // 1 MiB at 1 MiB/s would take 1 s; the 0.1 s paid 0.1 MiB, the rest at 100 KiB/s.
        SLiveCase{"lowered", kMiB, 100 * kKiB, 9.3, 9.4}),
    [](const auto& param) { return std::string(param.param.pszName); });

// Threads taking at once, while another changes the limit: the bucket's state stays whole (run
// under ThreadSanitizer) and every byte is counted once.
TEST_F(UploadBandwidthTest, ThreadsShareOneBucket) {
  constexpr int kThreads = 4;
  constexpr int kTakes = 50;
  constexpr std::uint64_t kTake = 64 * kKiB;
  m_bucket.SetLimit(kMiB);
  std::atomic<bool> bDone{false};
  std::thread changer([&] {
    for (int i = 0; !bDone.load(); ++i) {
      m_bucket.SetLimit(i % 2 == 0 ? 2 * kMiB : kMiB);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> takers;
  takers.reserve(kThreads);
  std::atomic<int> nGranted{0};
  for (int t = 0; t < kThreads; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < kTakes; ++i) {
        if (m_bucket.Take(kTake, [] { return false; })) ++nGranted;
        (void)m_bucket.GetThrottledTakes();
      }
    });
  }
  for (std::thread& t : takers) t.join();
  bDone = true;
  changer.join();
  EXPECT_EQ(nGranted.load(), kThreads * kTakes);
  EXPECT_EQ(m_bucket.GetBytesTaken(), std::uint64_t{kThreads} * kTakes * kTake);
  EXPECT_GT(m_bucket.GetThrottledTakes(), 0u);
  // 12.5 MiB at 2 MiB/s at the most: at least a few seconds of the fake clock went by.
  EXPECT_GE(Seconds(), (12.5 - 2 - kThreads * 0.0625) / 2);
}

TEST_F(UploadBandwidthTest, LimitAboveTheMaximumIsKeptAtIt) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;  // a quarter of the highest rate
  m_bucket.SetLimit(UINT64_MAX);
  EXPECT_EQ(m_bucket.GetLimit(), CUploadBandwidth::kMaxLimit);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(m_bucket.Take(kHuge, nullptr));
  // Decades at the highest rate refill the bucket without overflowing: it is full, no more.
  g_llNowUs += std::int64_t{1} << 50;
  const std::int64_t llThen = g_llNowUs.load();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_bucket.Take(kHuge, nullptr));
  EXPECT_EQ(g_nSleeps.load(), 0);
  ASSERT_TRUE(m_bucket.Take(1, nullptr));  // the fifth went into debt: a quarter second
  EXPECT_NEAR(static_cast<double>(g_llNowUs.load() - llThen) / 1e6, 0.25, 0.002);
}

struct SSettingCase {
  DWORD dwKBps;
  std::uint64_t ullBytesPerSecond;
};

TEST(UploadRateSettingTest, KibPerSecondBecomeTheProcessLimit) {
  for (const SSettingCase& c :
       {SSettingCase{800, 819200}, SSettingCase{1, 1024},
        SSettingCase{0xFFFFFFFF, 0xFFFFFFFFull * 1024}, SSettingCase{0, 0}}) {
    ApplyUploadRateSetting(c.dwKBps);
    EXPECT_EQ(CUploadBandwidth::Instance().GetLimit(), c.ullBytesPerSecond) << c.dwKBps;
  }
}

}  // namespace
