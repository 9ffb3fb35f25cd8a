/*
 * Drives one run of uploads through the list manager and ends when each file is finished, nothing
 * more can start or the caller interrupts. Run pairs every file with its list item, starts the
 * items and then handles messages. Events from the manager and the upload model change a file's
 * phase, while a timer samples bytes and speed for the view. The files, their items and the lookup
 * maps share one index and are valid only between the start of Run and _EndRun. Failures and code
 * questions are posted to the runner's own window, so that they are handled after the event that
 * caused them.
 */
#include "tools/tarvex-upload/ManagerRunner.h"

#include "tools/tarvex-upload/CommandText.h"
#include "tools/tarvex-upload/RunnerSteps.h"
#include "tools/tarvex-upload/VideoPages.h"

#include <algorithm>
#include <utility>

#include "manager/IUploadListManagerEvents.h"
#include "manager/UploadQueue.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "upload/UploadErrors.h"

namespace TarvexTool {

namespace {

constexpr UINT_PTR kTickTimer = 1;
// Used both as the timer's period and as the time span in MeasuredSpeed, so the two stay in step
// when it is changed.
constexpr UINT kTickMs = 100;
// How long a task whose upload the service already holds may take to end (and free its slot).
constexpr double kSlotReleaseSeconds = 10.0;
// Steps taken out of event handlers: a failure waits for the model's message, which its sinks
// hear after the manager's; a code is asked for outside the manager's firing.
constexpr UINT kMsgFailure = 0x0401;
// Both messages carry the file's index in wParam. They may still be in the queue when the run is
// over, so their handlers check that a run is going on and that the index is in range.
constexpr UINT kMsgAskCode = 0x0402;

constexpr const OLECHAR* kTaskIdAttr = OLESTR("UploadTaskId");

// The manager's event names by dispid (those with an upload item or about the upload list).
const char* ManagerEventName(DISPID dispid) {
  switch (dispid) {
    case MANAGER_EVENT_UPLOAD_FILE_START:
      return "OnUploadFileStart";
    case MANAGER_EVENT_UPLOAD_FILE_FINISH:
      return "OnUploadFileFinish";
    case MANAGER_EVENT_UPLOAD_FILE_ERROR:
      return "OnUploadFileError";
    case MANAGER_EVENT_UPLOAD_FILE_DELETE:
      return "OnUploadFileDelete";
    case MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE:
      return "OnUploadFileStatusChange";
    case MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE:
      return "OnUploadFileCheckChange";
    case MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST:
      return "OnUpdateUploadFileList";
    default:
      return "";
  }
}

// Measured here where the engine has no speed of its own (digests; a transfer's first samples),
// smoothed like the engine's: |llOld| to |llNew| in one tick.
std::int64_t MeasuredSpeed(std::int64_t llSpeed, std::int64_t llOld, std::int64_t llNew) {
  // The first sample has nothing to be compared with: a resumed upload that jumps from 0 to the
  // bytes already held would show an absurd speed. A tick without progress keeps the old value.
  if (llNew <= llOld || llOld <= 0) return llSpeed;
  // From 1000000 to 1200000 bytes in a tick of 0.1 s is 2000000 bytes per second. With an earlier
  // speed of 1000000 the result is 0.7 * 1000000 + 0.3 * 2000000 = 1300000.
  const double dInstant = static_cast<double>(llNew - llOld) / (kTickMs / 1000.0);
  return static_cast<std::int64_t>(
      llSpeed == 0 ? dInstant : 0.7 * static_cast<double>(llSpeed) + 0.3 * dInstant);
}

CComBSTR Attribute(IUploadList* pItem, const OLECHAR* pszName) {
  CComBSTR bstrValue;
  if (pItem != nullptr) pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  return bstrValue;
}

// A null item or a missing attribute reads as 0, so _Stalled can ask about a file that has no
// item.
int IntAttribute(IUploadList* pItem, const OLECHAR* pszName) {
  INT nValue = 0;
  if (pItem != nullptr) pItem->GetAttributeInt(CComBSTR(pszName), &nValue, 0);
  return nValue;
}

}  // namespace

std::string UploadErrorText(const std::string& strCode) {
  const std::size_t nDot = strCode.find('.');
  // Both sides of the point need at least one digit.
  if (nDot == std::string::npos || nDot == 0 || nDot + 1 >= strCode.size()) return {};
  int nType = 0;
  int nCode = 0;
  for (std::size_t i = 0; i < strCode.size(); ++i) {
    if (i == nDot) continue;
    const char c = strCode[i];
    // The bound is tested before the next digit is added: a part of at most 100000000 grows to
    // 1000000009 at most, which still fits an int. A second point fails the digit test.
    if (c < '0' || c > '9' || (i < nDot ? nType : nCode) > 100'000'000) return {};
    int& nPart = i < nDot ? nType : nCode;
    nPart = nPart * 10 + (c - '0');
  }
  return Platform::Utf16ToUtf8(GetUploadErrorMessage(nType, nCode, nullptr));
}

const char* ItemStatusName(int nStatus) {
  switch (nStatus) {
    case UPLOAD_ITEM_FAILED:
      return "failed";
    case UPLOAD_ITEM_WAITING:
      return "waiting";
    case UPLOAD_ITEM_STARTED:
      return "starting";
    case UPLOAD_ITEM_NEED_VERIFY_CODE:
      return "waiting for a code";
    case UPLOAD_ITEM_DIGESTING:
      return "digesting";
    case UPLOAD_ITEM_REQUESTING:
      return "asking for upload info";
    case UPLOAD_ITEM_TRANSFERRING:
      return "transferring";
    case UPLOAD_ITEM_UPLOADED:
      return "uploaded";
    case UPLOAD_ITEM_IN_REVIEW:
      return "uploaded, published";
    case UPLOAD_ITEM_NOT_EDITED:
      return "uploaded, not edited";
    case UPLOAD_ITEM_SERVICE_ERROR:
      return "refused by the service";
    default:
      break;
  }
  // Statuses without a name above are judged by where they lie between the named ones, so the
  // numeric order of the UPLOAD_ITEM constants matters here and in IsUnfinishedStatus.
  if (nStatus > UPLOAD_ITEM_WAITING && nStatus < UPLOAD_ITEM_UPLOADED) return "unfinished";
  if (nStatus > UPLOAD_ITEM_UPLOADED) return "uploaded";
  return "unknown";
}

bool IsUnfinishedStatus(int nStatus) {
  // 0 is also what _Status gives when it could read nothing. Counting it as unfinished keeps
  // _ItemsOfFiles from removing such an item from the list.
  return nStatus == 0 || (nStatus >= UPLOAD_ITEM_WAITING && nStatus < UPLOAD_ITEM_UPLOADED);
}

// ---------------------------------------------------------------------------------------------
// Sinks

class CManagerRunner::CManagerSink final
    : public IDispEventSimpleImpl<1, CManagerSink, &DIID__IUploadListManagerEvents> {
 public:
  explicit CManagerSink(CManagerRunner* pRunner) : m_pRunner(pRunner) {}

  // The types of an entry must match the parameters of its handler, because the event's arguments
  // are handed over by them. Events listed without a type carry no item and go on with a null one.
  BEGIN_SINK_MAP(CManagerSink)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_START, OnUploadFileStart, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_FINISH, OnUploadFileFinish, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_ERROR, OnUploadFileError, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_DELETE, OnUploadFileDelete)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE, OnUploadFileStatusChange, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE, OnUploadFileCheckChange)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST, OnUpdateUploadFileList)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadFileStart(IDispatch* pItem) {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_START, pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileFinish(IDispatch* pItem) {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_FINISH, pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileError(IDispatch* pItem) {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_ERROR, pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileDelete() {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_DELETE, nullptr);
  }
  void STDMETHODCALLTYPE OnUploadFileStatusChange(IDispatch* pItem) {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE, pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileCheckChange() {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE, nullptr);
  }
  void STDMETHODCALLTYPE OnUpdateUploadFileList() {
    m_pRunner->OnManagerEvent(MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST, nullptr);
  }

 private:
  // Not owned: the runner owns the sink and disconnects it before either goes away.
  CManagerRunner* m_pRunner;
};

// Hears the upload model, which names uploads by task id and not by list item; the runner finds
// the file through _IndexOfTask.
class CManagerRunner::CModelSink final
    : public IDispEventSimpleImpl<2, CModelSink, &DIID__ITarvexUploadEvents> {
 public:
  explicit CModelSink(CManagerRunner* pRunner) : m_pRunner(pRunner) {}

  BEGIN_SINK_MAP(CModelSink)
  SINK_ENTRY_INFO(DISPID_ONUPLOADEVENT, OnUploadEvent, VT_I4, VT_I4, VT_I8, VT_I8)
  SINK_ENTRY_INFO(DISPID_ONUPLOADERROR, OnUploadError, VT_I4, VT_BSTR, VT_BSTR)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1,
                                       LONGLONG llParam2) {
    m_pRunner->OnModelEvent(nTaskId, nEventId, llParam1, llParam2);
  }
  void STDMETHODCALLTYPE OnUploadError(LONG nTaskId, BSTR bstrCode, BSTR bstrMessage) {
    m_pRunner->OnModelError(nTaskId, bstrCode, bstrMessage);
  }

 private:
  CManagerRunner* m_pRunner;
};

// ---------------------------------------------------------------------------------------------

CManagerRunner::CManagerRunner(IUploadListManger* pManager, IUploadModel* pModel,
                               CProgressView* pView, SSettings settings)
    : m_pManagerSink(std::make_unique<CManagerSink>(this)),
      m_pModelSink(std::make_unique<CModelSink>(this)),
      m_pManager(pManager),
      m_pModel(pModel),
      m_pView(pView),
      m_settings(std::move(settings)),
      m_window(this),
      m_llStartMicros(Platform::MonotonicMicros()) {}

// _EndRun has already disconnected the sinks of a run that came to its end. Doing it again here
// covers one that did not, so that no event reaches a runner that is gone.
CManagerRunner::~CManagerRunner() {
  m_pManagerSink->DispEventUnadvise();
  m_pModelSink->DispEventUnadvise();
}

// Seconds since the runner was made, from a clock that does not jump with the time of day. The
// times kept in the files and m_dSlotFreedBy are on this scale, where a negative value means not
// yet.
double CManagerRunner::Now() const {
  return static_cast<double>(Platform::MonotonicMicros() - m_llStartMicros) / 1e6;
}

// Asks the manager for its list on every call, so the result is a snapshot that later additions
// and removals do not change.
std::vector<CComPtr<IUploadList>> CManagerRunner::_Items() {
  CComPtr<IDispatch> spDisp;
  m_pManager->GetUploadFileList(spDisp.Receive());
  return ChildItems(spDisp);
}

int CManagerRunner::_Status(IUploadList* pItem) {
  INT nStatus = 0;
  if (pItem != nullptr) m_pManager->GetUploadFileStatus(pItem, &nStatus);
  return nStatus;
}

std::vector<SQueueEntry> CManagerRunner::Queue() {
  std::vector<SQueueEntry> entries;
  for (const CComPtr<IUploadList>& spItem : _Items()) {
    SQueueEntry entry;
    CComBSTR bstrPath;
    m_pManager->GetUploadFilePath(spItem, bstrPath.Receive());
    entry.strPath = Utf8Of(bstrPath);
    entry.nStatus = _Status(spItem);
    // Taken from the disk now, not from the list: it can differ from the size the upload began
    // with.
    entry.llSize = Platform::FileSize(bstrPath.View());
    entry.strVid = Utf8Of(Attribute(spItem, OLESTR("Vid")));
    entry.strErrorCode = Utf8Of(Attribute(spItem, OLESTR("UploadFileErrorCode")));
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// The list keys its items by the path's UTF-8 form, as its file keeps them: a name that is not
// UTF-8 comes back from the file with U+FFFD and is still the same item.
std::string ItemKey(const std::string& strPathBytes) {
  return Platform::Utf16ToUtf8(Platform::PathBytesToUtf16(strPathBytes));
}

IUnknown* Identity(IUnknown* pUnknown) {
  // COM gives one IUnknown pointer per object whichever interface is asked, so an item from the
  // list and the same item in an event compare equal.
  CComPtr<IUnknown> spIdentity = ComQuery<IUnknown>(pUnknown);
  // Only compared, never called: the list holds the object while the run does.
  return spIdentity.Get();
}

}  // namespace

std::unordered_map<std::string, CComPtr<IUploadList>> CManagerRunner::_ItemsByKey() {
  std::unordered_map<std::string, CComPtr<IUploadList>> items;
  for (CComPtr<IUploadList>& spItem : _Items()) {
    CComBSTR bstrPath;
    m_pManager->GetUploadFilePath(spItem, bstrPath.Receive());
    // If two items have the same key, emplace keeps the first and drops the other.
    items.emplace(Platform::Utf16ToUtf8(bstrPath.View()), std::move(spItem));
  }
  return items;
}

// Walks the list once for each call; for many files _ItemsByKey needs only one walk for all of
// them.
CComPtr<IUploadList> CManagerRunner::ItemOf(const std::string& strPath) {
  const std::string strKey = ItemKey(strPath);
  for (CComPtr<IUploadList>& spItem : _Items()) {
    CComBSTR bstrPath;
    m_pManager->GetUploadFilePath(spItem, bstrPath.Receive());
    if (Platform::Utf16ToUtf8(bstrPath.View()) == strKey) return std::move(spItem);
  }
  return nullptr;
}

// Files the run knows an item of are found by it from then on, not by their path.
void CManagerRunner::_NoteItem(std::size_t nIndex) {
  IUnknown* pIdentity = Identity(m_vecItems[nIndex].Get());
  if (pIdentity == nullptr) return;
  m_mapIndexOfItem.emplace(pIdentity, nIndex);
  // The path entry is dropped only if it leads to this index. When a path was given twice, the
  // entry belongs to the first file and must outlive the second one's item.
  const auto it = m_mapIndexOfPath.find(Platform::PathBytesToUtf16((*m_pFiles)[nIndex].strPath));
  if (it != m_mapIndexOfPath.end() && it->second == nIndex) m_mapIndexOfPath.erase(it);
}

void CManagerRunner::_NoteTask(std::size_t nIndex, LONG nTaskId) {
  if (nTaskId > 0) m_mapIndexOfTask[nTaskId] = nIndex;
}

std::optional<std::size_t> CManagerRunner::_IndexOf(IUploadList* pItem) {
  if (m_pFiles == nullptr || pItem == nullptr) return std::nullopt;
  // The identity is tried first because it is exact and spares a call for the path.
  if (const auto it = m_mapIndexOfItem.find(Identity(pItem)); it != m_mapIndexOfItem.end()) {
    return it->second;
  }
  // An item the manager made inside AddUploadFile: known by its path until then.
  CComBSTR bstrPath;
  m_pManager->GetUploadFilePath(pItem, bstrPath.Receive());
  const auto it = m_mapIndexOfPath.find(Platform::WString(bstrPath.View()));
  // A file that has its item already is not given another: a second item with the same path is
  // treated as foreign to the run.
  if (it == m_mapIndexOfPath.end() || m_vecItems[it->second]) return std::nullopt;
  const std::size_t nIndex = it->second;
  // From here the run holds a reference to the item, which also keeps the raw identity pointer in
  // the map valid.
  m_vecItems[nIndex] = pItem;
  _NoteItem(nIndex);
  return nIndex;
}

std::optional<std::size_t> CManagerRunner::_IndexOfTask(LONG nTaskId) {
  if (m_pFiles == nullptr || nTaskId <= 0) return std::nullopt;
  const CComBSTR bstrTaskId(kTaskIdAttr);
  auto taskOf = [&](std::size_t nIndex) {
    INT nItemTask = 0;
    if (m_vecItems[nIndex]) m_vecItems[nIndex]->GetAttributeInt(bstrTaskId, &nItemTask, 0);
    return static_cast<LONG>(nItemTask);
  };
  // A retry gives the item a new task: the old id no longer names it.
  if (const auto it = m_mapIndexOfTask.find(nTaskId); it != m_mapIndexOfTask.end()) {
    // The map can be out of date, so the item itself is asked whether it still has this task. If
    // not, the entry goes and the search continues below.
    if (taskOf(it->second) == nTaskId) return it->second;
    m_mapIndexOfTask.erase(it);
  }
  // The manager names an item's task before the task's first event, and the run hears of it
  // from the manager's start; the walk is for a task the run has not heard of, once per task.
  if (m_setForeignTasks.count(nTaskId) != 0) return std::nullopt;
  for (std::size_t i = 0; i < m_vecItems.size(); ++i) {
    if (taskOf(i) == nTaskId) {
      _NoteTask(i, nTaskId);
      return i;
    }
  }
  // Remembered so that the frequent events of other uploads do not walk all files each time. The
  // map is consulted before this set, so a task that _NoteTask records later is found all the
  // same.
  m_setForeignTasks.insert(nTaskId);
  return std::nullopt;
}

void CManagerRunner::_SetPhase(SFileProgress& file, EPhase phase) {
  const EPhase before = file.phase;
  MoveToPhase(*m_pView, file, phase, Now());
  // The counts follow the phase the file really has after MoveToPhase, not the one asked for, so a
  // move that was not made changes nothing.
  if (file.phase == before) return;
  m_nWaiting -= before == EPhase::kWaiting ? 1 : 0;
  m_nWaiting += file.phase == EPhase::kWaiting ? 1 : 0;
  // This count only goes up, so it stays right only as long as a finished file is not moved on to
  // another phase. _AllFinished and _Stalled rely on it.
  m_nFinished += IsFinished(file.phase) ? 1 : 0;
}

// Ends a file for a reason found by the runner itself. The first end counts, and a message already
// there, for instance from the model, is kept because it is closer to the cause.
void CManagerRunner::_Fail(std::size_t nIndex, const std::string& strMessage) {
  SFileProgress& file = (*m_pFiles)[nIndex];
  if (IsFinished(file.phase)) return;
  if (file.strErrorMessage.empty()) file.strErrorMessage = strMessage;
  _SetPhase(file, EPhase::kFailed);
}

// What the manager's item says of the file now, as its phase.
void CManagerRunner::_TakeStatus(std::size_t nIndex) {
  SFileProgress& file = (*m_pFiles)[nIndex];
  IUploadList* pItem = m_vecItems[nIndex].Get();
  INT nTaskId = 0;
  // The item is used without a null check: callers come here only for files whose entry in
  // m_vecItems is set.
  pItem->GetAttributeInt(CComBSTR(kTaskIdAttr), &nTaskId, 0);
  if (nTaskId > 0) {
    file.nTaskId = nTaskId;
    _NoteTask(nIndex, nTaskId);
  }
  const int nStatus = _Status(pItem);
  switch (nStatus) {
    case UPLOAD_ITEM_WAITING: {
      // The retry details are stored before the phase changes, because the view is handed the file
      // during that change.
      file.nRetryAttempt = IntAttribute(pItem, QueueAttr::kRetryAttempt);
      file.nRetryInSeconds = IntAttribute(pItem, QueueAttr::kRetryInSeconds);
      file.strRetryError = Utf8Of(Attribute(pItem, QueueAttr::kRetryError));
      _SetPhase(file, EPhase::kWaiting);
      break;
    }
    case UPLOAD_ITEM_STARTED:
      // The model's start event may have set the time already; whichever comes first is kept.
      if (file.dStarted < 0) file.dStarted = Now();
      _SetPhase(file, EPhase::kDigesting);
      break;
    case UPLOAD_ITEM_DIGESTING:
      _SetPhase(file, EPhase::kDigesting);
      break;
    case UPLOAD_ITEM_REQUESTING:
      _SetPhase(file, EPhase::kAsking);
      break;
    case UPLOAD_ITEM_NEED_VERIFY_CODE:
      // The phase test makes repeated status events of one demand post a single question. Once an
      // answer has moved the file on to kAsking, a new demand posts the next one.
      if (file.phase != EPhase::kWaitingCode && !m_bStopping) {
        _SetPhase(file, EPhase::kWaitingCode);
        Platform::PostWindowMessage(m_window.Handle(), kMsgAskCode, nIndex, 0);
      }
      break;
    case UPLOAD_ITEM_TRANSFERRING:
      file.strVid = Utf8Of(Attribute(pItem, OLESTR("Vid")));
      _SetPhase(file, EPhase::kTransferring);
      break;
    default:
      // The service's status can say a file arrived whole while its upload waited to be tried
      // again (the reply to its last block was lost): no finish event comes then.
      if (nStatus >= UPLOAD_ITEM_UPLOADED && !IsFinished(file.phase)) {
        // A task still running keeps its slot until its end event: the next waiting file
        // starts only then, so nothing counts as stalled until that had time to come.
        if (file.phase != EPhase::kWaiting) m_dSlotFreedBy = Now() + kSlotReleaseSeconds;
        _TakeUploaded(nIndex);
      }
      break;
  }
}

void CManagerRunner::_TakeUploaded(std::size_t nIndex) {
  SFileProgress& file = (*m_pFiles)[nIndex];
  // The last timer sample may be a tick behind, so the full size is set before the verdict and the
  // final display.
  file.llUploaded = file.llSize;
  file.strVid = Utf8Of(Attribute(m_vecItems[nIndex].Get(), OLESTR("Vid")));
  _CheckVerdict(nIndex);
}

void CManagerRunner::OnManagerEvent(DISPID dispid, IDispatch* pDisp) {
  CComPtr<IUploadList> spItem = ComQuery<IUploadList>(pDisp);
  const std::optional<std::size_t> index = _IndexOf(spItem);
  // Stands in for a file when the event belongs to no file of the run, so that the view still
  // hears of it, with the path as the only detail.
  SFileProgress none;
  SFileProgress& file = index ? (*m_pFiles)[*index] : none;
  const int nStatus = _Status(spItem);
  if (spItem && !index) {
    CComBSTR bstrPath;
    m_pManager->GetUploadFilePath(spItem, bstrPath.Receive());
    none.strShownPath = Platform::Utf16ToUtf8(bstrPath.View());
  }
  // The view is told before the run acts on the event, and also while stopping. A status of -1
  // marks an event that came without an item.
  m_pView->OnManagerEvent(file, ManagerEventName(dispid), dispid, spItem ? nStatus : -1, Now());
  // While stopping, phases are left to _EndRun; a late event must not turn a stopped file into a
  // failed or finished one.
  if (!index || m_bStopping) return;
  switch (dispid) {
    case MANAGER_EVENT_UPLOAD_FILE_START:  // started, or transferring
    case MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE:
      _TakeStatus(*index);
      break;
    case MANAGER_EVENT_UPLOAD_FILE_FINISH:  // uploaded
      _TakeUploaded(*index);
      break;
    case MANAGER_EVENT_UPLOAD_FILE_ERROR:
      // The flag lets several error events of one failure post one message only. _FinishFailure
      // clears it.
      if (!IsFinished(file.phase) && !m_vecFailurePending[*index]) {
        m_vecFailurePending[*index] = true;
        // A provisional value: if the model reports its own code and message before the posted
        // step is handled, OnModelError replaces it.
        file.strErrorCode = Utf8Of(Attribute(spItem, OLESTR("UploadFileErrorCode")));
        Platform::PostWindowMessage(m_window.Handle(), kMsgFailure, *index, 0);
      }
      break;
    default:
      break;
  }
}

void CManagerRunner::_FinishFailure(std::size_t nIndex) {
  SFileProgress& file = (*m_pFiles)[nIndex];
  m_vecFailurePending[nIndex] = false;
  // Something else may have ended the file between the posting and now; the first outcome stands.
  if (IsFinished(file.phase)) return;
  // With no message from the model, the engine's text for the code is used; it stays empty when
  // the code is not of the form "type.code".
  if (file.strErrorMessage.empty()) file.strErrorMessage = UploadErrorText(file.strErrorCode);
  m_pView->OnError(file, Now());
  _SetPhase(file, EPhase::kFailed);
}

void CManagerRunner::OnModelEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1,
                                  LONGLONG llParam2) {
  const std::optional<std::size_t> index = _IndexOfTask(nTaskId);
  if (!index) return;
  SFileProgress& file = (*m_pFiles)[*index];
  file.nTaskId = nTaskId;
  const double dNow = Now();
  switch (nEventId) {
    case EVENT_UPLOAD_START:
      if (file.dStarted < 0) file.dStarted = dNow;
      break;
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      // A transfer can begin more than once for a file, so the end time and the sampling of an
      // earlier one are reset.
      file.dTransferBegin = dNow;
      file.dTransferEnd = -1;
      file.dTransferSampled = -1;
      break;
    case EVENT_UPLOAD_TRANSFER_END:
      file.dTransferEnd = dNow;
      // 1 means that the whole file arrived. Otherwise a general message is noted, which a later
      // report through OnModelError overwrites with the exact one.
      if (llParam1 == 1) {
        file.llUploaded = file.llSize;
      } else if (file.strErrorMessage.empty() && !m_bStopping) {
        file.strErrorMessage = "the transfer ended before the whole file arrived";
      }
      break;
    default:
      break;
  }
  m_pView->OnEvent(file, nEventId, llParam1, llParam2, dNow);
}

// Only records the code and the message and leaves the phase alone. The failure itself is
// completed by _FinishFailure, which the manager's error event has posted or will post.
void CManagerRunner::OnModelError(LONG nTaskId, BSTR bstrCode, BSTR bstrMessage) {
  const std::optional<std::size_t> index = _IndexOfTask(nTaskId);
  if (!index) return;
  SFileProgress& file = (*m_pFiles)[*index];
  if (IsFinished(file.phase)) return;
  file.strErrorCode = Utf8Of(bstrCode);
  file.strErrorMessage = Utf8Of(bstrMessage);
}

// Arriving whole is not yet success: the file is done only when TakeVerdict finds no problem, and
// otherwise fails with the problem as its message.
void CManagerRunner::_CheckVerdict(std::size_t nIndex) {
  SFileProgress& file = (*m_pFiles)[nIndex];
  if (const std::string strProblem = TakeVerdict(m_settings.verdictOf, file); !strProblem.empty()) {
    _Fail(nIndex, strProblem);
    return;
  }
  _SetPhase(file, EPhase::kDone);
}

void CManagerRunner::_AskCode(std::size_t nIndex) {
  if (m_pFiles == nullptr || nIndex >= m_pFiles->size() || m_bStopping) return;
  SFileProgress& file = (*m_pFiles)[nIndex];
  // The question was posted earlier; the file may have failed or moved on since, and then no code
  // is wanted.
  if (file.phase != EPhase::kWaitingCode) return;
  // Attempts count from 1 for each file and are reset only by the next run.
  const std::size_t nAttempt = ++m_vecCodeAttempts[nIndex];
  std::string strFailure;
  const std::optional<SVerificationAnswer> answer = AnswerVerification(
      m_settings.strCode, m_settings.askCode, *m_pView, file, nAttempt, &strFailure);
  if (!answer) {
    _Fail(nIndex, strFailure);
    // The item keeps waiting for a code in the queue; it must not hold its slot for good.
    m_pManager->SwitchUploadFileStatus(m_vecItems[nIndex], 0);
    return;
  }
  // Changed before the call, since the manager can fire events inside it: with the file still in
  // kWaitingCode, _TakeStatus would ignore a new demand for a code and the file would wait
  // forever.
  _SetPhase(file, EPhase::kAsking);
  m_pManager->StartUploadWithVerification(m_vecItems[nIndex], answer->bstrKey, answer->bstrCode);
  // The status right after the call shows whether the task took the code. A file that an event
  // inside the call has finished already keeps that outcome.
  if (_Status(m_vecItems[nIndex]) != UPLOAD_ITEM_STARTED && !IsFinished(file.phase)) {
    _Fail(nIndex, "the task could not continue with the code");
  }
}

// Asked after every message the run handles: counted, not walked.
bool CManagerRunner::_AllFinished() const { return m_nFinished == m_pFiles->size(); }

// The queue starts a waiting item whenever a slot frees, inside the call or event that frees
// it: waiting files with none of the run's files on its way means nothing will start them.
bool CManagerRunner::_Stalled() const {
  // A quick test by the counts, because this runs after each message. Of 5 files with 2 waiting
  // and 2 finished, one is still on its way, so nothing is stalled; with 3 finished the closer
  // look follows.
  if (m_nWaiting == 0 || m_nWaiting + m_nFinished != m_pFiles->size()) return false;
  // _TakeStatus set this time when it saw a file arrive whole while its task could still hold the
  // slot that a waiting file needs.
  if (Now() < m_dSlotFreedBy) return false;
  bool bWaiting = false;
  for (std::size_t i = 0; i < m_pFiles->size(); ++i) {
    const SFileProgress& file = (*m_pFiles)[i];
    if (file.phase == EPhase::kWaiting) {
      // One the list tries again by itself after a delay is on its way.
      if (IntAttribute(m_vecItems[i].Get(), QueueAttr::kRetryInSeconds) > 0) return false;
      bWaiting = true;
    } else if (!IsFinished(file.phase)) {
      return false;
    }
  }
  return bWaiting;
}

// Takes a sampled byte count during a transfer. Unlike the overload with an index, it neither ends
// the file nor asks for a verdict.
void CManagerRunner::_TakeUploaded(SFileProgress& file, std::int64_t llUploaded) const {
  file.llUploaded = llUploaded;
  NoteTransferSample(file, llUploaded, Now());
}

void CManagerRunner::_Sample() {
  if (m_pFiles == nullptr) return;
  for (std::size_t i = 0; i < m_pFiles->size(); ++i) {
    SFileProgress& file = (*m_pFiles)[i];
    IUploadList* pItem = m_vecItems[i].Get();
    const bool bMoving = file.phase == EPhase::kDigesting || file.phase == EPhase::kTransferring;
    if (pItem == nullptr || !bMoving) continue;
    // Zeros stand for whatever a call below does not fill in; a total of 0 then leaves the known
    // size as it is.
    LONGLONG llMd5 = 0, llSha1 = 0, llUploaded = 0, llTotal = 0, llSpeed = 0;
    m_pManager->GetMD5ProcessedBytes(pItem, &llMd5);
    m_pManager->GetSHA1ProcessedBytes(pItem, &llSha1);
    m_pManager->GetUploadedBytes(pItem, &llUploaded);
    m_pManager->GetTotalBytes(pItem, &llTotal);
    m_pManager->GetUploadCurrentSpeed(pItem, &llSpeed);
    if (llTotal > 0) file.llSize = llTotal;
    const bool bDigesting = file.phase == EPhase::kDigesting;
    // Both digests are needed, so progress is that of the slower one: with MD5 at 80 MB and SHA1
    // at 60 MB, 60 MB are digested.
    const std::int64_t llNew = bDigesting ? std::min(llMd5, llSha1) : llUploaded;
    const std::int64_t llOld = bDigesting ? file.llDigested : file.llUploaded;
    // The engine's own speed is used only for a transfer and only once it is above 0; until then,
    // and for digests, it is measured from the samples. This has to come before the old count is
    // overwritten below.
    file.llSpeed = !bDigesting && llSpeed > 0 ? llSpeed : MeasuredSpeed(file.llSpeed, llOld, llNew);
    if (bDigesting) {
      file.llDigested = llNew;
    } else {
      _TakeUploaded(file, llNew);
    }
  }
  // Sent on each tick, even when no file moved, so that the view can keep its clock and waiting
  // times current.
  m_pView->OnTick(*m_pFiles, Now());
}

// |files| is the input for kFiles and is filled from the list for the other kinds. The run keeps a
// pointer to it, so the caller's vector must stay in place and keep its size until Run returns.
bool CManagerRunner::Run(ERunKind kind, std::vector<SFileProgress>& files) {
  m_bStopping = false;
  m_pManagerSink->DispEventAdvise(m_pManager);
  if (m_pModel != nullptr) m_pModelSink->DispEventAdvise(m_pModel);

  // Done before m_pFiles is set: events fired while old items are removed here then match no file
  // and are only shown.
  const std::vector<CComPtr<IUploadList>> vecItems =
      kind == ERunKind::kFiles ? _ItemsOfFiles(files) : _ItemsOfList(kind, files);
  m_pFiles = &files;
  // A copy, because events fill m_vecItems during the start, while |vecItems| must go on telling
  // _StartItems which files were new.
  m_vecItems = vecItems;
  m_mapIndexOfItem.clear();
  m_mapIndexOfPath.clear();
  m_mapIndexOfTask.clear();
  m_setForeignTasks.clear();
  m_nFinished = 0;
  m_nWaiting = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Files may come in finished already, for instance refused by an earlier check, so the counts
    // start from the phases as they are.
    m_nFinished += IsFinished(files[i].phase) ? 1 : 0;
    m_nWaiting += files[i].phase == EPhase::kWaiting ? 1 : 0;
    if (m_vecItems[i]) {
      _NoteItem(i);
    } else {
      // Until the manager makes its item, a new file can be recognised only by its path. A path
      // given twice leads to the first file.
      m_mapIndexOfPath.emplace(Platform::PathBytesToUtf16(files[i].strPath), i);
    }
  }
  m_vecCodeAttempts.assign(files.size(), 0);
  m_vecFailurePending.assign(files.size(), false);
  Platform::SetWindowTimer(m_window.Handle(), kTickTimer, kTickMs);
  _StartItems(kind, vecItems);

  auto interrupted = [this] { return m_settings.isInterrupted && m_settings.isInterrupted(); };
  // There is no time limit. The timer brings a message every 100 ms, so an interruption or the end
  // of the slot's grace time is noticed even when no upload sends an event.
  Platform::RunMessagesUntil([&] { return _AllFinished() || _Stalled() || interrupted(); }, -1);
  return _EndRun();
}

// The items of the list that the run of |kind| takes, and their files.
std::vector<CComPtr<IUploadList>> CManagerRunner::_ItemsOfList(ERunKind kind,
                                                               std::vector<SFileProgress>& files) {
  std::vector<CComPtr<IUploadList>> vecItems;
  // What the caller passed is discarded; files and items are then added in pairs, so that one
  // index serves both.
  files.clear();
  for (CComPtr<IUploadList>& spItem : _Items()) {
    const int nStatus = _Status(spItem);
    const bool bTake =
        kind == ERunKind::kUnfinished ? IsUnfinishedStatus(nStatus) : nStatus == UPLOAD_ITEM_FAILED;
    if (!bTake) continue;
    CComBSTR bstrPath;
    m_pManager->GetUploadFilePath(spItem, bstrPath.Receive());
    SFileProgress file;
    file.strShownPath = Platform::Utf16ToUtf8(bstrPath.View());
    // The path's bytes are kept for opening the file, apart from the UTF-8 form above, which is
    // only for display.
    file.strPath = Platform::Utf16ToPathBytes(bstrPath.View());
    const std::size_t nSlash = file.strShownPath.find_last_of("/\\");
    file.strName =
        nSlash == std::string::npos ? file.strShownPath : file.strShownPath.substr(nSlash + 1);
    // FileSize can be negative when there is no size to give, such as for a file that is gone; the
    // progress figures need at least 0.
    file.llSize = std::max<std::int64_t>(Platform::FileSize(bstrPath.View()), 0);
    files.push_back(std::move(file));
    vecItems.push_back(std::move(spItem));
  }
  return vecItems;
}

// The items the list holds of |files| already (null for a new one).
std::vector<CComPtr<IUploadList>> CManagerRunner::_ItemsOfFiles(
    const std::vector<SFileProgress>& files) {
  std::vector<CComPtr<IUploadList>> vecItems;
  std::unordered_map<std::string, CComPtr<IUploadList>> byKey = _ItemsByKey();
  for (const SFileProgress& file : files) {
    const auto it = byKey.find(ItemKey(file.strPath));
    CComPtr<IUploadList> spItem = it != byKey.end() ? it->second : nullptr;
    // An upload that ended (or failed) in an earlier run is made again from the start.
    if (spItem && !IsUnfinishedStatus(_Status(spItem))) {
      // Without this the old item would still hold the path. The null entry makes _StartItems add
      // the file as a new one.
      m_pManager->RemoveUploadFile(spItem);
      spItem = nullptr;
    }
    // Null entries are added too, so that the result has one entry for each file, in the same
    // order.
    vecItems.push_back(std::move(spItem));
  }
  return vecItems;
}

void CManagerRunner::_StartItems(ERunKind kind, const std::vector<CComPtr<IUploadList>>& vecItems) {
  std::vector<SFileProgress>& files = *m_pFiles;
  // New files go in as one batch: the queue starts them once the batch is whole.
  std::vector<std::size_t> vecNew;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!vecItems[i]) vecNew.push_back(i);
  }
  for (const std::size_t i : vecNew) {
    m_pManager->AddUploadFile(CComBSTR(Platform::PathBytesToUtf16(files[i].strPath)),
                              static_cast<INT>(vecNew.size()));
  }
  std::unordered_map<std::string, CComPtr<IUploadList>> byKey;
  // Events during the adding have normally given the files their items through _IndexOf. The list
  // is read again only if some file is still without one.
  if (std::any_of(vecNew.begin(), vecNew.end(), [&](std::size_t i) { return !m_vecItems[i]; })) {
    byKey = _ItemsByKey();
  }
  for (const std::size_t i : vecNew) {
    if (!m_vecItems[i]) {
      const auto it = byKey.find(ItemKey(files[i].strPath));
      if (it != byKey.end()) {
        m_vecItems[i] = it->second;
        _NoteItem(i);
      }
    }
    // The list has no item under this path even now, so no event could ever finish the file; it
    // has to fail here or the run would not end.
    if (!m_vecItems[i]) _Fail(i, "the upload list did not take the file");
  }
  // Items of the queue run through a queue operation, which starts them at once.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!vecItems[i]) continue;
    if (kind == ERunKind::kRetryFailed) {
      m_pManager->RetryUploadFileItem(vecItems[i]);
    } else {
      m_pManager->SwitchUploadFileStatus(vecItems[i], 1);
    }
  }
  // Brings each file up to the present state of its item, in case the calls above changed a status
  // that no event reported to the run.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (m_vecItems[i]) _TakeStatus(i);
  }
}

bool CManagerRunner::_EndRun() {
  std::vector<SFileProgress>& files = *m_pFiles;
  // Stalled files are failed first, so that the test below sees a completed run with failures and
  // not an interrupted one.
  if (_Stalled()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].phase == EPhase::kWaiting) {
        _Fail(i, "the upload list did not start it (is the host offline?)");
      }
    }
  }
  const bool bInterrupted = !_AllFinished();
  if (bInterrupted) {
    // A last sample, so that the figures shown for the stopped files are those of this moment.
    _Sample();
    // Saved before anything stops, so that the list keeps the items as unfinished.
    m_bStopping = true;
    m_bListSaved = SUCCEEDED(m_pManager->SaveUploadFileList());
    for (SFileProgress& file : files) _SetPhase(file, EPhase::kStopped);
  } else {
    m_bListSaved = SUCCEEDED(m_pManager->SaveUploadFileList());
  }
  Platform::KillWindowTimer(m_window.Handle(), kTickTimer);
  // One more tick after the timer is gone shows the final phases.
  m_pView->OnTick(files, Now());
  // Disconnected before the state below is cleared, so that no event finds it half gone.
  m_pManagerSink->DispEventUnadvise();
  m_pModelSink->DispEventUnadvise();
  m_vecItems.clear();
  m_mapIndexOfItem.clear();
  m_mapIndexOfPath.clear();
  m_mapIndexOfTask.clear();
  m_setForeignTasks.clear();
  // Messages still in the queue see from this that no run is going on. The caller's files are not
  // touched any more.
  m_pFiles = nullptr;
  // True means that each file reached an end, failed ones included; the outcome is in the phase of
  // each file.
  return !bInterrupted;
}

LRESULT CManagerRunner::OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (uMsg) {
    case Platform::kTimerMessage:
      if (wParam == kTickTimer) _Sample();
      break;
    case kMsgFailure:
      // Compared with the size of the current run, since the message may have been posted before
      // that run ended.
      if (m_pFiles != nullptr && wParam < m_pFiles->size()) _FinishFailure(wParam);
      break;
    case kMsgAskCode:
      _AskCode(static_cast<std::size_t>(wParam));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace TarvexTool
