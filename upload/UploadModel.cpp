#include "upload/UploadModel.h"

#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "platform/HeapPolicy.h"
#include "upload/TaskThread.h"
#include "upload/UploadRelay.h"
#include "upload/UploadReport.h"

CUploadModel::CUploadModel() {
  // Each task's transfer buffers are made and freed on its own worker thread, and its threads
  // come and go with it.
  Platform::ReturnLargeBlocksToSystem();
  Platform::ShareHeapsAmongThreads();
  Helpers::GUI::MessageHandler& handlers = m_relay.Handlers();
  handlers.AddHandler(UploadRelay::PostedMessage(WM_UPLOAD_NEED_INFO), this,
                      &CUploadModel::OnNeedUploadInfoMessage);
  handlers.AddHandler(UploadRelay::PostedMessage(WM_UPLOAD_EVENT), this,
                      &CUploadModel::OnEventMessage);
  handlers.AddHandler(UploadRelay::PostedMessage(WM_UPLOAD_ERROR), this,
                      &CUploadModel::OnErrorMessage);
}

CUploadModel::~CUploadModel() = default;

void CUploadModel::FinalRelease() {
  // Each worker's destruction stops its transfer at once and returns only after every thread of
  // the task has ended, so nothing of a task is freed under a running thread.
  std::map<LONG, std::unique_ptr<CTaskThread>> mapTasks;
  // The map is emptied before any waiting, so a lookup made meanwhile finds no task that is being
  // torn down.
  mapTasks.swap(m_mapTasks);
  // All workers are told to stop before the first one is waited for. They wind down side by side,
  // and the total wait is close to that of the slowest instead of the sum of all.
  for (auto& entry : mapTasks) entry.second->RequestStop();
  for (auto& entry : mapTasks) entry.second.reset();
  // Comes last because the ending threads may still have posted notices; without handlers, these
  // no longer reach the model.
  m_relay.Handlers().RemoveAll();
}

HRESULT CUploadModel::CreateClassObject(REFIID riid, void** ppv) {
  return ComCreateClassObject<_ClassFactoryClass>(riid, ppv);
}

// Null for an unknown id. Callers treat that as no error: the commands and counters return S_OK
// and leave the result at the 0 they stored beforehand. The pointer is borrowed from the map and
// must not be used after the entry is erased.
CTaskThread* CUploadModel::_FindTask(LONG nTaskId) const {
  const auto it = m_mapTasks.find(nTaskId);
  return it == m_mapTasks.end() ? nullptr : it->second.get();
}

// The report goes out first, so it is built from the worker as it was before the stop. The caller
// must still own the worker, and deletes it afterwards.
void CUploadModel::_ReportAndStop(CTaskThread* pTask) {
  ReportTaskStep(pTask->GetReportInfo(), STEP_TASK_REMOVED);
  pTask->StopTask(1);
}

// ---------------------------------------------------------------------------------------------
// IUploadModel

STDMETHODIMP CUploadModel::AddTask(BSTR bsFilePath, LONG* pTaskId) {
  if (pTaskId == nullptr) return E_POINTER;
  *pTaskId = 0;
  // An empty path is no failure: the caller gets S_OK and task id 0, which stands for no task.
  if (!Platform::BstrHasText(bsFilePath)) return S_OK;
  const Platform::WStringView path = Platform::BstrView(bsFilePath);
  // One path has at most one task, so adding it again returns the existing id. The comparison is
  // exact: the same file spelled with other letter case or another form of path becomes a second
  // task.
  for (const auto& entry : m_mapTasks) {
    if (entry.second && entry.second->GetFilePath() == path) {
      *pTaskId = entry.first;
      return S_OK;
    }
  }
  // Incremented before use, so the first task gets 1 and 0 stays free for "none". Ids are not
  // reused after a removal, which keeps a late notice of a removed task from being taken for a
  // newer one.
  const LONG nTaskId = ++m_nTaskIdCounter;
  auto pTask = std::make_unique<CTaskThread>();
  pTask->SetFilePath(path);
  pTask->SetTaskId(nTaskId);
  // The worker reports to this model from its threads. FinalRelease keeps the link valid by ending
  // those threads before the model is destroyed.
  pTask->SetOwner(this);
  m_mapTasks.emplace(nTaskId, std::move(pTask));
  *pTaskId = nTaskId;
  LogToFile(OLESTR("[info][%s] bsFilePath=%s, iTaskId=%d"), OLESTR("CUploadModel::AddTask"), path,
            nTaskId);
  return S_OK;
}

STDMETHODIMP CUploadModel::RemoveTask(LONG testID, LONG* pResult) {
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), OLESTR("CUploadModel::RemoveTask"), testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  const auto it = m_mapTasks.find(testID);
  if (it == m_mapTasks.end() || !it->second) return S_OK;
  std::unique_ptr<CTaskThread> pTask = std::move(it->second);
  // Erased before the stop, so notices the worker posts while ending find no task when they are
  // handled. Their events still reach the sinks, with the removed id.
  m_mapTasks.erase(it);
  _ReportAndStop(pTask.get());
  pTask.reset();  // waits for the task's threads
  *pResult = 1;
  return S_OK;
}

STDMETHODIMP CUploadModel::StartTask(LONG testID, LONG* pResult) {
  static constexpr OLECHAR kFn[] = OLESTR("CUploadModel::StartTask");
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), kFn, testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  if (CTaskThread* pTask = _FindTask(testID)) *pResult = pTask->StartTask();
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), kFn, testID);
  return S_OK;
}

STDMETHODIMP CUploadModel::StopTask(LONG testID, LONG* pResult) {
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), OLESTR("CUploadModel::StopTask"), testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  if (CTaskThread* pTask = _FindTask(testID)) *pResult = pTask->StopTask(1);
  return S_OK;
}

STDMETHODIMP CUploadModel::ResumeTask(LONG testID, LONG* pResult) {
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), OLESTR("CUploadModel::ResumeTask"), testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  if (CTaskThread* pTask = _FindTask(testID)) *pResult = pTask->ResumeTask();
  return S_OK;
}

STDMETHODIMP CUploadModel::SuspendTask(LONG testID, LONG* pResult) {
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), OLESTR("CUploadModel::SuspendTask"), testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  if (CTaskThread* pTask = _FindTask(testID)) *pResult = pTask->SuspendTask();
  return S_OK;
}

// This and the next four getters give 0 for an unknown id, which includes a task that was deleted
// after its successful transfer. A caller that wants final figures has to read them before the end
// event.
STDMETHODIMP CUploadModel::GetMD5ProcessedBytes(LONG testID, LONGLONG* pBytes) {
  if (pBytes == nullptr) return E_POINTER;
  *pBytes = 0;
  if (CTaskThread* pTask = _FindTask(testID)) {
    *pBytes = static_cast<LONGLONG>(pTask->GetMD5ProcessedBytes());
  }
  return S_OK;
}

STDMETHODIMP CUploadModel::GetSHA1ProcessedBytes(LONG testID, LONGLONG* pBytes) {
  if (pBytes == nullptr) return E_POINTER;
  *pBytes = 0;
  if (CTaskThread* pTask = _FindTask(testID)) {
    *pBytes = static_cast<LONGLONG>(pTask->GetSHA1ProcessedBytes());
  }
  return S_OK;
}

STDMETHODIMP CUploadModel::GetUploadedBytes(LONG testID, LONGLONG* pBytes) {
  if (pBytes == nullptr) return E_POINTER;
  *pBytes = 0;
  if (CTaskThread* pTask = _FindTask(testID)) {
    *pBytes = static_cast<LONGLONG>(pTask->GetUploadedOffset());
  }
  return S_OK;
}

STDMETHODIMP CUploadModel::GetTotalBytes(LONG testID, LONGLONG* pBytes) {
  if (pBytes == nullptr) return E_POINTER;
  *pBytes = 0;
  if (CTaskThread* pTask = _FindTask(testID)) {
    *pBytes = static_cast<LONGLONG>(pTask->GetFileSize());
  }
  return S_OK;
}

STDMETHODIMP CUploadModel::GetUploadSpeed(LONG testID, LONGLONG* pSpeed) {
  if (pSpeed == nullptr) return E_POINTER;
  *pSpeed = 0;
  if (CTaskThread* pTask = _FindTask(testID)) *pSpeed = pTask->GetUploadSpeed();
  return S_OK;
}

STDMETHODIMP CUploadModel::SetUploadTaskInfo(LONG testID, BSTR sha1, BSTR md5, BSTR vid,
                                             BSTR serverName, INT serverPort, BSTR checkKey,
                                             BSTR fid) {
  CTaskThread* pTask = _FindTask(testID);
  if (pTask == nullptr) return S_OK;
  // Nothing is validated: what the caller held from an earlier run is taken as it is.
  if (Platform::BstrHasText(vid)) pTask->SetVid(Platform::BstrView(vid));
  // Empty or null texts leave the worker's value alone, so a caller can supply just a part. The
  // port has no such form and is stored on each call, 0 included.
  if (Platform::BstrHasText(serverName)) pTask->SetServerName(Platform::BstrView(serverName));
  if (Platform::BstrHasText(sha1)) pTask->SetSha1(Platform::BstrView(sha1));
  if (Platform::BstrHasText(md5)) pTask->SetMd5(Platform::BstrView(md5));
  if (Platform::BstrHasText(checkKey)) pTask->SetCheckKey(Platform::BstrView(checkKey));
  if (Platform::BstrHasText(fid)) pTask->SetFid(Platform::BstrView(fid));
  pTask->SetServerPort(static_cast<std::uint32_t>(serverPort));
  return S_OK;
}

STDMETHODIMP CUploadModel::GetUploadTaskInfo(LONG testID, IDispatch** ppInfo) {
  CTaskThread* pTask = _FindTask(testID);
  if (pTask == nullptr || pTask->GetTaskInfo() == nullptr) return S_OK;
  if (ppInfo == nullptr) return E_POINTER;
  // QueryInterface adds a reference for the caller, who must release it.
  return pTask->GetTaskInfo()->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(ppInfo));
}

STDMETHODIMP CUploadModel::RemoveAllTask() {
  LogToFile(OLESTR("[info][%s]"), OLESTR("CUploadModel::RemoveAllTask"));
  if (m_mapTasks.empty()) return S_OK;
  std::map<LONG, std::unique_ptr<CTaskThread>> mapTasks;
  // The workers leave the map together, but are then reported, stopped and waited for one after
  // another, unlike in FinalRelease.
  mapTasks.swap(m_mapTasks);
  for (auto& entry : mapTasks) {
    if (!entry.second) continue;
    _ReportAndStop(entry.second.get());
    entry.second.reset();
  }
  return S_OK;
}

STDMETHODIMP CUploadModel::StartUploadWithVerification(LONG testID, BSTR bstrVerificationKey,
                                                       BSTR bstrVerificationRandKey,
                                                       LONG* pResult) {
  static constexpr OLECHAR kFn[] = OLESTR("CUploadModel::StartUploadWithVerification");
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), kFn, testID);
  if (pResult == nullptr) return E_POINTER;
  *pResult = 0;
  if (CTaskThread* pTask = _FindTask(testID)) {
    *pResult = pTask->StartUploadWithVerification(bstrVerificationKey, bstrVerificationRandKey);
  }
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), kFn, testID);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IUploadCallback: any thread, posts only.

int CUploadModel::OnTaskEvent(int nTaskId, int nEventId, int nParam1, int nParam2) {
  // Runs on a worker thread and therefore leaves the map alone. Task 7 with event 3 travels as the
  // word 0x0000000300000007, and a negative parameter comes back with its sign, since each half is
  // a full 32 bits.
  const UploadRelay::SEventNotice notice{nTaskId, nEventId, nParam1, nParam2};
  m_relay.Post(UploadRelay::PostedMessage(WM_UPLOAD_EVENT), UploadRelay::EventWParam(notice),
               UploadRelay::EventLParam(notice));
  return 0;
}

int CUploadModel::OnTaskNeedUploadInfo(int nTaskId) {
  m_relay.Post(UploadRelay::PostedMessage(WM_UPLOAD_NEED_INFO),
               UploadRelay::NeedInfoWParam(nTaskId), 0);
  return 0;
}

int CUploadModel::OnTaskError(int nTaskId, int nErrorType, int nErrorCode) {
  const UploadRelay::SErrorNotice notice{nTaskId, nErrorType, nErrorCode};
  m_relay.Post(UploadRelay::PostedMessage(WM_UPLOAD_ERROR), UploadRelay::ErrorWParam(notice),
               UploadRelay::ErrorLParam(notice));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Relay handlers (owner thread). Firing may end the model (a sink may drop the last reference),
// so nothing of the model is touched after a Fire.

LRESULT CUploadModel::OnNeedUploadInfoMessage(UINT /*uMsg*/, WPARAM wParam, LPARAM /*lParam*/,
                                              BOOL& /*bHandled*/) {
  // The task may have been removed between the post and this call; the request is then dropped.
  if (CTaskThread* pTask = _FindTask(UploadRelay::UnpackNeedInfo(wParam))) {
    pTask->StartRequestUploadInfo();
  }
  return 0;
}

LRESULT CUploadModel::OnEventMessage(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam,
                                     BOOL& /*bHandled*/) {
  const UploadRelay::SEventNotice notice = UploadRelay::UnpackEvent(wParam, lParam);
  const auto it = m_mapTasks.find(notice.nTaskId);
  if (it != m_mapTasks.end() && it->second) {
    CTaskThread* pTask = it->second.get();
    switch (notice.nEventId) {
      case EVENT_UPLOAD_START:
        ReportTaskStep(pTask->GetReportInfo(), STEP_TASK_START);
        break;
      case EVENT_UPLOAD_TRANSFER_BEGIN:
        ReportTaskStep(pTask->GetReportInfo(), STEP_TRANSFER_BEGIN);
        break;
      case EVENT_UPLOAD_TRANSFER_END:
        ReportTaskStep(pTask->GetReportInfo(), STEP_TRANSFER_END);
        // A successful task is deleted here, before the event fires, so a sink that handles the
        // end can add the same path again and get a new task. A transfer that ended otherwise
        // stays registered, open to further commands.
        if (pTask->IsSuccess()) {
          // From here on pTask and the iterator are no longer valid, and the code below works from
          // the notice alone. The reset blocks the owner thread until the worker's threads end;
          // they can finish because they post their notices and do not wait for an answer.
          std::unique_ptr<CTaskThread> pDone = std::move(it->second);
          m_mapTasks.erase(it);
          pDone.reset();
        }
        break;
      default:
        break;
    }
  }
  // Fired for every notice, also when the task is gone or the event id has no step of its own
  // above.
  Fire_OnUploadEvent(notice.nTaskId, notice.nEventId, static_cast<LONGLONG>(notice.nParam1),
                     static_cast<LONGLONG>(notice.nParam2));
  return 0;
}

LRESULT CUploadModel::OnErrorMessage(UINT /*uMsg*/, WPARAM wParam, LPARAM lParam,
                                     BOOL& /*bHandled*/) {
  const UploadRelay::SErrorNotice notice = UploadRelay::UnpackError(wParam, lParam);
  Platform::WString strMessage;
  if (CTaskThread* pTask = _FindTask(notice.nTaskId)) {
    // The text is taken while the worker is at hand, because a sink may remove the task during the
    // Fire. For a task already gone the message stays empty, but the error is still fired.
    strMessage = pTask->GetErrorMessage(notice.nErrorType, notice.nErrorCode);
    ReportTaskStep(pTask->GetReportInfo(), STEP_TASK_ERROR);
  }
  // Type 2 with code 2906 becomes "2.2906".
  const Platform::WString strCode =
      Platform::Format(OLESTR("%d.%d"), notice.nErrorType, notice.nErrorCode);
  CComBSTR bstrCode(strCode);
  CComBSTR bstrMessage(strMessage);
  Fire_OnUploadError(notice.nTaskId, bstrCode, bstrMessage);
  // Follows the Fire, after which the model may no longer exist, and so uses only the local text.
  ReportErrorCode(strCode);
  return 0;
}
