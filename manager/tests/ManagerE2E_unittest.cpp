// The manager over its own upload model against the local upload service on loopback: the queue
// runs real uploads, and a queue saved mid-transfer is finished by a new manager.
#include "manager/tests/ManagerE2ETestSupport.h"

namespace ManagerTest {
namespace {

using UploadE2E::PumpUntil;

// Runs the manager with its real upload model, so statuses, events and the service's verdicts come
// from actual transfers. A test that needs faults or automatic titles first replaces the fixture's
// service; then it creates the manager, signs in, adds files and pumps until the items are
// finished. Results are checked on both sides: the items and events of the manager, and what the
// service received under the item's vid.
class ManagerE2ETest : public ManagerE2ETestBase {};

TEST_F(ManagerE2ETest, FourFilesUploadThreeAtATimeAndEachArrivesWhole) {
  CreateManager();
  SignIn();
  std::vector<Platform::WString> paths;
  paths.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // Sizes and seeds differ from file to file (716800 bytes, then 720896 and so on), so content
    // that ended up under the wrong vid would not pass for the right one.
    paths.push_back(MakeFile("video" + std::to_string(i) + ".mp4",
                             std::uint64_t{700} * 1024 + static_cast<std::uint64_t>(i) * 4096,
                             static_cast<std::uint32_t>(i + 1)));
  }
  AddBatch(paths);
  // Read before anything is pumped: three items take the slots and the fourth waits for one to
  // come free.
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED,
                                          UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING}));
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_NOT_EDITED, UPLOAD_ITEM_NOT_EDITED,
                                          UPLOAD_ITEM_NOT_EDITED, UPLOAD_ITEM_NOT_EDITED}));
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 0);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_FINISH), 4);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 0);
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
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("1.100000"));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_FINISH), 0);
  // A failed item has to give its slot back as a finished one does, or the queue would stall.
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
  // Waits for 512 KiB of about 3 MiB, so there is something to go on from and still plenty left
  // when the manager is destroyed.
  ASSERT_TRUE(PumpUntil([&] {
    LONGLONG llUploaded = 0;
    m_spManager->GetUploadedBytes(Item(0), &llUploaded);
    return llUploaded >= LONGLONG{512} * 1024;
  }));
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_TRANSFERRING);
  const std::string vid = U(Text(Item(0), ItemAttr::kVid));
  ASSERT_FALSE(vid.empty());
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  DestroyManager();
  // Shows that the service did not yet have the whole file, so its completion further down is the
  // second manager's work.
  EXPECT_FALSE(m_pService->UploadVerdict(vid).bComplete);

  m_pService->Stop();
  StartService({});
  CreateManager();
  UploadE2E::CEventSink modelEvents;
  // Advised before sign-in loads the saved queue, so a digest begun at any point after that would
  // be counted.
  ASSERT_EQ(modelEvents.DispEventAdvise(m_pManager->GetModel()), S_OK);
  SignIn();
  // The item was saved while transferring but comes back waiting; it takes the switch below to
  // start it.
  ASSERT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING}));
  m_spManager->SwitchUploadFileStatus(Item(0), 1);
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_NOT_EDITED);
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
  // The sink is a local, so it is unadvised while both it and the model still exist.
  modelEvents.DispEventUnadvise();
}

TEST_F(ManagerE2ETest, TheStatusPollMovesTheItemAndItsListedVideoThroughReview) {
  m_pService->Stop();
  StartService({}, true);
  // Set after StartService, which loads the configuration file, and before the manager is created.
  // The same 50 is the interval fired by hand below.
  Host::CHostConfig::Instance().SetConfigValue("setup", "TIME_REQUESR_UPLOAD_VIDEOS_STATUS", 50);
  CreateManager();
  m_pManager->m_bSendRequests = true;
  SignIn();
  AddBatch({MakeFile("review.mp4", std::uint64_t{600} * 1024, 3)});
  ASSERT_TRUE(PumpUntil([&] { return AllFinished(); }));
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_NOT_EDITED);  // uploaded; the service has no title yet
  const std::string vid = U(Text(Item(0), ItemAttr::kVid));

  // The page lists it under review, titled by the service; the poll keeps both in step.
  ASSERT_EQ(m_spManager->RequestUploadVideos(1), S_OK);
  CComPtr<IUploadList> spListed;
  // The video enters the list when the page's reply is handled, so the lookup is repeated until it
  // finds the vid.
  ASSERT_TRUE(PumpUntil([&] {
    CComPtr<IDispatch> spDisp;
    VideoList()->GetUploadList(CComBSTR(W(vid)), 0, spDisp.Receive());
    spListed = ComQuery<IUploadList>(spDisp);
    return spListed != nullptr;
  })) << DebugText();
  EXPECT_EQ(Status(spListed), UPLOAD_ITEM_IN_REVIEW);  // service status 1 with a title
  ASSERT_TRUE(PumpUntil([&] { return Status(Item(0)) == UPLOAD_ITEM_IN_REVIEW; }));
  EXPECT_EQ(Int(Item(0), ItemAttr::kEditStatus), 1);

  // The review ends published: the next polls carry it to both items.
  m_llNowMs += 61000;
  // The clock is now past the 60000 ms of the review, but the items change when a poll's reply
  // arrives. A tick fires the poll and the pump lets its reply in; the limit of 500 ticks keeps a
  // poll without effect from looping for ever.
  for (int nTick = 0; nTick < 500 && Status(spListed) != UPLOAD_ITEM_PUBLIC; ++nTick) {
    ASSERT_EQ(m_pTimers->FireInterval(50), 1) << "the poll stopped early";
    UploadE2E::PumpFor(20);
  }
  EXPECT_EQ(Status(spListed), UPLOAD_ITEM_PUBLIC);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_PUBLIC);
}

}  // namespace
}  // namespace ManagerTest
