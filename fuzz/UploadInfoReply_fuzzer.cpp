// The upload-info reply, "frameElement.callback(" JSON ");", through the request's public path:
// StartRequest, then the HTTP request service hands the reply body to OnHttpEventWndCallback.
//
// Input: one control byte, then the reply body. Bits 0-1 pick what an earlier reply left in the
// object (nothing, a refusal, an accepted reply, a refusal without "f"); bits 2-3 pick the task's
// end: a reply (0, 1), a failed request (2), or a reply that comes after a late answer to an
// earlier request (3). The completion and every field must match a plain reading of the reply.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHost.h"
#include "platform/ComBstr.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "upload/RequestUploadInfo.h"
#include "upload/UploadErrors.h"
#include "upload/UploadReplyJson.h"

namespace {

using FuzzCheck::Check;
using FuzzCheck::SCompletion;

using Platform::WString;

class CRecorder final : public IRequestUploadInfoCallback {
 public:
  void OnRequestUploadInfoComplete(int bSuccess, int nErrorType, int nErrorCode) override {
    m_vecCompletions.push_back({bSuccess, nErrorType, nErrorCode});
  }
  std::vector<SCompletion> m_vecCompletions;
};

// The reply fields as the object should hold them.
struct SFields {
  WString strServerAddress;
  int nServerPort = 80;
  WString strCheckKey;
  WString strVid;
  WString strMessage;
  WString strStatus;
  WString strFid;
  int nErrorCode = 0;

  bool operator==(const SFields&) const = default;
};

SFields FieldsOf(const CRequestUploadInfo& info) {
  return {info.GetServerAddress(), info.GetServerPort(), info.GetCheckKey(), info.GetVid(),
          info.GetMessageText(),   info.GetStatus(),     info.GetFid(),      info.GetErrorCode()};
}

void TakeString(const Json::Value& root, const char* pszKey, WString* pstr) {
  const Json::Value* pValue = root.find(pszKey, pszKey + std::char_traits<char>::length(pszKey));
  if (pValue != nullptr && pValue->isString()) *pstr = Platform::Utf8ToUtf16(pValue->asString());
}

void TakeInt(const Json::Value& root, const char* pszKey, int* pn) {
  const Json::Value* pValue = root.find(pszKey, pszKey + std::char_traits<char>::length(pszKey));
  if (pValue == nullptr) return;
  const bool bInteger = pValue->type() == Json::intValue || pValue->type() == Json::uintValue;
  if (bInteger && pValue->isInt()) *pn = pValue->asInt();
}

// A parsed reply replaces every field: absent or mistyped keys give the defaults.
bool ReadReply(std::string_view json, SFields* pFields) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) return false;
  SFields fields;
  TakeInt(root, "serverport", &fields.nServerPort);
  TakeString(root, "serverip", &fields.strServerAddress);
  TakeString(root, "checkkey", &fields.strCheckKey);
  TakeString(root, "vid", &fields.strVid);
  TakeString(root, "msg", &fields.strMessage);
  TakeString(root, "s", &fields.strStatus);
  TakeString(root, "fid", &fields.strFid);
  TakeInt(root, "em", &fields.nErrorCode);
  *pFields = fields;
  return true;
}

// What a completed reply body reports, and the fields it leaves.
SCompletion ExpectedFor(std::string_view body, SFields* pFields) {
  using namespace TarvexUpload;
  // The implementation reports an empty body rather than leaving the task waiting.
  if (body.empty()) return {0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH};
  body = body.substr(0, body.find('\0'));
  constexpr std::string_view kOpen = "frameElement.callback(";
  std::string_view json;
  const std::size_t nOpen = body.find(kOpen);
  if (nOpen != std::string_view::npos) {
    // The last close: one inside a text of the JSON does not end it.
    const std::size_t nClose = body.rfind(");");
    if (nClose != std::string_view::npos && nClose >= nOpen + kOpen.size()) {
      json = body.substr(nOpen + kOpen.size(), nClose - nOpen - kOpen.size());
    }
  }
  if (!json.empty() && ReadReply(json, pFields)) {
    if (pFields->strStatus == u"f" || pFields->nErrorCode != 0) {
      return {0, UPLOAD_ERROR_INFO_SERVER, pFields->nErrorCode};
    }
    if (!pFields->strCheckKey.empty() && !pFields->strServerAddress.empty() &&
        pFields->nServerPort > 0 && !pFields->strVid.empty()) {
      return {1, 0, 0};
    }
    return {0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_PARSE};
  }
  // Not JSON: what the earlier reply left decides.
  if (pFields->strStatus == u"f" && pFields->nErrorCode > 0) {
    return {0, UPLOAD_ERROR_INFO_SERVER, pFields->nErrorCode};
  }
  return {0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_PARSE};
}

constexpr std::string_view kEarlierReplies[] = {
    "",
    R"({"s":"f","em":5,"msg":"busy"})",
    R"({"serverip":"127.0.0.1","serverport":8080,"checkkey":"ab12","vid":"v1","fid":"f1","s":"o","em":0})",
    R"({"s":"ok","em":2906,"msg":"code"})",
};

constexpr std::string_view kAcceptedBody =
    R"(frameElement.callback({"serverip":"127.0.0.2","serverport":80,"checkkey":"cd","vid":"v2","s":"o"});)";

Platform::HttpTransportResult Reply(std::string_view body) {
  Platform::HttpTransportResult result;
  result.bSucceeded = true;
  result.strBody = std::string(body);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzHost::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  CRecorder recorder;
  CRequestUploadInfo info(&recorder);
  SFields want;
  const std::string_view earlier = kEarlierReplies[control & 3];
  if (!earlier.empty()) {
    Check(info.ParseUploadInfoJson(earlier) == 1, "earlier reply parses");
    Check(ReadReply(earlier, &want), "earlier reply reads");
  }
  Check(FieldsOf(info) == want, "fields before the request");

  const int nEnd = (control >> 2) & 3;
  const CComBSTR bstrKey(u"key");
  const CComBSTR bstrCode(u"code");
  auto start = [&] {
    return info.StartRequest(u"clip & \u4e2d.mp4", u"da39a3ee5e6b4b0d3255bfef95601890afd80709",
                             u"d41d8cd98f00b204e9800998ecf8427e", 1234, u"", bstrKey, bstrCode);
  };
  SCompletion expected{};
  if (nEnd == 2) {
    Platform::HttpTransportResult failed;
    failed.nErrorCode = 502;
    failed.strBody = std::string(body);  // an error page is not read
    FuzzHost::QueueResult(std::move(failed));
    expected = {0, TarvexUpload::UPLOAD_ERROR_CLIENT, TarvexUpload::UPLOAD_ERR_INFO_FETCH};
  } else {
    if (nEnd == 3) {
      // The answer to a request that the next one replaced: it must not count.
      FuzzHost::QueueResult(Reply(kAcceptedBody));
      Check(start() == 1, "earlier request starts");
    }
    FuzzHost::QueueResult(Reply(body));
    expected = ExpectedFor(body, &want);
  }
  Check(start() == 1, "request starts");
  Platform::RunMessagesUntilIdle();

  Check(recorder.m_vecCompletions.size() == 1, "one completion");
  Check(recorder.m_vecCompletions[0] == expected, "completion");
  Check(FieldsOf(info) == want, "fields after the reply");
  Check(info.HasValidUploadInfo() == (expected.bSuccess == 1), "valid upload info");
  Check(info.GetState() == (expected.bSuccess == 1 ? CRequestUploadInfo::kStateReplied
                                                   : CRequestUploadInfo::kStateFailed),
        "state");
  return 0;
}
