// The upload queue's table and the steps its rows name.
#include "manager/UploadQueue.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/ItemAttrAccess.h"
#include "manager/UploadInfo.h"
#include "manager/UploadListManger.h"
#include "platform/Clock.h"
#include "platform/ComVariant.h"

namespace {

constexpr const OLECHAR* kStartWaiting = OLESTR("CUploadListManger::StartWaitingTasks");
constexpr const OLECHAR* kAddTask = OLESTR("CUploadListManger::AddUploadFileTask");
constexpr const OLECHAR* kSuspend = OLESTR("CUploadListManger::SuspendUploadFileTask");
constexpr const OLECHAR* kDecrement = OLESTR("CUploadListManger::DecrementUploadingCount");
constexpr const OLECHAR* kIgnored = OLESTR("CUploadQueue::Apply");

// The upload-info service's code for a verification code it wants: the item failed for want of one.
constexpr const OLECHAR* kNoCodeGiven = OLESTR("2.2906");
// A transfer the server ended without the whole file.
constexpr const OLECHAR* kTransferShort = OLESTR("1.100000");

using ItemAttrAccess::GetInt;
using ItemAttrAccess::GetText;
using ItemAttrAccess::SetInt;
using ItemAttrAccess::SetText;

}  // namespace

using EState = CUploadQueue::EState;
using EInput = CUploadQueue::EInput;

// ---------------------------------------------------------------------------------------------
// The table

namespace {

// Steps of a row, run in the order of their bits.
enum EAction : unsigned {
  kNone = 0,
  kFreeSlot = 1u << 0,
  kSuspendTask = 1u << 1,
  kRemoveTask = 1u << 2,
  kSetStatus = 1u << 3,  // the row's status
  kSetPaused = 1u << 4,  // the row's paused flag
  kCopyInfo = 1u << 5,   // what the task learned, into the item
  kFail = 1u << 6,       // status 2 with the row's (or the input's) error code
  kFinish = 1u << 7,     // 300 or 302, finish event, the poll
  kDetach = 1u << 8,     // out of the file list and the queue
  kForget = 1u << 9,     // out of the queue (the caller clears the list)
  kRequeue = 1u << 10,   // among the waiting items again
  kSave = 1u << 11,
  kFireStatus = 1u << 12,
  kFireStart = 1u << 13,
  kLaunch = 1u << 14,         // take a slot and ask the model for a task and its start
  kAskVerify = 1u << 15,      // hand the code to the model
  kStartNext = 1u << 16,      // waiting items may take the slot freed
  kScheduleRetry = 1u << 17,  // wait to be tried again by itself
  kClearRetry = 1u << 18,     // no longer waits to be tried again
  kLogIgnored = 1u << 19,     // the input does not apply here
};

}  // namespace

struct CUploadQueue::SRule {
  unsigned uActions = kLogIgnored;
  INT nStatus = 0;
  INT nPaused = 0;
  const OLECHAR* pszErrorCode = nullptr;  // kFail: null for the input's own code
};

namespace {

constexpr std::size_t kStates = static_cast<std::size_t>(EState::kCount);
constexpr std::size_t kInputs = static_cast<std::size_t>(EInput::kCount);

struct SRow {
  EState eState;
  EInput eInput;
  unsigned uActions;
  INT nStatus;
  INT nPaused;
  const OLECHAR* pszErrorCode;
};

constexpr SRow Row(EState s, EInput i, unsigned a, INT nStatus = 0, INT nPaused = 0,
                   const OLECHAR* pszCode = nullptr) {
  return {s, i, a, nStatus, nPaused, pszCode};
}

constexpr unsigned kFailNow = kFreeSlot | kFail;
constexpr unsigned kFinishNow = kFreeSlot | kFinish;
constexpr unsigned kToWaiting = kSetStatus | kSetPaused | kRequeue | kFireStatus;
constexpr unsigned kRetryLater = kFreeSlot | kSetStatus | kScheduleRetry | kFireStatus | kStartNext;

// Every row that does something; a pair not listed is logged and ignored. Model events count
// only for an item whose task runs for the queue (running or waiting for a code); a paused or
// waiting item keeps what its task learned but is not moved by it, and a failed or uploaded item
// is moved by nothing but a new start.
constexpr SRow kRows[] = {
    // The running item follows its task.
    Row(EState::kRunning, EInput::kDigestBegin, kSetStatus | kFireStatus, UPLOAD_ITEM_DIGESTING),
    Row(EState::kRunning, EInput::kRequestBegin, kSetStatus | kFireStatus, UPLOAD_ITEM_REQUESTING),
    Row(EState::kRunning, EInput::kCodeDemanded, kSetStatus | kFireStatus,
        UPLOAD_ITEM_NEED_VERIFY_CODE),
    Row(EState::kRunning, EInput::kTransferBegin, kSetStatus | kFireStart,
        UPLOAD_ITEM_TRANSFERRING),
    Row(EState::kRunning, EInput::kTaskInfo, kCopyInfo),
    Row(EState::kRunning, EInput::kTransferEnd, kFinishNow),
    Row(EState::kRunning, EInput::kTransferShort, kFailNow, 0, 0, kTransferShort),
    Row(EState::kRunning, EInput::kError, kFailNow),
    Row(EState::kRunning, EInput::kTransientError, kRetryLater, UPLOAD_ITEM_WAITING),
    Row(EState::kNeedCode, EInput::kTransientError, kRetryLater, UPLOAD_ITEM_WAITING),
    Row(EState::kNeedCode, EInput::kDigestBegin, kSetStatus | kFireStatus, UPLOAD_ITEM_DIGESTING),
    Row(EState::kNeedCode, EInput::kRequestBegin, kSetStatus | kFireStatus, UPLOAD_ITEM_REQUESTING),
    Row(EState::kNeedCode, EInput::kCodeDemanded, kSetStatus | kFireStatus,
        UPLOAD_ITEM_NEED_VERIFY_CODE),
    Row(EState::kNeedCode, EInput::kTransferBegin, kSetStatus | kFireStart,
        UPLOAD_ITEM_TRANSFERRING),
    Row(EState::kNeedCode, EInput::kTaskInfo, kCopyInfo),
    Row(EState::kNeedCode, EInput::kTransferEnd, kFinishNow),
    Row(EState::kNeedCode, EInput::kTransferShort, kFailNow, 0, 0, kTransferShort),
    Row(EState::kNeedCode, EInput::kError, kFailNow),
    // A paused or put-back task whose upload-info reply came in has begun its transfer inside the
    // model: it is held again, and the slot stays with the item that took it.
    Row(EState::kPaused, EInput::kTransferBegin, kSuspendTask),
    Row(EState::kPaused, EInput::kTaskInfo, kCopyInfo),
    Row(EState::kPaused, EInput::kTransferEnd, kFinishNow),
    Row(EState::kPaused, EInput::kTransferShort, kFailNow, 0, 0, kTransferShort),
    Row(EState::kPaused, EInput::kError, kFailNow),
    Row(EState::kWaiting, EInput::kTransferBegin, kSuspendTask),
    Row(EState::kWaiting, EInput::kTaskInfo, kCopyInfo),
    Row(EState::kWaiting, EInput::kTransferEnd, kFinishNow),
    Row(EState::kStarting, EInput::kTaskInfo, kCopyInfo),
    // A repeated error records its code and tells again; it frees no second slot.
    Row(EState::kFailed, EInput::kError, kFailNow),
    // The service's status reply may say the file is there before the task's end comes: the
    // status stays, the slot the task held is freed.
    Row(EState::kUploaded, EInput::kTransferEnd, kFreeSlot | kStartNext),
    Row(EState::kUploaded, EInput::kTransferShort, kFreeSlot | kStartNext),
    Row(EState::kUploaded, EInput::kError, kFreeSlot | kStartNext),

    // Start: a paused item (or one at 0) waits again; any other only shows its status.
    Row(EState::kPaused, EInput::kStart, kToWaiting, UPLOAD_ITEM_WAITING, 0),
    Row(EState::kIdle, EInput::kStart, kToWaiting, UPLOAD_ITEM_WAITING, 0),
    Row(EState::kWaiting, EInput::kStart, kFireStatus),
    Row(EState::kStarting, EInput::kStart, kFireStatus),
    Row(EState::kRunning, EInput::kStart, kFireStatus),
    Row(EState::kNeedCode, EInput::kStart, kFireStatus),
    Row(EState::kFailed, EInput::kStart, kFireStatus),
    Row(EState::kUploaded, EInput::kStart, kFireStatus),
    Row(EState::kOther, EInput::kStart, kFireStatus),

    // Pause keeps the step it was in. Waiting for a code nobody gives ends the attempt: its
    // task would wait for ever, so it goes, and a retry asks the service again.
    Row(EState::kRunning, EInput::kPause, kFreeSlot | kSuspendTask | kSetPaused | kFireStatus, 0,
        1),
    Row(EState::kNeedCode, EInput::kPause, kFailNow | kRemoveTask, 0, 0, kNoCodeGiven),
    Row(EState::kWaiting, EInput::kPause, kSetPaused | kFireStatus, 0, 1),
    Row(EState::kStarting, EInput::kPause, kFreeSlot | kSetPaused | kFireStatus, 0, 1),
    Row(EState::kIdle, EInput::kPause, kFreeSlot | kSetPaused | kFireStatus, 0, 1),
    Row(EState::kPaused, EInput::kPause, kFireStatus),
    Row(EState::kFailed, EInput::kPause, kFireStatus),
    Row(EState::kUploaded, EInput::kPause, kFireStatus),
    Row(EState::kOther, EInput::kPause, kFireStatus),

    // Retry is a new start: an ended item waits again (a paused one stays paused). One on its
    // way starts over at once in the slot it holds, with what it learned so far.
    Row(EState::kFailed, EInput::kRetry, kSetStatus | kRequeue | kFireStatus, UPLOAD_ITEM_WAITING),
    Row(EState::kUploaded, EInput::kRetry, kSetStatus | kRequeue | kFireStatus,
        UPLOAD_ITEM_WAITING),
    Row(EState::kIdle, EInput::kRetry, kSetStatus | kRequeue | kFireStatus, UPLOAD_ITEM_WAITING),
    Row(EState::kOther, EInput::kRetry, kSetStatus | kRequeue | kFireStatus, UPLOAD_ITEM_WAITING),
    Row(EState::kPaused, EInput::kRetry, kSetStatus | kFireStatus, UPLOAD_ITEM_WAITING),
    Row(EState::kWaiting, EInput::kRetry, kRequeue | kFireStatus),
    Row(EState::kStarting, EInput::kRetry, kRequeue | kFireStatus),
    Row(EState::kRunning, EInput::kRetry, kRemoveTask | kFireStatus | kLaunch),
    Row(EState::kNeedCode, EInput::kRetry, kRemoveTask | kFireStatus | kLaunch),

    // Removal takes the slot and the task along.
    Row(EState::kWaiting, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kStarting, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kRunning, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kNeedCode, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kPaused, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kFailed, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kUploaded, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kIdle, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kOther, EInput::kRemove, kFreeSlot | kRemoveTask | kDetach),
    // A completed upload's task is the model's; one still on its way would run on unseen.
    Row(EState::kWaiting, EInput::kRemoveComplete, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kStarting, EInput::kRemoveComplete, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kRunning, EInput::kRemoveComplete, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kNeedCode, EInput::kRemoveComplete, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kPaused, EInput::kRemoveComplete, kFreeSlot | kRemoveTask | kDetach),
    Row(EState::kFailed, EInput::kRemoveComplete, kFreeSlot | kDetach),
    Row(EState::kUploaded, EInput::kRemoveComplete, kFreeSlot | kDetach),
    Row(EState::kIdle, EInput::kRemoveComplete, kFreeSlot | kDetach),
    Row(EState::kOther, EInput::kRemoveComplete, kFreeSlot | kDetach),

    // Starts.
    Row(EState::kWaiting, EInput::kLaunch, kLaunch),
    Row(EState::kStarting, EInput::kLaunch, kLaunch),
    Row(EState::kStarting, EInput::kModelStarted, kSetStatus | kFireStart, UPLOAD_ITEM_STARTED),
    Row(EState::kRunning, EInput::kModelStarted, kSetStatus | kFireStart, UPLOAD_ITEM_STARTED),
    Row(EState::kNeedCode, EInput::kModelStarted, kSetStatus | kFireStart, UPLOAD_ITEM_STARTED),
    Row(EState::kStarting, EInput::kVerify, kAskVerify),
    Row(EState::kRunning, EInput::kVerify, kAskVerify),
    Row(EState::kNeedCode, EInput::kVerify, kAskVerify),

    // A lower limit: the item waits for a slot like a new one. A task that waits for a code
    // would not go on when started again, so it goes.
    Row(EState::kRunning, EInput::kPutBack, kFreeSlot | kSuspendTask | kToWaiting,
        UPLOAD_ITEM_WAITING, 0),
    Row(EState::kNeedCode, EInput::kPutBack, kFreeSlot | kRemoveTask | kToWaiting,
        UPLOAD_ITEM_WAITING, 0),
    Row(EState::kStarting, EInput::kPutBack, kFreeSlot | kRequeue),

    // Waiting to be tried again: its delay, the user or the network's return ends the wait.
    Row(EState::kRetryWait, EInput::kRetryDue, kClearRetry | kRequeue | kFireStatus),
    Row(EState::kRetryWait, EInput::kTransferBegin, kSuspendTask),
    Row(EState::kRetryWait, EInput::kTaskInfo, kCopyInfo),
    Row(EState::kRetryWait, EInput::kStart, kClearRetry | kRequeue | kFireStatus),
    Row(EState::kRetryWait, EInput::kRetry, kClearRetry | kRequeue | kFireStatus),
    Row(EState::kRetryWait, EInput::kPause, kClearRetry | kSetPaused | kFireStatus, 0, 1),
    Row(EState::kRetryWait, EInput::kRemove, kClearRetry | kRemoveTask | kDetach),
    Row(EState::kRetryWait, EInput::kRemoveComplete, kClearRetry | kRemoveTask | kDetach),
    Row(EState::kRetryWait, EInput::kSignOut, kClearRetry | kForget),

    Row(EState::kWaiting, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kStarting, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kRunning, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kNeedCode, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kPaused, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kFailed, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kUploaded, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kIdle, EInput::kSignOut, kFreeSlot | kForget),
    Row(EState::kOther, EInput::kSignOut, kFreeSlot | kForget),
};

using CTable = std::array<std::array<CUploadQueue::SRule, kInputs>, kStates>;

constexpr bool RowsAreUnique() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    for (std::size_t j = i + 1; j < std::size(kRows); ++j) {
      if (kRows[i].eState == kRows[j].eState && kRows[i].eInput == kRows[j].eInput) return false;
    }
  }
  return true;
}
static_assert(RowsAreUnique(), "one row per (state, input)");

}  // namespace

const CUploadQueue::SRule& CUploadQueue::_Rule(EState eState, EInput eInput) {
  static const CTable s_table = [] {
    CTable table;
    for (auto& cells : table) cells.fill(SRule{});
    for (const SRow& row : kRows) {
      SRule& rule =
          table[static_cast<std::size_t>(row.eState)][static_cast<std::size_t>(row.eInput)];
      rule.uActions = row.uActions;
      rule.nStatus = row.nStatus;
      rule.nPaused = row.nPaused;
      rule.pszErrorCode = row.pszErrorCode;
    }
    return table;
  }();
  return s_table[static_cast<std::size_t>(eState)][static_cast<std::size_t>(eInput)];
}

bool CUploadQueue::Applies(EState eState, EInput eInput) {
  return (_Rule(eState, eInput).uActions & kLogIgnored) == 0;
}

// ---------------------------------------------------------------------------------------------
// Life

CUploadQueue::~CUploadQueue() { Release(); }

void CUploadQueue::Init(IUploadModel* pModel, IUploadList* pFileList,
                        IUploadQueueCallback* pCallback) {
  m_rngJitter.seed(static_cast<std::uint32_t>(Platform::WallClockMillis()));
  m_spModel = pModel;
  m_spFileList = pFileList;
  m_pCallback = pCallback;
}

void CUploadQueue::Release() {
  m_mapRetrying.clear();
  m_mapSlots.clear();
  m_setWaiting.clear();
  m_mapTasks.clear();
  m_mapVids.clear();
  m_mapRecords.clear();
  m_spFileList = nullptr;
  m_spModel = nullptr;
  m_pCallback = nullptr;
}

void CUploadQueue::SetFileList(IUploadList* pFileList) { m_spFileList = pFileList; }

// ---------------------------------------------------------------------------------------------
// States

bool CUploadQueue::HoldsSlot(IUploadList* pItem) const {
  const auto it = m_mapRecords.find(pItem);
  return it != m_mapRecords.end() && m_mapSlots.count(it->second.nSeq) != 0;
}

EState CUploadQueue::StateOf(IUploadList* pItem) const {
  const INT s = GetInt(pItem, ItemAttr::kStatus);
  const bool bPaused = GetInt(pItem, ItemAttr::kPaused) != 0;
  if (s == UPLOAD_ITEM_FAILED) return EState::kFailed;
  if (s >= UPLOAD_ITEM_UPLOADED) return EState::kUploaded;
  const bool bQueueStatus = s == 0 || (s >= UPLOAD_ITEM_WAITING && s <= UPLOAD_ITEM_RUNNING_LAST);
  if (bPaused && bQueueStatus) return EState::kPaused;
  if (s == UPLOAD_ITEM_WAITING) {
    const auto it = m_mapRecords.find(pItem);
    if (it != m_mapRecords.end() && it->second.nRetryIn > 0) return EState::kRetryWait;
  }
  if (s == UPLOAD_ITEM_WAITING) return HoldsSlot(pItem) ? EState::kStarting : EState::kWaiting;
  if (s == UPLOAD_ITEM_NEED_VERIFY_CODE) return EState::kNeedCode;
  if (s > UPLOAD_ITEM_WAITING && s <= UPLOAD_ITEM_RUNNING_LAST) return EState::kRunning;
  if (s == 0) return EState::kIdle;
  return EState::kOther;
}

CUploadQueue::SRecord* CUploadQueue::_RecordOf(IUploadList* pItem) {
  const auto it = m_mapRecords.find(pItem);
  return it == m_mapRecords.end() ? nullptr : &it->second;
}

bool CUploadQueue::_IsInList(IUploadList* pItem) const {
  if (pItem == nullptr || !m_spFileList) return false;
  CComPtr<IDispatch> spParent;
  if (pItem->get_Parent(spParent.Receive()) != S_OK || !spParent) return false;
  return spParent.Get() == static_cast<IDispatch*>(m_spFileList.Get()) ||
         ComSameObject(spParent.Get(), m_spFileList.Get());
}

bool CUploadQueue::_IsStartable(IUploadList* pItem) const {
  const EState e = StateOf(pItem);
  return (e == EState::kWaiting || e == EState::kStarting) && _IsInList(pItem);
}

void CUploadQueue::Track(IUploadList* pItem) {
  if (pItem == nullptr || m_mapRecords.count(pItem) != 0) return;
  SRecord& record = m_mapRecords[pItem];
  record.nSeq = ++m_nNextSeq;
  record.spItem = pItem;
  m_setWaiting.emplace(record.nSeq, pItem);
  // Its video id, if any, is set after this.
  m_bVidsStale = true;
}

// ---------------------------------------------------------------------------------------------
// The table's interpreter

void CUploadQueue::_Apply(IUploadList* pItem, EInput eInput, BSTR bstrCode, LONG nEventId) {
  if (pItem == nullptr) return;
  // A handler of an event fired below may release the item's last other reference.
  CComPtr<IUploadList> spHold(pItem);
  Track(pItem);
  const EState eState = StateOf(pItem);
  const SRule& rule = _Rule(eState, eInput);
  const unsigned a = rule.uActions;
  if ((a & kLogIgnored) != 0) {
    LogToFile(OLESTR("upload[%s]: input %d ignored in state %d"), kIgnored,
              static_cast<int>(eInput), static_cast<int>(eState));
    return;
  }
  if ((a & kFreeSlot) != 0) _FreeSlot(pItem);
  if ((a & kClearRetry) != 0) _ClearRetry(pItem);
  if ((a & kSuspendTask) != 0) _SuspendTask(pItem);
  if ((a & kRemoveTask) != 0) _RemoveTask(pItem);
  if ((a & kSetStatus) != 0) SetInt(pItem, ItemAttr::kStatus, rule.nStatus);
  if ((a & kSetPaused) != 0) SetInt(pItem, ItemAttr::kPaused, rule.nPaused);
  if ((a & kCopyInfo) != 0) _CopyTaskInfo(pItem, nEventId);
  if ((a & kScheduleRetry) != 0) _ScheduleRetry(pItem, bstrCode);
  if ((a & kRequeue) != 0) _Requeue(pItem);
  if ((a & kForget) != 0) _Forget(pItem);
  if ((a & kDetach) != 0) _Detach(pItem);
  if ((a & kFail) != 0) {
    CComBSTR bstrRowCode(rule.pszErrorCode);
    _Fail(pItem, rule.pszErrorCode != nullptr ? static_cast<BSTR>(bstrRowCode) : bstrCode);
    return;
  }
  if ((a & kFinish) != 0) {
    _Finish(pItem);
    return;
  }
  _AfterRule(pItem, a);
}

void CUploadQueue::_AfterRule(IUploadList* pItem, unsigned a) {
  if ((a & (kSetStatus | kSetPaused | kRequeue | kDetach)) != 0 && m_pCallback != nullptr) {
    m_pCallback->OnQueueChanged();
  }
  if ((a & kFireStatus) != 0 && m_pCallback != nullptr) m_pCallback->OnQueueItemStatusChange(pItem);
  if ((a & kFireStart) != 0 && m_pCallback != nullptr) m_pCallback->OnQueueItemStart(pItem);
  if ((a & kLaunch) != 0) _Launch(pItem);
  if ((a & kStartNext) != 0) StartWaiting();
}

void CUploadQueue::_Forget(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) {
    m_setWaiting.erase({pRecord->nSeq, pItem});
    m_mapRecords.erase(pItem);
  }
}

void CUploadQueue::_Fail(IUploadList* pItem, BSTR bstrCode) {
  CComBSTR bstrStored(Platform::BstrView(bstrCode));
  SetText(pItem, ItemAttr::kErrorCode, bstrStored);
  SetInt(pItem, ItemAttr::kStatus, UPLOAD_ITEM_FAILED);
  if (m_pCallback == nullptr) return;
  m_pCallback->OnQueueChanged();
  m_pCallback->OnQueueItemFailed(pItem, bstrStored);
  StartWaiting();
}

void CUploadQueue::_Finish(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) pRecord->nAttempts = 0;
  const bool bEdited = GetInt(pItem, ItemAttr::kEditStatus) != 0;
  SetInt(pItem, ItemAttr::kStatus, bEdited ? UPLOAD_ITEM_IN_REVIEW : UPLOAD_ITEM_NOT_EDITED);
  SetInt(pItem, ItemAttr::kPaused, 0);
  if (m_pCallback == nullptr) return;
  m_pCallback->OnQueueChanged();
  m_pCallback->OnQueueItemFinish(pItem);
  StartWaiting();
  m_pCallback->OnQueueWantsStatusPoll();
}

void CUploadQueue::_Launch(IUploadList* pItem) {
  if (!m_spModel) return;
  if (m_pCallback != nullptr) m_pCallback->OnQueueItemLaunching(pItem);
  _TakeSlot(pItem);
  if (SRecord* pRecord = _RecordOf(pItem)) m_setWaiting.erase({pRecord->nSeq, pItem});
  const CComBSTR bstrPath = GetText(pItem, ItemAttr::kFilePath);
  LogToFile(OLESTR("upload[%s]:m_nCurrentUploadCount=%d,path=%s"), kAddTask, GetRunningCount(),
            bstrPath.View());
  LONG nTaskId = 0;
  if (FAILED(m_spModel->AddTask(bstrPath, &nTaskId)) || nTaskId <= 0) return;
  SetInt(pItem, ItemAttr::kTaskId, nTaskId);
  m_mapTasks[nTaskId] = pItem;
  const SUploadInfo info = SUploadInfo::FromItem(pItem);
  m_spModel->SetUploadTaskInfo(nTaskId, CComBSTR(info.strSha1), CComBSTR(info.strMd5),
                               CComBSTR(info.strVid), CComBSTR(info.strServerName),
                               info.nServerPort, CComBSTR(info.strCheckKey), CComBSTR(info.strFid));
  LONG nResult = 0;
  const HRESULT hr = m_spModel->StartTask(nTaskId, &nResult);
  // A model that holds no such task answers S_OK with 0: nothing started.
  if (SUCCEEDED(hr) && nResult != 0) _Apply(pItem, EInput::kModelStarted);
  if (m_pCallback != nullptr) m_pCallback->OnQueueReport(MANAGER_ACTION_TASK_STARTED);
}

bool CUploadQueue::Verify(IUploadList* pItem, BSTR bstrKey, BSTR bstrRandKey) {
  if (pItem == nullptr || !m_spModel) return false;
  const EState eState = StateOf(pItem);
  if ((_Rule(eState, EInput::kVerify).uActions & kAskVerify) == 0) {
    LogToFile(OLESTR("upload[%s]: input %d ignored in state %d"), kIgnored,
              static_cast<int>(EInput::kVerify), static_cast<int>(eState));
    return false;
  }
  LONG nResult = 0;
  const HRESULT hr = m_spModel->StartUploadWithVerification(GetInt(pItem, ItemAttr::kTaskId),
                                                            bstrKey, bstrRandKey, &nResult);
  if (FAILED(hr) || nResult == 0) return false;
  _Apply(pItem, EInput::kModelStarted);
  return true;
}

void CUploadQueue::_CopyTaskInfo(IUploadList* pItem, LONG nEventId) {
  if (!m_spModel) return;
  const LONG nTaskId = GetInt(pItem, ItemAttr::kTaskId);
  CComPtr<IDispatch> spDisp;
  m_spModel->GetUploadTaskInfo(nTaskId, spDisp.Receive());
  CComPtr<IUploadList> spInfo = ComQuery<IUploadList>(spDisp);
  if (!spInfo) return;
  const SUploadInfo info = SUploadInfo::FromItem(spInfo);
  if (nEventId == EVENT_UPLOAD_MD5_END) {
    info.ToItem(pItem, SUploadInfo::kMd5);
  } else if (nEventId == EVENT_UPLOAD_SHA_END) {
    info.ToItem(pItem, SUploadInfo::kSha1);
  } else {
    info.ToItem(pItem, SUploadInfo::kPlacement);
    NoteVid(pItem);
  }
  if (m_pCallback == nullptr) return;
  // What the task learned lets a later run go on without digesting or asking again.
  m_pCallback->OnQueueChanged();
  m_pCallback->OnQueueItemStatusChange(pItem);
}

void CUploadQueue::_TakeSlot(IUploadList* pItem) {
  Track(pItem);
  if (SRecord* pRecord = _RecordOf(pItem)) m_mapSlots.emplace(pRecord->nSeq, pItem);
}

void CUploadQueue::_FreeSlot(IUploadList* pItem) {
  SRecord* pRecord = _RecordOf(pItem);
  if (pRecord == nullptr || m_mapSlots.erase(pRecord->nSeq) == 0) return;
  LogToFile(OLESTR("upload[%s]:m_nCurrentUploadCount=%d"), kDecrement, GetRunningCount());
}

void CUploadQueue::_SuspendTask(IUploadList* pItem) {
  const LONG nTaskId = GetInt(pItem, ItemAttr::kTaskId);
  LogToFile(OLESTR("upload[%s]:准备暂停上传任务"), kSuspend);
  if (nTaskId <= 0 || !m_spModel) return;
  LONG nResult = 0;
  m_spModel->SuspendTask(nTaskId, &nResult);
  if (nResult == 0) LogToFile(OLESTR("upload[%s]:SuspendTask失败"), kSuspend);
}

void CUploadQueue::_RemoveTask(IUploadList* pItem) {
  const LONG nTaskId = GetInt(pItem, ItemAttr::kTaskId);
  if (nTaskId <= 0 || !m_spModel) return;
  LONG nResult = 0;
  m_spModel->RemoveTask(nTaskId, &nResult);
  m_mapTasks.erase(nTaskId);
  // What the model still sends for it is stale; the next start asks for a task anew.
  SetInt(pItem, ItemAttr::kTaskId, 0);
}

void CUploadQueue::DropTask(IUploadList* pItem) {
  if (pItem != nullptr) _RemoveTask(pItem);
}

void CUploadQueue::_Detach(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) {
    m_setWaiting.erase({pRecord->nSeq, pItem});
    m_mapRetrying.erase(pRecord->nSeq);
    const auto itVid = m_mapVids.find(pRecord->strVid);
    if (itVid != m_mapVids.end() && itVid->second == pItem) m_mapVids.erase(itVid);
  }
  const LONG nTaskId = GetInt(pItem, ItemAttr::kTaskId);
  const auto itTask = m_mapTasks.find(nTaskId);
  if (itTask != m_mapTasks.end() && itTask->second == pItem) m_mapTasks.erase(itTask);
  if (m_spFileList) m_spFileList->RemoveItem(pItem);
  m_mapRecords.erase(pItem);
}

void CUploadQueue::_Requeue(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) m_setWaiting.emplace(pRecord->nSeq, pItem);
}

// ---------------------------------------------------------------------------------------------
// Starting

void CUploadQueue::StartWaiting() {
  LogToFile(OLESTR("[info][%s]Enter！"), kStartWaiting);
  if (m_pCallback != nullptr && !m_pCallback->IsQueueOnline()) {
    LogToFile(OLESTR("[info][%s]离线！"), kStartWaiting);
    return;
  }
  // A start fires events whose handlers may free slots again: the outermost run goes on.
  if (m_nStartDepth > 0) return;
  ++m_nStartDepth;
  auto it = m_setWaiting.begin();
  while (GetRunningCount() < m_nLimit && it != m_setWaiting.end()) {
    IUploadList* pItem = it->second;
    if (!_IsStartable(pItem)) {
      it = m_setWaiting.erase(it);
      continue;
    }
    const std::uint64_t nSeq = it->first;
    _Apply(pItem, EInput::kLaunch);
    if (m_pCallback != nullptr) m_pCallback->OnQueueWantsStatusPoll();
    // The set may have changed under the callbacks: go on after the item just started.
    it = m_setWaiting.upper_bound({nSeq, pItem});
  }
  --m_nStartDepth;
}

void CUploadQueue::SetLimit(INT nLimit) {
  const bool bLower = nLimit < m_nLimit;
  m_nLimit = nLimit;
  if (!bLower) return;
  // The last slot holders in list order go back first.
  while (GetRunningCount() > m_nLimit && !m_mapSlots.empty()) {
    bool bPutBack = false;
    for (auto it = m_mapSlots.rbegin(); it != m_mapSlots.rend(); ++it) {
      CComPtr<IUploadList> spItem = it->second;
      const EInput eInput = EInput::kPutBack;
      if ((_Rule(StateOf(spItem), eInput).uActions & kFreeSlot) == 0) continue;
      _Apply(spItem, eInput);
      bPutBack = true;
      break;
    }
    if (!bPutBack) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CUploadQueue::_UserCommand(IUploadList* pItem, EInput eInput) {
  if (SRecord* pRecord = _RecordOf(pItem)) pRecord->nAttempts = 0;
  _Apply(pItem, eInput);
}

void CUploadQueue::Start(IUploadList* pItem) { _UserCommand(pItem, EInput::kStart); }
void CUploadQueue::Pause(IUploadList* pItem) { _UserCommand(pItem, EInput::kPause); }
void CUploadQueue::Retry(IUploadList* pItem) { _UserCommand(pItem, EInput::kRetry); }
void CUploadQueue::Remove(IUploadList* pItem) { _Apply(pItem, EInput::kRemove); }
void CUploadQueue::RemoveComplete(IUploadList* pItem) { _Apply(pItem, EInput::kRemoveComplete); }

void CUploadQueue::SignOut() {
  std::vector<CComPtr<IUploadList>> items;
  items.reserve(m_mapRecords.size());
  for (const auto& [pItem, record] : m_mapRecords) items.push_back(record.spItem);
  for (const CComPtr<IUploadList>& spItem : items) _Apply(spItem, EInput::kSignOut);
  if (m_spModel) m_spModel->RemoveAllTask();
  m_mapRetrying.clear();
  if (m_pCallback != nullptr) m_pCallback->OnQueueWantsRetryTicks(false);
  m_mapSlots.clear();
  m_setWaiting.clear();
  m_mapTasks.clear();
  m_mapVids.clear();
  m_mapRecords.clear();
}

// ---------------------------------------------------------------------------------------------
// The model's news

void CUploadQueue::OnModelEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1) {
  CComPtr<IUploadList> spItem = FindByTaskId(nTaskId);
  if (!spItem) return;
  switch (nEventId) {
    case EVENT_UPLOAD_START:
    case EVENT_UPLOAD_MD5_BEGIN:
    case EVENT_UPLOAD_SHA_BEGIN:
      _Apply(spItem, EInput::kDigestBegin);
      break;
    case EVENT_UPLOAD_REQUESTBEGIN:
      _Apply(spItem, EInput::kRequestBegin);
      break;
    case EVENT_UPLOAD_NEED_VERIFY_CODE:
      _Apply(spItem, EInput::kCodeDemanded);
      break;
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      _Apply(spItem, EInput::kTransferBegin);
      break;
    case EVENT_UPLOAD_MD5_END:
    case EVENT_UPLOAD_SHA_END:
    case EVENT_UPLOAD_REQUESTEND:
      _Apply(spItem, EInput::kTaskInfo, nullptr, nEventId);
      break;
    case EVENT_UPLOAD_TRANSFER_END:
      if (m_pCallback != nullptr) m_pCallback->OnQueueReport(MANAGER_ACTION_TRANSFER_END);
      _Apply(spItem, llParam1 != 0 ? EInput::kTransferEnd : EInput::kTransferShort);
      break;
    default:
      break;
  }
}

void CUploadQueue::OnModelError(LONG nTaskId, BSTR bstrErrorCode) {
  CComPtr<IUploadList> spItem = FindByTaskId(nTaskId);
  if (!spItem) return;
  EInput eInput = EInput::kError;
  const SRecord* pRecord = _RecordOf(spItem);
  if (m_nAutoRetry > 0 && pRecord != nullptr && pRecord->nAttempts < m_nAutoRetry &&
      IsTransientError(Platform::BstrView(bstrErrorCode)) &&
      CUploadQueue::Applies(StateOf(spItem), EInput::kTransientError)) {
    eInput = EInput::kTransientError;
  }
  _Apply(spItem, eInput, bstrErrorCode);
}

// ---------------------------------------------------------------------------------------------
// Trying again by itself

bool CUploadQueue::IsTransientError(Platform::WStringView code) {
  const std::size_t nDot = code.find(u'.');
  if (nDot == Platform::WStringView::npos || nDot == 0 || nDot + 1 >= code.size()) return false;
  long long llType = 0;
  long long llCode = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == nDot) continue;
    const OLECHAR ch = code[i];
    if (ch < u'0' || ch > u'9' || (i < nDot ? llType : llCode) > 100000000) return false;
    long long& llPart = i < nDot ? llType : llCode;
    llPart = llPart * 10 + (ch - u'0');
  }
  return llType == 1 && (llCode == 100002 || llCode == 100005 || llCode == 100006 ||
                         llCode == 100007 || llCode == 100008 || llCode == 100009);
}

INT CUploadQueue::RetryDelaySeconds(INT nAttempt) {
  constexpr INT kDelays[] = {1, 3, 5, 10, 20};
  constexpr INT kLater = 60;
  if (nAttempt < 1) return kDelays[0];
  const auto nIndex = static_cast<std::size_t>(nAttempt - 1);
  return nIndex < std::size(kDelays) ? kDelays[nIndex] : kLater;
}

void CUploadQueue::_ScheduleRetry(IUploadList* pItem, BSTR bstrCode) {
  SRecord* pRecord = _RecordOf(pItem);
  if (pRecord == nullptr) return;
  ++pRecord->nAttempts;
  const INT nBase = RetryDelaySeconds(pRecord->nAttempts);
  // Uploads cut off together must not all come back in the same second.
  const INT nJitter = std::uniform_int_distribution<INT>(0, nBase / 4)(m_rngJitter);
  pRecord->nRetryIn = nBase + nJitter;
  m_mapRetrying[pRecord->nSeq] = pItem;
  SetInt(pItem, QueueAttr::kRetryAttempt, pRecord->nAttempts);
  SetInt(pItem, QueueAttr::kRetryInSeconds, pRecord->nRetryIn);
  SetText(pItem, QueueAttr::kRetryError, CComBSTR(Platform::BstrView(bstrCode)));
  LogToFile(OLESTR("upload[%s]: attempt %d in %d s after %s"), OLESTR("CUploadQueue::Retry"),
            pRecord->nAttempts, pRecord->nRetryIn, Platform::BstrView(bstrCode));
  if (m_pCallback != nullptr) m_pCallback->OnQueueWantsRetryTicks(true);
}

void CUploadQueue::_ClearRetry(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) {
    pRecord->nRetryIn = 0;
    m_mapRetrying.erase(pRecord->nSeq);
  }
  SetInt(pItem, QueueAttr::kRetryAttempt, 0);
  SetInt(pItem, QueueAttr::kRetryInSeconds, 0);
  SetText(pItem, QueueAttr::kRetryError, nullptr);
  if (m_mapRetrying.empty() && m_pCallback != nullptr) m_pCallback->OnQueueWantsRetryTicks(false);
}

void CUploadQueue::OnRetryTick() {
  std::vector<CComPtr<IUploadList>> due;
  std::vector<CComPtr<IUploadList>> ended;
  for (const auto& [nSeq, spItem] : m_mapRetrying) {
    SRecord* pRecord = _RecordOf(spItem);
    if (pRecord == nullptr) continue;
    // The status poll may end a wait: the service can hold the whole file although the reply
    // to its last block never came. Nothing is left to try then.
    if (StateOf(spItem) != EState::kRetryWait) {
      ended.push_back(spItem);
    } else if (--pRecord->nRetryIn <= 0) {
      pRecord->nRetryIn = 1;  // still waiting until its row runs
      due.push_back(spItem);
    } else {
      SetInt(spItem, QueueAttr::kRetryInSeconds, pRecord->nRetryIn);
    }
  }
  for (const CComPtr<IUploadList>& spItem : ended) _ClearRetry(spItem);
  for (const CComPtr<IUploadList>& spItem : due) {
    // A handler of an earlier one may have removed it.
    if (_RecordOf(spItem) != nullptr) _Apply(spItem, EInput::kRetryDue);
  }
  if (!due.empty()) StartWaiting();
}

void CUploadQueue::RetryNow() {
  std::vector<CComPtr<IUploadList>> waiting;
  waiting.reserve(m_mapRetrying.size());
  for (const auto& [nSeq, spItem] : m_mapRetrying) waiting.push_back(spItem);
  for (const CComPtr<IUploadList>& spItem : waiting) {
    if (_RecordOf(spItem) != nullptr) _Apply(spItem, EInput::kRetryDue);
  }
  if (!waiting.empty()) StartWaiting();
}

// ---------------------------------------------------------------------------------------------
// Lookups

CComPtr<IUploadList> CUploadQueue::FindByTaskId(LONG nTaskId) {
  if (nTaskId <= 0) return nullptr;
  const auto it = m_mapTasks.find(nTaskId);
  if (it != m_mapTasks.end()) {
    // Only a tracked item is alive for sure (its record holds it); an earlier task of an item
    // that has left may still be named here.
    const SRecord* pRecord = _RecordOf(it->second);
    if (pRecord != nullptr && _IsInList(it->second) &&
        GetInt(it->second, ItemAttr::kTaskId) == nTaskId) {
      return pRecord->spItem;
    }
    m_mapTasks.erase(it);
  }
  // Task ids come only from the queue's own starts: one it does not know is stale.
  return nullptr;
}

void CUploadQueue::_IndexVid(SRecord& record) {
  const CComBSTR bstrVid = GetText(record.spItem, ItemAttr::kVid);
  const Platform::WString strVid = bstrVid.Str();
  if (strVid == record.strVid && (strVid.empty() || m_mapVids.count(strVid) != 0)) return;
  const auto itOld = m_mapVids.find(record.strVid);
  if (itOld != m_mapVids.end() && itOld->second == record.spItem.Get()) m_mapVids.erase(itOld);
  record.strVid = strVid;
  // The first item of a video id in list order is the one a lookup gives.
  if (!strVid.empty()) {
    const auto [itNew, bInserted] = m_mapVids.emplace(strVid, record.spItem.Get());
    if (!bInserted && _RecordOf(itNew->second) != nullptr &&
        _RecordOf(itNew->second)->nSeq > record.nSeq) {
      itNew->second = record.spItem.Get();
    }
  }
}

void CUploadQueue::NoteVid(IUploadList* pItem) {
  if (SRecord* pRecord = _RecordOf(pItem)) _IndexVid(*pRecord);
}

CComPtr<IUploadList> CUploadQueue::_LookUpVid(const Platform::WString& strVid) {
  const auto it = m_mapVids.find(strVid);
  if (it == m_mapVids.end()) return nullptr;
  SRecord* pRecord = _RecordOf(it->second);
  if (pRecord != nullptr && _IsInList(it->second) &&
      GetText(it->second, ItemAttr::kVid).View() == Platform::WStringView(strVid)) {
    return pRecord->spItem;
  }
  m_mapVids.erase(it);
  return nullptr;
}

CComPtr<IUploadList> CUploadQueue::FindByVid(Platform::WStringView vid) {
  if (vid.empty()) return nullptr;
  const Platform::WString strVid(vid);
  if (CComPtr<IUploadList> spItem = _LookUpVid(strVid)) return spItem;
  // Video ids are also set outside the queue (a loaded list, the client): a miss reads them all
  // again, once per change that may have brought new ones.
  if (!m_bVidsStale) return nullptr;
  m_bVidsStale = false;
  m_mapVids.clear();
  std::vector<SRecord*> records;
  records.reserve(m_mapRecords.size());
  for (auto& [pItem, record] : m_mapRecords) {
    record.strVid.clear();
    records.push_back(&record);
  }
  // The first item of a video id in list order is the one a lookup gives.
  std::sort(records.begin(), records.end(),
            [](const SRecord* a, const SRecord* b) { return a->nSeq < b->nSeq; });
  for (SRecord* pRecord : records) _IndexVid(*pRecord);
  return _LookUpVid(strVid);
}

void CUploadQueue::MarkVidsStale() { m_bVidsStale = true; }
