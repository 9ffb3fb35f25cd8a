#include "upload/TaskThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "host/Basalt.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/ZeroedBuffer.h"
#include "upload/ApiNet.h"
#include "upload/HexDecode.h"
#include "upload/IUploadModel.h"
#include "upload/UploadBandwidth.h"
#include "upload/UploadErrors.h"
#include "uploadlist/UploadList.h"

namespace {

std::int64_t NowSeconds() { return Platform::WallClockMillis() / 1000; }

std::atomic<CTaskThread::ExchangeHook> s_pfnExchangeHook{nullptr};

// The transfer's log lines name the loop, whichever of its steps writes them.
constexpr OLECHAR kRunMain[] = OLESTR("CTaskThread::run_main");

// The last component of a local path, whichever separator the path uses.
Platform::WString FileNameOf(const Platform::WString& strPath) {
  const size_t nPos = strPath.find_last_of(OLESTR("/\\"));
  return nPos == Platform::WString::npos ? strPath : strPath.substr(nPos + 1);
}

CTaskThread::STestHooks& TestHooks() {
  static CTaskThread::STestHooks hooks;
  return hooks;
}

}  // namespace

void CTaskThread::SetTestHooks(STestHooks hooks) { TestHooks() = std::move(hooks); }

CTaskThread::CTaskThread() : TarvexUpload::CThread(false) {
  CUploadList::CreateNode(m_spTaskInfo.Receive());
}

CTaskThread::~CTaskThread() {
  m_pOwner.store(nullptr);
  // Every thread of the task ends before anything they use goes: the digest workers write the
  // task info node, the transfer thread reads the fields.
  m_pMD5Thread.reset();
  m_pSHA1Thread.reset();
  if (m_pFileSizeThread) {
    m_pFileSizeThread->Wait(kFileSizeWaitMs);
    m_pFileSizeThread.reset();
  }
  m_bStop.store(1);
  _AbortTransfer();
  Close();  // waits for the transfer thread, however long it takes
  m_pRequestUploadInfo.reset();
  m_pRequestVerifyStatus.reset();
  m_spTaskInfo.Release();
}

// ---------------------------------------------------------------------------------------------
// Owner's operations.

int CTaskThread::StartTask() {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::StartTask"), m_nTaskId);
  const bool bWindingDown = IsRunning() && m_bStop.load() != 0;
  if (IsRunning() && !bWindingDown) {
    if (IsSuspended()) return ResumeTask();
    return 0;
  }
  // A stopped transfer that has not ended yet cannot go on (its client is aborted for good): it
  // ends without telling of the stop, and the transfer begins again below.
  if (bWindingDown) m_bQuietEnd.store(1);
  Close();
  m_bQuietEnd.store(0);
  if (bWindingDown && IsSuccess()) return 1;  // its last block was taken: the end is on its way
  m_bStop.store(0);  // closing the finished thread counted as a stop request
  m_nLastErrorType.store(0);
  m_nLastErrorCode.store(0);
  m_llTaskStartTime.store(NowSeconds());
  NotifyEvent(EVENT_UPLOAD_START, 0, 0);

  // After a failed digest the other worker of that start may still be reading the file as it
  // was: its late result must neither end this start nor be waited for, so both begin again.
  const bool bDigestFailed = m_bDigestErrorRaised.load() != 0;
  if (GetMd5().empty() && (bDigestFailed || m_bMd5Failed.load() != 0)) m_pMD5Thread.reset();
  if (GetSha1().empty() && (bDigestFailed || m_bSha1Failed.load() != 0)) m_pSHA1Thread.reset();
  m_bMd5Failed.store(0);
  m_bSha1Failed.store(0);
  m_bDigestErrorRaised.store(0);
  // Once a digest worker runs for this start, its hand-off notice is the one way on: going on
  // here as well would send the requests twice when the workers end inside this call.
  bool bBothKnown = false;
  {
    Platform::CAutoLock lock(m_csDigest);
    bBothKnown = !m_strMd5.empty() && !m_strSha1.empty();
  }
  if (GetMd5().empty()) {
    if (!m_pMD5Thread) {
      m_pMD5Thread = std::make_unique<TarvexUpload::CMD5Thread>(this, m_strFilePath);
      if (!_StartThread(*m_pMD5Thread, EWorker::kMd5)) _OnDigestNotStarted(true);
    } else if (m_pMD5Thread->IsSuspended()) {
      m_pMD5Thread->Resume();
    }
  }
  if (GetSha1().empty()) {
    if (!m_pSHA1Thread) {
      m_pSHA1Thread = std::make_unique<TarvexUpload::CSHA1Thread>(this, m_strFilePath);
      if (!_StartThread(*m_pSHA1Thread, EWorker::kSha1)) _OnDigestNotStarted(false);
    } else if (m_pSHA1Thread->IsSuspended()) {
      m_pSHA1Thread->Resume();
    }
  }
  if (TestHooks().afterDigestWorkersStarted) TestHooks().afterDigestWorkersStarted(*this);
  if (bBothKnown && !_IsHandOffUnderway()) {
    if (m_pRequestUploadInfo && m_pRequestUploadInfo->HasValidUploadInfo()) {
      StartUpload();
    } else {
      StartRequestUploadInfo();
    }
  }
  return 1;
}

int CTaskThread::StopTask(int nTimeoutMs) {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::StopTask"), m_nTaskId);
  // A later start computes missing digests from the beginning.
  m_pMD5Thread.reset();
  m_pSHA1Thread.reset();
  m_bMd5Failed.store(0);
  m_bSha1Failed.store(0);
  m_bStop.store(1);
  // Its result would come after the stop; a later start measures again.
  m_pFileSizeThread.reset();
  _AbortTransfer();
  if (IsRunning()) Wait(nTimeoutMs);
  return 1;
}

int CTaskThread::SuspendTask() {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::SuspendTask"), m_nTaskId);
  for (TarvexUpload::CThread* pWorker :
       {static_cast<TarvexUpload::CThread*>(m_pMD5Thread.get()),
        static_cast<TarvexUpload::CThread*>(m_pSHA1Thread.get())}) {
    if (pWorker != nullptr && pWorker->IsRunning() && !pWorker->IsSuspended()) {
      pWorker->Suspend();
    }
  }
  if (IsRunning() && !IsSuspended()) Suspend();
  return 1;
}

int CTaskThread::ResumeTask() {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::ResumeTask"), m_nTaskId);
  if (_HasUploadInfo() && IsSuspended()) {
    m_bStop.store(0);
    NotifyEvent(EVENT_UPLOAD_TRANSFER_BEGIN, 0, 0);
    Resume();
    return 1;
  }
  if (m_pMD5Thread && m_pMD5Thread->IsSuspended()) m_pMD5Thread->Resume();
  if (m_pSHA1Thread && m_pSHA1Thread->IsSuspended()) m_pSHA1Thread->Resume();
  return 1;
}

int CTaskThread::StartUploadWithVerification(BSTR bstrVerificationKey,
                                             BSTR bstrVerificationRandKey) {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::StartUploadWithVerification"),
            m_nTaskId);
  m_bstrVerificationKey.Attach(Platform::BstrCopy(bstrVerificationKey));
  m_bstrVerificationRandKey.Attach(Platform::BstrCopy(bstrVerificationRandKey));
  // The caller answers a demand of this task: that continues it even after a stop.
  m_bStop.store(0);
  RequestUploadInfo();
  return 1;
}

void CTaskThread::StartRequestUploadInfo() {
  LogToFile(OLESTR("[info][%s][%d] Enter"), OLESTR("CTaskThread::StartRequestUploadInfo"),
            m_nTaskId);
  m_bHandOffPending.store(0);
  // A hand-off notice that arrives after a stop does not restart the task.
  if (m_bStop.load() != 0) return;
  if (GetFileSize() == 0) {
    m_pFileSizeThread.reset();
    m_pFileSizeThread = std::make_unique<TarvexUpload::CFileSizeThread>(this, m_strFilePath);
    if (!_StartThread(*m_pFileSizeThread, EWorker::kFileSize)) {
      m_pFileSizeThread.reset();
      NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_UNEXPECTED);
    }
    return;
  }
  StartRequestVerifyStatus();
}

void CTaskThread::StartRequestVerifyStatus() {
  NotifyEvent(EVENT_UPLOAD_VERIFY_BEGIN, 0, 0);
  if (!m_pRequestVerifyStatus) {
    m_pRequestVerifyStatus = std::make_unique<CRequestUploadVerifyStatus>(this);
  }
  m_pRequestVerifyStatus->StartRequest();
}

void CTaskThread::RequestUploadInfo() {
  NotifyEvent(EVENT_UPLOAD_REQUESTBEGIN, 0, 0);
  const Platform::WString strFileName = FileNameOf(m_strFilePath);
  LogToFile(OLESTR("[info][%s]UploadFileName:%s"), OLESTR("CTaskThread::RequestUploadInfo"),
            strFileName);
  if (!m_pRequestUploadInfo) m_pRequestUploadInfo = std::make_unique<CRequestUploadInfo>(this);
  m_pRequestUploadInfo->StartRequest(strFileName, GetSha1(), GetMd5(), GetFileSize(), GetVid(),
                                     m_bstrVerificationKey, m_bstrVerificationRandKey);
}

int CTaskThread::StartUpload() {
  if (!_HasUploadInfo()) return 0;
  m_bStop.store(0);
  NotifyEvent(EVENT_UPLOAD_TRANSFER_BEGIN, 0, 0);
  if (IsSuspended()) {
    Resume();
  } else if (!IsRunning()) {
    Close();  // an ended transfer keeps its thread object until closed
    m_bStop.store(0);
    if (!_StartThread(*this, EWorker::kTransfer)) {
      NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_UNEXPECTED);
      return 0;
    }
  }
  return 1;
}

// A thread that was not started never reports: its caller fails the task instead of waiting.
bool CTaskThread::_StartThread(TarvexUpload::CThread& thread, EWorker eWorker) {
  const bool bRefused =
      TestHooks().refuseThreadStart && TestHooks().refuseThreadStart(*this, eWorker);
  if (!bRefused && thread.Start(false)) return true;
  LogToFile(OLESTR("[ERROR][%s] thread start failed. nTaskID=%d, thread=%d"),
            OLESTR("CTaskThread::_StartThread"), m_nTaskId, static_cast<int>(eWorker));
  return false;
}

void CTaskThread::_OnDigestNotStarted(bool bMd5) {
  if (bMd5) {
    m_pMD5Thread.reset();
  } else {
    m_pSHA1Thread.reset();
  }
  // One failure per start, as for a digest that ends without a result.
  if (m_bDigestErrorRaised.exchange(1) == 0)
    NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_UNEXPECTED);
}

bool CTaskThread::_HasUploadInfo() const {
  if (GetMd5().empty() || GetSha1().empty()) return false;
  Platform::CAutoLock lock(m_csInfo);
  return !m_strServerName.empty() && !m_strCheckKey.empty() && !m_strVid.empty() &&
         m_nServerPort != 0;
}

std::int64_t CTaskThread::GetUploadSpeed() { return m_speed.Sample(m_ullBytesSent.load()); }

Platform::WString CTaskThread::GetErrorMessage(int nErrorType, int nErrorCode) const {
  return GetUploadErrorMessage(nErrorType, nErrorCode, m_pRequestUploadInfo.get());
}

// ---------------------------------------------------------------------------------------------
// Readers and presets.

std::uint64_t CTaskThread::GetMD5ProcessedBytes() const {
  return m_pMD5Thread ? m_pMD5Thread->GetProcessedBytes() : 0;
}

std::uint64_t CTaskThread::GetSHA1ProcessedBytes() const {
  return m_pSHA1Thread ? m_pSHA1Thread->GetProcessedBytes() : 0;
}

Platform::WString CTaskThread::GetMd5() const {
  Platform::CAutoLock lock(m_csDigest);
  return m_strMd5;
}

Platform::WString CTaskThread::GetSha1() const {
  Platform::CAutoLock lock(m_csDigest);
  return m_strSha1;
}

Platform::WString CTaskThread::GetVid() const {
  Platform::CAutoLock lock(m_csInfo);
  return m_strVid;
}

Platform::WString CTaskThread::GetServerName() const {
  Platform::CAutoLock lock(m_csInfo);
  return m_strServerName;
}

std::uint32_t CTaskThread::GetServerPort() const {
  Platform::CAutoLock lock(m_csInfo);
  return m_nServerPort;
}

int CTaskThread::GetWindow() const {
  Platform::CAutoLock lock(m_csInfo);
  return m_nWindow;
}

Platform::WString CTaskThread::GetCheckKey() const {
  Platform::CAutoLock lock(m_csInfo);
  return m_strCheckKey;
}

SUploadTaskReport CTaskThread::GetReportInfo() const {
  SUploadTaskReport report;
  report.llTaskStartTime = m_llTaskStartTime.load();
  report.nLastErrorCode = m_nLastErrorCode.load();
  report.nLastErrorType = m_nLastErrorType.load();
  report.strVid = GetVid();
  report.llAverageSpeed = m_llAverageSpeed.load();
  report.nQuickFlag = m_bQuick.load();
  report.llFileSize = static_cast<std::int64_t>(m_ullFileSize.load());
  report.strServerName = GetServerName();
  report.llBytesSent = static_cast<std::int64_t>(m_ullBytesSent.load());
  return report;
}

void CTaskThread::SetVid(Platform::WStringView vid) {
  Platform::CAutoLock lock(m_csInfo);
  m_strVid = Platform::WString(vid);
}

void CTaskThread::SetFid(Platform::WStringView fid) {
  Platform::CAutoLock lock(m_csInfo);
  m_strFid = Platform::WString(fid);
}

void CTaskThread::SetServerName(Platform::WStringView serverName) {
  Platform::CAutoLock lock(m_csInfo);
  m_strServerName = Platform::WString(serverName);
  m_nWindow = 1;  // another server's window says nothing of this one
}

void CTaskThread::SetServerPort(std::uint32_t nPort) {
  Platform::CAutoLock lock(m_csInfo);
  m_nServerPort = nPort;
  m_nWindow = 1;
}

void CTaskThread::SetCheckKey(Platform::WStringView checkKey) {
  Platform::CAutoLock lock(m_csInfo);
  m_strCheckKey = Platform::WString(checkKey);
}

void CTaskThread::SetSha1(Platform::WStringView sha1) {
  Platform::CAutoLock lock(m_csDigest);
  m_strSha1 = Platform::WString(sha1);
}

void CTaskThread::SetMd5(Platform::WStringView md5) {
  Platform::CAutoLock lock(m_csDigest);
  m_strMd5 = Platform::WString(md5);
}

// ---------------------------------------------------------------------------------------------
// Digest and file-size workers' callbacks.

std::int64_t CTaskThread::GetTaskFileSize() {
  return static_cast<std::int64_t>(m_ullFileSize.load());
}

void CTaskThread::OnProcessMD5Begin(std::uint64_t ullFileSize) {
  m_ullFileSize.store(ullFileSize);
  NotifyEvent(EVENT_UPLOAD_MD5_BEGIN, 0, 0);
}

void CTaskThread::OnProcessMD5Progress(std::int64_t /*llValue*/) {
  NotifyEvent(EVENT_UPLOAD_MD5_PROGRESS, 0, 0);
}

void CTaskThread::OnProcessMD5Complete(const Platform::WString& strMd5, int bOk) {
  LogToFile(OLESTR("[info][%s] 计算MD5完成：%s"), OLESTR("CTaskThread::OnProcessMD5Complete"),
            strMd5);
  _OnDigestComplete(strMd5, bOk, true);
}

void CTaskThread::OnProcessSHA1Begin(std::uint64_t ullFileSize) {
  m_ullFileSize.store(ullFileSize);
  NotifyEvent(EVENT_UPLOAD_SHA_BEGIN, 0, 0);
}

void CTaskThread::OnProcessSHA1Progress(std::int64_t /*llValue*/) {
  NotifyEvent(EVENT_UPLOAD_SHA_PROGRESS, 0, 0);
}

void CTaskThread::OnProcessSHA1Complete(const Platform::WString& strSha1, int bOk) {
  LogToFile(OLESTR("[info][%s] 计算SHA1完成：%s"), OLESTR("CTaskThread::OnProcessSHA1Complete"),
            strSha1);
  _OnDigestComplete(strSha1, bOk, false);
}

void CTaskThread::_OnDigestComplete(const Platform::WString& strDigest, int bOk, bool bMd5) {
  if (strDigest.empty() || bOk == 0) {
    // An empty, unreadable or changing file: fail the task rather than leave it digesting.
    (bMd5 ? m_bMd5Failed : m_bSha1Failed).store(1);
    if (m_bStop.load() == 0 && m_bDigestErrorRaised.exchange(1) == 0) {
      NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN);
    }
    return;
  }
  {
    // Storing one digest and testing the other is one step, so exactly one of the two
    // completions hands the task on, and its notice precedes its own end event.
    Platform::CAutoLock lock(m_csDigest);
    Platform::WString& strMine = bMd5 ? m_strMd5 : m_strSha1;
    const Platform::WString& strOther = bMd5 ? m_strSha1 : m_strMd5;
    strMine = strDigest;
    _SetAttribute(bMd5 ? OLESTR("Md5") : OLESTR("Sha1"), strDigest);
    if (!strOther.empty()) _HandOff();
  }
  NotifyEvent(bMd5 ? EVENT_UPLOAD_MD5_END : EVENT_UPLOAD_SHA_END, 0, 0);
}

void CTaskThread::OnFileSizeComplete(std::uint64_t ullFileSize) {
  m_ullFileSize.store(ullFileSize);
  if (m_bStop.load() != 0) return;  // a stopped task is neither failed nor continued
  if (ullFileSize == 0) {
    NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN);
    return;
  }
  _HandOff();
}

void CTaskThread::_HandOff() {
  IUploadCallback* pOwner = m_pOwner.load();
  if (pOwner == nullptr) return;
  // Marked before posting: the owner may handle the notice at once.
  m_bHandOffPending.store(1);
  pOwner->OnTaskNeedUploadInfo(m_nTaskId);
}

bool CTaskThread::_IsHandOffUnderway() const {
  // A running file-size worker hands off when it ends; one that ended has marked its notice.
  if (m_pFileSizeThread && m_pFileSizeThread->IsRunning()) return true;
  return m_bHandOffPending.load() != 0;
}

void CTaskThread::_SetAttribute(const OLECHAR* pszName, Platform::WStringView value) {
  if (!m_spTaskInfo) return;
  CComBSTR bstrName(pszName);
  CComBSTR bstrValue(value);
  m_spTaskInfo->SetAttributeBSTR(bstrName, bstrValue);
}

// ---------------------------------------------------------------------------------------------
// Request completions (owner's thread).

void CTaskThread::OnRequestUploadVerifyStatusComplete(int bSuccess, int nErrorType,
                                                      int nErrorCode) {
  LogToFile(OLESTR("[info][%s] 请求是否显示验证码结果，nTaskID=%d, bSuccess=%d"),
            OLESTR("CTaskThread::OnRequestUploadVerifyStatusComplete"), m_nTaskId, bSuccess);
  if (!m_pRequestVerifyStatus) return;
  if (m_bStop.load() != 0) return;  // stopped while the request was in flight
  if (bSuccess == 0) {
    NotifyError(nErrorType, nErrorCode);
    return;
  }
  if (m_pRequestVerifyStatus->GetIsVerification() == 1) {
    NotifyEvent(EVENT_UPLOAD_NEED_VERIFY_CODE, 0, 0);
  } else {
    RequestUploadInfo();
  }
}

void CTaskThread::OnRequestUploadInfoComplete(int bSuccess, int nErrorType, int nErrorCode) {
  LogToFile(OLESTR("[info][%s] 上传信息拉取完成，nTaskID=%d, bSuccess=%d"),
            OLESTR("CTaskThread::OnRequestUploadInfoComplete"), m_nTaskId, bSuccess);
  if (!m_pRequestUploadInfo || !m_spTaskInfo) return;
  if (bSuccess != 0) {
    const int nPort = m_pRequestUploadInfo->GetServerPort();
    const Platform::WString strServer = m_pRequestUploadInfo->GetServerAddress();
    const Platform::WString strCheckKey = m_pRequestUploadInfo->GetCheckKey();
    const Platform::WString strVid = m_pRequestUploadInfo->GetVid();
    const Platform::WString strFid = m_pRequestUploadInfo->GetFid();
    {
      Platform::CAutoLock lock(m_csInfo);
      m_nServerPort = static_cast<std::uint32_t>(nPort);
      m_strServerName = strServer;
      m_strCheckKey = strCheckKey;
      m_strVid = strVid;
      m_strFid = strFid;
      m_nWindow = std::clamp(m_pRequestUploadInfo->GetWindow(), 1, kMaxWindow);
    }
    _SetAttribute(OLESTR("Vid"), strVid);
    _SetAttribute(OLESTR("CheckKey"), strCheckKey);
    _SetAttribute(OLESTR("ServerName"), strServer);
    _SetAttribute(OLESTR("Fid"), strFid);
    m_spTaskInfo->SetAttributeInt(CComBSTR(OLESTR("ServerPort")), nPort);
    NotifyEvent(EVENT_UPLOAD_REQUESTEND, 0, 0);
    // A stopped task keeps the info; its next start goes straight to the transfer.
    if (m_bStop.load() == 0) StartUpload();
    return;
  }
  if (m_bStop.load() != 0) return;  // a stopped task is neither failed nor asked for a code
  if (nErrorType == UPLOAD_ERROR_INFO_SERVER && nErrorCode == UPLOAD_INFO_ERR_NEED_VERIFY_CODE) {
    NotifyEvent(EVENT_UPLOAD_NEED_VERIFY_CODE, 0, 0);
    return;
  }
  NotifyError(nErrorType, nErrorCode);
}

// ---------------------------------------------------------------------------------------------
// Notices.

void CTaskThread::NotifyEvent(int nEventId, int nParam1, int nParam2) {
  IUploadCallback* pOwner = m_pOwner.load();
  if (pOwner == nullptr) return;
  if (nEventId == EVENT_UPLOAD_TRANSFER_END) {
    if (TestHooks().beforeTransferEnd) TestHooks().beforeTransferEnd(*this);
    // A start took over from the stop: the task goes on.
    if (nParam1 == 0 && m_bQuietEnd.load() != 0) return;
    const std::int64_t llStart = m_llTransferStartTime.load();
    if (llStart > 0) {
      const std::int64_t llElapsed = NowSeconds() - llStart;
      if (llElapsed > 0) {
        m_llAverageSpeed.store(static_cast<std::int64_t>(m_ullBytesSent.load()) / llElapsed);
        if (llElapsed <= 3) m_bQuick.store(1);
      }
    }
  }
  pOwner->OnTaskEvent(m_nTaskId, nEventId, nParam1, nParam2);
}

void CTaskThread::NotifyError(int nErrorType, int nErrorCode) {
  m_nLastErrorType.store(nErrorType);
  m_nLastErrorCode.store(nErrorCode);
  if (IUploadCallback* pOwner = m_pOwner.load()) {
    pOwner->OnTaskError(m_nTaskId, nErrorType, nErrorCode);
  }
}

// ---------------------------------------------------------------------------------------------
// The transfer.

bool CTaskThread::_IsStopping() const { return m_bStop.load() != 0 || IsStopRequested(); }

void CTaskThread::OnStopRequested() {
  m_bStop.store(1);
  _AbortTransfer();
}

void CTaskThread::_AbortTransfer() {
  Platform::CAutoLock lock(m_csNet);
  if (m_pNet != nullptr) m_pNet->Abort();
}

void CTaskThread::_SetCurrentClient(TarvexUpload::ApiNet* pNet) {
  Platform::CAutoLock lock(m_csNet);
  m_pNet = pNet;
}

void CTaskThread::SetExchangeHook(ExchangeHook pfnHook) { s_pfnExchangeHook.store(pfnHook); }

std::uint32_t CTaskThread::Run() { return run_main(); }

// One run of the transfer loop: the open file and client, where the transfer stands, and what
// its last exchange said.
struct CTaskThread::STransfer {
  std::uint64_t ullFileSize = 0;
  std::string strHost;
  std::uint32_t nPort = 0;
  std::string strSha1Bytes;
  std::string strCheckKeyBytes;
  Platform::CFile file;
  std::unique_ptr<TarvexUpload::ApiNet> pNet;
  Platform::CZeroedBuffer buffer;
  std::uint32_t nWritten = 0;   // the buffer is zero from here to its end
  std::uint64_t ullOffset = 0;  // where the block in the buffer starts
  std::uint32_t nBlock = 0;     // its length
  std::uint64_t ullNextOffset = 0;
  int nDone = 0;
  int nResult = 0;                       // of the last exchange, or the failure's code
  int nErrorType = UPLOAD_ERROR_CLIENT;  // of nResult, when it fails the transfer
  // A server may name offsets back and ahead at will, so progress is judged on the whole: the
  // furthest offset reached must grow, and the bytes sent must stay within a few file sizes.
  std::uint64_t ullFurthest = 0;
  int nStalls = 0;
  std::uint64_t ullMaxSent = 0;
  // Blocks in flight at most. Those dropped are not counted against ullMaxSent: each reply
  // drops fewer than the window's blocks, so the bytes on the wire stay within the window's
  // multiple of that bound.
  int nWindow = 1;
  // The bandwidth cap's ticket of the last block taken, if any.
  bool bTookBandwidth = false;
  std::uint64_t ullBandwidthTicket = 0;
};

std::uint32_t CTaskThread::run_main() {
  m_llTransferStartTime.store(NowSeconds());
  STransfer transfer;
  if (!_OpenTransfer(transfer)) return 0;

  // Stops, and holds, are honoured between blocks and between attempts; a stop also aborts an
  // exchange in progress or a wait for the bandwidth cap.
  EAttempt eStep = EAttempt::kAccepted;
  if (transfer.nWindow > 1) eStep = _RunWindow(transfer);
  while (transfer.nWindow == 1 && eStep == EAttempt::kAccepted &&
         transfer.ullOffset != transfer.ullFileSize && transfer.nDone == 0) {
    if (!CheckPoint() || _IsTransferStopping(transfer)) break;
    if (!_ReadBlock(transfer, transfer.ullOffset)) {
      eStep = EAttempt::kFailed;
      break;
    }
    eStep = EAttempt::kRetry;
    for (int nAttempt = 1; eStep == EAttempt::kRetry; ++nAttempt) {
      if (!CheckPoint() || _IsTransferStopping(transfer) || !_TakeBandwidth(transfer)) {
        eStep = EAttempt::kLeaveLoop;
        break;
      }
      _SendBlock(transfer);
      eStep = _DecideAttempt(transfer, nAttempt);
    }
    if (eStep == EAttempt::kAccepted && !_AcceptBlock(transfer)) eStep = EAttempt::kFailed;
  }

  // The last block's bytes are paid for before the transfer counts as ended, so that a capped
  // upload lasts as long as its bytes take at the cap, however few blocks it has.
  if (eStep != EAttempt::kFailed && transfer.bTookBandwidth && !_IsTransferStopping(transfer)) {
    transfer.pNet->Disconnect();
    CUploadBandwidth::Instance().WaitPaid(transfer.ullBandwidthTicket,
                                          [&] { return !CheckPoint() || _IsStopping(); });
  }
  _CloseTransfer(transfer);
  if (eStep == EAttempt::kFailed) {
    _FailTransfer(transfer.nErrorType, transfer.nResult);
    return 0;
  }
  LogToFile(OLESTR("[info][%s] upload file is end. mFilePath=%s flag=%d ret=%d size=%I64d"),
            kRunMain, m_strFilePath, transfer.nDone, transfer.nResult,
            static_cast<std::int64_t>(transfer.ullFileSize));
  if (transfer.ullOffset == transfer.ullFileSize && transfer.ullFileSize != 0) m_bSuccess.store(1);
  NotifyEvent(EVENT_UPLOAD_TRANSFER_END, m_bSuccess.load(), 0);
  return 0;
}

bool CTaskThread::_OpenTransfer(STransfer& t) {
  const Platform::WString strServer = GetServerName();
  t.nPort = GetServerPort();
  if (m_strFilePath.empty() || strServer.empty()) {
    LogToFile(OLESTR("[info][%s] uploadfile or server is empty"), kRunMain);
    return false;
  }
  LogToFile(OLESTR("[info][%s] upload file is begin"), kRunMain);
  t.strSha1Bytes = TarvexUpload::DecodeHexPadded(GetSha1(), TarvexUpload::ApiNet::kSha1Size);
  t.strCheckKeyBytes =
      TarvexUpload::DecodeHexPadded(GetCheckKey(), TarvexUpload::ApiNet::kCheckKeySize);

  t.ullFileSize = m_ullFileSize.load();
  if (t.ullFileSize == 0) {
    const LONGLONG llSize = ZM_GetFileSize(m_strFilePath.c_str());
    t.ullFileSize = llSize > 0 ? static_cast<std::uint64_t>(llSize) : 0;
    m_ullFileSize.store(t.ullFileSize);
  }
  if (t.ullFileSize == 0) {
    LogToFile(OLESTR("[info][%s] mFileSize==0. FilePath=%s"), kRunMain, m_strFilePath);
    NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN);
    return false;
  }
  if (!t.file.Open(m_strFilePath, Platform::FileMode::Read)) {
    LogToFile(OLESTR("[info][%s] file open failed. FilePath=%s"), kRunMain, m_strFilePath);
    NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN);
    return false;
  }

  m_speed.Reset();
  m_ullBytesSent.store(0);
  t.pNet = std::make_unique<TarvexUpload::ApiNet>();
  _SetCurrentClient(t.pNet.get());
  // A stop that came before the client was known could not abort it.
  if (_IsStopping()) t.pNet->Abort();
  if (!t.buffer.Allocate(kBlockSize + 1)) {
    LogToFile(OLESTR("[info][%s] no memory for the block buffer. FilePath=%s"), kRunMain,
              m_strFilePath);
    NotifyError(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN);
    return false;
  }
  t.nWritten = 0;
  t.strHost = Platform::Utf16ToUtf8(strServer);
  t.nWindow = GetWindow();
  const std::uint64_t ullSlack = std::uint64_t{kBlockSize} * kSentSlackBlocks;
  t.ullMaxSent = t.ullFileSize > (UINT64_MAX - ullSlack) / kMaxSentFileSizes
                     ? UINT64_MAX
                     : t.ullFileSize * kMaxSentFileSizes + ullSlack;
  return true;
}

// An aborted client only ever comes from a stop.
bool CTaskThread::_IsTransferStopping(const STransfer& t) const {
  return _IsStopping() || t.pNet->IsAborted();
}

bool CTaskThread::_ReadBlock(STransfer& t, std::uint64_t ullOffset) {
  const std::uint64_t ullLeft = ullOffset < t.ullFileSize ? t.ullFileSize - ullOffset : 0;
  t.nBlock = static_cast<std::uint32_t>(std::min<std::uint64_t>(ullLeft, kBlockSize));
  // The buffer is zero past what the reads wrote: only that part needs zeroing, so a small
  // file's transfer touches a small part of it.
  if (t.nWritten > t.nBlock) std::memset(t.buffer.Data() + t.nBlock, 0, t.nWritten - t.nBlock);
  t.nWritten = std::max(t.nWritten, t.nBlock);
  std::int64_t llRead = -1;
  // A file whose size changed since it was digested no longer is the file the server was
  // told about: it fails rather than going up as a mix of old and new.
  if (t.nBlock > 0 && t.file.Size() == static_cast<std::int64_t>(t.ullFileSize) &&
      t.file.Seek(static_cast<std::int64_t>(ullOffset), Platform::SeekOrigin::Begin) >= 0) {
    llRead = t.file.Read(t.buffer.Data(), t.nBlock);
  }
  if (llRead == static_cast<std::int64_t>(t.nBlock) && t.nBlock != 0) return true;
  // Only bytes read from the file may go out as block data.
  LogToFile(OLESTR("[ERROR][%s] upload file read error. mFilePath=%s, fileerrorcode=%d"), kRunMain,
            m_strFilePath, t.file.LastError());
  t.nErrorType = UPLOAD_ERROR_CLIENT;
  t.nResult = UPLOAD_ERR_FILE_OPEN;
  return false;
}

// Every attempt sends the block again, so each one takes its bytes from the process's cap. A
// hold that comes during the wait is honoured there.
bool CTaskThread::_TakeBandwidth(STransfer& t) {
  if (!CUploadBandwidth::Instance().Take(
          t.nBlock, [&] { return !CheckPoint() || _IsTransferStopping(t); },
          &t.ullBandwidthTicket)) {
    return false;
  }
  t.bTookBandwidth = true;
  return true;
}

void CTaskThread::_SendBlock(STransfer& t) {
  t.nResult = t.pNet->UploadFileToHttpSvr(t.strHost, t.nPort, t.strSha1Bytes, t.strCheckKeyBytes,
                                          t.ullFileSize, t.buffer.Data(), t.nBlock, t.ullOffset,
                                          t.ullNextOffset, t.nDone);
  if (ExchangeHook pfnHook = s_pfnExchangeHook.load()) pfnHook(m_nTaskId);
}

// Up to the window's blocks go out before the oldest one's reply is read. The replies come in
// the order of the blocks, and the oldest block in flight is the one at the transfer's offset:
// its reply is decided as a stop-and-wait attempt would be. A reply that names where the next
// block in flight starts keeps the others in flight; any other outcome (an offset back or
// ahead, done, a failure, a closed connection) drops them and goes on from where the
// transfer then stands, on a new connection when replies are still owed on the old one. The
// first block goes alone: a transfer starts at offset 0 and the first reply tells where the
// server stands, which after a restart is seldom there.
CTaskThread::EAttempt CTaskThread::_RunWindow(STransfer& t) {
  struct SInFlight {
    std::uint64_t ullOffset;
    std::uint32_t nLength;
  };
  std::deque<SInFlight> inFlight;
  std::uint64_t ullSendOffset = t.ullOffset;
  int nAttempt = 0;       // at the block at the transfer's offset
  std::size_t nOpen = 1;  // blocks in flight at most: the window once a reply came
  // |bRetryOldest|: the oldest block's reply came (it is tried again), the others' are owed.
  auto dropInFlight = [&](bool bRetryOldest) {
    const std::size_t nAnswered = bRetryOldest && !inFlight.empty() ? 1 : 0;
    if (inFlight.size() > nAnswered) t.pNet->Disconnect();
    inFlight.clear();
    ullSendOffset = t.ullOffset;
  };
  while (t.ullOffset != t.ullFileSize && t.nDone == 0) {
    if (!CheckPoint() || _IsTransferStopping(t)) return EAttempt::kLeaveLoop;
    bool bSendFailed = false;
    while (inFlight.size() < nOpen && ullSendOffset < t.ullFileSize) {
      if (!inFlight.empty() && (!CheckPoint() || _IsTransferStopping(t))) {
        return EAttempt::kLeaveLoop;
      }
      // While replies are owed, a block that would wait for the cap waits for them instead.
      if (!inFlight.empty()) {
        const auto nLength = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(t.ullFileSize - ullSendOffset, kBlockSize));
        if (!CUploadBandwidth::Instance().TryTake(nLength, &t.ullBandwidthTicket)) break;
        t.bTookBandwidth = true;
      }
      if (!_ReadBlock(t, ullSendOffset)) return EAttempt::kFailed;
      if (inFlight.empty() && !_TakeBandwidth(t)) return EAttempt::kLeaveLoop;
      const int nSent = t.pNet->SendBlock(t.strHost, t.nPort, t.strSha1Bytes, t.strCheckKeyBytes,
                                          t.ullFileSize, t.buffer.Data(), t.nBlock, ullSendOffset);
      if (nSent != UPLOAD_BLOCK_OK) {
        // The replies still owed went with the connection: the failure is the oldest block's.
        t.nResult = nSent;
        bSendFailed = true;
        if (ExchangeHook pfnHook = s_pfnExchangeHook.load()) pfnHook(m_nTaskId);
        break;
      }
      inFlight.push_back({ullSendOffset, t.nBlock});
      ullSendOffset += t.nBlock;
    }
    if (!bSendFailed) {
      t.nResult = t.pNet->RecvBlockReply(t.ullNextOffset, t.nDone);
      if (ExchangeHook pfnHook = s_pfnExchangeHook.load()) pfnHook(m_nTaskId);
    }
    // The decision and its log lines are the oldest block's.
    const std::uint64_t ullExpected =
        t.ullOffset + (inFlight.empty() ? 0 : inFlight.front().nLength);
    if (!inFlight.empty()) t.nBlock = inFlight.front().nLength;
    const EAttempt eStep = _DecideAttempt(t, ++nAttempt);
    if (eStep == EAttempt::kRetry) {
      dropInFlight(true);
      continue;
    }
    if (eStep != EAttempt::kAccepted) return eStep;
    nAttempt = 0;
    inFlight.pop_front();
    if (!_AcceptBlock(t)) return EAttempt::kFailed;
    // A reply that ends its connection (one without a length of its own) would take every
    // block sent behind it along each time: such a server gets one block at a time.
    if (!t.pNet->IsConnected() && !inFlight.empty()) t.nWindow = 1;
    nOpen = static_cast<std::size_t>(t.nWindow);
    if (t.ullNextOffset != ullExpected || t.nDone != 0 || !t.pNet->IsConnected()) {
      dropInFlight(false);
    }
  }
  dropInFlight(false);
  return EAttempt::kAccepted;
}

CTaskThread::EAttempt CTaskThread::_DecideAttempt(STransfer& t, int nAttempt) {
  // A success without a next offset or the done flag says nothing about the block: it is sent
  // again, as an attempt like any failure.
  const bool bNoAnswer = t.ullNextOffset == 0 && t.nDone == 0;
  // A whole reply that takes the block stands even when a stop came meanwhile: the block is
  // accepted first and the stop looked at after it.
  if (t.nResult == UPLOAD_BLOCK_OK && !bNoAnswer) {
    if (t.ullNextOffset <= t.ullFileSize) return EAttempt::kAccepted;
    LogToFile(OLESTR("[ERROR][%s] next offset beyond the file. offset=%I64d, next_offset=%I64d, "
                     "mFileSize=%I64d, filepath=%s"),
              kRunMain, static_cast<std::int64_t>(t.ullOffset),
              static_cast<std::int64_t>(t.ullNextOffset), static_cast<std::int64_t>(t.ullFileSize),
              m_strFilePath);
    t.nErrorType = UPLOAD_ERROR_TRANSFER_SERVER;
    t.nResult = UPLOAD_BLOCK_ERR_OFFSET_BEYOND_FILE;
    return EAttempt::kFailed;
  }
  if (_IsTransferStopping(t)) return EAttempt::kLeaveLoop;
  if (t.nResult != UPLOAD_BLOCK_OK) {
    LogToFile(OLESTR("[ERROR][%s] UploadFileToHttpSvr failed. offset=%I64d, "
                     "next_offset=%I64d, mFileSize=%I64d, ret=%d, count=%d, filepath=%s"),
              kRunMain, static_cast<std::int64_t>(t.ullOffset),
              static_cast<std::int64_t>(t.ullNextOffset), static_cast<std::int64_t>(t.ullFileSize),
              t.nResult, nAttempt, m_strFilePath);
  }
  if (nAttempt >= kBlockAttempts) {
    if (t.nResult == UPLOAD_BLOCK_OK) {
      // The server never said where to go on: that is no success to report.
      t.nErrorType = UPLOAD_ERROR_CLIENT;
      t.nResult = UPLOAD_ERR_BLOCK_NO_OFFSET;
    } else {
      t.nErrorType = t.pNet->LastResultIsReply() ? TarvexUpload::BlockResultErrorType(t.nResult)
                                                 : UPLOAD_ERROR_CLIENT;
    }
    return EAttempt::kFailed;
  }
  // The server wants no more blocks.
  if (t.nResult != UPLOAD_BLOCK_OK && !bNoAnswer && t.nDone != 0) return EAttempt::kLeaveLoop;
  return EAttempt::kRetry;
}

bool CTaskThread::_AcceptBlock(STransfer& t) {
  const std::uint64_t ullBlockOffset = t.ullOffset;
  t.ullOffset = t.ullNextOffset;
  m_ullUploadedOffset.store(t.ullNextOffset);
  const std::uint64_t ullSent = m_ullBytesSent.fetch_add(t.nBlock) + t.nBlock;
  if (t.ullOffset > t.ullFurthest) {
    t.ullFurthest = t.ullOffset;
    t.nStalls = 0;
  } else if (t.ullOffset <= ullBlockOffset) {
    ++t.nStalls;
  }
  if (t.nDone != 0 || t.ullOffset == t.ullFileSize ||
      (t.nStalls < kStallReplies && ullSent <= t.ullMaxSent)) {
    return true;
  }
  LogToFile(OLESTR("[ERROR][%s] upload makes no progress. offset=%I64d, furthest=%I64d, "
                   "sent=%I64d, mFileSize=%I64d, filepath=%s"),
            kRunMain, static_cast<std::int64_t>(t.ullOffset),
            static_cast<std::int64_t>(t.ullFurthest), static_cast<std::int64_t>(ullSent),
            static_cast<std::int64_t>(t.ullFileSize), m_strFilePath);
  t.nErrorType = UPLOAD_ERROR_CLIENT;
  t.nResult = UPLOAD_ERR_NO_PROGRESS;
  return false;
}

void CTaskThread::_CloseTransfer(STransfer& t) {
  t.file.Close();
  t.buffer.Free();
  _SetCurrentClient(nullptr);
  t.pNet.reset();
}

void CTaskThread::_FailTransfer(int nErrorType, int nErrorCode) {
  LogToFile(OLESTR("[ERROR][%s] upload file is end. mFilePath=%s, ret=%d"), kRunMain, m_strFilePath,
            nErrorCode);
  NotifyError(nErrorType, nErrorCode);
}
