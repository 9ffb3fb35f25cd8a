/*
 * Drives a list of files through the upload model and keeps each file's phase, times and figures
 * for the progress view. Run connects to the model's events, starts as many files as the limit
 * allows and pumps messages until all are finished or the user interrupts. Event handlers record
 * what happened, and work that removes tasks, starts others or answers a code demand is posted to
 * the runner's own window and done later. Every ending passes through _Finish, which queues the
 * task's removal and thereby makes room for the next waiting file. All of it relies on m_pFiles,
 * which is set only while Run is active.
 */
#include "tools/tarvex-upload/UploadRunner.h"

#include "tools/tarvex-upload/RunnerSteps.h"

#include <algorithm>
#include <utility>

#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"
#include "uploadlist/IUploadList.h"

namespace TarvexTool {

namespace {

constexpr UINT_PTR kTickTimer = 1;
// Also the time base of the digest speed in _Sample, which assumes one sample per tick.
constexpr UINT kTickMs = 100;
// Steps taken out of event handlers, so that no task is removed or started from inside the
// model's own firing.
constexpr UINT kMsgHousekeeping = 0x0401;
// Its wParam is the file's index in the list given to Run.
constexpr UINT kMsgAskCode = 0x0402;
// Demands of one file answered before it fails.

std::string Utf8Of(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }

}  // namespace

CUploadRunner::CUploadRunner(IUploadModel* pModel, CProgressView* pView, SSettings settings)
    : m_pModel(pModel),
      m_pView(pView),
      m_settings(std::move(settings)),
      m_window(this),
      m_llStartMicros(Platform::MonotonicMicros()) {}

CUploadRunner::~CUploadRunner() { DispEventUnadvise(); }

// Seconds since the runner was built. Real times are therefore not negative, which leaves -1 free
// to mean "not yet" in the file's time fields.
double CUploadRunner::Now() const {
  return static_cast<double>(Platform::MonotonicMicros() - m_llStartMicros) / 1e6;
}

// Returns false only when an interrupt left files unfinished. Failures, even of all files, still
// return true and are told by each file's phase and message.
bool CUploadRunner::Run(std::vector<SFileProgress>& files) {
  m_pFiles = &files;
  // One counter per file at the same index, so the list must not change its size or order during
  // the run.
  m_vecCodeAttempts.assign(files.size(), 0);
  m_bStopping = false;
  if (FAILED(DispEventAdvise(m_pModel))) {
    for (SFileProgress& file : files) _Fail(file, "cannot connect to the upload model's events");
    m_pFiles = nullptr;
    return true;
  }
  Platform::SetWindowTimer(m_window.Handle(), kTickTimer, kTickMs);
  _StartWaiting();
  auto interrupted = [this] { return m_settings.isInterrupted && m_settings.isInterrupted(); };
  Platform::RunMessagesUntil([&] { return _AllFinished() || interrupted(); }, -1);
  // Asks the files rather than the interrupt: one that comes when the last file is already
  // finished does not count.
  const bool bInterrupted = !_AllFinished();
  if (bInterrupted) _StopAll();
  // The loop can end before the last posted housekeeping message is handled, so the remaining
  // removals are done here, while m_pFiles is still set.
  _RemoveFinishedTasks();
  Platform::KillWindowTimer(m_window.Handle(), kTickTimer);
  // Gives the view a last tick with the final phases; finished files are no longer queried.
  _Sample();
  DispEventUnadvise();
  m_pFiles = nullptr;
  return !bInterrupted;
}

SFileProgress* CUploadRunner::_FileOf(LONG nTaskId) {
  // Files not yet added have the id 0, so an event with that id would otherwise match the first of
  // them.
  if (m_pFiles == nullptr || nTaskId == 0) return nullptr;
  for (SFileProgress& file : *m_pFiles) {
    if (file.nTaskId == nTaskId) return &file;
  }
  return nullptr;
}

void CUploadRunner::_SetPhase(SFileProgress& file, EPhase phase) {
  MoveToPhase(*m_pView, file, phase, Now());
}

void CUploadRunner::_Finish(SFileProgress& file, EPhase phase) {
  // The first ending wins. Events that arrive later, or the sweep in _StopAll, cannot change a
  // finished file's result.
  if (IsFinished(file.phase)) return;
  _SetPhase(file, phase);
  // Only queued, because this may run inside one of the model's own events.
  if (file.bInModel) m_vecToRemove.push_back(file.nTaskId);
  Platform::PostWindowMessage(m_window.Handle(), kMsgHousekeeping, 0, 0);
}

void CUploadRunner::_Fail(SFileProgress& file, const std::string& strMessage) {
  // Tested here as well as in _Finish, since the message would otherwise overwrite that of a
  // finished file.
  if (IsFinished(file.phase)) return;
  file.strErrorMessage = strMessage;
  _Finish(file, EPhase::kFailed);
}

void CUploadRunner::OnUploadEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1,
                                  LONGLONG llParam2) {
  SFileProgress* pFile = _FileOf(nTaskId);
  if (pFile == nullptr) return;
  SFileProgress& file = *pFile;
  const double dNow = Now();
  // The times and ids are recorded before the view hears of the event; the phase changes in the
  // second switch, after it.
  switch (nEventId) {
    case EVENT_UPLOAD_START:
      // A task may start more than once, for example after a code; the first time is kept.
      if (file.dStarted < 0) file.dStarted = dNow;
      break;
    case EVENT_UPLOAD_REQUESTEND:
      _ReadVid(file);
      break;
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      // A repeated transfer is measured afresh, so the end and sample marks of the one before are
      // cleared.
      file.dTransferBegin = dNow;
      file.dTransferEnd = -1;
      file.dTransferSampled = -1;
      break;
    case EVENT_UPLOAD_TRANSFER_END:
      file.dTransferEnd = dNow;
      // The last sample may lag behind the end, so a whole transfer sets the full size itself.
      if (llParam1 == 1) file.llUploaded = file.llSize;
      break;
    default:
      break;
  }
  m_pView->OnEvent(file, nEventId, llParam1, llParam2, dNow);

  switch (nEventId) {
    case EVENT_UPLOAD_START:
    case EVENT_UPLOAD_MD5_BEGIN:
    case EVENT_UPLOAD_SHA_BEGIN:
      _SetPhase(file, EPhase::kDigesting);
      break;
    case EVENT_UPLOAD_VERIFY_BEGIN:
    case EVENT_UPLOAD_REQUESTBEGIN:
      _SetPhase(file, EPhase::kAsking);
      break;
    case EVENT_UPLOAD_NEED_VERIFY_CODE:
      _SetPhase(file, EPhase::kWaitingCode);
      if (!m_bStopping) {
        // The index is sent rather than a pointer, so that _AskCode can check it against the list
        // when the message arrives.
        Platform::PostWindowMessage(m_window.Handle(), kMsgAskCode,
                                    static_cast<WPARAM>(&file - m_pFiles->data()), 0);
      }
      break;
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      _SetPhase(file, EPhase::kTransferring);
      break;
    case EVENT_UPLOAD_TRANSFER_END:
      if (llParam1 == 1) {
        // The model has removed the task already.
        file.bInModel = false;
        _CheckVerdict(file);
      } else if (m_bStopping) {
        _Finish(file, EPhase::kStopped);
      } else {
        _Fail(file, "the transfer ended before the whole file arrived");
      }
      break;
    default:
      break;
  }
}

void CUploadRunner::OnUploadError(LONG nTaskId, BSTR bstrCode, BSTR bstrMessage) {
  SFileProgress* pFile = _FileOf(nTaskId);
  if (pFile == nullptr || IsFinished(pFile->phase)) return;
  pFile->strErrorCode = Utf8Of(bstrCode);
  pFile->strErrorMessage = Utf8Of(bstrMessage);
  m_pView->OnError(*pFile, Now());
  _Finish(*pFile, EPhase::kFailed);
}

void CUploadRunner::_ReadVid(SFileProgress& file) {
  CComPtr<IDispatch> spInfo;
  // Any failure on the way leaves strVid as it was; the upload goes on without it.
  if (FAILED(m_pModel->GetUploadTaskInfo(file.nTaskId, spInfo.Receive())) || !spInfo) return;
  CComPtr<IUploadList> spList = ComQuery<IUploadList>(spInfo);
  if (!spList) return;
  CComBSTR bstrVid;
  CComBSTR bstrName(OLESTR("Vid"));
  if (SUCCEEDED(spList->GetAttributeBSTR(bstrName, bstrVid.Receive(), nullptr))) {
    file.strVid = Platform::Utf16ToUtf8(bstrVid.View());
  }
}

void CUploadRunner::_CheckVerdict(SFileProgress& file) {
  if (const std::string strProblem = TakeVerdict(m_settings.verdictOf, file); !strProblem.empty()) {
    _Fail(file, strProblem);
    return;
  }
  _Finish(file, EPhase::kDone);
}

void CUploadRunner::_AskCode(std::size_t nIndex) {
  // The message was posted earlier: by now the run may be over, the file may have moved on or a
  // stop may have begun.
  if (m_pFiles == nullptr || nIndex >= m_pFiles->size()) return;
  SFileProgress& file = (*m_pFiles)[nIndex];
  if (file.phase != EPhase::kWaitingCode || m_bStopping) return;
  // Counts from 1, so the first demand of a file is attempt 1.
  const std::size_t nAttempt = ++m_vecCodeAttempts[nIndex];
  std::string strFailure;
  const std::optional<SVerificationAnswer> answer = AnswerVerification(
      m_settings.strCode, m_settings.askCode, *m_pView, file, nAttempt, &strFailure);
  if (!answer) {
    _Fail(file, strFailure);
    return;
  }
  // Set before the call, because the model may fire events from inside it; set afterwards, it
  // could turn a newer phase back.
  _SetPhase(file, EPhase::kAsking);
  LONG nResult = 0;
  m_pModel->StartUploadWithVerification(file.nTaskId, answer->bstrKey, answer->bstrCode, &nResult);
  if (nResult == 0) _Fail(file, "the task could not continue with the code");
}

void CUploadRunner::_StartWaiting() {
  // A housekeeping message can still arrive when no run is active or while one is stopping;
  // neither may start a file.
  if (m_pFiles == nullptr || m_bStopping) return;
  for (SFileProgress& file : *m_pFiles) {
    // Counted again for each file, since a file that failed at once takes up no place.
    if (_RunningCount() >= m_settings.nMaxRunning) break;
    if (file.phase != EPhase::kWaiting || file.nTaskId != 0) continue;
    CComBSTR bstrPath(Platform::PathBytesToUtf16(file.strPath));
    LONG nTaskId = 0;
    m_pModel->AddTask(bstrPath, &nTaskId);
    if (nTaskId == 0) {
      _Fail(file, "the upload model refused the file");
      continue;
    }
    // Stored before StartTask, so that events fired during that call find their file through
    // _FileOf.
    file.nTaskId = nTaskId;
    file.bInModel = true;
    LONG nStarted = 0;
    m_pModel->StartTask(nTaskId, &nStarted);
    // The start event may already have moved the file on.
    if (file.phase == EPhase::kWaiting) _SetPhase(file, EPhase::kDigesting);
    if (nStarted == 0) _Fail(file, "the upload model did not start the task");
  }
}

int CUploadRunner::_RunningCount() const {
  int nCount = 0;
  for (const SFileProgress& file : *m_pFiles) {
    if (file.bInModel && !IsFinished(file.phase)) ++nCount;
  }
  return nCount;
}

bool CUploadRunner::_AllFinished() const {
  return std::all_of(m_pFiles->begin(), m_pFiles->end(),
                     [](const SFileProgress& file) { return IsFinished(file.phase); });
}

void CUploadRunner::_Sample() {
  if (m_pFiles == nullptr) return;
  for (SFileProgress& file : *m_pFiles) {
    if (!file.bInModel || IsFinished(file.phase)) continue;
    LONGLONG llMd5 = 0, llSha1 = 0, llUploaded = 0, llTotal = 0, llSpeed = 0;
    m_pModel->GetMD5ProcessedBytes(file.nTaskId, &llMd5);
    m_pModel->GetSHA1ProcessedBytes(file.nTaskId, &llSha1);
    m_pModel->GetUploadedBytes(file.nTaskId, &llUploaded);
    m_pModel->GetTotalBytes(file.nTaskId, &llTotal);
    m_pModel->GetUploadSpeed(file.nTaskId, &llSpeed);
    if (file.phase == EPhase::kDigesting) {
      // Both digests cover the same file, so the slower one tells how much is done.
      const std::int64_t llDigested = std::min(llMd5, llSha1);
      // The model has no digest speed: it is measured here, smoothed like the upload speed.
      if (llDigested > file.llDigested) {
        // 1000000 more bytes in a 0.1 s tick is 10000000 per second. With 8000000 before, the new
        // speed is 0.7 * 8000000 + 0.3 * 10000000 = 8600000. The first figure is taken whole, and
        // a tick without progress keeps the old speed.
        const double dInstant =
            static_cast<double>(llDigested - file.llDigested) / (kTickMs / 1000.0);
        file.llSpeed = static_cast<std::int64_t>(
            file.llSpeed == 0 ? dInstant
                              : 0.7 * static_cast<double>(file.llSpeed) + 0.3 * dInstant);
      }
      file.llDigested = llDigested;
    } else {
      file.llSpeed = llSpeed;
    }
    file.llUploaded = llUploaded;
    if (file.phase == EPhase::kTransferring) NoteTransferSample(file, llUploaded, Now());
    // A total of zero means the model has none to give, so the size known before is kept.
    if (llTotal > 0) file.llSize = llTotal;
  }
  m_pView->OnTick(*m_pFiles, Now());
}

void CUploadRunner::_RemoveFinishedTasks() {
  std::vector<LONG> vecIds;
  // The list is emptied first: an event fired by RemoveTask may queue another id, which must not
  // disturb this loop. Such an id waits for the message that its own _Finish posted.
  vecIds.swap(m_vecToRemove);
  for (const LONG nTaskId : vecIds) {
    LONG nRemoved = 0;
    m_pModel->RemoveTask(nTaskId, &nRemoved);
    for (SFileProgress& file : *m_pFiles) {
      if (file.nTaskId == nTaskId) file.bInModel = false;
    }
  }
}

void CUploadRunner::_StopAll() {
  // Set before any task is stopped, so that the end events this causes count as stopped rather
  // than failed and no waiting file is started.
  m_bStopping = true;
  bool bTransferring = false;
  for (SFileProgress& file : *m_pFiles) {
    if (!file.bInModel || IsFinished(file.phase)) continue;
    LONG nResult = 0;
    m_pModel->StopTask(file.nTaskId, &nResult);
    // Read after StopTask, because the end event may already have come during that call; _Finish
    // then changes nothing.
    if (file.phase == EPhase::kTransferring) {
      bTransferring = true;
    } else {
      _Finish(file, EPhase::kStopped);
    }
  }
  // A stopped transfer ends with its end event; wait for those (bounded), then drop the rest.
  if (bTransferring) {
    Platform::RunMessagesUntil(
        [this] {
          return std::none_of(m_pFiles->begin(), m_pFiles->end(), [](const SFileProgress& file) {
            return file.phase == EPhase::kTransferring;
          });
        },
        m_settings.nStopWaitMs);
  }
  // Covers files that were never started and transfers whose end event did not come within
  // nStopWaitMs.
  for (SFileProgress& file : *m_pFiles) _Finish(file, EPhase::kStopped);
}

LRESULT CUploadRunner::OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (uMsg) {
    case Platform::kTimerMessage:
      if (wParam == kTickTimer) _Sample();
      break;
    case kMsgHousekeeping:
      // Finished tasks leave the model before new ones are added to it.
      _RemoveFinishedTasks();
      _StartWaiting();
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
