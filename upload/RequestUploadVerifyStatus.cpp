/*
 * Asks the live server over HTTP GET, with the login cookie attached, and turns the reply into one
 * callback result. StartRequest builds the address and queues a proxy task. The proxy's record
 * comes back through OnHttpEventWndCallback, where m_nTaskId and m_nState decide whether it
 * belongs to the request in progress. The body's JSON then fills the reply fields, and those
 * fields, not the HTTP result alone, settle success or failure.
 */
#include "upload/RequestUploadVerifyStatus.h"

#include <json/value.h>

#include "host/Basalt.h"
#include "platform/Format.h"
#include "upload/UploadErrors.h"
#include "upload/UploadReplyJson.h"
#include "upload/UploadReplyRecord.h"

namespace {
constexpr std::uint32_t kRequestFlags = 0x480000;
}  // namespace

CRequestUploadVerifyStatus::CRequestUploadVerifyStatus(
    IRequestUploadVerifyStatusCallback* pCallback)
    : m_pCallback(pCallback) {}

// The body runs before the members are destroyed, so from here on _Complete finds null and reports
// nothing.
CRequestUploadVerifyStatus::~CRequestUploadVerifyStatus() { m_pCallback = nullptr; }

int CRequestUploadVerifyStatus::StartRequest() {
  m_nState = kStateBusy;
  // A reply still due for an earlier request must not complete this one.
  m_nTaskId = 0;

  Platform::WString strCookie;
  if (!m_loginData.Read(nullptr, &strCookie)) {
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_NO_LOGIN);
    return 0;
  }

  const Platform::WString strTemplate = GetLiveServerUrl(OLESTR("CGI_GIVE_UPLOAD_CHECK_VERIFY"));
  Platform::WString strUrl;
  FormatLiveServerUrl(strUrl, strTemplate, static_cast<int>(ZM_GetProtocolVersionNumber()));
  if (strUrl.empty()) {
    LogToFile(OLESTR("[info][%s] no usable address for CGI_GIVE_UPLOAD_CHECK_VERIFY: \"%s\""),
              OLESTR("CRequestUploadVerifyStatus::StartRequest"), strTemplate);
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
    return 0;
  }

  const int nTaskId = m_httpProxy.AddTask(this, strUrl, Platform::WString(), 2, 224, 0);
  // Ids start at 1, which leaves 0 free in m_nTaskId to mean that no task is current.
  if (nTaskId < 1) {
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
    return 0;
  }
  // Stored before StartTask, so a record delivered as early as that call is already matched
  // against this id.
  m_nTaskId = nTaskId;
  m_httpProxy.AddHttpRequestFlag(nTaskId, kRequestFlags);
  m_httpProxy.AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
  strCookie.clear();
  m_httpProxy.SetHttpMethod(nTaskId, HTTP_VERB_GET);
  if (m_httpProxy.StartTask(nTaskId) == 0) {
    // Cleared before _Fail: the callback may start a new request, whose id a later reset would
    // wipe out.
    m_nTaskId = 0;
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
    return 0;
  }
  LogToFile(OLESTR("[info][%s] 开始请求上传信息, m_nTaskID=%d,strUrl=%s"),
            OLESTR("CRequestUploadVerifyStatus::StartRequest"), nTaskId, strUrl);
  return 1;
}

void CRequestUploadVerifyStatus::OnHttpEventWndCallback(HttpEventRecord* pData) {
  constexpr const OLECHAR* kWhere = OLESTR("CRequestUploadVerifyStatus::OnHttpEventWndCallback");
  switch (UploadReply::Take(pData, m_nTaskId, m_nState == kStateBusy, kWhere)) {
    case UploadReply::ERecord::kIgnored:
      return;
    case UploadReply::ERecord::kLost:
      _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
      return;
    case UploadReply::ERecord::kFailed:
      m_nState = kStateFailed;
      LogToFile(OLESTR("[info][%s]请求是否显示验证码失败"), kWhere);
      _Complete(0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
      return;
    case UploadReply::ERecord::kDone:
      break;
  }
  // Leaves the busy state before parsing, so a further record for this task no longer counts as
  // awaited. An unusable or refusing reply still changes this to kStateFailed through _Fail.
  m_nState = kStateReplied;
  std::string_view text;
  if (pData->pBody != nullptr) text = std::string_view(pData->pBody, pData->nBodyLength);
  _ParseVerifyStatus(UploadJson::JsonFrame(text));
}

void CRequestUploadVerifyStatus::_ParseVerifyStatus(std::string_view strText) {
  LogToFile(OLESTR("[info][%s] 请求是否显示验证码Json, strJson = %s"),
            OLESTR("CRequestUploadVerifyStatus::_ParseVerifyStatus"), strText);
  if (!strText.empty() && ParseVerifyStatusJson(strText.data(), strText.size()) == 1) {
    // Both fields must agree: status "s" not "f", and "em" zero. With both sent, "f" and -3 fail
    // with code -3, while "f" and 0 fail with code 0. A key the reply lacks keeps its earlier
    // value, which is judged here too.
    if (m_strStatus != OLESTR("f") && m_nErrorCode == 0) {
      _Complete(1, 0, 0);
    } else {
      _Fail(UPLOAD_ERROR_VERIFY_SERVER, m_nErrorCode);
    }
    return;
  }
  LogToFile(OLESTR("[info][%s] 请求是否显示验证码Json解析失败, m_strMsg = %s"),
            OLESTR("CRequestUploadVerifyStatus::_ParseVerifyStatus"), m_strMessage);
  // Nothing was parsed on this path, so both fields still hold what earlier replies left. Here
  // only a positive "em" counts as the server's code.
  if (m_strStatus == OLESTR("f") && m_nErrorCode > 0) {
    _Fail(UPLOAD_ERROR_VERIFY_SERVER, m_nErrorCode);
  } else {
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY);
  }
}

int CRequestUploadVerifyStatus::ParseVerifyStatusJson(const char* pszJson, std::size_t nLength) {
  if (pszJson == nullptr) return 0;
  Json::Value root;
  if (!UploadJson::ParseObject(std::string_view(pszJson, nLength), &root)) return 0;
  UploadJson::ReadString(root, "msg", &m_strMessage);
  UploadJson::ReadString(root, "s", &m_strStatus);
  UploadJson::ReadInt(root, "em", &m_nErrorCode);
  UploadJson::ReadInt(root, "is_verification", &m_nIsVerification);
  return 1;
}

void CRequestUploadVerifyStatus::_Fail(int nErrorType, int nErrorCode) {
  // Set before the callback runs, because a request started from inside it sets kStateBusy, which
  // must not be overwritten afterwards.
  m_nState = kStateFailed;
  _Complete(0, nErrorType, nErrorCode);
}

// Last step of every path: the task worker may start the next request from inside the call.
void CRequestUploadVerifyStatus::_Complete(int bSuccess, int nErrorType, int nErrorCode) {
  if (m_pCallback != nullptr) {
    m_pCallback->OnRequestUploadVerifyStatusComplete(bSuccess, nErrorType, nErrorCode);
  }
}
