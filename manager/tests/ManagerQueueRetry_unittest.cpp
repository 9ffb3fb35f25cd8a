// Uploads that fail in a way that may heal are tried again by themselves when the host asks for
// it (Setup/AutoRetry): after a growing delay, at once when the network returns, never for a
// refusal, and no more once the retries are spent.
#include "host/Settings.h"
#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

class QueueRetryTest : public ScriptedManagerTest {
 public:
  // A manager with |nRetries| automatic retries and |nLimit| uploads at once.
  void UseRetries(int nRetries, int nLimit = 1) {
    Host::CHostConfig::Instance().SetConfigValue("Setup", "AutoRetry", nRetries);
    Host::ChangeSetting("Setup", "MaxUploadTaskNum", nLimit - 1);
    Recreate();
  }
  // Fires the retry tick until |pItem| has started again; the ticks it took (-1: never).
  int TicksUntilStarted(IUploadList* pItem, int nMost = 100) {
    for (int n = 1; n <= nMost; ++n) {
      m_pTimers->FireInterval(1000);
      if (Status(pItem) == UPLOAD_ITEM_STARTED) return n;
    }
    return -1;
  }
  int Attempt(IUploadList* p) { return Int(p, QueueAttr::kRetryAttempt); }
  int RetryIn(IUploadList* p) { return Int(p, QueueAttr::kRetryInSeconds); }
};

TEST_F(QueueRetryTest, AFailureThatMayHealWaitsAndComesBackWhileARefusalFailsAtOnce) {
  const struct {
    const OLECHAR* pszCode;
    bool bTransient;
  } kCases[] = {
      {OLESTR("1.100005"), true},  {OLESTR("1.100006"), true},   {OLESTR("1.100007"), true},
      {OLESTR("1.100002"), true},  {OLESTR("1.100008"), true},   {OLESTR("1.100009"), true},
      {OLESTR("3.503"), false},    {OLESTR("3.30099"), false},   {OLESTR("3.404"), false},
      {OLESTR("1.100003"), false}, {OLESTR("1.100004"), false},  {OLESTR("1.100010"), false},
      {OLESTR("2.2001"), false},   {OLESTR("2.2003"), false},    {OLESTR("4.5"), false},
      {OLESTR("2.2906"), false},   {OLESTR("1.1000050"), false}, {OLESTR("x"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(U(c.pszCode));
    EXPECT_EQ(CUploadQueue::IsTransientError(c.pszCode), c.bTransient);
    UseRetries(3);
    AddBatch(Paths(2));
    const LONG nFirst = TaskId(0);
    RunToTransfer(0);
    ClearEvents();
    m_pModel->Error(nFirst, c.pszCode);
    EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_STARTED);  // the slot went on either way
    if (!c.bTransient) {
      EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
      EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
      EXPECT_EQ(Attempt(Item(0)), 0);
      continue;
    }
    EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
    EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 0);
    EXPECT_EQ(Attempt(Item(0)), 1);
    EXPECT_EQ(RetryIn(Item(0)), 1);
    EXPECT_EQ(Text(Item(0), QueueAttr::kRetryError), Platform::WString(c.pszCode));
    // Its delay over, it waits for the slot like any other and then goes on with what it had.
    Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v0")));
    m_pTimers->FireInterval(1000);
    EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
    EXPECT_EQ(Attempt(Item(0)), 0);
    m_pModel->Event(TaskId(1), EVENT_UPLOAD_TRANSFER_END, 1);
    EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
    EXPECT_EQ(m_pModel->Count(m_pModel->m_started, nFirst), 2);
    EXPECT_EQ(m_pModel->m_presets.back().texts.at(2), W("v0"));
  }
}

TEST_F(QueueRetryTest, TheDelayGrowsAndTheLastRetrySpentEndsInAFailure) {
  UseRetries(3, 3);
  AddBatch({W("/q/flaky")});
  const int kBase[] = {1, 3, 5};
  for (int nAttempt = 1; nAttempt <= 3; ++nAttempt) {
    SCOPED_TRACE(nAttempt);
    RunToTransfer(0);
    m_pModel->Error(TaskId(0), OLESTR("1.100007"));
    ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
    EXPECT_EQ(Attempt(Item(0)), nAttempt);
    const int nBase = kBase[nAttempt - 1];
    const int nTicks = TicksUntilStarted(Item(0));
    EXPECT_GE(nTicks, nBase);
    EXPECT_LE(nTicks, nBase + nBase / 4);
  }
  RunToTransfer(0);
  ClearEvents();
  m_pModel->Error(TaskId(0), OLESTR("1.100007"));
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("1.100007"));
  EXPECT_EQ(CountEvents(MANAGER_EVENT_UPLOAD_FILE_ERROR), 1);
  // No tick is wanted once nothing waits.
  EXPECT_EQ(m_pTimers->FireInterval(1000), 0);

  // A start by the user counts the retries anew; so does a success.
  m_spManager->RetryUploadFileItem(Item(0));
  RunToTransfer(0);
  m_pModel->Error(TaskId(0), OLESTR("1.100005"));
  EXPECT_EQ(Attempt(Item(0)), 1);
}

TEST_F(QueueRetryTest, TheNetworksReturnTriesAgainAtOnce) {
  UseRetries(5, 3);
  AddBatch({W("/q/offline")});
  for (int i = 0; i < 4; ++i) {
    RunToTransfer(0);
    m_pModel->Error(TaskId(0), OLESTR("1.100005"));
    if (i < 3) {
      ASSERT_GT(TicksUntilStarted(Item(0)), 0);
    }
  }
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  ASSERT_GE(RetryIn(Item(0)), 10);
  m_pManager->OnNetConnectionChanged(VARIANT_TRUE);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
  EXPECT_EQ(RetryIn(Item(0)), 0);
}

TEST_F(QueueRetryTest, TheUserEndsTheWaitByPausingStartingOrRemoving) {
  UseRetries(3, 3);
  AddBatch(Paths(2));
  for (std::size_t i = 0; i < 2; ++i) {
    RunToTransfer(i);
    m_pModel->Error(TaskId(i), OLESTR("1.100006"));
  }
  m_spManager->SwitchUploadFileStatus(Item(0), 0);
  EXPECT_EQ(Int(Item(0), ItemAttr::kPaused), 1);
  EXPECT_EQ(Attempt(Item(0)), 0);
  m_spManager->RemoveUploadFile(Item(1));
  ASSERT_EQ(Items().size(), 1u);
  for (int i = 0; i < 10; ++i) m_pTimers->FireInterval(1000);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);  // paused: no tick starts it
  EXPECT_EQ(m_pTimers->FireInterval(1000), 0);
  m_spManager->SwitchUploadFileStatus(Item(0), 1);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
}

TEST_F(QueueRetryTest, AnUploadWaitingToBeTriedAgainIsKeptAsUnfinished) {
  UseRetries(3, 3);
  SignIn();
  AddBatch({W("/q/kept")});
  RunToTransfer(0);
  m_pModel->Error(TaskId(0), OLESTR("1.100007"));
  ASSERT_EQ(Attempt(Item(0)), 1);
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  Recreate();
  SignIn();
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  m_spManager->StartAllCheckedUploadFile();
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_STARTED);
}

TEST_F(QueueRetryTest, WithoutTheSettingAFailureStaysAFailure) {
  Recreate();
  AddBatch({W("/q/once")});
  RunToTransfer(0);
  m_pModel->Error(TaskId(0), OLESTR("1.100007"));
  EXPECT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(m_pTimers->FireInterval(1000), 0);
}

// The reply to the last block can be lost while the service holds the whole file: its status,
// polled while the item waits, ends the wait, and nothing is tried again.
TEST_F(QueueRetryTest, AStatusThatSaysTheFileArrivedEndsTheWait) {
  UseRetries(3);
  AddBatch({W("/q/arrived")});
  RunToTransfer(0);
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v-arrived")));
  m_pModel->Error(TaskId(0), OLESTR("1.100007"));
  ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_WAITING);
  ASSERT_EQ(Attempt(Item(0)), 1);
  const std::size_t nStarts = m_pModel->m_started.size();
  m_pManager->ApplyServerStatus(W("v-arrived"), 1, true);
  const INT nArrived = Status(Item(0));
  ASSERT_GE(nArrived, 200);
  for (int i = 0; i < 10; ++i) m_pTimers->FireInterval(1000);
  EXPECT_EQ(Status(Item(0)), nArrived);
  EXPECT_EQ(m_pModel->m_started.size(), nStarts);
  EXPECT_EQ(Attempt(Item(0)), 0);
  EXPECT_EQ(RetryIn(Item(0)), 0);
  EXPECT_EQ(Text(Item(0), QueueAttr::kRetryError), Platform::WString());
  // No tick is wanted once nothing waits.
  EXPECT_EQ(m_pTimers->FireInterval(1000), 0);
}

}  // namespace
}  // namespace ManagerTest
