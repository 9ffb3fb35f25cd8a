// The bandwidth cap end to end: uploads through the model to the local service while the
// process's bucket runs on a fake clock that moves only when the bucket sleeps (or, stopped,
// never), so what is throttled does not depend on the machine's speed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/Thread.h"
#include "upload/UploadBandwidth.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace UploadE2E {
namespace {

constexpr std::uint64_t kBlock = 0x80000;

std::atomic<std::int64_t> g_llNowUs{0};
std::atomic<bool> g_bClockRuns{true};
std::atomic<int> g_nSleeps{0};  // counted as each sleep ends

std::int64_t FakeNow() { return g_llNowUs.load(); }

// A stopped clock leaves a waiting take waiting for good: only a stop or a new limit ends it.
void FakeSleep(int nMs) {
  if (g_bClockRuns.load()) g_llNowUs.fetch_add(std::int64_t{nMs} * 1000);
  Platform::SleepMs(1);
  g_nSleeps.fetch_add(1);
}

class UploadBandwidthE2ETest : public UploadModelE2ETest {
 protected:
  void SetUp() override {
    UploadModelE2ETest::SetUp();
    g_llNowUs = 0;
    g_bClockRuns = true;
    g_nSleeps = 0;
    Bucket().SetClock(&FakeNow, &FakeSleep);
    Bucket().ResetCounters();
  }
  void TearDown() override {
    Bucket().SetLimit(0);
    UploadModelE2ETest::TearDown();  // no task is left to take from the bucket
    Bucket().SetClock(nullptr, nullptr);
    Bucket().ResetCounters();
  }
  static CUploadBandwidth& Bucket() { return CUploadBandwidth::Instance(); }

  void ExpectVerified(LONG nId) {
    ASSERT_TRUE(Succeeded(nId)) << (m_pSink->Errors(nId).empty() ? ""
                                                                 : m_pSink->Errors(nId)[0].strCode);
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
  }
};

TEST_F(UploadBandwidthE2ETest, CappedUploadCompletesVerifiesAndWasThrottled) {
  // 1 MiB/s: two blocks from the full bucket, the third into debt, the last two wait for it.
  ApplyUploadRateSetting(1024);
  CreateModel();
  const std::uint64_t ullSize = 5 * kBlock;
  const LONG nId = AddTask(MakeFile("capped.bin", ullSize, 21));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ExpectVerified(nId);
  EXPECT_EQ(Bucket().GetThrottledTakes(), 2u);
  EXPECT_EQ(Bucket().GetBytesTaken(), ullSize);
  EXPECT_EQ(BlocksOf(LastVid()).size(), 5u);
  // Two debts of a block each, paid at 1 MiB/s: a second on the bucket's clock.
  EXPECT_GE(g_llNowUs.load(), 1000000);
}

// One block that the full bucket lets go at once still takes its time at the cap: the transfer
// ends once it is paid for, a second after it went at 256 KiB/s.
TEST_F(UploadBandwidthE2ETest, TransferEndsOnceItsLastBlockIsPaidFor) {
  Bucket().SetLimit(kBlock / 2);
  CreateModel();
  const LONG nId = AddTask(MakeFile("single.bin", kBlock, 26));
  std::int64_t llAtEnd = -1;
  m_pSink->m_onNotice = [&](const SNotice& n) {
    if (n.nEventId == EVENT_UPLOAD_TRANSFER_END) llAtEnd = g_llNowUs.load();
  };
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ExpectVerified(nId);
  EXPECT_EQ(Bucket().GetThrottledTakes(), 0u);
  EXPECT_GE(llAtEnd, 1000000);
  EXPECT_LT(llAtEnd, 1000000 + 2 * CUploadBandwidth::kWaitSliceMs * 1000);
}

TEST_F(UploadBandwidthE2ETest, WithoutACapNothingIsThrottled) {
  CreateModel();
  const std::uint64_t ullSize = 5 * kBlock;
  const LONG nId = AddTask(MakeFile("free.bin", ullSize, 22));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ExpectVerified(nId);
  EXPECT_EQ(Bucket().GetThrottledTakes(), 0u);
  EXPECT_EQ(Bucket().GetBytesTaken(), ullSize);
}

TEST_F(UploadBandwidthE2ETest, StopEndsATransferWaitingForTheCap) {
  g_bClockRuns = false;
  Bucket().SetLimit(1024);
  CreateModel();
  const LONG nId = AddTask(MakeFile("waiting.bin", 3 * kBlock, 23));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([] { return Bucket().GetThrottledTakes() >= 1; }));
  EXPECT_EQ(Uploaded(nId), static_cast<LONGLONG>(kBlock));
  EXPECT_EQ(Stop(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->llParam1, 0);
  EXPECT_TRUE(m_pSink->Errors(nId).empty());  // a stop is no failure
  EXPECT_EQ(Bucket().GetBytesTaken(), kBlock);
  EXPECT_EQ(BlocksOf(LastVid()).size(), 1u);
}

// The bucket asks the transfer after every sleep whether it may go on: once a sleep has ended
// after the suspend, the thread holds there, and lifting the cap sends nothing until it resumes.
TEST_F(UploadBandwidthE2ETest, SuspendDuringAWaitForTheCapHoldsTheTransferThere) {
  g_bClockRuns = false;
  Bucket().SetLimit(1024);
  CreateModel();
  const std::uint64_t ullSize = 3 * kBlock;
  const LONG nId = AddTask(MakeFile("held.bin", ullSize, 25));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([] { return Bucket().GetThrottledTakes() >= 1; }));
  EXPECT_EQ(Suspend(nId), 1);
  const int nSleepsAtSuspend = g_nSleeps.load();
  ASSERT_TRUE(PumpUntil([&] { return g_nSleeps.load() > nSleepsAtSuspend; }));
  Bucket().SetLimit(0);
  PumpFor(200);  // time enough for a block that were let go
  EXPECT_EQ(Uploaded(nId), static_cast<LONGLONG>(kBlock));
  EXPECT_EQ(BlocksOf(LastVid()).size(), 1u);
  EXPECT_LE(g_nSleeps.load(), nSleepsAtSuspend + 1);  // held, not sleeping on

  EXPECT_EQ(Resume(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ExpectVerified(nId);
}

TEST_F(UploadBandwidthE2ETest, LiftingTheCapReleasesATransferAlreadyWaiting) {
  g_bClockRuns = false;
  ApplyUploadRateSetting(1);
  CreateModel();
  const std::uint64_t ullSize = 3 * kBlock + 99;
  const LONG nId = AddTask(MakeFile("lifted.bin", ullSize, 24));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([] { return Bucket().GetThrottledTakes() >= 1; }));
  ApplyUploadRateSetting(0);
  ASSERT_TRUE(WaitForEnd(nId));
  ExpectVerified(nId);
  EXPECT_EQ(Bucket().GetThrottledTakes(), 1u);
  EXPECT_EQ(Bucket().GetBytesTaken(), ullSize);
}

}  // namespace
}  // namespace UploadE2E
