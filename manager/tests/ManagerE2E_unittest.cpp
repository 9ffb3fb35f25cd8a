// The manager over its own upload model against the local upload service on loopback: the queue
// runs real uploads, and a queue saved mid-transfer is finished by a new manager.
#include <atomic>

#include "manager/tests/ManagerTestSupport.h"
#include "service/LocalService.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace ManagerTest {
namespace {

using UploadE2E::PumpUntil;

class ManagerE2ETest : public ManagerTestBase {
 public:
  void SetUp() override {
    ManagerTestBase::SetUp();
    StartService({});
  }
  void TearDown() override {
    DestroyManager();
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    ManagerTestBase::TearDown();
  }

  void StartService(const TarvexService::SFaults& faults, bool bAutoTitle = false) {
    TarvexService::CLocalService::SOptions options;
    options.fnNowMs = [this] { return m_llNowMs.load(); };
    options.llReviewAfterMs = 60000;
    options.bAutoTitle = bAutoTitle;
    options.strDataDir = W(m_strDir + "service");
    options.uUin = kUin;
    options.strLoginKey = "manager-key";
    options.faults = faults;
    m_pService = std::make_unique<TarvexService::CLocalService>(options);
    ASSERT_TRUE(m_pService->Start());
    const Platform::WString config = W(m_strDir + "client.json");
    ASSERT_TRUE(m_pService->WriteClientConfig(config, false));
    ASSERT_TRUE(Host::CHostConfig::Instance().LoadFile(U(config)));
    Host::CHostConfig::Instance().SetAppDataPath(m_strDir + "appdata/");
    Host::CHostConfig::Instance().SetLogin({kUin, "manager-key", ""});
  }

  Platform::WString MakeFile(const std::string& strName, std::uint64_t ullSize,
                             std::uint32_t nSeed) {
    const std::string content = Platform::Testing::MakeContent(ullSize, nSeed);
    return W(WriteFile(strName, content));
  }

  bool AllFinished() {
    for (const INT s : Statuses()) {
      if (s != 302 && s != 2) return false;
    }
    return true;
  }

  std::unique_ptr<TarvexService::CLocalService> m_pService;
  std::atomic<std::int64_t> m_llNowMs{1'000'000};

  std::string DebugText() {
    std::string out;
    for (const auto& e : m_spSink->events) {
      out += std::to_string(e.dispid) +
             (e.args.empty() ? std::string() : ":" + std::to_string(e.args[0].lVal)) + " ";
    }
    for (const auto& r : m_pService->RecentWebRequests()) {
      out += "\n" + r.strMethod + " " + r.strPath + " " + std::to_string(r.nHttpStatus);
    }
    return out;
  }
};

TEST_F(ManagerE2ETest, FourFilesUploadThreeAtATimeAndEachArrivesWhole) {
  CreateManager();
  SignIn();
  std::vector<Platform::WString> paths;
  paths.reserve(4);
  for (int i = 0; i < 4; ++i) {
    paths.push_back(MakeFile("video" + std::to_string(i) + ".mp4",
                             std::uint64_t{700} * 1024 + static_cast<std::uint64_t>(i) * 4096,
                             static_cast<std::uint32_t>(i + 1)));
  }
  AddBatch(paths);
  EXPECT_EQ(Statuses(), (std::vector<INT>{101, 101, 101, 100}));
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  EXPECT_EQ(Statuses(), (std::vector<INT>{302, 302, 302, 302}));
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 0);
  EXPECT_EQ(CountEvents(EV_FINISH), 4);
  EXPECT_EQ(CountEvents(EV_ERROR), 0);
  for (const auto& spItem : Items()) {
    const std::string vid = U(Text(spItem, ItemAttr::kVid));
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(vid);
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match) << vid;
    EXPECT_FALSE(Text(spItem, ItemAttr::kMd5).empty());
  }
}

TEST_F(ManagerE2ETest, ATransferTheServerEndsEarlyFailsTheItem) {
  m_pService->Stop();
  TarvexService::SFaults faults;
  faults.doneEarly.nTimes = TarvexService::SFaults::kAlways;
  StartService(faults);
  CreateManager();
  SignIn();
  AddBatch({MakeFile("short.mp4", std::uint64_t{1024} * 1024 + 17, 9)});
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  EXPECT_EQ(Status(Item(0)), 2);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("1.100000"));
  EXPECT_EQ(CountEvents(EV_ERROR), 1);
  EXPECT_EQ(CountEvents(EV_FINISH), 0);
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 0);
}

TEST_F(ManagerE2ETest, AQueueSavedMidTransferIsFinishedByTheNextManagerWithoutDigesting) {
  // Slow blocks, so that the first manager goes while the transfer runs.
  m_pService->Stop();
  TarvexService::SFaults faults;
  faults.delay.nTimes = TarvexService::SFaults::kAlways;
  faults.delay.nMs = 300;
  StartService(faults);
  const Platform::WString path = MakeFile("long.mp4", std::uint64_t{6} * 512 * 1024 + 99, 5);
  CreateManager();
  SignIn();
  AddBatch({path});
  ASSERT_TRUE(PumpUntil([&] {
    LONGLONG llUploaded = 0;
    m_spManager->GetUploadedBytes(Item(0), &llUploaded);
    return llUploaded >= LONGLONG{512} * 1024;
  }));
  ASSERT_EQ(Status(Item(0)), 105);
  const std::string vid = U(Text(Item(0), ItemAttr::kVid));
  ASSERT_FALSE(vid.empty());
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  DestroyManager();
  EXPECT_FALSE(m_pService->UploadVerdict(vid).bComplete);

  m_pService->Stop();
  StartService({});
  CreateManager();
  UploadE2E::CEventSink modelEvents;
  ASSERT_EQ(modelEvents.DispEventAdvise(m_pManager->GetModel()), S_OK);
  SignIn();
  ASSERT_EQ(Statuses(), (std::vector<INT>{100}));
  m_spManager->SwitchUploadFileStatus(Item(0), 1);
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  EXPECT_EQ(Status(Item(0)), 302);
  EXPECT_EQ(U(Text(Item(0), ItemAttr::kVid)), vid);
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(vid);
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
  const LONG nTaskId = TaskId(0);
  EXPECT_EQ(modelEvents.CountEvents(nTaskId, EVENT_UPLOAD_MD5_BEGIN), 0);
  EXPECT_EQ(modelEvents.CountEvents(nTaskId, EVENT_UPLOAD_SHA_BEGIN), 0);
  // It went on where the service had got to.
  bool bResumedPastZero = false;
  for (const auto& block : m_pService->RecentBlockHeaders()) {
    if (block.strVid == vid && block.ullOffset > 0) bResumedPastZero = true;
  }
  EXPECT_TRUE(bResumedPastZero);
  modelEvents.DispEventUnadvise();
}

TEST_F(ManagerE2ETest, TheStatusPollMovesTheItemAndItsListedVideoThroughReview) {
  m_pService->Stop();
  StartService({}, true);
  Host::CHostConfig::Instance().SetConfigValue("setup", "TIME_REQUESR_UPLOAD_VIDEOS_STATUS", 50);
  CreateManager();
  m_pManager->m_bSendRequests = true;
  SignIn();
  AddBatch({MakeFile("review.mp4", std::uint64_t{600} * 1024, 3)});
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  ASSERT_EQ(Status(Item(0)), 302);  // uploaded; the service has no title yet
  const std::string vid = U(Text(Item(0), ItemAttr::kVid));

  // The page lists it under review, titled by the service; the poll keeps both in step.
  ASSERT_EQ(m_spManager->RequestUploadVideos(1), S_OK);
  CComPtr<IUploadList> spListed;
  ASSERT_TRUE(PumpUntil([&] {
    CComPtr<IDispatch> spDisp;
    VideoList()->GetUploadList(CComBSTR(W(vid)), 0, spDisp.Receive());
    spListed = ComQuery<IUploadList>(spDisp);
    return spListed != nullptr;
  })) << DebugText();
  EXPECT_EQ(Status(spListed), 300);  // service status 1 with a title
  ASSERT_TRUE(PumpUntil([&] { return Status(Item(0)) == 300; }));
  EXPECT_EQ(Int(Item(0), ItemAttr::kEditStatus), 1);

  // The review ends published: the next polls carry it to both items.
  m_llNowMs += 61000;
  for (int nTick = 0; nTick < 500 && Status(spListed) != 305; ++nTick) {
    ASSERT_EQ(m_pTimers->FireInterval(50), 1) << "the poll stopped early";
    UploadE2E::PumpFor(20);
  }
  EXPECT_EQ(Status(spListed), 305);
  EXPECT_EQ(Status(Item(0)), 305);
}

}  // namespace
}  // namespace ManagerTest
