// The verification-status request: asks the service whether it wants a verification code before
// it hands out upload info.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/DownloadMgrProxy.h"
#include "host/HttpEventRecord.h"
#include "platform/ComTypes.h"
#include "upload/UploadLoginData.h"

// Implemented by the task worker. Called on the owner thread, once per started request (and once
// for a request that failed to start, before StartRequest returns 0): (1, 0, 0) when the service
// answered (read GetIsVerification then), else (0, 1, 100004), (0, 1, 100009) or (0, 4, em).
class IRequestUploadVerifyStatusCallback {
 public:
  virtual void OnRequestUploadVerifyStatusComplete(int bSuccess, int nErrorType,
                                                   int nErrorCode) = 0;

 protected:
  virtual ~IRequestUploadVerifyStatusCallback() = default;
};

// Lives as long as its task worker and is asked again on every pass through the request steps;
// reply fields carry over until a reply sets them anew. Owner thread only (see
// CRequestUploadInfo). |pCallback| is not owned and must outlive this object.
class CRequestUploadVerifyStatus final : public IHttpEventWndCallback {
 public:
  static constexpr int kStateReplied = 0;
  static constexpr int kStateBusy = 1;
  static constexpr int kStateFailed = 2;

  explicit CRequestUploadVerifyStatus(IRequestUploadVerifyStatusCallback* pCallback);
  ~CRequestUploadVerifyStatus() override;
  CRequestUploadVerifyStatus(const CRequestUploadVerifyStatus&) = delete;
  CRequestUploadVerifyStatus& operator=(const CRequestUploadVerifyStatus&) = delete;

  // 1 when the request was started; 0 after the failure was reported through the callback.
  int StartRequest();

  void OnHttpEventWndCallback(HttpEventRecord* pData) override;

  // "is_verification" of the replies so far: 1 means a code is wanted. 0 until a reply sets it.
  int GetIsVerification() const { return m_nIsVerification; }
  Platform::WString GetMessageText() const { return m_strMessage; }
  Platform::WString GetStatus() const { return m_strStatus; }
  int GetErrorCode() const { return m_nErrorCode; }
  int GetState() const { return m_nState; }
  int GetHttpTaskId() const { return m_nTaskId; }

  // Reads one reply object: 0 (nothing changed) when the text is not a JSON object, else each
  // key of the expected type replaces its field and 1 is returned.
  int ParseVerifyStatusJson(const char* pszJson, std::size_t nLength);

 private:
  void _ParseVerifyStatus(std::string_view strText);
  void _Fail(int nErrorType, int nErrorCode);
  void _Complete(int bSuccess, int nErrorType, int nErrorCode);

  CDownloadMgrProxy m_httpProxy;
  int m_nTaskId = 0;
  int m_nState = kStateReplied;
  IRequestUploadVerifyStatusCallback* m_pCallback = nullptr;
  Platform::WString m_strMessage;
  Platform::WString m_strStatus;
  int m_nErrorCode = 0;
  int m_nIsVerification = 0;
  CUploadLoginData m_loginData;
};
