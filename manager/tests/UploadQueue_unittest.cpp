// CUploadQueue on its own, over a scripted model and a bare file list: every input that its table
// does not apply to a state leaves the item, its slot, the model and the callbacks untouched.
#include "manager/UploadQueue.h"

#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

using EState = CUploadQueue::EState;
using EInput = CUploadQueue::EInput;

class CRecordingQueueHost : public IUploadQueueCallback {
 public:
  virtual ~CRecordingQueueHost() = default;
  void OnQueueItemStatusChange(IUploadList* /*pItem*/) override { ++m_nCalls; }
  void OnQueueItemStart(IUploadList* /*pItem*/) override { ++m_nCalls; }
  void OnQueueItemFinish(IUploadList* /*pItem*/) override { ++m_nCalls; }
  void OnQueueItemFailed(IUploadList* /*pItem*/, BSTR /*bstrCode*/) override { ++m_nCalls; }
  void OnQueueChanged() override { ++m_nCalls; }
  void OnQueueWantsStatusPoll() override {}
  void OnQueueReport(ULONG /*ulAction*/) override {}
  bool IsQueueOnline() override { return true; }
  void OnQueueWantsRetryTicks(bool bOn) override { m_bTicks = bOn; }
  void OnQueueItemLaunching(IUploadList* /*pItem*/) override {}
  int m_nCalls = 0;
  bool m_bTicks = false;
};

class UploadQueueTest : public HostTest::CHostTest {
 public:
  void SetUp() override {
    HostTest::CHostTest::SetUp();
    Fresh();
  }
  void TearDown() override {
    Drop();
    HostTest::CHostTest::TearDown();
  }
  // A new model, file list and queue.
  void Fresh() {
    Drop();
    CComObject<CScriptedModel>* p = nullptr;
    ASSERT_EQ(CComObject<CScriptedModel>::CreateInstance(&p), S_OK);
    m_spModelHold = static_cast<IUploadModel*>(p);
    m_pModel = p;
    ASSERT_EQ(CUploadList::CreateNode(m_spFiles.Receive()), S_OK);
    m_host.m_nCalls = 0;
    m_queue.Init(m_spModelHold, m_spFiles, &m_host);
    m_queue.SetLimit(2);
  }
  void Drop() {
    m_queue.Release();
    if (m_spFiles) m_spFiles->Internal_ClearAll();
    m_spFiles = nullptr;
    m_pModel = nullptr;
    m_spModelHold = nullptr;
  }

  CComPtr<IUploadList> NewItem(const char* pszPath) {
    CComPtr<IDispatch> spDisp;
    m_spFiles->GetUploadList(CComBSTR(W(pszPath)), 1, spDisp.Receive());
    CComPtr<IUploadList> spItem = ComQuery<IUploadList>(spDisp);
    spItem->SetAttributeBSTR(CComBSTR(ItemAttr::kFilePath), CComBSTR(W(pszPath)));
    spItem->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_WAITING);
    spItem->SetAttributeInt(CComBSTR(ItemAttr::kPaused), 0);
    m_queue.Track(spItem);
    return spItem;
  }
  static INT Int(IUploadList* p, const OLECHAR* pszName) {
    return ManagerTestBase::Int(p, pszName);
  }
  static INT StatusOf(IUploadList* p) { return Int(p, ItemAttr::kStatus); }
  static LONG Task(IUploadList* p) { return Int(p, ItemAttr::kTaskId); }

  // An item brought into |eState| through the queue itself where it can be.
  CComPtr<IUploadList> ItemIn(EState eState) {
    CComPtr<IUploadList> spItem = NewItem("/u/subject");
    const auto run = [&] {
      m_queue.StartWaiting();
      m_pModel->Info(Task(spItem))
          ->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("learned")));
    };
    switch (eState) {
      case EState::kWaiting:
        break;
      case EState::kStarting:
        m_pModel->m_nStartResult = 0;
        m_queue.StartWaiting();
        m_pModel->m_nStartResult = 1;
        break;
      case EState::kRunning:
        run();
        m_queue.OnModelEvent(Task(spItem), EVENT_UPLOAD_REQUESTBEGIN, 0);
        break;
      case EState::kNeedCode:
        run();
        m_queue.OnModelEvent(Task(spItem), EVENT_UPLOAD_NEED_VERIFY_CODE, 0);
        break;
      case EState::kPaused:
        run();
        m_queue.Pause(spItem);
        break;
      case EState::kFailed:
        run();
        m_queue.OnModelError(Task(spItem), CComBSTR(OLESTR("1.100005")));
        break;
      case EState::kUploaded:
        run();
        m_queue.OnModelEvent(Task(spItem), EVENT_UPLOAD_TRANSFER_END, 1);
        break;
      case EState::kIdle:
        spItem->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 0);
        break;
      case EState::kOther:
        spItem->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 50);
        break;
      case EState::kRetryWait:
        m_queue.SetAutoRetry(1);
        run();
        m_queue.OnModelError(Task(spItem), CComBSTR(OLESTR("1.100005")));
        break;
      case EState::kCount:
        break;
    }
    return spItem;
  }

  void Feed(IUploadList* pItem, EInput eInput) {
    const LONG nTaskId = Task(pItem);
    switch (eInput) {
      case EInput::kDigestBegin:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_SHA_BEGIN, 0);
      case EInput::kRequestBegin:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_REQUESTBEGIN, 0);
      case EInput::kCodeDemanded:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_NEED_VERIFY_CODE, 0);
      case EInput::kTransferBegin:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_TRANSFER_BEGIN, 0);
      case EInput::kTaskInfo:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_REQUESTEND, 0);
      case EInput::kTransferEnd:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_TRANSFER_END, 1);
      case EInput::kTransferShort:
        return m_queue.OnModelEvent(nTaskId, EVENT_UPLOAD_TRANSFER_END, 0);
      case EInput::kError:
        return m_queue.OnModelError(nTaskId, CComBSTR(OLESTR("3.100012")));
      case EInput::kStart:
        return m_queue.Start(pItem);
      case EInput::kPause:
        return m_queue.Pause(pItem);
      case EInput::kRetry:
        return m_queue.Retry(pItem);
      case EInput::kRemove:
        return m_queue.Remove(pItem);
      case EInput::kRemoveComplete:
        return m_queue.RemoveComplete(pItem);
      case EInput::kVerify:
        m_queue.Verify(pItem, CComBSTR(OLESTR("k")), CComBSTR(OLESTR("c")));
        return;
      default:
        return;
    }
  }

  struct SSnapshot {
    INT nStatus, nPaused, nTaskId;
    Platform::WString strVid, strCode;
    bool bSlot;
    INT nRunning;
    std::size_t nModelCalls, nAdded;
    int nCallbacks;
    LONG nChildren;
    bool operator==(const SSnapshot&) const = default;
  };
  SSnapshot Snap(IUploadList* pItem) {
    LONG nChildren = 0;
    m_spFiles->get_ChildCount(&nChildren);
    return {StatusOf(pItem),
            Int(pItem, ItemAttr::kPaused),
            Task(pItem),
            ManagerTestBase::Text(pItem, ItemAttr::kVid),
            ManagerTestBase::Text(pItem, ItemAttr::kErrorCode),
            m_queue.HoldsSlot(pItem),
            m_queue.GetRunningCount(),
            m_pModel->m_calls.size(),
            m_pModel->m_added.size(),
            m_host.m_nCalls,
            nChildren};
  }

  CComPtr<IUploadModel> m_spModelHold;
  CScriptedModel* m_pModel = nullptr;
  CComPtr<IUploadList> m_spFiles;
  CRecordingQueueHost m_host;
  CUploadQueue m_queue;
};

TEST_F(UploadQueueTest, EachStateIsReachedAndClassifiedAsSuch) {
  for (int e = 0; e < static_cast<int>(EState::kCount); ++e) {
    SCOPED_TRACE(e);
    Fresh();
    CComPtr<IUploadList> spItem = ItemIn(static_cast<EState>(e));
    EXPECT_EQ(m_queue.StateOf(spItem), static_cast<EState>(e));
  }
}

// An input that does not apply is ignored whole: the item, its slot, the model's tasks and the
// client's events stay as they were.
TEST_F(UploadQueueTest, AnInputThatDoesNotApplyChangesNothing) {
  const EInput kFedInputs[] = {
      EInput::kDigestBegin,    EInput::kRequestBegin, EInput::kCodeDemanded,
      EInput::kTransferBegin,  EInput::kTaskInfo,     EInput::kTransferEnd,
      EInput::kTransferShort,  EInput::kError,        EInput::kStart,
      EInput::kPause,          EInput::kRetry,        EInput::kRemove,
      EInput::kRemoveComplete, EInput::kVerify};
  int nIgnored = 0;
  for (int e = 0; e < static_cast<int>(EState::kCount); ++e) {
    const auto eState = static_cast<EState>(e);
    for (const EInput eInput : kFedInputs) {
      if (CUploadQueue::Applies(eState, eInput)) continue;
      SCOPED_TRACE("state " + std::to_string(e) + " input " +
                   std::to_string(static_cast<int>(eInput)));
      Fresh();
      CComPtr<IUploadList> spItem = ItemIn(eState);
      ASSERT_EQ(m_queue.StateOf(spItem), eState);
      const SSnapshot before = Snap(spItem);
      Feed(spItem, eInput);
      EXPECT_TRUE(Snap(spItem) == before);
      ++nIgnored;
    }
  }
  // The final states ignore every model event that would move them.
  EXPECT_GE(nIgnored, 2 * 5);
  for (const EState eFinal : {EState::kFailed, EState::kUploaded}) {
    for (const EInput eEvent : {EInput::kDigestBegin, EInput::kRequestBegin, EInput::kCodeDemanded,
                                EInput::kTransferBegin, EInput::kTaskInfo}) {
      EXPECT_FALSE(CUploadQueue::Applies(eFinal, eEvent));
    }
  }
}

TEST_F(UploadQueueTest, SlotsGoInListOrderAndALowerLimitPutsBackTheLast) {
  std::vector<CComPtr<IUploadList>> items;
  for (const char* psz : {"/u/a", "/u/b", "/u/c", "/u/d"}) items.push_back(NewItem(psz));
  m_queue.SetLimit(3);
  m_queue.StartWaiting();
  EXPECT_EQ(m_queue.GetRunningCount(), 3);
  EXPECT_EQ(StatusOf(items[3]), UPLOAD_ITEM_WAITING);
  m_queue.SetLimit(1);
  EXPECT_EQ(m_queue.GetRunningCount(), 1);
  EXPECT_TRUE(m_queue.HoldsSlot(items[0]));
  EXPECT_EQ(StatusOf(items[1]), UPLOAD_ITEM_WAITING);
  EXPECT_EQ(StatusOf(items[2]), UPLOAD_ITEM_WAITING);
  m_queue.OnModelEvent(Task(items[0]), EVENT_UPLOAD_TRANSFER_END, 1);
  EXPECT_TRUE(m_queue.HoldsSlot(items[1]));
  EXPECT_EQ(m_queue.GetRunningCount(), 1);
}

}  // namespace
}  // namespace ManagerTest
