// The queue's states against inputs that come late or do not apply: model events after an item
// ended, a pause while the upload-info request is out, a retry of an item that still runs, and a
// demanded verification code that the user does not give.
#include "host/Settings.h"
#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

class QueueStateTest : public ScriptedManagerTest {
 public:
  // One upload at a time, so that a slot given away twice shows.
  void UseOneSlot() {
    Host::ChangeSetting("Setup", "MaxUploadTaskNum", 0);
    Recreate();
    ASSERT_EQ(m_pManager->GetRunningLimit(), 1);
  }
  int Running() const { return m_pManager->GetCurrentUploadCount(); }
  void ExpectSlotsConsistent() {
    EXPECT_EQ(static_cast<std::size_t>(Running()), m_pManager->GetSlotHolderCount());
    EXPECT_LE(Running(), m_pManager->GetRunningLimit());
  }
};

// A final status stays as it is, whatever the model still sends for the item's task.
TEST_F(QueueStateTest, LateModelEventsLeaveAFinalStatusAlone) {
  struct SCase {
    const char* pszName;
    bool bFail;  // else the transfer ends well
    INT nFinal;
  };
  const SCase kEnds[] = {{"failed", true, UPLOAD_ITEM_FAILED},
                         {"uploaded", false, UPLOAD_ITEM_NOT_EDITED}};
  const int kLateEvents[] = {
      EVENT_UPLOAD_START,        EVENT_UPLOAD_MD5_BEGIN,        EVENT_UPLOAD_SHA_BEGIN,
      EVENT_UPLOAD_REQUESTBEGIN, EVENT_UPLOAD_NEED_VERIFY_CODE, EVENT_UPLOAD_TRANSFER_BEGIN,
      EVENT_UPLOAD_TRANSFER_END};
  for (const SCase& end : kEnds) {
    for (const int nEvent : kLateEvents) {
      SCOPED_TRACE(std::string(end.pszName) + " then event " + std::to_string(nEvent));
      Platform::RemoveFile(ListFilePath());
      UseOneSlot();
      SignIn();
      AddBatch(Paths(2));
      const LONG nId = TaskId(0);
      RunToTransfer(0);
      if (end.bFail) {
        m_pModel->Error(nId, OLESTR("1.100003"));
      } else {
        m_pModel->Event(nId, EVENT_UPLOAD_TRANSFER_END, 1);
      }
      ASSERT_EQ(Status(Item(0)), end.nFinal);
      ASSERT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);
      ClearEvents();
      m_pModel->Event(nId, nEvent, 1);
      EXPECT_EQ(Status(Item(0)), end.nFinal);
      EXPECT_TRUE(EventIds().empty());
      EXPECT_EQ(Running(), 1);
      ExpectSlotsConsistent();
      // What is saved is the final status too.
      ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
      Recreate();
      SignIn();
      EXPECT_EQ(Status(Item(0)), end.nFinal);
    }
  }
}

// The upload-info reply of a paused item starts its transfer inside the model: the queue holds
// the task again instead of counting it as running beside the item that took its slot.
TEST_F(QueueStateTest, APauseDuringTheUploadInfoRequestHoldsTheTransferThatFollows) {
  UseOneSlot();
  AddBatch(Paths(2));
  const LONG nFirst = TaskId(0);
  m_pModel->Event(nFirst, EVENT_UPLOAD_START);
  m_pModel->Event(nFirst, EVENT_UPLOAD_REQUESTBEGIN);
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_REQUESTING);
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 0), S_OK);
  ASSERT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);  // the slot went on
  ASSERT_EQ(m_pModel->Count(m_pModel->m_suspended, nFirst), 1);

  ClearEvents();
  m_pModel->Event(nFirst, EVENT_UPLOAD_TRANSFER_BEGIN);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_REQUESTING);
  EXPECT_EQ(Int(Item(0), ItemAttr::kPaused), 1);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_START), 0);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_suspended, nFirst), 2);
  EXPECT_EQ(Running(), 1);
  ExpectSlotsConsistent();

  // The reply's upload info is kept all the same, and a later start goes on with it.
  m_pModel->Info(nFirst)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v0")));
  m_pModel->Event(nFirst, EVENT_UPLOAD_REQUESTEND);
  EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W("v0"));
  RunToTransfer(1);
  m_pModel->Event(TaskId(1), EVENT_UPLOAD_TRANSFER_END, 1);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_REQUESTING);  // still paused: nothing started it
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 1), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(m_pModel->m_presets.back().texts.at(2), W("v0"));
  ExpectSlotsConsistent();
}

// Retrying an item on its way starts it over in the slot it holds: a later pause suspends the
// task that runs and a later removal removes it.
TEST_F(QueueStateTest, RetryingARunningItemRestartsItInItsOwnSlot) {
  UseOneSlot();
  AddBatch(Paths(2));
  const LONG nFirst = TaskId(0);
  RunToTransfer(0);
  ClearEvents();
  ASSERT_EQ(m_spManager->RetryUploadFileItem(Item(0)), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_START), 1);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_WAITING);  // the limit holds
  EXPECT_EQ(Running(), 1);
  ExpectSlotsConsistent();
  const LONG nRestarted = TaskId(0);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nFirst), 1);

  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 0), S_OK);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_suspended, nRestarted), 1);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);
  ExpectSlotsConsistent();

  // Retried while running, then removed as complete: its task goes with it.
  RunToTransfer(1);
  m_spManager->RetryUploadFileItem(Item(1));
  const LONG nSecond = TaskId(1);
  const int nRemovedBefore = m_pModel->Count(m_pModel->m_removed, nSecond);
  ASSERT_EQ(m_spManager->RemoveCompleteUploadFile(Item(1)), S_OK);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nSecond), nRemovedBefore + 1);
  EXPECT_EQ(Running(), 0);
  ExpectSlotsConsistent();
}

// The poll's reply can tell that the service holds the whole file before the task's end event
// arrives: the end still frees the slot, without moving the status the service gave.
TEST_F(QueueStateTest, AServiceStatusBeforeTheTransferEndStillFreesTheSlot) {
  UseOneSlot();
  AddBatch(Paths(2));
  RunToTransfer(0);
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v0")));
  Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kEditStatus), 1);
  m_pManager->ApplyServerStatus(W("v0"), 1, true);
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_IN_REVIEW);
  ASSERT_EQ(Status(Item(1)), UPLOAD_ITEM_WAITING);
  ClearEvents();
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_IN_REVIEW);
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_FINISH), 0);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(Running(), 1);
  ExpectSlotsConsistent();
}

// Uploads whose review has ended are asked about no more; those under review or on their way are.
TEST_F(QueueStateTest, AnItemWhoseReviewEndedLeavesThePoll) {
  Host::CHostConfig::Instance().SetConfigValue("setup", "TIME_REQUESR_UPLOAD_VIDEOS_STATUS", 700);
  SignIn();
  Host::CHostConfig::Instance().SetOnline(false);
  const INT kStatuses[] = {UPLOAD_ITEM_UPLOADED,       UPLOAD_ITEM_IN_REVIEW,
                           UPLOAD_ITEM_PROCESS_FAILED, UPLOAD_ITEM_NOT_EDITED,
                           UPLOAD_ITEM_HELD,           UPLOAD_ITEM_REJECTED,
                           UPLOAD_ITEM_PUBLIC,         UPLOAD_ITEM_PUBLIC_RESTRICTED,
                           UPLOAD_ITEM_SERVICE_ERROR};
  AddBatch(Paths(static_cast<int>(std::size(kStatuses))));
  for (std::size_t i = 0; i < std::size(kStatuses); ++i) {
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid),
                              CComBSTR(W("v" + std::to_string(kStatuses[i]))));
    Item(i)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), kStatuses[i]);
  }
  Host::CHostConfig::Instance().SetOnline(true);
  AddBatch({W("/q/running")});  // its start starts the poll
  m_pManager->m_statusRequests.clear();
  ASSERT_EQ(m_pTimers->FireInterval(700), 1);
  EXPECT_EQ(m_pManager->m_statusRequests,
            (std::vector<Platform::WString>{W("v200|v300|v302|v303")}));
}

// A demanded code that nobody gives ends the attempt as a failure that is kept and retried like
// any other, with a task that asks the service again.
TEST_F(QueueStateTest, ADemandedCodeNotGivenFailsTheItemSoThatARetryFindsIt) {
  UseOneSlot();
  SignIn();
  AddBatch(Paths(2));
  const LONG nFirst = TaskId(0);
  m_pModel->Event(nFirst, EVENT_UPLOAD_START);
  m_pModel->Event(nFirst, EVENT_UPLOAD_NEED_VERIFY_CODE);
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_NEED_VERIFY_CODE);
  ClearEvents();
  // What a client does when it cannot get a code: it pauses the item.
  ASSERT_EQ(m_spManager->SwitchUploadFileStatus(Item(0), 0), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("2.2906"));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
  EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nFirst), 1);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);
  ExpectSlotsConsistent();

  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  Recreate();
  SignIn();
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("2.2906"));
  const std::size_t nAdded = m_pModel->m_added.size();
  ASSERT_EQ(m_spManager->RetryUploadFileItem(Item(0)), S_OK);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(m_pModel->m_added.size(), nAdded + 1);
}

}  // namespace
}  // namespace ManagerTest
