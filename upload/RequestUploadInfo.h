// The upload-info request: asks the service where, and under which video id, a file goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/DownloadMgrProxy.h"
#include "host/HttpEventRecord.h"
#include "platform/ComTypes.h"
#include "upload/UploadLoginData.h"

// Implemented by the task worker. Called on the owner thread, once per started request (and once
// for a request that failed to start, before StartRequest returns 0): (1, 0, 0) for an accepted
// reply, else (0, error type, error code) as in upload/UploadErrors.h.
class IRequestUploadInfoCallback {
 public:
  virtual void OnRequestUploadInfoComplete(int bSuccess, int nErrorType, int nErrorCode) = 0;

 protected:
  virtual ~IRequestUploadInfoCallback() = default;
};

// Lives as long as its task worker and is reused for every upload-info request of the task; the
// last reply's fields stay until the next reply that parses. Owner thread only: construct, call
// and destroy it on the thread that pumps the HTTP service's messages. |pCallback| is not owned
// and must outlive this object; no callback follows the destruction.
class CRequestUploadInfo final : public IHttpEventWndCallback {
 public:
  // Values of GetState.
  static constexpr int kStateReplied = 0;
  static constexpr int kStateBusy = 1;
  static constexpr int kStateFailed = 2;

  explicit CRequestUploadInfo(IRequestUploadInfoCallback* pCallback);
  ~CRequestUploadInfo() override;
  CRequestUploadInfo(const CRequestUploadInfo&) = delete;
  CRequestUploadInfo& operator=(const CRequestUploadInfo&) = delete;

  // Posts the file's figures. The verification values are sent only when both are non-empty
  // (either may be null). 1 when the request was started; 0 when it could not be, after the
  // failure was reported through the callback. A later call replaces the request in flight,
  // whose reply is then ignored.
  int StartRequest(const Platform::WString& strFileName, const Platform::WString& strSha1,
                   const Platform::WString& strMd5, std::uint64_t ullFileSize,
                   const Platform::WString& strVid, BSTR bstrVerificationKey,
                   BSTR bstrVerificationRandKey);

  // From the HTTP service: the end of the current request (records of other tasks are ignored).
  void OnHttpEventWndCallback(HttpEventRecord* pData) override;

  // True when the last reply was accepted: not failed, "s" not "f", "em" 0, and check key,
  // server address, a port above 0 and a vid present.
  bool HasValidUploadInfo() const;

  // Fields of the last reply that parsed ("msg" is GetMessageText: GetMessage is a Windows macro).
  Platform::WString GetServerAddress() const { return m_strServerAddress; }
  int GetServerPort() const { return m_nServerPort; }
  Platform::WString GetCheckKey() const { return m_strCheckKey; }
  Platform::WString GetVid() const { return m_strVid; }
  Platform::WString GetFid() const { return m_strFid; }
  // How many blocks the upload server takes in flight ("window"): 1 (one block, then its reply)
  // unless the reply declared a larger whole number.
  int GetWindow() const { return m_nWindow; }
  Platform::WString GetMessageText() const { return m_strMessage; }
  Platform::WString GetStatus() const { return m_strStatus; }
  int GetErrorCode() const { return m_nErrorCode; }
  int GetState() const { return m_nState; }
  // The HTTP task id of the latest request; 0 before the first one was added.
  int GetHttpTaskId() const { return m_nTaskId; }

  // The request token of a web login key: its DJB2 hash over UTF-16 code units with the top bit
  // cleared; 0 for an empty key.
  static int MakeRequestToken(Platform::WStringView strLoginKey);

  // Reads one reply object. 0, with nothing changed, when the text is not a JSON object; else the
  // fields are reset, each key of the expected type is taken (others are ignored) and 1 returned.
  int ParseUploadInfoJson(std::string_view strJson);

 private:
  void _ParseUploadInfo(const char* pData, std::uint32_t nLength);
  void _Fail(int nErrorType, int nErrorCode);
  void _Complete(int bSuccess, int nErrorType, int nErrorCode);

  CDownloadMgrProxy m_httpProxy;
  int m_nTaskId = 0;
  int m_nState = kStateReplied;
  IRequestUploadInfoCallback* m_pCallback = nullptr;
  Platform::WString m_strServerAddress;
  int m_nServerPort = 80;
  Platform::WString m_strCheckKey;
  Platform::WString m_strVid;
  Platform::WString m_strMessage;
  Platform::WString m_strStatus;
  Platform::WString m_strFid;
  int m_nWindow = 1;
  int m_nErrorCode = 0;
  CUploadLoginData m_loginData;
};

// application/x-www-form-urlencoded value: the UTF-8 bytes of |text| with ASCII letters, digits
// and "*-._" kept, space as "+", every other byte as "%XX" (upper-case hex).
std::string FormUrlEncode(Platform::WStringView text);
