// The local upload queue over a scripted model: batches, the running limit, pause, switch, retry,
// removal, the model's events, failures, and the count of running slots.
#include <climits>
#include <functional>

#include "host/Settings.h"
#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

using QueueTest = ScriptedManagerTest;

// Four paths against the default limit of 3 leave exactly one item waiting, so the end of one
// transfer can show the slot being passed on. Item 0 finishes, item 3 starts, and the running
// count stays at 3 instead of dropping to 2.
TEST_F(QueueTest, ThreeRunAtOnceByDefaultAndAFourthWaitsForAFreeSlot) {
  EXPECT_EQ(m_pManager->GetRunningLimit(), 3);
  AddBatch(Paths(4));
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED,
                                          UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING}));
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 3);
  EXPECT_EQ(m_pModel->m_started.size(), 3u);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_START), 3);

  RunToTransfer(0);
  // The last argument says whether the whole file went. With 1 the item moves to NOT_EDITED and a
  // finish event is fired; with 0 it would go to FAILED, as a later test checks.
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_NOT_EDITED, UPLOAD_ITEM_STARTED,
                                          UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_FINISH), 1);
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 3);
}

// The second argument of AddUploadFile is the number of calls that make up the batch, duplicates
// included. Here the total is 3 and the second call repeats the first path, so the third call
// closes the batch with two items. If a duplicate were not counted, the batch would still be open
// after its last call and nothing would start.
TEST_F(QueueTest, ABatchStartsOnlyAfterItsLastFileAndCountsEveryCall) {
  const std::vector<Platform::WString> paths = {W("/q/a"), W("/q/a"), W("/q/A")};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(m_spManager->AddUploadFile(CComBSTR(paths[i]), 3), S_OK);
    // Until the last call, nothing may have started and no check-change event may have been fired.
    if (i + 1 < paths.size()) {
      EXPECT_TRUE(m_pModel->m_started.empty());
      EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE), 0);
    }
  }
  // The same path once; letter case makes another path.
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE), 1);
  EXPECT_EQ(m_pModel->m_started.size(), 2u);
  // Report 287 comes once per call, the duplicate included, and 288 once per started upload, which
  // gives three of one and two of the other.
  EXPECT_EQ(ManagerReports(), (std::vector<INT>{287, 287, 287, 288, 288}));
  EXPECT_EQ(ManagerReportTexts().front(), W("cmd=190&actionid=287"));

  // A batch total of 0 is accepted with S_OK, but the new path adds no item.
  ASSERT_EQ(m_spManager->AddUploadFile(CComBSTR(OLESTR("/q/b")), 0), S_OK);
  EXPECT_EQ(Items().size(), 2u);
}

TEST_F(QueueTest, NewItemCarriesItsNamePathAndFlags) {
  AddBatch({W("/videos/holiday.mp4")});
  CComPtr<IUploadList> spItem = Item(0);
  CComBSTR bstrName;
  spItem->get_Name(bstrName.Receive());
  EXPECT_EQ(bstrName.Str(), W("holiday.mp4"));
  CComBSTR bstrId;
  spItem->get_UploadID(bstrId.Receive());
  // The id comes from the path alone: computing it again from the same path must give the same 32
  // characters.
  EXPECT_EQ(bstrId.Str(), CUploadListManger::MakeUploadItemId(W("/videos/holiday.mp4")));
  EXPECT_EQ(bstrId.Length(), 32u);
  EXPECT_EQ(Text(spItem, ItemAttr::kFilePath), W("/videos/holiday.mp4"));
  EXPECT_EQ(Int(spItem, ItemAttr::kChecked), 0);
  EXPECT_EQ(Int(spItem, ItemAttr::kPaused), 0);
}

TEST_F(QueueTest, PausingATransferKeepsItsStepAndSwitchingBackWaitsForASlot) {
  AddBatch(Paths(4));
  RunToTransfer(0);
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_TRANSFERRING);
  // The second argument 0 pauses and 1 resumes. A pause is kept in its own flag beside the status,
  // so the item still shows TRANSFERRING, the step it had reached, while its task is suspended and
  // its slot is given up.
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 0), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_TRANSFERRING);
  EXPECT_EQ(Int(Item(0), ItemAttr::kPaused), 1);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_suspended, TaskId(0)), 1);
  // The freed slot went to the fourth file.
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_TRANSFERRING, UPLOAD_ITEM_STARTED,
                                          UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 3);

  // The fourth file now holds the freed slot, so resuming clears the pause flag at once but can
  // only put the item back to WAITING.
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 1), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  EXPECT_EQ(Int(Item(0), ItemAttr::kPaused), 0);
  m_pModel->Event(TaskId(1), EVENT_UPLOAD_TRANSFER_END, 1);
  // The existing task of the path is started again.
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  // A count of 2 for the same task id shows that the resumed item went back to its old task
  // instead of getting a new one.
  EXPECT_EQ(m_pModel->Count(m_pModel->m_started, TaskId(0)), 2);
}

TEST_F(QueueTest, PauseAndSwitchTreatStatusZeroLikeWaitingAndLeaveFinishedItemsAlone) {
  AddBatch(Paths(2));
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_NOT_EDITED);
  ClearEvents();
  // Pausing a finished item returns S_OK and still fires one status-change event, but the pause
  // flag must stay 0.
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 0), S_OK);
  EXPECT_EQ(Int(Item(0), ItemAttr::kPaused), 0);
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}));

  // The status is written straight to the node, as a client holding the item could do. Pausing
  // must still set the flag on an item at 0, and resuming must take it through waiting to a start,
  // which is possible at once because the other item has finished.
  Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 0);
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(1), 0), S_OK);
  EXPECT_EQ(Int(Item(1), ItemAttr::kPaused), 1);
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(1), 1), S_OK);
  EXPECT_EQ(Int(Item(1), ItemAttr::kPaused), 0);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);  // back to waiting, then started
}

TEST_F(QueueTest, LoweringTheLimitPutsTheLastRunningItemsBack) {
  // The limit is the setting plus one, so 4 allows five uploads and the sixth waits.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 4);
  EXPECT_EQ(m_pManager->GetRunningLimit(), 5);
  AddBatch(Paths(6));
  EXPECT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED,
                              UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING}));
  // The change takes effect inside this call. The limit goes from 5 to 2, so the first two items
  // keep running and items 2 to 4 join the sixth in waiting.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 1);
  EXPECT_EQ(m_pManager->GetRunningLimit(), 2);
  EXPECT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING,
                              UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING}));
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 2);
  // Items put back by the limit are waiting, not paused. Their flag must stay 0, which tells them
  // apart from items the user stopped.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(Int(Item(i), ItemAttr::kPaused), 0);

  // Another setting's change moves nothing.
  Host::ChangeSetting("Setup", "SomethingElse", 7);
  EXPECT_EQ(m_pManager->GetRunningLimit(), 2);
}

// Adding one must not overflow. 0x7FFFFFFE plus one is exactly INT_MAX; 0x7FFFFFFF plus one no
// longer fits an INT, and 0xFFFFFFFF plus one would wrap to 0 in a DWORD, so both are held at
// INT_MAX.
TEST(ManagerLimitTest, LimitIsTheSettingPlusOneWithinOneToIntMax) {
  const struct {
    DWORD dwSetting;
    INT nLimit;
  } kCases[] = {
      {0, 1}, {2, 3}, {0x7FFFFFFE, INT_MAX}, {0x7FFFFFFF, INT_MAX}, {0xFFFFFFFF, INT_MAX}};
  for (const auto& c : kCases) {
    EXPECT_EQ(CUploadListManger::LimitFromSetting(c.dwSetting), c.nLimit) << c.dwSetting;
  }
  // Before FinalConstruct the limit is 6.
  auto* pBare = new CComObject<CUploadListManger>();
  // The object comes from plain new, so FinalConstruct has not run and no setting has been
  // applied. No reference is taken on it in this test, which is why it is deleted directly.
  EXPECT_EQ(pBare->GetRunningLimit(), 6);
  delete pBare;
}

// Sequences of queue operations on one file, beside another upload that runs throughout, after
// which the count of running slots must be what the table says.
TEST_F(QueueTest, TheRunningCountFollowsTheSlotsHeldThroughEverySequence) {
  // One row of the table. The count includes the other upload, so 2 means the subject still holds
  // a slot and 1 means it gave its slot back exactly once.
  struct SStep {
    const char* pszName;
    std::function<void(QueueTest&)> steps;
    INT nCount;
  };
  // The other upload is added before the steps run and takes index 0, so these helpers reach the
  // subject as item 1 and task 1.
  const auto add = [](QueueTest& t) { t.AddBatch({W("/q/subject")}); };
  const auto pause = [](QueueTest& t) { t.m_spManager->SwitchUploadFileStatus(t.Item(1), 0); };
  const auto end = [](QueueTest& t, LONGLONG llSuccess) {
    t.m_pModel->Event(t.TaskId(1), EVENT_UPLOAD_TRANSFER_END, llSuccess);
  };
  const auto fail = [](QueueTest& t) { t.m_pModel->Error(t.TaskId(1), OLESTR("1.100003")); };
  // This writes the status on the node without going through the manager, so an item can show a
  // late status while its slot is still held.
  const auto setStatus = [](QueueTest& t, INT s) {
    t.Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), s);
  };
  // The rows capture the helpers above by reference, so the helpers must outlive the loop that
  // runs the steps.
  const SStep kCases[] = {
      {"start", [&](QueueTest& t) { add(t); }, 2},
      {"pause_twice",
       [&](QueueTest& t) {
         // The first pause gives the slot back. If the second did so too, the count would fall to
         // 0 although the other upload still runs.
         add(t);
         t.RunToTransfer(1);
         pause(t);
         pause(t);
       },
       1},
      {"pause_then_transfer_end",
       [&](QueueTest& t) {
         // The pause has already freed the slot when the end event arrives, so the end must not
         // free one again.
         add(t);
         t.RunToTransfer(1);
         pause(t);
         end(t, 1);
       },
       1},
      {"pause_then_error",
       [&](QueueTest& t) {
         // The same rule for an error that arrives after the pause.
         add(t);
         t.RunToTransfer(1);
         pause(t);
         fail(t);
       },
       1},
      {"error_twice",
       [&](QueueTest& t) {
         // A task may report its error more than once; only the first report may give a slot back.
         add(t);
         fail(t);
         fail(t);
       },
       1},
      {"error_then_end",
       [&](QueueTest& t) {
         // An end after an error finds the item already failed and without a slot, so the count
         // must stay at 1.
         add(t);
         fail(t);
         end(t, 1);
       },
       1},
      {"early_end_twice",
       [&](QueueTest& t) {
         // The end comes before any transfer began and says the file did not go whole. The first
         // one fails the item and frees the slot, and the second must find nothing left to free.
         add(t);
         end(t, 0);
         end(t, 0);
       },
       1},
      {"remove_at_200",
       [&](QueueTest& t) {
         // The status already says uploaded, but no end event has come, so the slot is still held.
         // Removal has to go by the slot and not by the status, or the count would stay at 2.
         add(t);
         setStatus(t, UPLOAD_ITEM_UPLOADED);
         t.m_spManager->RemoveUploadFile(t.Item(1));
       },
       1},
      {"end_at_200_then_remove",
       [&](QueueTest& t) {
         // Here the end event frees the slot first, so the removal after it must leave the count
         // alone.
         add(t);
         setStatus(t, UPLOAD_ITEM_UPLOADED);
         end(t, 1);
         t.m_spManager->RemoveUploadFile(t.Item(1));
       },
       1},
      {"remove_complete_while_running",
       [&](QueueTest& t) {
         // RemoveCompleteUploadFile is called on an item that is still transferring, and it has to
         // release the slot as an ordinary removal does.
         add(t);
         t.RunToTransfer(1);
         t.m_spManager->RemoveCompleteUploadFile(t.Item(1));
       },
       1},
      {"refused_add_task_then_more_starts",
       [&](QueueTest& t) {
         // The model refuses to make a task, yet the expected count is 2: the item keeps the slot
         // it was given. The further start calls must not take a second slot for it, which would
         // make 3.
         t.m_pModel->m_bRefuseAddTask = true;
         add(t);
         t.m_spManager->StartAllCheckedUploadFile();
         t.m_spManager->SwitchUploadFileStatus(t.Item(1), 1);
       },
       2},
      {"refused_start_then_more_starts",
       [&](QueueTest& t) {
         // The same rule when the task exists but its start returns 0: each retry must use the
         // slot already held.
         t.m_pModel->m_nStartResult = 0;
         add(t);
         t.m_spManager->RetryUploadFileItem(t.Item(1));
         t.m_spManager->RetryUploadFileItem(t.Item(1));
       },
       2},
      {"refused_then_paused",
       [&](QueueTest& t) {
         // A pause must give the slot back even though the model never made a task for the item.
         t.m_pModel->m_bRefuseAddTask = true;
         add(t);
         pause(t);
       },
       1},
      {"lower_the_limit_twice",
       [&](QueueTest& t) {
         // Setting 0 means a limit of 1, so the subject is put back to waiting. Writing the same
         // value again must not take a slot from the upload that remains.
         add(t);
         Host::ChangeSetting("Setup", "MaxUploadTaskNum", 0);
         Host::ChangeSetting("Setup", "MaxUploadTaskNum", 0);
       },
       1},
  };
  for (const SStep& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // A setting of 2 gives a limit of 3, which leaves room for both uploads. It is set again
    // before each new manager, so a limit lowered by one case cannot reach another.
    Host::ChangeSetting("Setup", "MaxUploadTaskNum", 2);
    Recreate();
    AddBatch({W("/q/other")});
    ASSERT_EQ(m_pManager->GetCurrentUploadCount(), 1);
    c.steps(*this);
    // The running count and the number of slot holders are compared separately with the table, so
    // a counter that drifts away from the real holders shows up even when one of them looks right.
    EXPECT_EQ(m_pManager->GetCurrentUploadCount(), c.nCount);
    EXPECT_EQ(m_pManager->GetSlotHolderCount(), static_cast<std::size_t>(c.nCount));
  }
}

TEST_F(QueueTest, ModelEventsMapToItemStatuses) {
  struct SCase {
    int nEvent;
    INT nStatus;                 // expected afterwards (101 when unchanged)
    std::vector<DISPID> events;  // fired
  };
  // Most rows pair a new status with one status-change event. TRANSFER_BEGIN differs: it fires the
  // file-start event instead. Progress events and VERIFY_BEGIN leave the item as it was and fire
  // nothing.
  const SCase kCases[] = {
      {EVENT_UPLOAD_START, 103, {MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}},
      {EVENT_UPLOAD_MD5_BEGIN, 103, {MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}},
      {EVENT_UPLOAD_SHA_BEGIN, 103, {MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}},
      {EVENT_UPLOAD_REQUESTBEGIN, 104, {MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}},
      {EVENT_UPLOAD_NEED_VERIFY_CODE, 102, {MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}},
      {EVENT_UPLOAD_TRANSFER_BEGIN, 105, {MANAGER_EVENT_UPLOAD_FILE_START}},
      {EVENT_UPLOAD_MD5_PROGRESS, 101, {}},
      {EVENT_UPLOAD_SHA_PROGRESS, 101, {}},
      {EVENT_UPLOAD_VERIFY_BEGIN, 101, {}},
      // No task info node yet: nothing copied, nothing fired.
      {EVENT_UPLOAD_MD5_END, 101, {}},
      {EVENT_UPLOAD_REQUESTEND, 101, {}},
  };
  AddBatch({W("/q/e")});
  const LONG nId = TaskId(0);
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.nEvent);
    // Each case starts again from STARTED, which is 101, because the status left by the case
    // before would hide an event that changes nothing.
    Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_STARTED);
    ClearEvents();
    m_pModel->Event(nId, c.nEvent);
    EXPECT_EQ(Status(Item(0)), c.nStatus);
    EXPECT_EQ(EventIds(), c.events);
  }
  // An unknown task changes nothing.
  ClearEvents();
  // Only one task was made, so an id seven higher belongs to no item.
  m_pModel->Event(nId + 7, EVENT_UPLOAD_START);
  EXPECT_TRUE(EventIds().empty());
}

TEST_F(QueueTest, DigestAndRequestEndsCopyTheTaskInfo) {
  AddBatch({W("/q/i")});
  const LONG nId = TaskId(0);
  // The test fills the task's info node in the model before any event is sent. All values are
  // therefore there from the start, and the checks after each event show which of them that event
  // copies.
  IUploadList* pInfo = m_pModel->Info(nId);
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("Md5")), CComBSTR(OLESTR("m5")));
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("Sha1")), CComBSTR(OLESTR("s1")));
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("Vid")), CComBSTR(OLESTR("v1")));
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("CheckKey")), CComBSTR(OLESTR("ck")));
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("ServerName")), CComBSTR(OLESTR("host")));
  pInfo->SetAttributeInt(CComBSTR(OLESTR("ServerPort")), 8443);
  pInfo->SetAttributeBSTR(CComBSTR(OLESTR("Fid")), CComBSTR(OLESTR("f1")));
  ClearEvents();
  m_pModel->Event(nId, EVENT_UPLOAD_MD5_END);
  EXPECT_EQ(Text(Item(0), ItemAttr::kMd5), W("m5"));
  // The digest of the other kind is already in the node, so an empty text here proves that MD5_END
  // copies its own value only. The empty Vid further down proves the same for SHA_END.
  EXPECT_EQ(Text(Item(0), ItemAttr::kSha1), W(""));
  m_pModel->Event(nId, EVENT_UPLOAD_SHA_END);
  EXPECT_EQ(Text(Item(0), ItemAttr::kSha1), W("s1"));
  EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W(""));
  m_pModel->Event(nId, EVENT_UPLOAD_REQUESTEND);
  EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W("v1"));
  EXPECT_EQ(Text(Item(0), ItemAttr::kCheckKey), W("ck"));
  EXPECT_EQ(Text(Item(0), ItemAttr::kServerName), W("host"));
  EXPECT_EQ(Int(Item(0), ItemAttr::kServerPort), 8443);
  EXPECT_EQ(Text(Item(0), ItemAttr::kFid), W("f1"));
  // Each of the three events fires one status change, however many values it copied.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE,
                                             MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE,
                                             MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}));

  // A later start hands what the item learned to the task.
  m_spManager->RetryUploadFileItem(Item(0));
  // The last preset is read next, and back() on an empty vector is undefined, so an empty list has
  // to stop the test here.
  ASSERT_FALSE(m_pModel->m_presets.empty());
  const auto& preset = m_pModel->m_presets.back();
  // The texts are in the order the model received them: Sha1, Md5, Vid, server name, check key,
  // Fid. This is not the order in which they were set above.
  EXPECT_EQ(preset.texts, (std::vector<Platform::WString>{W("s1"), W("m5"), W("v1"), W("host"),
                                                          W("ck"), W("f1")}));
  EXPECT_EQ(preset.nPort, 8443);
}

TEST_F(QueueTest, TransferEndWithoutTheWholeFileFailsTheItemAndFreesItsSlotOnce) {
  AddBatch(Paths(4));
  RunToTransfer(0);
  // Reports and events from the setup are dropped, so the exact lists below hold only what the end
  // event caused.
  Host::CReportLog::Instance().Clear();
  ClearEvents();
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 0);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  CComBSTR bstrCode;
  m_spManager->GetUploadFileErrorCode(Item(0), bstrCode.Receive());
  EXPECT_EQ(bstrCode.Str(), W("1.100000"));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_FINISH), 0);
  EXPECT_EQ(Status(Item(3)), UPLOAD_ITEM_STARTED);  // the next item took the slot
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 3);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_started, TaskId(0)), 1);  // not restarted
  // Report 289 is for the end itself and 288 for the fourth file, which starts in the freed slot.
  EXPECT_EQ(ManagerReports(), (std::vector<INT>{289, 288}));

  // The same end again changes nothing but is counted.
  ClearEvents();
  // This time the end claims success, but a failed item must not become finished. If it freed a
  // slot again, the count would read 2 while three uploads run.
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_TRUE(EventIds().empty());
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 3);
}

TEST_F(QueueTest, AnErrorReachesTheItemAndItsListedVideo) {
  AddBatch(Paths(4));
  // The upload and the entry in the video list are given the same Vid, which is what ties the
  // error of the one to the other.
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid-0")));
  CComPtr<IDispatch> spDisp;
  VideoList()->AddItemEx(CComBSTR(OLESTR("vid-0")), spDisp.Receive());
  CComPtr<IUploadList> spVideo = ComQuery<IUploadList>(spDisp);
  spVideo->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid-0")));
  Host::CReportLog::Instance().Clear();
  ClearEvents();

  m_pModel->Error(TaskId(0), OLESTR("3.100012"));
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("3.100012"));
  // The listed video takes the error code but shows TRANSFERRING, not FAILED as the upload does.
  // The client hears of it through the single video update event below.
  EXPECT_EQ(Status(spVideo), UPLOAD_ITEM_TRANSFERRING);
  EXPECT_EQ(Text(spVideo, ItemAttr::kErrorCode), W("3.100012"));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPDATE_VIDEO_ITEM), 1);
  EXPECT_EQ(Status(Item(3)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(ManagerReports(), (std::vector<INT>{290, 288}));

  // Retrying puts it back in the queue; the error of an unknown task is only counted.
  m_spManager->RetryUploadFileItem(Item(0));
  // Items 1 to 3 hold all three slots, so the retried item cannot start yet.
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  Host::CReportLog::Instance().Clear();
  m_pModel->Error(999, OLESTR("1.1"));
  EXPECT_EQ(ManagerReports(), (std::vector<INT>{290}));
}

TEST_F(QueueTest, AStartTheModelDidNotMakeLeavesTheItemWaiting) {
  // A result of 0 means the model did not start the task. The item must not then claim to be
  // started, and no start event may be fired.
  m_pModel->m_nStartResult = 0;
  AddBatch({W("/q/s")});
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_START), 0);

  m_pModel->m_nVerifyResult = 0;
  // The call returns S_OK whether or not the model started the task, so a caller learns the
  // outcome from the item's status and the start event.
  EXPECT_EQ(m_spManager->StartUploadWithVerification(Item(0), CComBSTR(OLESTR("k")),
                                                     CComBSTR(OLESTR("r"))),
            S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  m_pModel->m_nVerifyResult = 1;
  EXPECT_EQ(m_spManager->StartUploadWithVerification(Item(0), CComBSTR(OLESTR("k")),
                                                     CComBSTR(OLESTR("r"))),
            S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_START), 1);
  // A null item is answered with S_FALSE here, unlike the removal methods, which return E_POINTER.
  EXPECT_EQ(m_spManager->StartUploadWithVerification(nullptr, nullptr, nullptr), S_FALSE);
}

TEST_F(QueueTest, DeletingCheckedItemsWithoutVideoIdsNeedsNoRequest) {
  AddBatch(Paths(3));
  m_spManager->SetUploadFileChecked(Item(0), 1);
  m_spManager->SetUploadFileChecked(Item(2), 1);
  ClearEvents();
  ASSERT_EQ(m_spManager->DeleteAllCheckedUploadFile(), S_OK);
  // Neither checked item has a Vid, so there is nothing to ask the service for. The result event
  // follows the delete event within the same call, and no delete batch is counted.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPLOAD_FILE_DELETE,
                                             MANAGER_EVENT_DELETE_UPLOAD_RESULT}));
  EXPECT_EQ(m_spSink->events.back().args.at(0).lVal, DELETE_RESULT_DELETED);
  EXPECT_EQ(m_pManager->m_nDeleteBatches, 0);
  INT nCount = 0;
  m_spManager->GetNeedDeleteUploadListCount(&nCount);
  EXPECT_EQ(nCount, 2);
  EXPECT_EQ(Items().size(), 3u);  // the client removes what it wants

  // The list holds two items, so -1 and 2 are the first indexes outside it on either side. Both
  // return S_OK and leave the output null, so a caller has to test the pointer.
  for (const INT nIndex : {-1, 2}) {
    IDispatch* pOut = nullptr;
    EXPECT_EQ(m_spManager->GetNeedDeleteUploadList(nIndex, &pOut), S_OK);
    EXPECT_EQ(pOut, nullptr);
  }
  CComPtr<IDispatch> spSecond;
  m_spManager->GetNeedDeleteUploadList(1, spSecond.Receive());
  // Index 1 counts only the checked items. Item 1 is not checked, so the second entry is item 2.
  EXPECT_TRUE(ComSameObject(spSecond, Item(2)));

  // One Vid among the checked items is enough to need a request. The call then fires the delete
  // event alone, without a result, and the batch is counted.
  Item(2)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v2")));
  ClearEvents();
  m_spManager->DeleteAllCheckedUploadFile();
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPLOAD_FILE_DELETE}));
  EXPECT_EQ(m_pManager->m_nDeleteBatches, 1);
}

TEST_F(QueueTest, RemovingItemsStopsTheirTasksAndStartsTheNext) {
  AddBatch(Paths(4));
  Item(1)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v1")));
  // The task ids are read before anything is removed, because a removal shifts the indexes: the
  // old item 1 becomes item 0.
  const LONG nFirst = TaskId(0);
  const LONG nSecond = TaskId(1);
  ASSERT_EQ(m_spManager->RemoveUploadFile(Item(0)), S_OK);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nFirst), 1);
  EXPECT_EQ(Items().size(), 3u);
  // This is the fourth file, moved down one place, and it has taken the slot of the removed item.
  EXPECT_EQ(Status(Item(2)), UPLOAD_ITEM_STARTED);

  RunToTransfer(0);
  ASSERT_EQ(m_spManager->RemoveCompleteUploadFile(Item(0)), S_OK);
  // The item removed as complete carried the Vid v1, and a refresh of that video is asked for.
  EXPECT_EQ(m_pManager->m_refreshed, (std::vector<Platform::WString>{W("v1")}));
  // Still on its way: its task goes too, else it would upload unseen.
  EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nSecond), 1);
  EXPECT_EQ(Items().size(), 2u);
  // Two items are left and both run. Nothing was waiting to take the second slot, so the count
  // falls to 2.
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 2);

  EXPECT_EQ(m_spManager->RemoveUploadFile(nullptr), E_POINTER);
  EXPECT_EQ(m_spManager->RemoveCompleteUploadFile(nullptr), E_POINTER);
}

TEST_F(QueueTest, AClientRemovingItemsFromAStartEventDoesNotDerailTheWalk) {
  AddBatch(Paths(2));
  RunToTransfer(0);
  RunToTransfer(1);
  // Pausing both transfers frees their slots, so x, y and z fill the limit of 3 while the two
  // paused items are checked and ready for the walk.
  m_spManager->SwitchUploadFileStatus(Item(0), 0);
  m_spManager->SwitchUploadFileStatus(Item(1), 0);
  AddBatch({W("/q/x"), W("/q/y"), W("/q/z")});
  m_spManager->SetUploadFileChecked(Item(0), 1);
  m_spManager->SetUploadFileChecked(Item(1), 1);
  // Every item started removes the one after it.
  m_spSink->onInvoke = [this](const HostTest::SFiredEvent& e) {
    if (e.dispid != MANAGER_EVENT_UPLOAD_FILE_START) return;
    CComPtr<IUploadList> spStarted = ComQuery<IUploadList>(e.args.at(0).pdispVal);
    // The handler walks its own copy of the list and stops after one removal, so the removal
    // cannot upset this loop. A removal can free a slot and start another item, which brings the
    // next start event in before this call has returned.
    std::vector<CComPtr<IUploadList>> items = Items();
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].Get() == spStarted.Get()) {
        m_spManager->RemoveUploadFile(items[i + 1]);
        break;
      }
    }
  };
  ASSERT_EQ(m_spManager->StartAllCheckedUploadFile(), S_OK);
  m_spSink->onInvoke = nullptr;
  // Which items end up running is not laid down here. What must hold is that the count equals the
  // slots held, stays within the limit, and leaves no listed item at status 0.
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(),
            static_cast<INT>(m_pManager->GetSlotHolderCount()));
  EXPECT_LE(m_pManager->GetCurrentUploadCount(), m_pManager->GetRunningLimit());
  for (const auto& spItem : Items()) EXPECT_NE(Status(spItem), 0);
}

// A client that holds the tree may take a waiting item out of the list node itself: when a slot
// frees, the queue starts the next item that is still in the list, never the one taken out.
TEST_F(QueueTest, AWaitingItemTheClientTookOutOfTheListIsNeverStarted) {
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 0);  // one at a time
  Recreate();
  AddBatch(Paths(3));
  ASSERT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING}));
  const CComPtr<IUploadList> spTakenOut = Item(1);
  // The item leaves through the list node itself and not through RemoveUploadFile, so the
  // manager's own removal never runs for it. The reference taken above keeps the node usable
  // afterwards.
  ASSERT_EQ(FileList()->RemoveItem(spTakenOut), S_OK);
  // Taking it out clears the node; a client that still shows it writes its status back.
  spTakenOut->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_WAITING);
  ASSERT_EQ(Items().size(), 2U);
  RunToTransfer(0);
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  ASSERT_FALSE(m_pModel->m_added.empty());
  // The paths are numbered from zero, so f1 was the one taken out and f2 is the next still listed.
  EXPECT_EQ(m_pModel->m_added.back(), W("/q/f2")) << "the next one in the list started";
  for (const Platform::WString& strAdded : m_pModel->m_added) {
    EXPECT_NE(strAdded, W("/q/f1")) << "the item taken out got a task";
  }
}

TEST_F(QueueTest, AnItemRemovedWhileStartAllWalksIsLeftAloneAsAStartHappens) {
  AddBatch(Paths(3));
  // All three are paused and then checked, so the walk begins with every slot free and three items
  // to start.
  for (const auto& spItem : Items()) {
    m_spManager->SwitchUploadFileStatus(spItem, 0);
    m_spManager->SetUploadFileChecked(spItem, 1);
  }
  ASSERT_EQ(m_pManager->GetCurrentUploadCount(), 0);
  const CComPtr<IUploadList> spFirst = Item(0);
  const CComPtr<IUploadList> spRemoved = Item(1);
  // Adding the batch already started uploads, so only an increase over this number shows that the
  // walk started something.
  const std::size_t nStartsBefore = m_pModel->m_started.size();
  bool bRemoved = false;
  std::size_t nEventsAtRemoval = 0;
  // The first item's status change removes the next one, and that removal starts the first
  // while the walk is still under way.
  m_spSink->onInvoke = [&](const HostTest::SFiredEvent& e) {
    // The flag is set before the removal because the calls below can fire events that come back
    // into this handler. Without it the same item would be removed again.
    if (bRemoved || e.dispid != MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE) return;
    if (ComQuery<IUploadList>(e.args.at(0).pdispVal).Get() != spFirst.Get()) return;
    bRemoved = true;
    m_spManager->RemoveUploadFile(spRemoved);
    // A client that still shows the node puts its check mark back.
    m_spManager->SetUploadFileChecked(spRemoved, 1);
    // Events up to here may still name the removed item, since the removal itself reports it.
    // Those from this index on may not.
    nEventsAtRemoval = m_spSink->events.size();
  };
  ClearEvents();
  ASSERT_EQ(m_spManager->StartAllCheckedUploadFile(), S_OK);
  m_spSink->onInvoke = nullptr;
  // If the handler never ran its removal, the checks below would pass without testing anything.
  ASSERT_TRUE(bRemoved);
  EXPECT_GT(m_pModel->m_started.size(), nStartsBefore);
  EXPECT_EQ(Status(spFirst), UPLOAD_ITEM_STARTED);
  // The removed item is the client's now: never named again.
  for (std::size_t i = nEventsAtRemoval; i < m_spSink->events.size(); ++i) {
    const auto& args = m_spSink->events[i].args;
    // Events without arguments, or whose first argument is not an object, name no item and are
    // skipped.
    if (args.empty() || args[0].vt != VT_DISPATCH) continue;
    EXPECT_NE(ComQuery<IUploadList>(args[0].pdispVal).Get(), spRemoved.Get())
        << "event " << m_spSink->events[i].dispid;
  }
  EXPECT_EQ(Items().size(), 2u);
}

TEST_F(QueueTest, NothingStartsWhileTheHostIsOffline) {
  // Being offline holds back the starts and not the queue: both files are still added and wait.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch(Paths(2));
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING}));
  EXPECT_TRUE(m_pModel->m_started.empty());
  Host::CHostConfig::Instance().SetOnline(true);
  m_spManager->StartAllCheckedUploadFile();
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
}

TEST_F(QueueTest, CountsAndTheKeltoFlag) {
  AddBatch(Paths(3));
  // A check mark of 5 still counts as one selected item, because the count is of items and not a
  // sum of marks.
  m_spManager->SetUploadFileChecked(Item(1), 5);
  // Starting from -1 keeps an output that was never written from passing as a count.
  INT n = -1;
  EXPECT_EQ(m_spManager->GetTotalUploadFileCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m_spManager->GetSelectUploadFileCount(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m_spManager->GetTotalUploadFileCount(nullptr), E_POINTER);
  EXPECT_EQ(m_spManager->GetSelectUploadFileCount(nullptr), E_POINTER);
  EXPECT_EQ(m_spManager->GetNeedDeleteUploadListCount(nullptr), E_POINTER);
  m_spManager->SetKeltoUser(7);
  EXPECT_EQ(m_spManager->GetKeltoUser(&n), S_OK);
  // The value 7 comes back as it was given and is not reduced to 0 or 1.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(m_spManager->GetKeltoUser(nullptr), E_POINTER);
}

}  // namespace
}  // namespace ManagerTest
