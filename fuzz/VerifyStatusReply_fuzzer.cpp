// The verification-status reply through the request's public path: StartRequest, then the HTTP
// request service hands the reply body to OnHttpEventWndCallback, which reads it from its first
// "{".
//
// Input: one control byte, then the reply body. Bits 0-1 pick what earlier replies left in the
// object (nothing, a refusal, a demand for a code, an error code alone); bits 2-3 pick the task's
// end: a reply (0, 1), a failed request (2), or a reply that comes after a late answer to an
// earlier request (3). Fields carry over from reply to reply; the completion and every field
// must match a plain reading of the reply.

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
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "upload/RequestUploadVerifyStatus.h"
#include "upload/UploadErrors.h"
#include "upload/UploadReplyJson.h"

namespace {

using FuzzCheck::Check;
using FuzzCheck::SCompletion;

using Platform::WString;

class CRecorder final : public IRequestUploadVerifyStatusCallback {
 public:
  void OnRequestUploadVerifyStatusComplete(int bSuccess, int nErrorType, int nErrorCode) override {
    m_vecCompletions.push_back({bSuccess, nErrorType, nErrorCode});
  }
  std::vector<SCompletion> m_vecCompletions;
};

struct SFields {
  WString strMessage;
  WString strStatus;
  int nErrorCode = 0;
  int nIsVerification = 0;

  bool operator==(const SFields&) const = default;
};

SFields FieldsOf(const CRequestUploadVerifyStatus& verify) {
  return {verify.GetMessageText(), verify.GetStatus(), verify.GetErrorCode(),
          verify.GetIsVerification()};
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

// A parsed reply changes only the fields whose keys it carries with the right type.
bool ReadReply(std::string_view json, SFields* pFields) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) return false;
  TakeString(root, "msg", &pFields->strMessage);
  TakeString(root, "s", &pFields->strStatus);
  TakeInt(root, "em", &pFields->nErrorCode);
  TakeInt(root, "is_verification", &pFields->nIsVerification);
  return true;
}

SCompletion ExpectedFor(std::string_view body, SFields* pFields) {
  using namespace TarvexUpload;
  const std::size_t nBrace = body.find('{');
  const std::string_view json = nBrace == std::string_view::npos ? "" : body.substr(nBrace);
  if (!json.empty() && ReadReply(json, pFields)) {
    if (pFields->strStatus != u"f" && pFields->nErrorCode == 0) return {1, 0, 0};
    return {0, UPLOAD_ERROR_VERIFY_SERVER, pFields->nErrorCode};
  }
  if (pFields->strStatus == u"f" && pFields->nErrorCode > 0) {
    return {0, UPLOAD_ERROR_VERIFY_SERVER, pFields->nErrorCode};
  }
  return {0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY};
}

constexpr std::string_view kEarlierReplies[] = {
    "",
    R"({"s":"f","em":5,"msg":"busy"})",
    R"({"s":"o","em":0,"is_verification":1})",
    R"({"em":7})",
};

constexpr std::string_view kAcceptedBody = R"({"s":"o","em":0,"is_verification":0})";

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
  CRequestUploadVerifyStatus verify(&recorder);
  SFields want;
  const std::string_view earlier = kEarlierReplies[control & 3];
  if (!earlier.empty()) {
    Check(verify.ParseVerifyStatusJson(earlier.data(), earlier.size()) == 1,
          "earlier reply parses");
    Check(ReadReply(earlier, &want), "earlier reply reads");
  }
  Check(FieldsOf(verify) == want, "fields before the request");

  const int nEnd = (control >> 2) & 3;
  SCompletion expected{};
  if (nEnd == 2) {
    Platform::HttpTransportResult failed;
    failed.nErrorCode = 502;
    failed.strBody = std::string(body);  // an error page is not read
    FuzzHost::QueueResult(std::move(failed));
    expected = {0, TarvexUpload::UPLOAD_ERROR_CLIENT, TarvexUpload::UPLOAD_ERR_VERIFY};
  } else {
    if (nEnd == 3) {
      // The answer to a request that the next one replaced: it must not count.
      FuzzHost::QueueResult(Reply(kAcceptedBody));
      Check(verify.StartRequest() == 1, "earlier request starts");
    }
    FuzzHost::QueueResult(Reply(body));
    expected = ExpectedFor(body, &want);
  }
  Check(verify.StartRequest() == 1, "request starts");
  Platform::RunMessagesUntilIdle();

  Check(recorder.m_vecCompletions.size() == 1, "one completion");
  Check(recorder.m_vecCompletions[0] == expected, "completion");
  Check(FieldsOf(verify) == want, "fields after the reply");
  Check(verify.GetState() == (expected.bSuccess == 1 ? CRequestUploadVerifyStatus::kStateReplied
                                                     : CRequestUploadVerifyStatus::kStateFailed),
        "state");
  return 0;
}
