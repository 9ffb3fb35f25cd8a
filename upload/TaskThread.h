// CTaskThread: one upload task, from a local file path to the file on the upload server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/Lock.h"
#include "upload/FileSizeThread.h"
#include "upload/IUploadCallback.h"
#include "upload/MD5Thread.h"
#include "upload/RequestUploadInfo.h"
#include "upload/RequestUploadVerifyStatus.h"
#include "upload/SHA1Thread.h"
#include "upload/Thread.h"
#include "upload/UploadReport.h"
#include "upload/UploadSpeed.h"
#include "uploadlist/IUploadList.h"

namespace TarvexUpload {
class ApiNet;
}

// Runs the task's pipeline: the MD5 and SHA-1 digests on worker threads of their own (unless
// known), the file size when still unknown, the verification-status and upload-info requests,
// and the transfer loop on this object's own thread, which sends the file in 512 KiB blocks and
// always continues at the offset the server names. Every step reaches the owner through
// IUploadCallback; the worker never fires COM events itself.
//
// Threads: public operations, StartRequestUploadInfo and the request completions run on the
// owner's thread (the thread that pumps the model's relay and the HTTP service's messages). The
// digest and file-size callbacks run on those workers' threads, Run on the transfer thread.
// The owner pointer is not owned and must outlive the worker; destruction clears it first and
// returns only once every thread of the task has ended.
class CTaskThread final : public TarvexUpload::CThread,
                          public TarvexUpload::ISHA1ThreadCallback,
                          public TarvexUpload::IMD5ThreadCallback,
                          public IRequestUploadInfoCallback,
                          public TarvexUpload::IFileSizeThreadCallback,
                          public IRequestUploadVerifyStatusCallback {
 public:
  static constexpr std::uint32_t kBlockSize = 0x80000;  // 512 KiB
  static constexpr int kBlockAttempts = 10;
  // A transfer fails as making no progress after this many accepted replies in a row that send
  // it no further than the block they answer, with no new furthest offset reached meanwhile...
  static constexpr int kStallReplies = 10;
  // ...or once the bytes sent pass this many times the file size and some blocks more.
  static constexpr std::uint64_t kMaxSentFileSizes = 4;
  static constexpr std::uint64_t kSentSlackBlocks = 16;
  static constexpr int kFileSizeWaitMs = 1;
  // Blocks in flight at most, whatever larger window an upload server declares.
  static constexpr int kMaxWindow = 64;

  CTaskThread();
  ~CTaskThread() override;
  CTaskThread(const CTaskThread&) = delete;
  CTaskThread& operator=(const CTaskThread&) = delete;

  // Set by the owner before the first start.
  void SetFilePath(Platform::WStringView path) { m_strFilePath = Platform::WString(path); }
  const Platform::WString& GetFilePath() const { return m_strFilePath; }
  void SetTaskId(int nTaskId) { m_nTaskId = nTaskId; }
  void SetOwner(IUploadCallback* pOwner) { m_pOwner.store(pOwner); }

  // Starts or continues the task: 1, or 0 while the transfer runs and is neither held nor
  // stopped. A transfer still ending after a stop is waited for and begun again.
  int StartTask();
  // Discards the digest workers, asks the transfer to end (waking a blocked send, receive or
  // connect at once) and waits up to |nTimeoutMs| for it. Always 1.
  int StopTask(int nTimeoutMs);
  // Hold and release the digest workers and the transfer thread at their check points. 1.
  int SuspendTask();
  int ResumeTask();
  // Keeps copies of both values (sent with every later upload-info request), then asks for the
  // upload info. 1.
  int StartUploadWithVerification(BSTR bstrVerificationKey, BSTR bstrVerificationRandKey);
  // The owner's answer to OnTaskNeedUploadInfo: measures the file when its size is unknown,
  // else sends the verification-status request.
  void StartRequestUploadInfo();
  // Smoothed bytes per second (owner's thread).
  std::int64_t GetUploadSpeed();
  // The user's message for an error of this task.
  Platform::WString GetErrorMessage(int nErrorType, int nErrorCode) const;

  // Readers for the owner (any thread).
  std::uint64_t GetUploadedOffset() const { return m_ullUploadedOffset.load(); }
  std::uint64_t GetFileSize() const { return m_ullFileSize.load(); }
  // 0 while the digest worker does not exist.
  std::uint64_t GetMD5ProcessedBytes() const;
  std::uint64_t GetSHA1ProcessedBytes() const;
  IUploadList* GetTaskInfo() const { return m_spTaskInfo; }
  bool IsSuccess() const { return m_bSuccess.load() != 0; }
  int GetLastErrorType() const { return m_nLastErrorType.load(); }
  Platform::WString GetMd5() const;
  Platform::WString GetSha1() const;
  Platform::WString GetVid() const;
  Platform::WString GetServerName() const;
  std::uint32_t GetServerPort() const;
  // Blocks the transfer keeps in flight: the accepted upload-info reply's window, at most
  // kMaxWindow; 1 (stop-and-wait) for upload info that was preset rather than replied.
  int GetWindow() const;
  Platform::WString GetCheckKey() const;
  // What a result report tells of this task.
  SUploadTaskReport GetReportInfo() const;

  // The task's threads, as the test seams name them.
  enum class EWorker { kMd5, kSha1, kFileSize, kTransfer };
  // Test seams, empty unless a test sets them while no task exists. |afterDigestWorkersStarted|
  // runs on the owner's thread inside StartTask, once the digest workers are started and before
  // the task decides how to go on; |beforeTransferEnd| on the transfer thread before the end of a
  // transfer is told; |refuseThreadStart| on the owner's thread before each start of one of the
  // task's threads: true makes that start fail, as when the system has no thread to give.
  struct STestHooks {
    std::function<void(CTaskThread&)> afterDigestWorkersStarted;
    std::function<void(CTaskThread&)> beforeTransferEnd;
    // Defaulted, so that hooks listing only the first two stay whole.
    std::function<bool(CTaskThread&, EWorker)> refuseThreadStart = nullptr;
  };
  static void SetTestHooks(STestHooks hooks);

  // Test seam: called on every transfer thread with its task id after each block exchange
  // returns, before the loop looks at the result; null for none. Any thread.
  using ExchangeHook = void (*)(int nTaskId);
  static void SetExchangeHook(ExchangeHook pfnHook);

  // Presets (owner's thread, before a start): a preset digest is not computed again.
  void SetVid(Platform::WStringView vid);
  void SetFid(Platform::WStringView fid);
  void SetServerName(Platform::WStringView serverName);
  void SetServerPort(std::uint32_t nPort);
  void SetSha1(Platform::WStringView sha1);
  void SetMd5(Platform::WStringView md5);
  void SetCheckKey(Platform::WStringView checkKey);

  // ISHA1ThreadCallback / IMD5ThreadCallback (digest threads)
  std::int64_t GetTaskFileSize() override;
  void OnProcessSHA1Begin(std::uint64_t ullFileSize) override;
  void OnProcessSHA1Progress(std::int64_t llValue) override;
  void OnProcessSHA1Complete(const Platform::WString& strSha1, int bOk) override;
  void OnProcessMD5Begin(std::uint64_t ullFileSize) override;
  void OnProcessMD5Progress(std::int64_t llValue) override;
  void OnProcessMD5Complete(const Platform::WString& strMd5, int bOk) override;
  // IFileSizeThreadCallback (file-size thread)
  void OnFileSizeComplete(std::uint64_t ullFileSize) override;
  // IRequestUploadInfoCallback, IRequestUploadVerifyStatusCallback (owner's thread)
  void OnRequestUploadInfoComplete(int bSuccess, int nErrorType, int nErrorCode) override;
  void OnRequestUploadVerifyStatusComplete(int bSuccess, int nErrorType, int nErrorCode) override;

 protected:
  // The transfer loop.
  std::uint32_t Run() override;
  void OnStopRequested() override;

 private:
  // What the reply to one attempt at a block decides: go on from the server's next offset, send
  // the block again, end the transfer as it stands (a stop, or a server that wants no more
  // blocks), or fail it.
  enum class EAttempt { kAccepted, kRetry, kLeaveLoop, kFailed };
  struct STransfer;

  // The transfer loop: open, then per block read, send and decide until the file is on the server
  // or the transfer ends.
  std::uint32_t run_main();
  // Checks the upload info and the file, opens it and creates the client. False ends the transfer
  // at once (with the error raised, if any).
  bool _OpenTransfer(STransfer& t);
  // Reads the block at |ullOffset| into the buffer; false (the failure set) when it cannot be read
  // whole.
  bool _ReadBlock(STransfer& t, std::uint64_t ullOffset);
  // Waits for the bandwidth cap to let the block go; false when the transfer stops meanwhile.
  bool _TakeBandwidth(STransfer& t);
  // One exchange of the block with the server.
  void _SendBlock(STransfer& t);
  // The transfer loop with more than one block in flight; what ends it, as the attempts decide.
  EAttempt _RunWindow(STransfer& t);
  // |nAttempt| counts from 1. The failure is set when it decides kFailed.
  EAttempt _DecideAttempt(STransfer& t, int nAttempt);
  // Goes on from the accepted block's next offset; false (the failure set) when the transfer makes
  // no progress.
  bool _AcceptBlock(STransfer& t);
  void _CloseTransfer(STransfer& t);
  bool _IsTransferStopping(const STransfer& t) const;
  void NotifyEvent(int nEventId, int nParam1, int nParam2);
  void NotifyError(int nErrorType, int nErrorCode);
  void StartRequestVerifyStatus();
  void RequestUploadInfo();
  int StartUpload();
  bool _HasUploadInfo() const;
  // Tells the owner the task is ready for its request steps.
  void _HandOff();
  // Whether a hand-off is posted and not yet handled, or a running worker will post one.
  bool _IsHandOffUnderway() const;
  // Stores a digest and raises the hand-off notice when it completes the pair (digest lock).
  void _OnDigestComplete(const Platform::WString& strDigest, int bOk, bool bMd5);
  // Starts |thread| (one of this task's) not held; false when it could not be started.
  bool _StartThread(TarvexUpload::CThread& thread, EWorker eWorker);
  // Drops the digest worker that could not be started and fails the task (1.100000).
  void _OnDigestNotStarted(bool bMd5);
  void _SetAttribute(const OLECHAR* pszName, Platform::WStringView value);
  bool _IsStopping() const;
  void _AbortTransfer();
  void _SetCurrentClient(TarvexUpload::ApiNet* pNet);
  void _FailTransfer(int nErrorType, int nErrorCode);

  Platform::WString m_strFilePath;
  int m_nTaskId = -1;
  std::atomic<IUploadCallback*> m_pOwner{nullptr};
  std::unique_ptr<TarvexUpload::CMD5Thread> m_pMD5Thread;
  std::unique_ptr<TarvexUpload::CSHA1Thread> m_pSHA1Thread;
  std::unique_ptr<TarvexUpload::CFileSizeThread> m_pFileSizeThread;
  CComPtr<IUploadList> m_spTaskInfo;

  // Upload info: written on the owner's thread, read by the transfer thread.
  mutable Platform::CCriticalSection m_csInfo;
  Platform::WString m_strVid;
  Platform::WString m_strFid;
  Platform::WString m_strServerName;
  std::uint32_t m_nServerPort = 0;
  Platform::WString m_strCheckKey;
  int m_nWindow = 1;

  // The digest lock: both digest texts and the test whether both are known.
  mutable Platform::CCriticalSection m_csDigest;
  Platform::WString m_strSha1;
  Platform::WString m_strMd5;
  // A digest worker that ended without a result is replaced by the next start; the task's
  // failure is raised once per start.
  std::atomic<int> m_bMd5Failed{0};
  std::atomic<int> m_bSha1Failed{0};
  std::atomic<int> m_bDigestErrorRaised{0};

  std::atomic<std::uint64_t> m_ullUploadedOffset{0};
  std::atomic<std::uint64_t> m_ullFileSize{0};
  std::unique_ptr<CRequestUploadInfo> m_pRequestUploadInfo;
  std::atomic<int> m_bSuccess{0};
  std::atomic<int> m_nLastErrorType{0};
  std::atomic<int> m_nLastErrorCode{0};
  std::unique_ptr<CRequestUploadVerifyStatus> m_pRequestVerifyStatus;
  std::atomic<std::int64_t> m_llTaskStartTime{0};
  std::atomic<std::int64_t> m_llTransferStartTime{0};
  std::atomic<std::int64_t> m_llAverageSpeed{0};
  std::atomic<int> m_bQuick{0};
  std::atomic<int> m_bStop{0};
  std::atomic<int> m_bHandOffPending{0};
  // Set while a start waits for a stopped transfer to end: that end is not told.
  std::atomic<int> m_bQuietEnd{0};
  CUploadSpeedSampler m_speed;
  std::atomic<std::uint64_t> m_ullBytesSent{0};
  CComBSTR m_bstrVerificationKey;
  CComBSTR m_bstrVerificationRandKey;

  // The running transfer's client, so that a stop can abort a blocked exchange.
  Platform::CCriticalSection m_csNet;
  TarvexUpload::ApiNet* m_pNet = nullptr;
};
