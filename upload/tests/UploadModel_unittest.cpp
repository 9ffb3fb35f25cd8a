// The upload model's COM contract, its relay and the speed sampler, without the network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/ReportLog.h"
#include "platform/Thread.h"
#include "upload/UploadErrors.h"
#include "upload/UploadRelay.h"
#include "upload/UploadSpeed.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace UploadE2E {
namespace {

// ---------------------------------------------------------------------------------------------
// Speed sampler.

std::int64_t g_llFakeNowUs = 0;
// The sampler gets the address of a clock function, so the reading lives in a namespace-level
// variable that the tests move by hand. Each test sets it before building its sampler.
std::int64_t FakeNow() { return g_llFakeNowUs; }

// One reading: the clock in microseconds, the running total of bytes sent, and the speed expected
// back in bytes per second.
struct SSpeedStep {
  std::int64_t llAtUs;
  std::uint64_t ullBytesSent;
  std::int64_t llExpected;
};

// The rows share one sampler, so their order matters: each expected speed builds on the one
// before. The reading at 1.5 s must not become the new baseline either. If its 5000000 bytes were
// kept, the total of 2000000 at 2 s would look like a drop instead of 1000000 new bytes.
TEST(UploadSpeedSamplerTest, SmoothsOncePerSecondAndRepeatsWithinIt) {
  const std::vector<SSpeedStep> steps = {
      {1000000, 1000000, 300000},  // 0.3 of 1 MB/s
      {1500000, 5000000, 300000},  // within the second: the stored speed, whatever was sent
      {2000000, 2000000, 510000},  // 0.7 * 300000 + 0.3 * 1000000
      {3000000, 2000000, 357000},  // stalled: decays by 0.7
      {5000000, 2000000, 249900},  // a sample two seconds later decays once
      {7000000, 6000000, 774930},  // 0.7 * 249900 + 0.3 * 2000000 (4 MB in 2 s)
  };
  // With the reset at time 0, the first row comes exactly one second later: 1000000 bytes in 1 s,
  // blended with a stored speed of 0, gives 300000.
  g_llFakeNowUs = 0;
  CUploadSpeedSampler sampler(&FakeNow);
  sampler.Reset();
  for (const SSpeedStep& step : steps) {
    g_llFakeNowUs = step.llAtUs;
    // Truncated from a double: allow for its last bit.
    EXPECT_NEAR(static_cast<double>(sampler.Sample(step.ullBytesSent)),
                static_cast<double>(step.llExpected), 1.0)
        << "at " << step.llAtUs;
  }
}

TEST(UploadSpeedSamplerTest, ResetStartsFromZero) {
  // Starting at 10 s instead of 0 shows that Reset takes the current time as its start. Measured
  // from time 0, the first sample would spread 1000000 bytes over 11 s and give about 27272
  // instead of 300000.
  g_llFakeNowUs = 10000000;
  CUploadSpeedSampler sampler(&FakeNow);
  sampler.Reset();
  g_llFakeNowUs += 1000000;
  EXPECT_EQ(sampler.Sample(1000000), 300000);
  // The clock stands still here, so the next Sample repeats the stored speed; 0 shows that the
  // 300000 was cleared.
  sampler.Reset();
  EXPECT_EQ(sampler.Sample(0), 0);  // within a second of the reset and no speed stored
  // Now a full interval has passed and a new speed is worked out. A byte total of 1000000 left
  // over from before the reset would make the difference 0 - 1000000.
  g_llFakeNowUs += 2000000;
  EXPECT_EQ(sampler.Sample(0), 0);  // never negative, never below 0
}

// ---------------------------------------------------------------------------------------------
// Relay packing.

TEST(UploadRelayTest, NoticesTravelAtFullWidth) {
  // Values beyond 16 bits and negative ones catch a packing that cuts or smears its fields:
  // 0x10001 cut to 16 bits would come back as 1, and the sign of a negative number must not spill
  // into its neighbour.
  const std::vector<UploadRelay::SEventNotice> events = {
      {1, EVENT_UPLOAD_START, 0, 0},
      {0x10001, EVENT_UPLOAD_TRANSFER_END, 1, 0},
      {INT_MAX, 0x7FFF0001, -1, INT_MIN},
      {-1, -2, INT_MAX, -3},
  };
  for (const auto& e : events) {
    const auto back =
        UploadRelay::UnpackEvent(UploadRelay::EventWParam(e), UploadRelay::EventLParam(e));
    EXPECT_EQ(back.nTaskId, e.nTaskId);
    EXPECT_EQ(back.nEventId, e.nEventId);
    EXPECT_EQ(back.nParam1, e.nParam1);
    EXPECT_EQ(back.nParam2, e.nParam2);
  }
  const std::vector<UploadRelay::SErrorNotice> errors = {
      {0x12345, 3, 30099}, {7, 0x10004, -100003}, {INT_MAX, INT_MIN, INT_MIN}};
  for (const auto& e : errors) {
    const auto back =
        UploadRelay::UnpackError(UploadRelay::ErrorWParam(e), UploadRelay::ErrorLParam(e));
    EXPECT_EQ(back.nTaskId, e.nTaskId);
    EXPECT_EQ(back.nErrorType, e.nErrorType);
    EXPECT_EQ(back.nErrorCode, e.nErrorCode);
  }
  EXPECT_EQ(UploadRelay::UnpackNeedInfo(UploadRelay::NeedInfoWParam(0x7654321)), 0x7654321);
}

// The numbers are pinned exactly, and they fall in the range 0x8000 to 0xBFFF that Windows leaves
// to applications for private messages.
TEST(UploadRelayTest, PostedNumbersAreDistinctApplicationMessages) {
  const UINT uInfo = UploadRelay::PostedMessage(WM_UPLOAD_NEED_INFO);
  const UINT uEvent = UploadRelay::PostedMessage(WM_UPLOAD_EVENT);
  const UINT uError = UploadRelay::PostedMessage(WM_UPLOAD_ERROR);
  EXPECT_EQ(uInfo, 0xB5A3u);
  EXPECT_EQ(uEvent, 0xB5A4u);
  EXPECT_EQ(uError, 0xB5A5u);
}

// ---------------------------------------------------------------------------------------------
// The model's contract.

class UploadModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComObject<CUploadModel>* pModel = nullptr;
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): m_spModel owns it below
    ASSERT_EQ(CComObject<CUploadModel>::CreateInstance(&pModel), S_OK);
    // CreateInstance returns an object with no reference counted yet, so this assignment takes the
    // first one and keeps the model alive.
    m_spModel = static_cast<IUploadModel*>(pModel);
    m_pModel = pModel;
    // The sink is connected before a test makes its first call, and the log is emptied last, so a
    // test sees only its own notices and reports.
    ASSERT_EQ(m_sink.DispEventAdvise(m_spModel), S_OK);
    Host::CReportLog::Instance().Clear();
  }
  void TearDown() override {
    // Disconnecting comes first because it needs the model, which the next line may destroy.
    m_sink.DispEventUnadvise();
    m_spModel.Release();
    Host::CReportLog::Instance().Clear();
  }
  LONG Add(const char* pszPath) {
    // Starting at -1 keeps an output that was not written apart from 0, the answer for an empty
    // path.
    LONG nId = -1;
    EXPECT_EQ(m_spModel->AddTask(CComBSTR(W(pszPath)), &nId), S_OK);
    return nId;
  }

  CComPtr<IUploadModel> m_spModel;
  // Borrowed from m_spModel, without a reference; it reaches members outside IUploadModel, such as
  // GetTaskCount.
  CUploadModel* m_pModel = nullptr;
  CEventSink m_sink;
};

TEST_F(UploadModelTest, AddTaskKeepsOneTaskPerExactPath) {
  EXPECT_EQ(Add("/data/a.mp4"), 1);
  EXPECT_EQ(Add("/data/a.mp4"), 1);
  EXPECT_EQ(Add("/data/A.mp4"), 2);  // letter case makes another path
  EXPECT_EQ(Add(""), 0);
  LONG nId = -1;
  EXPECT_EQ(m_spModel->AddTask(nullptr, &nId), S_OK);
  EXPECT_EQ(nId, 0);
  // The count of 2 below also shows that this failed call added no task.
  EXPECT_EQ(m_spModel->AddTask(CComBSTR(W("/data/b.mp4")), nullptr), E_POINTER);
  EXPECT_EQ(m_pModel->GetTaskCount(), 2u);
}

TEST_F(UploadModelTest, UnknownIdsGiveZeroAndNullOutPointersGiveEPointer) {
  using Method = HRESULT (STDMETHODCALLTYPE IUploadModel::*)(LONG, LONG*);
  for (Method pfn : {&IUploadModel::RemoveTask, &IUploadModel::StartTask, &IUploadModel::StopTask,
                     &IUploadModel::ResumeTask, &IUploadModel::SuspendTask}) {
    // The 7 makes sure that the expected 0 was really written by the call.
    LONG nResult = 7;
    EXPECT_EQ((m_spModel.Get()->*pfn)(42, &nResult), S_OK);
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ((m_spModel.Get()->*pfn)(42, nullptr), E_POINTER);
  }
  using Counter = HRESULT (STDMETHODCALLTYPE IUploadModel::*)(LONG, LONGLONG*);
  for (Counter pfn : {&IUploadModel::GetMD5ProcessedBytes, &IUploadModel::GetSHA1ProcessedBytes,
                      &IUploadModel::GetUploadedBytes, &IUploadModel::GetTotalBytes,
                      &IUploadModel::GetUploadSpeed}) {
    LONGLONG llValue = 7;
    EXPECT_EQ((m_spModel.Get()->*pfn)(42, &llValue), S_OK);
    EXPECT_EQ(llValue, 0);
    EXPECT_EQ((m_spModel.Get()->*pfn)(42, nullptr), E_POINTER);
  }
  LONG nResult = 7;
  EXPECT_EQ(m_spModel->StartUploadWithVerification(42, nullptr, nullptr, &nResult), S_OK);
  EXPECT_EQ(nResult, 0);
  // Task info: untouched for an unknown id, E_POINTER only for a known one.
  IDispatch* pSentinel = reinterpret_cast<IDispatch*>(0x1);
  // The made-up address is only compared, never dereferenced or released.
  IDispatch* pInfo = pSentinel;
  EXPECT_EQ(m_spModel->GetUploadTaskInfo(42, &pInfo), S_OK);
  EXPECT_EQ(pInfo, pSentinel);
  EXPECT_EQ(m_spModel->GetUploadTaskInfo(42, nullptr), S_OK);
  const LONG nId = Add("/data/c.mp4");
  EXPECT_EQ(m_spModel->GetUploadTaskInfo(nId, nullptr), E_POINTER);
  CComPtr<IDispatch> spInfo;
  EXPECT_EQ(m_spModel->GetUploadTaskInfo(nId, spInfo.Receive()), S_OK);
  EXPECT_TRUE(spInfo);
}

// Ids 1 and 2 are given out and 1 is removed; the same path then gets 3, not 1. Clearing the list
// does not restart the count either, so the next id is 4.
TEST_F(UploadModelTest, RemovedIdsAreNotHandedOutAgain) {
  EXPECT_EQ(Add("/data/1"), 1);
  EXPECT_EQ(Add("/data/2"), 2);
  LONG nResult = 0;
  EXPECT_EQ(m_spModel->RemoveTask(1, &nResult), S_OK);
  EXPECT_EQ(nResult, 1);
  EXPECT_EQ(Add("/data/1"), 3);
  EXPECT_EQ(m_spModel->RemoveAllTask(), S_OK);
  EXPECT_EQ(m_pModel->GetTaskCount(), 0u);
  EXPECT_EQ(m_spModel->RemoveAllTask(), S_OK);  // nothing to do
  EXPECT_EQ(Add("/data/4"), 4);
  // Each removal reported a never-started task with empty figures.
  int nRemovals = 0;
  // Three removals are expected: task 1 by RemoveTask, then 2 and 3 by the first RemoveAllTask.
  // The second call finds an empty list and adds none, and task 4 is still held.
  for (const auto& text : Host::CReportLog::Instance().Texts()) {
    const std::string s = U(text.strText);
    if (s.find("&stepid=6&") == std::string::npos) continue;
    ++nRemovals;
    EXPECT_THAT(s, ::testing::HasSubstr("&duration=0&errno=0&errtype=0&vid=&speed=0&is_sec_up=0"));
    EXPECT_THAT(s, ::testing::EndsWith("&upsize=0"));
  }
  EXPECT_EQ(nRemovals, 3);
}

TEST_F(UploadModelTest, NoticesFromWorkerThreadsFireOnTheOwnerThreadInOrderAtFullWidth) {
  const LONG nId = Add("/data/relay");
  constexpr int kCount = 500;
  IUploadCallback* pCallback = m_pModel;
  std::thread worker([&] {
    // Ids start at 65536, so one cut to 16 bits would come back as plain i.
    for (int i = 0; i < kCount; ++i) pCallback->OnTaskEvent(0x10000 + i, 102, -i, i);
    // A task the model does not hold: fired all the same, with an empty message.
    pCallback->OnTaskError(0x7FFFFFF0, 0x10001, -5);
    // A registered id, to contrast with the error above: this one must arrive with a message text.
    pCallback->OnTaskError(nId, UPLOAD_ERROR_TRANSFER_SERVER, 30099);
  });
  // This thread created the model in SetUp and pumps its messages below, so the notices must fire
  // here and not on the worker.
  const Platform::ThreadId owner = Platform::CurrentThreadId();
  bool bOnOwner = true;
  m_sink.m_onNotice = [&](const SNotice&) {
    bOnOwner = bOnOwner && Platform::CurrentThreadId() == owner;
  };
  // Notices are delivered while this loop pumps: 500 events and 2 errors, 502 in total.
  ASSERT_TRUE(PumpUntil([&] { return m_sink.Size() >= kCount + 2; }));
  worker.join();
  EXPECT_TRUE(bOnOwner);
  const auto& notices = m_sink.Notices();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_FALSE(notices[i].bError);
    EXPECT_EQ(notices[i].nTaskId, 0x10000 + i);
    EXPECT_EQ(notices[i].nEventId, 102);
    EXPECT_EQ(notices[i].llParam1, -i);  // widened with its sign
    EXPECT_EQ(notices[i].llParam2, i);
  }
  // The code text is the error type, a dot and the error code; 0x10001 is 65537.
  EXPECT_EQ(notices[kCount].strCode, "65537.-5");
  EXPECT_EQ(notices[kCount].strMessage, "");
  EXPECT_EQ(notices[kCount + 1].nTaskId, nId);
  EXPECT_EQ(notices[kCount + 1].strCode, "3.30099");
  EXPECT_EQ(notices[kCount + 1].strMessage, "上传服务器上传失败：30099");
  // Both errors went out as error code reports; only the registered task's as a step report.
  int nCodeReports = 0;
  int nStepReports = 0;
  for (const auto& text : Host::CReportLog::Instance().Texts()) {
    const std::string s = U(text.strText);
    if (text.nKind == 3 && s.find("cmd=264&errorcode=") == 0) ++nCodeReports;
    if (text.nKind == 8 && s.find("&stepid=21&") != std::string::npos) ++nStepReports;
  }
  EXPECT_EQ(nCodeReports, 2);
  EXPECT_EQ(nStepReports, 1);
}

TEST_F(UploadModelTest, ClassObjectHandsOutOneInstance) {
  CComPtr<IClassFactory> spFactory;
  ASSERT_EQ(CUploadModel::CreateClassObject(IidOf<IClassFactory>(),
                                            reinterpret_cast<void**>(spFactory.Receive())),
            S_OK);
  CComPtr<IUploadModel> spA;
  CComPtr<IUploadModel> spB;
  // Both calls must give the same interface pointer, so callers of the factory share one model and
  // its tasks.
  ASSERT_EQ(spFactory->CreateInstance(nullptr, IidOf<IUploadModel>(),
                                      reinterpret_cast<void**>(spA.Receive())),
            S_OK);
  ASSERT_EQ(spFactory->CreateInstance(nullptr, IidOf<IUploadModel>(),
                                      reinterpret_cast<void**>(spB.Receive())),
            S_OK);
  EXPECT_EQ(spA.Get(), spB.Get());
  // A non-null outer object asks for aggregation, which the factory must refuse; the fixture's
  // model serves here merely as some outer object.
  CComPtr<IUnknown> spOuter(m_spModel);
  CComPtr<IUnknown> spAgg;
  EXPECT_EQ(spFactory->CreateInstance(spOuter, IidOf<IUnknown>(),
                                      reinterpret_cast<void**>(spAgg.Receive())),
            CLASS_E_NOAGGREGATION);
}

}  // namespace
}  // namespace UploadE2E
