#include "upload/RequestUploadInfo.h"

#include <algorithm>

#include <json/value.h>

#include <string>

#include "host/Basalt.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "upload/UploadErrors.h"
#include "upload/UploadReplyJson.h"
#include "upload/UploadReplyRecord.h"

namespace {

constexpr std::uint32_t kRequestFlags = 0x480000;

// Explicit ASCII ranges keep the result independent of the locale; bytes from 0x80 up fail them,
// so multi-byte UTF-8 characters are escaped byte by byte.
bool IsFormSafe(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '*' || ch == '-' || ch == '.' || ch == '_';
}

}  // namespace

// For example "a b/é" becomes "a+b%2F%C3%A9": the space turns into a plus, the slash is byte 2F
// and é is the two bytes C3 A9.
std::string FormUrlEncode(Platform::WStringView text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string strUtf8 = Utf8FromWS(text.data(), static_cast<int>(text.size()));
  std::string strOut;
  strOut.reserve(strUtf8.size());
  for (const char c : strUtf8) {
    // Where char is signed, a byte such as 0xC3 would be negative and its shift would index
    // outside kHex.
    const auto ch = static_cast<unsigned char>(c);
    if (IsFormSafe(ch)) {
      strOut += c;
    } else if (ch == ' ') {
      strOut += '+';
    } else {
      strOut += '%';
      strOut += kHex[ch >> 4];
      strOut += kHex[ch & 0x0F];
    }
  }
  return strOut;
}

CRequestUploadInfo::CRequestUploadInfo(IRequestUploadInfoCallback* pCallback)
    : m_pCallback(pCallback) {}

// Members are destroyed after this body, so a completion raised while m_httpProxy goes away would
// find no callback.
CRequestUploadInfo::~CRequestUploadInfo() { m_pCallback = nullptr; }

int CRequestUploadInfo::MakeRequestToken(Platform::WStringView strLoginKey) {
  if (strLoginKey.empty()) return 0;
  // Unsigned arithmetic wraps on long keys, and the final mask keeps the int non-negative. For
  // "ab": 5381 * 33 + 97 = 177670, then 177670 * 33 + 98 = 5863208.
  std::uint32_t h = 5381;
  for (const OLECHAR ch : strLoginKey) h = h * 33 + static_cast<std::uint32_t>(ch);
  return static_cast<int>(h & 0x7FFFFFFF);
}

int CRequestUploadInfo::StartRequest(const Platform::WString& strFileName,
                                     const Platform::WString& strSha1,
                                     const Platform::WString& strMd5, std::uint64_t ullFileSize,
                                     const Platform::WString& strVid, BSTR bstrVerificationKey,
                                     BSTR bstrVerificationRandKey) {
  m_nState = kStateBusy;
  // A reply still due for an earlier request must not complete this one.
  m_nTaskId = 0;

  Platform::WString strLoginKey;
  Platform::WString strCookie;
  if (!m_loginData.Read(&strLoginKey, &strCookie)) {
    // The failure is reported before the return, so a caller seeing 0 has already had its
    // completion and must not report it again.
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_NO_LOGIN);
    return 0;
  }

  const Platform::WString strTemplate = GetLiveServerUrl(OLESTR("CGI_UPLOADINFO_REQUEST"));
  Platform::WString strUrl;
  // The token fills the template first and the protocol version second.
  FormatLiveServerUrl(strUrl, strTemplate, MakeRequestToken(strLoginKey),
                      static_cast<int>(ZM_GetProtocolVersionNumber()));
  strLoginKey.clear();
  if (strUrl.empty()) {
    LogToFile(OLESTR("[info][%s] no usable address for CGI_UPLOADINFO_REQUEST: \"%s\""),
              OLESTR("CRequestUploadInfo::StartRequest"), strTemplate);
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_START);
    return 0;
  }

  const int nTaskId = m_httpProxy.AddTask(this, strUrl, Platform::WString(), 2, 224, 0);
  if (nTaskId < 1) {
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_START);
    return 0;
  }
  // Stored before StartTask, so a record that arrives as soon as the task runs is already matched.
  m_nTaskId = nTaskId;
  m_httpProxy.AddHttpHeader(nTaskId, OLESTR("Content-Type"),
                            OLESTR("application/x-www-form-urlencoded"));
  m_httpProxy.AddHttpRequestFlag(nTaskId, kRequestFlags);
  m_httpProxy.AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
  strCookie.clear();
  m_httpProxy.SetHttpMethod(nTaskId, HTTP_VERB_POST);

  std::string strBody = Platform::Format("size=%I64d", static_cast<std::int64_t>(ullFileSize));
  // Left out when empty, so a task without a video id sends "size=1048576&continue=1&type=3..."
  // for a 1 MiB file.
  if (!strVid.empty()) strBody += "&vid=" + FormUrlEncode(strVid);
  strBody += "&continue=1&type=3";
  strBody += "&md5=" + FormUrlEncode(strMd5);
  strBody += "&sha=" + FormUrlEncode(strSha1);
  strBody += "&uptype=5&upload_platfrom=2&bid=lumo";
  strBody += "&orifname=" + FormUrlEncode(strFileName);
  // One value without the other is dropped, and the body then looks like that of an ordinary
  // request.
  if (Platform::BstrHasText(bstrVerificationKey) &&
      Platform::BstrHasText(bstrVerificationRandKey)) {
    strBody += "&verification_key=" + FormUrlEncode(Platform::BstrView(bstrVerificationKey));
    strBody += "&verification_code=" + FormUrlEncode(Platform::BstrView(bstrVerificationRandKey));
  }
  m_httpProxy.AddPostData(nTaskId, strBody.data(), static_cast<std::uint32_t>(strBody.size()));

  if (m_httpProxy.StartTask(nTaskId) == 0) {
    // Cleared before _Fail: the callback may start a new request, whose id a later reset would
    // wipe out.
    m_nTaskId = 0;
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_START);
    return 0;
  }
  // The address carries only the token, a hash of the key; the Cookie is never logged.
  LogToFile(
      OLESTR("[info][%s] 开始请求上传信息, m_nTaskID=%d,strUrl=%s,UploadFileName=%s,PostData=%s"),
      OLESTR("CRequestUploadInfo::StartRequest"), nTaskId, strUrl, strFileName, strBody);
  return 1;
}

void CRequestUploadInfo::OnHttpEventWndCallback(HttpEventRecord* pData) {
  constexpr const OLECHAR* kWhere = OLESTR("CRequestUploadInfo::OnHttpEventWndCallback");
  switch (UploadReply::Take(pData, m_nTaskId, m_nState == kStateBusy, kWhere)) {
    case UploadReply::ERecord::kIgnored:
      return;
    case UploadReply::ERecord::kLost:
      _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH);
      return;
    case UploadReply::ERecord::kFailed:
      m_nState = kStateFailed;
      LogToFile(OLESTR("[info][%s]请求上传失败"), kWhere);
      _Complete(0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH);
      return;
    case UploadReply::ERecord::kDone:
      break;
  }
  m_nState = kStateReplied;
  if (pData->pBody == nullptr || pData->nBodyLength == 0) {
    // Without an answer the task would wait for one forever.
    LogToFile(OLESTR("[info][%s] empty reply, m_nTaskID=%d"), kWhere, pData->nTaskId);
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH);
    return;
  }
  _ParseUploadInfo(pData->pBody, pData->nBodyLength);
}

void CRequestUploadInfo::_ParseUploadInfo(const char* pData, std::uint32_t nLength) {
  if (pData == nullptr || nLength == 0) return;
  std::string_view text(pData, nLength);
  // The body is bounded by its length and need not end in a zero byte; with none found, find gives
  // npos and the whole text is kept.
  text = text.substr(0, text.find('\0'));

  const std::string_view json = UploadJson::CallbackFrame(text);

  if (!json.empty() && ParseUploadInfoJson(json) == 1) {
    // A refusal is judged before completeness, so the server's own code reaches the task: "em" 5
    // is reported as (0, UPLOAD_ERROR_INFO_SERVER, 5) even when the address and key are absent.
    if (m_strStatus == OLESTR("f") || m_nErrorCode != 0) {
      _Fail(UPLOAD_ERROR_INFO_SERVER, m_nErrorCode);
      return;
    }
    // Without a video id there is nothing the transfer could go to.
    if (!m_strCheckKey.empty() && !m_strServerAddress.empty() && m_nServerPort > 0 &&
        !m_strVid.empty()) {
      _Complete(1, 0, 0);
      return;
    }
  }

  // Reached by text that is not a JSON object and by an unrefused reply lacking a check key,
  // address, usable port or video id.
  LogToFile(OLESTR("[info][%s] 请求上传Json解析失败, m_strMsg = %s"),
            OLESTR("CRequestUploadInfo::_ParseUploadInfo"), m_strMessage);
  if (m_strStatus == OLESTR("f") && m_nErrorCode > 0) {
    _Fail(UPLOAD_ERROR_INFO_SERVER, m_nErrorCode);
  } else {
    _Fail(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_PARSE);
  }
}

int CRequestUploadInfo::ParseUploadInfoJson(std::string_view strJson) {
  Json::Value root;
  if (!UploadJson::ParseObject(strJson, &root)) return 0;
  m_nErrorCode = 0;
  m_nServerPort = 80;
  m_strMessage.clear();
  m_strServerAddress.clear();
  m_strCheckKey.clear();
  m_strVid.clear();
  m_strStatus.clear();
  m_strFid.clear();
  m_nWindow = std::max(1, UploadJson::ReadIntOr(root, "window", 1));
  UploadJson::ReadInt(root, "serverport", &m_nServerPort);
  UploadJson::ReadString(root, "serverip", &m_strServerAddress);
  UploadJson::ReadString(root, "checkkey", &m_strCheckKey);
  UploadJson::ReadString(root, "vid", &m_strVid);
  UploadJson::ReadString(root, "msg", &m_strMessage);
  UploadJson::ReadString(root, "s", &m_strStatus);
  UploadJson::ReadString(root, "fid", &m_strFid);
  UploadJson::ReadInt(root, "em", &m_nErrorCode);
  return 1;
}

// Repeats the acceptance tests of _ParseUploadInfo on the stored fields. Before the first reply
// the empty fields make it false; kStateBusy passes, so an earlier accepted reply still counts
// while a new request runs.
bool CRequestUploadInfo::HasValidUploadInfo() const {
  return m_nState != kStateFailed && m_strStatus != OLESTR("f") && m_nErrorCode == 0 &&
         !m_strCheckKey.empty() && !m_strServerAddress.empty() && m_nServerPort > 0 &&
         !m_strVid.empty();
}

void CRequestUploadInfo::_Fail(int nErrorType, int nErrorCode) {
  // Set before the callback, which may start a new request: setting it afterwards would overwrite
  // that request's kStateBusy.
  m_nState = kStateFailed;
  _Complete(0, nErrorType, nErrorCode);
}

// Last step of every path: the task worker may start the next request from inside the call.
void CRequestUploadInfo::_Complete(int bSuccess, int nErrorType, int nErrorCode) {
  if (m_pCallback != nullptr)
    m_pCallback->OnRequestUploadInfoComplete(bSuccess, nErrorType, nErrorCode);
}
